/*
 * Collects folder paths for the instances the platform listed at construction, using two shared
 * loops. One loop asks a file-system agent accessor for a single folder per instance; the other
 * asks an accessor of a chosen type for a folder per active client. The public methods only choose
 * the getter, passed as a member-function pointer, along with the accessor type and the log lines.
 * Accessors are created anew for each instance, so no focus carries over from one to the next.
 */
#include "filters/VastelFolderAllInstancesEnumerator.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "logging/LogWriter.h"

#include <list>

CVastelFolderAllInstancesEnumerator::CVastelFolderAllInstancesEnumerator()
{
    KXPlatformInfo info;
    // On failure the list stays as the platform left it.
    (void)info.GetAllInInstances(m_vInstances);
}

namespace {

// One folder per instance from its file-system agent accessor.
void EnumerateInstanceFolders(const std::vector<std::string>& instances, std::vector<std::string>& folders,
                              const char* (KXPI_PlatformBase::*get)(), const char* failedLine)
{
    for (const std::string& instance : instances) {
        KXPI_FileSystemAgent agent;
        // The getter runs only once the focus is set. A failed focus and a null folder both end in
        // the same log line, and neither reaches push_back, which could not build a string from
        // null.
        const char* folder = agent.setFocus(instance) != 0 ? (agent.*get)() : nullptr;
        if (folder == nullptr) {
            KXLOG(-1, failedLine, instance.c_str());
            continue;
        }
        folders.push_back(folder);
    }
}

} // namespace

void CVastelFolderAllInstancesEnumerator::EnumerateHomeFolders(std::vector<std::string>& folders) const
{
    EnumerateInstanceFolders(m_vInstances, folders, &KXPI_PlatformBase::getVastelDirectory,
                             "Failed to get Vastel home directory for instance [%s].");
}

void CVastelFolderAllInstancesEnumerator::EnumerateLogFolders(std::vector<std::string>& folders) const
{
    EnumerateInstanceFolders(m_vInstances, folders, &KXPI_PlatformBase::getLogFilesDirectory,
                             "Failed to get Vastel log file directory for instance [%s].");
}

namespace {

// One folder per active client of each instance, from an accessor of the
// given kind focused on that instance; the data-mover check is the index
// cache's only.
template <class TAccessor>
void EnumerateClientFolders(const std::vector<std::string>& instances, std::vector<std::string>& folders,
                            bool needsRole, const char* (TAccessor::*get)(const char*), const char* failedInstanceLine,
                            const char* failedClientLine)
{
    for (const std::string& instance : instances) {
        TAccessor accessor;
        KXPlatformInfo info;
        // Both objects need the focus: the accessor supplies the folders and info supplies the
        // client list.
        if (accessor.setFocus(instance) == 0 || info.setFocus(instance) == 0) {
            KXLOG(-1, failedInstanceLine, instance.c_str());
            continue;
        }
        // Passed over without a log line, unlike the failures around it.
        if (needsRole && accessor.invalidKXPlatform() != 0) continue; // the role is not installed here
        std::list<std::string> clients;
        (void)info.getActiveClientList(clients); // an instance without clients lists none
        for (const std::string& client : clients) {
            const char* folder = (accessor.*get)(client.c_str());
            // Only this client is lost: three clients with a null for the second still add two
            // folders.
            if (folder == nullptr) {
                KXLOG(-1, failedClientLine, client.c_str());
                continue;
            }
            folders.push_back(folder);
        }
    }
}

} // namespace

void CVastelFolderAllInstancesEnumerator::EnumerateJRFolders(std::vector<std::string>& folders) const
{
    // The accessor type is named explicitly because the getter belongs to another class. A pointer
    // to a base class member converts to one of a derived class, so the agent accessor has to
    // derive from the class that declares the getter.
    EnumerateClientFolders<KXPI_FileSystemAgent>(m_vInstances, folders, false, &KXPI_Brantle::getJobResultsDirectory,
                                                 "Failed to get Vastel job result directory for instance [%s].",
                                                 "Failed to get Vastel job result directory for vm [%s].");
}

void CVastelFolderAllInstancesEnumerator::EnumerateIdxCacheFolders(std::vector<std::string>& folders) const
{
    EnumerateClientFolders<KXPI_Spoolhost>(m_vInstances, folders, true, &KXPI_Spoolhost::getIndexCacheDirectory,
                                           "Failed to get Vastel index cache directory for instance [%s].",
                                           "Failed to get Vastel index cache directory for vm [%s].");
}
