// The result line of one item of an extent restore.
#include "filemeta/FileExtentRestoreHelper.h"

#include "testing/EventCatalogueTesting.h"

#include <gtest/gtest.h>

namespace {

// Walks a table of codes through GetItemRestoredStatusString. Code 0 gives the bare line ending in
// 5; the others put the text of 0x17000070 before the code's own, and 0x17000068 also ends in 5
// although it carries texts. Codes without an entry show 0x1700003E and end in 3, such as
// 0x17000041, which lies between known ones.
TEST(FileExtentRestoreHelper, EveryCodeGivesItsStatusAndLine)
{
    struct Case {
        int code;
        const char* line;
    } cases[] = {
        {0, "/a   T   -> 5"},
        {0x17000040, "/a   T   [ Event 0x17000070     Event 0x17000040 ]   -> 4"},
        {0x1700005B, "/a   T   [ Event 0x17000070     Event 0x1700005B ]   -> 4"},
        {0x1700005C, "/a   T   [ Event 0x17000070     Event 0x1700005C ]   -> 4"},
        {0x1700005E, "/a   T   [ Event 0x17000070     Event 0x1700005E ]   -> 10"},
        {0x17000065, "/a   T   [ Event 0x17000070     Event 0x17000065 ]   -> 4"},
        {0x17000068, "/a   T   [ Event 0x17000070     Event 0x17000068 ]   -> 5"},
        {0x17000071, "/a   T   [ Event 0x17000070     Event 0x17000071 ]   -> 14"},
        {0x17000077, "/a   T   [ Event 0x17000070     Event 0x17000077 ]   -> 15"},
        // Inside the range of event ids but not in the table, negative, beyond.
        {0x17000041, "/a   T   [ Event 0x17000070     Event 0x1700003E ]   -> 3"},
        {0x17000076, "/a   T   [ Event 0x17000070     Event 0x1700003E ]   -> 3"},
        {-1, "/a   T   [ Event 0x17000070     Event 0x1700003E ]   -> 3"},
        {0x17000078, "/a   T   [ Event 0x17000070     Event 0x1700003E ]   -> 3"},
    };
    for (const Case& c : cases) {
        // Names the failing row; the code prints in decimal, so 0x17000040 appears as 385876032.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.line, CFileExtentRestoreHelper::GetItemRestoredStatusString("/a", c.code, "T"));
    }
}

// The two texts come from the event catalogue, each cut to 63 bytes.
TEST(FileExtentRestoreHelper, TheTextsAreTheCataloguesOwn)
{
    zutest::CScopedEventCatalogue catalogue;
    // The 70 letters exceed the limit, so 63 of them are expected below; the other text fits
    // whole.
    catalogue.Text(0x17000070, "Failed to restore").Text(0x1700005E, std::string(70, 'm'));
    EXPECT_EQ("/a   T   [ Failed to restore     " + std::string(63, 'm') + " ]   -> 10",
              CFileExtentRestoreHelper::GetItemRestoredStatusString("/a", 0x1700005E, "T"));
    // No text was set for 0x17000068, so its id stands in while 0x17000070 keeps the text set
    // above.
    EXPECT_EQ("/a   T   [ Failed to restore     Event 0x17000068 ]   -> 5",
              CFileExtentRestoreHelper::GetItemRestoredStatusString("/a", 0x17000068, "T"));
}

} // namespace
