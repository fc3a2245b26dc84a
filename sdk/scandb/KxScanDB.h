// One scan database: the records of one kind kept in a folder. The folder
// holds one SQLite file ("KxScanDB.sqlite"); keys and values are unsigned
// 64-bit numbers stored as the bit pattern of a signed 64-bit integer, so
// every value round-trips and callers compare them unsigned.
//
// Writes go into one transaction that begins with the first add or update
// and is committed by Close: a database that is never closed keeps none of
// them. An object is used by one thread at a time.
#pragma once

#include "foundation/ZuError.h"
#include "scandb/KxScanDBRecordBase.h"

#include <memory>
#include <string>

class KxScanDBPrivate;

class KxScanDB {
public:
    explicit KxScanDB(const KxScanDBRecordBase& kind);
    ~KxScanDB();
    KxScanDB(const KxScanDB&) = delete;
    KxScanDB& operator=(const KxScanDB&) = delete;

    // The file that holds a folder's database.
    static std::string DatabaseFileOf(const std::string& folder);

    // Opens (creating when missing) the database in the folder; an open
    // database is closed first, its writes kept.
    CZuError Initialize(const std::string& folder);
    // Commits and closes; success when nothing is open.
    CZuError Close();
    bool IsOpen() const;
    const std::string& GetFolder() const;

    // found tells whether a record with the candidate's key exists; when it
    // does, the holder takes the stored key and value.
    CZuError Check(const KxScanDBRecordBase& candidate, KxScanDBRecordBase& holder, bool& found);
    // SQLite 1555 when the key is held already.
    CZuError Add(const KxScanDBRecordBase& record);
    // Win32 1168 when no record holds the key.
    CZuError Update(const KxScanDBRecordBase& record);

private:
    std::unique_ptr<KxScanDBPrivate> m_p;
};
typedef boost::shared_ptr<KxScanDB> KxScanDBPtr;
