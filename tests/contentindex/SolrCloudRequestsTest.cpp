// The cloud engine's server URL and nodes, its request path and the
// judgement of its replies; the role's collections and the index server's
// collections information with its cache file.
#include "SolrCloudTestSupport.h"

#include "contentindex/SolrCloudApi.h"

#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <filesystem>

using citest::Op;

namespace {

class SolrCloudRequestsTest : public citest::CSolrCloudFixture {
protected:
    // The role field and client id of the procedure's last request.
    App::SolrBackUpRequest LastRoleRequest()
    {
        App::SolrBackUpRequest request;
        auto calls = m_central.World().StoredProcedureCalls();
        EXPECT_FALSE(calls.empty());
        if (!calls.empty()) {
            EXPECT_EQ(zutest::kSolrRoleProcedure, calls.back().procedure);
            EXPECT_EQ(eCNMsgSuccess, request.unserialize(calls.back().request));
        }
        return request;
    }
};

} // namespace

TEST_F(SolrCloudRequestsTest, ServerUrlAndNodesFromTheCentralServer)
{
    zutest::SSolrCloudRole role = Role();
    role.nodes.push_back({"n1", "other", "http://elsewhere"}); // a node met again keeps its first client
    role.nodes[0].url = "http://user:secret@host:8983";
    zutest::DefineSolrCloudRole(role);
    zutest::CCaptureLog log(1);
    CSolrCloudPrivate engine(0xFFFFFFFEu, "Files Index", nullptr, false);
    ASSERT_FALSE(engine.GetSolrURL().IsError());
    EXPECT_EQ("http://user:secret@host:8983", engine.GetServerUrl());
    std::map<std::string, std::string> nodes = {{"n1", "c1"}, {"n2", "c2"}};
    EXPECT_EQ(nodes, engine.GetNodeToClientMap());
    App::SolrBackUpRequest request = LastRoleRequest();
    EXPECT_EQ(-2, request.getint64(App::SolrBackUpRequest::FIELD_CLIENT_ID)); // the id as the server's signed 32 bits
    EXPECT_EQ("Files Index", request.getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME));
    EXPECT_TRUE(log.Writer().Contains("Server URL [http://host:8983]"));
    EXPECT_FALSE(log.Writer().Contains("secret"));

    // Resolved once: nothing is asked again.
    ASSERT_FALSE(engine.GetSolrURL().IsError());
    EXPECT_EQ(1u, m_central.World().StoredProcedureCalls().size());
}

TEST_F(SolrCloudRequestsTest, ServerUrlEdgeCases)
{
    // A URL set first: nothing asked, no node known.
    CSolrCloudPrivate preset(7, "Files Index", nullptr, false);
    preset.SetSolrUrl("http://set");
    ASSERT_FALSE(preset.GetSolrURL().IsError());
    EXPECT_TRUE(m_central.World().StoredProcedureCalls().empty());
    EXPECT_TRUE(preset.GetNodeToClientMap().empty());

    // An empty role goes out as "ANY"; an empty node list leaves the URL empty.
    zutest::DefineSolrCloudRole(zutest::SSolrCloudRole());
    CSolrCloudPrivate anyRole(7, "", nullptr, false);
    ASSERT_FALSE(anyRole.GetSolrURL().IsError());
    EXPECT_EQ("ANY", LastRoleRequest().getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME));
    EXPECT_EQ("", anyRole.GetServerUrl());

    zutest::DefineSolrCloudRole(Role(), 5);
    CSolrCloudPrivate failing(7, "Files Index", nullptr, false);
    CZuError e = failing.GetSolrURL();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Failed to get solr URL. DB returned [5]", e.GetMessage());

    m_central.World().SetStoredProcedure(zutest::kSolrRoleProcedure, [](const std::string&, std::string& reply) {
        reply = "<not a message";
        return 0;
    });
    e = failing.GetSolrURL();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Failed to unserialize response xml returned [5] [<not a message]", e.GetMessage());
    EXPECT_EQ("", failing.GetServerUrl());
}

TEST_F(SolrCloudRequestsTest, CheckSolrErrorRules)
{
    CSolrCloudPrivate engine(7, "Files Index", nullptr, false);
    struct Row {
        const char* name;
        std::string response;
        std::string message; // "" for success
        int32_t statusAfter; // the status argument's returnVal afterwards (it starts at 42)
    } rows[] = {
        {"no node entries", zutest::CSolrCloudReply().Text(), "", 42},
        {"all shards well", zutest::CSolrCloudReply().Node("n1", "a").Shard("s1").Shard("s2").Text(), "", 0},
        {"whole request fails, shards too",
         zutest::CSolrCloudReply().Status(-2, "busy").Node("n1", "a").Shard("s1", -3, "bad").Text(),
         "Error occurred, returnVal=[-2], errorMsg=[busy]", 42},
        {"first of two failing shards",
         zutest::CSolrCloudReply().Node("n1", "a").Shard("s1").Node("n2", "a").Shard("s2", -2, "exists").Shard("s3", -5, "x").Text(),
         "SolrCloud returned error for node [n2], shard [s2], error [-2] errorMsg=[exists]", -2},
        {"not a message", "oops", "Failed to unserialize response xml, error=[5], response=[oops]", 42},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        App::SolrCloudBackup reply;
        App::GenericResp status;
        status.setReturnVal(42);
        CZuError e = engine.CheckSolrError(r.response, reply, status);
        if (r.message.empty()) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
            EXPECT_EQ(r.message, e.GetMessage());
        }
        EXPECT_EQ(r.statusAfter, status.getReturnVal());
    }
}

TEST_F(SolrCloudRequestsTest, ProcessHttpRequestPassesTransferAndStopErrors)
{
    auto engine = Engine();
    App::SolrCloudBackup reply;
    App::GenericResp status;
    CZuError e = engine->ProcessHttpRequest(m_server.BaseUrl() + "/solr/unscripted", reply, status);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-404]"));

    KXJobCtrlClient control(3);
    m_jobs.World().RaiseQuitFlag(3);
    auto stopped = Engine("Files Index", &control);
    e = stopped->ProcessHttpRequest(m_server.BaseUrl() + "/solr/x", reply, status);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995));
    EXPECT_EQ(1u, m_server.Requests().size()); // only the first engine's
}

TEST_F(SolrCloudRequestsTest, RoleCollectionsFromTheCentralServer)
{
    zutest::SSolrCloudRole role = Role({"a", "b"}, {"m1"});
    zutest::DefineSolrCloudRole(role);
    CSolrCloudPrivate engine(7, "Files Index", nullptr, false);
    ASSERT_FALSE(engine.GetCollectionName("").IsError());
    EXPECT_EQ("", LastRoleRequest().getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME)); // no "ANY" here
    std::vector<std::pair<std::string, bool>> got;
    for (const CollectionInfo& c : engine.GetCollections()) got.push_back({c.m_strName, c.m_bCollectionType});
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", true}, {"m1", false}}), got);
    EXPECT_EQ(m_server.BaseUrl(), engine.GetServerUrl());
    EXPECT_EQ(2u, engine.GetNodeToClientMap().size());

    // No node record: the URL and nodes stay, the list is replaced.
    zutest::SSolrCloudRole bare;
    bare.collections = {"z"};
    zutest::DefineSolrCloudRole(bare);
    ASSERT_FALSE(engine.GetCollectionName("Files Index").IsError());
    ASSERT_EQ(1u, engine.GetCollections().size());
    EXPECT_EQ("z", engine.GetCollections().front().m_strName);
    EXPECT_EQ(m_server.BaseUrl(), engine.GetServerUrl());
    EXPECT_EQ("c1", engine.GetNodeToClientMap().at("n1"));

    // A failure changes nothing and comes back from the public class as 259.
    zutest::DefineSolrCloudRole(role, 8);
    CSolrCloudApi api(7, "Files Index", nullptr, false);
    CZuError e = api.GetCollectionName("Files Index");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259));
    EXPECT_EQ("Failed to get solr URL. DB returned [8]", e.GetMessage());
}

TEST_F(SolrCloudRequestsTest, CollectionsInfoIsFetchedOnceAndCached)
{
    auto engine = Engine();
    std::string body = zutest::SolrCloudCollectionsText({
        {"a", "/data/a", {{"Host1", "/conf/old"}, {"HOST1", "/conf/a"}, {"host2", "/conf/a2"}}},
        {"b", "", {}},
    });
    m_server.Script("/solr/rest/admin/collection/info", body);
    zutest::CTempDir results;
    MAP_COLLECTIONSINFO map;
    map["kept"].m_strDataPath = "/kept";
    map["a"].m_strDataPath = "/replaced";
    ASSERT_FALSE(engine->GetCollectionsInfo(results.Path(), map).IsError());
    EXPECT_EQ(body + "\n", zutest::ReadFile(results.File("solrCollectionsInfo.xml")));
    EXPECT_FALSE(std::filesystem::exists(results.File("solrCollectionsInfo.xml.tmp")));
    ASSERT_EQ(3u, map.size());
    EXPECT_EQ("/kept", map["kept"].m_strDataPath);
    EXPECT_EQ("/data/a", map["a"].m_strDataPath);
    EXPECT_FALSE(map["a"].m_bCollectionType);
    std::map<std::string, std::string> configs = {{"host1", "/conf/a"}, {"host2", "/conf/a2"}};
    EXPECT_EQ(configs, map["a"].m_mapConfigPaths);
    EXPECT_EQ("", map["b"].m_strDataPath);

    // The cache answers from now on, also an object never initialized and
    // without a server URL.
    CSolrCloudPrivate bare(7, "Files Index", nullptr, false);
    MAP_COLLECTIONSINFO again;
    ASSERT_FALSE(bare.GetCollectionsInfo(results.Path(), again).IsError());
    EXPECT_EQ(2u, again.size());
    ASSERT_FALSE(bare.PopulateCollectionsInfo(results.Path()).IsError());
    EXPECT_EQ("/data/a", bare.GetCollectionsInfoMap().at("a").m_strDataPath);
    EXPECT_EQ(1u, m_server.Requests().size());
}

TEST_F(SolrCloudRequestsTest, OnlyASuccessfulReplyIsCached)
{
    auto engine = Engine();
    zutest::CTempDir results;
    const std::string target = "/solr/rest/admin/collection/info";
    m_server.Script(target, zutest::SolrCloudCollectionsText({{"a", "/d", {}}}, 3, "not ready"));
    m_server.Script(target, "<torn");
    m_server.Script(target, zutest::SolrCloudCollectionsText({{"a", "/d", {}}}));
    MAP_COLLECTIONSINFO map;
    CZuError e = engine->GetCollectionsInfo(results.Path(), map);
    EXPECT_EQ("Error occurred, returnVal=[3], errorMsg=[not ready]", e.GetMessage());
    e = engine->GetCollectionsInfo(results.Path(), map);
    EXPECT_EQ("Failed to unserialize response xml, error=[5], response=[<torn]", e.GetMessage());
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(std::filesystem::exists(results.File("solrCollectionsInfo.xml")));
    // The next call asks again and succeeds.
    ASSERT_FALSE(engine->GetCollectionsInfo(results.Path(), map).IsError());
    EXPECT_EQ(1u, map.size());
    EXPECT_EQ(3u, m_server.Requests().size());

    // A transfer failure writes nothing; a cache that cannot be written is
    // not reported and the reply is used.
    zutest::CTempDir other;
    e = engine->GetCollectionsInfo(other.Path(), map);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-404]"));
    m_server.Script(target, zutest::SolrCloudCollectionsText({{"c", "/c", {}}}));
    {
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 1, EIO, "solrCollectionsInfo");
        ASSERT_FALSE(engine->GetCollectionsInfo(other.Path(), map).IsError());
    }
    EXPECT_EQ("/c", map["c"].m_strDataPath);
    EXPECT_TRUE(std::filesystem::is_empty(other.Path()));

    // A cache that is no collection list fails.
    zutest::WriteFile(other.File("solrCollectionsInfo.xml"), "garbage\n");
    e = engine->GetCollectionsInfo(other.Path(), map);
    EXPECT_EQ("Failed to unserialize response xml, error=[5], response=[garbage\n]", e.GetMessage());
}
