// The cloud engine's requests, the judgement of its replies and the
// collections information (declared in SolrCloudPrivate.h); the backup and
// the restore are in SolrCloudPrivateBackup.cpp and SolrCloudPrivateRestore.cpp.
#include "contentindex/SolrCloudPrivate.h"

#include "appmanager/ExecuteSP.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/WorkFile.h"
#include "foundation/ZuFile.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <cctype>

namespace {

// The central server's procedure that describes a role: its nodes, their
// clients and URL, its collections and metadata collections.
const unsigned long kRoleProcedure = 0x1EA5906B;
const char kCollectionsInfoFile[] = "solrCollectionsInfo.xml";

// The role's description from the central server, for the role field given.
CZuError AskRole(unsigned long long clientId, const std::string& roleField, App::SolrBackUpResponse& reply)
{
    // Only the low 32 bits of the id are sent, and values from 2147483648 up turn negative:
    // 4294967295 goes out as -1, while 2 stays 2.
    App::SolrBackUpRequest request;
    // The id goes out as the signed 32-bit value it is on the server.
    request.setint64(App::SolrBackUpRequest::FIELD_CLIENT_ID,
                     static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(clientId))));
    request.setstring(App::SolrBackUpRequest::FIELD_ROLE_NAME, roleField);
    std::string requestText;
    if (request.serialize(requestText, false) != eCNMsgSuccess) requestText.clear();
    KXLOG(1, "Get solr cloud collection information for role [%s], input [%s]", roleField.c_str(), requestText.c_str());

    std::string replyText;
    App_ExecuteSP procedure;
    int r = procedure.executeStoredProcedure(kRoleProcedure, requestText, replyText, nullptr);
    if (r != 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get solr URL. DB returned [%d]", r);
    eCNMsgRet u = reply.unserialize(replyText);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize response xml returned [%d] [%s]", static_cast<int>(u),
                                       CSolrUtils::GetLoggableText(replyText).c_str());
    }
    return CZuError::Success();
}

// Unserializes a reply of the index server and judges its whole-request
// status (the GenericResp in statusField).
CZuError ReadReply(const std::string& text, CNMessageBase& reply, int statusField)
{
    // Parsing comes first because the status can be read only from a message that unserialized.
    // Both failures carry code 774, so callers tell them apart by the text alone.
    eCNMsgRet u = reply.unserialize(text);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize response xml, error=[%d], response=[%s]",
                                       static_cast<int>(u), text.c_str());
    }
    const CNMessageBase* status = reply.getobject(statusField);
    if (App::GenericResp::ReturnVal(status) != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error occurred, returnVal=[%d], errorMsg=[%s]",
                                       App::GenericResp::ReturnVal(status), App::GenericResp::ErrorMsg(status).c_str());
    }
    return CZuError::Success();
}

} // namespace

CSolrCloudPrivate::CSolrCloudPrivate(unsigned int clientId, const std::string& roleName, KXJobCtrlClient* jobControl,
                                     bool completeRestore)
    : CSolrIndexApiPrivate(clientId, std::string(), roleName, jobControl, completeRestore), m_bMetadataCollection(false)
{
}

CSolrCloudPrivate::~CSolrCloudPrivate()
{
    // Done in the destructor body, while the maps and strings that the request needs still exist.
    // A destructor has no way to return the error, hence the log line. Virtual calls made from
    // here reach this class's versions, not those of a derived class.
    if (!m_mapRestoreCollections.empty() && m_bCompleteRestore) {
        CZuError e = StopRestore();
        if (e.IsError()) KXLOG(1, "%s", e.AsString().c_str());
    }
}

CZuError CSolrCloudPrivate::GetSolrURL()
{
    // A URL from SetSolrUrl ends the call here, so the node map is not filled; GetCollectionName
    // is then what fills it.
    if (!m_strServerUrl.empty()) return CZuError::Success();
    App::SolrBackUpResponse reply;
    // An empty role is sent as "ANY" here, whereas GetCollectionName sends the role unchanged.
    CZuError e = AskRole(m_ullClientId, m_strRoleName.empty() ? std::string("ANY") : m_strRoleName, reply);
    if (e.IsError()) return e.Push(FXLOC);
    TakeNodes(reply);
    return CZuError::Success();
}

void CSolrCloudPrivate::TakeNodes(const App::SolrBackUpResponse& reply)
{
    const CNMessageList* nodes = reply.getlistobject(App::SolrBackUpResponse::FIELD_NODES);
    // A reply without nodes changes nothing: the URL and the node map keep their earlier values.
    if (nodes == nullptr || nodes->empty()) return;
    // A node already known keeps its first client.
    for (const CNMessageBase& node : *nodes) {
        // insert does not overwrite. If node n1 is stored with client A and the reply says B, n1
        // stays with A.
        m_mapNodeToClientName.insert(std::make_pair(node.getstring(App::BackUpNodeInfo::FIELD_NODE_NAME),
                                                    node.getstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME)));
    }
    // Unlike the map entries, the URL is replaced each time, even one set by the caller. It comes
    // from the first node in reply order, not in the map's sorted order.
    m_strServerUrl = nodes->front().getstring(App::BackUpNodeInfo::FIELD_URL);
    KXLOG(1, "Server URL [%s]", CSolrUtils::GetLoggableUrl(m_strServerUrl).c_str());
}

CZuError CSolrCloudPrivate::ProcessHttpRequest(const std::string& url, App::SolrCloudBackup& reply, App::GenericResp& status)
{
    std::string response;
    CZuError e = HttpGet(url, response);
    if (e.IsError()) return e.Push(FXLOC);
    // A successful GET is not enough, since the server reports its own failures inside the reply
    // text. The reply is filled before it is judged, so it can hold data even when an error is
    // returned.
    e = CheckSolrError(response, reply, status);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudPrivate::CheckSolrError(const std::string& response, App::SolrCloudBackup& reply, App::GenericResp& status)
{
    CZuError e = ReadReply(response, reply, App::SolrCloudBackup::FIELD_RESP);
    if (e.IsError()) return e.Push(FXLOC);
    const CNMessageList* nodes = reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES);
    // No node list counts as success, so a caller that needs nodes must check for them itself.
    if (nodes == nullptr) return CZuError::Success();
    for (const CNMessageBase& node : *nodes) {
        // Checked once per node, so a stop request can end the walk through a long reply between
        // two nodes.
        e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        const CNMessageList* shards = node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS);
        if (shards == nullptr) continue;
        for (const CNMessageBase& shard : *shards) {
            const CNMessageBase* shardStatus = App::SolrCoreIndex::Resp(shard);
            // Overwritten for each shard visited: after a failure it holds the failing shard's
            // status, after success that of the last shard. A shard without a status object is
            // judged as a default GenericResp.
            status = shardStatus != nullptr ? App::GenericResp(*shardStatus) : App::GenericResp();
            if (status.getReturnVal() != 0) {
                return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                               "SolrCloud returned error for node [%s], shard [%s], error [%d] errorMsg=[%s]",
                                               node.getstring(App::SolrCloudIndex::FIELD_NODE_NAME).c_str(),
                                               App::SolrCoreIndex::CoreName(shard).c_str(), status.getReturnVal(),
                                               status.getErrorMsg().c_str());
            }
        }
    }
    return CZuError::Success();
}

std::string CSolrCloudPrivate::Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 can be. "Node01" becomes "node01".
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

CZuError CSolrCloudPrivate::CloudUrl(const char* path, const std::vector<std::string>& names, std::string& url) const
{
    // Each name is encoded on its own and the commas are added afterwards, so only these commas
    // separate items: "a,b" and "c" end as "a%2Cb,c". An empty list leaves just the server URL and
    // path. After an error the url holds a partial result and must not be used.
    url = m_strServerUrl + path;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string encoded;
        CZuError e = CSolrUtils::EncodeUrlName(names[i], encoded);
        if (e.IsError()) return e.Push(FXLOC);
        if (i != 0) url += ",";
        url += encoded;
    }
    return CZuError::Success();
}

CZuError CSolrCloudPrivate::NodeQuery(const std::string& node, std::string& query)
{
    // Replaces the argument's old content; the caller appends the result to a URL that has no
    // query yet.
    query = "?nodeName=";
    if (node.empty()) return CZuError::Success();
    std::string encoded;
    CZuError e = CSolrUtils::EncodeUrlName(node, encoded);
    if (e.IsError()) return e.Push(FXLOC);
    query += encoded;
    return CZuError::Success();
}

CZuError CSolrCloudPrivate::GetCollectionName(const std::string& roleName)
{
    App::SolrBackUpResponse reply;
    CZuError e = AskRole(m_ullClientId, roleName, reply);
    if (e.IsError()) return e.Push(FXLOC);
    // Cleared only after the central server has answered, so a failed request leaves the previous
    // list in place.
    m_listCollections.clear();
    // The order of the fields fixes the order of the list. The casts give both enumerators the
    // type int, which the braced list needs to deduce one element type.
    for (int field : {static_cast<int>(App::SolrBackUpResponse::FIELD_COLLECTIONS),
                      static_cast<int>(App::SolrBackUpResponse::FIELD_METADATA_COLLECTIONS)}) {
        const CNMessageList* list = reply.getlistobject(field);
        if (list == nullptr) continue;
        for (const CNMessageBase& entry : *list) {
            CollectionInfo info;
            info.m_strName = entry.getstring(App::BackUpCollectionInfo::FIELD_NAME);
            // True for an ordinary collection, false for a metadata collection; after the merge
            // into one list this flag is what tells them apart.
            info.m_bCollectionType = field == App::SolrBackUpResponse::FIELD_COLLECTIONS;
            m_listCollections.push_back(info);
        }
    }
    TakeNodes(reply);
    return CZuError::Success();
}

CZuError CSolrCloudPrivate::GetCollectionsInfo(const std::string& folder, MAP_COLLECTIONSINFO& collections)
{
    std::string url = m_strServerUrl + "/solr/rest/admin/collection/info";
    std::string cachePath = folder;
    FXPath::Append(cachePath, kCollectionsInfoFile, 0).IgnoreError(); // never fails

    // Held until return, so the look for the cache file, the fetch and the write form one step. A
    // second thread on this object waits and then finds the file instead of fetching again. The
    // mutex belongs to the object and does not hold back other objects that use the same folder.
    auto_lock hold(m_cloudMutex);
    std::string text;
    bool fetched = false;
    // The file's existence alone decides, with no check of its age: collections created on the
    // server later do not show up until the file is gone.
    if (FXFile::Exists(cachePath)) {
        auto_ptr_array<char> buffer;
        uint64_t size = 0;
        // Neither a failed read nor an empty file falls back to the server; the text stays empty
        // and goes on to ReadReply.
        CZuError e = CZuFile::ReadWholeFile(cachePath, buffer, size);
        // An unreadable cache is judged as a text that is no collection list.
        if (e.IsError()) {
            KXLOG(1, "Failed to read [%s], %s", cachePath.c_str(), e.AsString().c_str());
        } else if (size != 0) {
            text.assign(buffer.get(), static_cast<size_t>(size));
        }
    } else {
        CZuError e = HttpGet(url, text);
        if (e.IsError()) return e.Push(FXLOC);
        fetched = true;
    }

    App::SolrCloudCollections reply;
    CZuError e = ReadReply(text, reply, App::SolrCloudCollections::FIELD_RESP);
    if (e.IsError()) return e.Push(FXLOC);
    // Only a reply that reads and reports success is kept: a cached error, or
    // a file torn by a crash, would fail every later call with this folder.
    if (fetched) {
        // Each step runs only if the one before succeeded, and the file takes its final name at
        // Commit. A failure costs only the cache: the reply in memory is still used, and the next
        // call fetches again.
        FXWorkFile cache;
        e = cache.Create(cachePath);
        if (!e.IsError()) e = cache.WriteLine(text);
        if (!e.IsError()) e = cache.Commit();
        if (e.IsError()) KXLOG(1, "Failed to write [%s], %s", cachePath.c_str(), e.AsString().c_str());
    }

    const CNMessageList* list = reply.getlistobject(App::SolrCloudCollections::FIELD_COLLECTIONS);
    if (list == nullptr) return CZuError::Success();
    for (const CNMessageBase& entry : *list) {
        CollectionInfo info;
        info.m_strName = entry.getstring(App::SolrCloudCollectionInfo::FIELD_NAME);
        info.m_strDataPath = entry.getstring(App::SolrCloudCollectionInfo::FIELD_DATA_PATH);
        const CNMessageList* configs = entry.getlistobject(App::SolrCloudCollectionInfo::FIELD_CONFIGS);
        if (configs != nullptr) {
            for (const CNMessageBase& config : *configs) {
                // Keys are lower-cased, so a lookup must lower its host name too. "HostA" and
                // "hosta" share one entry, and the later one in the reply wins.
                info.m_mapConfigPaths[Lower(config.getstring(App::SolrCloudConfigInfo::FIELD_HOST))] =
                    config.getstring(App::SolrCloudConfigInfo::FIELD_FOLDER);
            }
        }
        // Replaces the whole record of a collection already in the map, including anything filled
        // in since. Records of collections that the reply does not name stay.
        collections[info.m_strName] = info;
    }
    return CZuError::Success();
}

CZuError CSolrCloudPrivate::PopulateCollectionsInfo(const std::string& folder)
{
    // The member map is changed while GetCollectionsInfo holds m_cloudMutex. It is not cleared
    // first, so calls with different folders add up.
    CZuError e = GetCollectionsInfo(folder, m_mapCollectionsInfo);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
