/*
 * Stores the change events of a snapshot comparison in a SQLite table with one row per inode and
 * reads them back in ctime order. After Create, an insert that reports exists leaves the stored
 * row alone, and the caller may then merge its event with UpdateRenameEvent or
 * UpdateExistingEventOfInode. Inserts and updates run compiled statements under m_lock. The
 * prepare calls and GetEventOfInode take no lock and share m_cursor, so each of them ends a read
 * that is still in progress.
 */
#include "dirchange/SnapDiffEventMonitor.h"

#include "dirchange/SnapDiffDatabase.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

namespace {

const char kTable[] = "FileEvent";
// Two statements in one text: the table's columns, then the index that serves the prefix range.
// The index is not unique, so several inodes may carry the same CurrPath; only a repeated inode
// counts as a duplicate.
const char kDefinition[] =
    "(inode unsigned BIGINT PRIMARY KEY, CurrPath VARCHAR NOT NULL, ctime BIGINT, mtime BIGINT, atime BIGINT, "
    "ChangeType VARCHAR NOT NULL, size BIGINT, OldPath VARCHAR, FileType INT, flags INT); \t\t\t"
    "CREATE INDEX IF NOT EXISTS IdxCurrPath ON FileEvent(CurrPath);";

const char kInsert[] =
    "INSERT INTO FileEvent (inode, CurrPath, ctime, mtime, atime, ChangeType, size, OldPath, FileType, flags) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// Touches OldPath and flags only; the row keeps its current path, times and change type.
const char kRename[] = "UPDATE OR IGNORE FileEvent SET OldPath=?, flags=? WHERE inode=?;";
// Replaces every column except the inode, which only selects the row.
const char kUpdate[] =
    "UPDATE OR IGNORE FileEvent SET CurrPath=?, ctime=?, mtime=?, atime=?, ChangeType=?, size=?, OldPath=?, "
    "FileType=?, flags=? WHERE inode=?;";

// One column list for all row selects, so that each returns the names ReadEvent asks for. Adjacent
// literals are joined as they stand, which is why the pieces added to it begin with a space.
#define SNAPDIFF_EVENT_COLUMNS "SELECT inode, CurrPath, ctime, mtime, atime, ChangeType, size, OldPath, FileType, flags FROM FileEvent"
// The prefix is a range on the indexed path, not a LIKE pattern: "%" and "_"
// in a path are ordinary bytes and letters keep their case.
const char kPrefixSelect[] = SNAPDIFF_EVENT_COLUMNS " WHERE CurrPath >= ? AND CurrPath < ? ORDER BY ctime ASC;";
// Used when PrefixUpperBound finds no bound; the empty prefix thus returns the whole table.
const char kPrefixSelectUnbounded[] = SNAPDIFF_EVENT_COLUMNS " WHERE CurrPath >= ? ORDER BY ctime ASC;";
const char kSelectAll[] = SNAPDIFF_EVENT_COLUMNS " ORDER BY ctime ASC;";
const char kInodeSelect[] = SNAPDIFF_EVENT_COLUMNS " WHERE inode=?;";
const char kCount[] = "SELECT COUNT(*) FROM FileEvent;";

// Looks the columns up by name, so their order in the select does not matter, but a column missing
// from SNAPDIFF_EVENT_COLUMNS would break each read.
void ReadEvent(const FX::CSQLite3Query& row, ChangeEventItem& item)
{
    item.inode = row.GetBigIntField("inode", 0);
    item.currPath = row.GetStringField("CurrPath", "");
    item.ctime = row.GetBigIntField("ctime", 0);
    item.mtime = row.GetBigIntField("mtime", 0);
    item.atime = row.GetBigIntField("atime", 0);
    item.changeType = row.GetStringField("ChangeType", "");
    item.size = row.GetBigIntField("size", 0);
    item.oldPath = row.GetStringField("OldPath", "");
    item.fileType = row.GetIntField("FileType", 0);
    item.flags = row.GetIntField("flags", 0);
}

// "a" and "b" give "FileChangeEvents_a_b".
std::string DatabaseName(const std::string& first, const std::string& second)
{
    return FXString::Format("%s_%s_%s", "FileChangeEvents", first.c_str(), second.c_str());
}

} // namespace

// Compares all ten stored fields, so an event read back after UpdateRenameEvent differs from the
// one inserted if its flags or old path changed.
bool operator==(const ChangeEventItem& a, const ChangeEventItem& b)
{
    return a.inode == b.inode && a.currPath == b.currPath && a.ctime == b.ctime && a.mtime == b.mtime &&
           a.atime == b.atime && a.changeType == b.changeType && a.size == b.size && a.oldPath == b.oldPath &&
           a.flags == b.flags && a.fileType == b.fileType;
}

// The numbers 12 and 15 give "FileChangeEvents_12_15", the same name as the texts "12" and "15"
// give in the other constructor. The casts match the arguments to %llu whatever type ULONGLONG is.
CSnapDiffEventMonitor::CSnapDiffEventMonitor(const std::string& folder, ULONGLONG first, ULONGLONG second)
    : CSnapDiffMonitorBase(folder, FXString::Format("%s_%llu_%llu", "FileChangeEvents", static_cast<unsigned long long>(first),
                                                    static_cast<unsigned long long>(second)))
{
}

CSnapDiffEventMonitor::CSnapDiffEventMonitor(const std::string& folder, const std::string& first, const std::string& second)
    : CSnapDiffMonitorBase(folder, DatabaseName(first, second))
{
}

// The statements and the cursor are members of this class, so they are released before the base
// destructor runs.
CSnapDiffEventMonitor::~CSnapDiffEventMonitor() = default;

CZuError CSnapDiffEventMonitor::Create()
{
    // The two prefix statements are compiled apart because they differ in their number of
    // parameters. kSelectAll and kCount take no parameters and are run as text through Query.
    CZuError e = OpenAndCompile(kTable, kDefinition, {
        {kInsert, &m_insert},
        {kRename, &m_rename},
        {kUpdate, &m_update},
        {kPrefixSelect, &m_prefix},
        {kPrefixSelectUnbounded, &m_prefixUnbounded},
        {kInodeSelect, &m_inodeSelect},
    });
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Expects m_lock to be held, as InsertEvent and InsertEvents arrange, and exists to be false on
// entry, since only a duplicate inode writes it. The duplicate test precedes the general error
// check, so a known inode does not undo a batch.
CZuError CSnapDiffEventMonitor::InsertOne(const ChangeEventItem& item, bool& exists)
{
    int changed = 0;
    // The numbers follow the column list of kInsert, where OldPath, FileType and flags come last
    // as 8, 9 and 10.
    CZuError e = SXSnapDiffDatabase::RunWrite(FXLOC, *m_insert, [&item](FX::CSQLite3Statement& s) {
        s.Bind(1, item.inode);
        s.Bind(2, item.currPath);
        s.Bind(3, item.ctime);
        s.Bind(4, item.mtime);
        s.Bind(5, item.atime);
        s.Bind(6, item.changeType);
        s.Bind(7, item.size);
        s.Bind(8, item.oldPath);
        s.Bind(9, item.fileType);
        s.Bind(10, item.flags);
    }, changed);
    if (SXSnapDiffDatabase::IsDuplicateKey(e)) {
        // The first event of an inode wins until the caller updates it.
        exists = true;
        return CZuError::Success();
    }
    if (e.IsError()) return e.Push(FXLOC);
    if (changed == 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Couldn't insert event [%lld]", static_cast<long long>(item.inode));
    return CZuError::Success();
}

CZuError CSnapDiffEventMonitor::InsertEvent(const ChangeEventItem& item, bool& exists)
{
    return InsertUnderLock(item, exists, [this](const ChangeEventItem& one, bool& found) { return InsertOne(one, found); });
}

CZuError CSnapDiffEventMonitor::InsertEvents(const std::vector<ChangeEventItem>& items, std::vector<bool>& exists)
{
    return InsertBatchUnderLock(items, exists,
                                [this](const ChangeEventItem& item, bool& found) { return InsertOne(item, found); });
}

// Serves both updates under the caller's lock. rename must agree with the statement: true for
// m_rename with its three parameters, false for m_update with its ten. The statement comes as a
// pointer because it may be null before Create; it is dereferenced only after CheckCreated has
// passed.
CZuError CSnapDiffEventMonitor::RunUpdate(FX::CSQLite3StatementPtr& statement, const ChangeEventItem& item, bool rename)
{
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    int changed = 0;
    e = SXSnapDiffDatabase::RunWrite(FXLOC, *statement, [&item, rename](FX::CSQLite3Statement& s) {
        if (rename) {
            // The item's current path becomes the row's old path. If inode 7 is stored with
            // CurrPath "/b" and the item says "/a", the row keeps "/b" and gets OldPath "/a" and
            // flags 1.
            s.Bind(1, item.currPath);
            s.Bind(2, 1);
            s.Bind(3, item.inode);
            // Leaves only the binder; RunWrite then executes the statement.
            return;
        }
        s.Bind(1, item.currPath);
        s.Bind(2, item.ctime);
        s.Bind(3, item.mtime);
        s.Bind(4, item.atime);
        s.Bind(5, item.changeType);
        s.Bind(6, item.size);
        s.Bind(7, item.oldPath);
        s.Bind(8, item.fileType);
        s.Bind(9, item.flags);
        // The inode is bound last because it belongs to the WHERE clause, not to the SET list.
        s.Bind(10, item.inode);
    }, changed);
    // An inode without a row is no SQLite error: the update matches nothing, changed stays 0, and
    // the caller gets 1627. No row is inserted in its place.
    if (e.IsError()) return e.Push(FXLOC);
    if (changed == 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Couldn't update event [%lld]", static_cast<long long>(item.inode));
    return CZuError::Success();
}

// Uses only the inode and currPath of the item; its oldPath and flags are ignored.
CZuError CSnapDiffEventMonitor::UpdateRenameEvent(const ChangeEventItem& item)
{
    auto_lock lock(m_lock);
    CZuError e = RunUpdate(m_rename, item, true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Overwrites the whole row with the item's values, flags and old path included, so a mark left by
// UpdateRenameEvent survives only if the item carries it.
CZuError CSnapDiffEventMonitor::UpdateExistingEventOfInode(const ChangeEventItem& item)
{
    auto_lock lock(m_lock);
    CZuError e = RunUpdate(m_update, item, false);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSnapDiffEventMonitor::GetNumberOfEvents(ULONGLONG& count)
{
    count = 0;
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    // A local query, so counting does not disturb a read in progress through m_cursor.
    FX::CSQLite3QueryPtr query;
    e = Query(kCount, query);
    if (e.IsError()) return e.Push(FXLOC, "Query to find the number of records in the FileEvent table has failed");
    // COUNT(*) has no column name of its own here, so the value is read by position.
    if (!query->Eof()) count = static_cast<ULONGLONG>(query->GetBigIntField(0, 0));
    return CZuError::Success();
}

CZuError CSnapDiffEventMonitor::PrepareSelectQuery()
{
    // Releasing the old cursor first means that a failed prepare leaves none, and GetNextEvent
    // then returns -1. Events with equal ctime come in no defined order.
    m_cursor.reset();
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    e = Query(kSelectAll, m_cursor);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Matches text, not folders: "/vol/a" is searched as the range from "/vol/a" up to but excluding
// "/vol/b", which holds "/vol/a/x" and also "/vol/ab". A prefix ending in a slash keeps to what
// lies below one folder.
CZuError CSnapDiffEventMonitor::PrepareSelectQueryWithPathPrefix(const std::string& prefix)
{
    // The old cursor may run on the very statement that is reset below, so it has to go first.
    m_cursor.reset();
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    std::string bound;
    bool bounded = SXSnapDiffDatabase::PrefixUpperBound(prefix, bound);
    FX::CSQLite3Statement& statement = bounded ? *m_prefix : *m_prefixUnbounded;
    try {
        statement.Reset();
        statement.Bind(1, prefix);
        // The unbounded statement has a single parameter, so binding a second one would fail.
        if (bounded) statement.Bind(2, bound);
        m_cursor = statement.ExecQuery();
    } catch (const FX::CSQLite3Exception& x) {
        return SXSnapDiffDatabase::ErrorOfException(FXLOC, x).Push(FXLOC);
    }
    return CZuError::Success();
}

// Copies the row under the cursor, then moves on, so the cursor rests on the next unread event.
// Returns 0 for an event, 1 at the end and -1 on failure or when nothing was prepared; after a
// failed move, item is already overwritten.
int CSnapDiffEventMonitor::GetNextEvent(ChangeEventItem& item)
{
    if (!m_cursor) {
        KXLOG(-1, "No query prepared: call PrepareSelectQuery or PrepareSelectQueryWithPathPrefix first");
        return -1;
    }
    if (m_cursor->Eof()) {
        KXLOG(3, "Reached EOF of FileEvent table. Total records read.");
        return 1;
    }
    try {
        ReadEvent(*m_cursor, item);
        m_cursor->NextRow();
    } catch (const FX::CSQLite3Exception& x) {
        KXLOG(-1, "Failed to fetch next seek entry, error=[%d] %s", x.errorCode(), SXSnapDiffDatabase::MessageOf(x));
        return -1;
    }
    return 0;
}

// Do not call this inside a GetNextEvent loop: it replaces m_cursor and leaves it on the row
// found, so the loop's query must be prepared again afterwards.
CZuError CSnapDiffEventMonitor::GetEventOfInode(LONGLONG& inode, ChangeEventItem& item)
{
    m_cursor.reset();
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    try {
        m_inodeSelect->Reset();
        m_inodeSelect->Bind(1, inode);
        m_cursor = m_inodeSelect->ExecQuery();
    } catch (const FX::CSQLite3Exception& x) {
        return SXSnapDiffDatabase::ErrorOfException(FXLOC, x).Push(FXLOC);
    }
    // An unknown inode is success with item untouched, so a caller that must tell the cases apart
    // has to preset item and compare.
    if (m_cursor->Eof()) {
        KXLOG(3, "Reached EOF of FileEvent table. No records found for inode=[%lld].", static_cast<long long>(inode));
        return CZuError::Success();
    }
    try {
        ReadEvent(*m_cursor, item);
    } catch (const FX::CSQLite3Exception& x) {
        KXLOG(-1, "Failed to fetch entries for inode=[%lld], error=[%d] %s", static_cast<long long>(inode), x.errorCode(),
              SXSnapDiffDatabase::MessageOf(x));
        return SXSnapDiffDatabase::ErrorOfException(FXLOC, x).Push(FXLOC);
    }
    return CZuError::Success();
}
