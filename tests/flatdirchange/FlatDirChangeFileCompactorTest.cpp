/*
 * Checks that a change file with several blocks for the same folder is rewritten with one block
 * per folder. Compact reads the active file, writes the result under the final name, closes the
 * object and removes the active file. CompactTo copies the blocks into another open change file
 * and leaves the source file on disk. Both depend on the block offsets recorded while the source
 * was written. The failure tests hold the main rule: until the new final file is complete, the
 * previous final file and the active file stay as they were.
 */
#include "FlatDirChangeTestSupport.h"

#include "dirchange/FlatDirChangeFileCompactor.h"
#include "foundation/FXPath.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

using fdctest::File;
using fdctest::Fixture;
using fdctest::Folder;

namespace {

// The scan of the writer's example: blocks /a (x, y), /a/b (empty), /a (z).
CFlatDirChangeFilePtr WriteScanExample(const zutest::CTempDir& dir)
{
    CFlatDirChangeFilePtr file = boost::make_shared<CFlatDirChangeFile>(7, dir.File("active.kxf"), dir.File("final.kxf"), "");
    file->SetUseUncMoniker(true);
    EXPECT_FALSE(file->Process(File("/a/x")).IsError());
    EXPECT_FALSE(file->Process(File("/a/y")).IsError());
    EXPECT_FALSE(file->Process(Folder("/a/b")).IsError());
    // Returning to /a after /a/b opens a second /a block. This is the split that compaction has to
    // join.
    EXPECT_FALSE(file->Process(File("/a/z")).IsError());
    return file;
}

} // namespace

TEST(FlatDirChangeFileCompactor, CompactRewritesOneBlockPerFolderAndRemovesTheActiveFile)
{
    for (bool allFolders : {false, true}) {
        SCOPED_TRACE(allFolders);
        zutest::CTempDir dir;
        // An existing final file is replaced as a whole; none of its old text may survive.
        zutest::WriteFile(dir.File("final.kxf"), "old content\n");
        CFlatDirChangeFilePtr file = WriteScanExample(dir);
        ASSERT_FALSE(file->Compact(allFolders).IsError());
        EXPECT_FALSE(file->IsOpen());
        EXPECT_EQ(zutest::ReadFile(dir.File("final.kxf")),
                  Fixture(allFolders ? "scan_compacted_all_folders.kxf" : "scan_compacted.kxf"));
        EXPECT_FALSE(FXFile::Exists(dir.File("active.kxf")));
        EXPECT_FALSE(FXFile::Exists(dir.File("final.kxf.compacting")));
        // The source keeps its tree.
        OffsetAddressListPtr offsets;
        // Success closes the output but keeps the offsets, so folders can still be looked up while
        // further writes are refused with EINVAL.
        EXPECT_EQ(file->GetBlockOffsets().Search("/a", offsets), EPathCacheResult::PATHCACHE_RESULT_SELF);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(file->RawWriteItem("x"), EINVAL));
    }
}

// Each folder gets one item that repeats its key as given, so the output shows which original key
// a rebuilt folder line came from.
TEST(FlatDirChangeFileCompactor, FoldersComeOutInTreeOrderWithKeysRebuiltFromTheRoot)
{
    struct Row {
        const char* name;
        std::vector<std::string> folders;
        bool allFolders;
        std::string expected;
    };
    // Order goes by path component, not by the whole string. "-" sorts before "/", so a plain
    // string sort would put /a-b ahead of /a/x, but the subtree of /a has to come out first. /B
    // leads because capitals have lower byte values, and a backslash also sorts before "a". With
    // all folders wanted, ancestors without a block of their own get a line too, including a root
    // line besides the one in the header.
    const Row rows[] = {
        {"siblings in byte order, each with its subtree", {"/a-b", "/a/x", "/B", "/a"}, false,
         "/B\n\t/B\n/a\n\t/a\n/a/x\n\t/a/x\n/a-b\n\t/a-b\n"},
        {"one deep folder", {"/home/u/d"}, false, "/home/u/d\n\t/home/u/d\n"},
        {"one deep folder with its ancestors", {"/home/u/d"}, true, "/\n/home\n/home/u\n/home/u/d\n\t/home/u/d\n"},
        {"repeated delimiters fold, a key without a leading delimiter gains one",
         {"//a//b/", "\\\\srv\\sh"}, false, "/\\\\srv\\sh\n\t\\\\srv\\sh\n/a/b\n\t//a//b/\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        CFlatDirChangeFile source(0, dir.File("src.kxf"), "");
        for (const std::string& folder : row.folders) {
            ASSERT_FALSE(source.RawWriteFolder(folder).IsError());
            ASSERT_FALSE(source.RawWriteItem(folder).IsError());
        }
        CFlatDirChangeFilePtr target = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dst.kxf"), "");
        ASSERT_FALSE(source.CompactTo(target, row.allFolders).IsError());
        ASSERT_FALSE(target->Close().IsError());
        // The leading header and root line come from opening the target, not from the compaction.
        EXPECT_EQ(zutest::ReadFile(dir.File("dst.kxf")), "Version2\n/\n" + row.expected);
    }
}

TEST(FlatDirChangeFileCompactor, BlocksEndAtTheNextFolderLineOrTheEndOfTheFile)
{
    zutest::CTempDir dir;
    CFlatDirChangeFile source(0, dir.File("src.kxf"), "");
    ASSERT_FALSE(source.RawWriteFolder("/m").IsError());
    ASSERT_FALSE(source.RawWriteItem("1").IsError());
    ASSERT_FALSE(source.RawWriteFolder("/n").IsError());
    ASSERT_FALSE(source.RawWriteItem("2").IsError());
    ASSERT_FALSE(source.RawWriteFolder("/m").IsError());
    ASSERT_FALSE(source.RawWriteItem("3").IsError());
    // A block with nothing behind it ends at the end of the file. The folder has no items but must
    // keep its line.
    ASSERT_FALSE(source.RawWriteFolder("/z").IsError()); // the source's last line
    // The target's last folder is the first folder compacted: its items join
    // the target's open block.
    CFlatDirChangeFilePtr target = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dst.kxf"), "");
    ASSERT_FALSE(target->RawWriteFolder("/m").IsError());
    ASSERT_FALSE(target->RawWriteItem("0").IsError());
    ASSERT_FALSE(source.CompactTo(target, false).IsError());
    ASSERT_FALSE(target->Close().IsError());
    // No second /m line appears, because a folder equal to the target's last one is not written
    // again. Items 1 and 3 come from the two separate /m blocks, in the order they were written.
    EXPECT_EQ(zutest::ReadFile(dir.File("dst.kxf")), "Version2\n/\n/m\n\t0\n\t1\n\t3\n/n\n\t2\n/z\n");
    EXPECT_TRUE(FXFile::Exists(dir.File("src.kxf")));
}

// An object built with a single file name has no active file to compact from. The refusal comes
// before anything is closed, so writing can go on afterwards.
TEST(FlatDirChangeFileCompactor, CompactWithoutActiveFileIsRefusedAndKeepsTheFileOpen)
{
    zutest::CTempDir dir;
    CFlatDirChangeFilePtr file = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dc.kxf"), "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(file->Compact(false), 50));
    EXPECT_TRUE(file->IsOpen());
    ASSERT_FALSE(file->RawWriteFolder("/still").IsError());
    ASSERT_FALSE(file->Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "Version2\n/\n/still\n");
    // Compacting into the file that is read would destroy it.
    CFlatDirChangeFilePtr same = boost::make_shared<CFlatDirChangeFile>(0, dir.File("dc.kxf"), "a");
    EXPECT_TRUE(FXErrorUtil::IsWin32(same->CompactTo(same, false), 87));
}

TEST(FlatDirChangeFileCompactor, FailedCompactLeavesTheFinalFileAndTheActiveFileAlone)
{
    {
        SCOPED_TRACE("the final file cannot be written");
        zutest::CTempDir dir;
        CFlatDirChangeFilePtr file =
            boost::make_shared<CFlatDirChangeFile>(0, dir.File("active.kxf"), dir.File("gone/final.kxf"), "");
        ASSERT_FALSE(file->Process(File("/a/x")).IsError());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(file->Compact(false), ENOENT));
        EXPECT_EQ(zutest::ReadFile(dir.File("active.kxf")), "Version2\n/\n/a\n\tx\n");
    }
    {
        SCOPED_TRACE("the active file cannot be read");
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("final.kxf"), "Version2\n/\n/previous\n");
        CFlatDirChangeFilePtr file = WriteScanExample(dir);
        // Compaction opens the active file by its name, so removing the name is enough to make the
        // read fail with ENOENT.
        ASSERT_FALSE(FXFile::RemoveFile(dir.File("active.kxf")).IsError());
        CZuError e = file->Compact(false);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
        EXPECT_EQ(zutest::ReadFile(dir.File("final.kxf")), "Version2\n/\n/previous\n");
        EXPECT_FALSE(FXFile::Exists(dir.File("final.kxf.compacting")));
    }    for (EWorkFileStep step : {EWorkFileStep::Write, EWorkFileStep::Sync, EWorkFileStep::Rename}) {
        // Running out of space is tried at the write, at the sync and at the rename. The outcome
        // must be the same for the three: old final file intact, no work file left.
        SCOPED_TRACE(static_cast<int>(step));
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("final.kxf"), "Version2\n/\n/previous\n");
        CFlatDirChangeFilePtr file = WriteScanExample(dir);
        // Closing first puts the whole scan on disk, so the copy taken next is a full one to
        // compare with. It also shows that Compact accepts a file that is already closed.
        ASSERT_FALSE(file->Close().IsError());
        const std::string active = zutest::ReadFile(dir.File("active.kxf"));
        // The fault is tied to the final file's name and ends with the scope, so the next round
        // starts without it.
        zutest::CScopedWorkFileFault fault(step, 1, ENOSPC, "final.kxf");
        CZuError e = file->Compact(false);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
        EXPECT_EQ(zutest::ReadFile(dir.File("final.kxf")), "Version2\n/\n/previous\n");
        EXPECT_EQ(zutest::ReadFile(dir.File("active.kxf")), active);
        EXPECT_FALSE(FXFile::Exists(dir.File("final.kxf.compacting")));
    }
}
