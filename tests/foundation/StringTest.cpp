/*
 * Checks the text helpers: comparing under different case rules, trimming, splitting, path
 * delimiters, unchecked number conversions and the CZuString class. The larger groups are tables
 * whose results are computed while the rows are built; a loop then compares them, with
 * SCOPED_TRACE naming the row that fails. The tests share no state and can run in any order. Many
 * rows sit at an edge, such as a zero byte inside a text, an empty input or a prefix longer than
 * the text.
 */
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/ZuString.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <sstream>

namespace {
// Reduces a comparison result to -1, 0 or 1, so the table depends on the sign alone and not on the
// size of the difference.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
} // namespace

TEST(FXString, ComparesUnderTheThreeCaseRules)
{
    // The explicit length 4 keeps the byte after the zero. Compare stops at the zero and finds the
    // two equal.
    const std::string zeroA("ab\0x", 4), zeroB("ab\0y", 4);
    // Exact order puts "a" (97) after "B" (66), where a caseless one would put it before. The left
    // comparisons look only at as many characters as the second text has, so "/mnt/a" equals
    // "/mnt". "/Mnt/a" sorts lower because 'M' (77) is below 'm' (109).
    struct Row {
        const char* name;
        int got;
        int want; // sign
    } rows[] = {
        {"Compare equal", FXString::Compare("abc", "abc"), 0},
        {"Compare case", FXString::Compare("a", "B"), 1},
        {"Compare stops at zero byte", FXString::Compare(zeroA, zeroB), 0},
        {"CompareNoCase", FXString::CompareNoCase(std::string("ABC"), std::string("abc")), 0},
        {"CompareNoCase texts", FXString::CompareNoCase("abd", "ABC"), 1},
        {"CompareFSCase tells case apart", Sign(FXString::CompareFSCase("a", "A")) != 0, 1},
        {"CompareLeftNoCase prefix", FXString::CompareLeftNoCase("README.txt", "readme"), 0},
        {"CompareLeftFSCase prefix", FXString::CompareLeftFSCase(std::string("/mnt/a"), std::string("/mnt")), 0},
        {"CompareLeftFSCase case", FXString::CompareLeftFSCase(std::string("/Mnt/a"), std::string("/mnt")), -1},
        {"CompareLeftFSCase texts", FXString::CompareLeftFSCase("/mnt/a", "/mnt/"), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Sign(r.got), r.want);
    }
}

TEST(FXString, MatchesAndPrefixSuffixTests)
{
    // The same pair that Compare calls equal must not match here: Matches takes the whole length
    // into account, so the two calls are not interchangeable.
    const std::string zeroA("ab\0x", 4), zeroB("ab\0y", 4);
    // An empty prefix or suffix matches every text in the table, and one longer than the text
    // matches none. With true as its last argument FindString tells case apart: "b/" is found in
    // "a/b/c" and "B/" is not.
    struct Row {
        const char* name;
        bool got;
        bool want;
    } rows[] = {
        {"Matches whole length", FXString::Matches(zeroA, zeroB), false},
        {"Matches equal", FXString::Matches("abc", "abc"), true},
        {"MatchesNoCase", FXString::MatchesNoCase("ABC", "abc"), true},
        {"MatchesFSCase case", FXString::MatchesFSCase("ABC", "abc"), false},
        {"MatchLeft empty b", FXString::MatchLeft("abc", ""), true},
        {"MatchLeft longer b", FXString::MatchLeft("ab", "abc"), false},
        {"MatchLeft", FXString::MatchLeft("/mnt/x", "/mnt"), true},
        {"MatchLeft case", FXString::MatchLeft("/MNT/x", "/mnt"), false},
        {"MatchLeftNoCase", FXString::MatchLeftNoCase("/MNT/x", "/mnt"), true},
        {"MatchLeftNoCase longer b", FXString::MatchLeftNoCase("ab", "ABC"), false},
        {"MatchRight empty b", FXString::MatchRight("abc", ""), true},
        {"MatchRight longer b", FXString::MatchRight("bc", "abc"), false},
        {"MatchRight upper extension", FXString::MatchRight("FILE.TXT", ".txt"), false},
        {"MatchRightNoCase upper extension", FXString::MatchRightNoCase("FILE.TXT", ".txt"), true},
        {"MatchRightNoCase longer b", FXString::MatchRightNoCase("x", ".txt"), false},
        {"FindString", FXString::FindString(std::string("a/b/c"), "b/", true) != 0, true},
        {"FindString absent", FXString::FindString(std::string("a/b/c"), "B/", true) != 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, r.want);
    }
}

TEST(FXString, WindowsStyleNamesOfTheStringCalls)
{
    EXPECT_EQ(_stricmp("Abc", "aBC"), 0);
    // Only the first three characters count, so the differing fourth does not matter.
    EXPECT_EQ(_strnicmp("AbcX", "aBCy", 3), 0);
    EXPECT_NE(_strfscmp("abc", "ABC"), 0);
    EXPECT_EQ(_strnfscmp("abcX", "abcY", 3), 0);
    char* end = nullptr;
    // The largest 64-bit value must survive whole, and end must stop at the first character that
    // is no digit.
    EXPECT_EQ(_strtoui64("18446744073709551615|", &end, 10), ULLONG_MAX);
    EXPECT_EQ(*end, '|');
    EXPECT_EQ(_strtoui64("ff", nullptr, 16), 255u);

    // A set treats two names as equal when neither is less than the other. With this ordering
    // "ALPHA" finds "Alpha", and "BETA" is refused as a duplicate of "beta".
    std::set<std::string, __less_nocase_cmp> names{"Alpha", "beta"};
    EXPECT_EQ(names.count("ALPHA"), 1u);
    EXPECT_FALSE(names.insert("BETA").second);
}

TEST(FXString, TrimWhiteSpaceRemovesOnlyBlanksAndTabs)
{
    // The line end is no blank, so trimming from the right stops there at once and the space
    // before it stays too.
    std::string s = " \tvalue \n";
    FXString::TrimWhiteSpace(s);
    EXPECT_EQ(s, "value \n");
    // With nothing but blanks, trimming from both ends must meet at an empty text.
    s = " \t \t";
    FXString::TrimWhiteSpace(s);
    EXPECT_EQ(s, "");
}

TEST(Tokenize, SplitsAtEveryDelimiterWithoutEmptyTokens)
{
    struct Row {
        const char* name;
        std::string input;
        std::string delimiters;
        std::vector<std::string> want;
    } rows[] = {
        {"delimiters at ends and a run", "/a//b/", "/", {"a", "b"}},
        {"several delimiters", "a,b;c", ",;", {"a", "b", "c"}},
        {"no delimiter in input", "abc", "/", {"abc"}},
        {"empty input", "", "/", {}},
        {"only delimiters", "///", "/", {}},
        {"empty delimiter set", "a/b", "", {"a/b"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Tokenize appends to its output, so each row needs a fresh vector.
        std::vector<std::string> got;
        Tokenize(r.input, got, r.delimiters);
        EXPECT_EQ(got, r.want);
    }
    // What the vector held before stays in front; a caller that reuses one has to clear it first.
    std::vector<std::string> kept{"old"};
    Tokenize("x y", kept, " ");
    EXPECT_EQ(kept, (std::vector<std::string>{"old", "x", "y"}));
}

TEST(FXPath, DelimiterHelpers)
{
    // Both helpers can be repeated: removing from a path without a trailing delimiter, or adding
    // to one that has it, changes nothing.
    std::string p = "/a/b/";
    EXPECT_FALSE(FXPath::RemoveTrailingDelimiter(p).IsError());
    EXPECT_EQ(p, "/a/b");
    EXPECT_FALSE(FXPath::RemoveTrailingDelimiter(p).IsError());
    EXPECT_EQ(p, "/a/b");
    FXPath::AppendTrailingDelimiter(p).IgnoreError(); // joining texts cannot fail
    EXPECT_EQ(p, "/a/b/");
    FXPath::AppendTrailingDelimiter(p).IgnoreError(); // joining texts cannot fail
    EXPECT_EQ(p, "/a/b/");

    // A descendant must go on with a delimiter after the folder: "/a/bc" begins with the letters
    // of "/a/b" but is not below it. The last argument decides whether a path counts as its own
    // descendant; it never makes a parent one.
    EXPECT_TRUE(FXPath::IsDescendantOf("/a/b/c", "/a/b", false));
    EXPECT_FALSE(FXPath::IsDescendantOf("/a/bc", "/a/b", false));
    EXPECT_FALSE(FXPath::IsDescendantOf("/a/b", "/a/b", false));
    EXPECT_TRUE(FXPath::IsDescendantOf("/a/b", "/a/b", true));
    EXPECT_FALSE(FXPath::IsDescendantOf("/a", "/a/b", true));
}

TEST(KxCast, ConversionsCheckNothing)
{
    EXPECT_EQ(kxcast::ld(-5), -5L);
    EXPECT_EQ(kxcast::lu(0xFFFFFFFFu), 4294967295UL);
    // The bits are kept and read as signed: all ones become -1, and 2^63 becomes LLONG_MIN.
    EXPECT_EQ(kxcast::lld(static_cast<unsigned long>(ULONG_MAX)), -1LL);
    EXPECT_EQ(kxcast::lld(static_cast<unsigned long>(0x8000000000000000UL)), LLONG_MIN);
    EXPECT_EQ(kxcast::lld(-7L), -7LL);
    EXPECT_EQ(kxcast::llu(ULONG_MAX), ULLONG_MAX);
    // tellg returns a stream position object, not a plain integer, and lld has to take that as
    // well.
    std::stringstream ss("0123456789");
    ss.seekg(7);
    EXPECT_EQ(kxcast::lld(ss.tellg()), 7LL);
}

TEST(CZuString, CStrIsNeverNullAndAppendKeepsBytes)
{
    CZuString empty;
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_STREQ(empty.c_str(), "");
    // A null pointer is taken as an empty text, and appending null below adds nothing.
    EXPECT_STREQ(static_cast<const char*>(CZuString(static_cast<const char*>(nullptr))), "");
    EXPECT_TRUE(empty.IsEmpty());

    CZuString s("abc");
    CZuString t = s + "def";
    EXPECT_STREQ(s.c_str(), "abc"); // operator+ leaves the original alone
    EXPECT_STREQ(t.c_str(), "abcdef");
    EXPECT_EQ(t.GetLength(), 6u);
    EXPECT_STREQ((t + nullptr).c_str(), "abcdef");

    // Growing many times, appending from its own buffer, embedded zero bytes.
    CZuString grow;
    std::string want;
    for (int i = 0; i < 200; ++i) {
        ASSERT_FALSE(grow.Append("xy", 2).IsError());
        want += "xy";
    }
    // The source lies inside the buffer that may have to grow. If Append released the old buffer
    // before copying, these ten bytes would be read from freed memory.
    ASSERT_FALSE(grow.Append(grow.c_str(), 10).IsError());
    want += want.substr(0, 10);
    EXPECT_EQ(grow.AsStdString(), want);
    CZuString withZero("a\0b", 3);
    // The length is counted, not searched for: c_str() read as a C text would end after "a".
    EXPECT_EQ(withZero.GetLength(), 3u);
    EXPECT_EQ(withZero.AsStdString(), std::string("a\0b", 3));

    // After the assignment the two are independent: giving t a new text must not show in assigned.
    CZuString assigned;
    assigned = t;
    t = "zz";
    EXPECT_STREQ(assigned.c_str(), "abcdef");
    EXPECT_STREQ(t.c_str(), "zz");
    // Self-assignment, through a reference so that the compiler lets it be.
    const CZuString& same = assigned;
    // An assignment that dropped its own text before copying would end up empty here.
    assigned = same;
    EXPECT_STREQ(assigned.c_str(), "abcdef");
}
