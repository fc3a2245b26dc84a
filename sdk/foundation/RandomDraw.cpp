/*
 * Draws 64 bits from the kernel without waiting, or mixes a value from process and clock state
 * when the kernel gives none.
 */
#include "foundation/RandomDraw.h"

#include <atomic>
#include <ctime>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

namespace FXRandomDraw {

uint64_t Next()
{
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    static std::atomic<uint64_t> s_counter{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(now.tv_sec) << 20) ^ (s_counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^
                 reinterpret_cast<uintptr_t>(&now);
    // Each step can be undone (the multiplier is odd), so different x stay different while high
    // bits reach the low ones.
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

} // namespace FXRandomDraw
