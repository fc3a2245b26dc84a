// The file change events of one snapshot-difference pass, one row per inode,
// in a scratch SQLite database "FileChangeEvents_<first>_<second>" (no
// extension) in a folder the caller names. The file is deleted when the object
// is made and again when it is destroyed. A second insert for an inode leaves
// the stored row alone and says so; the caller then reads, rewrites or marks
// the row as renamed. Rows are read back in ascending ctime, all of them or
// those whose path begins with a prefix (byte for byte).
//
// Threads: m_lock guards Create and the writing operations (InsertEvent,
// InsertEvents, UpdateRenameEvent, UpdateExistingEventOfInode) and the insert,
// rename and update statements, so writers on several threads are serialised.
// The reads (GetNumberOfEvents, the prepares, GetNextEvent, GetEventOfInode)
// share m_cursor and the select statements and take no lock: one reading
// thread at a time, not during Create; the connection itself may be used by
// a reader and writers at once. m_created is atomic because InsertEvent reads
// it before taking the lock.
#pragma once

#include "dirchange/SnapDiffMonitorBase.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

// One event, stored and returned unchanged; the monitor gives meaning only to
// the inode (the key), the current path (prefix selection), ctime (the order)
// and the flags value 1 that a rename writes.
typedef struct _ChangeEventItem {
    LONGLONG inode = 0;
    std::string currPath;
    LONGLONG ctime = 0;
    LONGLONG mtime = 0;
    LONGLONG atime = 0;
    std::string changeType;
    LONGLONG size = 0;
    std::string oldPath;
    int flags = 0;
    int fileType = 0;
} ChangeEventItem;

bool operator==(const ChangeEventItem& a, const ChangeEventItem& b);
inline bool operator!=(const ChangeEventItem& a, const ChangeEventItem& b) { return !(a == b); }

class CSnapDiffEventMonitor : public CSnapDiffMonitorBase {
public:
    CSnapDiffEventMonitor(const std::string& folder, ULONGLONG first, ULONGLONG second);
    CSnapDiffEventMonitor(const std::string& folder, const std::string& first, const std::string& second);
    // Releases the statements, closes the database and deletes its file.
    ~CSnapDiffEventMonitor() override;

    // Opens the database (write-ahead journal, synchronous writes off) and
    // makes the table; a second call after success does nothing, one after a
    // failure tries again.
    CZuError Create();

    // exists: the inode already had a row, which is left as it was (success).
    CZuError InsertEvent(const ChangeEventItem& item, bool& exists);
    // The events in one transaction, each as InsertEvent (exists[i] for
    // items[i], an inode stored earlier in the batch included); on an error
    // the whole batch is rolled back and every exists is false.
    CZuError InsertEvents(const std::vector<ChangeEventItem>& items, std::vector<bool>& exists);
    // OldPath := the item's current path, flags := 1 on the item's inode.
    CZuError UpdateRenameEvent(const ChangeEventItem& item);
    // Every column but the inode := the item's.
    CZuError UpdateExistingEventOfInode(const ChangeEventItem& item);

    CZuError GetNumberOfEvents(ULONGLONG& count);
    CZuError PrepareSelectQuery();
    CZuError PrepareSelectQueryWithPathPrefix(const std::string& prefix);
    // 0 a row was read, 1 no more rows, -1 the wrapper failed or nothing was prepared.
    int GetNextEvent(ChangeEventItem& item);
    // Replaces the cursor with the inode's row (an iteration under way is then
    // reading that); a missing inode is success with the item unchanged.
    CZuError GetEventOfInode(LONGLONG& inode, ChangeEventItem& item);

private:
    CZuError InsertOne(const ChangeEventItem& item, bool& exists);
    CZuError RunUpdate(FX::CSQLite3StatementPtr& statement, const ChangeEventItem& item, bool rename);

    FX::CSQLite3StatementPtr m_insert;
    FX::CSQLite3StatementPtr m_rename;
    FX::CSQLite3QueryPtr m_cursor;
    FX::CSQLite3StatementPtr m_update;
    // Paths from the prefix up to its bound, and from the prefix on when
    // there is no bound.
    FX::CSQLite3StatementPtr m_prefix;
    FX::CSQLite3StatementPtr m_prefixUnbounded;
    FX::CSQLite3StatementPtr m_inodeSelect;
};
