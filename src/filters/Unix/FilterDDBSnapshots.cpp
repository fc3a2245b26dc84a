/*
 * Gives each active client one folder filter, built from its job-results folder. A client without
 * such a folder ends the run with an error, so the clients after it are not handled; with no
 * active clients the result is success and nothing is added.
 */
#include "filters/Unix/FilterDDBSnapshots.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "logging/LogWriter.h"

#include <list>

CZuError CFilterDDBSnapshots::Process()
{
    KXPlatformInfo info;
    std::list<std::string> clients;
    // Whatever names the list holds are processed; its result adds nothing.
    (void)info.getActiveClientList(clients);
    for (const std::string& client : clients) {
        KXPI_Brantle brantle;
        const char* jobResults = brantle.getJobResultsDirectory(client.c_str());
        if (jobResults == nullptr) {
            KXLOG(-1, "Could not get JobResultsDirectory for [%s]", client.c_str());
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get JobResultsDirectory for [%s]", client.c_str());
        }
        std::string pattern = jobResults;
        std::string real;
        // If the real path cannot be resolved, the folder stays as configured and is still
        // filtered.
        if (!FXPath::MakeRealPath(pattern, real).IsError()) pattern = real;
        for (const char* name : {"*", "*", "DDB_SNAPSHOTS", "**"}) {
            FXPath::Append(pattern, name, 0).IgnoreError(); // a join never fails
        }
        KXLOG(2, "Filtering DDB Snapshot Real Path [%s]", pattern.c_str());
        CZuError err = AddFolderFilter(pattern);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}
