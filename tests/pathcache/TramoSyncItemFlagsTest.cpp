#include "pathcache/TramoSyncItemFlags.h"

#include <gtest/gtest.h>

TEST(TramoSyncItemFlags, ConstructionKeepsTheWord)
{
    EXPECT_EQ(BTramoSyncItemFlags().GetValue(), 0u);
    EXPECT_EQ(BTramoSyncItemFlags(BTramoSyncItemFlags::RENAMED).GetValue(), 0x100u);
    EXPECT_EQ(BTramoSyncItemFlags(0x80001001u).GetValue(), 0x80001001u);
}

TEST(TramoSyncItemFlags, DisplayNames)
{
    struct Row {
        unsigned int value;
        const char* text;
    } rows[] = {
        {0, "0"},
        {BTramoSyncItemFlags::NEW, "NEW"},
        {BTramoSyncItemFlags::UNDER_NEW_FOLDER, "UNDER_NEW_FOLDER"},
        {BTramoSyncItemFlags::FOUND | BTramoSyncItemFlags::DELETED | BTramoSyncItemFlags::REPLACED,
         "FOUND|REPLACED|DELETED"},
        {BTramoSyncItemFlags::MOVED | 0x4, "MOVED|0x4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(BTramoSyncItemFlags::AsString(r.value), r.text);
        std::string t(r.text);
        EXPECT_EQ(BTramoSyncItemFlags::AsWstring(r.value), std::wstring(t.begin(), t.end()));
    }
}
