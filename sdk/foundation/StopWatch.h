// The platform's stop-watch: a caller times repeated stretches of work with
// Start and Stop and reads the total and the number of stretches. Not locked:
// its owner serialises the calls.
#pragma once

#include "foundation/TimeStamp.h"

#include <chrono>
#include <cstdint>

class CStopWatch {
public:
    CStopWatch() : m_running(false), m_totalNanos(0), m_laps(0) {}
    virtual ~CStopWatch() {}

    // A Start while running restarts the current stretch.
    void Start()
    {
        m_start = std::chrono::steady_clock::now();
        m_running = true;
    }
    // A Stop while not running does nothing.
    void Stop()
    {
        if (!m_running) return;
        m_totalNanos += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count());
        m_running = false;
        ++m_laps;
    }

    bool IsRunning() const { return m_running; }
    uint64_t GetLapCount() const { return m_laps; }
    CTimeInterval GetTotal() const { return CTimeInterval(static_cast<long long>(m_totalNanos / 100)); }

private:
    bool m_running;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_totalNanos;
    uint64_t m_laps;
};
