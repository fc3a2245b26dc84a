#include "foundation/FaultInjection.h"

std::atomic<int64_t> FXFaultInjection::s_allocationsLeft{-1};

void FXFaultInjection::FailAllocationAfter(int64_t n) { s_allocationsLeft.store(n); }

void FXFaultInjection::Reset() { s_allocationsLeft.store(-1); }

bool FXFaultInjection::ShouldFailAllocation()
{
    int64_t left = s_allocationsLeft.load(std::memory_order_relaxed);
    if (left < 0) return false;
    // Count down; the call that finds 0 fails and turns the fault off.
    while (left >= 0) {
        int64_t next = left == 0 ? -1 : left - 1;
        if (s_allocationsLeft.compare_exchange_weak(left, next)) return left == 0;
    }
    return false;
}
