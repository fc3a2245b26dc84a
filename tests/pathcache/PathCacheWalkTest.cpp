/*
 * Builds small trees with Fill, walks them with recording callbacks and compares both the visit
 * order and the returned count. OnNode's answer steers a walk: true descends into the node, false
 * skips what lies below it. The returned count leaves out the root and any refused node, so it is
 * usually smaller than the number of recorded calls. The last test repeats the walks on a path
 * 30,000 levels deep with a small stack.
 */
#include "pathcache/PathCacheOrderedT.h"
#include "pathcache/PathCacheUnorderedT.h"

#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

typedef CPathCacheOrderedT<int> Tree;

// Records "path|name|depth|content|data" for every node; prunes below the
// paths it is told to refuse.
template <typename Base>
class CRecordWalk : public Base {
public:
    std::vector<std::string> lines;
    std::set<std::string> refuse;

    // Records first and decides afterwards, so a refused node still appears in lines although its
    // children do not. Paths in refuse must be spelled as the walk reports them, with a leading
    // slash.
    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags flags,
                const int& data) override
    {
        lines.push_back(FXString::Format("%s|%s|%d|%u|%d", path.c_str(), name.c_str(), depth, flags.AsValue(), data));
        return refuse.count(path) == 0;
    }
};

// Gives the paths the values 1, 2, 3 and so on in list order, which is the last field of the
// recorded lines. A failed ASSERT leaves only this function, so the calling test goes on with a
// partly filled tree.
void Fill(Tree& tree, std::initializer_list<const char*> paths)
{
    int value = 1;
    for (const char* p : paths) ASSERT_FALSE(tree.Insert(p, value++).IsError()) << p;
}

TEST(PathCacheWalk, RootOnly)
{
    Tree tree;
    CRecordWalk<CPathCacheOrderedTWalkCallback<int>> cb;
    EXPECT_EQ(0, tree.Walk(cb));
    // The root has path and name "/" and depth 1, and it is reported even in an empty tree. It is
    // not counted, hence 0 above.
    EXPECT_EQ(std::vector<std::string>{"/|/|1|0|0"}, cb.lines);
}

TEST(PathCacheWalk, PreOrderInKeyOrderWithPathsAndDepths)
{
    Tree tree;
    // Three inserts make five nodes below the root. "/a" and "/a/b/c" exist only as parents, so
    // they carry content 0 and data 0. The doubled slash at the end adds a child with an empty
    // name at depth 5. "B" sorts before "a" because upper case comes first in byte order.
    Fill(tree, {"/a/b", "/B", "/a/b/c//"});
    CRecordWalk<CPathCacheOrderedTWalkCallback<int>> cb;
    EXPECT_EQ(5, tree.Walk(cb));
    std::vector<std::string> expected = {
        "/|/|1|0|0", "/B|B|2|1|2", "/a|a|2|0|0", "/a/b|b|3|1|1", "/a/b/c|c|4|0|0", "/a/b/c/||5|1|3",
    };
    EXPECT_EQ(expected, cb.lines);

    // The unordered tree visits in the same key order.
    CPathCacheUnorderedT<int> unordered;
    for (const char* p : {"/a/b", "/B", "/a/b/c//"}) ASSERT_FALSE(unordered.Insert(p, 0).IsError());
    CRecordWalk<CPathCacheUnorderedTWalkCallback<int>> ucb;
    EXPECT_EQ(5, unordered.Walk(ucb));
    ASSERT_EQ(6u, ucb.lines.size());
    EXPECT_EQ("/B|B|2|1|0", ucb.lines[1]);
    EXPECT_EQ("/a/b/c/||5|1|0", ucb.lines[5]);
}

TEST(PathCacheWalk, FalsePrunesOneSubtree)
{
    Tree tree;
    Fill(tree, {"a/x", "b/y"});
    CRecordWalk<CPathCacheOrderedTWalkCallback<int>> cb;
    cb.refuse = {"/a"};
    // Four nodes are recorded but only "/b" and "/b/y" count: the root is left out, "/a" was
    // refused and "/a/x" was never reached.
    EXPECT_EQ(2, tree.Walk(cb));
    std::vector<std::string> expected = {"/|/|1|0|0", "/a|a|2|0|0", "/b|b|2|0|0", "/b/y|y|3|1|2"};
    EXPECT_EQ(expected, cb.lines);

    CRecordWalk<CPathCacheOrderedTWalkCallback<int>> rootRefused;
    rootRefused.refuse = {"/"};
    EXPECT_EQ(0, tree.Walk(rootRefused));
    EXPECT_EQ(1u, rootRefused.lines.size());
}

TEST(PathCacheWalk, VerticalVisitsChildlessChildrenFirst)
{
    Tree tree;
    Fill(tree, {"a/x/deep", "a/f", "b", "c"});
    CRecordWalk<CPathCacheOrderedTWalkCallbackVertical<int>> cb;
    // At each level the children without children of their own come first, then the others, each
    // group in key order. So "/b" and "/c" precede "/a", and "/a/f" precedes "/a/x".
    EXPECT_EQ(6, tree.Walk(cb));
    std::vector<std::string> paths;
    // Keeps the text before the first bar, which is the path, since no path here contains a bar.
    for (const std::string& l : cb.lines) paths.push_back(l.substr(0, l.find('|')));
    std::vector<std::string> expected = {"/", "/b", "/c", "/a", "/a/f", "/a/x", "/a/x/deep"};
    EXPECT_EQ(expected, paths);
}

// A pass scheme of the caller's own: a child accepted in two passes is
// visited, and counted, twice; no passes at all visit the root only.
class CPasses : public CRecordWalk<CPathCacheOrderedTWalkCallback<int>> {
public:
    int passes = 2;
    int GetNumberOfPasses() override { return passes; }
    // Pass 0 takes every child and pass 1 only one keyed "a". The passes are run anew at each
    // level, so "x" below "a" is taken once per visit of "a".
    bool IsInPass(int pass, CacheNodeMapIterator& child) override { return pass == 0 || child->first == "a"; }
};

TEST(PathCacheWalk, CallbackPasses)
{
    Tree tree;
    Fill(tree, {"a/x", "b"});
    CPasses twice;
    // Pass 0 visits a, a/x and b, pass 1 visits a and a/x again: 3 + 2 = 5.
    EXPECT_EQ(5, tree.Walk(twice));
    std::vector<std::string> expected = {"/|/|1|0|0",    "/a|a|2|0|0", "/a/x|x|3|1|1",
                                         "/b|b|2|1|2",   "/a|a|2|0|0", "/a/x|x|3|1|1"};
    EXPECT_EQ(expected, twice.lines);
    CPasses none;
    none.passes = 0;
    EXPECT_EQ(0, tree.Walk(none));
    EXPECT_EQ(std::vector<std::string>{"/|/|1|0|0"}, none.lines);
}

class CRecordNodes : public CPathCacheOrderedTWalkNodeCallback<int> {
public:
    std::vector<std::pair<int, CacheNodePtr>> seen;
    // Stays null unless a test sets it, and then no visited node matches it.
    CacheNodePtr refuse;
    bool OnNode(int depth, CacheNodePtr node) override
    {
        seen.emplace_back(depth, node);
        return node != refuse;
    }
};

TEST(PathCacheWalk, NodeWalk)
{
    Tree tree;
    Fill(tree, {"a/x", "b"});
    Tree::CacheNodePtr a, x, b;
    // "a" was never inserted itself and exists only as the parent of "a/x", so the lookup has to
    // accept a node without content.
    tree.SearchIgnoreContent("a", a);
    tree.SearchIgnoreContent("a/x", x);
    tree.SearchIgnoreContent("b", b);
    CRecordNodes cb;
    EXPECT_EQ(3, tree.WalkNode(cb));
    std::vector<std::pair<int, Tree::CacheNodePtr>> expected = {{1, tree.GetRoot()}, {2, a}, {3, x}, {2, b}};
    EXPECT_EQ(expected, cb.seen);

    CRecordNodes pruned;
    pruned.refuse = a;
    // Root, a and b are seen, but only b counts. The call below starts from a null node, which
    // yields 0.
    EXPECT_EQ(1, tree.WalkNode(pruned));
    EXPECT_EQ(3u, pruned.seen.size());
    EXPECT_EQ(0, tree.WalkNodes(Tree::CacheNodePtr(), 0, pruned));
}

} // namespace

namespace {

// Counts the nodes a walk visits and the deepest depth it reports.
class CCountWalk : public CPathCacheOrderedTWalkCallbackVertical<int> {
public:
    int visited = 0;
    int deepest = 0;
    bool OnNode(const std::string& path, const std::string&, int depth, BPathCacheNodeFlags, const int&) override
    {
        ++visited;
        // The strict comparison keeps the path length of the first node met at the greatest depth.
        if (depth > deepest) {
            deepest = depth;
            lastPath = path.size();
        }
        return true;
    }
    size_t lastPath = 0;
};

class CCountNodeWalk : public CPathCacheOrderedTWalkNodeCallback<int> {
public:
    int visited = 0;
    bool OnNode(int, CacheNodePtr) override
    {
        ++visited;
        return true;
    }
};

} // namespace

// A path of 30,000 components (a corrupted previous file can hold one) is
// walked, measured and released on a thread with a small stack.
TEST(PathCacheWalk, ADeepPathNeedsNoStackPerLevel)
{
    const int depth = 30000;
    std::string path;
    for (int i = 0; i < depth; ++i) path += "/d";
    // 256 KB shared among 30,000 levels is under 9 bytes per level, so one recursive call per
    // level in insert, walk, search or release would overflow the stack. The tree is also
    // destroyed inside the lambda, on the same small stack.
    zutest::RunOnStack(256 * 1024, [&] {
        Tree tree;
        ASSERT_FALSE(tree.Insert(path, 7).IsError());
        ASSERT_FALSE(tree.Insert("/e", 8).IsError());
        CCountWalk walk;
        // 30,000 nodes named "d" plus "/e" give depth + 1 counted nodes; the root makes depth + 2
        // visits. The root's depth is 1, so the last "d" lies at depth + 1.
        EXPECT_EQ(depth + 1, tree.Walk(walk));
        EXPECT_EQ(depth + 2, walk.visited);
        EXPECT_EQ(depth + 1, walk.deepest);
        EXPECT_EQ(path.size(), walk.lastPath);
        CCountNodeWalk nodes;
        EXPECT_EQ(depth + 1, tree.WalkNode(nodes));
        EXPECT_EQ(depth + 2, nodes.visited);
        EXPECT_GT(tree.GetMemoryUsed(), static_cast<LONGLONG>(depth) * static_cast<LONGLONG>(sizeof(std::string)));
        int found = 0;
        EXPECT_EQ(EPathCacheResult::PATHCACHE_RESULT_SELF, tree.Search(path, found));
        EXPECT_EQ(7, found);

        // A node a caller still holds keeps its subtree after the tree goes.
        CPathCacheUnorderedT<int>::CacheNodePtr kept;
        {
            CPathCacheUnorderedT<int> unordered;
            ASSERT_FALSE(unordered.Insert(path, 1).IsError());
            kept = unordered.GetRoot()->GetChildren().begin()->second;
        }
        EXPECT_FALSE(kept->GetParent());
        EXPECT_EQ(1u, kept->GetChildren().size());
        // Drops the last holder of the chain, so the remaining levels are released here, still on
        // the small stack.
        kept.reset();
    });
}
