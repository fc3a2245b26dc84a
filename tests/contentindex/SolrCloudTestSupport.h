// What the cloud content-index tests share: an engine loaded and pointed at
// the loopback server, a role of two nodes (n1 of client c1, n2 of client
// c2) at that server, and the exact request targets of the cloud interface.
#pragma once

#include "ContentIndexTestSupport.h"

#include "contentindex/SolrCloudPrivate.h"

#include "testing/SolrCloudTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace citest {

const char kCloudOps[] = "/solr/rest/admin/cloud/operations/";

class CSolrCloudFixture : public CContentIndexFixture {
protected:
    // Loaded, with counters, the server URL the loopback server's.
    std::unique_ptr<CSolrCloudPrivate> Engine(const std::string& role = "Files Index", KXJobCtrlClient* control = nullptr,
                                              bool completeRestore = false)
    {
        std::unique_ptr<CSolrCloudPrivate> engine(new CSolrCloudPrivate(7, role, control, completeRestore));
        EXPECT_FALSE(engine->LoadKxCurlWrapper().IsError());
        EXPECT_FALSE(engine->InitializePerformanceCounters().IsError());
        engine->SetSolrUrl(m_server.BaseUrl());
        return engine;
    }

    zutest::SSolrCloudRole Role(const std::vector<std::string>& collections = {"a", "b"},
                                const std::vector<std::string>& metadata = {})
    {
        zutest::SSolrCloudRole role;
        role.nodes = {{"n1", "c1", m_server.BaseUrl()}, {"n2", "c2", m_server.BaseUrl()}};
        role.collections = collections;
        role.metadataCollections = metadata;
        return role;
    }

    // An engine that knows the role (collections, nodes) from the central server.
    std::unique_ptr<CSolrCloudPrivate> RoleEngine(const zutest::SSolrCloudRole& role)
    {
        zutest::DefineSolrCloudRole(role);
        auto engine = Engine();
        EXPECT_FALSE(engine->GetCollectionName("Files Index").IsError());
        return engine;
    }

    // Scripts a successful empty cloud reply for the operation's target.
    void Ok(const std::string& target) { m_server.Script(target, zutest::CSolrCloudReply().Text()); }
    void Answer(const std::string& target, const zutest::CSolrCloudReply& reply) { m_server.Script(target, reply.Text()); }
};

// Keeps every file reported; the failAt-th (from 1) answers 1627.
class CFileRecorder : public CSolrItemCallBack {
public:
    CZuError OnItem(const boost::shared_ptr<FileDetail>& file) override
    {
        files.push_back(file);
        if (failAt != 0 && files.size() == failAt) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "stop");
        return CZuError::Success();
    }
    std::vector<boost::shared_ptr<FileDetail>> files;
    size_t failAt = 0;
};

inline std::string Op(const std::string& rest) { return std::string(kCloudOps) + rest; }

} // namespace citest
