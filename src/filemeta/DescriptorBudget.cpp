#include "filemeta/DescriptorBudget.h"

#include "filemeta/RestoreJobPrivate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// A quarter of what the process may open: the rest is the caller's and the
// steps' in flight, on every thread.
size_t BudgetFromLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return std::min<size_t>(1024, std::max<size_t>(4, static_cast<size_t>(limit.rlim_cur / 4)));
}

// The budget's state, never destroyed: the folders a thread keeps are given
// back when it ends, the main thread's after the process's statics.
std::atomic<size_t> g_budgetLimit{0};
std::atomic<size_t> g_budgetKept{0};
std::atomic<uint64_t> g_budgetAge{0};

struct SBudgetJobs {
    std::mutex lock; // taken before any job's lock, never under one
    std::vector<CRestoreJobPrivate*> jobs;
};

SBudgetJobs& BudgetJobs()
{
    static SBudgetJobs* jobs = new SBudgetJobs;
    return *jobs;
}

} // namespace

// The sanitizers' hook for a close made past the C library's close (their
// own interface, linked only into a sanitizer build; null elsewhere).
// ThreadSanitizer sees close() but not close_range: a number closed unseen
// and given again by the kernel reads to it as the file still open, and the
// new file's use on another thread as a race with the old one's.
extern "C" __attribute__((weak)) void __sanitizer_syscall_pre_impl_close(long fd);

void CDescriptorBudget::ReadLimit() { g_budgetLimit.store(BudgetFromLimit(), std::memory_order_relaxed); }

size_t CDescriptorBudget::Limit()
{
    size_t limit = g_budgetLimit.load(std::memory_order_relaxed);
    if (limit == 0) {
        ReadLimit();
        limit = g_budgetLimit.load(std::memory_order_relaxed);
    }
    return limit;
}

size_t CDescriptorBudget::Kept() { return g_budgetKept.load(std::memory_order_relaxed); }

uint64_t CDescriptorBudget::NextAge() { return g_budgetAge.fetch_add(1, std::memory_order_relaxed); }

void CDescriptorBudget::Give(size_t count) { g_budgetKept.fetch_sub(count, std::memory_order_relaxed); }

bool CDescriptorBudget::Take()
{
    for (;;) {
        const size_t limit = Limit();
        size_t kept = g_budgetKept.load(std::memory_order_relaxed);
        while (kept < limit)
            if (g_budgetKept.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed)) return true;
        // Full: the job that holds the oldest file gives back its oldest.
        SBudgetJobs& all = BudgetJobs();
        std::lock_guard<std::mutex> lock(all.lock);
        CRestoreJobPrivate* oldest = nullptr;
        uint64_t age = CRestoreJobPrivate::kNoAge;
        for (CRestoreJobPrivate* job : all.jobs) {
            const uint64_t its = job->oldestHeld.load(std::memory_order_relaxed);
            if (its < age) {
                age = its;
                oldest = job;
            }
        }
        if (oldest == nullptr) return false;
        oldest->GiveBackOldest(std::max<size_t>(1, limit / 16));
    }
}

void CDescriptorBudget::Join(CRestoreJobPrivate* job)
{
    SBudgetJobs& all = BudgetJobs();
    std::lock_guard<std::mutex> lock(all.lock);
    all.jobs.push_back(job);
}

void CDescriptorBudget::Leave(CRestoreJobPrivate* job)
{
    SBudgetJobs& all = BudgetJobs();
    std::lock_guard<std::mutex> lock(all.lock);
    all.jobs.erase(std::remove(all.jobs.begin(), all.jobs.end(), job), all.jobs.end());
}

void CDescriptorBudget::CloseAll(std::vector<int>& fds)
{
    std::sort(fds.begin(), fds.end());
    for (size_t first = 0; first < fds.size();) {
        size_t last = first;
        while (last + 1 < fds.size() && fds[last + 1] == fds[last] + 1) ++last;
        if (last != first && __sanitizer_syscall_pre_impl_close != nullptr)
            for (size_t i = first; i <= last; ++i) __sanitizer_syscall_pre_impl_close(fds[i]);
        if (last == first || close_range(static_cast<unsigned>(fds[first]), static_cast<unsigned>(fds[last]), 0) != 0)
            for (size_t i = first; i <= last; ++i) close(fds[i]);
        first = last + 1;
    }
}
