#include "ScanFilters.h"

#include "config/Installation.h"
#include "config/PlatformInfo.h"
#include "filters/BuiltInFilterManager.h"
#include "filters/SystemFilterEnumerator.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

const char* const CScanFilters::RoadInstance = "MainRoad";

namespace {

const char kBuiltInRule[] = "built-in filter";
const char kSubclientRule[] = "subclient filter";

// The road as an installed instance. It has no installation home, job-control
// folder, index cache or log folder of its own: those answer empty, which the product
// folders filter takes as nothing to add (a missing folder would be an error
// line in every job). Its job-results folder is its client's, and directory
// filtering is on, so that the folder is a filter and never an exception.
void DescribeRoad(const SRoadInstallation& road)
{
    SInstallationInstance instance;
    instance.name = CScanFilters::RoadInstance;
    instance.baseHomeDirectory = "";
    instance.vastelDirectory = "";
    instance.logFilesDirectory = "";
    instance.enableVastelDirFiltering = 1;
    instance.dataMover = false; // so it has no index cache to list
    instance.activeClients = {road.client};
    CInstallationWorld& world = CInstallationWorld::Get();
    world.DefineInstance(instance);
    std::vector<std::string> folders;
    // The road keeps no single-instance databases; a client without an entry
    // would be reported as one whose databases cannot be listed.
    if (!world.SIDBFolders(road.client, folders)) world.SetSIDBFolders(road.client, {});

    KXPlatformInfo::setString("JobResultsDirectory", road.client, road.jobResultsDir);
    if (KXPlatformInfo::getString("Focus", "sClientName", nullptr) == 0)
        KXPlatformInfo::setString("Focus", "sClientName", road.client);
}

CZuError AddAll(CFilterSet& set, const RawFileNameFilterSet& patterns, BFilterNodeState state)
{
    for (const std::string& p : patterns) {
        CZuError e = set.AddFilterItem(p, state);
        if (e.IsError()) return e.Push(FXLOC, "Pattern=[%s]", p.c_str());
    }
    return CZuError::Success();
}

// The scan engine reads "*" within one name; a subclient's bare name ("*.o",
// "core") means that name in any folder.
std::string SubclientPattern(const std::string& entry)
{
    return entry.find('/') == std::string::npos ? "**/" + entry : entry;
}

} // namespace

CZuError CScanFilters::BuildBuiltIn(const SRoadInstallation& road)
{
    DescribeRoad(road);
    CBuiltInFilterManagerPtr manager = boost::make_shared<CBuiltInFilterManager>();
    for (const std::string& option : road.builtInFilterOptions) {
        CZuError e = manager->ProcessFilterOption(option);
        if (e.IsError()) return e.Push(FXLOC);
    }
    CSystemFilterEnumerator enumerator(RoadInstance, road.client, road.full ? 1 : 2, road.jobDir, 0, false, false,
                                       false);
    CZuError e = enumerator.Process(manager);
    if (e.IsError()) return e.Push(FXLOC, "The built-in filters failed");
    m_builtInFilters = enumerator.GetFilters();
    m_builtInExceptions = enumerator.GetFilterExceptions();
    e = AddAll(m_builtIn, m_builtInFilters, FILTER_NODE_STATE);
    if (!e.IsError()) e = AddAll(m_builtIn, m_builtInExceptions, FILTER_NODE_STATE_EXCEPTION);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CScanFilters::AddSubclientFilters(const std::vector<std::string>& filters,
                                           const std::vector<std::string>& exceptions)
{
    const struct {
        const std::vector<std::string>& entries;
        BFilterNodeState state;
    } lists[] = {{filters, FILTER_NODE_STATE}, {exceptions, FILTER_NODE_STATE_EXCEPTION}};
    for (const auto& list : lists) {
        for (const std::string& entry : list.entries) {
            // An empty entry filters nothing; the server's lists may hold one.
            if (entry.empty()) continue;
            CZuError e = m_subclient.AddFilterItem(SubclientPattern(entry), list.state);
            if (e.IsError()) return e.Push(FXLOC, "Subclient filter=[%s]", entry.c_str());
            if (list.state == FILTER_NODE_STATE) m_anySubclientFilter = true;
        }
    }
    return CZuError::Success();
}

const char* CScanFilters::Excludes(const std::string& scannedPath, const std::string& recordedPath) const
{
    if (m_builtIn.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(scannedPath))) return kBuiltInRule;
    if (m_anySubclientFilter && m_subclient.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(recordedPath)))
        return kSubclientRule;
    return nullptr;
}
