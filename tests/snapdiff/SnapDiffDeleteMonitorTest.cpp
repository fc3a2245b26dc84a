/*
 * Runs the delete monitor against real database files in a temporary folder and checks which rows
 * it stores, marks and reads back. Item builds an event, Insert stores it and checks whether the
 * path was already there, and MarkedPaths prepares the fetch query and drains it. Create has to
 * succeed before rows can be stored or read, and the fetch query has to be prepared before
 * GetNextDeleteItem can step through it. A row's flags value is its mark: 1 means it is still to
 * be handed out, and UpdateDeleteItem clears it.
 */
#include "dirchange/SnapDiffDeleteMonitor.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <unistd.h>

namespace {

EventItem Item(const std::string& path, int flags)
{
    EventItem e;
    e.currPath = path;
    e.fileType = 3;
    e.ctime = 10;
    e.mtime = 11;
    e.atime = 12;
    e.changeType = "DELETE";
    e.size = 99;
    e.flags = flags;
    e.srcVolPath = "/vol/src";
    return e;
}

void Insert(CSnapDiffDeleteMonitor& m, const EventItem& e, bool expectExists = false)
{
    // Starts as the opposite of the expected answer, so the last check fails if InsertItem leaves
    // exists unwritten.
    bool exists = !expectExists;
    CZuError err = m.InsertItem(e, exists);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(exists, expectExists);
}

// The marked paths, sorted: the query has no order of its own.
std::vector<std::string> MarkedPaths(CSnapDiffDeleteMonitor& m)
{
    EXPECT_FALSE(m.PrepareDeleteItemsFetchQuery().IsError());
    std::vector<std::string> out;
    EventItem e;
    int rc;
    while ((rc = m.GetNextDeleteItem(e)) == 0) out.push_back(e.currPath);
    // The loop stops on any non-zero code. Only 1 is the normal end of the rows; a failed read
    // would give another code, such as -1, and must not pass for a short list.
    EXPECT_EQ(rc, 1);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(SnapDiffDeleteMonitor, NamesItsFileFromThreeTextsAndRemovesIt)
{
    zutest::CTempDir dir;
    std::string file = dir.File("SnapDiffDelete_J12vol07");
    zutest::WriteFile(file, "left by an earlier process");
    {
        // The texts are joined with no separator, so "J12", "vol0" and "7" give "J12vol07". The
        // constructor also removes a file of that name, before Create is called.
        CSnapDiffDeleteMonitor m(dir.Path(), "J12", "vol0", "7");
        EXPECT_EQ(m.GetDatabaseName(), "SnapDiffDelete_J12vol07");
        EXPECT_FALSE(FXFile::Exists(file));
        ASSERT_FALSE(m.Create().IsError());
        EXPECT_FALSE(m.DoesDBExist().IsError());
        Insert(m, Item("/a", 1));
    }
    EXPECT_FALSE(FXFile::Exists(file));
}

TEST(SnapDiffDeleteMonitor, EmptyFolderSetsNothingAndDeletesNothing)
{
    zutest::CTempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // With an empty folder the file name would be relative, so the test moves into the temporary
    // folder. A delete by bare name would then hit the SnapDiffDelete_abc file written there.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    zutest::WriteFile(dir.File("SnapDiffDelete_abc"), "not ours");
    {
        CSnapDiffDeleteMonitor m("", "a", "b", "c");
        EXPECT_EQ(m.GetDatabaseName(), "");
        CZuError e = m.DoesDBExist();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
        EXPECT_EQ(e.GetMessage(), "Database path is empty");
        EXPECT_TRUE(FXErrorUtil::IsWin32(m.DeleteDBFile(), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(m.Create(), 87));
    }
    EXPECT_TRUE(FXFile::Exists(dir.File("SnapDiffDelete_abc")));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(SnapDiffDeleteMonitor, EveryOperationBeforeCreateIsAnError)
{
    zutest::CTempDir dir;
    CSnapDiffDeleteMonitor m(dir.Path(), "a", "b", "c");
    EventItem item = Item("/x", 1);
    // Starts true so that the check after the loop shows InsertItem setting it to false even when
    // it fails.
    bool exists = true;
    struct Row {
        const char* name;
        std::function<CZuError()> call;
    } rows[] = {
        {"InsertItem", [&] { return m.InsertItem(item, exists); }},
        {"InsertItems", [&] { std::vector<bool> ex; return m.InsertItems({item}, ex); }},
        {"UpdateDeleteItem", [&] { return m.UpdateDeleteItem(item); }},
        {"PrepareDeleteItemsFetchQuery", [&] { return m.PrepareDeleteItemsFetchQuery(); }},
        {"GetEventOfPath", [&] { return m.GetEventOfPath(item, "/x"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CZuError e = r.call();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_EQ(e.GetMessage(), "Database and table not created yet");
    }
    EXPECT_FALSE(exists);
    zutest::CCaptureLog log(0);
    EXPECT_EQ(m.GetNextDeleteItem(item), -1);
}

TEST(SnapDiffDeleteMonitor, OnlyRowsMarkedOneAreReadBack)
{
    zutest::CTempDir dir;
    CSnapDiffDeleteMonitor m(dir.Path(), "a", "b", "c");
    ASSERT_FALSE(m.Create().IsError());
    zutest::CCaptureLog log(5);
    EXPECT_EQ(MarkedPaths(m), std::vector<std::string>{});
    EXPECT_TRUE(log.Writer().Contains("Reached EOF of the table."));

    // Of the flags 1, 0, 2 and -1 just the exact value 1 is read back. "/D/ONE" is a separate row
    // from "/d/one", because paths are compared with case.
    Insert(m, Item("/d/one", 1));
    Insert(m, Item("/d/zero", 0));
    Insert(m, Item("/d/two", 2));
    Insert(m, Item("/d/minus", -1));
    Insert(m, Item("/D/ONE", 1));
    Insert(m, Item("/d/cleared", 1));
    // A second insert of a path keeps the first row, its mark included.
    Insert(m, Item("/d/one", 0), true);
    Insert(m, Item("/d/zero", 1), true);
    // The request itself carries flags 1, yet the row ends unmarked: the update takes the path
    // from the request and ignores its flags.
    ASSERT_FALSE(m.UpdateDeleteItem(Item("/d/cleared", 1)).IsError());
    EXPECT_EQ(MarkedPaths(m), (std::vector<std::string>{"/D/ONE", "/d/one"}));

    EventItem read;
    ASSERT_FALSE(m.PrepareDeleteItemsFetchQuery().IsError());
    ASSERT_EQ(m.GetNextDeleteItem(read), 0);
    // The path comes from the row just read, since either marked row may come first; the other
    // fields must match what Item set.
    EXPECT_EQ(read, Item(read.currPath, 1));
}

TEST(SnapDiffDeleteMonitor, UpdateClearsOnlyTheMark)
{
    zutest::CTempDir dir;
    CSnapDiffDeleteMonitor m(dir.Path(), "a", "b", "c");
    ASSERT_FALSE(m.Create().IsError());
    // The integers sit at the ends of their ranges, and the quotes and dashes in the path would
    // break a statement that pasted it in as text.
    EventItem stored = {"/p 'q'; --", INT_MIN, LLONG_MIN, LLONG_MAX, -1, "", 0, 1, ""};
    Insert(m, stored);
    EventItem request = Item("/p 'q'; --", 1);
    request.size = 5;
    ASSERT_FALSE(m.UpdateDeleteItem(request).IsError());
    // Already 0: still a changed row.
    ASSERT_FALSE(m.UpdateDeleteItem(request).IsError());
    EventItem got;
    ASSERT_FALSE(m.GetEventOfPath(got, "/p 'q'; --").IsError());
    EventItem expected = stored;
    expected.flags = 0;
    EXPECT_EQ(got, expected);

    // The path differs from the stored one in case alone, so no row matches, and an update that
    // touches no row is an error.
    CZuError e = m.UpdateDeleteItem(Item("/P 'Q'; --", 1));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ(e.GetMessage(), "Couldn't update event [/P 'Q'; --]");
}

TEST(SnapDiffDeleteMonitor, PathLookupLeavesTheIterationAlone)
{
    zutest::CTempDir dir;
    CSnapDiffDeleteMonitor m(dir.Path(), "a", "b", "c");
    ASSERT_FALSE(m.Create().IsError());
    std::vector<bool> exists;
    // The answers follow the order of the items. The second "/2" finds the first one from the same
    // batch, and its flags of 0 do not clear the stored mark.
    ASSERT_FALSE(m.InsertItems({Item("/1", 1), Item("/2", 1), Item("/3", 1), Item("/2", 0)}, exists).IsError());
    EXPECT_EQ(exists, (std::vector<bool>{false, false, false, true}));

    ASSERT_FALSE(m.PrepareDeleteItemsFetchQuery().IsError());
    std::vector<std::string> seen;
    EventItem e;
    ASSERT_EQ(m.GetNextDeleteItem(e), 0);
    seen.push_back(e.currPath);

    zutest::CCaptureLog log(3);
    // A path that is not found is still a success and leaves the output as it was, so a caller
    // can't tell a miss from the error code.
    EventItem untouched = Item("/keep", 7);
    ASSERT_FALSE(m.GetEventOfPath(untouched, "/missing").IsError());
    EXPECT_EQ(untouched, Item("/keep", 7));
    EXPECT_TRUE(log.Writer().Contains("Reached EOF of SnapDiffEvent table. No records found for CurrPath=[/missing]."));
    EventItem found;
    ASSERT_FALSE(m.GetEventOfPath(found, "/3").IsError());
    EXPECT_EQ(found, Item("/3", 1));

    while (m.GetNextDeleteItem(e) == 0) seen.push_back(e.currPath);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/1", "/2", "/3"}));
}
