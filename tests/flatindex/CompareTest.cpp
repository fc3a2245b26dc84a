// The compare walks and the item comparison: the exact call sequences, the
// handlers that opt out with 50, cancellation and read failures.
#include "FlatIndexTestSupport.h"

#include "flatindex/PathCacheFlatFileIndexPrivate.h"

#include <set>

using fitest::MakeIndex;

namespace {

// Records every call as "<handler> <path>"; the handlers named in `drop`
// answer 50, the one named in `fail` answers Win32 5; folders in `recurse`
// get the recurse flag set. IsAborted answers true from call `abortAt` on.
class CRecorder : public CPathCacheFlatFileIndexCompareCallback {
public:
    // The count goes up before it is tested, so abortAt = 1 cancels at the first check, and the
    // same counter tells a test how many checks a walk made.
    bool IsAborted() override { return ++aborts >= abortAt; }
    CZuError OnInIndex1(const std::string& path, const CacheNodePtr&) override { return Call("F1", path); }
    CZuError OnInIndex1RecurseIntoDeletedFolder(const std::string& path, const CacheNodePtr&, bool& r) override
    {
        r = recurse.count(path) != 0;
        return Call("R1", path);
    }
    CZuError OnInIndex1(const std::string& path, const std::string&, const std::string&, const FVBasePtr&) override
    {
        return Call("I1", path);
    }
    CZuError OnInIndex2(const std::string& path, const CacheNodePtr&) override { return Call("F2", path); }
    CZuError OnInIndex2(const std::string& path, const std::string&, const std::string&, const FVBasePtr&) override
    {
        return Call("I2", path);
    }
    CZuError OnInBothIndexes(const std::string& path, const CacheNodePtr&, const CacheNodePtr& node2) override
    {
        // Tells the two walks apart: the expected lists show FB for the member walk, where the
        // second node is empty, and FB2 for the static walk, where each index brings its own node.
        return Call(node2 ? "FB2" : "FB", path);
    }
    CZuError OnInBothIndexes(const std::string& path, const std::string&, const std::string&, const FVBasePtr&,
                             const FVBasePtr&) override
    {
        return Call("IB", path);
    }

    std::string Calls() const
    {
        std::string text;
        for (const std::string& c : calls) text += (text.empty() ? "" : ", ") + c;
        return text;
    }

    std::set<std::string> drop;
    std::set<std::string> recurse;
    std::string fail;
    int abortAt = 1 << 30;
    int aborts = 0;
    std::vector<std::string> calls;

private:
    // Records the call first, so a handler that opts out or fails still shows up in Calls(). A
    // name in both drop and fail answers 50, because drop is looked at first.
    CZuError Call(const std::string& handler, const std::string& path)
    {
        calls.push_back(handler + " " + path);
        if (drop.count(handler) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 50);
        if (handler == fail) return FXErrorUtil::ErrorWin32(FXLOC, 5);
        return CZuError::Success();
    }
};

class CompareTest : public ::testing::Test {
protected:
    // Writes both texts to a new pair of files and loads them into one index. The files must stay
    // in place afterwards, because a walk reads the item blocks from them again.
    CPathCacheFlatFileIndexPtr Index(const std::string& previous, const std::string& current)
    {
        // The number goes up here and is reused for the current file, giving p1/c1, p2/c2 and so
        // on; a test that builds two indexes would otherwise overwrite the files of the first.
        std::string p = dir.File("p" + std::to_string(++files) + ".kxf");
        std::string c = dir.File("c" + std::to_string(files) + ".kxf");
        zutest::WriteFile(p, previous);
        zutest::WriteFile(c, current);
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        EXPECT_FALSE(index->SetPreviousBackingFile(p, nullptr).IsError());
        EXPECT_FALSE(index->SetCurrentBackingFile(c, nullptr).IsError());
        return index;
    }

    zutest::CTempDir dir;
    int files = 0;
};

// Runs the walk over one index's own previous and current file. A folder on both sides has its
// items compared before its own call, while a one-sided folder is reported first and its items
// follow if the walk descends.
TEST_F(CompareTest, MemberWalkTable)
{
    struct Case {
        const char* name;
        const char* previous;
        const char* current;
        DWORD options;
        std::set<std::string> drop;
        std::set<std::string> recurse;
        const char* calls;
        // One check is made for each folder visited, the root included, and one more before a
        // folder's items. Current-only /n with /n/s under options 1 gives root, /n, its items,
        // /n/s, its items: 5. With options 0 the walk goes no deeper than /n and makes 2.
        int aborts;
    };
    const Case cases[] = {
        {"a root without data: nothing but the abort checks", "", "", 0, {}, {}, "", 1},
        {"both sides: items in name order, then the folder", "/a/\n\ta\n\tb\n", "/a/\n\tb\n\tc\n", 0, {}, {},
         "I1 /a/a, IB /a/b, I2 /a/c, FB /a", 3},
        {"current side only, options 0: the subtree is skipped", "", "/n/\n\tx\n/n/s/\n\ty\n", 0, {}, {},
         "F2 /n", 2},
        {"current side only, options 1: items and subfolders", "", "/n/\n\tx\n/n/s/\n\ty\n", 1, {}, {},
         "F2 /n, I2 /n/x, F2 /n/s, I2 /n/s/y", 5},
        {"previous side only: asked, and descended when told", "/d/\n\tx\n/d/s/\n/e/\n\tz\n", "", 0, {}, {"/d"},
         "F1 /d, R1 /d, I1 /d/x, F1 /d/s, R1 /d/s, F1 /e, R1 /e", 5},
        {"a recurse question answered 50 is not asked again", "/d/\n\tx\n/e/\n", "", 0, {"R1"}, {},
         "F1 /d, R1 /d, F1 /e", 3},
        {"options 1 descends without asking", "/d/\n\tx\n", "", 1, {}, {}, "F1 /d, I1 /d/x", 3},
        {"a folder handler answering 50 is dropped, items go on", "", "/n/\n\tx\n/m/\n", 1, {"F2"}, {},
         "F2 /m, I2 /n/x", 5},
        {"the base answers 50 everywhere: each handler once", "/a/\n\ta\n\tb\n/p/\n", "/a/\n\tb\n\tc\n/c/\n", 0,
         {"FB", "I1", "IB", "I2", "F1", "F2", "R1"}, {}, "I1 /a/a, IB /a/b, I2 /a/c, FB /a, F2 /c, F1 /p, R1 /p", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPathCacheFlatFileIndexPtr index = Index(c.previous, c.current);
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        recorder->drop = c.drop;
        recorder->recurse = c.recurse;
        CZuError e = index->Compare(recorder, c.options);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ(recorder->Calls(), c.calls);
        EXPECT_EQ(recorder->aborts, c.aborts);
    }
}

// Compares index 1's previous file with index 2's current file. Here the folder call comes before
// its items, the reverse of the member walk, and the root is reported with an empty path, which
// leaves the bare "FB2 " at the head of each list.
TEST_F(CompareTest, StaticWalkTable)
{
    struct Case {
        const char* name;
        const char* previous1; // index 1's previous file
        const char* current2;  // index 2's current file
        DWORD options;
        const char* calls;
    };
    // In the second row /a has no data of its own in index 2, so it counts as on side 1 only; not
    // told to recurse, the walk skips that side and meets /a/b/c on side 2 alone. In the last row
    // '-' (0x2D) sorts below '/' (0x2F), so comparing whole paths would put /a-b before /a/z; the
    // walk finishes /a's subfolders first.
    const Case cases[] = {
        {"the worked example: /a/x on side 1 only, /b on side 2 only", "/a/\n/a/x/\n", "/a/\n/b/\n", 0,
         "FB2 , FB2 /a, F1 /a/x, R1 /a/x, F2 /b"},
        {"folders that only lead to others on side 2 keep the walk aligned", "/a/\n/a/b/\n/a/b/c/\n\tx\n",
         "/a/b/c/\n\tx\n\ty\n", 0, "FB2 , F1 /a, R1 /a, F2 /a/b/c"},
        {"the same, descending into one-sided folders", "/a/\n/a/b/\n/a/b/c/\n\tx\n", "/a/b/c/\n\tx\n\ty\n", 1,
         "FB2 , F1 /a, F1 /a/b, FB2 /a/b/c, IB /a/b/c/x, I2 /a/b/c/y"},
        {"items compared after the folder call", "/a/\n\tp\n", "/a/\n\tp\n\tq\n", 0,
         "FB2 , FB2 /a, IB /a/p, I2 /a/q"},
        {"siblings in byte order, a folder before its subfolders", "/B/\n/a/\n/a-b/\n", "/a/\n/a/z/\n/a-b/\n", 1,
         "FB2 , F1 /B, FB2 /a, F2 /a/z, FB2 /a-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPathCacheFlatFileIndexPtr index1 = Index(c.previous1, "");
        CPathCacheFlatFileIndexPtr index2 = Index("", c.current2);
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        CZuError e = CPathCacheFlatFileIndex::Compare(*index1, *index2, recorder, c.options);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ(recorder->Calls(), c.calls);
    }
}

TEST_F(CompareTest, AbortsErrorsAndTheCacheCapacity)
{
    CPathCacheFlatFileIndexPtr index = Index("/a/\n\tx\n/b/\n", "/a/\n\ty\n");
    index->SetDirchangeCacheCapacity(7);
    {
        SCOPED_TRACE("an abort at the first step");
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        recorder->abortAt = 1;
        CZuError e = index->Compare(recorder, 0);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995)) << e.AsString();
        EXPECT_EQ(recorder->Calls(), "");
    }
    {
        SCOPED_TRACE("an abort before a folder's items");
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        // The checks run root, /a, /a's items. The FB call for /a would follow the items, so
        // cancelling here leaves nothing recorded although the walk has already reached the
        // folder.
        recorder->abortAt = 3;
        EXPECT_TRUE(FXErrorUtil::IsWin32(index->Compare(recorder, 0), 995));
        EXPECT_EQ(recorder->Calls(), "") << "the root has no data; the third check is /a's items";
    }
    {
        SCOPED_TRACE("a handler's other error ends the walk with its message");
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        // /b is the one folder missing from the current file, so F1 is called there, after /a has
        // been compared. The 5 ends the walk, unlike the opt-out 50.
        recorder->fail = "F1";
        CZuError e = index->Compare(recorder, 0);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5));
        EXPECT_NE(e.AsString().find("OnOnlyInPreviousIndex"), std::string::npos) << e.AsString();
        recorder = boost::make_shared<CRecorder>();
        recorder->fail = "IB";
        recorder->drop = {"I1", "I2"};
        // The first index has x and y on opposite sides and would not call IB. With x in both
        // files the failure comes from an item, and the message names its folder.
        index = Index("/a/\n\tx\n", "/a/\n\tx\n");
        e = index->Compare(recorder, 0);
        EXPECT_NE(e.AsString().find("Compare failed, Name=[/a]"), std::string::npos) << e.AsString();
    }
}

TEST_F(CompareTest, TheCapacityComesBackOnEveryWayOut)
{
    zutest::WriteFile(dir.File("p.kxf"), "/a/\n\tx\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    index->SetDirchangeCacheCapacity(7);
    boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
    recorder->abortAt = 2;
    zutest::CCaptureLog log(2);
    EXPECT_TRUE(FXErrorUtil::IsWin32(index->Compare(recorder, 0), 995));
    EXPECT_TRUE(log.Writer().Contains("Changing the dirchange cache capacity to 2"));
    EXPECT_TRUE(log.Writer().Contains("Reverting the dirchange cache capacity to [7]"));
    // The previous file holds "/a/\n" and "\tx\n", 4 + 3 = 7 bytes; -1 stands for the current
    // file, which was not set.
    EXPECT_TRUE(log.Writer().Contains("PreviousBackingFileSize=[7], CurrentBackingFileSize=[-1]"));
}

TEST_F(CompareTest, AFolderThatCannotBeReadIsNoSuccess)
{
    CPathCacheFlatFileIndexPtr index = Index("/a/\n\tx\n/b/\n\ty\n", "/a/\n\tx\n/b/\n\ty\n");
    // The previous file goes away: its blocks can no longer be read.
    index->SetClosePreviousBackingFileAfterEachUse(true);
    EXPECT_EQ(fitest::PreviousItems(*index, "/a"), "x"); // and closes it
    // An unlinked file stays readable through a descriptor that is still open, so the close after
    // each use is what makes the next read fail with ENOENT.
    ASSERT_EQ(::unlink(index->GetPreviousBackingFilePath().c_str()), 0);
    boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
    CZuError e = index->Compare(recorder, 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(e.AsString().find("GetItems failed, Folder=[/a]"), std::string::npos) << e.AsString();
    // A failed folder does not stop the walk: /b is still visited, and the error returned at the
    // end names /a. An unread side must not pass for an empty one, or x would be reported as I2.
    EXPECT_EQ(recorder->Calls(), "FB /a, FB /b") << "no half-read items reported as added";

    CPathCacheFlatFileIndexPtr other = Index("", "/a/\n");
    e = CPathCacheFlatFileIndex::Compare(*index, *other, recorder, 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << "the static walk cannot open index 1's previous file";
}

TEST(FlatIndexItemCompare, MapsMergeInNameOrder)
{
    auto map = [](std::initializer_list<const char*> names) {
        FlatFileItemMapPtr m = boost::make_shared<FlatFileItemMap>();
        for (const char* n : names) (*m)[n] = FVBasePtr();
        return m;
    };
    struct Case {
        const char* name;
        FlatFileItemMapPtr one;
        FlatFileItemMapPtr two;
        // Passed by reference and carries the opt-outs: a set bit means the handler is still
        // asked, and an answer of 50 clears it for the caller too.
        DWORD mask;
        const char* calls;
        DWORD maskAfter;
    };
    // The merge takes the smaller name next: with {a, c} and {b, c}, a goes to I1, b is below c
    // and goes to I2, then the equal c goes to IB. An empty pointer counts as an empty map, and
    // 'A' (65) comes before 'a' (97).
    const Case cases[] = {
        {"two empty pointers", FlatFileItemMapPtr(), FlatFileItemMapPtr(), 0xFFFFFFFF, "", 0xFFFFFFFF},
        {"only in 2", map({}), map({"a", "b"}), 0xFFFFFFFF, "I2 /f/a, I2 /f/b", 0xFFFFFFFF},
        {"interleaved", map({"a", "c"}), map({"b", "c"}), 0xFFFFFFFF, "I1 /f/a, I2 /f/b, IB /f/c", 0xFFFFFFFF},
        {"case differs: byte order", map({"a"}), map({"A"}), 0xFFFFFFFF, "I2 /f/A, I1 /f/a", 0xFFFFFFFF},
        {"bit 18 clear passes over both", map({"a", "c"}), map({"c"}), 0xFFFBFFFF, "I1 /f/a", 0xFFFBFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
        DWORD mask = c.mask;
        EXPECT_FALSE(CPathCacheFlatFileIndexPrivate::Compare("/f", c.one, c.two, recorder, mask).IsError());
        EXPECT_EQ(recorder->Calls(), c.calls);
        EXPECT_EQ(mask, c.maskAfter);
    }
    boost::shared_ptr<CRecorder> recorder = boost::make_shared<CRecorder>();
    recorder->drop = {"I1"};
    DWORD mask = 0xFFFFFFFF;
    EXPECT_FALSE(CPathCacheFlatFileIndexPrivate::Compare("/f", map({"a", "b", "c"}), map({"c"}), recorder, mask).IsError());
    EXPECT_EQ(recorder->Calls(), "I1 /f/a, IB /f/c");
    // I1 answered 50 at a, so b is passed over without a call while c still reaches IB. Its bit is
    // 16: 0xFFFFFFFF without 0x00010000 is 0xFFFEFFFF.
    EXPECT_EQ(mask, 0xFFFEFFFFu);
    // Zero makes the next check cancel whatever the recorder has counted so far. I1's bit is
    // already clear, so no handler would be asked here and the 995 comes from the check itself.
    recorder->abortAt = 0;
    EXPECT_TRUE(FXErrorUtil::IsWin32(CPathCacheFlatFileIndexPrivate::Compare("/f", map({"a"}), map({}), recorder, mask), 995));
}

} // namespace
