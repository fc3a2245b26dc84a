/*
 * Checks the node iterator, which visits a node before its children and siblings in key order,
 * including nodes without content. It is built from a starting name, a node, the delimiter and the
 * expose-root flag, and puts each position's name together from the starting name. The helper
 * turns a whole walk into "name@depth" strings, so one comparison covers order, names and depth,
 * with the starting node at depth 1.
 */
#include "pathcache/PathCacheOrderedT.h"
#include "pathcache/PathCacheUnorderedT.h"

#include "foundation/FXString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef CPathCacheOrderedT<int> Tree;
typedef CPathCacheOrderedTNodeIterator<int> Iterator;

// "name@depth" for every position until the end, calling SkipOverChildren at
// the names listed.
std::vector<std::string> Positions(Iterator it, const std::vector<std::string>& skipAt = {})
{
    std::vector<std::string> seen;
    while (it.GetNode()) {
        seen.push_back(FXString::Format("%s@%zu", it.GetName().c_str(), it.Depth()));
        // A skip moves the iterator to the parent, so any later entry of skipAt is compared with
        // the parent's name. The tests pass one name at most.
        for (const std::string& s : skipAt)
            if (s == it.GetName()) it.SkipOverChildren();
        ++it;
    }
    EXPECT_EQ("", it.GetName());
    EXPECT_EQ(0u, it.Depth());
    return seen;
}

// The paths go in out of order, so a sorted walk can't come from insertion order. "a" and "a/w"
// exist only as intermediate nodes.
Tree MakeTree()
{
    Tree tree;
    for (const char* p : {"a/x", "b", "a/w/deep"}) EXPECT_FALSE(tree.Insert(p, 1).IsError());
    return tree;
}

TEST(PathCacheIterator, RootOnlyTreeEndsAfterOneStep)
{
    Tree tree;
    Iterator it("", tree.GetRoot(), tree.GetDelimiter(), tree.IsExposeRoot());
    EXPECT_EQ(tree.GetRoot(), it.GetNode());
    EXPECT_EQ("", it.GetName());
    EXPECT_EQ(1u, it.Depth());
    ++it;
    EXPECT_FALSE(it.GetNode());
    // Stepping on from the end is allowed and stays at the end.
    ++it;
    EXPECT_FALSE(it.GetNode());
    EXPECT_EQ(0u, it.Depth());
}

TEST(PathCacheIterator, PreOrderInKeyOrder)
{
    Tree tree = MakeTree();
    std::vector<std::string> expected = {"@1", "/a@2", "/a/w@3", "/a/w/deep@4", "/a/x@3", "/b@2"};
    EXPECT_EQ(expected, Positions(Iterator("", tree.GetRoot(), '/', true)));

    // Despite its name, the unordered tree yields its children in key order as well: "b" goes in
    // first but comes out last.
    CPathCacheUnorderedT<unsigned int> unordered;
    for (const char* p : {"b", "a/x"}) ASSERT_FALSE(unordered.Insert(p, 1).IsError());
    std::vector<std::string> names;
    for (CPathCacheUnorderedTNodeIterator<unsigned int> u("", unordered.GetRoot(), '/', true); u.GetNode(); ++u)
        names.push_back(u.GetName());
    EXPECT_EQ((std::vector<std::string>{"", "/a", "/a/x", "/b"}), names);
}

TEST(PathCacheIterator, SkipOverChildren)
{
    Tree tree = MakeTree();
    EXPECT_EQ((std::vector<std::string>{"@1", "/a@2", "/b@2"}), Positions(Iterator("", tree.GetRoot(), '/', true), {"/a"}));
    EXPECT_EQ((std::vector<std::string>{"@1", "/a@2", "/a/w@3", "/a/x@3", "/b@2"}),
              Positions(Iterator("", tree.GetRoot(), '/', true), {"/a/w"}));
    // Skipping at the root leaves nothing to visit, so the next step ends the walk.
    EXPECT_EQ((std::vector<std::string>{"@1"}), Positions(Iterator("", tree.GetRoot(), '/', true), {""}));

    // Until the next step, the iterator stands on the skipped node's parent.
    Iterator it("", tree.GetRoot(), '/', true);
    ++it;
    ASSERT_EQ("/a", it.GetName());
    it.SkipOverChildren();
    EXPECT_EQ(tree.GetRoot(), it.GetNode());
    EXPECT_EQ("", it.GetName());
}

// The starting name stands in for the folder's real path, so "a/w" appears as "/data/w". Depth
// restarts at 1 for the folder, and the walk ends without moving on to its sibling "b".
TEST(PathCacheIterator, SubtreeFromAFolderNeverLeavesIt)
{
    Tree tree = MakeTree();
    Tree::CacheNodePtr a;
    tree.SearchIgnoreContent("a", a);
    EXPECT_EQ((std::vector<std::string>{"/data@1", "/data/w@2", "/data/w/deep@3", "/data/x@2"}),
              Positions(Iterator("/data", a, '/', true)));
}

} // namespace
