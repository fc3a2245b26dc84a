/*
 * Runs one compiled statement repeatedly and turns SQLite's result codes into exceptions. Both
 * ways of running it reset it first, which keeps the bound parameters, and count a new run in the
 * shared handle, which makes earlier result sets stale. ExecDML steps to the end itself, while
 * ExecQuery takes the first step and leaves the others to the result set's NextRow.
 */
#include "sqlitewrap/SQLite3Statement.h"

#include "foundation/MakeShared.h"
#include "sqlitewrap/SQLite3Private.h"

namespace FX {

CSQLite3Statement::CSQLite3Statement(const boost::shared_ptr<detail::SQLite3StatementHandle>& handle) : m_handle(handle) {}

CSQLite3Statement::~CSQLite3Statement() {}

void CSQLite3Statement::Reset()
{
    // The code sqlite3_reset returns is the previous run's, already reported.
    sqlite3_reset(m_handle->stmt);
    // sqlite3_reset leaves the parameters bound, hence the second call.
    sqlite3_clear_bindings(m_handle->stmt);
    ++m_handle->run;
}

// SQLite refuses a bind with SQLITE_MISUSE while a run is under way, so after ExecQuery a Reset
// must come before new values.
void CSQLite3Statement::CheckBind(int rc)
{
    if (rc != SQLITE_OK) throw detail::ConnectionException(sqlite3_db_handle(m_handle->stmt), rc);
}

void CSQLite3Statement::Bind(int position, const char* text)
{
    if (text == nullptr) {
        BindNull(position);
        return;
    }
    CheckBind(sqlite3_bind_text(m_handle->stmt, position, text, -1, SQLITE_TRANSIENT));
}

void CSQLite3Statement::Bind(int position, const std::string& text)
{
    // The length is passed along, so a text with zero bytes inside is bound whole; the const char*
    // form ends at the first one.
    CheckBind(sqlite3_bind_text64(m_handle->stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void CSQLite3Statement::Bind(int position, int value) { CheckBind(sqlite3_bind_int(m_handle->stmt, position, value)); }

void CSQLite3Statement::Bind(int position, long value)
{
    CheckBind(sqlite3_bind_int64(m_handle->stmt, position, static_cast<sqlite3_int64>(value)));
}

void CSQLite3Statement::Bind(int position, long long value)
{
    CheckBind(sqlite3_bind_int64(m_handle->stmt, position, static_cast<sqlite3_int64>(value)));
}

void CSQLite3Statement::BindNull(int position) { CheckBind(sqlite3_bind_null(m_handle->stmt, position)); }

int CSQLite3Statement::ExecDML()
{
    sqlite3* db = sqlite3_db_handle(m_handle->stmt);
    // Held until the message or the change count is read, since both belong to the connection and
    // another thread's call could replace them.
    detail::SQLite3ConnectionLock lock(db);
    sqlite3_reset(m_handle->stmt);
    ++m_handle->run;
    int rc;
    while ((rc = sqlite3_step(m_handle->stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // Copies the message before the reset can change the connection's error state.
        CSQLite3Exception x = detail::ConnectionException(db, rc);
        sqlite3_reset(m_handle->stmt);
        throw x;
    }
    int changed = sqlite3_changes(db);
    // A finished statement is reset at once so that it holds nothing open.
    sqlite3_reset(m_handle->stmt);
    return changed;
}

CSQLite3QueryPtr CSQLite3Statement::ExecQuery()
{
    sqlite3* db = sqlite3_db_handle(m_handle->stmt);
    detail::SQLite3ConnectionLock lock(db);
    sqlite3_reset(m_handle->stmt);
    ++m_handle->run;
    int rc = sqlite3_step(m_handle->stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        CSQLite3Exception x = detail::ConnectionException(db, rc);
        sqlite3_reset(m_handle->stmt);
        throw x;
    }
    // No rows is not an error: the result set is then made already at its end. It takes over the
    // run number counted above.
    CSQLite3QueryPtr query = make_shared_nothrow<CSQLite3Query>(m_handle, rc == SQLITE_DONE);
    if (!query) {
        // Without a result set nobody would step on, so the run is ended here.
        sqlite3_reset(m_handle->stmt);
        throw CSQLite3Exception(SQLITE_NOMEM, "out of memory making a result set");
    }
    return query;
}

const char* CSQLite3Statement::GetSQL() const { return sqlite3_sql(m_handle->stmt); }

} // namespace FX
