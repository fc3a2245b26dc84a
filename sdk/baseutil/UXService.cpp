/*
 * Keeps the machine's services in one process-wide list beside a failure code, both guarded by a
 * single mutex. A listing copies the matching services out under that mutex, so the caller's list
 * is unaffected by later additions or clearing.
 */
#include "baseutil/UXService.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex& ServicesLock()
{
    static std::mutex m;
    return m;
}
std::vector<UXService>& RunningServices()
{
    static std::vector<UXService> s;
    return s;
}
int& ListingFailure()
{
    static int code = 0;
    return code;
}
} // namespace

int UXService::getAllServices(std::list<UXService>& services, const char* filter)
{
    std::lock_guard<std::mutex> g(ServicesLock());
    if (ListingFailure() != 0) return ListingFailure();
    for (const UXService& service : RunningServices()) {
        // Compares only the first strlen(filter) characters: the filter "Ga" takes "GaSvc" but not
        // "G", and an empty filter takes every service.
        if (filter == nullptr || service.m_name.compare(0, strlen(filter), filter) == 0) services.push_back(service);
    }
    return 0;
}

void UXService::AddRunningService(const UXService& service)
{
    std::lock_guard<std::mutex> g(ServicesLock());
    RunningServices().push_back(service);
}

void UXService::ClearRunningServices()
{
    std::lock_guard<std::mutex> g(ServicesLock());
    RunningServices().clear();
    ListingFailure() = 0;
}

void UXService::SetListingFailure(int code)
{
    std::lock_guard<std::mutex> g(ServicesLock());
    ListingFailure() = code;
}
