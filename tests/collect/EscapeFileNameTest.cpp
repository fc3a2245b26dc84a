/*
 * Checks that file names survive the trip into a collect line and back: bytes that would break the
 * line become "%" and two hex digits, and decoding restores them. One setting widens the escaped
 * set to all control bytes; it is read on the first escape and then kept, so tests change it
 * through a guard object that also resets the kept value. Further tests cover malformed escapes,
 * long names, failing allocations and several threads. Where an allocation is made to fail, the
 * setting has to be read beforehand.
 */
#include "collect/EscapeFileName.h"

#include "foundation/FaultInjection.h"
#include "foundation/KxException.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets the wider-escaping setting (or removes it) and makes the next escape
// read it again.
class CEncodeAllSetting {
public:
    explicit CEncodeAllSetting(const char* value)
    {
        if (value != nullptr) m_settings.Set("FileSystemAgent", "encodeAllSpecialSymbols", value);
        ResetEscapeFileNameSettingForTests();
    }
    // Drops the kept value so that the next test does not inherit it. This body runs before
    // m_settings is destroyed, so no escape may run between the two.
    ~CEncodeAllSetting() { ResetEscapeFileNameSettingForTests(); }

private:
    zutest::CScopedSettings m_settings;
};

// Both forms of the escape, which must agree; the appending one keeps what
// its output held.
std::string Escape(const std::string& s)
{
    // The first form gets a C string and the second a std::string, so a name with a zero byte also
    // shows that both stop at it.
    std::string escaped = escapeFileName(s.c_str());
    std::string appended = "kept";
    AppendEscapedFileName(appended, s);
    EXPECT_EQ(appended, "kept" + escaped) << "appending form";
    return escaped;
}

} // namespace

TEST(EscapeFileName, EscapesTheAlwaysEscapedBytes)
{
    CEncodeAllSetting off(nullptr);
    // The 0x1A row is written as two literals because a hex escape takes every hex digit that
    // follows, and the "b" would become part of it.
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"bar and percent", "a|b%c", "a%7Cb%25c"},
        {"CR LF", "x\r\ny", "x%0D%0Ay"},
        {"0x1A", "a\x1A" "b", "a%1Ab"},
        {"tab stays while off", "a\tb", "a\tb"},
        {"UTF-8 passes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"DEL passes", "a\x7F", "a\x7F"},
        {"empty", "", ""},
        {"escape text is escaped again", "%7C", "%257C"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Escape(r.in), r.out);
    }
}

TEST(EscapeFileName, WiderEscapingFollowsTheSetting)
{
    // The " y" row shows that leading blanks are not trimmed, and an empty value counts as off
    // just like an absent one.
    struct Row {
        const char* value; // null: absent
        bool on;
    } rows[] = {{"y", true}, {"Yes", true}, {"yes", true}, {"n", false}, {"", false}, {" y", false}, {nullptr, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value != nullptr ? std::string("value=[") + r.value + "]" : std::string("absent"));
        CEncodeAllSetting setting(r.value);
        EXPECT_EQ(Escape("a\tb\x01"), r.on ? "a%09b%01" : "a\tb\x01");
        // These two bytes are escaped whatever the setting says, even though 0x1A is a control
        // byte like the others.
        EXPECT_EQ(Escape("\x1A|"), "%1A%7C");
    }
}

TEST(EscapeFileName, SettingIsReadOnceUntilReset)
{
    CEncodeAllSetting on("y");
    EXPECT_EQ(Escape("\t"), "%09");
    CSettingsStore::Set("FileSystemAgent", "encodeAllSpecialSymbols", "n");
    EXPECT_EQ(Escape("\t"), "%09"); // a later change needs a new process
    ResetEscapeFileNameSettingForTests();
    EXPECT_EQ(Escape("\t"), "\t");
}

TEST(EscapeFileName, EveryByteRoundTripsUnderBothSettings)
{
    for (const char* value : {"n", "y"}) {
        SCOPED_TRACE(value);
        CEncodeAllSetting setting(value);
        std::string all;
        // Starts at 1 because a zero byte ends the name and cannot make the round trip.
        for (int b = 1; b < 256; ++b) {
            std::string one(1, static_cast<char>(b));
            std::string escaped = Escape(one);
            EXPECT_EQ(decodeFileName(escaped.c_str()), one) << "byte " << b;
            // States the whole rule: five bytes are always escaped, and with "y" everything below
            // 0x20 as well. Byte 10 must give "%0A" under both settings, byte 9 gives "%09" only
            // with "y". Bytes from 0x80 up must not be taken for control bytes where char is
            // signed.
            bool mustChange = b == 0x0D || b == 0x0A || b == '%' || b == '|' || b == 0x1A || (value[0] == 'y' && b < 0x20);
            if (mustChange) {
                char hex[4];
                snprintf(hex, sizeof hex, "%02X", b);
                EXPECT_EQ(escaped, std::string("%") + hex) << "byte " << b;
            } else {
                EXPECT_EQ(escaped, one) << "byte " << b;
            }
            all += one;
        }
        EXPECT_EQ(Escape(std::string("a\0b", 3)), "a"); // 0x00 ends the name
        std::string escaped = Escape(all);
        EXPECT_EQ(escaped.find_first_of("\r\n|"), std::string::npos);
        EXPECT_EQ(decodeFileName(escaped.c_str()), all);
    }
}

TEST(EscapeFileName, AnEscapedByteIsFoundAtEveryPlaceOfALongName)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const char* value : {"n", "y"}) {
        SCOPED_TRACE(value);
        CEncodeAllSetting setting(value);
        // Names that fill whole steps of the scan, and those that end in a
        // part of one.
        for (size_t length : {7, 8, 15, 16, 17, 21, 32, 33, 47}) {
            // The letters need no escape themselves, so the byte put in at one place is the only
            // thing that can change the name.
            const std::string plain = letters.substr(0, length);
            SCOPED_TRACE(length);
            for (int b = 1; b < 256; ++b) {
                const bool escaped =
                    b == 0x0D || b == 0x0A || b == '%' || b == '|' || b == 0x1A || (value[0] == 'y' && b < 0x20);
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", b);
                const std::string as = escaped ? std::string(hex) : std::string(1, static_cast<char>(b));
                for (size_t at = 0; at < plain.size(); ++at) {
                    std::string name = plain;
                    name[at] = static_cast<char>(b);
                    EXPECT_EQ(Escape(name), plain.substr(0, at) + as + plain.substr(at + 1)) << "byte " << b << " at " << at;
                }
            }
            // Two escapes, the second in the last bytes of the name.
            std::string two = plain;
            two[0] = '|';
            two[length - 1] = '%';
            EXPECT_EQ(Escape(two), "%7C" + plain.substr(1, length - 2) + "%25");
            // A zero byte at each third place must cut the name there; at place 0 the result is
            // empty.
            for (size_t end = 0; end < length; end += 3) {
                std::string ended = plain;
                ended[end] = '\0';
                EXPECT_EQ(Escape(ended), plain.substr(0, end));
            }
        }
    }
}

TEST(EscapeFileName, LongNameGrowsTheBufferAndStaysComplete)
{
    CEncodeAllSetting off(nullptr);
    std::string bars(2000, '|');
    std::string escaped = Escape(bars);
    ASSERT_EQ(escaped.size(), 6000u);
    for (size_t i = 0; i < escaped.size(); i += 3) ASSERT_EQ(escaped.compare(i, 3, "%7C"), 0) << i;
    EXPECT_EQ(decodeFileName(escaped.c_str()), bars);

    std::string mixed;
    // The text repeats "%abab", where "%ab" would itself decode to one byte. It comes back whole
    // only if each "%" was written as "%25" and the decoder does not look again at a "%" it has
    // just produced.
    for (int i = 0; i < 3000; ++i) mixed += (i % 3 == 0) ? "%" : "ab";
    EXPECT_EQ(decodeFileName(Escape(mixed).c_str()), mixed);
}

// A 256 KB name of "%" once took the escape through a thousand buffers, each
// 256 bytes larger than the last; the buffer is now sized once: the second
// allocation may fail without the escape noticing.
TEST(EscapeFileName, ALongNameOfEscapesIsSizedWithOneAllocation)
{
    CEncodeAllSetting off(nullptr);
    Escape("warm"); // the setting is read before the fault is armed
    const std::string percents(256 * 1024, '%');
    FXFaultInjection::FailAllocationAfter(1);
    std::string escaped;
    try {
        escaped = escapeFileName(percents.c_str());
    } catch (const KxException&) {
        ADD_FAILURE() << "the escape allocated more than one buffer";
    }
    // The fault has to be lifted before the checks, because decodeFileName allocates a buffer too
    // and would fail.
    FXFaultInjection::Reset();
    ASSERT_EQ(escaped.size(), 3 * percents.size());
    for (size_t i = 0; i < escaped.size(); i += 3) ASSERT_EQ(escaped.compare(i, 3, "%25"), 0) << i;
    EXPECT_EQ(decodeFileName(escaped.c_str()), percents);
}

TEST(DecodeFileName, MalformedEscapesStayAsTheyStand)
{
    // A "%" without two hex digits after it is kept and the scan goes on at the next byte: in
    // "%%41" the first one stays and "%41" becomes "A". A decoded zero byte ends the returned
    // name, so "a%00b" gives "a".
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"lower case hex", "%7c", "|"},
        {"upper case hex", "%7C", "|"},
        {"non-hex digit", "%G1", "%G1"},
        {"second digit not hex", "%1G", "%1G"},
        {"percent at end", "50%", "50%"},
        {"one digit at end", "%4", "%4"},
        {"lone percent", "%", "%"},
        {"escaped zero ends the name", "a%00b", "a"},
        {"high byte", "%C3%A9", "\xC3\xA9"},
        {"percent before escape", "%%41", "%A"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(decodeFileName(r.in.c_str()), r.out);
    }
}

TEST(DecodeEscapeChars, DecodesInPlaceAndTellsWhetherItChanged)
{
    // The text is decoded in place, so it needs a writable array and not a pointer to a literal.
    // It can only shrink, as three characters become one.
    char plain[] = "abc";
    EXPECT_FALSE(decodeEscapeChars(plain));
    EXPECT_STREQ(plain, "abc");

    char escaped[] = "a%25b%7c";
    EXPECT_TRUE(decodeEscapeChars(escaped));
    EXPECT_STREQ(escaped, "a%b|");

    char malformed[] = "x%4";
    EXPECT_FALSE(decodeEscapeChars(malformed));
    EXPECT_STREQ(malformed, "x%4");
}

TEST(HasSpecialCharacters, LooksAtControlBytesPercentAndBar)
{
    CEncodeAllSetting off(nullptr);
    // A tab counts as special although the setting is off and escapeFileName would leave it alone,
    // so a true result does not mean that escaping changes the name.
    EXPECT_TRUE(HasSpecialCharacters("a\tb"));
    EXPECT_TRUE(HasSpecialCharacters("50%"));
    EXPECT_TRUE(HasSpecialCharacters("a|b"));
    EXPECT_FALSE(HasSpecialCharacters("abc"));
    EXPECT_FALSE(HasSpecialCharacters(""));
    EXPECT_FALSE(HasSpecialCharacters("caf\xC3\xA9\x7F"));
}

TEST(EscapeFileName, FailedBufferAllocationThrows)
{
    CEncodeAllSetting off(nullptr);
    Escape("warm"); // the setting is read before the fault is armed
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "escape" : "decode");
        // With 0 the very next buffer allocation fails. Both ways out of the try block reset the
        // fault, or it would reach later tests.
        FXFaultInjection::FailAllocationAfter(0);
        try {
            if (which == 0)
                escapeFileName("a|b");
            else
                decodeFileName("a%7Cb");
            FXFaultInjection::Reset();
            ADD_FAILURE() << "no exception";
        } catch (const KxException& e) {
            FXFaultInjection::Reset();
            EXPECT_STREQ(e.getMessage(), "Not enough memory to allocate file name buffer");
            EXPECT_EQ(e.getErrno(), -1);
        }
    }
}

TEST(EscapeFileNameMT, ThreadsSeeOneSettledValue)
{
    // No escape runs before the threads start, so they compete for the first read of the setting
    // itself. A thread that saw a half-settled value would leave the tab as it is and be counted.
    CEncodeAllSetting on("y");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i)
                if (escapeFileName("\t") != "%09") ++wrong;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
