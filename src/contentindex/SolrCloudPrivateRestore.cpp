// The cloud engine's restore (declared in SolrCloudPrivate.h): collection
// restores started and completed at the server, and the destination of every
// restored file, in place or under the caller's folder.
#include "contentindex/SolrCloudPrivate.h"

#include "appmanager/KXClient.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

namespace {

const char kRestoreStartPath[] = "/solr/rest/admin/cloud/operations/restore/start/";
const char kRestoreCompletePath[] = "/solr/rest/admin/cloud/operations/restore/complete/";
const char kRestoreStatusPath[] = "/solr/rest/admin/cloud/operations/restore/status/";

// A replica's folder name as the server gives it is joined below the shard's
// server folder, and the path is handed back to the caller: it must stay one
// step below that folder.
bool IsOneComponent(const std::string& name)
{
    // "core_1" passes, while "", ".", ".." and "a/b" are refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

CZuError CSolrCloudPrivate::ProcessRestorePath(const std::string& path, std::string& destination, bool& skip)
{
    CZuError e = GetInPlaceRestorePath(path, destination, skip);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Parses the path into the member m_restoreFileDetail, not into a local, because
// IsCollectionAlreadyQuiesced(found, destination) later reads the collection and shard of the same
// file from there. Each call overwrites the details of the previous path.
CZuError CSolrCloudPrivate::GetInPlaceRestorePath(const std::string& path, std::string& destination, bool& skip)
{
    CZuError e = m_restoreFileDetail.ParseDummyFilePath(path, skip);
    if (e.IsError()) return e.Push(FXLOC);
    // A skipped path is a success with destination untouched, so the caller has to look at skip
    // before using destination.
    if (skip) return CZuError::Success();

    auto collection = m_mapCollectionsInfo.find(m_restoreFileDetail.m_strCollectionName);
    // Config files lie in a folder that depends on the host, so the client's network host name is
    // needed to choose among the collection's config paths. All other files take the collection's
    // data path further down.
    if (m_restoreFileDetail.m_eFileType == 2) {
        KXClient client(m_restoreFileDetail.m_strClientName, false, 0);
        std::string host;
        int r = client.getNetworkHostname(host, nullptr);
        if (r != 0) {
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get hostname for %s. error %d",
                                           m_restoreFileDetail.m_strClientName.c_str(), r);
        }
        std::string folder;
        if (collection != m_mapCollectionsInfo.end()) {
            // The host is lowered before the lookup, so the keys of m_mapConfigPaths have to be
            // stored in lower case to be found.
            auto config = collection->second.m_mapConfigPaths.find(Lower(host));
            if (config != collection->second.m_mapConfigPaths.end()) folder = config->second;
        }
        // An unknown collection, a host without an entry and an entry with an empty path all end
        // here. Config files have no fallback folder, unlike data files.
        if (folder.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot get the physical path for the config files");
        destination = folder;
        FXPath::Append(destination, m_restoreFileDetail.m_strFilePath, 0).IgnoreError(); // never fails
        return CZuError::Success();
    }

    std::string base;
    // The collection's own data path comes first, and m_strInplaceRestoreBasePath serves when the
    // collection is unknown or has none. For the file f, a data path /data/c1 gives /data/c1/f;
    // without it, a base path /base gives /base/f.
    if (collection != m_mapCollectionsInfo.end()) base = collection->second.m_strDataPath;
    if (base.empty()) base = m_strInplaceRestoreBasePath;
    // Without either folder the destination would be relative to whatever
    // folder the restore process runs in.
    if (base.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot get the physical path for the data files");
    destination = base;
    FXPath::Append(destination, m_restoreFileDetail.m_strFilePath, 0).IgnoreError(); // never fails
    return CZuError::Success();
}

// Places every file, config or data, directly by its relative path under the caller's folder,
// without a collection or host lookup. The details are parsed into a local, so m_restoreFileDetail
// keeps the file of the last in-place call.
CZuError CSolrCloudPrivate::GetOutOfPlaceRestorePath(const std::string& path, const std::string& folder,
                                                     std::string& destination, bool& skip)
{
    RestoreCloudFileDetail detail;
    CZuError e = detail.ParseDummyFilePath(path, skip);
    if (e.IsError()) return e.Push(FXLOC);
    if (skip) return CZuError::Success();
    destination = folder;
    FXPath::Append(destination, detail.m_strFilePath, 0).IgnoreError(); // never fails
    return CZuError::Success();
}

// Tries every collection and fails only when not one could be started: with three collections and
// two failures the call still succeeds, and the failures appear only in the log. An empty map
// fails too. A collection that is already recorded counts as started.
CZuError CSolrCloudPrivate::StartRestoreOnCollections(MAP_COLLECTIONSINFO& collections)
{
    bool started = false;
    for (auto& entry : collections) {
        CollectionInfo& collection = entry.second;
        // The completion of a collection this object started would end the
        // restore it runs, and the start that follows sends nothing for a
        // recorded collection: a repeated call leaves such a collection be.
        // Check, completion and start are one step, so that a call on
        // another thread cannot complete a start made meanwhile.
        auto_lock hold(m_cloudMutex);
        if (!IsCollectionAlreadyQuiesced(collection.m_strName)) {
            // A failed completion is logged and not returned, since the start below is attempted
            // in any case and its result decides for this collection.
            CZuError e = StopCollectionRestore(collection);
            if (e.IsError()) {
                KXLOG(-1, "Failed to complete the restore on the collection [%s], error=%s", collection.m_strName.c_str(),
                      e.AsString().c_str());
            }
        }
        CZuError e = StartCollectionRestore(collection);
        if (e.IsError()) {
            KXLOG(-1, "Failed to start the restore on the collection [%s], error=%s", collection.m_strName.c_str(),
                  e.AsString().c_str());
            // One collection's failure must not keep the remaining ones from being started.
            continue;
        }
        KXLOG(0, "Successfully start the restore on the collection [%s]", collection.m_strName.c_str());
        started = true;
    }
    if (!started) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to start the restore on all the collections");
    return CZuError::Success();
}

// Sends the start request for the collection on m_strNodeHostName and takes two things from the
// one reply: the index folders on this node, kept in m_mapRestoreCollections, and the replica
// paths on all nodes, stored in the caller's collection.
CZuError CSolrCloudPrivate::StartCollectionRestore(CollectionInfo& collection)
{
    std::string url, query;
    CZuError e = CloudUrl(kRestoreStartPath, {collection.m_strName}, url);
    if (e.IsError()) return e.Push(FXLOC);
    e = NodeQuery(m_strNodeHostName, query);
    if (e.IsError()) return e.Push(FXLOC);
    url += query;

    // StartRestoreOnCollections already holds this mutex when it calls here, so it has to be one
    // that the same thread may lock again. StopCollectionRestore relies on the same property.
    auto_lock hold(m_cloudMutex);
    // Tested under the lock, so that two threads cannot both send a start for the same collection.
    // For a recorded collection the call succeeds without a request, and the caller's m_mapShards
    // is not filled.
    if (IsCollectionAlreadyQuiesced(collection.m_strName)) return CZuError::Success();
    KXLOG(0, "Starting restore for the collection [%s] and creating commit points. Request: [%s]", collection.m_strName.c_str(),
          CSolrUtils::GetLoggableUrl(url).c_str());
    App::SolrCloudBackup reply;
    App::GenericResp status;
    e = ProcessHttpRequest(url, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    MAP_SHARD_TO_PATH shards;
    e = ParseAndPopulateBaseFilePath(reply, shards);
    if (e.IsError()) return e.Push(FXLOC);
    e = ParseAndPopulateReplicationCollections(collection.m_strName, reply, collection);
    if (e.IsError()) return e.Push(FXLOC);
    // Recording comes last, once the request and both parses have succeeded. A collection that
    // failed earlier stays unrecorded, so a later StartRestoreOnCollections sends its completion
    // before starting it again.
    m_mapRestoreCollections[collection.m_strName] = shards;
    return CZuError::Success();
}

// Maps each core name on this node to the folder of its index files; entries of other nodes are
// ignored. The result replaces the previous content of shards. The core names become the keys by
// which IsCollectionAlreadyQuiesced(found, destination) looks up a file's shard name.
CZuError CSolrCloudPrivate::ParseAndPopulateBaseFilePath(App::SolrCloudBackup& reply, MAP_SHARD_TO_PATH& shards)
{
    shards.clear();
    bool found = false;
    const CNMessageList* nodes = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    if (nodes != nullptr) {
        for (const CNMessageBase& node : *nodes) {
            CZuError e = PeriodicQuitCheck();
            if (e.IsError()) return e.Push(FXLOC);
            if (!FXString::MatchesNoCase(node.getstring(App::SolrCloudIndex::FIELD_NODE_NAME), m_strNodeHostName)) continue;
            // Set before the shard list is read: a node that is listed without shards gives an
            // empty map and success, while a node that is missing from the reply is an error.
            found = true;
            const CNMessageList* cores = node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS);
            if (cores == nullptr) continue;
            for (const CNMessageBase& core : *cores) {
                shards[App::SolrCoreIndex::CoreName(core)] = App::SolrIndexFileList::Folder(App::SolrCoreIndex::IndexFiles(core));
            }
        }
    }
    if (!found) {
        return FXErrorUtil::ErrorWin32(
            FXLOC, 774, "Error: probably not running inplace restore, destination node name not found in response, destination [%s]",
            m_strNodeHostName.c_str());
    }
    return CZuError::Success();
}

// Collects replica paths from every node of the reply that carries the collection, not just from
// m_strNodeHostName, and adds them to the shards already in collection. A reply without nodes, or
// without a matching collection, changes nothing and is a success.
CZuError CSolrCloudPrivate::ParseAndPopulateReplicationCollections(const std::string& name, App::SolrCloudBackup& reply,
                                                                   CollectionInfo& collection)
{
    const CNMessageList* nodes = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    if (nodes == nullptr) return CZuError::Success();
    for (const CNMessageBase& node : *nodes) {
        std::string nodeCollection = node.getstring(App::SolrCloudIndex::FIELD_COLLECTION);
        KXLOG(1, "In [%s] [%u]", nodeCollection.c_str(), node.getint64(App::SolrCloudIndex::FIELD_FLAG) != 0 ? 1u : 0u);
        if (!FXString::MatchesNoCase(nodeCollection, name)) continue;
        KXLOG(-1, "Found collection [%s]", name.c_str());
        const CNMessageList* cores = node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS);
        if (cores == nullptr) continue;
        for (const CNMessageBase& core : *cores) {
            ShardInfo shard;
            shard.m_strName = App::SolrCoreIndex::CoreName(core);
            // The base for this core's replicas: with the base /srv/c1, a replica folder r2
            // becomes /srv/c1/r2.
            std::string base = App::SolrIndexFileList::Folder(App::SolrCoreIndex::IndexFiles(core));
            const CNMessageBase* replicas = App::SolrCoreIndex::Replicas(core);
            const CNMessageList* list =
                replicas != nullptr ? replicas->getlistobject(App::SolrCloudReplicas::FIELD_REPLICAS) : nullptr;
            if (list != nullptr) {
                for (const CNMessageBase& replica : *list) {
                    std::string folder = replica.getstring(App::SolrCloudReplica::FIELD_FOLDER);
                    std::string replicaNode = replica.getstring(App::SolrCloudReplica::FIELD_NODE_NAME);
                    if (!IsOneComponent(folder)) {
                        KXLOG(-1, "Skipping replica of node [%s], shard [%s]: folder name [%s] is not a single path component",
                              replicaNode.c_str(), shard.m_strName.c_str(), folder.c_str());
                        // Only this replica is left out; the shard is still recorded with its
                        // other replicas.
                        continue;
                    }
                    std::string path = base;
                    FXPath::Append(path, folder, 0).IgnoreError(); // never fails
                    // Keyed by node name, so a shard holds one path per node, and a later replica
                    // of the same node replaces an earlier one.
                    shard.m_mapReplicaPaths[replicaNode] = path;
                }
            }
            // Stored even when no replica was listed. A shard of the same name from an earlier
            // node entry or an earlier call is replaced as a whole, not merged.
            collection.m_mapShards[shard.m_strName] = shard;
        }
    }
    return CZuError::Success();
}

// Completes the collection's restore at the server for this node, but leaves
// m_mapRestoreCollections alone, so a recorded collection would still count as started afterwards.
// StartRestoreOnCollections therefore calls this only for collections that are not recorded.
CZuError CSolrCloudPrivate::StopCollectionRestore(CollectionInfo& collection)
{
    std::string url, query;
    CZuError e = CloudUrl(kRestoreCompletePath, {collection.m_strName}, url);
    if (e.IsError()) return e.Push(FXLOC);
    e = NodeQuery(m_strNodeHostName, query);
    if (e.IsError()) return e.Push(FXLOC);
    url += query;

    auto_lock hold(m_cloudMutex);
    KXLOG(0, "Stopping restore for the collection [%s] and clearing commit points. Request: [%s]", collection.m_strName.c_str(),
          CSolrUtils::GetLoggableUrl(url).c_str());
    App::SolrCloudBackup reply;
    App::GenericResp status;
    e = ProcessHttpRequest(url, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Completes all recorded collections with a single request that names no node, where
// StopCollectionRestore handles one collection on one node.
CZuError CSolrCloudPrivate::StopRestore()
{
    std::vector<std::string> names;
    CZuError e = GetSolrCloudCollectionLockedForRestore(names);
    if (e.IsError()) return e.Push(FXLOC);
    // With nothing recorded there is no collection to name in the URL, so no request is sent. This
    // also makes a second call after a successful one harmless.
    if (names.empty()) return CZuError::Success();
    std::string url;
    e = CloudUrl(kRestoreCompletePath, names, url);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(0, "Stopping restore and clearing commit points. Request: [%s]", CSolrUtils::GetLoggableUrl(url).c_str());
    App::SolrCloudBackup reply;
    App::GenericResp status;
    e = ProcessHttpRequest(url, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    // Cleared only after the server has accepted the completion; after a failure the names are
    // kept and the call can be repeated.
    m_mapRestoreCollections.clear();
    return CZuError::Success();
}

// Asks about the collection as a whole, without a node, and leaves the server's reply to the
// caller to interpret.
CZuError CSolrCloudPrivate::CheckRestoreStatus(const std::string& collection, App::SolrCloudBackup& reply)
{
    std::string url;
    CZuError e = CloudUrl(kRestoreStatusPath, {collection}, url);
    if (e.IsError()) return e.Push(FXLOC);
    App::GenericResp status;
    e = ProcessHttpRequest(url, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// True from the moment StartCollectionRestore records the collection until StopRestore clears the
// map. It reflects what this object started, not what the server currently reports.
bool CSolrCloudPrivate::IsCollectionAlreadyQuiesced(const std::string& collection)
{
    return m_mapRestoreCollections.find(collection) != m_mapRestoreCollections.end();
}

// Works on the file last parsed into m_restoreFileDetail, so GetInPlaceRestorePath has to run
// first. A collection that is not recorded gives success with found false; a recorded collection
// without the file's shard is an error; otherwise found is true and destination is set.
CZuError CSolrCloudPrivate::IsCollectionAlreadyQuiesced(bool& found, std::string& destination)
{
    found = false;
    auto collection = m_mapRestoreCollections.find(m_restoreFileDetail.m_strCollectionName);
    if (collection == m_mapRestoreCollections.end()) return CZuError::Success();
    auto shard = collection->second.find(m_restoreFileDetail.m_strShardName);
    if (shard == collection->second.end()) {
        return FXErrorUtil::ErrorWin32(
            FXLOC, 774, "Error: Shard name not found in locked for restore collection map, collection [%s], shard [%s]",
            m_restoreFileDetail.m_strCollectionName.c_str(), m_restoreFileDetail.m_strShardName.c_str());
    }
    found = true;
    // The folder is the one the server named in its reply to the restore start, not the configured
    // data path that GetInPlaceRestorePath uses.
    m_restoreFileDetail.GetInPlaceRestoreFilePath(shard->second, destination);
    return CZuError::Success();
}

// Appends to names without clearing it, so the caller passes an empty vector to get just the
// recorded collections.
CZuError CSolrCloudPrivate::GetSolrCloudCollectionLockedForRestore(std::vector<std::string>& names)
{
    for (const auto& collection : m_mapRestoreCollections) names.push_back(collection.first);
    return CZuError::Success();
}
