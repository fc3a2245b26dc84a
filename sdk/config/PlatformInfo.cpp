/*
 * Keeps text values in one process-wide map, keyed by section and name, and turns them into
 * strings or numbers on reading. Access to the map goes through a mutex, and each change call also
 * raises a counter that can be compared without the lock. The instance, package and client queries
 * take their answers from CInstallationWorld instead, with m_focus choosing the instance where one
 * matters.
 */
#include "config/PlatformInfo.h"

#include "config/Installation.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {
// The lock and the map are function-local statics, built at first use, so code running during
// static initialisation can already call them.
std::mutex& StoreLock()
{
    static std::mutex m;
    return m;
}
std::map<std::pair<std::string, std::string>, std::string>& Store()
{
    static std::map<std::pair<std::string, std::string>, std::string> s;
    return s;
}
std::atomic<uint64_t> g_generation{0};
} // namespace

void CSettingsStore::Set(const std::string& section, const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> g(StoreLock());
    Store()[std::make_pair(section, name)] = value;
    ++g_generation;
}

void CSettingsStore::Remove(const std::string& section, const std::string& name)
{
    std::lock_guard<std::mutex> g(StoreLock());
    Store().erase(std::make_pair(section, name));
    // Raised even when nothing was erased, so a new generation does not prove that a value
    // differs.
    ++g_generation;
}

void CSettingsStore::Clear()
{
    std::lock_guard<std::mutex> g(StoreLock());
    Store().clear();
    ++g_generation;
}

bool CSettingsStore::Get(const std::string& section, const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> g(StoreLock());
    auto it = Store().find(std::make_pair(section, name));
    if (it == Store().end()) return false;
    value = it->second;
    return true;
}

uint64_t CSettingsStore::Generation() { return g_generation.load(); }

int KXPlatformInfo::getString(const std::string& section, const std::string& name, std::string* value)
{
    std::string v;
    if (!CSettingsStore::Get(section, name, v)) return 0;
    if (value != nullptr) *value = v;
    return 1;
}

int KXPlatformInfo::getNumber(const std::string& section, const std::string& name, uint64_t* value)
{
    std::string v;
    if (!CSettingsStore::Get(section, name, v)) return 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8. Parsing stops at
    // the first character that does not fit, so "12ab" gives 12.
    unsigned long long n = strtoull(v.c_str(), &end, 0);
    if (end == v.c_str()) return 0; // not a number: treat as absent
    if (value != nullptr) *value = n;
    return 1;
}

int KXPlatformInfo::setString(const std::string& section, const std::string& name, const std::string& value)
{
    CSettingsStore::Set(section, name, value);
    return 1;
}

std::string KXPlatformInfo::getPhysicalMachine()
{
    std::string name;
    if (CSettingsStore::Get("Machine", "sPhysicalMachine", name) && !name.empty()) return name;
    char host[256] = {0};
    // One byte less than the buffer is offered, so the zero fill still terminates a name that
    // takes up the full length.
    if (gethostname(host, sizeof(host) - 1) != 0) return std::string();
    return host;
}

int KXPlatformInfo::setFocus(const std::string& instance)
{
    SInstallationInstance found;
    // Both tests come before the assignment, so a refused name leaves the earlier focus in force.
    if (!CInstallationWorld::Get().FindInstance(instance, found) || !found.focusable) return 0;
    m_focus = instance;
    return 1;
}

int KXPlatformInfo::getActiveClientList(std::list<std::string>& clients) const
{
    SInstallationInstance instance;
    if (!CInstallationWorld::Get().FindInstance(m_focus, instance)) return 0;
    clients.insert(clients.end(), instance.activeClients.begin(), instance.activeClients.end());
    return 1;
}

int KXPlatformInfo::GetAllInInstances(std::vector<std::string>& instances) const
{
    std::vector<std::string> names = CInstallationWorld::Get().InstanceNames();
    instances.insert(instances.end(), names.begin(), names.end());
    return 1;
}

int KXPlatformInfo::GetListOfInstalledPackages(std::vector<int>& packages) const
{
    return CInstallationWorld::Get().InstalledPackages(packages) ? 1 : 0;
}

int KXPlatformInfo::GetCLDBRootFolder(const char* client, std::string& folder) const
{
    if (client == nullptr) return 1;
    // The result is inverted here: 0 means found, unlike the neighbouring methods, where 1 is
    // success.
    return CInstallationWorld::Get().CLDBRootFolder(client, folder) ? 0 : 1;
}
