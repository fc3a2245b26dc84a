/*
 * Checks how a path is split into a file name and an extent number. "/data/big.iso/0012" gives
 * "/data/big.iso/", its slash kept, and 12. A refused path, such as "/7" or one ending in ten
 * digits, comes back whole with number 0 and error 13.
 */
#include "scanengine/ExtentNameConverter.h"

#include <gtest/gtest.h>

TEST(ExtentNameConverter, FileNameAndExtentNumber)
{
    struct Case {
        const char* name;
        const char* file;
        uint32_t number;
        bool ok;
    } cases[] = {
        {"FAA/data/big.iso/3", "FAA/data/big.iso/", 3, true},
        {"/data/big.iso/0012", "/data/big.iso/", 12, true},
        {"/data/big.iso", "/data/big.iso", 0, false},
        {"/data/big.iso/", "/data/big.iso/", 0, false},
        {"/data/big.iso/3a", "/data/big.iso/3a", 0, false},
        {"/7", "/7", 0, false},
        {"/data/f/1234567890", "/data/f/1234567890", 0, false},
    };
    ExtentNameConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with wrong values, to show that a refusal writes them too.
        std::string file = "stale";
        uint32_t number = 99;
        CZuError e = converter.GetFileNameAndExtentNumber(c.name, file, number);
        EXPECT_EQ(c.ok, !e.IsError());
        if (!c.ok) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
        }
        EXPECT_EQ(c.file, file);
        EXPECT_EQ(c.number, number);
    }
}
