/*
 * Checks the writer of flat change files: a header and a root line, then blocks made of a folder
 * line followed by tab-indented item lines. Process derives the folder from a scanned item and
 * starts a block when it differs from the last one; the raw calls and Add bring in lines from
 * elsewhere. Each new block also records its offset in a tree, which the tests read back through
 * Offsets. Content is compared after closing, since output may still be buffered before that.
 */
#include "FlatDirChangeTestSupport.h"

#include "collect/EscapeFileName.h"
#include "dirchange/FlatDirChangeFile.h"
#include "foundation/FXPath.h"

#include <gtest/gtest.h>

using fdctest::File;
using fdctest::Fixture;
using fdctest::Folder;

namespace {
// The event id that failed writes and closes are expected to report in the last test.
const uint32_t kDirChangeFileEvent = 0x11000028;

// Gives the block offsets recorded for a folder key. An unknown folder and one without a list both
// come back empty, so callers cannot tell them apart.
std::vector<uint64_t> Offsets(CFlatDirChangeFile& file, const std::string& key)
{
    OffsetAddressListPtr list;
    if (file.GetBlockOffsets().Search(key, list) != EPathCacheResult::PATHCACHE_RESULT_SELF || !list) return {};
    return std::vector<uint64_t>(list->begin(), list->end());
}
} // namespace

TEST(FlatDirChangeFile, NewFileHoldsTheHeaderAndTheRootLine)
{
    zutest::CTempDir dir;
    {
        CFlatDirChangeFile file(0, dir.File("dc.kxf"), "");
        ASSERT_TRUE(file.IsOpen());
        EXPECT_FALSE(file.Close().IsError());
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\n");

    // Appending adds the header and the root line again after the old content.
    { CFlatDirChangeFile file(0, dir.File("dc.kxf"), "a"); }
    // Close is not called for the second object; leaving its scope is enough to bring the text to
    // disk.
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\nVersion2\n/\n");
}

TEST(FlatDirChangeFile, ScanWritesOneBlockPerVisitAndRecordsEachBlockOffset)
{
    zutest::CTempDir dir;
    CFlatDirChangeFile file(0, dir.File("active.kxf"), dir.File("final.kxf"), "");
    EXPECT_EQ(file.GetActiveFileName(), dir.File("active.kxf"));
    EXPECT_EQ(file.GetFileName(), dir.File("final.kxf"));
    ASSERT_FALSE(file.Process(File("/a/x")).IsError());
    ASSERT_FALSE(file.Process(File("/a/y")).IsError());
    ASSERT_FALSE(file.Process(Folder("/a/b")).IsError()); // starts a block: not passed on
    // Only x and y count so far, because an item that merely starts a new block is not passed on.
    EXPECT_EQ(file.getProcessedItemsCount(), 2u);
    // The trailing delimiter does not make this a different folder, so no new line is written.
    ASSERT_FALSE(file.Process(Folder("/a/b/")).IsError()); // the last folder: passed on, nothing written
    EXPECT_EQ(file.getProcessedItemsCount(), 3u);
    ASSERT_FALSE(file.Process(File("/a/z")).IsError());
    EXPECT_EQ(file.getProcessedItemsCount(), 4u);
    EXPECT_EQ(file.GetLastFolder(), "/a");
    ASSERT_FALSE(file.Close().IsError());

    EXPECT_EQ(zutest::ReadFile(dir.File("active.kxf")), Fixture("scan_written.kxf"));
    // During a scan the final name is only remembered; the text goes to the active file.
    EXPECT_FALSE(FXFile::Exists(dir.File("final.kxf")));
    // Each offset is the first byte after its folder line.
    EXPECT_EQ(Offsets(file, "/a"), (std::vector<uint64_t>{14, 28}));
    EXPECT_EQ(Offsets(file, "/a/b"), (std::vector<uint64_t>{25}));
    EXPECT_TRUE(Offsets(file, "/").empty()); // the header's root line is no block
}

TEST(FlatDirChangeFile, NamesAreEscapedAndTabOnlyWithAllSymbolsEncoded)
{
    for (bool encodeAll : {false, true}) {
        SCOPED_TRACE(encodeAll);
        zutest::CScopedSettings settings;
        if (encodeAll) settings.Set("FileSystemAgent", "encodeAllSpecialSymbols", "Yes");
        // Has to follow the change of the setting, so that this round escapes by the new value and
        // not by one taken earlier.
        ResetEscapeFileNameSettingForTests();
        zutest::CTempDir dir;
        CFlatDirChangeFile file(0, dir.File("dc.kxf"), "");
        ASSERT_FALSE(file.Process(File("/p%q/a|b\tc")).IsError());
        ASSERT_FALSE(file.Close().IsError());
        // The percent sign and the bar are escaped in both rounds; the bar would otherwise split
        // the name from its fields. The tab changes to %09 only in the second round.
        EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")),
                  encodeAll ? "Version2\n/\n/p%25q\n\ta%7Cb%09c\n" : "Version2\n/\n/p%25q\n\ta%7Cb\tc\n");
        // The tree keeps the folder unescaped.
        EXPECT_EQ(Offsets(file, "/p%q").size(), 1u);
    }
    // The scoped settings are gone here, so this keeps the last round's choice from reaching later
    // tests.
    ResetEscapeFileNameSettingForTests();
}

// Two kinds of path are in play: the last folder is remembered as the proxy path, while the folder
// line and the offset tree use the mapped path.
TEST(FlatDirChangeFile, MappedFoldersCarrySourcePathsWhileTheChangeOfFolderUsesProxyPaths)
{
    zutest::CTempDir dir;
    CFlatDirChangeFile file(0, dir.File("dc.kxf"), "");
    file.SetContentMapper(boost::make_shared<fdctest::CPrefixMapper>());
    ASSERT_FALSE(file.Process(File("/proxy/d/f1")).IsError());
    ASSERT_FALSE(file.Process(File("/proxy/d/f2")).IsError());
    EXPECT_EQ(file.GetLastFolder(), "/proxy/d");

    // A folder that cannot be translated fails, writes nothing, and does not
    // become the last folder: its next item tries its line again.
    CZuError e = file.Process(File("/bad/x/g"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(file.GetLastFolder(), "/proxy/d");
    // The second file of the same folder fails too. Had /bad/x become the last folder, h would
    // have been written under /host/d.
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.Process(File("/bad/x/h")), 87));
    ASSERT_FALSE(file.Process(File("/proxy/e")).IsError()); // a file of /proxy
    ASSERT_FALSE(file.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\n/host/d\n\tf1\n\tf2\n/proxy\n\te\n");
    EXPECT_EQ(Offsets(file, "/host/d").size(), 1u);
    EXPECT_TRUE(Offsets(file, "/proxy/d").empty());
    // f1, f2 and e count; the two items that failed do not.
    EXPECT_EQ(file.getProcessedItemsCount(), 3u);
}

TEST(FlatDirChangeFile, RawWritesNeitherRepeatTheLastFolderNorEscapeItemText)
{
    zutest::CTempDir dir;
    CFlatDirChangeFile file(0, dir.File("dc.kxf"), "");
    // Without a folder written first, the item lands under the header's root line.
    ASSERT_FALSE(file.RawWriteItem("early|<D>1").IsError()); // no folder check
    ASSERT_FALSE(file.RawWriteFolder("/r|s").IsError());
    ASSERT_FALSE(file.RawWriteFolder("/r|s").IsError());
    ASSERT_FALSE(file.RawWriteItem("n%7C|<FID>0x1").IsError());
    ASSERT_FALSE(file.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\n\tearly|<D>1\n/r%7Cs\n\tn%7C|<FID>0x1\n");
    // 11 bytes of header and root line, 12 for the early item and 7 for the escaped folder line
    // make 30. The repeated folder call adds neither a line nor an offset.
    EXPECT_EQ(Offsets(file, "/r|s"), (std::vector<uint64_t>{30}));
}

// Add reads the other object's final file, not its active one. Folder lines are unescaped and
// written anew, so they get offsets in this file's tree, while item text is copied with its
// fields.
TEST(FlatDirChangeFile, AddCopiesItemTextAndRewritesFolderLines)
{
    zutest::CTempDir dir;
    CFlatDirChangeFilePtr file = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dc.kxf"), "");
    ASSERT_FALSE(file->RawWriteFolder("/x").IsError());
    CFlatDirChangeFilePtr other =
        boost::make_shared<CFlatDirChangeFile>(1, dir.File("none.kxf"), zutest::FixturePath("flatdirchange/merge_input.kxf"), "");
    ASSERT_FALSE(file->Add(other).IsError());
    EXPECT_EQ(file->GetLastFolder(), "/d|x");
    ASSERT_FALSE(file->Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), Fixture("merge_expected.kxf"));
    EXPECT_EQ(Offsets(*file, "\\\\srv\\sh").size(), 1u);
}

TEST(FlatDirChangeFile, AddRefusesWhatItCannotReadAndItsOwnFile)
{
    zutest::CTempDir dir;
    CFlatDirChangeFilePtr file = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dc.kxf"), "");
    CFlatDirChangeFilePtr missing = boost::make_shared<CFlatDirChangeFile>(1, dir.File("m.kxf"), dir.File("gone/x.kxf"), "");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(file->Add(missing), ENOENT));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file->Add(file), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file->Add(CFlatDirChangeFilePtr()), 87));
    // A NUL would cut the folder short and hand its items to "/a".
    zutest::WriteFile(dir.File("nul.kxf"), std::string("/a\0b\n\tx\n", 8));
    CFlatDirChangeFilePtr damaged = boost::make_shared<CFlatDirChangeFile>(1, dir.File("n.kxf"), dir.File("nul.kxf"), "");
    CZuError e = file->Add(damaged);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
    ASSERT_FALSE(file->Close().IsError());
    // None of the refused calls leaves a trace; even the damaged file has added no line.
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\n");
}

TEST(FlatDirChangeFile, ClosedOrUnopenedFileRefusesEveryWrite)
{
    zutest::CTempDir dir;
    zutest::CCaptureLog log;
    // The folder is missing, so the open fails in the constructor. That is logged and shows in
    // IsOpen, and later calls return the error.
    CFlatDirChangeFile unopened(0, dir.File("missing/dc.kxf"), "");
    EXPECT_FALSE(unopened.IsOpen());
    EXPECT_TRUE(log.Writer().Contains("Failed to open output file '" + dir.File("missing/dc.kxf") + "'"));

    CFlatDirChangeFile closed(0, dir.File("dc.kxf"), "");
    ASSERT_FALSE(closed.Close().IsError());
    for (CFlatDirChangeFile* file : {&unopened, &closed}) {
        std::vector<CZuError> results = {file->Process(File("/a/b")), file->Process(Folder("/a")), file->RawWriteFolder("/a"),
                                         file->RawWriteItem("b"), file->InternalWriteFolderName("/a")};
        for (const CZuError& e : results) {
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EINVAL));
            EXPECT_EQ(e.GetMessage(), "Output file is not opened");
        }
    }
    EXPECT_EQ(closed.getProcessedItemsCount(), 0u);
}

TEST(FlatDirChangeFile, WriteAndCloseFailuresAreReportedWithTheEvent)
{
    // On Linux this device can be opened, but writing to it fails with ENOSPC, which gives a full
    // disk without filling one.
    if (!FXFile::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    zutest::CRecordEvents events;
    {
        CFlatDirChangeFile file(0, "/dev/full", "");
        ASSERT_TRUE(file.IsOpen());
        // Larger than the stream buffer: the write itself fails.
        CZuError e = file.RawWriteItem(std::string(1 << 16, 'x'));
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC));
        EXPECT_TRUE(file.Close().IsError());
    }
    // One event comes from the write and one from the close; more are allowed.
    ASSERT_GE(events.Events().size(), 2u);
    for (const zutest::RecordedEvent& ev : events.Events()) {
        EXPECT_EQ(ev.id, kDirChangeFileEvent);
        EXPECT_EQ(ev.insertions, std::vector<std::string>{"/dev/full"});
    }
}
