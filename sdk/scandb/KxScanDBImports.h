// The handle of the scan-database library: every call on a scan database and
// its records goes through it, as through the platform's imported table.
//
// Stand-in: KxScanDB over SQLite (KxScanDB.h). Copy and remove act on the
// database file of a folder: a copy is written under a temporary name beside
// the target and renamed over it, so a reader that opens the target meanwhile
// sees the old database or the new one, never a part. Tests make any call fail
// through KxScanDBFaults (ScanDBFaults.h): a call that returns CZuError then
// answers Win32 1627, one that returns a pointer an empty one.
#pragma once

#include "foundation/ZuError.h"
#include "scandb/BackupTimeRecord.h"
#include "scandb/KxScanDB.h"

#include <string>

class KxScanDBImports {
public:
    KxScanDBImports() {}
    ~KxScanDBImports() {}

    CBackupTimeRecordPtr CreateEmptyBackupTimeRecordObject();
    CBackupTimeRecordPtr CreateBackupTimeRecordObject(uint64_t fileKey, uint64_t ctime);
    // The stored record as a backup-time record; empty when it is none.
    CBackupTimeRecordPtr ConvertBaseToBackupTimeRecord(const KxScanDBRecordBasePtr& record);
    // A database for records of the kind of the empty record.
    KxScanDBPtr CreateScanObject(const KxScanDBRecordBasePtr& emptyRecord);

    CZuError KxScanDBObjectInitialize(const KxScanDBPtr& db, const std::string& folder);
    // The destination's database becomes a copy of the source's (none when
    // the source holds none). The database object is not used.
    CZuError KxScanDBObjectCopy(const KxScanDBPtr& db, const std::string& fromFolder, const std::string& toFolder);
    // Removes the database file of the folder and its journals; a folder
    // without them is no error.
    CZuError KxScanDBObjectRemove(const KxScanDBPtr& db, const std::string& folder);
    CZuError KxScanDBObjectClose(const KxScanDBPtr& db);
    CZuError KxScanDBObjectCheckDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& candidate,
                                         const KxScanDBRecordBasePtr& holder, bool& found);
    CZuError KxScanDBObjectAddDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& record);
    CZuError KxScanDBObjectUpdateDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& record);
};
typedef boost::shared_ptr<KxScanDBImports> KxScanDBImportsPtr;
