#include "foundation/IntervalClock.h"

#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// The counter runs at one rate whatever the processor's frequency and sleep
// states do (CPUID 0x80000007, EDX bit 8); without that a count says nothing
// about time.
bool HasInvariantCpuCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
    return (d & (1u << 8)) != 0;
#else
    return false;
#endif
}

} // namespace

uint64_t FXIntervalClock::ReadMonotonicNanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

FXIntervalClock FXIntervalClock::Monotonic() { return FXIntervalClock(); }

std::atomic<bool> FXIntervalClock::s_ready(false);
FXIntervalClock FXIntervalClock::s_process;

const FXIntervalClock& FXIntervalClock::SetUp()
{
    // The first callers wait here for the one calibration.
    static const bool once = [] {
        s_process = Calibrate();
        s_ready.store(true, std::memory_order_release);
        return true;
    }();
    (void)once;
    return s_process;
}

FXIntervalClock FXIntervalClock::Calibrate()
{
    FXIntervalClock clock;
    if (!HasInvariantCpuCounter()) return clock;

    // The counter and the monotonic clock read as close together as this
    // machine lets them be: of a few tries, the one whose two counter reads
    // lie nearest each other (a try that another thread or the hypervisor
    // interrupted lies far apart), the counter taken halfway between them.
    struct SPair {
        uint64_t counts;
        uint64_t nanos;
    };
    const auto readPair = [](SPair& pair) {
        uint64_t best = UINT64_MAX;
        for (int i = 0; i < 8; ++i) {
            const uint64_t before = ReadCpuCounter();
            const uint64_t nanos = ReadMonotonicNanos();
            const uint64_t after = ReadCpuCounter();
            if (after < before || after - before >= best) continue;
            best = after - before;
            pair.counts = before + best / 2;
            pair.nanos = nanos;
        }
        return best != UINT64_MAX;
    };
    SPair first = {0, 0}, second = {0, 0};
    if (!readPair(first)) return clock;
    // A millisecond is enough: the pairs are good to some tens of nanoseconds,
    // so the rate is good to about one part in ten thousand.
    struct timespec pause = {0, 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    if (!readPair(second)) return clock;
    if (second.nanos <= first.nanos || second.counts <= first.counts) return clock;
    const double countsPerSecond =
        static_cast<double>(second.counts - first.counts) * 1e9 / static_cast<double>(second.nanos - first.nanos);
    // Between 100 MHz and 100 GHz, or the measurement went wrong.
    if (!(countsPerSecond >= 1e8 && countsPerSecond <= 1e11)) return clock;
    clock.m_cpuCounter = true;
    clock.m_countsPerSecond = static_cast<uint64_t>(countsPerSecond);
    clock.m_ticksPerCount32 = static_cast<uint64_t>(1e7 / countsPerSecond * 4294967296.0);
    return clock;
}
