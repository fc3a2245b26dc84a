// What the wrapper's classes share and keep out of their public headers.
#pragma once

#include "sqlitewrap/SQLite3Exception.h"

#include <sqlite3.h>

namespace FX {
namespace detail {

// One compiled statement, finalized with its last owner. The statement object
// and every result set made from it share it; a result set remembers the run
// it belongs to, so that a reset or a new run of the statement makes it stale
// rather than letting it read the new run's rows as its own.
struct SQLite3StatementHandle {
    explicit SQLite3StatementHandle(sqlite3_stmt* s) : stmt(s) {}
    ~SQLite3StatementHandle() { sqlite3_finalize(stmt); }
    SQLite3StatementHandle(const SQLite3StatementHandle&) = delete;
    SQLite3StatementHandle& operator=(const SQLite3StatementHandle&) = delete;

    sqlite3_stmt* stmt;
    unsigned long run = 0;
};

// Holds the connection's own mutex (recursive; none unless the connection is
// serialized) so that a call and the error code read after it are not split
// by another thread's call on the same connection.
class SQLite3ConnectionLock {
public:
    explicit SQLite3ConnectionLock(sqlite3* db) : m_mutex(db != nullptr ? sqlite3_db_mutex(db) : nullptr)
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~SQLite3ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    SQLite3ConnectionLock(const SQLite3ConnectionLock&) = delete;
    SQLite3ConnectionLock& operator=(const SQLite3ConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

// The exception for a failed call on the connection: its extended code and message.
inline CSQLite3Exception ConnectionException(sqlite3* db, int rc)
{
    return CSQLite3Exception(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

} // namespace detail
} // namespace FX
