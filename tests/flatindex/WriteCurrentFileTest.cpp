// Folder and item lines appended to the current backing file, byte for byte,
// and what the tree records for them; deletions and their marks.
#include "FlatIndexTestSupport.h"

#include "testing/FileSizeLimit.h"


using fitest::CurrentItems;
using fitest::FileItems;
using fitest::MakeIndex;
using fitest::Node;

namespace {

// Each test starts with a fresh index bound to a backing file of its own, calls the index, and
// compares the whole file with literal text. Tests that need a second run of the same scenario
// replace path or index themselves. Members are destroyed in reverse order, so the fixture gives
// up its index before the temporary directory goes.
class WriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.File("current.kxf");
        index = MakeIndex();
        ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
    }
    // Reads the file from disk while the index is still bound to it, so the comparisons hold only
    // if appended lines have reached the file by the time the adding call returns.
    std::string File() const { return zutest::ReadFile(path); }
    CZuError Add(const std::string& folder, const FlatFileIndexFileItemMap& items)
    {
        // The null factory means that ancestor lines written along the way carry no record, just
        // the path.
        return index->AddCurrentFolder(folder, FXLOC, "test", items, CAncestorItemInfoFactoryPtr());
    }

    zutest::CTempDir dir;
    std::string path;
    CPathCacheFlatFileIndexPtr index;
};

// Each row runs its steps on one index and compares the complete file, so an extra or missing
// ancestor line fails as surely as a wrong item line.
TEST_F(WriteTest, FoldersAncestorsAndItemsTable)
{
    struct Step {
        const char* surface; // content root given to AddSurface first, or null
        const char* folder;
        FlatFileIndexFileItemMap items;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* file;
    };
    // In the first row the surface is the folder itself, so /a/ and /a/b/ are written before it
    // but the root is not. An item number of 0 gives a bare name, while 1 gives a <FID> field of
    // 16 hex digits. In the last row the characters that would break a line apart are replaced: |
    // becomes %7C, % becomes %25 and a carriage return %0D.
    const Case cases[] = {
        {"missing ancestors below the surface, topmost first",
         {{"/a/b/c", "/a/b/c", FileItems({{"x", 1}})}},
         "/a/\n/a/b/\n/a/b/c/\n\tx|<FID>0x0000000000000001\n"},
        {"without a surface the root comes first", {{nullptr, "/a", FileItems({{"x", 0}})}}, "/\n/a/\n\tx\n"},
        {"a relative path ends at its first component", {{nullptr, "a/b", FileItems({{"x", 0}})}}, "a/\na/b/\n\tx\n"},
        {"the same folder twice continues its block",
         {{"/a", "/a", FileItems({{"x", 0}})}, {nullptr, "/a", FileItems({{"y", 0}})}},
         "/a/\n\tx\n\ty\n"},
        {"another folder in between opens a new block",
         {{"/a", "/a", FileItems({{"x", 0}})}, {"/b", "/b", FileItems({})}, {nullptr, "/a", FileItems({{"y", 0}})}},
         "/a/\n\tx\n/b/\n/a/\n\ty\n"},
        {"a written folder without items adds nothing",
         {{"/a", "/a", FileItems({})}, {nullptr, "/a", FileItems({})}},
         "/a/\n"},
        {"the root's items follow its one line", {{nullptr, "", FileItems({{"x", 0}})}}, "/\n\tx\n"},
        {"names are escaped", {{"/p|q", "/p|q", FileItems({{"a%\r", 0}})}}, "/p%7Cq/\n\ta%25%0D\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file and a new index for each row: the tree remembers which folders are written,
        // so leftovers from the previous row would suppress lines. The row's position in the
        // array, taken from the reference, makes the file name unique.
        path = dir.File(std::string("t") + std::to_string(&c - cases) + ".kxf");
        index = MakeIndex();
        ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
        for (const Step& s : c.steps) {
            // The surface has to be known before the folder is added, because the ancestor lines
            // are chosen and written during that call.
            if (s.surface != nullptr) index->AddSurface(s.surface);
            ASSERT_FALSE(Add(s.folder, s.items).IsError());
        }
        EXPECT_EQ(File(), c.file);
    }
}

TEST_F(WriteTest, WrittenFoldersGetBlocksAndFlags)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a", FileItems({{"x", 0}})).IsError());
    ASSERT_FALSE(Add("/b", FileItems({})).IsError());
    ASSERT_FALSE(Add("/a", FileItems({{"y", 0}})).IsError());
    // The C numbers are the byte offsets just behind each folder line. "/a/\n" takes 4 bytes, so
    // its items start at 4; "\tx\n" ends at 7; "/b/\n" ends at 11; the second "/a/\n" ends at 15.
    // Changing any line's length in this scenario shifts them.
    EXPECT_EQ(Node(*index, "/a"), "0x2010 C4 C15");
    EXPECT_EQ(Node(*index, "/b"), "0x2010 C11");
    EXPECT_TRUE(index->IsWritten("/a", BDirChangeItemFlags::DIRCHANGE_WRITTEN));
    // Being below a written folder is not enough: the flag belongs to the folder that was itself
    // written.
    EXPECT_FALSE(index->IsWritten("/a/sub", BDirChangeItemFlags::DIRCHANGE_WRITTEN));

    // A second index built from the file alone must arrive at the same flags and offsets as the
    // one that wrote it, and must join the items of both /a blocks.
    CPathCacheFlatFileIndexPtr reloaded = MakeIndex();
    ASSERT_FALSE(reloaded->SetCurrentBackingFile(path, nullptr).IsError());
    EXPECT_EQ(Node(*reloaded, "/a"), "0x2010 C4 C15");
    EXPECT_EQ(CurrentItems(*reloaded, "/a"), "x,y");
}

// Files without records: the lines a folder's items without records get,
// ancestors and escaping included.
TEST_F(WriteTest, FilesWithoutRecordsAreWrittenAsItemsWithoutRecords)
{
    ASSERT_FALSE(index->AddCurrentFiles("/a/b", FXLOC, "test", {"x", "y|%z"}).IsError());
    // An empty list for a folder already written must add no line; the comparison below would show
    // one.
    ASSERT_FALSE(index->AddCurrentFiles("/a/b", FXLOC, "test", {}).IsError());
    const std::string written = File();
    // The file is emptied and the index replaced before the second run. The old tree already has
    // /a/b as written and would not repeat its folder lines.
    zutest::WriteFile(path, "");
    index = MakeIndex();
    ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
    ASSERT_FALSE(Add("/a/b", FileItems({{"x", 0}, {"y|%z", 0}})).IsError());
    EXPECT_EQ(written, File());
    // The literal is checked as well, since two equally wrong outputs would still match each
    // other.
    EXPECT_EQ(written, "/\n/a/\n/a/b/\n\tx\n\ty%7C%25z\n");
}

TEST_F(WriteTest, EncodingOffWritesNamesAsTheyAre)
{
    // Has to be set before the add, because names are encoded as their lines are written. The same
    // kind of name gives %7C and %25 in the table test above.
    index->SetEncodeCurrentDirChange(false);
    index->AddSurface("/p|q");
    ASSERT_FALSE(Add("/p|q", FileItems({{"a%", 0}})).IsError());
    EXPECT_EQ(File(), "/p|q/\n\ta%\n");
}

// prefix, "|<DPtim>" and a time "YYYY-MM-DD HH:MM:SS.fffffff", then suffix.
bool HasStampBetween(const std::string& line, const std::string& prefix, const std::string& suffix)
{
    const std::string tag = "|<DPtim>";
    const std::string mask = "dddd-dd-dd dd:dd:dd.ddddddd";
    // The exact length comes first: it keeps every index below inside the line and rules out extra
    // text. For the "bare" line that is 29 characters of prefix, 8 of tag and 27 of mask, 64 in
    // all.
    if (line.size() != prefix.size() + tag.size() + mask.size() + suffix.size()) return false;
    if (line.compare(0, prefix.size(), prefix) != 0 || line.compare(prefix.size(), tag.size(), tag) != 0) return false;
    const size_t at = prefix.size() + tag.size();
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = line[at + i];
        // A 'd' in the mask stands for one digit, and any other mask character must appear as it
        // is. The moment itself differs from run to run, so only its shape can be compared.
        if (mask[i] == 'd' ? (c < '0' || c > '9') : c != mask[i]) return false;
    }
    return line.compare(at + mask.size(), suffix.size(), suffix) == 0;
}

TEST_F(WriteTest, DecisionPointFieldsFollowTheFormattersText)
{
    index->SetAddDecisionPointInformation(true);
    index->AddSurface("/a");
    // "bare" has neither location nor reason and so gets the time alone. "full" gets all three
    // fields, its location being the function and line without the file name.
    FlatFileIndexFileItemMap items = FileItems({{"bare", 1}});
    items["full"] = CFlatFileIndexFileItem(FXCodeLocation("f.cpp", "void Decide()", 12), "new file",
                                           boost::make_shared<CDirChangeItemDataImpl>(2));
    ASSERT_FALSE(Add("/a", items).IsError());
    std::vector<std::string> lines = zutest::ReadLines(path);
    // Folder line plus two items; a fatal check, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(HasStampBetween(lines[1], "\tbare|<FID>0x0000000000000001", "")) << lines[1];
    EXPECT_TRUE(HasStampBetween(lines[2], "\tfull|<FID>0x0000000000000002", "|<DPloc>void Decide()(12)|<DPrsn>new file"))
        << lines[2];
}

TEST_F(WriteTest, AncestorRecordsComeFromTheFactory)
{
    // Hands out the same record for each ancestor and logs who was asked about, so that both the
    // lines and the order of the calls can be checked.
    struct CFactory : CAncestorItemInfoFactory {
        CZuError GetItemInfo(FVBasePtr& out, const std::string& ancestor, const std::string& item,
                             const FVBasePtr&) override
        {
            calls.push_back(ancestor + "<" + item);
            out = boost::make_shared<CDirChangeItemDataImpl>(7);
            return CZuError::Success();
        }
        std::vector<std::string> calls;
    };
    boost::shared_ptr<CFactory> factory = boost::make_shared<CFactory>();
    index->AddSurface("/a/b");
    // The folder's own record is null, so /a/b/c/ stays bare while its two ancestors carry the
    // factory's number 7. The factory is not asked about the folder itself.
    ASSERT_FALSE(index->AddCurrentFolder("/a/b/c", FXLOC, "test", FVBasePtr(), FileItems({}), factory).IsError());
    EXPECT_EQ(File(), "/a/|<FID>0x0000000000000007\n/a/b/|<FID>0x0000000000000007\n/a/b/c/\n");
    EXPECT_EQ(factory->calls, (std::vector<std::string>{"/a</a/b/c", "/a/b</a/b/c"}));
}

TEST_F(WriteTest, DeletionMarksTheSubtreeAndAppendsADeletedLine)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a", FileItems({{"x", 0}})).IsError());
    // /a/b is only a parent: the marks pass it over.
    ASSERT_FALSE(Add("/a/b/c", FileItems({{"y", 0}})).IsError());
    // C13 is 4 bytes for "/a/\n", 3 for "\tx\n" and 6 for "/a/b/\n".
    EXPECT_EQ(Node(*index, "/a/b"), "0x2010 C13");
    // Reading the items here is part of the setup: it fills the cached map that the deletion must
    // discard.
    EXPECT_EQ(CurrentItems(*index, "/a/b/c"), "y");
    ASSERT_FALSE(index->DeleteCurrentFolder("/a", FXLOC, "gone").IsError());
    // The file is only appended to: the old lines stay, and one marked line for /a stands for the
    // whole subtree.
    EXPECT_EQ(File(), "/a/\n\tx\n/a/b/\n/a/b/c/\n\ty\n/a/|<D>1\n");
    EXPECT_EQ(Node(*index, "/a"), "0x0");
    EXPECT_EQ(Node(*index, "/a/b/c"), "0x0");
    EXPECT_FALSE(index->IsWritten("/a/b/c", BDirChangeItemFlags::DIRCHANGE_WRITTEN));
    EXPECT_EQ(CurrentItems(*index, "/a/b/c"), "") << "a map cached before the deletion is gone";

    // Added again: a new folder line; only the new blocks are read.
    ASSERT_FALSE(Add("/a/b/c", FileItems({{"z", 0}})).IsError());
    EXPECT_EQ(CurrentItems(*index, "/a/b/c"), "z");
    // The line for x is still in the file, but /a's old block no longer counts, and adding a
    // folder beneath it does not bring it back.
    EXPECT_EQ(CurrentItems(*index, "/a"), "");
}

TEST_F(WriteTest, DeletingWhatHasNoOwnNodeChangesNothing)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a/b", FileItems({})).IsError());
    std::string before = File();
    // An unknown folder is a success, not an error, and must leave no deleted line behind.
    EXPECT_FALSE(index->DeleteCurrentFolder("/nowhere", FXLOC, "").IsError());
    EXPECT_EQ(File(), before);
}

TEST_F(WriteTest, AppendedItemsReachACachedMapAndTheRewrite)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a", FileItems({{"x", 0}})).IsError());
    // This read caches the map with x alone; the next add has to reach that map too, or y would be
    // missing below.
    EXPECT_EQ(CurrentItems(*index, "/a"), "x");
    ASSERT_FALSE(Add("/a", FileItems({{"y", 0}})).IsError());
    EXPECT_EQ(CurrentItems(*index, "/a"), "x,y");
    ASSERT_FALSE(index->UpdateCurrentDirChangeFile().IsError());
    EXPECT_EQ(File(), "/a/\n\tx\n\ty\n");
}

TEST_F(WriteTest, AFolderDeletedAndAddedAgainIsNotWrittenAsDeleted)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a", FileItems({{"x", 0}})).IsError());
    ASSERT_FALSE(index->DeleteCurrentFolder("/a", FXLOC, "").IsError());
    ASSERT_FALSE(Add("/a", FileItems({{"z", 0}})).IsError());
    // Before this rewrite the file still holds the block with x and the deletion line. The rewrite
    // works from the live state, so only the folder and z remain.
    ASSERT_FALSE(index->UpdateCurrentDirChangeFile().IsError());
    EXPECT_EQ(File(), "/a/\n\tz\n");
    CPathCacheFlatFileIndexPtr reloaded = MakeIndex();
    ASSERT_FALSE(reloaded->SetCurrentBackingFile(path, nullptr).IsError());
    EXPECT_EQ(CurrentItems(*reloaded, "/a"), "z");
}

TEST_F(WriteTest, RawLinesAreWrittenAsGivenAndBlankOnesRefused)
{
    index->AddSurface("/a");
    ASSERT_FALSE(Add("/a", FileItems({{"x", 0}})).IsError());
    ASSERT_FALSE(index->RawWriteLineCurrent("Version2|raw").IsError());
    // One blank piece is enough to refuse the whole text: the middle of "a\n\nb", the end of
    // "a\n", and a lone carriage return. The file comparison at the end shows that not even the
    // "a" of a refused text was written.
    for (const char* blank : {"", "\r", "a\n\nb", "a\n"}) {
        CZuError e = index->RawWriteLineCurrent(blank);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << "[" << blank << "] " << e.AsString();
    }
    // The raw line ended /a's block: its next items get a folder line again.
    ASSERT_FALSE(Add("/a", FileItems({{"y", 0}})).IsError());
    EXPECT_EQ(File(), "/a/\n\tx\nVersion2|raw\n/a/\n\ty\n");
}

TEST_F(WriteTest, WriteFailuresAreReported)
{
    index->AddSurface("/a");
    {
        // The folder line takes 4 bytes, and the item line alone is longer than the 8 allowed, so
        // the add cannot complete. The inner block confines the limit to this call.
        CScopedFileSizeLimit limit(8);
        CZuError e = Add("/a", FileItems({{"xxxxxxxxxxxxxxxx", 0}}));
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
    }
    {
        SCOPED_TRACE("a raw line into a stream that is not open");
        // Never given a backing file, so the write itself must report the failure, with the same
        // code as above.
        CPathCacheFlatFileIndex unopened;
        CZuError e = unopened.RawWriteLineCurrent("line");
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to write to backing file"), std::string::npos);
    }
}

TEST_F(WriteTest, PreviousBlocksAreCopiedWithoutTheCollectMark)
{
    // /a/b lies below the copied folder and goes along, /z does not. Of x's two fields, <FID> is
    // kept and <IS> is dropped.
    zutest::WriteFile(dir.File("previous.kxf"), "/a/\n\tx|<FID>0x0000000000000003|<IS>1\n/a/b/\n\ty\n/z/\n\tq\n");
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("previous.kxf"), nullptr).IsError());
    index->AddSurface("/a");
    ASSERT_FALSE(index->CopyBlockFromPrevDCToCurDC("/a").IsError());
    EXPECT_EQ(File(), "/a/\n\tx|<FID>0x0000000000000003\n/a/b/\n\ty\n");
    // A folder absent from the previous file is a success that writes nothing.
    EXPECT_FALSE(index->CopyBlockFromPrevDCToCurDC("/missing").IsError());
    EXPECT_EQ(File(), "/a/\n\tx|<FID>0x0000000000000003\n/a/b/\n\ty\n");
}

} // namespace
