// The write buffer in front of an index: what reaches the current backing
// file, byte for byte, and when.
#include "FlatIndexTestSupport.h"

#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "testing/FileSizeLimit.h"

using fitest::CurrentItems;
using fitest::MakeIndex;

namespace {

// Each test writes through a buffer in front of a fresh index and compares the whole backing file
// with the expected text. Calling Open again replaces the index with one loaded from the same
// path, which shows what a later reader makes of the lines.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void Open()
    {
        index = MakeIndex();
        ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
        // The surfaces are where the ancestor lines begin: a file in /a/s gets lines for /a/ and
        // /a/s/, but none for the root.
        index->AddSurface("/a");
        index->AddSurface("/b");
    }
    std::string File() const { return zutest::ReadFile(path); }

    zutest::CTempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::string path = dir.File("current.kxf");
    CPathCacheFlatFileIndexPtr index;
};

TEST_F(BufferTest, FoldersAndFilesAreWrittenFolderByFolder)
{
    {
        // The buffer holds one folder at a time. Adding /a twice gives one block, and the first
        // file of /b pushes /a out. The inner scope ends before the last check because the
        // destructor does the final write.
        CPathCacheFlatFileIndexBuffer buffer(index);
        EXPECT_EQ(buffer.GetCurrentBackingFilePath(), path);
        ASSERT_FALSE(buffer.AddFolder("/a", FXLOC, "folder").IsError());
        ASSERT_FALSE(buffer.AddFolder("/a", FXLOC, "again").IsError());
        EXPECT_EQ(File(), "") << "nothing before the folder changes";
        ASSERT_FALSE(buffer.AddFile("/b/y", FXLOC, "file").IsError());
        EXPECT_EQ(File(), "/a/\n") << "a folder without items still gets its block";
        ASSERT_FALSE(buffer.AddFile("/b/x", FXLOC, "file").IsError());
        ASSERT_FALSE(buffer.FlushBuffer().IsError());
        ASSERT_FALSE(buffer.FlushBuffer().IsError());
        EXPECT_EQ(File(), "/a/\n/b/\n\tx\n\ty\n") << "in name order; the second flush writes nothing";
        // The block of /b is still the last in the file, so z is added to it without a second
        // folder line.
        ASSERT_FALSE(buffer.AddFile("/b/z", FXLOC, "file").IsError());
    }
    EXPECT_EQ(File(), "/a/\n/b/\n\tx\n\ty\n\tz\n") << "destruction writes the rest, continuing the block";
}

TEST_F(BufferTest, TheFirstAdditionOfANameWins)
{
    // Makes the item lines carry the time and the reason, and the reason shows which of the two
    // additions was kept.
    index->SetAddDecisionPointInformation(true);
    {
        CPathCacheFlatFileIndexBuffer buffer(index);
        ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "first", boost::make_shared<CDirChangeItemDataImpl>(1)).IsError());
        ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "second", boost::make_shared<CDirChangeItemDataImpl>(2)).IsError());
    }
    std::vector<std::string> lines = zutest::ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    // The time differs from run to run, so only the text before it is compared, and the reason is
    // searched for separately.
    EXPECT_EQ(lines[1].find("\tx|<FID>0x0000000000000001|<DPtim>"), 0u) << lines[1];
    EXPECT_NE(lines[1].find("|<DPrsn>first"), std::string::npos) << lines[1];
}

TEST_F(BufferTest, AtMost10001ItemsWaitForOneCall)
{
    CPathCacheFlatFileIndexBuffer buffer(index);
    char name[32];
    // Five digits with leading zeros make name order equal number order, so f10000 is the last
    // item written.
    for (int i = 0; i < 10001; ++i) {
        snprintf(name, sizeof name, "/a/f%05d", i);
        ASSERT_FALSE(buffer.AddFile(name, FXLOC, "").IsError());
    }
    EXPECT_EQ(File(), "");
    // Item 10002 triggers the write but is not part of it: the file gets the folder line and 10001
    // items, 10002 lines in all, and g waits for the next flush.
    ASSERT_FALSE(buffer.AddFile("/a/g", FXLOC, "").IsError());
    std::vector<std::string> lines = zutest::ReadLines(path);
    ASSERT_EQ(lines.size(), 10002u);
    EXPECT_EQ(lines[0], "/a/");
    EXPECT_EQ(lines[10001], "\tf10000");
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    EXPECT_EQ(zutest::ReadLines(path).back(), "\tg");
}

TEST_F(BufferTest, RemovalsRenamesAndFolderRemovals)
{
    {
        // This buffer must be gone before Open, or its two files would not be on disk when the
        // index reloads.
        CPathCacheFlatFileIndexBuffer buffer(index);
        ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "").IsError());
        ASSERT_FALSE(buffer.AddFile("/a/gone", FXLOC, "").IsError());
    }
    Open(); // a reload: /a/x is in the current backing file now
    zutest::CCaptureLog log(0);
    {
        CPathCacheFlatFileIndexBuffer buffer(index);
        ASSERT_FALSE(buffer.AddFile("/a/w", FXLOC, "").IsError());
        ASSERT_FALSE(buffer.RemoveFile("/a/w", FXLOC, "").IsError());
        EXPECT_FALSE(log.Writer().Contains("Item to delete not found")) << "only waiting: dropped silently";
        // A rename is a removal of the old name and an addition of the new one: x gets a deletion
        // line and y a plain one.
        ASSERT_FALSE(buffer.RenameFile("/a/x", "/a/y", FXLOC, "renamed").IsError());
        EXPECT_TRUE(log.Writer().Contains("Item to delete found, Item=[/a/x]"));
        ASSERT_FALSE(buffer.RemoveFile("/a/gone", FXLOC, "").IsError());
        ASSERT_FALSE(buffer.AddFile("/a/gone", FXLOC, "").IsError());
        // A name that is neither waiting nor in the current file is only logged; the call succeeds
        // and no line is written.
        ASSERT_FALSE(buffer.RemoveFile("/a/never", FXLOC, "").IsError());
        EXPECT_TRUE(log.Writer().Contains("Item to delete not found, Item=[/a/never]"));
    }
    EXPECT_EQ(File(), "/a/\n\tgone\n\tx\n/a/\n\tgone|<D>1\n\tx|<D>1\n\ty\n")
        << "after a load the items get a block of their own, whatever block the file ended with; a name removed "
           "and added again before the flush stays deleted";
    Open();
    EXPECT_EQ(CurrentItems(*index, "/a"), "y");
}

TEST_F(BufferTest, AFileWrittenByAnEarlierFlushCanBeRemoved)
{
    CPathCacheFlatFileIndexBuffer buffer(index);
    ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "").IsError());
    // The items of /a are cached here while x is still waiting. The flush has to bring that cached
    // set up to date, or the removal of x below would not find it and no deletion line would
    // follow.
    ASSERT_FALSE(buffer.RemoveFile("/a/none", FXLOC, "").IsError()); // caches /a's current items
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    ASSERT_FALSE(buffer.RemoveFile("/a/x", FXLOC, "").IsError());
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    EXPECT_EQ(File(), "/a/\n\tx\n\tx|<D>1\n");
}

TEST_F(BufferTest, RemovingAnAncestorWritesTheBufferedFolderFirst)
{
    CPathCacheFlatFileIndexBuffer buffer(index);
    ASSERT_FALSE(buffer.AddFile("/a/s/x", FXLOC, "").IsError());
    // /b is not above /a/s, so the waiting file stays where it is, and nothing is written for /b
    // either.
    ASSERT_FALSE(buffer.RemoveFolder("/b", FXLOC, "").IsError());
    EXPECT_EQ(File(), "") << "an unrelated folder leaves the buffer";
    // The waiting lines must come before the deletion line of /a; written after it, they would
    // bring the folder back. The next file below /a then starts with new lines for /a/ and /a/s/.
    ASSERT_FALSE(buffer.RemoveFolder("/a", FXLOC, "").IsError());
    EXPECT_EQ(File(), "/a/\n/a/s/\n\tx\n/a/|<D>1\n");
    ASSERT_FALSE(buffer.AddFile("/a/s/y", FXLOC, "").IsError());
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    EXPECT_EQ(File(), "/a/\n/a/s/\n\tx\n/a/|<D>1\n/a/\n/a/s/\n\ty\n") << "no folder was buffered any more";
}

TEST_F(BufferTest, RawLinesGoBeforeWaitingItems)
{
    CPathCacheFlatFileIndexBuffer buffer(index);
    ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "").IsError());
    // A raw line goes past the buffer straight to the file and does not flush it, so it lands
    // ahead of x although x was added first. A caller that needs the other order has to flush
    // before.
    ASSERT_FALSE(buffer.RawWriteLine("raw").IsError());
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    EXPECT_EQ(File(), "raw\n/a/\n\tx\n");
}

TEST_F(BufferTest, RefusalsAndFailures)
{
    CPathCacheFlatFileIndexBuffer buffer(index);
    // Neither path has a folder part, so there is no folder to buffer it under; both calls refuse
    // it with error 87 and leave the buffer usable.
    for (const char* orphan : {"x", ""}) {
        CZuError e = buffer.AddFile(orphan, FXLOC, "");
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << "[" << orphan << "] " << e.AsString();
        EXPECT_TRUE(FXErrorUtil::IsWin32(buffer.RemoveFile(orphan, FXLOC, ""), 87));
    }
    ASSERT_FALSE(buffer.AddFile("/b/y", FXLOC, "").IsError());
    ASSERT_FALSE(buffer.FlushBuffer().IsError());
    EXPECT_EQ(File(), "/b/\n\ty\n") << "nothing of the refused items";

    ASSERT_FALSE(buffer.AddFile("/a/x", FXLOC, "").IsError());
    {
        // The limit equals the present size, so even one more byte fails. It ends with this scope,
        // before the retry.
        CScopedFileSizeLimit limit(File().size());
        CZuError e = buffer.FlushBuffer();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(e.AsString().find("AddCurrentFolder failed, BufferedFolder=[/a], BufferedItemCount=[1]"),
                  std::string::npos);
    }
    ASSERT_FALSE(buffer.FlushBuffer().IsError()) << "the items were kept";
    Open();
    EXPECT_EQ(CurrentItems(*index, "/a"), "x");

    // The extra parentheses keep this from being read as a function declaration. With a null index
    // the path is empty and a write returns an error.
    CPathCacheFlatFileIndexBuffer none((CPathCacheFlatFileIndexPtr()));
    EXPECT_EQ(none.GetCurrentBackingFilePath(), "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(none.RawWriteLine("line"), 1168));
}

TEST_F(BufferTest, TheFactoryMakesTheBufferedFolderRecord)
{
    struct CFactory : CAncestorItemInfoFactory {
        CZuError GetItemInfo(FVBasePtr& out, const std::string&, const std::string&, const FVBasePtr& info) override
        {
            const CDirChangeItemData* item = dynamic_cast<const CDirChangeItemData*>(info.get());
            // Adding 0x100 at each step makes the chain visible: file id 5 gives 0x105 for /a/s,
            // which is passed in again and gives 0x205 for /a.
            out = boost::make_shared<CDirChangeItemDataImpl>(item != nullptr ? item->GetFileId() + 0x100 : 0);
            return CZuError::Success();
        }
    };
    index->SetAncestorItemInfoFactory(boost::make_shared<CFactory>());
    {
        CPathCacheFlatFileIndexBuffer buffer(index);
        ASSERT_FALSE(buffer.AddFile("/a/s/x", FXLOC, "", boost::make_shared<CDirChangeItemDataImpl>(5)).IsError());
    }
    // The folder's record comes from the file's, the ancestor's from the folder's.
    EXPECT_EQ(File(), "/a/|<FID>0x0000000000000205\n/a/s/|<FID>0x0000000000000105\n\tx|<FID>0x0000000000000005\n");
}

} // namespace
