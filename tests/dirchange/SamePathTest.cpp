// The path identity the directory-change writer uses to tell when a folder
// line is due.
#include "foundation/FXPath.h"

#include <gtest/gtest.h>

TEST(FXPathSamePath, TrailingDelimitersDoNotCount)
{
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        {"/a", "/a/", true}, {"/a//", "/a", true}, {"/", "/", true},  {"/", "//", true},
        {"/", "", false},    {"/a", "/A", false},  {"/a", "/ab", false}, {"/a/b", "/a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(FXPath::IsSamePathAs(row.a, row.b), row.same);
        EXPECT_EQ(FXPath::IsSamePathAs(row.b, row.a), row.same);
    }
}
