// The delete items of one snapshot-difference pass, one row per path, in a
// scratch SQLite database "SnapDiffDelete_<first><second><third>" (no
// extension) in a folder the caller names; the file is deleted when the object
// is made and again when it is destroyed. Rows inserted with flags 1 are the
// delete items read back at the end (in no defined order); UpdateDeleteItem
// takes a path out of that set by setting its flags to 0. Paths compare byte
// for byte: paths that differ in case are different rows.
//
// Threads: m_lock guards Create and the writing operations (InsertItem,
// InsertItems, UpdateDeleteItem) with the insert and update statements. The
// reads (PrepareDeleteItemsFetchQuery, GetNextDeleteItem, GetEventOfPath)
// share m_cursor and the path statement and take no lock: one reading thread
// at a time, not during Create. m_created is atomic because InsertItem reads
// it before taking the lock.
#pragma once

#include "dirchange/SnapDiffMonitorBase.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

// One event, stored and returned unchanged; the monitor gives meaning only to
// the current path (the key) and the flags values 1 (a delete item) and 0.
typedef struct _EventItem {
    std::string currPath;
    int fileType = 0;
    LONGLONG ctime = 0;
    LONGLONG mtime = 0;
    LONGLONG atime = 0;
    std::string changeType;
    LONGLONG size = 0;
    int flags = 0;
    std::string srcVolPath;
} EventItem;

bool operator==(const EventItem& a, const EventItem& b);
inline bool operator!=(const EventItem& a, const EventItem& b) { return !(a == b); }

class CSnapDiffDeleteMonitor : public CSnapDiffMonitorBase {
public:
    // An empty folder sets no folder and no name and deletes nothing.
    CSnapDiffDeleteMonitor(const std::string& folder, const std::string& first, const std::string& second,
                           const std::string& third);
    // Releases the statements, closes the database and deletes its file.
    ~CSnapDiffDeleteMonitor() override;

    CZuError Create();

    // exists: the path already had a row, which is left as it was (success).
    CZuError InsertItem(const EventItem& item, bool& exists);
    // The items in one transaction, each as InsertItem; on an error the whole
    // batch is rolled back and every exists is false.
    CZuError InsertItems(const std::vector<EventItem>& items, std::vector<bool>& exists);
    // flags := 0 on the item's path; only the path is used.
    CZuError UpdateDeleteItem(const EventItem& item);

    CZuError PrepareDeleteItemsFetchQuery();
    // 0 a row was read, 1 no more rows, -1 the wrapper failed or nothing was prepared.
    int GetNextDeleteItem(EventItem& item);
    // Leaves the cursor alone; a missing path is success with the item unchanged.
    CZuError GetEventOfPath(EventItem& item, const std::string& path);

private:
    CZuError InsertOne(const EventItem& item, bool& exists);

    FX::CSQLite3StatementPtr m_insert;
    FX::CSQLite3QueryPtr m_cursor;
    FX::CSQLite3StatementPtr m_update;
    FX::CSQLite3StatementPtr m_pathSelect;
};
