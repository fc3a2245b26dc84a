// The source and destination paths of a replication restore, of
// CMirrorflowReplication.
#include "replication/MirrorflowReplication.h"

#include "events/EvTask.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "messages/MirrorflowMessages.h"
#include "pathcache/ScanMisc.h"

namespace {

// The paths of one list of the restore task, in order; false with an empty
// path among them.
bool ReadPathList(EvRstTask& task, int list, std::vector<std::string>& paths)
{
    // The task keeps the position of the walk, as getNextPath takes no list number, so one list
    // has to be read to its end before the next one is started. A null path ends the list and an
    // empty list gives true, which is why the caller tests for emptiness itself.
    for (const char* path = task.getFirstPath(list); path != nullptr; path = task.getNextPath()) {
        if (*path == '\0') return false;
        paths.push_back(path);
    }
    return true;
}

// A key already present gets the new destination, so when two sources produce the same key, the
// later one in the task's order wins.
void MapPath(std::map<std::string, std::string>& pathMap, const std::string& key, const std::string& destination,
             const char* message)
{
    pathMap[key] = destination;
    KXLOG(2, message, key.c_str(), destination.c_str());
}

} // namespace

// Pairs the n-th source path of the task with its n-th destination and enters each pair under
// several spellings of the source, so that a later lookup finds it in whichever form a record
// holds the path. The caller's map is cleared only after all checks on the options and lists have
// passed; an error before that leaves it as it was.
CZuError CMirrorflowReplication::QuerySyncSourceDestPathMapping(std::map<std::string, std::string>& pathMap)
{
    KXDEBUG_FUNCTION();
    EvRstTask task(m_jobId, 0, nullptr, false);
    std::string optionsXml;
    if (task.getXMLOptions(optionsXml, nullptr) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get job options");
    CNMessageBase::Initialize();
    TMMsg::JobOption jobOption;
    if (jobOption.unserialize(optionsXml) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get unserialize job options");
    KXLOG(3, "Full restore task option [%s]", optionsXml.c_str());

    std::vector<std::string> sources, destinations;
    if (!ReadPathList(task, 1, sources))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "An invalid or empty source path found in restore task options.");
    if (sources.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Job option source paths empty.");
    if (!ReadPathList(task, 2, destinations))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "An invalid or empty destination path found in restore task options.");
    if (destinations.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Job option destination paths empty.");
    // The pairs are made by index alone, so lists of different length would leave a path without a
    // partner or read past the end of the shorter list.
    if (sources.size() != destinations.size())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Job option source path and destination path counts are not equal.");

    pathMap.clear();
    static const char kAlternate[] = "Adding alternate src\\dest path map [%s] -> [%s]";
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string source = sources[i];
        const std::string& destination = destinations[i];
        MapPath(pathMap, source, destination, "Adding src\\dest path map [%s] -> [%s]");
        // A source that starts with neither a slash nor two backslashes, going to a destination
        // that starts with a slash, also gets a key with a slash in front: C:\data to /restore is
        // entered as C:\data and as /C:\data.
        if (!FXString::MatchLeft(source, "/") && !FXString::MatchLeft(source, "\\\\") &&
            FXString::MatchLeft(destination, "/"))
            MapPath(pathMap, "/" + source, destination, "Adding alternate cross platform src\\dest path map [%s] -> [%s]");
        if (FXString::MatchLeft(source, "/")) MapPath(pathMap, source.substr(1), destination, kAlternate);
        bool moniker = FXString::MatchLeft(source, "UNC-NT_");
        // The moniker may stand behind one leading character. That character is dropped from the
        // local copy, as the conversion below is to start at the moniker. For /UNC-NT_x the key
        // UNC-NT_x was already entered above with the same destination, so entering it again
        // changes nothing.
        if (source.size() > 1 && FXString::MatchLeft(source.substr(1), "UNC-NT_")) {
            source.erase(0, 1);
            MapPath(pathMap, source, destination, kAlternate);
            moniker = true;
        }
        if (moniker) {
            std::string converted;
            SXScanMisc::ConvertFromUncMoniker(source, converted);
            MapPath(pathMap, converted, destination, kAlternate);
        }
    }
    if (pathMap.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Source to dest path mapping not found for job id [%lld]",
                                       static_cast<long long>(m_jobId));
    return CZuError::Success();
}

// Copies the stored map out entry by entry. When the stored map is empty the call still succeeds
// and does not clear pathMap, so a caller that needs a mapping should pass an empty map and test
// it afterwards, as QueryPreviouslyFailedItems does.
CZuError CMirrorflowReplication::GetSyncRestorePathMapping(std::map<std::string, std::string>& pathMap)
{
    if (m_sourceDestPathMap.empty()) {
        KXLOG(2, "Internal Replication Source dest path map is empty.");
        return CZuError::Success();
    }
    pathMap.clear();
    for (const auto& entry : m_sourceDestPathMap) {
        KXLOG(0, "Returning src\\dest path map [%s] -> [%s]", entry.first.c_str(), entry.second.c_str());
        pathMap[entry.first] = entry.second;
    }
    return CZuError::Success();
}

// Goes from each record's source path through the stored map to a destination, and compares that
// destination with the given path. With /a mapped to /b, a record whose source path is /a is found
// by asking for /b. Ids are appended to whatever the list already holds.
CZuError CMirrorflowReplication::GetReplicationIDsForSourcePaths(const std::string& path,
                                                                std::vector<unsigned long long>& replicationIds)
{
    KXDEBUG_FUNCTION();
    if (path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Replication Source path is empty.");
    CNMessageBase::Initialize();
    bool found = false;
    for (const auto& entry : m_replicationRecords) {
        App::MirrorflowReplicationInfo info;
        eCNMsgRet parsed = info.unserialize(entry.second);
        if (parsed != eCNMsgSuccess)
            return FXErrorUtil::ErrorInt(FXLOC, parsed, "Failed to unserialize XML string [%s] for mirror flow rep metadata",
                                         entry.second.c_str());
        std::string sourcePath = info.getstring(App::MirrorflowReplicationInfo::FIELD_SOURCE_PATH);
        if (sourcePath.empty()) continue;
        // A walk instead of a keyed find, because IsSamePathAs decides equality here and not the
        // exact text of the key. The first matching entry is used. A record that has a source path
        // but no entry fails the whole call, even when earlier records matched.
        auto mapped = m_sourceDestPathMap.begin();
        while (mapped != m_sourceDestPathMap.end() && !FXPath::IsSamePathAs(mapped->first, sourcePath)) ++mapped;
        if (mapped == m_sourceDestPathMap.end())
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "No matching restore map path found for [%s]", sourcePath.c_str());
        if (FXPath::IsSamePathAs(path, mapped->second)) {
            replicationIds.push_back(entry.first);
            found = true;
        }
    }
    // The flag is needed because the caller's list may have held ids before the call, so its size
    // does not tell whether this path matched.
    if (!found) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "No rep id's found for source path [%s]", path.c_str());
    return CZuError::Success();
}
