/*
 * Checks the time types, from single stamps to the counters built on them. A tick is 100 ns,
 * counted from 1601, so a second has 10,000,000 ticks. Intervals are differences of stamps; a
 * CTimeCounter sums intervals and counts samples, and a CAutoTimeCounter adds one sample to it
 * when its scope ends. CPerfCounter puts such a counter behind a level shared by the whole
 * process, which is why its tests use a fixture that restores the level.
 */
#include "foundation/IntervalClock.h"
#include "foundation/TimeStamp.h"
#include "pathcache/PerfCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

TEST(CTimeStamp, UnixTimeConversions)
{
    // Unix time is (ticks - 116444736000000000) / 10000000, cut toward zero: 9999999 ticks before
    // 1970 still give 0, 10000000 give -1. Clear (0) and filled (LLONG_MAX) are marks, not times,
    // and map to themselves. For LLONG_MIN the subtraction alone would leave the 64-bit range, yet
    // the true quotient is expected.
    struct Row {
        const char* name;
        long long ticks;
        long long unix;
    } rows[] = {
        {"epoch", 116444736000000000LL, 0},
        {"just below the next second", 116444736009999999LL, 0},
        {"just above the second before: cut toward zero", 116444735990000001LL, 0},
        {"the second before", 116444735990000000LL, -1},
        {"one second after", 116444736010000000LL, 1},
        {"clear", 0, 0},
        {"filled", LLONG_MAX, LLONG_MAX},
        {"tick 1 (1601)", 1, -11644473599LL},
        {"all bits set", -1, -11644473600LL},
        {"most negative", LLONG_MIN, -933981677285LL},
        {"one below filled", LLONG_MAX - 1, 910692730085LL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CTimeStamp(r.ticks).AsUnixTime(), r.unix);
    }

    // Unix time 0 becomes the clear stamp, not the tick of 1970; read back, it is 0 again.
    EXPECT_TRUE(CTimeStamp::FromUnixTime(0).IsClear());
    EXPECT_EQ(CTimeStamp::FromUnixTime(1).GetTicks(), 116444736010000000LL);
    EXPECT_EQ(CTimeStamp::FromUnixTime(-1).GetTicks(), 116444735990000000LL);
    EXPECT_EQ(CTimeStamp::FromUnixTime(1700000000).AsUnixTime(), 1700000000);
    // Far beyond the range: wraps, never traps.
    CTimeStamp::FromUnixTime(LLONG_MAX);
    CTimeStamp::FromUnixTime(LLONG_MIN);
}

TEST(CTimeStamp, ClearFilledAndDifferences)
{
    EXPECT_TRUE(CTimeStamp().IsClear());
    EXPECT_TRUE(CTimeStamp(LLONG_MAX).IsFilled());
    // -1 is an ordinary value: only 0 is clear and only LLONG_MAX is filled.
    EXPECT_FALSE(CTimeStamp(-1).IsClear());
    EXPECT_FALSE(CTimeStamp(-1).IsFilled());
    EXPECT_EQ((CTimeStamp(10) - CTimeStamp(25)).GetTicks(), -15);
    (void)(CTimeStamp(LLONG_MIN) - CTimeStamp(LLONG_MAX)); // wraps, no overflow trap
    CTimeStamp now = CTimeStamp::Now();
    // A loose lower bound: a wrong epoch or unit in Now would miss it by far.
    EXPECT_GT(now.AsUnixTime(), 1600000000);
}

TEST(CTimeStamp, AsStringOfEveryRange)
{
    // The seven decimals show single ticks. One tick before 1970 must borrow from the day,
    // 23:59:59.9999999, and not be cut toward zero as AsUnixTime does.
    EXPECT_EQ(CTimeStamp(116444736000000000LL).AsString(), "1970-01-01 00:00:00.0000000");
    EXPECT_EQ(CTimeStamp(116444735999999999LL).AsString(), "1969-12-31 23:59:59.9999999");
    EXPECT_EQ(CTimeStamp(1).AsString(), "1601-01-01 00:00:00.0000001");
    EXPECT_EQ(CTimeStamp().AsString(), "clear");
    EXPECT_EQ(CTimeStamp(LLONG_MAX).AsString(), "filled");
    // At the ends of the range only some text is asked for, not a particular one.
    EXPECT_FALSE(CTimeStamp(LLONG_MIN).AsString().empty());
    EXPECT_FALSE(CTimeStamp(LLONG_MAX - 1).AsString().empty());
}

TEST(CTimeInterval, SecondsMillisecondsAndDivision)
{
    EXPECT_DOUBLE_EQ(CTimeInterval(25000000).AsSeconds(), 2.5);
    // A millisecond has 10000 ticks and the rest is cut toward zero, so -9999 gives 0 and -10000
    // gives -1.
    struct Row {
        long long ticks;
        long long ms;
    } ms[] = {{25000, 2}, {-25000, -2}, {-9999, 0}, {-10000, -1}, {LLONG_MIN, LLONG_MIN / 10000}};
    for (const Row& r : ms) {
        SCOPED_TRACE(r.ticks);
        EXPECT_EQ(CTimeInterval(r.ticks).AsMilliseconds(), r.ms);
    }
    // Quotients are cut toward zero: 3.5 to 3 and -3.5 to -3. Division by zero goes to the end of
    // the range on the dividend's side, and a result too large stays at LLONG_MAX, because
    // converting an out-of-range double to an integer is undefined.
    struct Div {
        const char* name;
        long long ticks;
        double divisor;
        long long want;
    } divs[] = {
        {"7 / 2", 7, 2.0, 3},
        {"-7 / 2", -7, 2.0, -3},
        {"by zero", 7, 0.0, LLONG_MAX},
        {"negative by zero", -7, 0.0, LLONG_MIN},
        {"zero by zero", 0, 0.0, 0},
        {"beyond the range", LLONG_MAX, 0.5, LLONG_MAX},
    };
    for (const Div& d : divs) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ((CTimeInterval(d.ticks) / d.divisor).GetTicks(), d.want);
    }
    EXPECT_EQ(CTimeInterval::FromSeconds(3).GetTicks(), 30000000);
    EXPECT_TRUE(CTimeInterval(2) > CTimeInterval(1));
}

TEST(CTimeInterval, AsStringIsMinutesSecondsMicros)
{
    EXPECT_EQ(CTimeInterval(0).AsString(), "0:00.000000");
    // 754321000 ticks are 75.4321 s, that is 1 minute and 15.4321 s.
    EXPECT_EQ(CTimeInterval(754321000).AsString(), "1:15.432100");
    // 15 ticks are 1.5 microseconds, cut to 1; the sign stands before the minutes, which are 0 and
    // could not carry it.
    EXPECT_EQ(CTimeInterval(-15).AsString(), "-0:00.000001");
    // LLONG_MIN has no positive counterpart, so simply negating it to print the digits would
    // overflow.
    EXPECT_FALSE(CTimeInterval(LLONG_MIN).AsString().empty());
}

TEST(CTimeCounter, AddsTimeAndSamples)
{
    // Adding an interval counts one sample, while adding a counter takes over its time and its
    // samples: 10 + 20 + 5 ticks in 2 + 1 samples.
    CTimeCounter c;
    c += CTimeInterval(10);
    c += CTimeInterval(20);
    CTimeCounter d;
    d += CTimeInterval(5);
    c += d;
    EXPECT_EQ(c.GetTotalTime().GetTicks(), 35);
    EXPECT_EQ(c.GetTotalSamples(), 3);
    {
        CAutoTimeCounter scope(&d);
    }
    EXPECT_EQ(d.GetTotalSamples(), 2);
    // A null counter is allowed and means that nothing is measured.
    CAutoTimeCounter nothing(nullptr);
    c += CTimeInterval(LLONG_MAX); // wraps, no overflow trap
}

// The counters' clock must measure time, not counts: a rate measured wrong
// would make every counter report the wrong time with no other sign.
TEST(FXIntervalClock, MeasuresASleepInTicks)
{
    // Get may choose the processor counter or CLOCK_MONOTONIC depending on the machine; testing
    // Monotonic as well covers that path everywhere.
    const FXIntervalClock clocks[] = {FXIntervalClock::Get(), FXIntervalClock::Monotonic()};
    for (const FXIntervalClock& clock : clocks) {
        SCOPED_TRACE(clock.UsesCpuCounter() ? "processor counter" : "CLOCK_MONOTONIC");
        if (clock.UsesCpuCounter()) {
            EXPECT_GE(clock.CountsPerSecond(), 100000000u);
        }
        const uint64_t start = clock.Read();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t end = clock.Read();
        const long long ticks = clock.TicksBetween(start, end);
        EXPECT_GE(ticks, 199000); // 19.9 ms: the sleep is at least 20 ms, the rate good to far better than 0.5%
        EXPECT_LT(ticks, 600000000); // a minute: a loaded machine, not a rate off by a factor
        EXPECT_EQ(clock.TicksBetween(end, start), 0); // a later start counts as no time
    }

    CTimeCounter c;
    {
        CAutoTimeCounter scope(&c);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(c.GetTotalSamples(), 1);
    // 5 ms are 50000 ticks; the bound leaves 2% for the measured rate.
    EXPECT_GE(c.GetTotalTime().GetTicks(), 49000);
}

class PerfCounterTest : public ::testing::Test {
protected:
    // The level is static and outlives a test. Resetting it here also works after a failed ASSERT,
    // and the next test can count on starting at 0.
    void TearDown() override { CPerfCounter::SetCurrentPerfCounterLevel(0); }
};

TEST_F(PerfCounterTest, CountsOnlyAtOrBelowTheCurrentLevel)
{
    ASSERT_EQ(CPerfCounter::GetCurrentPerfCounterLevel(), 0);
    // Level 1 is above the current 0, so GetAutoObject hands out no scope, but UpdateTimer still
    // takes the samples in.
    CPerfCounter high(1);
    EXPECT_FALSE(high.GetAutoObject());
    boost::shared_ptr<CTimeCounter> samples(new CTimeCounter());
    *samples += CTimeInterval(100);
    high.UpdateTimer(samples);
    EXPECT_FALSE(high.IsCounted()); // samples, but the level is off
    EXPECT_FALSE(high.AsString().empty()); // AsString ignores the level

    CPerfCounter::SetCurrentPerfCounterLevel(1);
    EXPECT_TRUE(high.IsCounted());
    {
        // The copies share one CAutoTimeCounter, so the block adds a single sample to the one from
        // UpdateTimer, which makes 2.
        boost::shared_ptr<CAutoTimeCounter> scope = high.GetAutoObject();
        ASSERT_TRUE(scope);
        boost::shared_ptr<CAutoTimeCounter> copy = scope;
    } // one sample when the last copy goes
    EXPECT_EQ(high.GetCounter()->GetTotalSamples(), 2);

    // A level below the current one counts as well, so a negative one is on even at 0.
    CPerfCounter low(-3);
    CPerfCounter::SetCurrentPerfCounterLevel(0);
    EXPECT_TRUE(low.GetAutoObject());
}

TEST_F(PerfCounterTest, AsStringAndReset)
{
    CPerfCounter c(0);
    EXPECT_EQ(c.AsString(), "");
    EXPECT_FALSE(c.IsCounted());
    boost::shared_ptr<CTimeCounter> samples(new CTimeCounter());
    // 100000000 ticks in 4 samples: 10 s in total, 2.5 s on average.
    for (long long t : {10000000LL, 20000000LL, 30000000LL, 40000000LL}) *samples += CTimeInterval(t);
    c.UpdateTimer(samples);
    EXPECT_EQ(c.AsString(), "Total Time(m:ss.micros)=0:10.000000, NumTimes=4, Average=0:02.500000");
    EXPECT_TRUE(c.IsCounted());

    // Reset must empty the counter in place: alive still refers to it, and a replaced counter
    // would not receive its sample.
    CTimeCounter* same = c.GetCounter();
    boost::shared_ptr<CAutoTimeCounter> alive = c.GetAutoObject();
    c.Reset();
    EXPECT_EQ(c.GetCounter(), same);
    EXPECT_EQ(c.AsString(), "");
    alive.reset(); // a scope made before the reset adds to the fresh count
    EXPECT_EQ(c.GetCounter()->GetTotalSamples(), 1);
}
