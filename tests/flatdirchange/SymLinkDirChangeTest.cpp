/*
 * Checks a tracker that keeps one tree of folders with flags for three sources: the previous file,
 * the current file and the current collect. Loading the previous file records each folder and the
 * byte segments of its item lines; AddItem does the same for current items from the offsets it is
 * given. A question about a file first looks up its folder and then, for the previous and the
 * current file, rereads that folder's segments to find the name. The names read last are kept in a
 * cache shared by all trackers, so the fixture and several loops clear it.
 */
#include "dirchange/Unix/SymLinkDirChange.h"
#include "FlatDirChangeTestSupport.h"
#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

// The low hex digit of the flags belongs to the previous file, the next to the current file and
// the third to the collect. In each digit 1 marks the folder itself and 2 a file in it, as in 0x1,
// 0x10 and 0x100 against 0x3, 0x30 and 0x300.
typedef BDirChangeItemFlags F;

// Every folder that holds a record, as "path=flags" in walk order.
class CListFolders : public CPathCacheOrderedTWalkCallback<PathCacheNodePtr> {
public:
    bool OnNode(const std::string& path, const std::string& /*name*/, int /*depth*/, BPathCacheNodeFlags /*flags*/,
                const PathCacheNodePtr& data) override
    {
        // Nodes made only as parents of deeper folders have no record and are left out of the
        // text.
        if (data) {
            char flags[16];
            std::snprintf(flags, sizeof(flags), "0x%x", static_cast<unsigned int>(data->m_flags));
            if (!text.empty()) text += " ";
            text += path + "=" + flags;
        }
        // Returning true lets the walk go on to the next node.
        return true;
    }
    std::string text;
};

std::string Folders(SymLinkDirChange& tracker)
{
    CListFolders list;
    tracker.GetTree()->Walk(list);
    return list.text;
}

PathCacheNodePtr Record(SymLinkDirChange& tracker, const std::string& folder)
{
    CSymLinkTree::CacheNodePtr node;
    // A search can also end at an ancestor of the folder. Only an exact hit counts, otherwise the
    // result is an empty pointer, so callers that dereference it must ask for a recorded folder.
    if (tracker.GetTree()->Search(folder, node) != EPathCacheResult::PATHCACHE_RESULT_SELF) return PathCacheNodePtr();
    return node->GetData();
}

// Stands for "not found" and keeps that apart from a folder found with flags of 0.
const unsigned int kNone = 0xFFFFFFFFu;
unsigned int FlagsOf(SymLinkDirChange& tracker, const std::string& path)
{
    BDirChangeItemFlags flags;
    if (tracker.search(path, flags) != EPathCacheResult::PATHCACHE_RESULT_SELF) return kNone;
    return flags;
}

CZuError Add(SymLinkDirChange& tracker, const std::string& path, unsigned int flags, int64_t offset = 0)
{
    // The offset is the position in the current file that the item reports. Tests that look only
    // at flags leave it at 0.
    return tracker.AddItem(path, BDirChangeItemFlags(flags), std::string(), boost::make_shared<SymLinkItemInfo>(offset));
}

SymLinkItemInfoPtr FileInfo(const std::string& name, uint64_t word = 0)
{
    SymLinkItemInfoPtr info = boost::make_shared<SymLinkItemInfo>(name);
    info->m_word = word;
    return info;
}

// The six-line file: header (9 bytes), /a (3), x, y (3 each), /b, z.
const char kPrevious[] = "Version2\n/a\n\tx\n\ty\n/b\n\tz\n";

class SymLinkDirChangeTest : public ::testing::Test {
protected:
    // The cache is static and outlives a tracker, so names left by one test could answer a
    // question in the next.
    void SetUp() override { FileRegistry::clearCache(); }
    void TearDown() override
    {
        // Disarms an allocation failure that a test armed but did not reach or reset, so it cannot
        // hit the next test.
        FXFaultInjection::Reset();
        FileRegistry::clearCache();
    }

    // A tracker that loaded text as its previous file.
    void Load(SymLinkDirChange& tracker, const std::string& text, ContentMapperAPI* mapper = nullptr)
    {
        zutest::WriteFile(dir.File("previous.kxf"), text);
        tracker.setPDFInfo(FileInfo(dir.File("previous.kxf")));
        CZuError e = tracker.LoadFile(dir.File("previous.kxf"), mapper);
        // A failed assertion here leaves only this helper. The calling test goes on, with its
        // failure already recorded.
        ASSERT_FALSE(e.IsError()) << e.AsString();
        ASSERT_TRUE(tracker.IsPreviousDirChangeLoaded());
    }

    zutest::CTempDir dir;
};

} // namespace

TEST_F(SymLinkDirChangeTest, LoadRecordsFoldersAndTheirSegments)
{
    SymLinkDirChange tracker;
    Load(tracker, kPrevious);
    // Two folders come from five lines after the header. Item lines create no nodes, and 0x1 alone
    // shows that they do not add the file bit to a folder already recorded.
    EXPECT_EQ(Folders(tracker), "/a=0x1 /b=0x1");
    // The last folder's segment ends at the end of the file.
    EXPECT_EQ(fdctest::Segments(*Record(tracker, "/a")->m_previousRegistry), "12-21");
    EXPECT_EQ(fdctest::Segments(*Record(tracker, "/b")->m_previousRegistry), "21-24");
    // The two files have a registry each, so loading the previous file leaves the current one
    // empty.
    EXPECT_EQ(fdctest::Segments(*Record(tracker, "/a")->m_currentRegistry), "");

    struct Row {
        const char* path;
        bool inPrevious;
    };
    const Row rows[] = {{"/a/x", true}, {"/a/y", true}, {"/a/z", false}, {"/b/z", true}, {"/b/x", false},
                        {"/c/x", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(tracker.IsItemInPreviousJob(row.path, F::PD_FILE), row.inPrevious);
    }
    // The cache holds the folder asked last; a question elsewhere reloads.
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/a/x", F::PD_FILE));
    EXPECT_EQ(FileRegistry::GetCachedNames(), (std::set<std::string>{"x", "y"}));
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/b/z", F::PD_FILE));
    EXPECT_EQ(FileRegistry::GetCachedNames(), (std::set<std::string>{"z"}));

    // Folder questions are settled by the flags of the record alone. "/a" has only the previous
    // bit, so the same folder is absent from the other two sources.
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/a", F::PREVIOUSDIRCHANGE));
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/a", F::CURRENTDIRCHANGE));
    EXPECT_FALSE(tracker.IsItemInCurrentCollect("/a", F::CURRENTCOLLECT));
    // A file asked with the collect bit alone is answered from its folder.
    EXPECT_FALSE(tracker.IsItemInCurrentCollect("/a/x", F::CC_FILE));
}

TEST_F(SymLinkDirChangeTest, LineRulesOfThePreviousFile)
{
    const std::string longName(70000, 'n');
    struct Row {
        const char* name;
        std::string content;
        std::string folders;
    };
    // The folders are listed in walk order, which is sorted and not the order of the lines. A
    // header is recognised only as a complete first line ending in a plain line feed; in any other
    // shape the text becomes a folder and gains a leading slash.
    const Row rows[] = {
        {"an empty file", "", ""},
        {"the header is skipped", "Version2\n/a\n", "/a=0x1"},
        {"the header text on a later line is a folder", "/a\nVersion2\n", "/Version2=0x1 /a=0x1"},
        {"a header ending in a carriage return is a folder", "Version2\r\n/a\n", "/Version2=0x1 /a=0x1"},
        {"a header without a line feed is a folder", "Version2", "/Version2=0x1"},
        {"lines are cut at their first carriage return", "/a\rb\n/c\r\n", "/a=0x1 /c=0x1"},
        {"a line longer than 65,535 bytes is one line", "/" + longName + "\n\tf\n", "/" + longName + "=0x1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SymLinkDirChange tracker;
        Load(tracker, row.content);
        EXPECT_EQ(Folders(tracker), row.folders);
    }

    SymLinkDirChange tracker;
    // The long name is used both as folder and as item, so the reread must handle long lines just
    // as the load does. The short item f between them must not be lost either.
    Load(tracker, "/" + longName + "\n\tf\n\t" + longName + "\n");
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/" + longName + "/f", F::PD_FILE));
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/" + longName + "/" + longName, F::PD_FILE));
}

// Files of the previous job that the rereading once missed (and so backed up
// again): each row is the smallest previous file that showed it.
TEST_F(SymLinkDirChangeTest, EveryFileOfThePreviousFileIsFoundAgain)
{
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> found;
        std::vector<std::string> notFound;
        std::string segmentsOfA;
    };
    const Row rows[] = {
        {"a folder line that repeats the folder before it", "/a\n\tx\n/a\n\ty\n/b\n\tz\n",
         {"/a/x", "/a/y", "/b/z"}, {"/b/y"}, "3-6,9-15"},
        {"the same folder written another way", "/a\n\tx\n/a/\n\ty\n", {"/a/x", "/a/y"}, {}, "3-6,10-13"},
        // Found by fuzzing: the file lines before the first folder line
        // opened the root's segment, and the root's folder line ended it.
        {"file lines before the root's folder line", "\tx\n\tk/n\n\tz\n\tw\n/\n\ty\n/a\n", {"/w", "/y"}, {}, "22-22"},
        {"an item line holding a slash", "/a\n\tx\n\tsub/w\n\ty\n/b\n\tz\n", {"/a/x", "/a/y", "/b/z"},
         {"/a/sub/w", "/b/y"}, "3-19"},
        // The registry cuts a name at its last carriage return only, where
        // the loader cuts its lines at the first.
        {"a name with carriage returns inside", "/a\n\tx\rjunk\n\ty\r\r\n", {"/a/x", "/a/y\r"},
         {"/a/x\rjunk", "/a/y"}, "3-16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row uses the same file name and folder "/a", so names cached for the row before
        // could answer for this one.
        FileRegistry::clearCache();
        SymLinkDirChange tracker;
        Load(tracker, row.content);
        EXPECT_EQ(fdctest::Segments(*Record(tracker, "/a")->m_previousRegistry), row.segmentsOfA);
        for (const std::string& path : row.found) EXPECT_TRUE(tracker.IsItemInPreviousJob(path, F::PD_FILE)) << path;
        for (const std::string& path : row.notFound)
            EXPECT_FALSE(tracker.IsItemInPreviousJob(path, F::PD_FILE)) << path;
    }
}

TEST_F(SymLinkDirChangeTest, MapperTurnsProxyFoldersIntoHostFolders)
{
    fdctest::CPrefixMapper mapper;
    SymLinkDirChange tracker;
    // The tree is built from mapped paths while the file keeps the proxy ones. Questions must
    // therefore use "/host/d", and the proxy path is unknown to the tracker afterwards.
    Load(tracker, "Version2\n/proxy/d\n\tf\n/bad/e\n\tg\n", &mapper);
    // A folder the mapper cannot map keeps the line's own path.
    EXPECT_EQ(Folders(tracker), "/bad/e=0x1 /host/d=0x1");
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/host/d/f", F::PD_FILE));
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/bad/e/g", F::PD_FILE));
    EXPECT_FALSE(tracker.IsItemInPreviousJob("/proxy/d/f", F::PD_FILE));
}

TEST_F(SymLinkDirChangeTest, LoadErrors)
{
    SymLinkDirChange tracker;
    CZuError e = tracker.LoadFile(dir.File("missing.kxf"), nullptr);
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed to open previous DirChange file, FileName=" + dir.File("missing.kxf")),
              std::string::npos);
    EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());

    // A folder that cannot be stored makes the load fail: what it lost would
    // look new.
    zutest::WriteFile(dir.File("previous.kxf"), kPrevious);
    zutest::CCaptureLog log;
    // Arms the very next allocation to fail, which strikes while the first folder, "/a", is being
    // stored.
    FXFaultInjection::FailAllocationAfter(0);
    e = tracker.LoadFile(dir.File("previous.kxf"), nullptr);
    FXFaultInjection::Reset();
    // The load does not stop at the lost folder, as "/b" below shows, but it still returns the
    // error and does not count as loaded.
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(log.Writer().Contains("Cannot add folder '/a' to container, error="));
    EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
    // The folder came back with its first file line, under that line's flags.
    EXPECT_EQ(Folders(tracker), "/a=0x3 /b=0x1");
}

TEST_F(SymLinkDirChangeTest, CurrentFileSegmentsUnderBothOffsetConventions)
{
    // The current file as the scan writes it; the scan's first item lies in
    // the previous file's last folder.
    const std::string current = "Version2\n/b\n\tn1\n/c\n\tn2\n\tn3\n";
    struct Row {
        const char* name;
        int64_t folderB, fileB, folderC, fileC;
    };
    // Either convention must lead to the same names: a reread that starts at the folder line has
    // to pass over that line, and one that starts at the first item must not skip it.
    const Row rows[] = {
        {"offsets at the folder lines", 9, 9, 16, 16},
        {"offsets at the first item lines", 12, 12, 19, 19},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows reread files of the same names, so the second must not be answered from the
        // names of the first.
        FileRegistry::clearCache();
        SymLinkDirChange tracker;
        Load(tracker, kPrevious);
        zutest::WriteFile(dir.File("current.kxf"), current);
        SymLinkItemInfoPtr info = FileInfo(dir.File("current.kxf"), 77);
        tracker.setCDFInfo(info);
        EXPECT_EQ(tracker.GetCDFInfo().m_word, 77u);
        EXPECT_EQ(info->m_fileName, dir.File("current.kxf"));
        ASSERT_FALSE(Add(tracker, "/b", F::CURRENTDIRCHANGE, row.folderB).IsError());
        ASSERT_FALSE(Add(tracker, "/b/n1", F::CURRENTDIRCHANGE | F::CD_FILE, row.fileB).IsError());
        ASSERT_FALSE(Add(tracker, "/c", F::CURRENTDIRCHANGE, row.folderC).IsError());
        ASSERT_FALSE(Add(tracker, "/c/n2", F::CURRENTDIRCHANGE | F::CD_FILE, row.fileC).IsError());

        struct Ask {
            const char* path;
            bool inCurrent;
        };
        // n3 was not added at all, yet it is found because it lies in the segment of "/c". n1
        // belongs to "/b" and must not show up under "/c".
        const Ask asks[] = {{"/b/n1", true}, {"/b/n2", false}, {"/c/n2", true}, {"/c/n3", true}, {"/c/n1", false}};
        for (const Ask& ask : asks) {
            SCOPED_TRACE(ask.path);
            EXPECT_EQ(tracker.IsItemInCurrentDirChange(ask.path, F::CD_FILE), ask.inCurrent);
        }
        // The previous file's segments are not moved by current items.
        EXPECT_TRUE(tracker.IsItemInPreviousJob("/b/z", F::PD_FILE));
        EXPECT_FALSE(tracker.IsItemInPreviousJob("/b/n1", F::PD_FILE));
        EXPECT_FALSE(tracker.IsItemInPreviousJob("/c/n2", F::PD_FILE));
        // The file n1 has no node of its own. Its bits 0x10 and 0x20 were merged into the record
        // of "/b", beside the 0x1 from the load.
        EXPECT_EQ(FlagsOf(tracker, "/b"), 0x1u | 0x10u | 0x20u);
    }
}

TEST_F(SymLinkDirChangeTest, QuestionsBelowARecordedFolderAnswerFalse)
{
    SymLinkDirChange tracker;
    Load(tracker, kPrevious);
    // Now "/a" carries the folder bits of all three sources, 0x111. A lookup that took this
    // ancestor for the folder asked about would answer true everywhere below.
    ASSERT_FALSE(Add(tracker, "/a", F::CURRENTDIRCHANGE | F::CURRENTCOLLECT).IsError());
    // Emptied here so that the check after the loop proves that none of the questions read names
    // from a file.
    FileRegistry::clearCache();
    const char* paths[] = {"/a/sub", "/a/sub/deep"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        for (unsigned int asked : {0x1u, 0x10u, 0x100u}) {
            // An extra bit that the questions do not concern. It makes any overwriting of the
            // caller's flags visible, because flags must stay as they were when the answer is
            // false.
            BDirChangeItemFlags flags(asked | F::COLLECT_WRITTEN);
            EXPECT_FALSE(tracker.IsItemInPreviousJob(path, flags, F::PREVIOUSDIRCHANGE));
            EXPECT_FALSE(tracker.IsItemInCurrentDirChange(path, flags, F::CURRENTDIRCHANGE));
            EXPECT_FALSE(tracker.IsItemInCurrentCollect(path, flags, F::CURRENTCOLLECT));
            EXPECT_EQ(static_cast<unsigned int>(flags), asked | F::COLLECT_WRITTEN);
        }
        // A file in such a folder is not looked up at all.
        const std::string file = std::string(path) + "/f";
        for (unsigned int asked : {0x3u, 0x30u, 0x300u}) {
            BDirChangeItemFlags flags(asked);
            EXPECT_FALSE(tracker.IsItemInPreviousJob(file, flags, F::PREVIOUSDIRCHANGE));
            EXPECT_FALSE(tracker.IsItemInCurrentDirChange(file, flags, F::CURRENTDIRCHANGE));
            EXPECT_FALSE(tracker.IsItemInCurrentCollect(file, flags, F::CURRENTCOLLECT));
            EXPECT_EQ(static_cast<unsigned int>(flags), asked);
        }
    }
    EXPECT_TRUE(FileRegistry::GetCachedNames().empty());

    // The reference forms give back the folder's flags when found.
    BDirChangeItemFlags flags(F::PD_FILE);
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/a/x", flags, F::PREVIOUSDIRCHANGE));
    // The value passed in is replaced, not merged: the result is exactly the 0x111 of "/a",
    // without the file bit that was asked with.
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x111u);
    flags = BDirChangeItemFlags(F::CC_FILE);
    // For the collect, the folder's bit decides for every file in it. No name is looked up, so
    // even a file that does not exist is reported.
    EXPECT_TRUE(tracker.IsItemInCurrentCollect("/a/anything", flags, F::CURRENTCOLLECT));
}

TEST_F(SymLinkDirChangeTest, AddItemMergesFlags)
{
    struct Row {
        const char* name;
        std::vector<unsigned int> reports;
        unsigned int expected;
    };
    // Each row reports the same folder several times. For example 0x10 followed by 0x40 stays
    // 0x10, while 0x40 followed by 0x10 drops 0x40. A first report is stored as it comes, which is
    // why 0x41 keeps both bits.
    const Row rows[] = {
        {"a current folder is not demoted to an ancestor", {0x10, 0x40}, 0x10},
        {"an ancestor reported as an item loses the ancestor bit", {0x40, 0x10}, 0x10},
        {"an ancestor reported again stays one", {0x40, 0x40}, 0x40},
        {"collect flags reach a folder recorded first", {0x10, 0x100}, 0x110},
        {"previous flags leave a recorded folder alone", {0x1, 0x3}, 0x1},
        {"the first report keeps its flags", {0x1 | 0x40}, 0x41},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SymLinkDirChange tracker;
        for (unsigned int flags : row.reports) ASSERT_FALSE(Add(tracker, "/d", flags).IsError());
        EXPECT_EQ(FlagsOf(tracker, "/d"), row.expected);
    }
}

TEST_F(SymLinkDirChangeTest, AddItemErrors)
{
    SymLinkDirChange tracker;
    // Both a null pointer and an info of the base type are refused: the item needs a
    // SymLinkItemInfo to supply its offset.
    for (const FVBasePtr& info : {FVBasePtr(), boost::make_shared<FVBase>()}) {
        CZuError e = tracker.AddItem("/d", BDirChangeItemFlags(F::CURRENTDIRCHANGE), std::string(), info);
        ASSERT_TRUE(e.IsError());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EINVAL));
        EXPECT_NE(e.AsString().find("itemInfo is not provided for SymLink content"), std::string::npos);
    }
    // A refused item leaves no folder behind.
    EXPECT_EQ(Folders(tracker), "");

    // "/e" is new, so the first allocation is part of inserting its folder, and the error is about
    // the insertion.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = Add(tracker, "/e", F::CURRENTDIRCHANGE);
    FXFaultInjection::Reset();
    ASSERT_TRUE(e.IsError());
    EXPECT_NE(e.AsString().find("Folder '/e' not found nor inserted"), std::string::npos);

    // The folder node exists (made for its child) but its record cannot be.
    ASSERT_FALSE(Add(tracker, "/p/q", F::CURRENTDIRCHANGE).IsError());
    FXFaultInjection::FailAllocationAfter(0);
    e = Add(tracker, "/p", F::CURRENTDIRCHANGE);
    FXFaultInjection::Reset();
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOMEM));
    EXPECT_NE(e.AsString().find("can't allocate PathCacheNode object"), std::string::npos);
    // Content without a record is not found, and the walk still marks it.
    EXPECT_EQ(FlagsOf(tracker, "/p"), kNone);
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/p", F::CURRENTDIRCHANGE));
    // The walk runs with allocation working again and gives "/p" the record it lacked, because its
    // child "/p/q" is a current folder.
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    EXPECT_EQ(FlagsOf(tracker, "/p"), static_cast<unsigned int>(F::CD_INTERMEDIATE));
}

TEST_F(SymLinkDirChangeTest, IdentifyIntermediateNodesMarksUnmarkedAncestors)
{
    SymLinkDirChange tracker;
    ASSERT_FALSE(Add(tracker, "/m", F::CURRENTDIRCHANGE).IsError());
    ASSERT_FALSE(Add(tracker, "/m/n/o/p", F::CURRENTDIRCHANGE).IsError());
    ASSERT_FALSE(Add(tracker, "/q/r", F::CURRENTCOLLECT).IsError());
    ASSERT_FALSE(Add(tracker, "/s/t", F::PREVIOUSDIRCHANGE).IsError());
    // The file's flags go to its folder "/s/t", which becomes 0x1 + 0x100 + 0x200 = 0x301.
    ASSERT_FALSE(Add(tracker, "/s/t/f", F::CURRENTCOLLECT | F::CC_FILE).IsError());
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    // /m stops the marking above /m/n; /m itself marks the root.
    EXPECT_EQ(Folders(tracker), "/=0x880 /m=0x10 /m/n=0x80 /m/n/o=0x80 /m/n/o/p=0x10 /q=0x800 /q/r=0x100 "
                                "/s=0x800 /s/t=0x301");
    // A second walk changes nothing.
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    EXPECT_EQ(Folders(tracker), "/=0x880 /m=0x10 /m/n=0x80 /m/n/o=0x80 /m/n/o/p=0x10 /q=0x800 /q/r=0x100 "
                                "/s=0x800 /s/t=0x301");
}

TEST_F(SymLinkDirChangeTest, ItemInfosOfTheTwoFiles)
{
    SymLinkDirChange tracker;
    SymLinkItemInfoPtr previous = FileInfo("/jr/previous.kxf", 5);
    tracker.setPDFInfo(previous);
    EXPECT_EQ(tracker.GetPDFInfo().m_fileName, "/jr/previous.kxf");
    // For the previous file only the name is taken over and the word stays 0, while the caller's
    // object keeps its 5. For the current file, below, the word is taken over too.
    EXPECT_EQ(tracker.GetPDFInfo().m_word, 0u);
    EXPECT_EQ(previous->m_word, 5u);
    tracker.setCDFInfo(FileInfo("/jr/current.kxf", 9));
    EXPECT_EQ(tracker.GetCDFInfo().m_fileName, "/jr/current.kxf");
    EXPECT_EQ(tracker.GetCDFInfo().m_word, 9u);

    // The item info handed to search is left untouched.
    ASSERT_FALSE(Add(tracker, "/d", F::CURRENTDIRCHANGE).IsError());
    FVBasePtr info = boost::make_shared<SymLinkItemInfo>(42);
    // search reports through flags and its result. The info is passed only to show that its offset
    // of 42 survives the call.
    BDirChangeItemFlags flags;
    EXPECT_EQ(tracker.search("/d", flags, info), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_EQ(static_cast<SymLinkItemInfo*>(info.get())->m_offset, 42);
}
