#include "foundation/FileCallFault.h"

#include <mutex>
#include <vector>

namespace {

struct SFileCallFault {
    EFileCall call;
    int64_t left; // matching calls still to pass before the one that fails
    int err;
    std::string pathPart;
};

std::mutex& FaultLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<SFileCallFault>& Faults()
{
    static std::vector<SFileCallFault> faults;
    return faults;
}

} // namespace

std::atomic<bool> FXFileCallFault::s_armed{false};

void FXFileCallFault::Fail(EFileCall call, int64_t nth, int err, const std::string& pathPart)
{
    if (nth < 1) return;
    std::lock_guard<std::mutex> guard(FaultLock());
    Faults().push_back(SFileCallFault{call, nth - 1, err, pathPart});
    s_armed.store(true);
}

bool FXFileCallFault::Take(EFileCall call, const std::string& path, int& err)
{
    std::lock_guard<std::mutex> guard(FaultLock());
    std::vector<SFileCallFault>& faults = Faults();
    for (size_t i = 0; i < faults.size(); ++i) {
        SFileCallFault& f = faults[i];
        if (f.call != call || (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos)) continue;
        if (f.left-- > 0) continue;
        err = f.err;
        faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
        if (faults.empty()) s_armed.store(false);
        return true;
    }
    return false;
}

void FXFileCallFault::Reset()
{
    std::lock_guard<std::mutex> guard(FaultLock());
    Faults().clear();
    s_armed.store(false);
}
