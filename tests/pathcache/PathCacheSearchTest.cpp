/*
 * Checks inserts, searches, node links, flags and key order of the path trees, mostly by running
 * the same typed tests on the ordered and the unordered tree. An insert cuts the path into
 * components and creates the nodes on the way without content; a search then answers with the
 * nearest node on the path that has content. The result tells how far up that node lies: the path
 * itself, one component above, or further. Further tests cover failed allocations, shared
 * ownership and large trees, and paths that reuse the folder of an earlier insert or search.
 */
#include "pathcache/PathCacheOrderedT.h"
#include "pathcache/PathCacheUnorderedT.h"

#include "foundation/FaultInjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

typedef EPathCacheResult R;

// The test framework builds a new fixture for each test, so every test starts with an empty tree.
// Members are reached through this-> because the base class depends on the template parameter.
template <typename Tree>
class PathCacheSearch : public ::testing::Test {
protected:
    typedef typename Tree::CacheNodePtr NodePtr;

    // The node that a path names, found without regard to content.
    NodePtr NodeOf(const std::string& path)
    {
        // A path without a node of its own is recorded as a failure but doesn't stop the test, and
        // whatever node the search handed out is still returned.
        NodePtr n;
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, tree.SearchIgnoreContent(path, n)) << path;
        return n;
    }
    // Copies the names in the order the children are iterated, so comparing the result checks
    // order as well as contents.
    std::vector<std::string> ChildNames(const NodePtr& n)
    {
        std::vector<std::string> names;
        for (const auto& c : n->GetChildren()) names.push_back(c.first);
        return names;
    }

    Tree tree;
};

// Every TYPED_TEST below runs once for each tree, so an expectation written there must hold for
// both. Behaviour in which they differ belongs in a plain TEST.
typedef ::testing::Types<CPathCacheOrderedT<int>, CPathCacheUnorderedT<int>> Trees;
TYPED_TEST_SUITE(PathCacheSearch, Trees);

// Counts calls so that a test can tell whether the policy ran.
struct AddAndCount {
    // One counter serves the runs for both trees, so a test that reads it must first set it to 0.
    static int calls;
    // The returned value becomes the node's new data. Adding makes the result show both operands:
    // 10 stored and 5 given become 15, which neither keeping nor replacing would produce.
    static int OnExists(const int& stored, const int& value)
    {
        ++calls;
        return stored + value;
    }
};
int AddAndCount::calls = 0;

TYPED_TEST(PathCacheSearch, NewTreeHasAnEmptyRoot)
{
    auto root = this->tree.GetRoot();
    EXPECT_FALSE(root->IsContentPresent());
    EXPECT_TRUE(root->GetChildren().empty());
    EXPECT_FALSE(root->GetParent());
    EXPECT_EQ('/', this->tree.GetDelimiter());
    EXPECT_TRUE(this->tree.IsExposeRoot());
    EXPECT_FALSE(this->tree.IsWriteProtected());
    // A search that finds nothing must leave the caller's value alone, so v starts with a value
    // that no node holds.
    int v = 7;
    for (const char* p : {"", "/", "a", "a/b"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(R::PATHCACHE_RESULT_NONE, this->tree.Search(p, v));
        EXPECT_EQ(7, v);
        typename TestFixture::NodePtr n;
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.SearchIgnoreContent("", n));
        EXPECT_EQ(root, n);
    }
}

TYPED_TEST(PathCacheSearch, PathsFoldLeadingRepeatedAndOneTrailingDelimiter)
{
    ASSERT_FALSE(this->tree.Insert("/a/b", 1).IsError());
    auto b = this->NodeOf("/a/b");
    // Six spellings of one path: each must lead to the same node, with no extra child for the
    // doubled slashes.
    for (const char* p : {"/a/b", "a/b", "a//b", "//a/b", "a/b/", "///a///b/"}) {
        SCOPED_TRACE(p);
        typename TestFixture::NodePtr n;
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search(p, n));
        EXPECT_EQ(b, n);
        // Inserting over existing content succeeds but changes nothing, so the data read below is
        // still 1 and not 2.
        EXPECT_FALSE(this->tree.Insert(p, 2).IsError());
    }
    EXPECT_EQ(1, b->GetData());
    EXPECT_EQ(std::vector<std::string>{"b"}, this->ChildNames(this->NodeOf("a")));

    // Two trailing delimiters end in a child with the empty name.
    ASSERT_FALSE(this->tree.Insert("a/b//", 3).IsError());
    EXPECT_EQ(std::vector<std::string>{""}, this->ChildNames(b));
    int v = 0;
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("a/b//", v));
    EXPECT_EQ(3, v);
}

// Bytes compare as unsigned values: capitals come first, then "_" and the small letters, and the
// two UTF-8 bytes of the last name sort behind all ASCII. A signed comparison would put that name
// first.
TYPED_TEST(PathCacheSearch, ChildrenAreInByteOrder)
{
    for (const char* p : {"b", "a", "B", "ab", "A", "_", "\xC3\xA9"}) ASSERT_FALSE(this->tree.Insert(p, 1).IsError());
    std::vector<std::string> expected = {"A", "B", "_", "a", "ab", "b", "\xC3\xA9"};
    EXPECT_EQ(expected, this->ChildNames(this->tree.GetRoot()));
}

TYPED_TEST(PathCacheSearch, SearchAnswersTheNearestContentNode)
{
    ASSERT_FALSE(this->tree.Insert("a/b/c", 5).IsError());
    auto c = this->NodeOf("a/b/c");
    EXPECT_FALSE(this->NodeOf("a")->IsContentPresent());
    EXPECT_FALSE(this->NodeOf("a/b")->IsContentPresent());
    EXPECT_EQ(this->NodeOf("a/b"), c->GetParent());
    EXPECT_EQ(this->tree.GetRoot(), this->NodeOf("a")->GetParent());

    // atC says whether the node of a/b/c is the expected answer. Where it is false, the node
    // pointer must stay empty and the value must keep its -1.
    struct Row {
        const char* path;
        R::ENUM result;
        bool atC;
    } rows[] = {
        {"a/b/c", R::PATHCACHE_RESULT_SELF, true},     {"a/b", R::PATHCACHE_RESULT_NONE, false},
        {"a/b/c/d", R::PATHCACHE_RESULT_PARENT, true}, {"a/b/c/d/e", R::PATHCACHE_RESULT_ANCESTOR, true},
        {"a/x/y", R::PATHCACHE_RESULT_NONE, false},    {"a/b/c/", R::PATHCACHE_RESULT_SELF, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        typename TestFixture::NodePtr n;
        EXPECT_EQ(r.result, this->tree.Search(r.path, n));
        EXPECT_EQ(r.atC ? c : typename TestFixture::NodePtr(), n);
        int v = -1;
        EXPECT_EQ(r.result, this->tree.Search(r.path, v));
        EXPECT_EQ(r.atC ? 5 : -1, v);
    }

    // An ancestor with content above the parent, with a content node on the way.
    ASSERT_FALSE(this->tree.Insert("a", 9).IsError());
    // Distance counts path components, not existing nodes. For a/b/x the node a/b has no content,
    // so the answer comes from "a", two components up, and is ANCESTOR; for a/b the same node is
    // the PARENT.
    int v = 0;
    EXPECT_EQ(R::PATHCACHE_RESULT_ANCESTOR, this->tree.Search("a/b/x", v));
    EXPECT_EQ(9, v);
    EXPECT_EQ(R::PATHCACHE_RESULT_PARENT, this->tree.Search("a/b", v));
    EXPECT_EQ(R::PATHCACHE_RESULT_ANCESTOR, this->tree.Search("a/x/y/z", v));
    EXPECT_EQ(R::PATHCACHE_RESULT_PARENT, this->tree.Search("a/x", v));
    // The nearest content wins: c lies two components up with 5, ahead of "a" with 9 further
    // above.
    EXPECT_EQ(R::PATHCACHE_RESULT_ANCESTOR, this->tree.Search("a/b/c/d/e", v));
    EXPECT_EQ(5, v);
}

TYPED_TEST(PathCacheSearch, RootContentAnswersEveryPath)
{
    ASSERT_FALSE(this->tree.Insert("", 4).IsError());
    auto root = this->tree.GetRoot();
    EXPECT_TRUE(root->IsContentPresent());
    struct Row {
        const char* path;
        R::ENUM result;
    } rows[] = {
        {"x", R::PATHCACHE_RESULT_PARENT},
        {"x/y", R::PATHCACHE_RESULT_ANCESTOR},
        {"", R::PATHCACHE_RESULT_SELF},
        {"/", R::PATHCACHE_RESULT_SELF},
        {"//", R::PATHCACHE_RESULT_SELF}, // no empty-named child: the root itself
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        typename TestFixture::NodePtr n;
        EXPECT_EQ(r.result, this->tree.Search(r.path, n));
        EXPECT_EQ(root, n);
    }
    // "/" names the same root as "", so this insert meets existing content and the 4 stays.
    ASSERT_FALSE(this->tree.Insert("/", 8).IsError());
    EXPECT_EQ(4, root->GetData());
}

// "" and "/" name the root for searches exactly as for inserts; only "//"
// reaches the child with the empty name.
TYPED_TEST(PathCacheSearch, RootPathIsTheRootEvenBesideAnEmptyNamedChild)
{
    ASSERT_FALSE(this->tree.Insert("//", 2).IsError());
    auto empty = this->NodeOf("//");
    EXPECT_NE(this->tree.GetRoot(), empty);
    int v = 0;
    // The root has no content yet, and the content of its child with the empty name must not be
    // taken for it.
    EXPECT_EQ(R::PATHCACHE_RESULT_NONE, this->tree.Search("/", v));
    EXPECT_EQ(R::PATHCACHE_RESULT_NONE, this->tree.Search("", v));
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("//", v));
    EXPECT_EQ(2, v);

    // With 1 in the root and 2 in the child with the empty name, the value read back tells which
    // of the two nodes answered.
    ASSERT_FALSE(this->tree.Insert("/", 1).IsError());
    for (const char* p : {"", "/"}) {
        SCOPED_TRACE(p);
        typename TestFixture::NodePtr n;
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search(p, v));
        EXPECT_EQ(1, v);
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.SearchIgnoreContent(p, n));
        EXPECT_EQ(this->tree.GetRoot(), n);
    }
}

TYPED_TEST(PathCacheSearch, UpdatePolicyRunsOnlyOnContentNodes)
{
    AddAndCount::calls = 0;
    ASSERT_FALSE(this->tree.Insert("a/b/c", 1).IsError());
    // a/b exists only as an intermediate node: the value goes in directly.
    ASSERT_FALSE(this->tree.template InsertOrUpdate<AddAndCount>("a/b", 10).IsError());
    EXPECT_EQ(0, AddAndCount::calls);
    ASSERT_FALSE(this->tree.template InsertOrUpdate<AddAndCount>("a/b", 5).IsError());
    EXPECT_EQ(1, AddAndCount::calls);
    // The root holds no content at first, so 3 goes in without the policy. The next call names the
    // same root by "" and runs it: 3 + 4 = 7, the second counted call.
    ASSERT_FALSE(this->tree.template InsertOrUpdate<AddAndCount>("/", 3).IsError());
    ASSERT_FALSE(this->tree.template InsertOrUpdate<AddAndCount>("", 4).IsError());
    EXPECT_EQ(2, AddAndCount::calls);
    EXPECT_EQ(7, this->tree.GetRoot()->GetData());
    int v = 0;
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("a/b", v));
    EXPECT_EQ(15, v);
    // An update of a/b must not reach the content node below it.
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("a/b/c", v));
    EXPECT_EQ(1, v);
}

TYPED_TEST(PathCacheSearch, SearchOrInsertCreatesOnceAndKeepsData)
{
    typename TestFixture::NodePtr n;
    // Set to NONE so that SELF can only come from the call, which reports SELF for a node it has
    // just created too.
    R r = R::PATHCACHE_RESULT_NONE;
    ASSERT_FALSE(this->tree.SearchOrInsert("a/b", n, r).IsError());
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, r);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->IsContentPresent());
    EXPECT_EQ(0, n->GetData());
    EXPECT_FALSE(this->NodeOf("a")->IsContentPresent());
    // GetData gives access to the stored value itself, so the 6 written here must still be there
    // when the same path is looked up again.
    n->GetData() = 6;

    typename TestFixture::NodePtr again;
    r = R::PATHCACHE_RESULT_NONE;
    ASSERT_FALSE(this->tree.SearchOrInsert("/a/b/", again, r).IsError());
    EXPECT_EQ(n, again);
    EXPECT_EQ(6, again->GetData());

    // The root exists from the start, yet SearchOrInsert must still turn it into a content node.
    ASSERT_FALSE(this->tree.SearchOrInsert("", again, r).IsError());
    EXPECT_EQ(this->tree.GetRoot(), again);
    EXPECT_TRUE(again->IsContentPresent());
}

TYPED_TEST(PathCacheSearch, SearchIgnoreContentAnswersTheDeepestNode)
{
    // a and a/b are intermediate nodes only.
    ASSERT_FALSE(this->tree.Insert("a/b/zz", 1).IsError());
    auto a = this->NodeOf("a");
    auto b = this->NodeOf("a/b");
    auto root = this->tree.GetRoot();
    // The result measures the distance to the deepest existing node, with or without content. In
    // a/x/y only "a" exists, two components up, hence ANCESTOR; "//" has no child with an empty
    // name here and falls back to the root as SELF.
    struct Row {
        const char* path;
        R::ENUM result;
        typename TestFixture::NodePtr node;
    } rows[] = {
        {"a/b", R::PATHCACHE_RESULT_SELF, b},       {"a/b/c", R::PATHCACHE_RESULT_PARENT, b},
        {"a/x/y", R::PATHCACHE_RESULT_ANCESTOR, a}, {"x", R::PATHCACHE_RESULT_PARENT, root},
        {"", R::PATHCACHE_RESULT_SELF, root},       {"//", R::PATHCACHE_RESULT_SELF, root},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        typename TestFixture::NodePtr x;
        EXPECT_EQ(row.result, this->tree.SearchIgnoreContent(row.path, x));
        EXPECT_EQ(row.node, x);
    }
}

// The number given to the fault injection is how many allocations still succeed before one fails.
// It is reset right after each call under test, so the checks that follow run with normal
// allocation.
TYPED_TEST(PathCacheSearch, FailedNodeAllocationLeavesNoEntry)
{
    ASSERT_FALSE(this->tree.Insert("a", 1).IsError());
    auto a = this->NodeOf("a");
    // b's allocation fails.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = this->tree.Insert("a/b/c", 2);
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_TRUE(a->GetChildren().empty());
    int v = 0;
    // The failed insert left no trace below "a", so the search falls back to a's content, two
    // components above c.
    EXPECT_EQ(R::PATHCACHE_RESULT_ANCESTOR, this->tree.Search("a/b/c", v));
    EXPECT_EQ(1, v);

    // c's allocation fails: b stays as an intermediate node; result untouched.
    FXFaultInjection::FailAllocationAfter(1);
    typename TestFixture::NodePtr n;
    // Starts as ANCESTOR, a value that a successful call would replace with SELF, so an early
    // write to the result would show.
    R r = R::PATHCACHE_RESULT_ANCESTOR;
    e = this->tree.SearchOrInsert("a/b/c", n, r);
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_EQ(R::PATHCACHE_RESULT_ANCESTOR, r);
    auto b = this->NodeOf("a/b");
    EXPECT_FALSE(b->IsContentPresent());
    EXPECT_TRUE(b->GetChildren().empty());

    // b already exists from the attempt before, so the first allocation is now the one for c.
    FXFaultInjection::FailAllocationAfter(0);
    e = this->tree.template InsertOrUpdate<AddAndCount>("a/b/c", 2);
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_TRUE(b->GetChildren().empty());
}

// A large folder filled in no order, with lookups and an iteration between
// the inserts: every child stays findable and the children come in key order.
TYPED_TEST(PathCacheSearch, ALargeFolderFilledInAnyOrderStaysFindableAndOrdered)
{
    std::vector<std::string> names;
    // 7919 and 3000 have no common factor, so i * 7919 % 3000 gives each number from 0 to 2999
    // once and all names differ. The order jumps about: "0B", "1919a", "838a". The mixed suffixes
    // bring capital and small letters into the sort.
    for (int i = 0; i < 3000; ++i) names.push_back(std::to_string((i * 7919) % 3000) + (i % 3 == 0 ? "B" : "a"));
    std::vector<std::string> sorted(names);
    // The expected order is by bytes, not by number, so "1919a" comes before "838a".
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_FALSE(this->tree.Insert("/big/" + names[i], static_cast<int>(i)).IsError());
        int v = -1;
        // i / 2 never exceeds i, so this name is already in the tree. Looking up older names
        // between inserts checks that growth of the folder doesn't lose or swap entries.
        ASSERT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("/big/" + names[i / 2], v)) << names[i / 2];
        EXPECT_EQ(static_cast<int>(i / 2), v);
        // Iterates once while the folder is only partly filled: 1235 children must show, and the
        // inserts that follow must still work after it.
        if (i == 1234) {
            EXPECT_EQ(i + 1, this->ChildNames(this->NodeOf("big")).size());
        }
    }
    EXPECT_EQ(sorted, this->ChildNames(this->NodeOf("big")));
    for (size_t i = 0; i < names.size(); ++i) {
        int v = -1;
        ASSERT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search("big/" + names[i], v));
        EXPECT_EQ(static_cast<int>(i), v);
    }
    int v = -1;
    // Neither "big" nor the root holds content, so a name that was never inserted has nothing to
    // fall back on.
    EXPECT_EQ(R::PATHCACHE_RESULT_NONE, this->tree.Search("big/" + names[0] + "x", v));
}

// A tree larger than one of each of its store's blocks: nodes past the first
// block, thousands of folders, names that fill several name blocks and names
// too long for one. Every path keeps its own value, name and parent.
TYPED_TEST(PathCacheSearch, ManyFoldersLongNamesAndNodesBeyondOneBlockKeepTheirPaths)
{
    std::vector<std::string> paths;
    // Folder number f lies below f % 50, so 50 top folders hold 50 folders each. For f = 7 and i =
    // 1 the name has 20 + 50 % 40 = 30 letters "b" and then "1"; the closing digit keeps the four
    // names of a folder apart. Every 500th folder also gets a name of at least 9000 characters.
    for (int f = 0; f < 2500; ++f) {
        std::string folder = "/f" + std::to_string(f % 50) + "/g" + std::to_string(f);
        for (int i = 0; i < 4; ++i) paths.push_back(folder + "/" + std::string(20 + (f * 7 + i) % 40, static_cast<char>('a' + i)) + std::to_string(i));
        if (f % 500 == 0) paths.push_back(folder + "/" + std::string(9000 + f, 'L'));
    }
    for (size_t i = 0; i < paths.size(); ++i) ASSERT_FALSE(this->tree.Insert(paths[i], static_cast<int>(i)).IsError());
    for (size_t i = 0; i < paths.size(); ++i) {
        int v = -1;
        ASSERT_EQ(R::PATHCACHE_RESULT_SELF, this->tree.Search(paths[i], v)) << i;
        EXPECT_EQ(static_cast<int>(i), v);
        typename TestFixture::NodePtr n = this->NodeOf(paths[i]);
        // Splits at the last delimiter: the right part must be the node's own name, and the left
        // part must lead to the node that its parent link names.
        const size_t slash = paths[i].rfind('/');
        EXPECT_EQ(paths[i].substr(slash + 1), n->GetName());
        EXPECT_EQ(this->NodeOf(paths[i].substr(0, slash)), n->GetParent());
    }
    // Counts the children at two levels: the top folders f0 to f49, and below f7 the folders g7,
    // g57 and so on up to g2457.
    EXPECT_EQ(50u, this->NodeOf("/")->GetChildren().size());
    EXPECT_EQ(50u, this->NodeOf("/f7")->GetChildren().size());
}

// Paths that share the folder of the insert before them are cut as any other:
// a doubled or trailing delimiter and a NUL keep their meaning.
TYPED_TEST(PathCacheSearch, APathBesideTheLastInsertIsCutAsAnyOther)
{
    // The path is a std::string because one row contains a NUL and needs its explicit length of
    // 12. That path ends at the NUL, so the value lands in dir/sixth and nothing below it.
    struct Row {
        std::string path;
        const char* node;   // the node that holds the value
        const char* absent; // a node that must not hold content
    } rows[] = {
        {"dir/second", "dir/second", "dir"},
        {"dir//third", "dir/third", "dir/"},
        {"dir/fourth/", "dir/fourth", "dir"},
        {"dir/fifth//", "dir/fifth//", "dir/fifth"},
        {std::string("dir/sixth\0/x", 12), "dir/sixth", "dir/sixth/x"},
        {"/dir/seventh", "dir/seventh", "dir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node);
        // A new tree for each row, so that "dir/first" is the insert directly before the path
        // under test.
        TypeParam tree;
        ASSERT_FALSE(tree.Insert("dir/first", 1).IsError());
        ASSERT_FALSE(tree.Insert(row.path, 2).IsError());
        int v = 0;
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, tree.Search(row.node, v));
        EXPECT_EQ(2, v);
        typename TypeParam::CacheNodePtr n;
        // The node named by absent may exist as an intermediate node or not at all. Only when the
        // path has a node of its own is there something to check; otherwise the search hands out a
        // node higher up.
        if (tree.SearchIgnoreContent(row.absent, n) == R::PATHCACHE_RESULT_SELF) {
            EXPECT_FALSE(n->IsContentPresent());
        }
        EXPECT_EQ(R::PATHCACHE_RESULT_SELF, tree.Search(row.path, v));
    }
}

// After a folder-wise search has kept a folder, the paths below it answer as
// the full search does: the folder when it holds content, else the nearest
// ancestor that does, also once the folder receives content later.
TYPED_TEST(PathCacheSearch, AFolderWiseSearchBelowTheKeptFolderAnswersAsTheFullSearch)
{
    TypeParam& tree = this->tree;
    ASSERT_FALSE(tree.Insert("top", 1).IsError());
    ASSERT_FALSE(tree.Insert("top/dir/x", 2).IsError());
    ASSERT_FALSE(tree.Insert("other/y", 5).IsError()); // the insert's short cut moves away
    typename TypeParam::CacheNode* own = nullptr;
    // The rows run in order on one tree: the first search sets the folder that the next two start
    // from. top/dir has no content yet, so the absent name gets its value 1 from "top", two
    // components up.
    struct Row {
        const char* path;
        R::ENUM result;
        int value;
        bool hasNode;
    } rows[] = {
        {"top/dir/x", R::PATHCACHE_RESULT_SELF, 2, true}, // keeps top/dir
        {"top/dir/absent", R::PATHCACHE_RESULT_ANCESTOR, 1, false},
        {"top/dir/x", R::PATHCACHE_RESULT_SELF, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        int v = -1;
        EXPECT_EQ(row.result, tree.SearchFolderWise(row.path, v, own));
        EXPECT_EQ(row.value, v);
        // The node is null whenever the path has none of its own, even though an ancestor supplied
        // a value. The second row therefore also checks that the pointer left by the first is
        // cleared.
        EXPECT_EQ(row.hasNode, own != nullptr);
    }
    EXPECT_EQ(own, this->NodeOf("top/dir/x").get());
    // A node without content below the kept folder, then content for it.
    TypeParam::template Update<AddAndCount>(*this->NodeOf("top/dir").get(), 3);
    ASSERT_FALSE(tree.Insert("top/dir/deeper/z", 4).IsError());
    int v = -1;
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, tree.SearchFolderWise("top/dir/x", v, own));
    EXPECT_EQ(R::PATHCACHE_RESULT_PARENT, tree.SearchFolderWise("top/dir/deeper", v, own));
    EXPECT_EQ(3, v);
    // The value comes from top/dir, but the node handed out is that of the path itself, although
    // it has no content.
    EXPECT_EQ(own, this->NodeOf("top/dir/deeper").get());
    EXPECT_EQ(R::PATHCACHE_RESULT_PARENT, tree.SearchFolderWise("top/dir/absent", v, own));
    EXPECT_EQ(nullptr, own);
    EXPECT_EQ(R::PATHCACHE_RESULT_PARENT, tree.Search("top/dir/absent", v));
}

// Both pointers start at a root, so it shows whether a failed call leaves the caller's pointer as
// it was or empties it. Callers of the unordered tree can't count on their old node after an
// error.
TEST(PathCacheSearchOrInsert, OnlyTheUnorderedTreeEmptiesTheNodeOnFailure)
{
    CPathCacheOrderedT<int> ordered;
    CPathCacheUnorderedT<int> unordered;
    auto keep = ordered.GetRoot();
    auto emptied = unordered.GetRoot();
    R r;
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(ordered.SearchOrInsert("x", keep, r).IsError());
    // Set again so that the second call meets a failure of its own.
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(unordered.SearchOrInsert("x", emptied, r).IsError());
    FXFaultInjection::Reset();
    EXPECT_EQ(ordered.GetRoot(), keep);
    EXPECT_FALSE(emptied);
}

// A copy is a second handle on the same nodes, not a snapshot: what is inserted through one is
// found through the other.
TEST(PathCacheTree, CopySharesTheNodes)
{
    CPathCacheUnorderedT<int> original;
    CPathCacheUnorderedT<int> copy(original);
    ASSERT_FALSE(copy.Insert("a/b", 3).IsError());
    int v = 0;
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, original.Search("a/b", v));
    EXPECT_EQ(3, v);
}

// A node doesn't keep its parent alive. Once the tree is gone, a held child loses its parent link
// but keeps its own data.
TEST(PathCacheTree, ParentLinkEmptiesWhenTheParentGoes)
{
    CPathCacheOrderedT<int>::CacheNodePtr b;
    {
        CPathCacheOrderedT<int> tree;
        ASSERT_FALSE(tree.Insert("a/b", 1).IsError());
        tree.SearchIgnoreContent("a/b", b);
        ASSERT_TRUE(b->GetParent());
    }
    EXPECT_FALSE(b->GetParent());
    EXPECT_EQ(1, b->GetData());
}

// Holding the root keeps all the nodes below it, so the chain from c up to the root stays whole
// after the tree itself is gone.
TEST(PathCacheTree, AHeldAncestorKeepsTheParentLink)
{
    CPathCacheOrderedT<int>::CacheNodePtr root;
    CPathCacheOrderedT<int>::CacheNodePtr c;
    {
        CPathCacheOrderedT<int> tree;
        ASSERT_FALSE(tree.Insert("a/b/c", 1).IsError());
        tree.SearchIgnoreContent("a/b/c", c);
        root = tree.GetRoot();
    }
    auto b = c->GetParent();
    ASSERT_TRUE(b);
    EXPECT_EQ(1u, b->GetChildren().size());
    ASSERT_TRUE(b->GetParent());
    EXPECT_EQ(root, b->GetParent()->GetParent());
    root.reset();
    // b is a holder too: only when both the root and b are released does nothing keep c's parent,
    // and the link reads empty.
    b.reset();
    EXPECT_FALSE(c->GetParent());
    EXPECT_EQ(1, c->GetData());
}

TEST(PathCacheTree, SetDataMakesAnIntermediateNodeAContentNode)
{
    CPathCacheOrderedT<int> tree;
    ASSERT_FALSE(tree.Insert("a/b", 1).IsError());
    CPathCacheOrderedT<int>::CacheNodePtr a;
    tree.SearchIgnoreContent("a", a);
    EXPECT_FALSE(a->IsContentPresent());
    // Storing data also sets the content flag; without it a search for "a" would pass over the
    // node and its value.
    a->SetData(2);
    EXPECT_TRUE(a->IsContentPresent());
    EXPECT_TRUE(a->GetNodeFlags().IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT));
    int v = 0;
    EXPECT_EQ(R::PATHCACHE_RESULT_SELF, tree.Search("a", v));
    EXPECT_EQ(2, v);
}

// Bits other than the content bit are dropped when set: 2 changes nothing and 3 counts as 1.
// Asking whether 0 is set answers true, since no bit is asked for.
TEST(PathCacheNodeFlags, OnlyTheContentBitCounts)
{
    BPathCacheNodeFlags f;
    f.Set(static_cast<BPathCacheNodeFlags::PATHCACHE_NODE_FLAGS>(2), true);
    EXPECT_EQ(0u, f.AsValue());
    EXPECT_TRUE(f.IsSet(static_cast<BPathCacheNodeFlags::PATHCACHE_NODE_FLAGS>(0)));
    EXPECT_TRUE(f.IsClear(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT));
    f.Set(static_cast<BPathCacheNodeFlags::PATHCACHE_NODE_FLAGS>(3), true);
    EXPECT_EQ(1u, f.AsValue());
    EXPECT_TRUE(f.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT));
    f.Set(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT, false);
    EXPECT_EQ(0u, f.AsValue());
}

TEST(PathCacheKeys, OrderAndHashFollowTheCaseRule)
{
    // The lookups compare a component in place: both forms give strcmp's order.
    __less_fscase_cmp less;
    // Listed in ascending byte order. "B" before "a" shows that case counts, a prefix sorts before
    // its extensions, and "\x7F" before "\x80" fails if bytes are compared as signed.
    const char* names[] = {"", "B", "a", "ab", "abc", "abd", "b", "\x7F", "\x80", "\xFF"};
    for (const char* a : names) {
        for (const char* b : names) {
            SCOPED_TRACE(std::string(a) + " < " + b);
            bool expected = strcmp(a, b) < 0;
            EXPECT_EQ(expected, less(std::string(a), std::string(b)));
            // The mixed forms compare a stored key with a piece of a path without building a
            // string from it. They must agree with the plain form, or a lookup would search in
            // another order than the one the keys were stored in.
            EXPECT_EQ(expected, less(std::string(a), std::string_view(b)));
            EXPECT_EQ(expected, less(std::string_view(a), std::string(b)));
        }
    }
    EXPECT_EQ(0u, __stl_hash_string_fscase(""));
    EXPECT_EQ(97u, __stl_hash_string_fscase("a"));
    // The hash takes five times the value so far plus the next byte: 97 * 5 + 98 = 583. An empty
    // string gives 0.
    EXPECT_EQ(583u, __stl_hash_string_fscase("ab"));
    EXPECT_EQ(583u, __hash_fscase()(std::string("ab")));
}

} // namespace
