/*
 * Holds the described installation in memory, in one process-wide object. The setters and lookups
 * hold m_lock for their whole body and copy values in or out, so no caller keeps a reference into
 * the guarded members. A lookup that answers false leaves the caller's output as it was. The
 * running services live in UXService under a separate mutex, and Reset clears them as well.
 */
#include "config/Installation.h"

#include "baseutil/UXService.h"

CInstallationWorld& CInstallationWorld::Get()
{
    static CInstallationWorld s_world;
    return s_world;
}

void CInstallationWorld::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_instances.clear();
    m_packages.clear();
    m_packagesReadable = true;
    m_cldbRoots.clear();
    m_sidbFolders.clear();
    m_productionMounts.clear();
    m_plexonId = 0;
    m_productionDataRoot.clear();
    m_productionDataMounts.clear();
    m_productionDataRegistrations.clear();
    // Runs with m_lock held and takes the services mutex second. UXService never calls back into
    // this class, so the two locks cannot be taken in the opposite order here. The call also
    // zeroes the listing failure code.
    UXService::ClearRunningServices();
}

void CInstallationWorld::DefineInstance(const SInstallationInstance& instance)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (SInstallationInstance& i : m_instances) {
        if (i.name == instance.name) {
            // Overwrites in place to keep the position: with A and B defined in that order,
            // defining A again leaves it at the front and so still the default.
            i = instance;
            return;
        }
    }
    m_instances.push_back(instance);
}

std::vector<std::string> CInstallationWorld::InstanceNames() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> names;
    for (const SInstallationInstance& i : m_instances) names.push_back(i.name);
    return names;
}

bool CInstallationWorld::FindInstance(const std::string& name, SInstallationInstance& instance) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_instances.empty()) return false;
    // The empty name is settled before the search, so it means the front instance even if another
    // one was defined with an empty name.
    if (name.empty()) {
        instance = m_instances.front();
        return true;
    }
    for (const SInstallationInstance& i : m_instances) {
        if (i.name == name) {
            instance = i;
            return true;
        }
    }
    return false;
}

void CInstallationWorld::SetInstalledPackages(const std::vector<int>& packages, bool readable)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_packages = packages;
    // The list is stored even when it is marked unreadable; InstalledPackages checks the flag
    // first and then leaves the caller's vector alone.
    m_packagesReadable = readable;
}

bool CInstallationWorld::InstalledPackages(std::vector<int>& packages) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_packagesReadable) return false;
    packages = m_packages;
    return true;
}

void CInstallationWorld::SetCLDBRootFolder(const std::string& client, const std::string& folder)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_cldbRoots[client] = folder;
}

bool CInstallationWorld::CLDBRootFolder(const std::string& client, std::string& folder) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_cldbRoots.find(client);
    if (it == m_cldbRoots.end()) return false;
    folder = it->second;
    return true;
}

void CInstallationWorld::SetSIDBFolders(const std::string& client, const std::vector<std::string>& folders)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sidbFolders[client] = folders;
}

bool CInstallationWorld::SIDBFolders(const std::string& client, std::vector<std::string>& folders) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sidbFolders.find(client);
    // A client whose folder list was set to an empty one is still found: the answer is true with
    // no folders, unlike a client never set.
    if (it == m_sidbFolders.end()) return false;
    folders = it->second;
    return true;
}

void CInstallationWorld::RegisterProductionMount(const std::string& name, const std::string& folder)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_productionMounts[name] = folder;
}

std::string CInstallationWorld::ProductionMount(const std::string& name) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_productionMounts.find(name);
    // An unknown name and a name registered with an empty folder both answer "". Names registered
    // through RegisterProductionDataMount are found here too, since it writes to the same map.
    return it == m_productionMounts.end() ? std::string() : it->second;
}

void CInstallationWorld::SetPlexonId(unsigned long long plexonId)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_plexonId = plexonId;
}

unsigned long long CInstallationWorld::PlexonId() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_plexonId;
}
