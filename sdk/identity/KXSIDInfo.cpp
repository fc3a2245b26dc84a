#include "identity/KXSIDInfo.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_userFailure{0};
std::atomic<int> g_groupFailure{0};

CZuError Lookup(const std::atomic<int>& failureSwitch, const char* prefix, unsigned long id, std::string& sid)
{
    int failure = failureSwitch.load();
    if (failure != 0) {
        errno = failure;
        return FXErrorUtil::ErrorErrNo(FXLOC, failure, "no SID for Unix id %lu", id);
    }
    sid = prefix + std::to_string(id);
    return CZuError::Success();
}

} // namespace

CZuError KXSIDINFO::GetSIDForUID(unsigned long uid, unsigned long, std::string& sid)
{
    return Lookup(g_userFailure, "S-1-22-1-", uid, sid);
}

CZuError KXSIDINFO::GetSIDForGID(unsigned long gid, unsigned long, std::string& sid)
{
    return Lookup(g_groupFailure, "S-1-22-2-", gid, sid);
}

void KXSIDINFO::FailLookups(int userError, int groupError)
{
    g_userFailure.store(userError);
    g_groupFailure.store(groupError);
}
