// Deleted-item lines read back exactly as the items they name, and the
// previous items that an unreadable folder keeps.
#include "DirChangeTestSupport.h"

#include "collect/CollectFileReader.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using dctest::Report;

namespace {

// Every line of a deleted-items file, as the backup reads it back: the name,
// without a folder's trailing "/".
std::set<std::string> ReadBack(const std::string& path)
{
    std::set<std::string> names;
    CCollectFileReader reader(path);
    EXPECT_FALSE(reader.OpenCollectFile().IsError());
    std::string name;
    CZuError e;
    while (!(e = reader.GetNextLine(name)).IsError()) {
        EXPECT_TRUE(reader.IsDeletedItem() || reader.IsRecursiveDeletedItem()) << name;
        EXPECT_TRUE(reader.IsCounted()) << name;
        if (name.size() > 1 && name.back() == '/') name.pop_back();
        names.insert(name);
    }
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259)) << e.AsString();
    return names;
}

} // namespace

// Whatever the names, a deleted line reads back as the item it was written
// for, or it is not written and the item is handed back as refused.
TEST(DirChangeDeletedLines, NoLineReadsBackAsAnotherPath)
{
    zutest::CTempDir dir;
    zutest::CCaptureLog log(0);
    for (bool listEach : {false, true}) {
        SCOPED_TRACE(listEach ? "list each" : "folders as one line");
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        // /d is still there; everything below it was in the previous job only.
        Report(tracker, {
                            {"/d", 0x11},
                            {"/d/plain", 0x3},
                            {"/d/dir|x", 0x1},      // would delete /d/dir
                            {"/d/dir|x/f", 0x3},
                            {"/d/dir", 0x11},       // the folder such a line would name
                            {"/d/a|b", 0x3},        // would delete /d/a
                            {"/d/what?", 0x3},      // would delete /d/what, not counted
                            {"/d/sub?", 0x1},       // a folder's line ends in "/": carried
                            {"/d/x|<DIR>", 0x3},
                            {"/d/line\nfeed", 0x3}, // would make two lines
                            {"/d/cr\r", 0x3},
                            {"/d/star*2", 0x3},
                            {"/d/pct%41", 0x3},
                        });
        ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
        const std::string path = dir.File(listEach ? "each.kxf" : "one.kxf");
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_FALSE(tracker.WriteDeletedItems(out, listEach).IsError());
        fclose(out);

        std::set<std::string> written = {"/d/plain", "/d/sub?", "/d/star*2", "/d/pct%41"};
        std::set<std::string> refused = {"/d/dir|x", "/d/a|b", "/d/what?", "/d/x|<DIR>", "/d/line\nfeed", "/d/cr\r"};
        // Listed one by one, the file below a refused folder is refused too.
        if (listEach) refused.insert("/d/dir|x/f");
        EXPECT_EQ(ReadBack(path), written);
        std::vector<std::string> taken;
        tracker.TakeRefusedItems(taken);
        EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), refused);
        EXPECT_EQ(taken.size(), refused.size());
        tracker.TakeRefusedItems(taken);
        EXPECT_TRUE(taken.empty());
    }
    // Logged at error level, the name escaped so that the log line is one line.
    EXPECT_TRUE(log.Writer().Contains("=[/d/line%0Afeed]"));
    EXPECT_TRUE(log.Writer().Contains("Name (escaped)=[/d/dir%7Cx]"));
}

// A folder the scan could not read: what the previous job had below it is
// neither deleted nor forgotten; what the current job reported stays as it is.
TEST(DirChangeKeepPrevious, UnreadableFolderKeepsWhatWasBelowIt)
{
    zutest::CTempDir dir;
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    Report(tracker, {
                        {"/r", 0x11},
                        {"/r/locked", 0x11},
                        {"/r/locked/a", 0x3},
                        {"/r/locked/s", 0x1},
                        {"/r/locked/s/g", 0x3},
                        {"/r/locked/new", 0x330}, // reported by this job: untouched
                        {"/r/gone", 0x3},
                    });
    ASSERT_FALSE(tracker.KeepPreviousItems("/r/locked").IsError());
    ASSERT_FALSE(tracker.KeepPreviousItems("/not/in/tree").IsError());
    EXPECT_EQ(dctest::FlagsOf(tracker, "/r/locked/a"), 0x33u);
    EXPECT_EQ(dctest::FlagsOf(tracker, "/r/locked/s"), 0x11u);
    EXPECT_EQ(dctest::FlagsOf(tracker, "/r/locked/new"), 0x330u);
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    EXPECT_EQ(dctest::DeletedText(tracker, true), "??d/r/gone\n");
    ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("d.kxf")).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("d.kxf")), "/\n/r/\n/r/locked/\n\ta\n\tnew\n/r/locked/s/\n\tg\n");

    // An entry that could not be looked at keeps itself as well.
    CDirChange second;
    second.SetIncludeFiles(true);
    Report(second, {{"/r", 0x11}, {"/r/f", 0x3}});
    ASSERT_FALSE(second.KeepPreviousItems("/r/f").IsError());
    EXPECT_EQ(dctest::DeletedText(second, true), "");
}

// The folders-to-collect lines share the grammar: a "|" would cut the name
// there, so such an item is refused there too; the directory-change file
// has no fields and carries it.
TEST(DirChangeDeletedLines, CollectLinesRefuseABarAndTheDirectoryChangeKeepsIt)
{
    zutest::CTempDir dir;
    zutest::CCaptureLog log(0);
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    Report(tracker, {{"/d", 0x110}, {"/d/a|b", 0x330}, {"/d/c", 0x330}});
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    LONGLONG count = 0;
    ASSERT_FALSE(tracker.WriteCurrentCollectFile(dir.File("c.kxf"), count).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "??\?/?\n*?\?/d\n*?\?/d/c\n");
    EXPECT_EQ(count, 2);
    std::vector<std::string> taken;
    tracker.TakeRefusedItems(taken);
    EXPECT_EQ(taken, std::vector<std::string>{"/d/a|b"});
    ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("d.kxf")).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("d.kxf")), "/\n/d/\n\ta|b\n\tc\n");
    tracker.TakeRefusedItems(taken);
    EXPECT_TRUE(taken.empty());
}
