/*
 * Keeps the armed faults and decides which call meets one. Allocation faults are a single atomic
 * countdown that takes no lock; work-file and folder-read faults share one list under one mutex.
 * Arming appends to the list and raises s_workFileFaultsArmed, which the inline checks read before
 * they enter TakeFault. The flag is written only with the mutex held, so it stays in step with the
 * list.
 */
#include "foundation/FaultInjection.h"

#include <mutex>
#include <vector>

namespace {

struct SWorkFileFault {
    bool folderRead; // a read of a folder's entries, not a work-file step
    EWorkFileStep step;
    int64_t left; // matching steps still to pass before the one that fails
    int err;
    std::string pathPart;
};

std::mutex& WorkFileFaultLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<SWorkFileFault>& WorkFileFaults()
{
    static std::vector<SWorkFileFault> faults;
    return faults;
}

} // namespace

std::atomic<int64_t> FXFaultInjection::s_allocationsLeft{-1};
std::atomic<bool> FXFaultInjection::s_workFileFaultsArmed{false};

void FXFaultInjection::FailAllocationAfter(int64_t n) { s_allocationsLeft.store(n); }

void FXFaultInjection::Reset()
{
    s_allocationsLeft.store(-1);
    ResetWorkFileFaults();
}

bool FXFaultInjection::ShouldFailAllocation()
{
    int64_t left = s_allocationsLeft.load(std::memory_order_relaxed);
    if (left < 0) return false;
    // Count down; the call that finds 0 fails and turns the fault off.
    while (left >= 0) {
        int64_t next = left == 0 ? -1 : left - 1;
        // A failed exchange reloads left, so the loop retries with the current count and ends if
        // another thread turned the fault off. After n = 2 the count goes 2, 1, 0, -1 and the
        // third call fails.
        if (s_allocationsLeft.compare_exchange_weak(left, next)) return left == 0;
    }
    return false;
}

void FXFaultInjection::FailWorkFileStep(EWorkFileStep step, int64_t nth, int err, const std::string& pathPart)
{
    if (nth < 1) return;
    std::lock_guard<std::mutex> guard(WorkFileFaultLock());
    WorkFileFaults().push_back(SWorkFileFault{false, step, nth - 1, err, pathPart});
    s_workFileFaultsArmed.store(true);
}

void FXFaultInjection::FailFolderRead(int64_t nth, int err, const std::string& pathPart)
{
    if (nth < 1) return;
    std::lock_guard<std::mutex> guard(WorkFileFaultLock());
    // Open only fills the field: TakeFault ignores the step of a folder read.
    WorkFileFaults().push_back(SWorkFileFault{true, EWorkFileStep::Open, nth - 1, err, pathPart});
    s_workFileFaultsArmed.store(true);
}

bool FXFaultInjection::TakeFault(bool folderRead, EWorkFileStep step, const std::string& target, int& err)
{
    std::lock_guard<std::mutex> guard(WorkFileFaultLock());
    std::vector<SWorkFileFault>& faults = WorkFileFaults();
    for (size_t i = 0; i < faults.size(); ++i) {
        SWorkFileFault& f = faults[i];
        if (f.folderRead != folderRead || (!folderRead && f.step != step) ||
            (!f.pathPart.empty() && target.find(f.pathPart) == std::string::npos))
            continue;
        // Armed with nth 3, left starts at 2: two matches pass and the third fails. Faults behind
        // the one that fires do not count this step, as the loop returns first.
        if (f.left-- > 0) continue;
        err = f.err;
        faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
        if (faults.empty()) s_workFileFaultsArmed.store(false);
        return true;
    }
    return false;
}

void FXFaultInjection::ResetWorkFileFaults()
{
    std::lock_guard<std::mutex> guard(WorkFileFaultLock());
    WorkFileFaults().clear();
    s_workFileFaultsArmed.store(false);
}
