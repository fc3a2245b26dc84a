#include "scanengine/FilterTerm.h"

#include <gtest/gtest.h>

namespace {

TEST(FilterSet, PatternRules)
{
    struct SCase {
        const char* pattern;
        const char* path;
        bool in;
    } cases[] = {
        {"/usr/**", "/usr/bin/tool", true},
        {"/usr/**", "/usr", true}, // "/**" may stand for no component
        {"/a/**/b", "/a/b", true},
        {"/usr/**", "/usrx/f", false},
        {"/**/*.so", "/libx.so", true},
        {"/**/*.so", "/a/b/libx.so", true},
        {"/**/*.so", "/a/libx.sox", false},
        {"/**/*.so.*", "/a/libx.so.1", true},
        {"/a/*.c", "/a/b/x.c", false}, // "*" stays in one component
        {"/a/*", "/a/b/x.c", true},    // ... but the folder /a/b matches, and with it what is below
        {"/a/?.c", "/a/x.c", true},
        {"/a/?.c", "/a/xy.c", false},
        {"/a/[bc]x", "/a/cx", true},
        {"/a/[!bc]x", "/a/cx", false},
        {"/a/[a-c]x", "/a/bx", true},
        {"/a/[x", "/a/[x", true}, // an unclosed "[" is an ordinary character
        {"/data/dir", "/data/dir/sub/f", true}, // a bare folder covers what is below it
        {"/data/dir", "/data/dir", true},
        {"/data/dir", "/data/dirt", false},
        {"/**/.D_*/**/", "/h/.D_x/a/f", true}, // a trailing "/" matches only folders above the path
        {"/**/.D_*/**/", "/h/.D_x/a", true},
        {"/**/.D_*/**/", "/h/.D_x", false},
        {"/**/.D_*/", "/h/.D_xy", false},
        {"/Usr/**", "/usr/f", false}, // case-sensitive
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        CFilterSet set;
        ASSERT_FALSE(set.AddFilterItem(c.pattern, FILTER_NODE_STATE).IsError());
        EXPECT_EQ(c.in, set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(c.path)));
    }
}

// Patterns made to be hard: a matcher that retried the rest of the pattern
// at every position a star may end would take seconds for each of these
// (the path's length to the power of the stars); this one's work, counted in
// steps, stays within the text's length times the pattern's.
TEST(FilterSet, RunsOfStarsCannotHangADecision)
{
    std::string longName(40, 'a');
    std::string deep;
    while (deep.size() < 4000) deep += "/" + std::string(100, 'a');
    std::string starsA;
    for (int i = 0; i < 64; ++i) starsA += "*a";
    struct SCase {
        std::string pattern;
        std::string path;
        bool in;
    } cases[] = {
        {"**/*a*a*a*a*a*a*a*a*ab", "/" + longName, false},
        {"**/*a*a*a*a*a*a*a*a*aa", "/" + longName, true},
        {"/****************E", "/" + longName, false},
        {"/****************a", "/" + longName, true},
        {"**/" + starsA + "b", deep, false},
        {"**/" + starsA, deep, true},
        {"/" + std::string(64, '*') + "E", deep, false},
        {"/a/***", "/a", false}, // a longer run than "**" after "/" stands for at least the "/"
        {"/a/***", "/a/b", true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + " ~ " + c.path.substr(0, 40));
        CFilterSet set;
        ASSERT_FALSE(set.AddFilterItem(c.pattern, FILTER_NODE_STATE).IsError());
        EXPECT_EQ(c.in, set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(c.path)));
        size_t steps = 0;
        CFilterSet::MatchesPattern(c.pattern, c.path, steps);
        const size_t words = (c.pattern.size() + 64) / 64;
        EXPECT_LE(steps, (c.path.size() + 1) * (c.pattern.size() + 2) * words);
    }
}

TEST(FilterSet, ExceptionsTakeItemsBackAndEmptyPatternsAreRefused)
{
    CFilterSet set;
    ASSERT_FALSE(set.AddFilterItem("/data/**", FILTER_NODE_STATE).IsError());
    ASSERT_FALSE(set.AddFilterItem("/data/keep", FILTER_NODE_STATE_EXCEPTION).IsError());
    ASSERT_FALSE(set.AddFilterItem("/other/x", FILTER_NODE_STATE_EXCEPTION).IsError());
    EXPECT_TRUE(set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString("/data/f")));
    EXPECT_FALSE(set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString("/data/keep/f")));
    EXPECT_FALSE(set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString("/other/x"))); // an exception alone filters nothing
    EXPECT_FALSE(set.IsIn(0, CFilterTermTestString("/data/f")));
    EXPECT_TRUE(FXErrorUtil::IsWin32(set.AddFilterItem("", FILTER_NODE_STATE), 87));
    EXPECT_EQ(3u, set.Items().size());
}

} // namespace
