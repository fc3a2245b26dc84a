/*
 * Works in two stages: paths are first collected in one list, then each is turned into a file or
 * folder filter. Process checks the conditions and leaves two results in members for the later
 * steps: GetApplicationDAX sets m_bDB2Installed, which decides whether the DB2 settings are read,
 * and the client id lookup fills m_nClientId, which goes into the server request.
 * ProcessApplicationFilters therefore relies on both having run before it. Errors are passed up
 * with the location pushed on, while a single path that cannot be used is only logged and skipped.
 */
#include "filters/Unix/FilterApplicationSpecificFiles.h"

#include "appmanager/DaxBackup.h"
#include "appmanager/KXClient.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "fssubclientcfg/UnixSymbolicLink.h"
#include "logging/LogWriter.h"
#include "messages/ClientDatabaseMessages.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Either of the two package ids is enough to count the agent as installed. The db2 mark is what
// later opens the DB2 settings to AddFilesFromInstanceRegistry.
struct SDatabaseAgent {
    int packages[2];
    bool db2;
    const char* foundLine;
};

// Checked in this order: the first agent installed decides.
const SDatabaseAgent kAgents[] = {
    {{1207, 351}, true, "Found DB2 agent installed, application filters will be added"},
    {{1204, 352}, false, "Found Oracle agent installed, application filters will be added"},
    {{1205, 354}, false, "Found SAP Oracle agent installed, application filters will be added"},
    {{1208, 358}, false, "Found MySQL agent installed, application filters will be added"},
    {{1209, 362}, false, "Found PostgreSQL agent installed, application filters will be added"},
    {{1201, 360}, false, "Found Informix agent installed, application filters will be added"},
};

// absentLine is logged when the setting is not found; the remaining settings are still tried.
struct SDb2Setting {
    const char* name;
    const char* absentLine;
};

const SDb2Setting kDb2Settings[] = {
    {"sDB2_ARCHIVE_PATH", "Could not get registry key sDB2_ARCHIVE_PATH, Archive path will not be added"},
    {"sDB2_AUDIT_ERROR_PATH", "Could not get registry key sDB2_AUDIT_ERROR_PATH, Archive path will not be added"},
    {"sDB2_RETRIEVE_PATH", "Could not get registry key sDB2_RETRIEVE_PATH, Archive path will not be added"},
};

// Both sources add through here, so their paths get the same cleaning: tabs and line ends are cut
// from the right, while spaces stay because they may belong to the name. "/db2/arch\r\n" is stored
// as "/db2/arch".
void AppendContentPath(std::list<std::string>& paths, std::string path)
{
    FXString::TrimRight(path, "\t\r\n");
    KXLOG(5, "Adding ContentFile = (%s) as content.", path.c_str());
    paths.push_back(path);
}

} // namespace

CZuError CFilterApplicationSpecificFiles::Process()
{
    KXDEBUG_FUNCTION();
    unsigned int enabled = 0;
    // getNumber returns 0 when it finds no value, so a missing setting and a stored 0 end the same
    // way.
    if (KXPlatformInfo::getNumber("FileSystemAgent", "nFilterApplicationFiles", &enabled) == 0 || enabled == 0) {
        return FXErrorUtil::ErrorErrNo(FXLOC, EOPNOTSUPP, "nFilterApplicationFiles registry key is not set");
    }
    KXLOG(0, "Application filter will be added registry key %s = [%d]", "FilterApplicationFiles",
          static_cast<int>(enabled));
    // The local package check comes before the client id lookup and the server request, so a
    // machine with no database agent does neither.
    if (!GetApplicationDAX()) return FXErrorUtil::ErrorErrNo(FXLOC, ENODATA, "None of application DAXs are installed");

    KXClient client(m_sClientName, false, 0);
    if (client.getClientId(&m_nClientId, nullptr) != 0) {
        KXLOG(-1, "Failed to get the local client Id for client: = (%s).", m_sClientName.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get the local client Id");
    }
    KXLOG(2, "Got clientName %s, clientId %lu.", m_sClientName.c_str(), static_cast<unsigned long>(m_nClientId));
    CZuError err = ProcessApplicationFilters();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

// Walks the agent table in order and returns at the first package id found. DB2 has to stay first
// in the table: with packages 1204 and 351 installed, 351 matches the DB2 row and sets
// m_bDB2Installed. Were the Oracle row ahead of it, the method would return at 1204 and the DB2
// settings would never be read.
bool CFilterApplicationSpecificFiles::GetApplicationDAX()
{
    KXPlatformInfo info;
    std::vector<int> packages;
    // Only a result of 1 counts as success; any other is treated as if no agent were installed.
    if (info.GetListOfInstalledPackages(packages) != 1) {
        KXLOG(-1, "Failed to query for installed packages list, filters will NOT be added");
        return false;
    }
    for (const SDatabaseAgent& agent : kAgents) {
        for (int id : agent.packages) {
            if (std::find(packages.begin(), packages.end(), id) == packages.end()) continue;
            KXLOG(2, "%s", agent.foundLine);
            if (agent.db2) m_bDB2Installed = true;
            return true;
        }
    }
    KXLOG(2, "Did not find any application installed, filters will NOT be added");
    return false;
}

// A failed server request ends the step before the DB2 settings are read. An empty list is an
// error only after both sources have had their turn. A list whose paths all turn out not to exist
// still ends in success, with no filter added.
CZuError CFilterApplicationSpecificFiles::ProcessApplicationFilters()
{
    std::list<std::string> paths;
    CZuError err = GetHQDBForDatabasePaths(paths);
    if (err.IsError()) return err.Push(FXLOC);
    AddFilesFromInstanceRegistry(paths);
    if (paths.empty()) return FXErrorUtil::ErrorErrNo(FXLOC, ENODATA, "None of the filter files found");
    err = AddFilterApplicationFiles(paths);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CFilterApplicationSpecificFiles::GetHQDBForDatabasePaths(std::list<std::string>& paths)
{
    KxEntities::ClientEntity entity;
    Dax::ClientDatabasePaths request;
    // The server takes the id as a signed 32-bit value.
    if (entity.setint64(KxEntities::ClientEntity::FIELD_CLIENT_ID, static_cast<int32_t>(m_nClientId)) != eCNMsgSuccess ||
        entity.setstring(KxEntities::ClientEntity::FIELD_CLIENT_NAME, m_sClientName) != eCNMsgSuccess ||
        request.setobject(Dax::ClientDatabasePaths::FIELD_CLIENT, entity) != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory");
    }
    if (DaxBackup::getDatabasePathsForClient(request) != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "getDatabasePathsForClient from HQ failed.");
    }
    const CNMessageList* instances = static_cast<const CNMessageBase&>(request).getlistobject(Dax::ClientDatabasePaths::FIELD_INSTANCE_PATHS);
    // No instance list is not an error here: the DB2 settings may still supply paths, and the
    // caller tests the combined list.
    if (instances == nullptr) return CZuError::Success();
    for (const CNMessageBase& instance : *instances) {
        std::vector<std::string> instancePaths;
        // An instance whose path list cannot be read is passed over, so the other instances still
        // contribute.
        if (instance.getliststring(Dax::InstancePaths::FIELD_PATHS, instancePaths) != eCNMsgSuccess) continue;
        for (const std::string& path : instancePaths) AppendContentPath(paths, path);
    }
    return CZuError::Success();
}

// Does nothing unless GetApplicationDAX has already found the DB2 agent on this object, so it must
// run after that call.
void CFilterApplicationSpecificFiles::AddFilesFromInstanceRegistry(std::list<std::string>& paths)
{
    if (!m_bDB2Installed) return;
    for (const SDb2Setting& setting : kDb2Settings) {
        std::string value;
        if (KXPlatformInfo::getString("Db2Agent", setting.name, &value) == 0) {
            KXLOG(0, "%s", setting.absentLine);
            continue;
        }
        AppendContentPath(paths, value);
    }
}

CZuError CFilterApplicationSpecificFiles::AddFilterApplicationFiles(std::list<std::string>& paths)
{
    for (const std::string& path : paths) {
        bool isFolder = false;
        // The check also fills isFolder, which picks between a file and a folder filter further
        // down.
        if (FXPath::DoesPathExist(path, isFolder).IsError()) {
            KXLOG(0, "Path = (%s) does not exist, not adding it", path.c_str());
            continue;
        }
        std::string physical;
        std::list<std::string> links;
        // The filter is placed on the physical path, so a database path given through a symbolic
        // link is excluded where its data really lies.
        if (!UnixSymbolicLink::getPhysicalPath(path, physical, links, true, true)) {
            KXLOG(0, "Path (%s) Failed to get a physicalPath. Not adding it", path.c_str());
            continue;
        }
        KXLOG(5, "Got source path (%s), physical path (%s).", path.c_str(), physical.c_str());
        CZuError err;
        if (!isFolder) {
            err = AddFileFilter(physical);
            KXLOG(5, "File (%s) is added to filter", physical.c_str());
        } else {
            err = AddFolderFilter(physical);
            KXLOG(5, "Folder (%s) added to be filtered", physical.c_str());
        }
        // Unlike a missing path, a filter that cannot be added ends the loop, and the paths after
        // it are not handled.
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}
