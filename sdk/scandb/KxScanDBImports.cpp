/*
 * Offers the scan database and its records as static calls that check their pointers and can be
 * made to fail on purpose. Each call first gives its own name to KxScanDBFaults: the creating and
 * converting calls answer a fault with a null pointer, the others with an error. The usual path is
 * an empty record, a scan object made from it, initialize, then check, add or update, and close.
 * Copy and remove work on the files in the folders and ignore the database object they are given.
 */
#include "scandb/KxScanDBImports.h"

#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "scandb/ScanDBFaults.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The files SQLite may keep beside a database: a journal left there would
// be played back into a database copied over it.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

// The call's name goes into the message, so a forced failure can be told from a real one.
CZuError Injected(const FXCodeLocation& location, const char* call)
{
    return FXErrorUtil::ErrorWin32(location, 1627, "%s failed (injected)", call);
}

// A file that is already gone counts as removed, and so does one whose folder is missing, so a
// removal can be repeated. Trying unlink directly leaves no gap between a test for the file and
// its removal.
CZuError RemoveIfPresent(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove [%s]", path.c_str());
}

// SQLite forms these names by appending to the whole file name, as in "KxScanDB.sqlite-journal".
// The first file that cannot be removed ends the loop.
CZuError RemoveCompanions(const std::string& file)
{
    for (const char* suffix : kCompanions) {
        CZuError e = RemoveIfPresent(file + suffix);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

// Also the answer for a null record, not only for a null database.
CZuError NoDatabase(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 87, "No scan database object");
}

} // namespace

// Returns from the function that uses it, so it fits only functions returning CZuError; those
// returning pointers call ShouldFail themselves. The do and while (0) make it one statement that
// needs its semicolon, also under an if without braces.
#define KXSCANDB_FAULT(call)                                                                        \
    do {                                                                                            \
        if (KxScanDBFaults::ShouldFail(call)) return Injected(FXLOC, call);                         \
    } while (0)

CBackupTimeRecordPtr KxScanDBImports::CreateEmptyBackupTimeRecordObject()
{
    if (KxScanDBFaults::ShouldFail("CreateEmptyBackupTimeRecordObject")) return CBackupTimeRecordPtr();
    return make_shared_nothrow<CBackupTimeRecord>();
}

CBackupTimeRecordPtr KxScanDBImports::CreateBackupTimeRecordObject(uint64_t fileKey, uint64_t ctime)
{
    if (KxScanDBFaults::ShouldFail("CreateBackupTimeRecordObject")) return CBackupTimeRecordPtr();
    return make_shared_nothrow<CBackupTimeRecord>(fileKey, ctime);
}

// Gives null for a null record or one of another kind. Otherwise the result shares ownership with
// the record passed in, so a change through one pointer shows through the other.
CBackupTimeRecordPtr KxScanDBImports::ConvertBaseToBackupTimeRecord(const KxScanDBRecordBasePtr& record)
{
    if (KxScanDBFaults::ShouldFail("ConvertBaseToBackupTimeRecord")) return CBackupTimeRecordPtr();
    return boost::dynamic_pointer_cast<CBackupTimeRecord>(record);
}

// The record serves only to name the table: an empty CBackupTimeRecord gives "BackupTime". The
// null test has to come first because the record is dereferenced below.
KxScanDBPtr KxScanDBImports::CreateScanObject(const KxScanDBRecordBasePtr& emptyRecord)
{
    if (!emptyRecord || KxScanDBFaults::ShouldFail("CreateScanObject")) return KxScanDBPtr();
    return make_shared_nothrow<KxScanDB>(*emptyRecord);
}

CZuError KxScanDBImports::KxScanDBObjectInitialize(const KxScanDBPtr& db, const std::string& folder)
{
    KXSCANDB_FAULT("KxScanDBObjectInitialize");
    if (!db) return NoDatabase(FXLOC);
    CZuError e = db->Initialize(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Close the source before copying: its adds and updates sit in an uncommitted transaction until
// then, and the copy reads just the main file.
CZuError KxScanDBImports::KxScanDBObjectCopy(const KxScanDBPtr&, const std::string& fromFolder,
                                             const std::string& toFolder)
{
    KXSCANDB_FAULT("KxScanDBObjectCopy");
    const std::string from = KxScanDB::DatabaseFileOf(fromFolder);
    const std::string to = KxScanDB::DatabaseFileOf(toFolder);
    // Done before the target is replaced, so if a companion cannot be removed, the target's main
    // file is still the old one.
    CZuError e = RemoveCompanions(to);
    if (e.IsError()) return e.Push(FXLOC);
    // A missing source is no error: the target is removed as well, so that it does not keep
    // records the source no longer has.
    if (!FXFile::DoesFileExist(from)) {
        e = RemoveIfPresent(to);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    // Through a temporary name renamed over the target: a reader that
    // opens the target meanwhile finds the old database or the new one.
    e = FXFile::KXCopyFile(from, to, 0);
    if (e.IsError()) return e.Push(FXLOC, "Cannot copy [%s] to [%s]", from.c_str(), to.c_str());
    return CZuError::Success();
}

CZuError KxScanDBImports::KxScanDBObjectRemove(const KxScanDBPtr&, const std::string& folder)
{
    KXSCANDB_FAULT("KxScanDBObjectRemove");
    const std::string file = KxScanDB::DatabaseFileOf(folder);
    // The main file goes first. If the journal went first and this removal then failed, an
    // interrupted database would remain without the journal SQLite needs to roll it back.
    CZuError e = RemoveIfPresent(file);
    if (e.IsError()) return e.Push(FXLOC);
    e = RemoveCompanions(file);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// This is where the writes are committed. An injected fault returns before the database is
// reached, so its transaction stays open.
CZuError KxScanDBImports::KxScanDBObjectClose(const KxScanDBPtr& db)
{
    KXSCANDB_FAULT("KxScanDBObjectClose");
    if (!db) return NoDatabase(FXLOC);
    CZuError e = db->Close();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError KxScanDBImports::KxScanDBObjectCheckDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& candidate,
                                                      const KxScanDBRecordBasePtr& holder, bool& found)
{
    // Set ahead of the fault and null tests, so found is false after those failures too.
    found = false;
    KXSCANDB_FAULT("KxScanDBObjectCheckDBRecord");
    if (!db || !candidate || !holder) return NoDatabase(FXLOC);
    CZuError e = db->Check(*candidate, *holder, found);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Meant for keys that Check did not find; a key already held is an error here, while
// KxScanDBObjectUpdateDBRecord fails for a key that is missing.
CZuError KxScanDBImports::KxScanDBObjectAddDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& record)
{
    KXSCANDB_FAULT("KxScanDBObjectAddDBRecord");
    if (!db || !record) return NoDatabase(FXLOC);
    CZuError e = db->Add(*record);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError KxScanDBImports::KxScanDBObjectUpdateDBRecord(const KxScanDBPtr& db, const KxScanDBRecordBasePtr& record)
{
    KXSCANDB_FAULT("KxScanDBObjectUpdateDBRecord");
    if (!db || !record) return NoDatabase(FXLOC);
    CZuError e = db->Update(*record);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
