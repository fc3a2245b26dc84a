// The event stand-in's integer arguments and its catalogue of message texts.
#include "events/EvEvent.h"

#include "testing/EventCatalogueTesting.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(EvEventArguments, AnIntegerIsFourBytesLeastSignificantFirst)
{
    struct Case {
        int value;
        std::string bytes;
    } cases[] = {
        {3, std::string("\x03\x00\x00\x00", 4)},
        {0x01020304, std::string("\x04\x03\x02\x01", 4)},
        {-2, std::string("\xFE\xFF\xFF\xFF", 4)},
        {INT_MIN, std::string("\x00\x00\x00\x80", 4)},
    };
    // One event collects every case, so argument i belongs to cases[i] and the text added last
    // sits at index 4.
    EvEvent event;
    for (const Case& c : cases) event << c.value;
    event << "text";
    // Stops the test on a wrong count, since the checks below index up to 4.
    ASSERT_EQ(5u, event.getArguments().size());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(5, event.getArguments()[i].type);
        EXPECT_EQ(cases[i].bytes, event.getArguments()[i].bytes);
        // Compares memory rather than values, so the helper must give the same byte order as the
        // stored argument on any host.
        int32_t le = littleEndianInt(cases[i].value);
        EXPECT_EQ(0, memcmp(&le, cases[i].bytes.data(), 4));
    }
    EXPECT_EQ(11, event.getArguments()[4].type);
}

TEST(EvEventArguments, CatalogueTextsAreCutToTheBuffer)
{
    zutest::CScopedEventCatalogue catalogue;
    catalogue.Text(0x17000070, "Failed to restore").Text(0x17000071, "");
    EvEvent event;
    char buffer[65];
    // The size counts the terminator and the result does not: size 7 leaves room for the six
    // letters of "Failed". An id without a text yields "Event 0x" and eight hex digits, 16
    // characters.
    struct Case {
        unsigned int id;
        int size;
        const char* text;
        int result;
    } cases[] = {
        {0x17000070, 64, "Failed to restore", 17},
        {0x17000070, 7, "Failed", 6},
        {0x17000071, 64, "", 0}, // a text the catalogue holds empty
        {0x1700003E, 64, "Event 0x1700003E", 16},
        {0xABC, 64, "Event 0x00000ABC", 16},
        {0xABC, 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Overwrites the previous case's text, so a leftover cannot pass for a result.
        memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(c.result, event.evPrintf(c.id, buffer, c.size, 0));
        EXPECT_STREQ(c.text, buffer);
    }
    // No room even for a terminator is an error, unlike size 1, which gives an empty text and 0.
    EXPECT_EQ(-1, event.evPrintf(0x17000070, buffer, 0, 0));
    EXPECT_EQ(-1, event.evPrintf(0x17000070, nullptr, 64, 0));
    // The same event then falls back to the numbered text, so it keeps no copy of the catalogue's.
    EvEvent::ClearCatalogue();
    EXPECT_EQ(16, event.evPrintf(0x17000070, buffer, 64, 0));
    EXPECT_STREQ("Event 0x17000070", buffer);
}

} // namespace
