// The road's time rule: a job re-reads every item whose modification or
// change time is at or above the bound the previous job took at its start,
// the file-system clock less one of its ticks. Tests that run jobs over a
// tree they just wrote wait that tick out, so that what they expect of the
// later job does not depend on how fast the machine is.
#pragma once

#include "foundation/TimeStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace roadtest {

// Waits until the bound the next scan takes (the file-system clock less a
// tick) lies above every change time stamped so far, so that the sets the
// next job reports are exact. A fixed wait cannot promise it: a change time
// may come from the precise clock, which the file-system clock lags by more
// than two ticks at times on a loaded machine. Nothing stamped before this
// call is later than the precise clock at its start.
inline void PassClockTicks()
{
    const long long stamped = CTimeStamp::Now().GetTicks();
    const long long tick = CTimeStamp::FileSystemClockTick().GetTicks();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CTimeStamp::FileSystemNow().GetTicks() - tick <= stamped) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "The file-system clock did not pass the precise one within 5 seconds";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(tick / 10));
    }
}

} // namespace roadtest
