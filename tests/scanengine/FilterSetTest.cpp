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
