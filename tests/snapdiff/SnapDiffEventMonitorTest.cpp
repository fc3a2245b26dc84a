/*
 * Runs the file change event store against real SQLite databases in a temporary folder: file
 * naming and clean-up, settings, inserts, updates, ordered reads, prefix reads, batches and
 * threads. Events are keyed by inode, and the first one stored for an inode stays until an update
 * changes it. Create must come before the other database operations, and a select must be prepared
 * before GetNextEvent. The monitor holds one cursor, which ReadAll drains and which an inode
 * lookup replaces.
 */
#include "dirchange/SnapDiffEventMonitor.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

// The times and the size are derived from the arguments so that swapped columns show up in a
// comparison: Event(2, "/a", -10) has mtime -9, atime -8 and size 20.
ChangeEventItem Event(LONGLONG inode, const std::string& path, LONGLONG ctime)
{
    ChangeEventItem e;
    e.inode = inode;
    e.currPath = path;
    e.ctime = ctime;
    e.mtime = ctime + 1;
    e.atime = ctime + 2;
    e.changeType = "MODIFY";
    e.size = inode * 10;
    e.oldPath = "";
    e.flags = 4;
    e.fileType = 8;
    return e;
}

void Insert(CSnapDiffEventMonitor& m, const ChangeEventItem& e, bool expectExists = false)
{
    bool exists = !expectExists;
    CZuError err = m.InsertEvent(e, exists);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(exists, expectExists);
}

std::vector<ChangeEventItem> ReadAll(CSnapDiffEventMonitor& m)
{
    std::vector<ChangeEventItem> out;
    ChangeEventItem e;
    int rc;
    while ((rc = m.GetNextEvent(e)) == 0) out.push_back(e);
    // 1 is the end of the rows; an error such as -1 would also leave the loop and must not look
    // like a complete read.
    EXPECT_EQ(rc, 1);
    return out;
}

std::vector<LONGLONG> Inodes(const std::vector<ChangeEventItem>& events)
{
    std::vector<LONGLONG> out;
    for (const ChangeEventItem& e : events) out.push_back(e.inode);
    return out;
}

} // namespace

TEST(SnapDiffEventMonitor, NamesItsFileAndRemovesItWhenMadeAndDestroyed)
{
    zutest::CTempDir dir;
    {
        SCOPED_TRACE("numbers");
        // Written before the monitor is constructed, so the check that it is gone shows the
        // constructor removing it.
        zutest::WriteFile(dir.File("FileChangeEvents_7_42"), "left by an earlier process");
        CSnapDiffEventMonitor m(dir.Path(), 7ULL, 42ULL);
        EXPECT_EQ(m.GetDatabaseName(), "FileChangeEvents_7_42");
        EXPECT_FALSE(FXFile::Exists(dir.File("FileChangeEvents_7_42")));
        // The folder is valid but the file is not there yet, so the error is an errno, 2 for "no
        // such file", and not the parameter error that an empty folder gives.
        EXPECT_TRUE(FXErrorUtil::IsErrNo(m.DoesDBExist(), 2));
        ASSERT_FALSE(m.Create().IsError());
        EXPECT_FALSE(m.DoesDBExist().IsError());
        Insert(m, Event(1, "/a", 1));
        // SQLite keeps a "-wal" file beside an open database in write-ahead mode. Destroying the
        // monitor has to leave neither file behind.
        EXPECT_TRUE(FXFile::Exists(dir.File("FileChangeEvents_7_42-wal")));
    }
    EXPECT_FALSE(FXFile::Exists(dir.File("FileChangeEvents_7_42")));
    EXPECT_FALSE(FXFile::Exists(dir.File("FileChangeEvents_7_42-wal")));
    {
        SCOPED_TRACE("texts, never created");
        CSnapDiffEventMonitor m(dir.Path(), "a", "b");
        EXPECT_EQ(m.GetDatabaseName(), "FileChangeEvents_a_b");
        // Deleting a file that does not exist counts as success. The file written next appears
        // after construction, so the destructor alone can remove it, although Create was never
        // called.
        EXPECT_FALSE(m.DeleteDBFile().IsError());
        zutest::WriteFile(dir.File("FileChangeEvents_a_b"), "x");
    }
    EXPECT_FALSE(FXFile::Exists(dir.File("FileChangeEvents_a_b")));
    {
        SCOPED_TRACE("the largest numbers");
        // The largest unsigned value shows that the numbers are formatted as unsigned; a signed
        // format would put -1 in the name.
        CSnapDiffEventMonitor m(dir.Path(), ULLONG_MAX, 0ULL);
        EXPECT_EQ(m.GetDatabaseName(), "FileChangeEvents_18446744073709551615_0");
    }
}

TEST(SnapDiffEventMonitor, PragmasHoldOnTheOpenDatabase)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 1ULL);
    ASSERT_FALSE(m.Create().IsError());
    FX::CSQLite3QueryPtr q;
    // Asked through the monitor's own connection, because synchronous is a setting of the
    // connection and another one would report its own value.
    ASSERT_FALSE(m.Query("PRAGMA journal_mode;", q).IsError());
    EXPECT_EQ(q->GetStringField(0, ""), "wal");
    ASSERT_FALSE(m.Query("PRAGMA synchronous;", q).IsError());
    // 0 is OFF. The fallback of -1 keeps a missing value from passing as that answer.
    EXPECT_EQ(q->GetIntField(0, -1), 0);
    ASSERT_FALSE(m.Query("SELECT sql FROM sqlite_master WHERE name='IdxCurrPath';", q).IsError());
    ASSERT_FALSE(q->Eof());
    // sqlite_master keeps the text of the CREATE statement, so this check depends on its exact
    // spelling and spacing.
    EXPECT_EQ(q->GetStringField(0, ""), "CREATE INDEX IdxCurrPath ON FileEvent(CurrPath)");
}

TEST(SnapDiffEventMonitor, EmptyFolderIsRefusedAndLeavesNoFileBehind)
{
    zutest::CTempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // An empty folder would make the name relative, so any file created by mistake would land in
    // the temporary folder, where the check below looks for it.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        CSnapDiffEventMonitor m("", 7ULL, 42ULL);
        CZuError e = m.DoesDBExist();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
        EXPECT_EQ(e.GetMessage(), "Database path is empty");
        EXPECT_TRUE(FXErrorUtil::IsWin32(m.DeleteDBFile(), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(m.Create(), 87));
    }
    EXPECT_FALSE(FXFile::Exists(dir.File("FileChangeEvents_7_42")));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(SnapDiffEventMonitor, EveryOperationBeforeCreateIsAnError)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ChangeEventItem item = Event(5, "/x", 1);
    // The count and the flag start with values other than 0 and false, so the checks after the
    // loop show that the failing calls reset them.
    ULONGLONG count = 7;
    LONGLONG inode = 5;
    bool exists = true;
    struct Row {
        const char* name;
        std::function<CZuError()> call;
    } rows[] = {
        {"InsertEvent", [&] { return m.InsertEvent(item, exists); }},
        {"InsertEvents", [&] { std::vector<bool> ex; return m.InsertEvents({item}, ex); }},
        {"UpdateRenameEvent", [&] { return m.UpdateRenameEvent(item); }},
        {"UpdateExistingEventOfInode", [&] { return m.UpdateExistingEventOfInode(item); }},
        {"GetNumberOfEvents", [&] { return m.GetNumberOfEvents(count); }},
        {"PrepareSelectQuery", [&] { return m.PrepareSelectQuery(); }},
        {"PrepareSelectQueryWithPathPrefix", [&] { return m.PrepareSelectQueryWithPathPrefix("/"); }},
        {"GetEventOfInode", [&] { return m.GetEventOfInode(inode, item); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CZuError e = r.call();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_EQ(e.GetMessage(), "Database and table not created yet");
    }
    EXPECT_FALSE(exists);
    EXPECT_EQ(count, 0u);
    zutest::CCaptureLog log(0);
    // GetNextEvent has no error object to return; -1 stands for failure, apart from 0 for a row
    // and 1 for the end.
    EXPECT_EQ(m.GetNextEvent(item), -1);
    EXPECT_TRUE(log.Writer().Contains("No query prepared"));
    // None of the refused calls may have created the database file as a side effect.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(m.DoesDBExist(), 2));
}

TEST(SnapDiffEventMonitor, FailedCreateCanBeRetriedAndCreateTwiceIsHarmless)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 3ULL, 4ULL);
    // Written after construction, since the constructor would have removed it. 4096 bytes of "x"
    // are no SQLite header, so opening it as a database gives SQLite's code 26, "not a database".
    zutest::WriteFile(dir.File("FileChangeEvents_3_4"), std::string(4096, 'x'));
    CZuError e = m.Create();
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 26)) << e.AsString();
    bool exists = false;
    // A failed Create leaves the monitor in the same state as before it, and inserts are refused
    // with the same code.
    EXPECT_TRUE(FXErrorUtil::IsWin32(m.InsertEvent(Event(1, "/a", 1), exists), 1627));
    // The bad file has to go first, or the next Create would meet the same content.
    ASSERT_FALSE(m.DeleteDBFile().IsError());
    ASSERT_FALSE(m.Create().IsError());
    // The second call finds the database already created and still succeeds.
    ASSERT_FALSE(m.Create().IsError());
    Insert(m, Event(1, "/a", 1));
}

TEST(SnapDiffEventMonitor, FirstEventOfAnInodeWinsAndUpdatesChangeOnlyWhatTheySay)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    ChangeEventItem first = Event(11, "/data/f", 100);
    Insert(m, first);
    ChangeEventItem second = Event(11, "/data/g", 200);
    Insert(m, second, true);

    LONGLONG inode = 11;
    ChangeEventItem got;
    ASSERT_FALSE(m.GetEventOfInode(inode, got).IsError());
    // Neither the path "/data/g" nor the time 200 of the second event was stored; the refused
    // insert changes nothing.
    EXPECT_EQ(got, first);

    ChangeEventItem renamed = Event(11, "/data/renamed", 999);
    renamed.oldPath = "ignored";
    ASSERT_FALSE(m.UpdateRenameEvent(renamed).IsError());
    ChangeEventItem expected = first;
    // The rename update stores the request's currPath as the row's oldPath and sets flags to 1.
    // The path, the times and the request's own oldPath, "ignored", do not reach the row.
    expected.oldPath = "/data/renamed";
    expected.flags = 1;
    ASSERT_FALSE(m.GetEventOfInode(inode, got).IsError());
    EXPECT_EQ(got, expected);

    // This update replaces the whole row, so every field differs from what was stored except the
    // inode, which selects the row. The quotes in oldPath must survive as plain text.
    ChangeEventItem replaced = {11, "/new", -1, LLONG_MIN, LLONG_MAX, "DELETE", 0, "/old 'quoted'", -7, INT_MIN};
    ASSERT_FALSE(m.UpdateExistingEventOfInode(replaced).IsError());
    ASSERT_FALSE(m.GetEventOfInode(inode, got).IsError());
    EXPECT_EQ(got, replaced);

    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        // No row has inode -5. Both updates must report that rather than succeed without effect or
        // add a row, as the count of 1 below confirms.
        ChangeEventItem missing = Event(-5, "/none", 1);
        CZuError e = which == 0 ? m.UpdateRenameEvent(missing) : m.UpdateExistingEventOfInode(missing);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_EQ(e.GetMessage(), "Couldn't update event [-5]");
    }
    ULONGLONG count = 0;
    ASSERT_FALSE(m.GetNumberOfEvents(count).IsError());
    EXPECT_EQ(count, 1u);

    // The record's flags come before its file type; the table has them the other way round.
    FX::CSQLite3QueryPtr q;
    ASSERT_FALSE(m.Query("SELECT FileType, flags, OldPath FROM FileEvent;", q).IsError());
    // Read by column name, so the result does not depend on the column order. Swapped bindings
    // would show here as -7 and INT_MIN changing places.
    EXPECT_EQ(q->GetIntField("FileType", 0), INT_MIN);
    EXPECT_EQ(q->GetIntField("flags", 0), -7);
}

TEST(SnapDiffEventMonitor, RowsComeBackInCtimeOrderAndEndForGood)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    ASSERT_FALSE(m.PrepareSelectQuery().IsError());
    ChangeEventItem e;
    // An empty table is a normal end, not an error.
    EXPECT_EQ(m.GetNextEvent(e), 1);
    Insert(m, Event(1, "/c", 30));
    Insert(m, Event(2, "/a", -10));
    Insert(m, Event(3, "/b", 20));
    ASSERT_FALSE(m.PrepareSelectQuery().IsError());
    std::vector<ChangeEventItem> all = ReadAll(m);
    // The ctimes 30, -10 and 20 sort as -10, 20, 30, which gives inodes 2, 3, 1. Negative times
    // sort before positive ones.
    EXPECT_EQ(Inodes(all), (std::vector<LONGLONG>{2, 3, 1}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Event(2, "/a", -10));
    zutest::CCaptureLog log(3);
    // Calls after the end keep answering 1; the cursor does not wrap round to the first row.
    EXPECT_EQ(m.GetNextEvent(e), 1);
    EXPECT_EQ(m.GetNextEvent(e), 1);
    EXPECT_TRUE(log.Writer().Contains("Reached EOF of FileEvent table. Total records read."));
}

TEST(SnapDiffEventMonitor, PrefixSelectsExactBytePrefixes)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    // Inodes count from 1 in this order, and each ctime equals the inode, so results come back in
    // ascending inode order. The paths hold "_" and "%", which are wildcards in a LIKE pattern,
    // and 0xff, the largest byte value.
    const char* paths[] = {"/data/a_b", "/data/a_b/f", "/data/aXb/f", "/DATA/A_B/f", "/data/a_bc", "/data/a%/g",
                           "/data/ab/g", "/x\xff", "/x\xff\x01", "/y", "\xff\xff", ""};
    LONGLONG inode = 1;
    for (const char* p : paths) {
        Insert(m, Event(inode, p, inode));
        ++inode;
    }
    // "/data/a_b" must give 1, 2 and 5 but not 3, "/data/aXb/f", which a wildcard would let in,
    // nor 4, which differs in case. Since 0xff can't be raised by one, "/x\xff" tests the upper
    // end of a range: 8 and 9 belong to it and "/y", 10, does not.
    struct Row {
        const char* prefix;
        std::vector<LONGLONG> inodes;
    } rows[] = {
        {"/data/a_b", {1, 2, 5}},
        {"/data/a_b/", {2}},
        {"/data/a%", {6}},
        {"/DATA/", {4}},
        {"/x\xff", {8, 9}},
        {"\xff", {11}},
        {"\xff\xff\xff", {}},
        {"/nothing", {}},
        {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.prefix);
        ASSERT_FALSE(m.PrepareSelectQueryWithPathPrefix(r.prefix).IsError());
        EXPECT_EQ(Inodes(ReadAll(m)), r.inodes);
    }
}

TEST(SnapDiffEventMonitor, InodeLookupReplacesTheCursor)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    // Three inodes share one path, so the path is not a unique key in this table.
    for (LONGLONG i = 1; i <= 3; ++i) Insert(m, Event(i, "/f", i));
    ASSERT_FALSE(m.PrepareSelectQuery().IsError());
    ChangeEventItem e;
    ASSERT_EQ(m.GetNextEvent(e), 0);

    zutest::CCaptureLog log(3);
    LONGLONG missing = 77;
    ChangeEventItem untouched = Event(5, "/keep", 5);
    ASSERT_FALSE(m.GetEventOfInode(missing, untouched).IsError());
    EXPECT_EQ(untouched, Event(5, "/keep", 5));
    EXPECT_TRUE(log.Writer().Contains("Reached EOF of FileEvent table. No records found for inode=[77]."));
    // Two rows of the earlier select were still unread, but the lookup has replaced the cursor
    // with its own empty result.
    EXPECT_EQ(m.GetNextEvent(e), 1);

    // After a lookup the select has to be prepared again, and it starts from the first row.
    ASSERT_FALSE(m.PrepareSelectQuery().IsError());
    ASSERT_EQ(m.GetNextEvent(e), 0);
    LONGLONG three = 3;
    ASSERT_FALSE(m.GetEventOfInode(three, e).IsError());
    // The iteration now reads the lookup's one row, not advanced by the lookup.
    EXPECT_EQ(Inodes(ReadAll(m)), (std::vector<LONGLONG>{3}));
}

TEST(SnapDiffEventMonitor, BatchInsertIsOneTransaction)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    Insert(m, Event(1, "/stored", 1));
    std::vector<bool> exists;
    // Inode 1 is already stored, and the second 2 repeats one from the same batch. Duplicates are
    // reported per item and do not fail the batch.
    ASSERT_FALSE(m.InsertEvents({Event(2, "/b", 2), Event(1, "/again", 3), Event(3, "/c", 4), Event(2, "/dup", 5)}, exists)
                     .IsError());
    EXPECT_EQ(exists, (std::vector<bool>{false, true, false, true}));
    ASSERT_FALSE(m.InsertEvents({}, exists).IsError());

    // A failure part-way leaves nothing of the batch.
    ASSERT_FALSE(m.Execute("CREATE TRIGGER refuse BEFORE INSERT ON FileEvent WHEN NEW.inode = 13 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                     .IsError());
    // Inode 10 goes in, the trigger stops 13, and 14 is not stored either. The rollback has to
    // take 10 out again, which the final read of 1, 2, 3 confirms.
    CZuError e = m.InsertEvents({Event(10, "/p", 1), Event(13, "/q", 1), Event(14, "/r", 1)}, exists);
    // 1811 is SQLite's extended code for a constraint raised by a trigger, 19 + 7 * 256.
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 1811)) << e.AsString();
    EXPECT_EQ(e.GetMessage(), "SQLite Exception, refused");
    // The answers are reset to one false per item, so nothing from the earlier call's vector
    // remains.
    EXPECT_EQ(exists, (std::vector<bool>{false, false, false}));
    // A transaction left open would hold up later work on this connection.
    EXPECT_FALSE(m.IsInTransaction());
    ASSERT_FALSE(m.PrepareSelectQuery().IsError());
    EXPECT_EQ(Inodes(ReadAll(m)), (std::vector<LONGLONG>{1, 2, 3}));
    // The same failure through one insert.
    bool one = true;
    e = m.InsertEvent(Event(13, "/q", 1), one);
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 1811));
    EXPECT_FALSE(one);
}

TEST(SnapDiffEventMonitorMT, WritersOnSeveralThreadsAreSerialised)
{
    zutest::CTempDir dir;
    CSnapDiffEventMonitor m(dir.Path(), 1ULL, 2ULL);
    ASSERT_FALSE(m.Create().IsError());
    // 4 * 300 = 1200 inserts fall on at most 500 inodes, so at least 700 of them must be
    // duplicates and the threads are sure to collide.
    const int kThreads = 4, kPerThread = 300, kInodes = 500;
    std::atomic<int> stored(0), duplicates(0), failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // 7 and 500 share no factor, so one thread's 300 inodes are distinct and
                // duplicates come from other threads. The offset of 131 makes the threads' ranges
                // overlap at different moments.
                LONGLONG inode = (t * 131 + i * 7) % kInodes;
                bool exists = false;
                CZuError e;
                // Six times per thread the insert goes through the batch call, so transactions mix
                // with single inserts from other threads.
                if (i % 50 == 0) {
                    std::vector<bool> batch;
                    e = m.InsertEvents({Event(inode, "/t", i)}, batch);
                    exists = !batch.empty() && batch[0];
                } else {
                    e = m.InsertEvent(Event(inode, "/t", i), exists);
                }
                if (e.IsError()) ++failures;
                else if (exists) ++duplicates;
                else ++stored;
                // This thread has just stored the inode or found it stored, and nothing here
                // deletes rows, so an update that finds no row is a real failure.
                if (i % 10 == 0 && m.UpdateRenameEvent(Event(inode, "/r", i)).IsError()) ++failures;
            }
        });
    }
    // The counters and the table are read after the join, when no writer is left to change them.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    ULONGLONG count = 0;
    ASSERT_FALSE(m.GetNumberOfEvents(count).IsError());
    // Each inode was stored by exactly one insert; every other insert saw it.
    EXPECT_EQ(static_cast<ULONGLONG>(stored.load()), count);
    EXPECT_EQ(stored.load() + duplicates.load(), kThreads * kPerThread);
}
