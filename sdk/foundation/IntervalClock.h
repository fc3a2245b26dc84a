// The clock that time counters measure spans with. A span needs no wall time,
// only a steady count that is cheap to read: counters sit around work of a few
// hundred nanoseconds, which a CLOCK_REALTIME read each side would outweigh.
//
// Where the processor has an invariant time-stamp counter (one that runs at a
// fixed rate through frequency changes and sleep states, as the kernel also
// requires before it keeps its own time with it), the clock reads that counter
// and converts counts to time with a rate measured once against
// CLOCK_MONOTONIC (a pause of about a millisecond on the first use in the
// process). Elsewhere, or when the measured rate makes no sense, it reads
// CLOCK_MONOTONIC itself.
//
// Readings are plain numbers in the clock's own unit: only the difference of
// two readings of the same clock means anything. A span whose end reads below
// its start (two processors whose counters disagree by a few counts) is 0, not
// negative.
//
// Thread-safe: the process clock is set up once (a function-local static) and
// only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>

class FXIntervalClock {
public:
    // The clock of the process: the processor's counter where it is usable,
    // else CLOCK_MONOTONIC. Inline, as every counted scope asks for it twice.
    static const FXIntervalClock& Get()
    {
        if (s_ready.load(std::memory_order_acquire)) return s_process;
        return SetUp();
    }
    // A clock that always reads CLOCK_MONOTONIC, the fallback of Get().
    static FXIntervalClock Monotonic();

    uint64_t Read() const { return m_cpuCounter ? ReadCpuCounter() : ReadMonotonicNanos(); }
    // The span from start to end in 100-ns ticks, cut toward zero; 0 when end
    // is below start.
    long long TicksBetween(uint64_t start, uint64_t end) const
    {
        if (end <= start) return 0;
        const uint64_t delta = end - start;
        if (!m_cpuCounter) return static_cast<long long>(delta / 100);
        const unsigned __int128 scaled = static_cast<unsigned __int128>(delta) * m_ticksPerCount32;
        const unsigned __int128 ticks = scaled >> 32;
        return ticks > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<long long>(ticks);
    }
    // Whether this clock reads the processor's counter.
    bool UsesCpuCounter() const { return m_cpuCounter; }
    // Counts of the processor's counter in one second (0 for CLOCK_MONOTONIC).
    uint64_t CountsPerSecond() const { return m_countsPerSecond; }

private:
    constexpr FXIntervalClock() : m_cpuCounter(false), m_ticksPerCount32(0), m_countsPerSecond(0) {}
    static const FXIntervalClock& SetUp();
    static FXIntervalClock Calibrate();
    static uint64_t ReadCpuCounter();
    static uint64_t ReadMonotonicNanos();

    bool m_cpuCounter;
    // 100-ns ticks per count of the processor's counter, as a fixed-point
    // number with 32 fraction bits.
    uint64_t m_ticksPerCount32;
    uint64_t m_countsPerSecond;

    // Set once by SetUp, then only read: s_ready says that s_process holds
    // the calibrated clock. Both are constant-initialised, so a counter used
    // while other statics are still being made finds them in order.
    static std::atomic<bool> s_ready;
    static FXIntervalClock s_process;
};

#if defined(__x86_64__) || defined(__i386__)
// The builtin, not <x86intrin.h>: this header goes wherever a counter does.
inline uint64_t FXIntervalClock::ReadCpuCounter() { return __builtin_ia32_rdtsc(); }
#else
inline uint64_t FXIntervalClock::ReadCpuCounter() { return ReadMonotonicNanos(); }
#endif
