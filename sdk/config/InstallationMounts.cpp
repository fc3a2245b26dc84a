// The production-data mounts and running services of the installation world.
#include "config/Installation.h"

#include "baseutil/UXService.h"
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"

// Affects later registrations only; mounts already registered keep the folder built from the
// earlier root.
void CInstallationWorld::SetProductionDataRoot(const std::string& folder)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_productionDataRoot = folder;
}

std::string CInstallationWorld::RegisterProductionDataMount(const std::string& name, const std::string& library,
                                                            const std::string& cleanupFunction)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Leaves before anything is recorded, so a refused registration does not appear in the history
    // either.
    if (m_productionDataRoot.empty() || name.empty()) return std::string();
    std::string folder = m_productionDataRoot;
    FXPath::Append(folder, name, 0).IgnoreError(); // never fails
    // The platform makes the folder it hands out; one it cannot make is
    // still the answer, as the platform's would be.
    CZuDirectory::Create(folder, true).IgnoreError();
    // This map is shared with RegisterProductionMount, so whichever call comes last for a name
    // decides what ProductionMount answers.
    m_productionMounts[name] = folder;
    m_productionDataMounts[name] = SProductionDataMount{name, folder, library, cleanupFunction};
    // The map keeps one entry per name while this list grows with each call: registering "a" twice
    // leaves one entry there and two here, the older with its own library and entry point.
    m_productionDataRegistrations.push_back(m_productionDataMounts[name]);
    return folder;
}

bool CInstallationWorld::ProductionDataMount(const std::string& name, SProductionDataMount& mount) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_productionDataMounts.find(name);
    if (it == m_productionDataMounts.end()) return false;
    mount = it->second;
    return true;
}

void CInstallationWorld::DefineRunningService(const std::string& name, const std::string& program)
{
    // Takes no m_lock, because the list belongs to UXService and has its own mutex.
    UXService::AddRunningService(UXService(name, program));
}

std::vector<CInstallationWorld::SProductionDataMount> CInstallationWorld::ProductionDataRegistrations() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_productionDataRegistrations;
}

void CInstallationWorld::FailServiceListing(int code) { UXService::SetListingFailure(code); }
