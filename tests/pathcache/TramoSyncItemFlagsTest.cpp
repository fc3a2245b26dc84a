/*
 * Checks the flag word of a sync item: construction keeps all bits as given, while Set and Clear
 * act only on bits that name a state. The text form lists the named bits and then any leftover.
 */
#include "pathcache/TramoSyncItemFlags.h"

#include <gtest/gtest.h>

TEST(TramoSyncItemFlags, ConstructionKeepsTheWord)
{
    EXPECT_EQ(BTramoSyncItemFlags().GetValue(), 0u);
    EXPECT_EQ(BTramoSyncItemFlags(BTramoSyncItemFlags::RENAMED).GetValue(), 0x100u);
    EXPECT_EQ(BTramoSyncItemFlags(0x80001001u).GetValue(), 0x80001001u);
}

TEST(TramoSyncItemFlags, SetClearAndTestsMaskTheirArgument)
{
    BTramoSyncItemFlags f;
    f.Set(BTramoSyncItemFlags::NEW | BTramoSyncItemFlags::MOVED | 0x4);
    EXPECT_EQ(f.GetValue(), 0x201u); // 0x4 names no state
    // IsSet needs all the given bits to be set, and IsClear needs all of them to be clear. With
    // one of two set, as for NEW and FOUND, both answer false.
    EXPECT_TRUE(f.IsSet(BTramoSyncItemFlags::NEW | BTramoSyncItemFlags::MOVED));
    EXPECT_FALSE(f.IsSet(BTramoSyncItemFlags::NEW | BTramoSyncItemFlags::FOUND));
    EXPECT_FALSE(f.IsClear(BTramoSyncItemFlags::NEW | BTramoSyncItemFlags::FOUND));
    EXPECT_TRUE(f.IsClear(BTramoSyncItemFlags::DELETED | BTramoSyncItemFlags::FOUND));
    f.Clear(BTramoSyncItemFlags::NEW);
    EXPECT_EQ(f.GetValue(), 0x200u);
    // The constructor let 0x4 in, but Clear masks its argument, so the bit stays.
    BTramoSyncItemFlags raw(0x4u);
    raw.Clear(0x4);
    EXPECT_EQ(raw.GetValue(), 0x4u);
}

TEST(TramoSyncItemFlags, DisplayNames)
{
    // Names are joined with bars, unnamed bits follow in hexadecimal, and an empty word prints as
    // "0".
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
