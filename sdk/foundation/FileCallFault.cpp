/*
 * Holds the armed file-call faults in one container behind a mutex, with s_armed as the summary
 * that the inline checks read without locking.
 */
#include "foundation/FileCallFault.h"

#include "foundation/NthCallFaultsT.h"

#include <mutex>

namespace {

std::mutex& FaultLock()
{
    static std::mutex lock;
    return lock;
}

CNthCallFaultsT<EFileCall>& Faults()
{
    static CNthCallFaultsT<EFileCall> faults;
    return faults;
}

} // namespace

std::atomic<bool> FXFileCallFault::s_armed{false};

void FXFileCallFault::Fail(EFileCall call, int64_t nth, int err, const std::string& pathPart)
{
    std::lock_guard<std::mutex> guard(FaultLock());
    Faults().Add(call, nth, err, pathPart);
    // Taken from the container rather than set to true, so the flag stays right even if Add kept
    // nothing.
    s_armed.store(!Faults().Empty());
}

bool FXFileCallFault::Take(EFileCall call, const std::string& path, int& err)
{
    std::lock_guard<std::mutex> guard(FaultLock());
    const bool taken = Faults().Take(call, path, err);
    // This may have been the last fault; clearing the flag lets later calls skip the lock again.
    s_armed.store(!Faults().Empty());
    return taken;
}

void FXFileCallFault::Reset()
{
    std::lock_guard<std::mutex> guard(FaultLock());
    Faults().Clear();
    s_armed.store(false);
}
