/*
 * Tests for a C++ layer over SQLite, run against real database files, each in a temporary folder
 * of its own. Failures arrive in two ways: the database object returns them as CZuError values,
 * while compiled statements and result sets throw CSQLite3Exception. A compiled statement is used
 * in the order Reset, Bind, execute, and a result set is valid only until its statement runs
 * again. The temporary folder is declared before the database, so the connection is destroyed
 * first.
 */
#include "sqlitewrap/DatabaseWithStorage.h"
#include "sqlitewrap/SQLite3Transaction.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

struct OpenDb {
    explicit OpenDb(const zutest::CTempDir& dir, const std::string& name = "db") : db(0)
    {
        db.SetDatabasePath(dir.Path());
        db.SetDatabaseName(name);
    }
    FX::CDatabaseWithStorage db;
};

// Returns the first column of the first row as text. A missing row and a NULL give different
// marker strings, so a failed comparison shows which it was.
std::string QueryText(FX::CDatabaseBase& db, const std::string& sql)
{
    FX::CSQLite3QueryPtr q;
    CZuError e = db.Query(sql, q);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    if (!q || q->Eof()) return "(no row)";
    return q->GetStringField(0, "(null)");
}

// Turns a thrown SQLite error into its code, with 0 for no exception. Exceptions of other types
// pass through and fail the test.
int ExceptionCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FX::CSQLite3Exception& x) {
        return x.errorCode();
    }
    return 0;
}

} // namespace

TEST(SQLiteWrap, PragmasGivenBeforeOpenTakeEffectOnTheConnection)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    EXPECT_FALSE(o.db.Execute("PRAGMA journal_mode=WAL;").IsError());
    EXPECT_FALSE(o.db.Execute("  pragma synchronous=off;").IsError());
    // Anything else needs an open database.
    EXPECT_TRUE(FXErrorUtil::IsWin32(o.db.Execute("CREATE TABLE t (a INT);"), 6));
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    EXPECT_EQ(o.db.GetDatabaseFile(), dir.File("db"));
    EXPECT_EQ(QueryText(o.db, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(QueryText(o.db, "PRAGMA synchronous;"), "0");
    // They hold again after a close and a new open.
    ASSERT_FALSE(o.db.CloseDatabase().IsError());
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    EXPECT_EQ(QueryText(o.db, "PRAGMA synchronous;"), "0");
}

TEST(SQLiteWrap, OpenRefusesWhatItCannotNameOrKeep)
{
    zutest::CTempDir dir;
    struct Row {
        const char* name;
        int storage;
        std::string folder;
        std::string file;
        int win32;
    } rows[] = {
        {"empty folder", 0, "", "db", 87},
        {"empty name", 0, dir.Path(), "", 87},
        {"other storage", 1, dir.Path(), "db", 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FX::CDatabaseWithStorage db(r.storage);
        db.SetDatabasePath(r.folder);
        db.SetDatabaseName(r.file);
        EXPECT_TRUE(FXErrorUtil::IsWin32(db.OpenDatabase(), r.win32));
        EXPECT_FALSE(db.IsOpen());
    }
    // A file that is not a database fails at open, through its pragmas.
    zutest::WriteFile(dir.File("junk"), std::string(4096, 'x'));
    OpenDb o(dir, "junk");
    EXPECT_FALSE(o.db.Execute("PRAGMA journal_mode=WAL;").IsError());
    EXPECT_TRUE(FXErrorUtil::IsSQLite(o.db.OpenDatabase(), 26));
    EXPECT_FALSE(o.db.IsOpen());
}

TEST(SQLiteWrap, CreateTableRunsTheStatementsAfterTheColumnList)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    // The text follows the table's name, so it carries the column list and then a second
    // statement. That one needs its own IF NOT EXISTS to survive the second call below.
    const char* definition = "(a INT PRIMARY KEY, b VARCHAR); \t\t\tCREATE INDEX IF NOT EXISTS IdxB ON T(b);";
    ASSERT_FALSE(o.db.CreateTable("T", definition).IsError());
    // Twice is harmless: a retried set-up finds the table in place.
    ASSERT_FALSE(o.db.CreateTable("T", definition).IsError());
    // The middle name is the index SQLite makes for the key: "INT PRIMARY KEY", unlike "INTEGER
    // PRIMARY KEY", is not the row id itself.
    EXPECT_EQ(QueryText(o.db, "SELECT group_concat(name, ',') FROM sqlite_master ORDER BY name;"), "T,sqlite_autoindex_T_1,IdxB");
    CZuError e = o.db.CreateTable("U", "(a INT");
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 1));
    EXPECT_NE(e.GetMessage().find("incomplete input"), std::string::npos) << e.GetMessage();
}

TEST(SQLiteWrap, BoundValuesRoundTripUnchanged)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    ASSERT_FALSE(o.db.Execute("CREATE TABLE t (k BIGINT PRIMARY KEY, s VARCHAR, i INT);").IsError());
    FX::CSQLite3StatementPtr insert;
    ASSERT_FALSE(o.db.CompileStatement("INSERT INTO t (k, s, i) VALUES (?, ?, ?);", insert).IsError());
    // The limits of both integer widths, a text that would end the statement if it were pasted
    // into the SQL, a byte that is not valid UTF-8, and an empty text, which must not come back as
    // NULL.
    struct Row {
        long long k;
        std::string s;
        int i;
    } rows[] = {
        {LLONG_MIN, "x'); DROP TABLE t; --", INT_MIN},
        {LLONG_MAX, "100% _under_ \"q\" \xc3\xa9\xff", INT_MAX},
        {0, "", 0},
    };
    for (const Row& r : rows) {
        // Needed from the second round on: binding to a statement that has been run and not reset
        // is an error.
        insert->Reset();
        insert->Bind(1, r.k);
        insert->Bind(2, r.s);
        insert->Bind(3, r.i);
        EXPECT_EQ(insert->ExecDML(), 1);
    }
    // A row with a NULL text and int: the readers' defaults.
    insert->Reset();
    insert->Bind(1, 7LL);
    insert->Bind(2, static_cast<const char*>(nullptr));
    // Parameter 3 was not bound. The default read back for this row further down shows that it
    // went in as NULL and did not keep the 0 of the row before.
    EXPECT_EQ(insert->ExecDML(), 1);

    FX::CSQLite3StatementPtr select;
    ASSERT_FALSE(o.db.CompileStatement("SELECT k, s, i FROM t WHERE k=?;", select).IsError());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.k);
        select->Reset();
        select->Bind(1, r.k);
        FX::CSQLite3QueryPtr q = select->ExecQuery();
        ASSERT_FALSE(q->Eof());
        // The defaults passed here (1 and "null") occur in none of the rows, so a value wrongly
        // taken for NULL would be noticed.
        EXPECT_EQ(q->GetBigIntField("k", 1), r.k);
        EXPECT_EQ(q->GetStringField("s", "null"), r.s);
        EXPECT_EQ(q->GetIntField("i", 1), r.i);
        q->NextRow();
        EXPECT_TRUE(q->Eof());
    }
    select->Reset();
    select->Bind(1, 7L);
    FX::CSQLite3QueryPtr q = select->ExecQuery();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->GetStringField("s", "null"), "null");
    EXPECT_EQ(q->GetIntField(2, -5), -5);
    EXPECT_EQ(ExceptionCode([&] { q->GetIntField("nope", 0); }), 1);
    // Columns count from 0, so 3 is one past the last of k, s and i. Parameters count from 1,
    // which makes 2 the first bad index for the single "?" below.
    EXPECT_EQ(ExceptionCode([&] { q->GetIntField(3, 0); }), 25);
    // Binding into a run under way is misuse; past the last parameter, a range error.
    EXPECT_EQ(ExceptionCode([&] { select->Bind(1, 1); }), 21);
    select->Reset();
    EXPECT_EQ(ExceptionCode([&] { select->Bind(2, 1); }), 25);
}

TEST(SQLiteWrap, ConstraintFailuresArriveAsExtendedCodes)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    ASSERT_FALSE(o.db.Execute("CREATE TABLE t (k VARCHAR PRIMARY KEY, u INT UNIQUE, n VARCHAR NOT NULL);").IsError());
    FX::CSQLite3StatementPtr insert;
    ASSERT_FALSE(o.db.CompileStatement("INSERT INTO t (k, u, n) VALUES (?, ?, ?);", insert).IsError());
    // Inserts one row and gives the error code, or 0. Reset comes first, so a failed run does not
    // block the next.
    auto run = [&](const char* k, int u, const char* n) {
        return ExceptionCode([&] {
            insert->Reset();
            insert->Bind(1, k);
            insert->Bind(2, u);
            insert->Bind(3, n);
            insert->ExecDML();
        });
    };
    EXPECT_EQ(run("a", 1, "x"), 0);
    // The codes name the kind of constraint: primary key here, then unique, then not null. All
    // have SQLite's general constraint code 19 in the low byte, for example 1555 = 6 * 256 + 19.
    EXPECT_EQ(run("a", 2, "x"), 1555);
    EXPECT_EQ(run("b", 1, "x"), 2067);
    EXPECT_EQ(run("c", 3, nullptr), 1299);
    // The statement is usable again after a failure.
    EXPECT_EQ(run("A", 4, "x"), 0);
    EXPECT_EQ(QueryText(o.db, "SELECT count(*) FROM t;"), "2");
}

TEST(SQLiteWrap, CompileAndQueryReportErrorsAsValues)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    FX::CSQLite3StatementPtr st;
    FX::CSQLite3QueryPtr q;
    EXPECT_TRUE(FXErrorUtil::IsWin32(o.db.CompileStatement("SELECT 1;", st), 6));
    EXPECT_TRUE(FXErrorUtil::IsWin32(o.db.Query("SELECT 1;", q), 6));
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    // Besides wrong SQL, a text must hold exactly one statement: two of them, or none but a
    // comment, are refused with 21.
    struct Row {
        const char* sql;
        int code;
    } rows[] = {
        {"SELEC 1;", 1},
        {"SELECT * FROM missing;", 1},
        {"SELECT 1; SELECT 2;", 21},
        {"  -- only a comment", 21},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sql);
        EXPECT_TRUE(FXErrorUtil::IsSQLite(o.db.CompileStatement(r.sql, st), r.code));
        // Emptied first, so the last check shows that the failed query left no result set behind.
        q.reset();
        EXPECT_TRUE(FXErrorUtil::IsSQLite(o.db.Query(r.sql, q), r.code));
        EXPECT_FALSE(q);
    }
    // No rows is not an error: the query succeeds and its result set is at the end from the start.
    ASSERT_FALSE(o.db.Query("SELECT 1 WHERE 0;", q).IsError());
    EXPECT_TRUE(q->Eof());
}

TEST(SQLiteWrap, AResultSetGoesStaleWhenItsStatementRunsAgain)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    FX::CSQLite3StatementPtr st;
    // The inner select yields 1 and 2. Bound to 1 it gives both rows, bound to 2 only the second.
    ASSERT_FALSE(o.db.CompileStatement("SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2) WHERE value >= ?;", st).IsError());
    st->Reset();
    st->Bind(1, 1);
    FX::CSQLite3QueryPtr first = st->ExecQuery();
    ASSERT_FALSE(first->Eof());
    st->Reset();
    st->Bind(1, 2);
    FX::CSQLite3QueryPtr second = st->ExecQuery();
    // The first set still had a row to come. Both sets share one statement, so it must report its
    // end and throw when read, not show the row of the second run.
    EXPECT_TRUE(first->Eof());
    EXPECT_EQ(ExceptionCode([&] { first->GetIntField(0, 0); }), 21);
    EXPECT_EQ(ExceptionCode([&] { first->NextRow(); }), 21);
    ASSERT_FALSE(second->Eof());
    EXPECT_EQ(second->GetIntField(0, 0), 2);
}

TEST(SQLiteWrap, TransactionsCommitOrLeaveNothing)
{
    zutest::CTempDir dir;
    OpenDb o(dir);
    ASSERT_FALSE(o.db.OpenDatabase().IsError());
    ASSERT_FALSE(o.db.Execute("CREATE TABLE t (a INT);").IsError());
    {
        // Its destructor rolls back a transaction that was begun and not committed.
        FX::CSQLite3Transaction t(o.db);
        ASSERT_FALSE(t.Begin().IsError());
        EXPECT_TRUE(o.db.IsInTransaction());
        ASSERT_FALSE(o.db.Execute("INSERT INTO t VALUES (1);").IsError());
        // Scope left without a commit.
    }
    EXPECT_FALSE(o.db.IsInTransaction());
    {
        FX::CSQLite3Transaction t(o.db);
        ASSERT_FALSE(t.Begin().IsError());
        ASSERT_FALSE(o.db.Execute("INSERT INTO t VALUES (2);").IsError());
        ASSERT_FALSE(t.Commit().IsError());
    }
    // Another connection to the file sees only the committed row.
    OpenDb other(dir);
    ASSERT_FALSE(other.db.OpenDatabase().IsError());
    EXPECT_EQ(QueryText(other.db, "SELECT group_concat(a) FROM t;"), "2");
    // With no transaction open, a commit is an error while a rollback is accepted, so clean-up
    // code may roll back without asking first.
    EXPECT_TRUE(FXErrorUtil::IsSQLite(o.db.CommitTransaction(), 1));
    EXPECT_FALSE(o.db.RollbackTransaction().IsError());
}

TEST(SQLiteWrap, ProgressHandlerCanInterruptAStatement)
{
    // A non-zero return tells SQLite to stop the running statement; this one gives it from the
    // third call on.
    struct Interrupting : FX::CDatabaseWithStorage {
        Interrupting() : FX::CDatabaseWithStorage(0) {}
        int ProgressHandler() override { return ++calls >= 3 ? 1 : 0; }
        int calls = 0;
    };
    zutest::CTempDir dir;
    Interrupting db;
    db.SetDatabasePath(dir.Path());
    db.SetDatabaseName("db");
    ASSERT_FALSE(db.OpenDatabase().IsError());
    FX::CSQLite3QueryPtr q;
    // count(*) has to go through the whole recursion before there is a first row. The interruption
    // therefore falls inside Query and is returned by it, and a million steps are enough to reach
    // the third call.
    CZuError e = db.Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
                          "SELECT count(*) FROM c;", q);
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 9)) << e.AsString();
    // Exactly 3: the handler was not asked again after it had said stop.
    EXPECT_EQ(db.calls, 3);
}
