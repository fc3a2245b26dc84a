// The cloud engine's backup (declared in SolrCloudPrivate.h): commit points
// on all the role's collections, the files of one node, the status of a
// collection on a node, and the completion of what was recorded.
#include "contentindex/SolrCloudPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

namespace {

// Each operation passes its path and the collection names to CloudUrl and appends any query string
// itself, once the URL is built.
const char kListShardsPath[] = "/solr/rest/admin/cloud/operations/backup/list/shards/";
const char kStartPath[] = "/solr/rest/admin/cloud/operations/backup/start/";
const char kStatusPath[] = "/solr/rest/admin/cloud/operations/backup/status/";
const char kCompletePath[] = "/solr/rest/admin/cloud/operations/backup/complete/";

// The collection setting of the per-node requests may name several
// collections joined by ",".
std::vector<std::string> ListNames(const std::string& list)
{
    // A setting of "colA,colB" becomes two names, so that CloudUrl receives the collections one by
    // one and not a single name with a comma in it.
    std::vector<std::string> names;
    FXString::Split(list, ",", names, 0);
    return names;
}

std::vector<std::string> Names(const std::list<CollectionInfo>& collections)
{
    std::vector<std::string> names;
    names.reserve(collections.size());
    for (const CollectionInfo& c : collections) names.push_back(c.m_strName);
    return names;
}

} // namespace

// Creates the commit points of all collections in m_listCollections with one request that names no
// node, then turns the reply into the map from client name to the collections found there. If
// commit points of an earlier backup are in the way, they are cleared and the creation is tried
// once more.
CZuError CSolrCloudPrivate::StartBackup(MAP_NODE_TO_COLLECTION& nodes)
{
    std::string names;
    CSolrUtils::GetFormattedCollectionName(m_listCollections, names);
    std::vector<std::string> collections = Names(m_listCollections);
    std::string request;
    CZuError e = CloudUrl(kListShardsPath, collections, request);
    if (e.IsError()) return e.Push(FXLOC);
    request += "?createCommitPoint=true";

    App::SolrCloudBackup reply;
    // One retry means at most two creation requests. If the first fails because commit points
    // exist, they are cleared and the count drops from 1 to 0; if the second fails for whatever
    // reason, the test on the count ends the loop with an error.
    int retries = 1;
    for (;;) {
        KXLOG(0, "Creating commit point. Request: [%s]", CSolrUtils::GetLoggableUrl(request).c_str());
        // A fresh status for each attempt: the code tested below must come from this request, not
        // from the previous attempt or from the clearing in between.
        App::GenericResp status;
        e = ProcessHttpRequest(request, reply, status);
        if (!e.IsError()) break;
        if (retries != 0) KXLOG(1, "Warning: solr check failed, %s", e.AsString().c_str());
        // Only a failing shard fills the status: -2 there says that a commit
        // point of an earlier backup is still in place.
        if (retries == 0 || status.getReturnVal() != App::GenericResp::RETURN_COMMIT_POINT_EXISTS) {
            return e.Push(FXLOC, "Error : solr check failed");
        }
        std::string clearing;
        CZuError c = CloudUrl(kCompletePath, collections, clearing);
        if (c.IsError()) return c.Push(FXLOC);
        KXLOG(1, "Warning: Found existing commitpoints for one or more collecion [%s], Clearing commitpoints, Request: [%s]",
              names.c_str(), CSolrUtils::GetLoggableUrl(clearing).c_str());
        std::string response;
        // A clearing request that cannot be sent ends the backup, but a reply that reports an
        // error is only logged. The second creation request then decides: if the old commit points
        // are still there, it fails and no retry is left.
        c = HttpGet(clearing, response);
        if (c.IsError()) return c.Push(FXLOC);
        c = CheckSolrError(response, reply, status);
        if (c.IsError()) {
            KXLOG(-1, "Failed to clear commitpoints, new commit points could not be created, error [%s]", c.AsString().c_str());
        }
        --retries;
    }
    e = GetNodeList(reply, nodes);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Groups the reply's entries by client name, adding to whatever the caller's map already holds. A
// reply without entries is a success and leaves the map as it was. An entry whose collection is
// not in m_listCollections fails the whole call, and the entries handled before it stay in the
// map.
CZuError CSolrCloudPrivate::GetNodeList(App::SolrCloudBackup& reply, MAP_NODE_TO_COLLECTION& nodes)
{
    const CNMessageList* entries = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    if (entries == nullptr) return CZuError::Success();
    for (const CNMessageBase& entry : *entries) {
        auto client = m_mapNodeToClientName.find(entry.getstring(App::SolrCloudIndex::FIELD_NODE_NAME));
        // A node that has no client name in m_mapNodeToClientName does not fail the backup; its
        // collections are gathered under an empty key.
        std::string key = client != m_mapNodeToClientName.end() ? client->second : std::string();
        CollectionInfo info;
        info.m_strName = entry.getstring(App::SolrCloudIndex::FIELD_COLLECTION);
        CZuError e = GetCollectionType(info.m_strName, info.m_bCollectionType);
        if (e.IsError()) return e.Push(FXLOC);
        nodes[key].push_back(info);
    }
    return CZuError::Success();
}

// The comparison ignores case, so the server may spell a collection differently from
// m_listCollections. The first match wins, and type is written only when there is one.
CZuError CSolrCloudPrivate::GetCollectionType(const std::string& collection, bool& type)
{
    for (const CollectionInfo& c : m_listCollections) {
        if (FXString::MatchesNoCase(c.m_strName, collection)) {
            type = c.m_bCollectionType;
            return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Something went wrong, collection name could not found in our sturcture [%s]",
                                   collection.c_str());
}

// Looks the map up backwards, from client name to node name, which is why it walks the entries
// instead of using find. The first client name that matches without regard to case wins; nodeName
// is left alone on failure.
CZuError CSolrCloudPrivate::GetHostName(const std::string& clientName, std::string& nodeName)
{
    for (const auto& node : m_mapNodeToClientName) {
        if (FXString::MatchesNoCase(node.second, clientName)) {
            nodeName = node.first;
            return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Something went wrong, client name could not found in our sturcture [%s]",
                                   clientName.c_str());
}

// Asks the node m_strNodeHostName for its files of the configured collections and leaves them in
// reply, in the structure that GetAllFiles walks.
CZuError CSolrCloudPrivate::GetFileListFromDB(App::SolrCloudBackup& reply)
{
    std::string request, query;
    CZuError e = CloudUrl(kStartPath, ListNames(m_strCollectionName), request);
    if (e.IsError()) return e.Push(FXLOC);
    e = NodeQuery(m_strNodeHostName, query);
    if (e.IsError()) return e.Push(FXLOC);
    request += query;
    std::string response;
    e = HttpGet(request, response);
    if (e.IsError()) return e.Push(FXLOC);
    App::GenericResp status;
    e = CheckSolrError(response, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    const CNMessageList* nodes = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    // A missing list counts as zero, so a reply without a node is refused just like one with two.
    // The files are all reported under a single client name later, so they must come from one
    // node.
    unsigned long long count = nodes != nullptr ? nodes->size() : 0;
    if (count != 1) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Received files from mulitiple node [%llu], expected output is from single node",
                                       count);
    }
    return CZuError::Success();
}

// Walks nodes, their shards, and each shard's index and config lists, and calls the callback once
// per file. Missing or empty lists are passed over without an error.
CZuError CSolrCloudPrivate::GetAllFiles(App::SolrCloudBackup& reply, CSolrItemCallBack& callback)
{
    // The pseudo path is the same for all files of the call. With role R, client C and collection
    // X its parts are R, C, X, or R, C, MetaData, X for a metadata collection.
    std::string pseudoPath = m_strRoleName;
    FXPath::Append(pseudoPath, m_strNodeClientName, 0).IgnoreError(); // never fails
    if (m_bMetadataCollection) FXPath::Append(pseudoPath, "MetaData", 0).IgnoreError();
    FXPath::Append(pseudoPath, m_strCollectionName, 0).IgnoreError();

    const CNMessageList* nodes = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    if (nodes == nullptr) return CZuError::Success();
    for (const CNMessageBase& node : *nodes) {
        const CNMessageList* shards = node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS);
        if (shards == nullptr) continue;
        for (const CNMessageBase& shard : *shards) {
            // Index and config files take the same steps, but each list brings its own folder, so
            // the folder and the strip level are worked out per list.
            for (const CNMessageBase* list : {App::SolrCoreIndex::IndexFiles(shard), App::SolrCoreIndex::ConfigFiles(shard)}) {
                const CNMessageList* files = App::SolrIndexFileList::Files(list);
                if (files == nullptr || files->empty()) continue;
                std::string folder = App::SolrIndexFileList::Folder(list);
                // The delimiter goes first, so that the strip level is computed from the same form
                // of the folder that the file names are appended to.
                FXPath::RemoveTrailingDelimiter(folder).IgnoreError(); // never fails
                int stripLevel = GetStripLevel(folder);
                for (const CNMessageBase& file : *files) {
                    // Checked before each file, so that a stop request does not have to wait for
                    // the end of a long list.
                    CZuError e = PeriodicQuitCheck();
                    if (e.IsError()) return e.Push(FXLOC);
                    // Each file gets its own object, so a callback that keeps the pointer does not
                    // see it change with the next file. A failed allocation is returned as an
                    // error, like the other failures here.
                    boost::shared_ptr<FileDetail> detail = make_shared_nothrow<FileDetail>();
                    if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                    detail->m_strPath = folder;
                    FXPath::Append(detail->m_strPath, App::SolrFileDetail::Name(file), 0).IgnoreError();
                    detail->m_llSize = App::SolrFileDetail::Size(file);
                    detail->m_strEntryText = App::SolrFileDetail::EntryText(file);
                    detail->m_strPseudoPath = pseudoPath;
                    detail->m_iStripLevel = stripLevel;
                    // An error from the callback ends the enumeration at once; the files before it
                    // have already been reported.
                    e = callback.OnItem(detail);
                    if (e.IsError()) return e.Push(FXLOC);
                }
            }
        }
    }
    return CZuError::Success();
}

// Sends one completion request per node in m_mapNodeCollections: with N1 holding A and B and N2
// holding A, there are two requests, the first naming both collections. An empty map sends nothing
// and succeeds. The first failure returns, leaving later nodes unprocessed. Entries are not
// removed, so a repeated call starts again with the first node.
CZuError CSolrCloudPrivate::DeleteCommitPoint()
{
    for (const auto& node : m_mapNodeCollections) {
        std::vector<std::string> collections(node.second.begin(), node.second.end());
        std::string request, query;
        CZuError e = CloudUrl(kCompletePath, collections, request);
        if (e.IsError()) return e.Push(FXLOC);
        e = NodeQuery(node.first, query);
        if (e.IsError()) return e.Push(FXLOC);
        request += query;
        App::SolrCloudBackup reply;
        App::GenericResp status;
        e = ProcessHttpRequest(request, reply, status);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

// Asks for the status of one collection on one node, given by its client name, and as a side
// effect selects that pair for DeleteCommitPoint.
CZuError CSolrCloudPrivate::CheckCollectionStatus(const std::string& collection, const std::string& clientName)
{
    std::string node;
    CZuError e = GetHostName(clientName, node);
    if (e.IsError()) return e.Push(FXLOC);
    std::string request, query;
    e = CloudUrl(kStatusPath, {collection}, request);
    if (e.IsError()) return e.Push(FXLOC);
    e = NodeQuery(node, query);
    if (e.IsError()) return e.Push(FXLOC);
    request += query;
    App::SolrCloudBackup reply;
    App::GenericResp status;
    e = ProcessHttpRequest(request, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    // Recorded only after the status request has succeeded, so a failed check adds nothing to what
    // DeleteCommitPoint will complete. Checking the same pair twice leaves one entry.
    m_mapNodeCollections[node].insert(collection);
    return CZuError::Success();
}

// Unlike CheckCollectionStatus, this records nothing in m_mapNodeCollections, so it has no effect
// on a later DeleteCommitPoint.
CZuError CSolrCloudPrivate::CheckDBStatus()
{
    std::string request;
    CZuError e = CloudUrl(kStatusPath, ListNames(m_strCollectionName), request);
    if (e.IsError()) return e.Push(FXLOC);
    // The node is left out on purpose: this asks for the collection as a whole.
    request += "?nodeName=";
    App::SolrCloudBackup reply;
    App::GenericResp status;
    e = ProcessHttpRequest(request, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
