/*
 * Keeps the delete candidates of a snapshot comparison in a one-table SQLite file and hands back
 * those that were not cleared. After Create, events go in with flags 1, UpdateDeleteItem clears
 * single paths, and PrepareDeleteItemsFetchQuery followed by repeated GetNextDeleteItem calls
 * returns the rest. Writes run compiled statements under m_lock. The reading loop keeps its place
 * in m_cursor, while the lookup by path uses a row of its own.
 */
#include "dirchange/SnapDiffDeleteMonitor.h"

#include "dirchange/SnapDiffDatabase.h"
#include "logging/LogWriter.h"

namespace {

const char kTable[] = "SnapDiffEvent";
// The primary key on CurrPath is what makes a second insert of the same path fail; InsertOne turns
// that failure into exists.
const char kDefinition[] =
    "(CurrPath VARCHAR PRIMARY KEY, FileType INT, ctime BIGINT, mtime BIGINT, atime BIGINT, ChangeType VARCHAR NOT NULL, "
    "size BIGINT, flags INT, SrcVolPath VARCHAR NOT NULL)";

const char kInsert[] =
    "INSERT INTO SnapDiffEvent (CurrPath, FileType, ctime, mtime, atime, ChangeType, size, flags, SrcVolPath) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char kClearMark[] = "UPDATE OR IGNORE SnapDiffEvent SET flags=? WHERE CurrPath=?;";
const char kPathSelect[] =
    "SELECT CurrPath, FileType, ctime, mtime, atime, ChangeType, size, flags, SrcVolPath FROM SnapDiffEvent "
    "WHERE CurrPath=?;";
// Only the exact value 1 qualifies: a row inserted with flags 2 is stored and can be found by its
// path, but this query does not return it.
const char kMarkedRows[] =
    "SELECT CurrPath, FileType, ctime, mtime, atime, ChangeType, size, flags, SrcVolPath FROM SnapDiffEvent "
    "WHERE flags=1;";

// Fields are fetched by column name, so a select may order its columns freely but must name all
// nine.
void ReadItem(const FX::CSQLite3Query& row, EventItem& item)
{
    item.currPath = row.GetStringField("CurrPath", "");
    item.fileType = row.GetIntField("FileType", 0);
    item.ctime = row.GetBigIntField("ctime", 0);
    item.mtime = row.GetBigIntField("mtime", 0);
    item.atime = row.GetBigIntField("atime", 0);
    item.changeType = row.GetStringField("ChangeType", "");
    item.size = row.GetBigIntField("size", 0);
    item.flags = row.GetIntField("flags", 0);
    item.srcVolPath = row.GetStringField("SrcVolPath", "");
}

} // namespace

bool operator==(const EventItem& a, const EventItem& b)
{
    return a.currPath == b.currPath && a.fileType == b.fileType && a.ctime == b.ctime && a.mtime == b.mtime &&
           a.atime == b.atime && a.changeType == b.changeType && a.size == b.size && a.flags == b.flags &&
           a.srcVolPath == b.srcVolPath;
}

// The three parts are joined without separators: "v1", "s2" and "s3" give "SnapDiffDelete_v1s2s3".
CSnapDiffDeleteMonitor::CSnapDiffDeleteMonitor(const std::string& folder, const std::string& first,
                                               const std::string& second, const std::string& third)
    : CSnapDiffMonitorBase(folder, folder.empty() ? std::string() : "SnapDiffDelete_" + first + second + third)
{
}

// Members go before the base part, so this object has let go of its statements and cursor by the
// time the base destructor runs.
CSnapDiffDeleteMonitor::~CSnapDiffDeleteMonitor() = default;

CZuError CSnapDiffDeleteMonitor::Create()
{
    // Each pair is an SQL text and the member that receives its compiled form. kMarkedRows is not
    // among them, because its text is passed to Query at each prepare.
    CZuError e = OpenAndCompile(kTable, kDefinition, {
        {kInsert, &m_insert},
        {kClearMark, &m_update},
        {kPathSelect, &m_pathSelect},
    });
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Runs with m_lock held by InsertItem or InsertItems, since m_insert is shared. exists is written
// only for a duplicate, so it must be false on entry.
CZuError CSnapDiffDeleteMonitor::InsertOne(const EventItem& item, bool& exists)
{
    int changed = 0;
    // The numbers follow the column list of kInsert, from CurrPath at 1 to SrcVolPath at 9; a
    // change to that list must be repeated here.
    CZuError e = SXSnapDiffDatabase::RunWrite(FXLOC, *m_insert, [&item](FX::CSQLite3Statement& s) {
        s.Bind(1, item.currPath);
        s.Bind(2, item.fileType);
        s.Bind(3, item.ctime);
        s.Bind(4, item.mtime);
        s.Bind(5, item.atime);
        s.Bind(6, item.changeType);
        s.Bind(7, item.size);
        s.Bind(8, item.flags);
        s.Bind(9, item.srcVolPath);
    }, changed);
    // This test must come before the general error check, or a stored path would fail the insert
    // and, in a batch, roll back the other items too.
    if (SXSnapDiffDatabase::IsDuplicateKey(e)) {
        exists = true;
        return CZuError::Success();
    }
    if (e.IsError()) return e.Push(FXLOC);
    if (changed == 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Couldn't insert event [%s]", item.currPath.c_str());
    return CZuError::Success();
}

CZuError CSnapDiffDeleteMonitor::InsertItem(const EventItem& item, bool& exists)
{
    return InsertUnderLock(item, exists, [this](const EventItem& one, bool& found) { return InsertOne(one, found); });
}

CZuError CSnapDiffDeleteMonitor::InsertItems(const std::vector<EventItem>& items, std::vector<bool>& exists)
{
    return InsertBatchUnderLock(items, exists,
                                [this](const EventItem& item, bool& found) { return InsertOne(item, found); });
}

CZuError CSnapDiffDeleteMonitor::UpdateDeleteItem(const EventItem& item)
{
    auto_lock lock(m_lock);
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    int changed = 0;
    // Parameter 1 is the new flags value and 2 the path. SQLite counts a matched row even when its
    // value stays the same, so clearing a path twice succeeds; a path without a row leaves changed
    // at 0 and ends in error 1627.
    e = SXSnapDiffDatabase::RunWrite(FXLOC, *m_update, [&item](FX::CSQLite3Statement& s) {
        s.Bind(1, 0);
        s.Bind(2, item.currPath);
    }, changed);
    if (e.IsError()) return e.Push(FXLOC);
    if (changed == 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Couldn't update event [%s]", item.currPath.c_str());
    return CZuError::Success();
}

CZuError CSnapDiffDeleteMonitor::PrepareDeleteItemsFetchQuery()
{
    // Dropped before anything can fail, so that after an error GetNextDeleteItem returns -1
    // instead of going on with the rows of an earlier query.
    m_cursor.reset();
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    e = Query(kMarkedRows, m_cursor);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// The cursor stands on the next unread row: the row is copied first, then the cursor moves on.
// With two marked rows the results are 0, 0, 1. When the move itself fails, the result is -1
// although item has already been overwritten.
int CSnapDiffDeleteMonitor::GetNextDeleteItem(EventItem& item)
{
    if (!m_cursor) {
        KXLOG(-1, "No query prepared: call PrepareDeleteItemsFetchQuery first");
        return -1;
    }
    if (m_cursor->Eof()) {
        KXLOG(5, "Reached EOF of the table.");
        return 1;
    }
    try {
        ReadItem(*m_cursor, item);
        m_cursor->NextRow();
    } catch (const FX::CSQLite3Exception& x) {
        KXLOG(-1, "Failed to fetch next seek entry, error=[%d] %s", x.errorCode(), SXSnapDiffDatabase::MessageOf(x));
        return -1;
    }
    return 0;
}

CZuError CSnapDiffDeleteMonitor::GetEventOfPath(EventItem& item, const std::string& path)
{
    CZuError e = CheckCreated(FXLOC);
    if (e.IsError()) return e;
    FX::CSQLite3QueryPtr row;
    try {
        // The statement is reused by each call, and SQLite refuses to bind a statement that has
        // been stepped and not reset.
        m_pathSelect->Reset();
        m_pathSelect->Bind(1, path);
        row = m_pathSelect->ExecQuery();
    } catch (const FX::CSQLite3Exception& x) {
        return SXSnapDiffDatabase::ErrorOfException(FXLOC, x).Push(FXLOC);
    }
    if (row->Eof()) {
        KXLOG(3, "Reached EOF of SnapDiffEvent table. No records found for CurrPath=[%s].", path.c_str());
        return CZuError::Success();
    }
    try {
        // CurrPath is the key, so at most one row can match and no NextRow is needed.
        ReadItem(*row, item);
    } catch (const FX::CSQLite3Exception& x) {
        return SXSnapDiffDatabase::ErrorOfException(FXLOC, x).Push(FXLOC);
    }
    return CZuError::Success();
}
