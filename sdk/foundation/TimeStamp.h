// Time as signed 64-bit counts of 100-nanosecond ticks: CTimeStamp since
// 1601-01-01 UTC (0 clear, INT64_MAX filled), CTimeInterval a span.
#pragma once

#include "foundation/IntervalClock.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

// Arithmetic on tick counts wraps around instead of overflowing: the counts
// come from files and clocks, and a wrapped value is wrong but harmless where
// an overflow is undefined.
inline long long TicksWrapAdd(long long a, long long b)
{
    return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
}
inline long long TicksWrapSub(long long a, long long b)
{
    return static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
}
inline long long TicksWrapMul(long long a, long long b)
{
    return static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
}

class CTimeInterval {
public:
    CTimeInterval() : m_ticks(0) {}
    CTimeInterval(long long ticks) : m_ticks(ticks) {}
    ~CTimeInterval() {}

    static CTimeInterval FromSeconds(long long seconds) { return CTimeInterval(TicksWrapMul(seconds, 10000000LL)); }

    long long GetTicks() const { return m_ticks; }
    double AsSeconds() const { return static_cast<double>(m_ticks) / 10000000.0; }
    // Whole milliseconds, cut toward zero.
    long long AsMilliseconds() const { return m_ticks / 10000LL; }
    // The quotient cut toward zero; a quotient beyond the 64-bit range (a
    // divisor of 0 included) is held at the nearest end, and not-a-number is 0.
    CTimeInterval operator/(double divisor) const
    {
        double q = static_cast<double>(m_ticks) / divisor;
        if (q != q) return CTimeInterval(0);
        if (q >= 9223372036854775807.0) return CTimeInterval(INT64_MAX);
        if (q <= -9223372036854775808.0) return CTimeInterval(INT64_MIN);
        return CTimeInterval(static_cast<long long>(q));
    }
    bool operator==(const CTimeInterval& o) const { return m_ticks == o.m_ticks; }
    bool operator!=(const CTimeInterval& o) const { return m_ticks != o.m_ticks; }
    bool operator<(const CTimeInterval& o) const { return m_ticks < o.m_ticks; }
    bool operator>(const CTimeInterval& o) const { return m_ticks > o.m_ticks; }
    // "m:ss.micros", with a leading "-" for a negative span.
    std::string AsString() const;

private:
    long long m_ticks;
};

class CTimeStamp {
public:
    static const long long kUnixEpochTicks = 116444736000000000LL;
    static const long long kTicksPerSecond = 10000000LL;
    static constexpr long long kFilled = 0x7FFFFFFFFFFFFFFFLL;

    CTimeStamp() : m_ticks(0) {}
    CTimeStamp(long long ticks) : m_ticks(ticks) {}
    ~CTimeStamp() {}

    static CTimeStamp Now();
    // The clock that the kernel stamps file times with: it lags Now() (by a
    // tick, or more on a loaded machine), so a file written just after Now()
    // can carry an earlier time, but never one before FileSystemNow(). A
    // change time taken from the precise clock instead (the file's times were
    // read since its last change) can lie ahead of FileSystemNow(), never
    // ahead of Now().
    static CTimeStamp FileSystemNow();
    // One tick of that clock (its resolution).
    static CTimeInterval FileSystemClockTick();
    long long GetTicks() const { return m_ticks; }
    bool IsClear() const { return m_ticks == 0; }
    bool IsFilled() const { return m_ticks == kFilled; }

    long long AsUnixTime() const
    {
        if (IsClear()) return 0;
        if (IsFilled()) return kFilled;
        // Wide arithmetic: stamps far below the epoch cannot overflow the
        // subtraction; C++ division cuts toward zero.
        __int128 d = static_cast<__int128>(m_ticks) - kUnixEpochTicks;
        return static_cast<long long>(d / kTicksPerSecond);
    }
    static CTimeStamp FromUnixTime(long long t)
    {
        if (t == 0) return CTimeStamp();
        // Wraps instead of overflowing for times beyond about +-29,000 years.
        return CTimeStamp(TicksWrapAdd(TicksWrapMul(t, kTicksPerSecond), kUnixEpochTicks));
    }
    // The tick count itself, unscaled: the form XML documents keep times in.
    static CTimeStamp FromSystemTime(long long ticks) { return CTimeStamp(ticks); }
    long long AsSystemTime() const { return m_ticks; }
    // Wraps for stamps more than about 29,000 years apart.
    CTimeInterval operator-(const CTimeStamp& other) const { return CTimeInterval(TicksWrapSub(m_ticks, other.m_ticks)); }
    bool operator==(const CTimeStamp& o) const { return m_ticks == o.m_ticks; }
    bool operator!=(const CTimeStamp& o) const { return m_ticks != o.m_ticks; }
    bool operator<(const CTimeStamp& o) const { return m_ticks < o.m_ticks; }

    // "YYYY-MM-DD hh:mm:ss.fffffff" in UTC; "clear" and "filled" for the two marks.
    std::string AsString() const;

private:
    long long m_ticks;
};

// An accumulating counter of time and samples.
class CTimeCounter {
public:
    CTimeCounter() : m_total(0), m_samples(0) {}
    CTimeCounter& operator+=(const CTimeInterval& t)
    {
        m_total = CTimeInterval(TicksWrapAdd(m_total.GetTicks(), t.GetTicks()));
        ++m_samples;
        return *this;
    }
    CTimeCounter& operator+=(const CTimeCounter& other)
    {
        m_total = CTimeInterval(TicksWrapAdd(m_total.GetTicks(), other.m_total.GetTicks()));
        m_samples = TicksWrapAdd(m_samples, other.m_samples);
        return *this;
    }
    CTimeInterval GetTotalTime() const { return m_total; }
    long long GetTotalSamples() const { return m_samples; }
    std::string AsString() const;

private:
    CTimeInterval m_total;
    long long m_samples;
};

// Adds the lifetime of a scope to a counter as one sample; a null counter does
// nothing. The span is measured with the interval clock, not with Now(): it
// needs no wall time, and the scopes it times are often shorter than a read of
// the wall clock.
class CAutoTimeCounter {
public:
    explicit CAutoTimeCounter(CTimeCounter* counter) : m_counter(counter), m_start(0)
    {
        if (m_counter != nullptr) m_start = FXIntervalClock::Get().Read();
    }
    ~CAutoTimeCounter()
    {
        if (m_counter == nullptr) return;
        const FXIntervalClock& clock = FXIntervalClock::Get();
        *m_counter += CTimeInterval(clock.TicksBetween(m_start, clock.Read()));
    }
    CAutoTimeCounter(const CAutoTimeCounter&) = delete;
    CAutoTimeCounter& operator=(const CAutoTimeCounter&) = delete;

private:
    CTimeCounter* m_counter;
    // A reading of FXIntervalClock::Get().
    uint64_t m_start;
};
