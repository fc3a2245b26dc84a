// The database wrapper's connection: one SQLite database file, named by a
// folder and a file name, opened with extended result codes on and in
// SQLite's serialized mode, so that calls from several threads on the one
// connection do not corrupt it (statements and result sets are still used by
// one thread at a time). Operations return CZuError: SQLite failures in the
// SQLite family with the extended result code, a closed database as Win32 6.
// PRAGMA statements given to Execute before the database is opened are kept
// and run on the connection each time it is opened, so that they take effect.
// OpenDatabase and CloseDatabase must not run beside other calls.
#pragma once

#include "foundation/ZuError.h"
#include "sqlitewrap/SQLite3Query.h"
#include "sqlitewrap/SQLite3Statement.h"

#include <string>
#include <vector>

struct sqlite3;

namespace FX {

class CDatabaseBase {
public:
    // Storage 0: a database file of its own, at the folder joined with the name;
    // the stand-in has no other kind.
    explicit CDatabaseBase(int storage = 0);
    // Closes the database.
    virtual ~CDatabaseBase();
    CDatabaseBase(const CDatabaseBase&) = delete;
    CDatabaseBase& operator=(const CDatabaseBase&) = delete;

    void SetDatabasePath(const std::string& folder) { m_path = folder; }
    void SetDatabaseName(const std::string& name) { m_name = name; }
    const std::string& GetDatabasePath() const { return m_path; }
    const std::string& GetDatabaseName() const { return m_name; }
    // The folder joined with the name: the file OpenDatabase opens, as it is.
    std::string GetDatabaseFile() const;

    // Opens (creating it when missing) the database file; success when it is
    // already open. An empty folder or name is 87: a relative or temporary
    // database would outlive whoever deletes it by its folder.
    virtual CZuError OpenDatabase();
    CZuError CloseDatabase();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs one or more statements; their rows are dropped.
    CZuError Execute(const std::string& sql);
    // CREATE TABLE IF NOT EXISTS of the table with a definition that begins with
    // the column list in parentheses; statements after it in the text run too.
    CZuError CreateTable(const std::string& table, const std::string& definition);
    // Compiles exactly one statement.
    CZuError CompileStatement(const std::string& sql, CSQLite3StatementPtr& statement);
    // Runs one statement; the result set is positioned on its first row. On
    // failure the pointer is left empty.
    CZuError Query(const std::string& sql, CSQLite3QueryPtr& query);

    CZuError BeginTransaction();
    CZuError CommitTransaction();
    // Success when no transaction is open (SQLite may have ended it itself).
    CZuError RollbackTransaction();
    bool IsInTransaction() const;

    // Called every few thousand steps of a running statement; a non-zero answer
    // interrupts it (SQLITE_INTERRUPT, 9).
    virtual int ProgressHandler();

private:
    static int ProgressCallback(void* self);
    CZuError ErrorOfConnection(const FXCodeLocation& location, int rc, const std::string& sql) const;
    CZuError MakeStatement(const FXCodeLocation& location, const std::string& sql,
                           boost::shared_ptr<detail::SQLite3StatementHandle>& handle);

    int m_storage;
    std::string m_path;
    std::string m_name;
    // Execute's PRAGMA texts given while closed, in order.
    std::vector<std::string> m_pragmas;
    sqlite3* m_db;
};

} // namespace FX
