// Faults that tests inject at the platform seam. Library code never tests for
// them itself: the seam's own members (allocation, work-file writes) consult
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The steps of a work file (FXWorkFile) that a test can make fail.
enum class EWorkFileStep {
    Open,       // creating the temporary file, or opening the file in place
    Write,      // one block or line
    Flush,      // the stream's buffer to the file
    Sync,       // fsync of the file
    Close,
    Rename,     // the temporary file over the target
    SyncFolder, // fsync of the target's folder after the rename
};

class FXFaultInjection {
public:
    // The next n allocations through make_shared_nothrow succeed, the one after
    // fails (once). -1 turns the fault off.
    static void FailAllocationAfter(int64_t n);
    // True when this allocation is to fail.
    static bool ShouldFailAllocation();

    // The nth time (1: the next) that a work file whose target path contains
    // pathPart (empty: any) comes to the step, the step fails with errno err,
    // once. Several faults may be armed at a time.
    static void FailWorkFileStep(EWorkFileStep step, int64_t nth, int err, const std::string& pathPart = std::string());
    // True (and err set) when this step of the work file at target is to fail.
    // Inline: every line of every work file asks, and when no test has armed
    // a fault the answer is one relaxed load.
    static bool ShouldFailWorkFileStep(EWorkFileStep step, const std::string& target, int& err)
    {
        if (!s_workFileFaultsArmed.load(std::memory_order_relaxed)) return false;
        return TakeFault(false, step, target, err);
    }
    static void ResetWorkFileFaults();

    // The nth time (1: the next) that the scanner reads the entries of a
    // folder whose path contains pathPart (empty: any), the read fails with
    // errno err, once. ResetWorkFileFaults turns these off too.
    static void FailFolderRead(int64_t nth, int err, const std::string& pathPart = std::string());
    // True (and err set) when this read of the folder's entries is to fail.
    static bool ShouldFailFolderRead(const std::string& folder, int& err)
    {
        if (!s_workFileFaultsArmed.load(std::memory_order_relaxed)) return false;
        return TakeFault(true, EWorkFileStep::Open, folder, err);
    }

    // Turns every fault off.
    static void Reset();

private:
    // Takes the armed fault that this step or read meets, if any.
    static bool TakeFault(bool folderRead, EWorkFileStep step, const std::string& target, int& err);

    static std::atomic<int64_t> s_allocationsLeft;
    static std::atomic<bool> s_workFileFaultsArmed;
};
