// The timestamp record and its one-line text form.
#include "filemeta/TimestampData.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Checks the conversion between a timestamp record and its tagged, bar-separated line in both
// directions. Setters fill a record that Serialize turns into text, while DeSerialize parses text
// that the getters then show. Times travel as whole Unix seconds but are held as ticks, so range
// limits and rounding are checked against the two constants here. Each test builds its own
// records, so the tests can run in any order.
const long long kEpoch = CTimeStamp::kUnixEpochTicks;
const long long kSecond = CTimeStamp::kTicksPerSecond;

// Marks a time as absent in the case table; 0 cannot, because a tag without digits gives a time
// that is set and reads as 0.
const long long kUnset = LLONG_MIN;

CTimeStamp Seconds(long long s) { return CTimeStamp::FromUnixTime(s); }

TEST(TimestampData, SerializesTheFieldsThatAreSet)
{
    CTimestampData r;
    EXPECT_TRUE(r.IsDirectory());
    std::string line;
    ASSERT_FALSE(r.Serialize(line).IsError());
    EXPECT_EQ("<PATH>", line);

    r.SetFileName("/data/a");
    r.SetReportingFileName("/data/x");
    r.SetModifiedTime(Seconds(1600000000));
    r.SetAccessTime(Seconds(1600000100));
    // Text already in the string must survive, since Serialize appends; a caller reusing a string
    // clears it first, as below.
    line = "before ";
    ASSERT_FALSE(r.Serialize(line).IsError());
    EXPECT_EQ("before <PATH>/data/a|<REPPATH>/data/x|<MTIME>1600000000|<ATIME>1600000100", line);

    // Setting a default time still counts as set, so the tag is written with 0 instead of being
    // left out.
    r.SetCreationTime(CTimeStamp());
    line.clear();
    ASSERT_FALSE(r.Serialize(line).IsError());
    EXPECT_EQ("<PATH>/data/a|<REPPATH>/data/x|<CTIME>0|<MTIME>1600000000|<ATIME>1600000100", line);

    CTimestampData shared = r; // copies share one record
    shared.SetDirectory(false);
    EXPECT_FALSE(r.IsDirectory());
}

// Tagged fields are taken off the right end until a piece without a known tag; what remains is the
// path. In "/a|<REPPATH>/r|x|<MTIME>9" the time comes off, "x" stops the scan, and the reporting
// name stays inside the path.
TEST(TimestampData, ReadsFieldsFromTheRight)
{
    struct Case {
        const char* name;
        const char* text;
        const char* path;
        const char* reported;
        long long mtime; // kUnset: not set
        long long atime;
        long long ctime;
    } cases[] = {
        {"the leftmost of two fields wins, tags in any case", "<PATH>/a|<MTIME>5|<mtime>7", "/a", "", 5, kUnset, kUnset},
        {"a bar in the path survives", "<PATH>/a|b|<ATIME>9", "/a|b", "", kUnset, 9, kUnset},
        {"a bar in the reporting name does not", "<PATH>/a|<REPPATH>/r|x|<MTIME>9", "/a|<REPPATH>/r|x", "", 9, kUnset, kUnset},
        {"fields alone leave the path", "<MTIME>5", "(kept)", "", 5, kUnset, kUnset},
        {"no digits: present and clear", "<PATH>/a|<CTIME>", "/a", "", kUnset, kUnset, 0},
        {"base 0: hex, octal, negative", "<path>/a|<CTIME>0x10|<MTIME>010|<ATIME>-5", "/a", "", 8, -5, 16},
        {"reporting name", "<PATH>/a|<REPPATH>/r", "/a", "/r", kUnset, kUnset, kUnset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTimestampData r;
        // A preset name shows whether a text without a path leaves the old one alone.
        r.SetFileName("(kept)");
        ASSERT_FALSE(r.DeSerialize(c.text).IsError());
        EXPECT_EQ(c.path, r.GetFileName());
        EXPECT_EQ(c.reported, r.GetReportingFileName());
        EXPECT_EQ(c.mtime != kUnset, r.IsModifiedTimeSet());
        EXPECT_EQ(c.mtime != kUnset ? c.mtime : 0, r.GetModifiedTime().AsUnixTime());
        EXPECT_EQ(c.atime != kUnset, r.IsAccessTimeSet());
        EXPECT_EQ(c.atime != kUnset ? c.atime : 0, r.GetAccessTime().AsUnixTime());
        EXPECT_EQ(c.ctime != kUnset, r.IsCreationTimeSet());
        EXPECT_EQ(c.ctime != kUnset ? c.ctime : 0, r.GetCreationTime().AsUnixTime());
    }
}

// Times missing from the second text stay, so 5 survives beside 6, but the reporting name is
// emptied when the new path arrives without one. An empty text is an error and leaves the path as
// it was.
TEST(TimestampData, ASecondTextKeepsWhatItDoesNotCarry)
{
    CTimestampData r;
    ASSERT_FALSE(r.DeSerialize("<PATH>/a|<REPPATH>/r|<MTIME>5").IsError());
    ASSERT_FALSE(r.DeSerialize("<PATH>/b|<ATIME>6").IsError());
    EXPECT_EQ("/b", r.GetFileName());
    EXPECT_EQ("", r.GetReportingFileName());
    EXPECT_EQ(5, r.GetModifiedTime().AsUnixTime());
    EXPECT_EQ(6, r.GetAccessTime().AsUnixTime());
    CZuError e = r.DeSerialize("");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ("/b", r.GetFileName());
}

TEST(TimestampData, TimesOutsideATimeStampAreClamped)
{
    CTimestampData r;
    ASSERT_FALSE(r.DeSerialize("<PATH>/a|<MTIME>999999999999999|<ATIME>-999999999999999").IsError());
    EXPECT_EQ((LLONG_MAX - kEpoch) / kSecond, r.GetModifiedTime().AsUnixTime());
    // The sign checks catch a wrap past the range, which would turn a far future time negative.
    EXPECT_LT(0, r.GetModifiedTime().GetTicks());
    EXPECT_GT(0, r.GetAccessTime().GetTicks());
    EXPECT_EQ((LLONG_MIN + kEpoch) / kSecond, r.GetAccessTime().AsUnixTime());
}

// The extra 9999999 ticks are less than a second, so both times drop them: rounding down would
// give -16 instead of -15.
TEST(TimestampData, FractionsAndTimesBefore1970AreCutTowardIt)
{
    CTimestampData r;
    r.SetModifiedTime(CTimeStamp(kEpoch + 15 * kSecond + 9999999));
    r.SetAccessTime(CTimeStamp(kEpoch - 15 * kSecond - 9999999));
    std::string line;
    ASSERT_FALSE(r.Serialize(line).IsError());
    EXPECT_EQ("<PATH>|<MTIME>15|<ATIME>-15", line);
}

TEST(TimestampData, NamesKeepEveryByte)
{
    // Mixes a valid UTF-8 character with bytes that are not valid UTF-8, so any re-encoding on the
    // way would change the name.
    std::string name = "/data/\xC3\xA9t\xE9\xFF\x80";
    CTimestampData r;
    r.SetFileName(name);
    EXPECT_EQ(name, r.GetFileName());
    std::string line;
    ASSERT_FALSE(r.Serialize(line).IsError());
    CTimestampData back;
    ASSERT_FALSE(back.DeSerialize(line).IsError());
    EXPECT_EQ(name, back.GetFileName());
}

} // namespace
