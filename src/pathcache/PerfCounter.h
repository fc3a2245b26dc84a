// Level-gated time counters for client processes: a counter counts only while
// its level is at most the process's current level (0 at load).
#pragma once

#include "foundation/TimeStamp.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

class CPerfCounter {
public:
    explicit CPerfCounter(int level);
    ~CPerfCounter();
    CPerfCounter(const CPerfCounter&) = delete;
    CPerfCounter& operator=(const CPerfCounter&) = delete;

    // Empty when the level is above the current level; otherwise a scope
    // object that adds one sample when its last copy is released.
    boost::shared_ptr<CAutoTimeCounter> GetAutoObject();
    bool IsCounted() const;
    void UpdateTimer(boost::shared_ptr<CTimeCounter> other);
    void Reset();
    std::string AsString() const;
    CTimeCounter* GetCounter() const { return m_counter; }

    static void SetCurrentPerfCounterLevel(int level) { currentPerfCounterLevel.store(level, std::memory_order_relaxed); }
    static int GetCurrentPerfCounterLevel() { return currentPerfCounterLevel.load(std::memory_order_relaxed); }

private:
    CTimeCounter* m_counter;
    int m_level;
    static std::atomic<int> currentPerfCounterLevel;
};
