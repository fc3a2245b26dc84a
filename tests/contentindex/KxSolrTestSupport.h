// What the multi-node content-index tests share: role descriptions as the
// management server gives them (stored procedure 0x1EA5906B), commit-point
// replies with file lists, and a fixture whose loopback server answers the
// start, status and complete requests of several nodes.
//
// The role registry of the library lives as long as the process, so every
// test names roles of its own; what a process keeps once (the cached
// indexing properties) is tested in a process of its own.
#pragma once

#include "ContentIndexTestSupport.h"
#include "CoreReplyBuilders.h"

#include "contentindex/KxSolrApiPrivate.h"
#include "httpwrap/KXLibCurl.h"
#include "foundation/FXPath.h"
#include "messages/SolrMessages.h"
#include "testing/IndexingConfigTesting.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

const unsigned long kRoleProcedure = 0x1EA5906B;
const char kStart[] = "/solr/api/admin/operations/backup/start";
const char kStatus[] = "/solr/api/admin/operations/backup/status";
const char kComplete[] = "/solr/api/admin/operations/backup/complete";

struct SNode {
    long long physicalId;
    std::string nodeName; // "host:port"
    std::string client;
    std::string url;
};

struct SCollection {
    std::string name;
    std::string node;
    std::string core;
};

inline std::string BackupResponse(const std::vector<SNode>& nodes, const std::vector<SCollection>& metadata = {})
{
    App::SolrBackUpResponse response;
    CNMessageList* list = response.getlistobject(App::SolrBackUpResponse::FIELD_NODES, true);
    for (const SNode& n : nodes) {
        App::BackUpNodeInfo node;
        node.setint64(App::BackUpNodeInfo::FIELD_CLIENT_ID, n.physicalId);
        node.setstring(App::BackUpNodeInfo::FIELD_NODE_NAME, n.nodeName);
        node.setstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME, n.client);
        node.setstring(App::BackUpNodeInfo::FIELD_URL, n.url);
        list->push_back(node);
    }
    if (!metadata.empty()) {
        CNMessageList* collections = response.getlistobject(App::SolrBackUpResponse::FIELD_METADATA_COLLECTIONS, true);
        for (const SCollection& c : metadata) {
            App::BackUpCollectionInfo info;
            info.setstring(App::BackUpCollectionInfo::FIELD_NAME, c.name);
            info.setstring(App::BackUpCollectionInfo::FIELD_NODE_NAME, c.node);
            info.setstring(App::BackUpCollectionInfo::FIELD_CORE_NAME, c.core);
            collections->push_back(info);
        }
    }
    return citest::Text(response);
}

// A core of a commit-point reply with its index and configuration files.
inline App::SolrCoreIndex FileCore(const std::string& name, const std::string& collection, const std::string& indexFolder,
                                   const std::vector<citest::SFile>& index, const std::string& configFolder,
                                   const std::vector<citest::SFile>& config)
{
    App::SolrCoreIndex c = citest::Core(name, 0);
    c.setstring(App::SolrCoreIndex::FIELD_COLLECTION, collection);
    citest::FillList(*c.indexFiles(), indexFolder, index);
    citest::FillList(*c.configFiles(), configFolder, config);
    return c;
}

// A reply whose whole request failed.
inline std::string FailedReply(long long returnVal, const std::string& message)
{
    App::SolrIndexBackup reply;
    App::GenericResp::SetStatus(*reply.resp(), returnVal, message);
    return citest::Text(reply);
}

class CKxSolrFixture : public citest::CContentIndexFixture {
protected:
    void SetUp() override
    {
        citest::CContentIndexFixture::SetUp();
        m_central.World().SetStoredProcedure(kRoleProcedure, [this](const std::string& request, std::string& reply) {
            App::SolrBackUpRequest r;
            std::lock_guard<std::mutex> hold(m_rolesLock);
            if (r.unserialize(request) != eCNMsgSuccess) return 87;
            auto found = m_roles.find(r.getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME));
            if (found == m_roles.end()) return 1168;
            reply = found->second;
            return 0;
        });
    }

    // A body in a process of its own (citest::InOwnProcess) that stops the
    // child's own server before the child ends without its destructors.
    void InOwnProcess(const std::function<std::string()>& body)
    {
        citest::InOwnProcess([&] {
            std::string failure = body();
            m_server.Stop();
            return failure;
        });
    }

    // The role's description answers the procedure from now on.
    void DefineRole(const std::string& role, const std::string& response)
    {
        std::lock_guard<std::mutex> hold(m_rolesLock);
        m_roles[role] = response;
    }

    // A role of two nodes on two hosts, both answered by this test's server.
    std::string TwoNodeRole(const std::string& role, const std::vector<SCollection>& metadata = {})
    {
        std::string text = BackupResponse({{11, "hostA:8983", "nodeA", m_server.BaseUrl()},
                                           {12, "hostB:8983", "nodeB", m_server.BaseUrl()}},
                                          metadata);
        DefineRole(role, text);
        return text;
    }

    size_t RoleCalls() const
    {
        size_t n = 0;
        for (const SStoredProcedureCall& c : CCentralServerWorld::Get().StoredProcedureCalls()) {
            if (c.procedure == kRoleProcedure) ++n;
        }
        return n;
    }

    void ScriptPost(const std::string& target, const std::string& body, int status = 200)
    {
        m_server.Script("POST", target, zutest::SHttpAnswer{status, "application/xml", body, ""});
    }

    // "POST <target> <content type>" of every request, in order.
    std::vector<std::string> Posts() const
    {
        std::vector<std::string> lines;
        for (const zutest::SHttpRequest& r : m_server.Requests()) lines.push_back(r.method + " " + r.target + " " + r.contentType);
        return lines;
    }

    zutest::CTempDir m_metadata;
    zutest::CScopedIndexingConfig m_indexing;
    std::mutex m_rolesLock;
    std::map<std::string, std::string> m_roles;
};

// An engine with its protected parts open to the tests.
class CKxEngine : public CKxSolrApiPrivate {
public:
    using CKxSolrApiPrivate::CKxSolrApiPrivate;
    const std::string& ContentTypeHeader() const { return m_strContentTypeHeader; }
    const KXLibCurl& Curl() const { return *m_pCurl; }
};

} // namespace kxtest
