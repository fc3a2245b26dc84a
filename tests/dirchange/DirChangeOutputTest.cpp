// The tracker's outputs: directory-change file, collect lines and deleted
// items, against exact expected text.
#include "DirChangeTestSupport.h"

#include "foundation/FXPath.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using dctest::FlagsOf;
using dctest::Join;
using dctest::Report;
using dctest::ReportedItem;

namespace {

// One scan over tests/fixtures/dirchange/previous.kxf: unchanged items
// (keep.txt, stay/a), a new file, a folder moved from moved_from to moved_to,
// a deleted file and a deleted folder, and a new deep folder whose parent was
// never reported.
const std::vector<ReportedItem> kScan = {
    {"/data", 0x10},
    {"/data/keep.txt", 0x30},
    {"/data/new.txt", 0x330},
    {"/data/stay", 0x10},
    {"/data/stay/a", 0x30},
    {"/data/moved_to", 0x110},
    {"/data/moved_to/m1", 0x330},
    {"/data/sub/deep", 0x110},
    {"/data/sub/deep/f.txt", 0x330},
};

// One way of running the tracker over kScan, with the folder of expected files that belongs to it.
// Both rows use the same previous file and the same scan, so that the outputs differ only through
// includeFiles.
struct GoldenRow {
    const char* name;
    bool includeFiles;
    const char* folder; // expected outputs under tests/fixtures/dirchange/
    // Items of kScan with bit 0x100 that the mode tracks. With files these are new.txt, moved_to,
    // moved_to/m1, sub/deep and sub/deep/f.txt, so 5; with folders only, moved_to and sub/deep
    // remain, so 2.
    LONGLONG count;
};

TEST(DirChangeOutput, ScanAgainstPreviousMatchesGoldenFiles)
{
    const GoldenRow rows[] = {
        {"files tracked", true, "files", 5},
        {"folders only", false, "folders", 2},
    };
    for (const GoldenRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        std::string expected = std::string("dirchange/") + row.folder + "/";
        CDirChange tracker;
        tracker.SetIncludeFiles(row.includeFiles);
        // The order matters: the previous file is loaded first, the scan is reported on top of it,
        // and intermediate folders are identified once all items are in. Only then do the outputs
        // see both the old and the current state of each path.
        CZuError e = tracker.LoadFile(zutest::FixturePath("dirchange/previous.kxf"), nullptr);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        ASSERT_TRUE(tracker.IsPreviousDirChangeLoaded());
        Report(tracker, kScan);
        ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());

        e = tracker.WriteCurrentDirChangeFile(dir.File("DirChange.kxf"));
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // The comparison by lines gives a readable difference when it fails; the one by bytes
        // below also covers line ends and the end of the file.
        EXPECT_EQ(zutest::ReadLines(dir.File("DirChange.kxf")),
                  zutest::ReadLines(zutest::FixturePath(expected + "dirchange.kxf")));
        EXPECT_EQ(zutest::ReadFile(dir.File("DirChange.kxf")),
                  zutest::ReadFile(zutest::FixturePath(expected + "dirchange.kxf")));

        // Starts at -1 so that a count the call never sets cannot pass for a result.
        LONGLONG count = -1;
        e = tracker.WriteCurrentCollectFile(dir.File("Collect.kxf"), count);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(zutest::ReadFile(dir.File("Collect.kxf")),
                  zutest::ReadFile(zutest::FixturePath(expected + "collect.kxf")));

        // The same deletions in both forms: with false a deleted folder stands for what was below
        // it, with true each deleted item has its own line.
        EXPECT_EQ(dctest::DeletedText(tracker, false), zutest::ReadFile(zutest::FixturePath(expected + "deleted.kxf")));
        EXPECT_EQ(dctest::DeletedText(tracker, true),
                  zutest::ReadFile(zutest::FixturePath(expected + "deleted_each.kxf")));
        EXPECT_EQ(tracker.GetFailedItemCount(), 0);
        // Both writers go through a file with .tmp added to the name, and after a success neither
        // may be left behind.
        EXPECT_FALSE(FXFile::Exists(dir.File("DirChange.kxf.tmp")));
        EXPECT_FALSE(FXFile::Exists(dir.File("Collect.kxf.tmp")));

        // The written file is the next job's previous file: it reads back as
        // exactly the current items, and the same scan then deletes nothing.
        CDirChange next;
        next.SetIncludeFiles(row.includeFiles);
        ASSERT_FALSE(next.LoadFile(dir.File("DirChange.kxf"), nullptr).IsError());
        for (const ReportedItem& item : kScan) {
            // In kScan bit 0x20 separates files from folders: 0x30 and 0x330 are files, 0x10 and
            // 0x110 folders. After reading back only that difference remains, as 0x3 for a file
            // and 0x1 for a folder; the collect bits of this run are not carried into the next.
            bool file = (item.flags & 0x20) != 0;
            if (file && !row.includeFiles) continue;
            EXPECT_EQ(FlagsOf(next, item.path), file ? 0x3u : 0x1u) << item.path;
        }
        // Items deleted in this run must be gone from the written file, or the next run would
        // report them as deleted once more.
        EXPECT_EQ(FlagsOf(next, "/data/old"), dctest::kNone);
        EXPECT_EQ(FlagsOf(next, "/data/gone.txt"), dctest::kNone);
        Report(next, kScan);
        ASSERT_FALSE(next.IdentifyIntermediateNodes().IsError());
        EXPECT_EQ(dctest::DeletedText(next, true), "");
    }
}

// Items reported to an empty tracker and the exact lines of the directory-change file they must
// give.
struct LinesRow {
    const char* name;
    bool includeFiles;
    std::vector<ReportedItem> items;
    // Off where a row needs folders that stay without a current bit, since the step would
    // otherwise mark the ancestors of current items.
    bool identifyIntermediate;
    std::vector<std::string> lines;
};

TEST(DirChangeOutput, DirChangeFileLines)
{
    // A folder with a current bit gets its own line with a slash at the end; a line without one
    // only names the folder for the files after it. So /q/f alone gives "/q" and then the file. A
    // folder can be named again: /p/f has an item below it, whose lines come between the files f
    // and h of /p, so "/p" is repeated before h, or h would be read as a file of /p/f.
    const LinesRow rows[] = {
        {"the root becomes an intermediate folder", true, {{"/a", 0x10}, {"/a/f", 0x30}}, true, {"/", "/a/", "\tf"}},
        {"files of a folder before its sub-folders",
         true,
         {{"/p", 0x10}, {"/p/z", 0x30}, {"/p/b", 0x10}, {"/p/b/y", 0x30}},
         true,
         {"/", "/p/", "\tz", "/p/b/", "\ty"}},
        {"a file whose folder has no current bit", true, {{"/q/f", 0x30}}, false, {"/q", "\tf"}},
        {"a folder's own line serves its files",
         true,
         {{"/r", 0x10}, {"/r/s", 0x10}, {"/r/s/t", 0x10}, {"/r/s/t/u", 0x30}, {"/r/s/v", 0x30}},
         false,
         {"/r/", "/r/s/", "\tv", "/r/s/t/", "\tu"}},
        {"a file with items below it, and a file of the root",
         true,
         {{"/p", 0x10}, {"/p/f", 0x30}, {"/p/f/g", 0x30}, {"/p/h", 0x30}, {"/r", 0x30}},
         false,
         {"/", "\tr", "/p/", "\tf", "/p/f", "\tg", "/p", "\th"}},
        {"previous items alone write nothing", true, {{"/old", 0x1}, {"/old/x", 0x3}, {"/c", 0x1300}}, true, {}},
    };
    for (const LinesRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        CDirChange tracker;
        tracker.SetIncludeFiles(row.includeFiles);
        Report(tracker, row.items);
        // In the first row this step adds the "/" line. In the last row no item is current, so not
        // even the root gets a line.
        if (row.identifyIntermediate) {
            ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
        }
        ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("d.kxf")).IsError());
        EXPECT_EQ(zutest::ReadFile(dir.File("d.kxf")), Join(row.lines));
    }
}

TEST(DirChangeOutput, CollectLinesAndCount)
{
    struct Row {
        const char* name;
        std::vector<ReportedItem> items;
        std::vector<std::string> lines;
        LONGLONG count;
    };
    const Row rows[] = {
        {"a current collect file is counted", {{"/f", 0x300}}, {"*?\?/f"}, 1},
        {"an intermediate folder is not counted", {{"/d", 0x800}}, {"??\?/d?"}, 0},
        {"leaves before sub-folders, files and folders counted alike",
         {{"/d", 0x100}, {"/d/sub", 0x100}, {"/d/sub/x", 0x300}, {"/d/z", 0x300}, {"/d/y", 0x30}},
         {"*?\?/d", "*?\?/d/z", "*?\?/d/sub", "*?\?/d/sub/x"},
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        Report(tracker, row.items);
        LONGLONG count = -1;
        ASSERT_FALSE(tracker.WriteCurrentCollectFile(dir.File("c.kxf"), count).IsError());
        EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), Join(row.lines));
        EXPECT_EQ(count, row.count);
    }
}

TEST(DirChangeOutput, DeletedItems)
{
    // The same items are expected in both forms, because a fault in grouping deleted folders shows
    // in one form only.
    struct Row {
        const char* name;
        std::vector<ReportedItem> items;
        std::string listed;   // list-each off
        std::string eachLine; // list-each on
    };
    // An item counts as deleted when it has the previous bit 0x1 and neither a current bit (0x11)
    // nor the ancestor bit (0x41). Bits such as those in 0x3101 do not save it. In the listed form
    // "D" covers a folder and all below it, so /old/x has no line there, while "d" stands for one
    // item. Folders end in a slash, files do not.
    const Row rows[] = {
        {"a deleted folder with its files",
         {{"/old", 0x1}, {"/old/x", 0x3}, {"/old/y", 0x3}},
         "??D/old/\n",
         "??d/old/\n??d/old/x\n??d/old/y\n"},
        {"a deleted file under a current folder", {{"/cur", 0x11}, {"/cur/f", 0x3}}, "??d/cur/f\n", "??d/cur/f\n"},
        {"a previous item that is a current ancestor stays", {{"/anc", 0x41}}, "", ""},
        {"collect and activity bits do not keep an item", {{"/c", 0x3101}}, "??D/c/\n", "??d/c/\n"},
        {"deleted items below a kept folder, leaves first",
         {{"/k", 0x11}, {"/k/z", 0x3}, {"/k/a", 0x1}, {"/k/a/q", 0x3}},
         "??d/k/z\n??D/k/a/\n",
         "??d/k/z\n??d/k/a/\n??d/k/a/q\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        Report(tracker, row.items);
        EXPECT_EQ(dctest::DeletedText(tracker, false), row.listed);
        EXPECT_EQ(dctest::DeletedText(tracker, true), row.eachLine);
    }
    // A null stream is accepted and gives success, even though this tracker has a deleted item to
    // write.
    CDirChange tracker;
    Report(tracker, {{"/old", 0x1}});
    EXPECT_FALSE(tracker.WriteDeletedItems(nullptr, false).IsError());
}

// A name with a line feed or carriage return would read back as other lines
// (a forged folder, file or deleted item), and a name that ends in "?" at the
// end of a collect line would read back as another, uncounted item: such an
// item is written nowhere, logged at error level and counted, and the rest of
// each output stands. A caller that answers the refused names
// (SetRefusalsAnswered) gets the same outputs and counts, logged at level 1.
TEST(DirChangeOutput, NamesALineCannotCarryAreLeftOutAndCounted)
{
    for (bool answered : {false, true}) {
        zutest::CTempDir dir;
        SCOPED_TRACE(answered);
        // Captures up to level 1, the level of the refusals in the answered round; at 0 they might
        // not be seen.
        zutest::CCaptureLog log(1);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        tracker.SetRefusalsAnswered(answered);
        Report(tracker, {
                            {"/ok", 0x110},
                            {"/ok/a\n\tforged", 0x330},
                            {"/ok/b\rc", 0x330},
                            {"/ok/what?", 0x330},
                            {"/ok/was?", 0x3},
                            {"/bad\nname", 0x110},
                            {"/bad\nname/f", 0x330},
                            {"/gone\n??dx", 0x3},
                            {"/q?", 0x1},
                        });
        ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());

        ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("d.kxf")).IsError());
        EXPECT_EQ(zutest::ReadFile(dir.File("d.kxf")), "/\n/ok/\n\twhat?\n");
        // Refused here: the two files of /ok with a line break in the name, /bad\nname and its
        // file f, which has the break in its folder's path. "what?" is fine, since nothing in this
        // file gives a final "?" a meaning.
        EXPECT_EQ(tracker.GetFailedItemCount(), 4);

        LONGLONG count = 0;
        ASSERT_FALSE(tracker.WriteCurrentCollectFile(dir.File("c.kxf"), count).IsError());
        // The root is an intermediate folder, so its line has the final "?" and is not counted;
        // /ok is the one counted item.
        EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "??\?/?\n*?\?/ok\n");
        EXPECT_EQ(count, 1);
        // The counter runs on over the outputs: the same 4 items are refused again, and now
        // /ok/what? too, so 4 + 5 = 9.
        EXPECT_EQ(tracker.GetFailedItemCount(), 9);

        // A folder line ends in "/", so a folder name may end in "?".
        EXPECT_EQ(dctest::DeletedText(tracker, false), "??D/q?/\n");
        // Two more: the file /ok/was?, whose line would end in "?", and the name with a line feed.
        // 9 + 2 = 11.
        EXPECT_EQ(tracker.GetFailedItemCount(), 11);

        int errors = 0;
        for (const zutest::LoggedLine& line : log.Writer().Lines()) {
            if (line.text.find("Cannot write item") == std::string::npos) continue;
            // At error level unless the caller answers the refused names.
            EXPECT_EQ(line.level, answered ? 1 : -1) << line.text;
            ++errors;
            // The message has to show the name without its raw line breaks, or one refusal would
            // spread over several log lines.
            EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
        }
        // One message for each refusal in each output, so the number of messages equals the final
        // counter.
        EXPECT_EQ(errors, 11);
    }
}

TEST(DirChangeOutput, OpenFailuresAreReturned)
{
    zutest::CTempDir dir;
    CDirChange tracker;
    Report(tracker, {{"/a", 0x110}});
    // The parent folders do not exist and the writers do not create them, so opening fails with
    // ENOENT.
    std::string missing = dir.File("no/such/folder/out.kxf");

    CZuError e = tracker.WriteCurrentDirChangeFile(missing);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed to open DirChange file, FileName=" + missing), std::string::npos);

    LONGLONG count = 7;
    e = tracker.WriteCurrentCollectFile(missing, count);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed to open Collect file, FileName=" + missing), std::string::npos);
    // The count is reset even when the file cannot be opened, so a caller never keeps the 7 from
    // before.
    EXPECT_EQ(count, 0);
}

// The new file replaces the old one only when complete: a failed rename or
// flush leaves the previous run's file as it was and no temporary file.
TEST(DirChangeOutput, WriteFailuresKeepThePreviousFile)
{
    zutest::CTempDir dir;
    CDirChange tracker;
    Report(tracker, {{"/a", 0x110}});

    // A target that cannot be replaced: a folder that is not empty.
    std::string target = dir.File("taken");
    // A rename cannot replace a folder that has something in it. The temporary file beside it can
    // still be opened, so the error is the one for writing, not the one for opening.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    zutest::WriteFile(target + "/inside", "x");
    CZuError e = tracker.WriteCurrentDirChangeFile(target);
    EXPECT_TRUE(e.IsError());
    EXPECT_NE(e.AsString().find("Failed to write DirChange file"), std::string::npos) << e.AsString();
    EXPECT_FALSE(FXFile::Exists(target + ".tmp"));

    // A file-size limit makes the flush fail (EFBIG).
    std::string dirChange = dir.File("DirChange.kxf");
    std::string collect = dir.File("Collect.kxf");
    // The old files have to be written before the limit is set, as it applies to the whole
    // process, this test's own writes included.
    zutest::WriteFile(dirChange, "old dirchange\n");
    zutest::WriteFile(collect, "old collect\n");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG and the
    // tracker can return that.
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Two bytes are fewer than either output needs: the line for /a takes 4 in the
    // directory-change file and 6 in the collect file. Only the soft limit is lowered, so that it
    // can be raised again without privileges.
    small.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CZuError dirChangeError = tracker.WriteCurrentDirChangeFile(dirChange);
    LONGLONG count = 0;
    CZuError collectError = tracker.WriteCurrentCollectFile(collect, count);
    // Limit and handler are put back before the checks, so that a failure report going to a file
    // is not cut off by the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(FXErrorUtil::IsErrNo(dirChangeError, EFBIG)) << dirChangeError.AsString();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(collectError, EFBIG)) << collectError.AsString();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(zutest::ReadFile(dirChange), "old dirchange\n");
    EXPECT_EQ(zutest::ReadFile(collect), "old collect\n");
    EXPECT_FALSE(FXFile::Exists(dirChange + ".tmp"));
    EXPECT_FALSE(FXFile::Exists(collect + ".tmp"));
}

TEST(DirChangeOutput, DeletedItemsStreamWriteErrorIsReturned)
{
    CDirChange tracker;
    Report(tracker, {{"/old", 0x1}, {"/old2", 0x1}});
    // This device opens normally, but writes to it fail with ENOSPC.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the write reaches the device during the call. With one, these few bytes
    // could wait until fclose, outside the call under test.
    setvbuf(full, nullptr, _IONBF, 0);
    CZuError e = tracker.WriteDeletedItems(full, false);
    // The stream belongs to the caller: WriteDeletedItems leaves it open, also after an error.
    fclose(full);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
}

TEST(DirChangeOutput, DiagnosticDumps)
{
    {
        zutest::CCaptureLog log(0);
        CDirChange tracker;
        tracker.DumpDiagnosticData();
        // An empty tracker logs the root alone, without the line that gives the total.
        EXPECT_EQ(log.Writer().Texts(), std::vector<std::string>({"DirChange: |-- /"}));
    }
    {
        zutest::CCaptureLog log(0);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        Report(tracker, {{"/home/u", 0x11}, {"/home/u/f", 0x3}});
        tracker.DumpDiagnosticData();
        // Each level adds one "|" step. Nodes with flags are drawn with "==", and those that exist
        // only as part of a path, such as home, with "--". The total is 3 because home is counted
        // and the root is not.
        EXPECT_EQ(log.Writer().Texts(),
                  std::vector<std::string>({"DirChange: |-- /", "DirChange: |--|-- home",
                                            "DirChange: |==|==|== u    PREVIOUSDIRCHANGE|CURRENTDIRCHANGE",
                                            "DirChange: |==|==|==|== f    PREVIOUSDIRCHANGE|PD_FILE",
                                            "DirChange 3 items"}));
    }
    {
        zutest::CCaptureLog log(0);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        Report(tracker, {{"/old", 0x1}, {"/old/x", 0x3}, {"/cur", 0x11}, {"/cur/f", 0x3}});
        tracker.DumpDeletedItems();
        // /old/x is left out because its deleted folder already stands for it; /cur/f has its own
        // line because /cur is still current. /cur/f also comes first although /old was reported
        // before it.
        EXPECT_EQ(log.Writer().Texts(), std::vector<std::string>({"DeletedItems: /cur/f    PREVIOUSDIRCHANGE|PD_FILE",
                                                                  "DeletedItems: /old    PREVIOUSDIRCHANGE"}));
    }
}

} // namespace

TEST(DirChangeOutput, AFailedSyncOrRenameLeavesThePreviousFileAndIsReturned)
{
    zutest::CTempDir dir;
    CDirChange tracker;
    Report(tracker, {{"/a", 0x110}});
    const std::string dirChange = dir.File("DirChange.kxf");
    zutest::WriteFile(dirChange, "old dirchange\n");
    // These are the steps after the text has been written. All rounds use the same tracker and
    // target, so each also starts from what the failed round before it left: the old file, no
    // temporary file and a tracker that can write again.
    for (EWorkFileStep step : {EWorkFileStep::Sync, EWorkFileStep::Close, EWorkFileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Lives for one round, so that the next round fails at its own step only.
        zutest::CScopedWorkFileFault fault(step, 1, EIO);
        CZuError e = tracker.WriteCurrentDirChangeFile(dirChange);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to write DirChange file"), std::string::npos) << e.AsString();
        EXPECT_EQ(zutest::ReadFile(dirChange), "old dirchange\n");
        EXPECT_FALSE(FXFile::Exists(dirChange + ".tmp"));
    }
}
