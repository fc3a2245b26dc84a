#include "sqlitewrap/DatabaseBase.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "sqlitewrap/SQLite3Private.h"

#include <cctype>

namespace FX {

namespace {

// Steps of a running statement between two calls of the progress handler.
const int kProgressInterval = 1000;

// Only the start of the text is looked at: leading white space is skipped, a leading SQL comment
// is not, and whatever follows the first six letters is not checked.
bool IsPragma(const std::string& sql)
{
    size_t i = 0;
    while (i < sql.size() && isspace(static_cast<unsigned char>(sql[i]))) ++i;
    return sql.size() - i >= 6 && _strnicmp(sql.c_str() + i, "PRAGMA", 6) == 0;
}

bool IsBlank(const char* text)
{
    for (; *text != '\0'; ++text)
        if (!isspace(static_cast<unsigned char>(*text))) return false;
    return true;
}

// Doubles embedded quotes, as SQL requires inside a quoted name: a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& name)
{
    return "\"" + FXString::CopyAndReplaceAll(name, "\"", "\"\"") + "\"";
}

CZuError NotOpen(const FXCodeLocation& location, const std::string& sql)
{
    return FXErrorUtil::ErrorWin32(location, 6, "Database not open, sql=[%s]", sql.c_str());
}

} // namespace

CDatabaseBase::CDatabaseBase(int storage) : m_storage(storage), m_db(nullptr) {}

CDatabaseBase::~CDatabaseBase()
{
    // A destructor cannot report; the connection is let go either way.
    CloseDatabase().IgnoreError();
}

std::string CDatabaseBase::GetDatabaseFile() const
{
    std::string file = m_path;
    FXPath::Append(file, m_name, 0).IgnoreError(); // joining texts cannot fail
    return file;
}

// SQLite takes a plain function and a context pointer, so this turns the pointer back into the
// object to reach the virtual handler.
int CDatabaseBase::ProgressCallback(void* self) { return static_cast<CDatabaseBase*>(self)->ProgressHandler(); }

int CDatabaseBase::ProgressHandler() { return 0; }

CZuError CDatabaseBase::ErrorOfConnection(const FXCodeLocation& location, int rc, const std::string& sql) const
{
    // Must run before any other SQLite call on the connection replaces the message. Without a
    // connection only the general text for the code is available.
    const char* message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    return FXErrorUtil::ErrorSQLite(location, rc, "%s, sql=[%s]", message, sql.c_str());
}

CZuError CDatabaseBase::OpenDatabase()
{
    if (m_db != nullptr) return CZuError::Success();
    if (m_storage != 0) return FXErrorUtil::ErrorWin32(FXLOC, 50, "Database storage %d is not supported", m_storage);
    if (m_path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Database path is empty");
    if (m_name.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Database name is empty");

    std::string file = GetDatabaseFile();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it carries the
        // detailed error, so it is read before the close. It is null only when none could be
        // allocated, which sqlite3_close_v2 accepts.
        CZuError e = FXErrorUtil::ErrorSQLite(FXLOC, db != nullptr ? sqlite3_extended_errcode(db) : rc,
                                              "sqlite3_open_v2 failed: %s, file=[%s]",
                                              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), file.c_str());
        sqlite3_close_v2(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_progress_handler(db, kProgressInterval, &CDatabaseBase::ProgressCallback, this);
    m_db = db;

    for (const std::string& pragma : m_pragmas) {
        CZuError e = Execute(pragma);
        if (e.IsError()) {
            CloseDatabase().IgnoreError(); // the failed pragma is the error to report
            return e.Push(FXLOC, "file=[%s]", file.c_str());
        }
    }
    return CZuError::Success();
}

CZuError CDatabaseBase::CloseDatabase()
{
    if (m_db == nullptr) return CZuError::Success();
    // A statement or result set still held keeps the connection until it goes.
    int rc = sqlite3_close_v2(m_db);
    // Cleared whatever the result, so later calls see a closed database and a second close
    // succeeds.
    m_db = nullptr;
    if (rc != SQLITE_OK) return FXErrorUtil::ErrorSQLite(FXLOC, rc, "sqlite3_close_v2 failed: %s", sqlite3_errstr(rc));
    return CZuError::Success();
}

CZuError CDatabaseBase::Execute(const std::string& sql)
{
    if (m_db == nullptr) {
        if (!IsPragma(sql)) return NotOpen(FXLOC, sql);
        // A repeated text is kept once, at its first position. The comparison is exact, so
        // different case or spacing makes another entry. Success here means only that the text is
        // kept; a mistake in it shows up in OpenDatabase.
        for (const std::string& kept : m_pragmas)
            if (kept == sql) return CZuError::Success();
        m_pragmas.push_back(sql);
        return CZuError::Success();
    }
    detail::SQLite3ConnectionLock lock(m_db);
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return ErrorOfConnection(FXLOC, rc, sql);
    return CZuError::Success();
}

CZuError CDatabaseBase::CreateTable(const std::string& table, const std::string& definition)
{
    // Only the name is quoted; the definition goes in as given. Table items with "(id INTEGER)"
    // becomes CREATE TABLE IF NOT EXISTS "items" (id INTEGER). An existing table keeps its columns
    // even if they differ.
    CZuError e = Execute("CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(table) + " " + definition);
    if (e.IsError()) return e.Push(FXLOC, "table=[%s]", table.c_str());
    return CZuError::Success();
}

CZuError CDatabaseBase::MakeStatement(const FXCodeLocation& location, const std::string& sql,
                                      boost::shared_ptr<detail::SQLite3StatementHandle>& handle)
{
    if (m_db == nullptr) return NotOpen(location, sql);
    detail::SQLite3ConnectionLock lock(m_db);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return ErrorOfConnection(location, rc, sql);
    // Empty text, or text with only comments, compiles without an error but yields no statement.
    if (stmt == nullptr) return FXErrorUtil::ErrorSQLite(location, SQLITE_MISUSE, "No statement in sql=[%s]", sql.c_str());
    // The tail starts after the first statement's semicolon. "SELECT 1; " passes, but a second
    // semicolon or a trailing comment is refused like a second statement.
    if (tail != nullptr && !IsBlank(tail)) {
        sqlite3_finalize(stmt);
        return FXErrorUtil::ErrorSQLite(location, SQLITE_MISUSE, "More than one statement in sql=[%s]", sql.c_str());
    }
    handle = make_shared_nothrow<detail::SQLite3StatementHandle>(stmt);
    // Nothing else owns the compiled statement yet, so it has to be finalized here.
    if (!handle) {
        sqlite3_finalize(stmt);
        return FXErrorUtil::ErrorWin32(location, 14, "Out of memory compiling sql=[%s]", sql.c_str());
    }
    return CZuError::Success();
}

CZuError CDatabaseBase::CompileStatement(const std::string& sql, CSQLite3StatementPtr& statement)
{
    boost::shared_ptr<detail::SQLite3StatementHandle> handle;
    CZuError e = MakeStatement(FXLOC, sql, handle);
    if (e.IsError()) return e;
    CSQLite3StatementPtr made = make_shared_nothrow<CSQLite3Statement>(handle);
    if (!made) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory compiling sql=[%s]", sql.c_str());
    // Assigned only on success, so a failure leaves the caller's earlier statement in place,
    // whereas Query clears its result first.
    statement = made;
    return CZuError::Success();
}

CZuError CDatabaseBase::Query(const std::string& sql, CSQLite3QueryPtr& query)
{
    query.reset();
    boost::shared_ptr<detail::SQLite3StatementHandle> handle;
    CZuError e = MakeStatement(FXLOC, sql, handle);
    if (e.IsError()) return e;
    detail::SQLite3ConnectionLock lock(m_db);
    // The first step is taken here, so run-time errors surface at once. SQLITE_DONE already at
    // this point means there is no row, and the result set is told so.
    int rc = sqlite3_step(handle->stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ErrorOfConnection(FXLOC, rc, sql);
    query = make_shared_nothrow<CSQLite3Query>(handle, rc == SQLITE_DONE);
    if (!query) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory querying sql=[%s]", sql.c_str());
    return CZuError::Success();
}

CZuError CDatabaseBase::BeginTransaction()
{
    // SQLite does not nest BEGIN: this fails while a transaction is already open.
    CZuError e = Execute("BEGIN;");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CDatabaseBase::CommitTransaction()
{
    // A commit refused because the database is busy leaves the transaction open, to be committed
    // again or rolled back.
    CZuError e = Execute("COMMIT;");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CDatabaseBase::RollbackTransaction()
{
    // Sending ROLLBACK with no transaction open would itself be an error; this also makes the call
    // succeed on a closed database.
    if (!IsInTransaction()) return CZuError::Success();
    CZuError e = Execute("ROLLBACK;");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// SQLite switches autocommit off from BEGIN until the transaction ends, so 0 means one is open,
// including one begun through Execute.
bool CDatabaseBase::IsInTransaction() const { return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0; }

} // namespace FX
