// Faults that tests inject at the platform seam. Library code never tests for
// them itself: the seam's own members (allocation, writes) consult them.
#pragma once

#include <atomic>
#include <cstdint>

class FXFaultInjection {
public:
    // The next n allocations through make_shared_nothrow succeed, the one after
    // fails (once). -1 turns the fault off.
    static void FailAllocationAfter(int64_t n);
    // True when this allocation is to fail.
    static bool ShouldFailAllocation();
    static void Reset();

private:
    static std::atomic<int64_t> s_allocationsLeft;
};
