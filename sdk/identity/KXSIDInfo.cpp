/*
 * Builds a SID text from a fixed prefix and the decimal id, after counting the look-up. A failure
 * switch per kind, 0 at start, turns the look-up into an errno error instead. The switches are
 * atomics, while the counters share one mutex.
 */
#include "identity/KXSIDInfo.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::atomic<int> g_userFailure{0};
std::atomic<int> g_groupFailure{0};

std::mutex g_lookupsLock;
KXSIDINFO::SLookups g_lookups; // guarded by g_lookupsLock

// The member pointer picks the counter to raise, so both kinds share one locked update and a
// reader never sees a count without its argument.
void CountLookup(unsigned long KXSIDINFO::SLookups::*kind, unsigned long identityArgument)
{
    std::lock_guard<std::mutex> guard(g_lookupsLock);
    ++(g_lookups.*kind);
    g_lookups.lastIdentityArgument = identityArgument;
}

CZuError Lookup(const std::atomic<int>& failureSwitch, const char* prefix, unsigned long id, std::string& sid)
{
    int failure = failureSwitch.load();
    if (failure != 0) {
        errno = failure;
        return FXErrorUtil::ErrorErrNo(FXLOC, failure, "no SID for Unix id %lu", id);
    }
    // User id 1000 gives "S-1-22-1-1000"; on the failure path above, sid keeps the caller's text.
    sid = prefix + std::to_string(id);
    return CZuError::Success();
}

} // namespace

CZuError KXSIDINFO::GetSIDForUID(unsigned long uid, unsigned long identityArgument, std::string& sid)
{
    CountLookup(&SLookups::users, identityArgument);
    return Lookup(g_userFailure, "S-1-22-1-", uid, sid);
}

CZuError KXSIDINFO::GetSIDForGID(unsigned long gid, unsigned long identityArgument, std::string& sid)
{
    CountLookup(&SLookups::groups, identityArgument);
    return Lookup(g_groupFailure, "S-1-22-2-", gid, sid);
}

void KXSIDINFO::FailLookups(int userError, int groupError)
{
    g_userFailure.store(userError);
    g_groupFailure.store(groupError);
}

KXSIDINFO::SLookups KXSIDINFO::Lookups()
{
    std::lock_guard<std::mutex> guard(g_lookupsLock);
    return g_lookups;
}

void KXSIDINFO::ResetLookups()
{
    std::lock_guard<std::mutex> guard(g_lookupsLock);
    g_lookups = SLookups();
}
