/*
 * Reads the system clocks into 100-nanosecond ticks since 1601 and renders stamps, spans and
 * counters as text.
 */
#include "foundation/TimeStamp.h"

#include "foundation/FXString.h"

#include <ctime>

namespace {

// One second and 250 ns after 1970 gives 10000000 + 2 + kUnixEpochTicks; the odd 50 ns are cut.
CTimeStamp ReadClock(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return CTimeStamp(static_cast<long long>(ts.tv_sec) * CTimeStamp::kTicksPerSecond + ts.tv_nsec / 100 +
                      CTimeStamp::kUnixEpochTicks);
}

} // namespace

CTimeStamp CTimeStamp::Now() { return ReadClock(CLOCK_REALTIME); }

CTimeStamp CTimeStamp::FileSystemNow() { return ReadClock(CLOCK_REALTIME_COARSE); }

CTimeInterval CTimeStamp::FileSystemClockTick()
{
    struct timespec res;
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return CTimeInterval(10000000LL / 100); // 10 ms
    // Rounded up, so a resolution that is no multiple of 100 ns is not understated: 1 ns gives 1
    // tick, 4000000 ns give 40000.
    long long ticks = static_cast<long long>(res.tv_sec) * kTicksPerSecond + (res.tv_nsec + 99) / 100;
    return CTimeInterval(ticks > 0 ? ticks : 1);
}

std::string CTimeStamp::AsString() const
{
    if (IsClear()) return "clear";
    if (IsFilled()) return "filled";
    // Wide arithmetic: stamps far below the epoch cannot overflow.
    __int128 sinceEpoch = static_cast<__int128>(m_ticks) - kUnixEpochTicks;
    long long unixSeconds = static_cast<long long>(sinceEpoch / kTicksPerSecond);
    long long frac = static_cast<long long>(sinceEpoch % kTicksPerSecond);
    // Division cuts toward zero, so a stamp before 1970 can leave a negative fraction. One tick
    // before it gives 0 seconds and -1, which becomes -1 and 9999999: 23:59:59.9999999 of the day
    // before.
    if (frac < 0) {
        frac += kTicksPerSecond;
        unixSeconds -= 1;
    }
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv;
    if (gmtime_r(&t, &tmv) == nullptr) return FXString::Format("ticks %lld", m_ticks);
    return FXString::Format("%04d-%02d-%02d %02d:%02d:%02d.%07lld", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                            tmv.tm_hour, tmv.tm_min, tmv.tm_sec, frac);
}

std::string CTimeInterval::AsString() const
{
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart.
    unsigned long long ticks = m_ticks < 0 ? 0ULL - static_cast<unsigned long long>(m_ticks) : static_cast<unsigned long long>(m_ticks);
    unsigned long long micros = ticks / 10;
    unsigned long long seconds = micros / 1000000ULL;
    // Minutes run on past 59: 36755000000 ticks read "61:15.500000".
    return FXString::Format("%s%llu:%02llu.%06llu", m_ticks < 0 ? "-" : "", seconds / 60, seconds % 60, micros % 1000000ULL);
}

std::string CTimeCounter::AsString() const
{
    return FXString::Format("Total=%s, Samples=%lld", m_total.AsString().c_str(), m_samples);
}
