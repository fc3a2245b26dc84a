/*
 * Pins the numeric values and the printed names of the job types, in narrow and wide form, so that
 * a renumbered or renamed entry shows up as a failure.
 */
#include "pathcache/ScanJobType.h"

#include <gtest/gtest.h>

TEST(ScanJobType, SelectionAndValue)
{
    EScanJobType t(EScanJobType::BRISK_NAS);
    EXPECT_TRUE(t.IsSelected(EScanJobType::BRISK_NAS));
    // Selection compares whole values; a related type such as BRISK does not match BRISK_NAS.
    EXPECT_FALSE(t.IsSelected(EScanJobType::BRISK));
    EXPECT_EQ(static_cast<int>(static_cast<EScanJobType::ENUM>(t)), 14);
    t = EScanJobType(EScanJobType::TRAMO_SYNC);
    EXPECT_EQ(static_cast<int>(static_cast<EScanJobType::ENUM>(t)), 21);
}

TEST(ScanJobType, NamesMatchFixedValues)
{
    struct Row {
        unsigned int value;
        const char* name;
    } rows[] = {
        {0, "INVALID_TYPE"},   {1, "CLIENT_ON_DEMAND"},         {3, "FILE_SYSTEM"},
        {21, "TRAMO_SYNC"},    {33, "SOLR_CLOUD_BACKUP"},       {45, "HARROW"},
        {51, "BLOCK_LEVEL_OFFLINE_CATALOG"},                    {52, "52"},
        {53, "KX_SOLR_BACKUP"}, {55, "FILE_ARCHIVING_DELETE_JOB"}, {56, "56"},
    };
    // Values without a name, here 52 and 56, print as their decimal number. The wide text is built
    // character by character, which suffices for ASCII names.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(EScanJobType::AsString(r.value), r.name);
        std::string n(r.name);
        EXPECT_EQ(EScanJobType::AsWstring(r.value), std::wstring(n.begin(), n.end()));
    }
    // Every value but 52 up to 55 has a name of its own.
    for (unsigned int v = 0; v <= 55; ++v) {
        if (v == 52) continue;
        // Differing from the decimal text proves that the value did not take the fallback.
        EXPECT_NE(EScanJobType::AsString(v), std::to_string(v)) << v;
    }
}
