/*
 * Pins down BDirChangeItemFlags, a 32-bit word divided into separate bit groups, each with its own
 * mask. The compile-time checks fix the numeric values of the combined constants. The tests then
 * start from raw hex words, change or query them through the typed flags and mostly compare the
 * whole word, so a change that strays into another group shows up.
 */
#include "pathcache/DirChangeItemFlags.h"

#include <gtest/gtest.h>

typedef BDirChangeItemFlags F;

// Other files' static initialisers use the combinations: they must be
// compile-time constants.
static_assert(F::s_eCurrentCollectFolder == 0x0100u, "");
static_assert(F::s_eCurrentCollectFile == 0x0300u, "");
static_assert(F::s_eCurrentDirChangeFolder == 0x0010u, "");
static_assert(F::s_eCurrentDirChangeFile == 0x0030u, "");
static_assert(F::s_eCurrentCollectAndDirChangeFolder == 0x0110u, "");
static_assert(F::s_eCurrentCollectAndDirChangeFile == 0x0330u, "");
static_assert(sizeof(F) == 4, "one 32-bit word");

TEST(DirChangeItemFlags, NewWordIsEmpty)
{
    F f;
    EXPECT_EQ(0u, static_cast<unsigned>(f));
    for (F::MASKS m : {F::PREVIOUS_JOB_MASK, F::CURRENT_JOB_MASK, F::CURRENT_COLLECT_MASK, F::ACTIVITY_MASK})
        EXPECT_FALSE(f.IsAnySet(m));
    EXPECT_TRUE(f.IsClear(F::CURRENTDIRCHANGE));
}

TEST(DirChangeItemFlags, SetAndClearStayInsideTheirGroup)
{
    F f(0x0010u);
    f.Set(F::CD_FILE, true);
    EXPECT_EQ(0x0030u, static_cast<unsigned>(f));
    f.Set(F::CD_FILE, false);
    EXPECT_EQ(0x0010u, static_cast<unsigned>(f));

    F g(0x1330u);
    g.Set(F::CURRENTDIRCHANGE | F::CD_FILE, false);
    EXPECT_EQ(0x1300u, static_cast<unsigned>(g));

    // A current-job argument with a collect bit is masked to nothing.
    F h(0x0100u);
    h.Set(static_cast<F::CURRENT_JOB_FLAGS>(0x0100), true);
    EXPECT_EQ(0x0100u, static_cast<unsigned>(h));
    // Bit 0x0100 is in the word, yet the answer is false: an argument that masks down to zero does
    // not count as set.
    EXPECT_FALSE(h.IsSet(static_cast<F::CURRENT_JOB_FLAGS>(0x0100)));

    F k(0x31F3u);
    k.Clear(F::CURRENT_JOB_MASK);
    EXPECT_EQ(0x3103u, static_cast<unsigned>(k));
    k.Clear(F::COLLECT_WRITTEN);
    EXPECT_EQ(0x2103u, static_cast<unsigned>(k));

    F p;
    p |= F::PD_FILE;
    p.Set(F::PREVIOUSDIRCHANGE, true);
    p.Set(F::CURRENTCOLLECT | F::CC_FILE, true);
    p.Set(F::DIRCHANGE_WRITTEN, true);
    EXPECT_EQ(0x2303u, static_cast<unsigned>(p));
    EXPECT_TRUE(p.IsSet(F::PREVIOUSDIRCHANGE) && p.IsSet(F::CC_FILE) && p.IsSet(F::DIRCHANGE_WRITTEN));
}

TEST(DirChangeItemFlags, IsSetNeedsAllIsClearNeedsNone)
{
    // IsSet and IsClear are not opposites for several flags: with 0x0010 set and 0x0020 clear,
    // both answer false for the pair.
    F f(0x0010u);
    EXPECT_FALSE(f.IsSet(F::CURRENTDIRCHANGE | F::CD_FILE));
    EXPECT_FALSE(f.IsClear(F::CURRENTDIRCHANGE | F::CD_FILE));
    EXPECT_TRUE(f.IsClear(F::CD_FILE));
    EXPECT_TRUE(f.IsAnySet(F::CURRENT_JOB_MASK));
    EXPECT_FALSE(f.IsAnySet(F::CURRENT_COLLECT_MASK));
}

TEST(DirChangeItemFlags, CombiningTakesOnlyTheFourGroupsOfTheRightSide)
{
    F f(0x0010u);
    f |= F(0x10020u);
    EXPECT_EQ(0x0030u, static_cast<unsigned>(f));

    // Bits outside the groups survive only from the left side: 0x10001 keeps its 0x10000, while
    // 0x20010 adds just 0x0010, giving 0x10011.
    F left(0x10001u);
    EXPECT_EQ(0x10011u, static_cast<unsigned>(left | F(0x20010u)));
    EXPECT_EQ(F::CD_FILE | F::CD_ANCESTOR, static_cast<F::CURRENT_JOB_FLAGS>(0x0060));
    // 0x1200 is cut to 0x0200, because 0x1000 is COLLECT_WRITTEN and not a collect-group flag;
    // 0x0100 | 0x0200 gives 0x0300.
    EXPECT_EQ(static_cast<unsigned>(F::CURRENTCOLLECT | static_cast<F::CURRENT_COLLECT_FLAGS>(0x1200)), 0x0300u);
}

// Table order is not bit order: 0x00C0 lists CD_INTERMEDIATE (0x80) before CD_ANCESTOR (0x40). A
// word without a named bit, such as 0x10004, comes out as hex.
TEST(DirChangeItemFlags, DisplayTextNamesSetBitsInTableOrder)
{
    struct Row {
        unsigned value;
        const char* text;
    } rows[] = {
        {0x0000, "0"},
        {0x0011, "PREVIOUSDIRCHANGE|CURRENTDIRCHANGE"},
        {0x00C0, "CD_INTERMEDIATE|CD_ANCESTOR"},
        {0x0B00, "CURRENTCOLLECT|CC_INTERMEDIATE|CC_FILE"},
        {0x3022, "PD_FILE|CD_FILE|COLLECT_WRITTEN|DIRCHANGE_WRITTEN"},
        {0x10004, "0x10004"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.text, F::AsString(r.value));
        EXPECT_EQ(r.text, F(r.value).AsString());
        std::string t(r.text);
        EXPECT_EQ(std::wstring(t.begin(), t.end()), F::AsWstring(r.value));
    }
}
