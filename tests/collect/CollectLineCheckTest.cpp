/*
 * Checks that a name with a line feed or carriage return is refused with error 87, since a collect
 * file holds one entry per line, while bars, percent signs and tabs pass.
 */
#include "collect/CollectLineCheck.h"

#include <gtest/gtest.h>

TEST(CheckCollectLineName, RefusesLineBreaksOnly)
{
    struct Row {
        const char* label;
        std::string name;
        bool refused;
    } rows[] = {
        {"plain", "/data/a.txt", false},
        {"empty", "", false},
        {"bar", "/data/a|b", false},
        {"percent and tab", "/data/50%\tx", false},
        {"UTF-8", "/data/caf\xC3\xA9", false},
        {"line feed", "/data/a\nb", true},
        {"carriage return", "/data/a\rb", true},
        {"trailing line feed", "/data/a\n", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        CZuError e = CheckCollectLineName(r.name);
        if (!r.refused) {
            EXPECT_FALSE(e.IsError());
            continue;
        }
        ASSERT_TRUE(FXErrorUtil::IsWin32(e, 87));
        // The message must stay on one line itself, so it shows the refused name with the line
        // feed as %0A.
        EXPECT_EQ(e.GetMessage().find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_NE(CheckCollectLineName("/d/a\nb").GetMessage().find("[/d/a%0Ab]"), std::string::npos);
}
