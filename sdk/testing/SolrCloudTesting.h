// What tests of the cloud content-index code put into the worlds: the role
// description that the central server's procedure 0x1EA5906B answers (its
// nodes with their clients and URL, its collections and metadata
// collections), and builders of the cloud index server's replies (the
// node entries of a backup or restore reply with their shards, file lists
// and replicas; the collection/info reply), as the texts that the loopback
// server sends back.
#pragma once

#include "appmanager/CentralServerWorld.h"
#include "messages/SolrMessages.h"

#include <string>
#include <utility>
#include <vector>

namespace zutest {

// The procedure that describes a content-index role.
const unsigned long kSolrRoleProcedure = 0x1EA5906B;

// One node of the role. The three texts go into the reply as they stand, empty ones too.
struct SSolrCloudNode {
    std::string nodeName;
    std::string clientName;
    std::string url;
};

// The node list is requested in the reply even when nodes is empty, while an empty collections or
// metadataCollections leaves its field out of the reply altogether.
struct SSolrCloudRole {
    std::vector<SSolrCloudNode> nodes;
    std::vector<std::string> collections;
    std::vector<std::string> metadataCollections;
};

// An empty text stands for a message that failed to serialize: whatever was written before the
// failure is dropped, so that no caller sends half a message. The builders below all end here and
// hand that empty text on.
inline std::string MessageText(const CNMessageBase& m)
{
    std::string text;
    if (m.serialize(text, false) != eCNMsgSuccess) text.clear();
    return text;
}

// The procedure's reply for the role (App::SolrBackUpResponse).
inline std::string SolrRoleReplyText(const SSolrCloudRole& role)
{
    App::SolrBackUpResponse reply;
    CNMessageList* nodes = reply.getlistobject(App::SolrBackUpResponse::FIELD_NODES, true);
    for (const SSolrCloudNode& n : role.nodes) {
        App::BackUpNodeInfo node;
        node.setstring(App::BackUpNodeInfo::FIELD_NODE_NAME, n.nodeName);
        node.setstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME, n.clientName);
        node.setstring(App::BackUpNodeInfo::FIELD_URL, n.url);
        nodes->push_back(node);
    }
    // Both collection lists hold the same element type, so one loop fills them and the field
    // number alone decides which names go in.
    for (int field : {static_cast<int>(App::SolrBackUpResponse::FIELD_COLLECTIONS),
                      static_cast<int>(App::SolrBackUpResponse::FIELD_METADATA_COLLECTIONS)}) {
        const std::vector<std::string>& names =
            field == App::SolrBackUpResponse::FIELD_COLLECTIONS ? role.collections : role.metadataCollections;
        // This test comes before the list is requested, because the request with true would put
        // the field into the reply even for no names.
        if (names.empty()) continue;
        CNMessageList* list = reply.getlistobject(field, true);
        for (const std::string& name : names) {
            App::BackUpCollectionInfo c;
            c.setstring(App::BackUpCollectionInfo::FIELD_NAME, name);
            list->push_back(c);
        }
    }
    return MessageText(reply);
}

// Procedure 0x1EA5906B answers the role (result 0), or fails with result
// and leaves the reply untouched.
inline void DefineSolrCloudRole(const SSolrCloudRole& role, int result = 0)
{
    // The reply is built once, here, so a later change to role does not reach the server; a test
    // that wants a new answer calls this function again.
    std::string text = SolrRoleReplyText(role);
    // The procedure runs long after this function has returned, so the lambda holds its own copies
    // of text and result and no reference to role.
    CCentralServerWorld::Get().SetStoredProcedure(kSolrRoleProcedure, [text, result](const std::string&, std::string& reply) {
        if (result != 0) return result;
        reply = text;
        return 0;
    });
}

// One file of an index or configuration list. An empty entryText is replaced by one made from the
// name when the list is filled, so a test sets it only when the exact text matters.
struct SSolrCloudFile {
    std::string name;
    long long size = 0;
    std::string entryText;
};

// An App::SolrCloudBackup reply built entry by entry: each Shard goes to the
// last Node, each file list and replica to the last Shard.
class CSolrCloudReply {
public:
    // Sets the status of the whole reply, which is separate from the status each shard carries.
    // Without this call the reply has no status field at all.
    CSolrCloudReply& Status(long long returnVal, const std::string& errorMsg)
    {
        App::GenericResp::SetStatus(*App::SolrFields::Object<App::GenericResp>(m_reply, App::SolrCloudBackup::FIELD_RESP, true),
                                    returnVal, errorMsg);
        return *this;
    }
    // Opens a new entry at the end of the list, which the following Shard calls then fill. A flag
    // of 0 leaves the field unset instead of storing a zero.
    CSolrCloudReply& Node(const std::string& nodeName, const std::string& collection, long long flag = 0)
    {
        App::SolrCloudIndex node;
        node.setstring(App::SolrCloudIndex::FIELD_NODE_NAME, nodeName);
        node.setstring(App::SolrCloudIndex::FIELD_COLLECTION, collection);
        if (flag != 0) node.setint64(App::SolrCloudIndex::FIELD_FLAG, flag);
        m_reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES, true)->push_back(node);
        return *this;
    }
    // Needs an earlier Node call. The shard's status is written in every case, so one added with
    // the defaults carries an explicit 0 and an empty message, unlike the reply's own status.
    CSolrCloudReply& Shard(const std::string& shardName, long long returnVal = 0, const std::string& errorMsg = "")
    {
        App::SolrCoreIndex shard;
        shard.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, shardName);
        App::GenericResp::SetStatus(*shard.resp(), returnVal, errorMsg);
        LastNode().getlistobject(App::SolrCloudIndex::FIELD_SHARDS, true)->push_back(shard);
        return *this;
    }
    // Needs an earlier Shard call, as ConfigFiles and Replica do. With no files given, the list
    // carries the folder alone.
    CSolrCloudReply& IndexFiles(const std::string& folder, const std::vector<SSolrCloudFile>& files = {})
    {
        FillList(*App::SolrFields::Object<App::SolrIndexFileList>(LastShard(), App::SolrCoreIndex::FIELD_INDEX_FILES, true),
                 folder, files);
        return *this;
    }
    CSolrCloudReply& ConfigFiles(const std::string& folder, const std::vector<SSolrCloudFile>& files = {})
    {
        FillList(*App::SolrFields::Object<App::SolrConfigFileList>(LastShard(), App::SolrCoreIndex::FIELD_CONFIG_FILES, true),
                 folder, files);
        return *this;
    }
    // Replicas sit one level deeper than shards: the shard holds one replicas object, and that
    // object holds the list. Each call appends, so two calls after one Shard give that shard two
    // replicas.
    CSolrCloudReply& Replica(const std::string& nodeName, const std::string& folder)
    {
        CNMessageBase* replicas =
            App::SolrFields::Object<App::SolrCloudReplicas>(LastShard(), App::SolrCoreIndex::FIELD_REPLICAS, true);
        App::SolrCloudReplica replica;
        replica.setstring(App::SolrCloudReplica::FIELD_NODE_NAME, nodeName);
        replica.setstring(App::SolrCloudReplica::FIELD_FOLDER, folder);
        replicas->getlistobject(App::SolrCloudReplicas::FIELD_REPLICAS, true)->push_back(replica);
        return *this;
    }
    const App::SolrCloudBackup& Message() const { return m_reply; }
    std::string Text() const { return MessageText(m_reply); }

private:
    // Looks up the entry stored in the reply, not the local object it was pushed from, so that
    // later calls change what is sent. The list must not be empty, since back() has no element to
    // give then; hence the order Node, Shard, then files and replicas.
    CNMessageBase& LastNode() { return m_reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES, true)->back(); }
    CNMessageBase& LastShard() { return LastNode().getlistobject(App::SolrCloudIndex::FIELD_SHARDS, true)->back(); }
    // Fills index and configuration lists alike through the field numbers of
    // App::SolrIndexFileList, so App::SolrConfigFileList must use the same numbers for its folder
    // and its files.
    static void FillList(CNMessageBase& list, const std::string& folder, const std::vector<SSolrCloudFile>& files)
    {
        list.setstring(App::SolrIndexFileList::FIELD_FOLDER, folder);
        if (files.empty()) return;
        CNMessageList* entries = list.getlistobject(App::SolrIndexFileList::FIELD_FILES, true);
        for (const SSolrCloudFile& f : files) {
            App::SolrFileDetail d;
            d.setstring(App::SolrFileDetail::FIELD_NAME, f.name);
            d.setint64(App::SolrFileDetail::FIELD_SIZE, f.size);
            // A file named a.cfs without an entryText gets "entry:a.cfs", so each name has a
            // recognisable text of its own that a test can look for afterwards.
            d.setstring(App::SolrFileDetail::FIELD_ENTRY_TEXT, f.entryText.empty() ? "entry:" + f.name : f.entryText);
            entries->push_back(d);
        }
    }

    App::SolrCloudBackup m_reply;
};

// One collection of the collection/info reply: its name, data folder and
// (host, configuration folder) records.
struct SSolrCloudCollection {
    std::string name;
    std::string dataPath;
    std::vector<std::pair<std::string, std::string>> configs;
};

// Builds the whole collection/info reply in one call. The status field appears only when there is
// something to tell: returnVal 0 with an empty errorMsg leaves it out, while returnVal 0 with
// "busy" or returnVal 5 with no message includes it.
inline std::string SolrCloudCollectionsText(const std::vector<SSolrCloudCollection>& collections, long long returnVal = 0,
                                            const std::string& errorMsg = "")
{
    App::SolrCloudCollections reply;
    if (returnVal != 0 || !errorMsg.empty()) {
        App::GenericResp::SetStatus(
            *App::SolrFields::Object<App::GenericResp>(reply, App::SolrCloudCollections::FIELD_RESP, true), returnVal,
            errorMsg);
    }
    // Requested before the loop, so a reply for no collections still asks for its list, also when
    // it carries an error status.
    CNMessageList* list = reply.getlistobject(App::SolrCloudCollections::FIELD_COLLECTIONS, true);
    for (const SSolrCloudCollection& c : collections) {
        App::SolrCloudCollectionInfo info;
        info.setstring(App::SolrCloudCollectionInfo::FIELD_NAME, c.name);
        info.setstring(App::SolrCloudCollectionInfo::FIELD_DATA_PATH, c.dataPath);
        // A collection without configuration records goes out with no configs field rather than
        // with an empty list.
        if (!c.configs.empty()) {
            CNMessageList* configs = info.getlistobject(App::SolrCloudCollectionInfo::FIELD_CONFIGS, true);
            for (const auto& config : c.configs) {
                App::SolrCloudConfigInfo ci;
                ci.setstring(App::SolrCloudConfigInfo::FIELD_HOST, config.first);
                ci.setstring(App::SolrCloudConfigInfo::FIELD_FOLDER, config.second);
                configs->push_back(ci);
            }
        }
        list->push_back(info);
    }
    return MessageText(reply);
}

} // namespace zutest
