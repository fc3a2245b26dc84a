// Random inserts and searches against a plain model of the rules: a path is a
// list of components, and a search answers the nearest existing prefix that
// holds content.
#include "pathcache/PathCacheOrderedT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

typedef CPathCacheOrderedT<int> Tree;
typedef std::vector<std::string> Components;
typedef EPathCacheResult R;

// Leading and repeated delimiters fold, one trailing delimiter is ignored, two
// or more leave an empty last component.
Components Cut(const std::string& path)
{
    Components out;
    if (path.empty() || path == "/") return out;
    for (size_t i = 0;;) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = std::min(path.find('/', i), path.size());
        out.push_back(path.substr(i, j - i));
        if (j == path.size() || j + 1 == path.size()) return out;
        i = j + 1;
    }
}

std::string RandomPath(std::mt19937& rng)
{
    static const char* parts[] = {"a", "b", "B", "ab", "/", "//", ""};
    std::string p;
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) p += parts[rng() % 7];
    return p;
}

TEST(PathCacheModel, RandomInsertsAndSearchesFollowTheRules)
{
    std::mt19937 rng(7);
    Tree tree;
    std::set<Components> nodes = {Components()};
    std::map<Components, int> content;
    std::string previous;

    for (int step = 0; step < 3000; ++step) {
        // Now and then a path beside the one before, as a scan's items come:
        // what the short cut of the last parent serves.
        std::string path = RandomPath(rng);
        if (step % 2 == 1 && previous.rfind('/') != std::string::npos)
            path = previous.substr(0, previous.rfind('/') + 1) + path;
        previous = path;
        Components c = Cut(path);
        SCOPED_TRACE("path '" + path + "'");
        if (step % 3 == 0) {
            int value = step;
            ASSERT_FALSE(tree.Insert(path, value).IsError());
            for (size_t k = 0; k <= c.size(); ++k) nodes.insert(Components(c.begin(), c.begin() + k));
            content.emplace(c, value);
            continue;
        }
        // Expected: the nearest existing prefix with content.
        R::ENUM expected = R::PATHCACHE_RESULT_NONE;
        int expectedValue = -1;
        bool emptyBelowRoot = c.size() == 1 && c[0].empty() && nodes.count(c) == 0;
        for (size_t k = c.size() + 1; k-- > 0;) {
            Components prefix(c.begin(), c.begin() + k);
            auto it = content.find(prefix);
            if (nodes.count(prefix) == 0 || it == content.end()) continue;
            expectedValue = it->second;
            size_t up = emptyBelowRoot ? 0 : c.size() - k;
            expected = up == 0 ? R::PATHCACHE_RESULT_SELF : up == 1 ? R::PATHCACHE_RESULT_PARENT : R::PATHCACHE_RESULT_ANCESTOR;
            break;
        }
        int value = -1;
        ASSERT_EQ(expected, tree.Search(path, value));
        ASSERT_EQ(expectedValue, value);
        // The folder-wise search answers the same, whatever path it or an
        // insert reached before, and hands out the path's own node: the one
        // an insert of the path would reach, so not the root for a missing
        // empty name below it.
        value = -1;
        Tree::CacheNode* own = nullptr;
        ASSERT_EQ(expected, tree.SearchFolderWise(path, value, own));
        ASSERT_EQ(expectedValue, value);
        Tree::CacheNodePtr node;
        if (nodes.count(c) != 0) {
            ASSERT_EQ(R::PATHCACHE_RESULT_SELF, tree.SearchIgnoreContent(path, node));
        }
        ASSERT_EQ(node.get(), own);
    }

    // The walk and the iterator visit the same nodes in the same order.
    struct CPaths : CPathCacheOrderedTWalkCallback<int> {
        std::vector<std::string> paths;
        bool OnNode(const std::string& path, const std::string&, int, BPathCacheNodeFlags, const int&) override
        {
            paths.push_back(path);
            return true;
        }
    } walk;
    EXPECT_EQ(static_cast<int>(nodes.size()) - 1, tree.Walk(walk));
    std::vector<std::string> iterated;
    for (CPathCacheOrderedTNodeIterator<int> it("", tree.GetRoot(), '/', true); it.GetNode(); ++it)
        iterated.push_back(it.GetName().empty() ? "/" : it.GetName());
    EXPECT_EQ(walk.paths, iterated);
}

} // namespace
