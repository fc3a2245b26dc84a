/*
 * Tests the process-wide registry of role descriptions. A request for an unknown role asks the
 * central server's stored procedure, reads the nodes, saves the response text in the metadata
 * folder and only then registers the result; later requests for that name get the same object. A
 * failure on the way registers nothing, so the next request starts again. The last tests cover two
 * other things the registry keeps: collections already processed, and the indexing properties.
 */
#include "KxSolrTestSupport.h"

#include "foundation/FXPath.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kxtest;

namespace {

class KxSolrRoleInfoTest : public CKxSolrFixture {
protected:
    // Uses the library's shared static registry, so a role that succeeds here stays registered for
    // later tests in the process.
    CZuError Get(const std::string& role, CKxSolrRoleInfoPtr& info, unsigned long client = 7)
    {
        return CKxSolrApiPrivate::m_sSolrInfo.GetSolrRoleInfoObj(client, role, m_metadata.Path(), info);
    }
};

TEST_F(KxSolrRoleInfoTest, FetchesOnceReadsNodesAndSavesTheResponseText)
{
    std::string text = BackupResponse({{11, "hostA:8983", "nodeA", "http://first"},
                                       {12, "hostA:8984", "nodeA2", "http://second"},
                                       {13, "hostB", "nodeB", "http://third"}});
    DefineRole("Role Info Fetch", text);
    CKxSolrRoleInfoPtr info;
    ASSERT_FALSE(Get("Role Info Fetch", info, 0xFFFFFFF0u).IsError());

    // The request: the client id sign-extended from 32 bits, the role name.
    std::vector<SStoredProcedureCall> calls = CCentralServerWorld::Get().StoredProcedureCalls();
    ASSERT_EQ(1u, calls.size());
    App::SolrBackUpRequest request;
    ASSERT_EQ(eCNMsgSuccess, request.unserialize(calls[0].request));
    // 0xFFFFFFF0 is 4294967280; read as a signed 32-bit number it is 4294967280 - 4294967296 =
    // -16.
    EXPECT_EQ(-16, request.getint64(App::SolrBackUpRequest::FIELD_CLIENT_ID));
    EXPECT_EQ("Role Info Fetch", request.getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME));

    EXPECT_EQ(text, info->GetBackupResponseText());
    EXPECT_EQ("http://first", info->GetServerUrl());
    EXPECT_EQ((std::vector<std::string>{"nodeA", "nodeA2", "nodeB"}), info->GetNodeNames());
    // Ports are cut off and the first node of a host keeps the entry, so hostA stays with nodeA
    // and nodeA2 has none.
    EXPECT_EQ((std::map<std::string, std::string>{{"hostA", "nodeA"}, {"hostB", "nodeB"}}), info->GetHostMap());
    std::string host;
    ASSERT_FALSE(info->GetHostName("NODEB", host).IsError());
    EXPECT_EQ("hostB", host);
    // nodeA2 is among the node names, yet the lookup fails for want of a host map entry.
    CZuError e = info->GetHostName("nodeA2", host);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Unexpected error, client name could not found in our structure [nodeA2]", e.GetMessage());

    // The saved file: the response's exact text and one line feed.
    EXPECT_EQ(text + "\n", zutest::ReadFile(m_metadata.File("Role Info Fetch_SolrBackupResponse.kxf")));

    // A second request with other ids and folder sends nothing, writes nothing.
    zutest::CTempDir other;
    CKxSolrRoleInfoPtr again;
    // The role name alone is the key: client 99 and another folder still get the object made for
    // the first request.
    ASSERT_FALSE(CKxSolrApiPrivate::m_sSolrInfo.GetSolrRoleInfoObj(99, "Role Info Fetch", other.Path(), again).IsError());
    EXPECT_EQ(info.get(), again.get());
    EXPECT_EQ(1u, RoleCalls());
    EXPECT_FALSE(FXFile::Exists(other.File("Role Info Fetch_SolrBackupResponse.kxf")));
}

TEST_F(KxSolrRoleInfoTest, EmptyRoleAsksForAnyAndSavesUnderTheBareSuffix)
{
    // The empty role is registered once per process: only this test asks for it.
    DefineRole("ANY", BackupResponse({{1, "h", "n", ""}}));
    CKxSolrRoleInfoPtr info;
    // The request names the role ANY, the one role defined here, while the file name is built from
    // the empty name.
    ASSERT_FALSE(Get("", info).IsError());
    EXPECT_EQ("", info->GetServerUrl()); // an empty URL of the first node is no error
    EXPECT_TRUE(FXFile::Exists(m_metadata.File("_SolrBackupResponse.kxf")));
}

TEST_F(KxSolrRoleInfoTest, FailedInitializationRegistersNothing)
{
    struct SCase {
        const char* role;
        int result;
        std::string reply;
        const char* message;
    } cases[] = {
        {"Role Fail DB", 5, "", "Failed to get backup response. DB returned [5]"},
        {"Role Fail Empty", 0, "", "Backup response is empty"},
        {"Role Fail Xml", 0, "<not xml", "Failed to unserialize backup response xml returned [5] [<not xml]"},
        {"Role Fail Nodes", 0, BackupResponse({}), "Unable to parse the web URL because the node list is empty"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.role);
        // Replaces the fixture's procedure. The lambda keeps a reference to c, which is an element
        // of cases and so outlives the loop pass.
        CCentralServerWorld::Get().SetStoredProcedure(kRoleProcedure, [&c](const std::string&, std::string& reply) {
            reply = c.reply;
            return c.result;
        });
        // The count grows across the cases, so each one compares with its own start: the second
        // begins at 2 and ends at 4.
        size_t before = RoleCalls();
        CKxSolrRoleInfoPtr info;
        CZuError e = Get(c.role, info);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ(c.message, e.GetMessage());
        EXPECT_FALSE(info);
        EXPECT_FALSE(FXFile::Exists(m_metadata.File(std::string(c.role) + "_SolrBackupResponse.kxf")));
        // Not registered: the next request asks the server again.
        EXPECT_TRUE(Get(c.role, info).IsError());
        EXPECT_EQ(before + 2, RoleCalls());
    }
}

TEST_F(KxSolrRoleInfoTest, RoleNamesThatLeaveTheFolderAreRefusedBeforeAnyRequest)
{
    for (const char* role : {"../escape", "a/b", ".", ".."}) {
        SCOPED_TRACE(role);
        // The role has a valid description, so the refusal can come only from its name.
        DefineRole(role, BackupResponse({{1, "h", "n", "http://x"}}));
        CKxSolrRoleInfoPtr info;
        CZuError e = Get(role, info);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    }
    EXPECT_EQ(0u, RoleCalls());
}

TEST_F(KxSolrRoleInfoTest, AFailedSaveFailsTheRoleAndRegistersNothing)
{
    DefineRole("Role Save Fails", BackupResponse({{1, "h", "n", "http://x"}}));
    std::string missing = m_metadata.File("missing");
    CKxSolrRoleInfoPtr info;
    // Called without Get, which would pass the existing metadata folder. The save must fail
    // without creating the missing one.
    CZuError e = CKxSolrApiPrivate::m_sSolrInfo.GetSolrRoleInfoObj(7, "Role Save Fails", missing, info);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to save the backup response of role [Role Save Fails]"));
    EXPECT_FALSE(info);
    EXPECT_FALSE(FXFile::Exists(missing));

    // A full disk: the sync of the work file fails, the old file stays whole.
    const std::string saved = m_metadata.File("Role Save Fails_SolrBackupResponse.kxf");
    zutest::WriteFile(saved, "old\n");
    {
        zutest::CScopedWorkFileFault full(EWorkFileStep::Sync, 1, ENOSPC);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(Get("Role Save Fails", info), ENOSPC));
    }
    EXPECT_EQ("old\n", zutest::ReadFile(saved));
    // Not registered: the next request asks again, and saves.
    ASSERT_FALSE(Get("Role Save Fails", info).IsError());
    EXPECT_EQ("http://x", info->GetServerUrl());
    // One call each for the missing folder, the full disk and the request that succeeded.
    EXPECT_EQ(3u, RoleCalls());
}

TEST_F(KxSolrRoleInfoTest, ProcessedCollectionsIgnoreLetterCase)
{
    // The shared registry keeps the mark, so the collection name must be one no other test uses.
    CKXSolrInfo& registry = CKxSolrApiPrivate::m_sSolrInfo;
    EXPECT_FALSE(registry.IsMetadataProcessedForCollection("Processed-Case-Coll"));
    registry.SetMetadataProcessedForCollection("processed-case-coll");
    EXPECT_TRUE(registry.IsMetadataProcessedForCollection("PROCESSED-CASE-COLL"));
}

TEST_F(KxSolrRoleInfoTest, IndexingPropertiesAreCachedOncePerProcess)
{
    // The cache would outlast this test, so it is filled in a child process. Mismatches are
    // gathered and returned as text for the parent to report.
    InOwnProcess([this] {
        citest::CMismatches m;
        SIndexingConfigClient client;
        App::SolrCoreIndex core = citest::Core("props-core", 0);
        client.dbProps.cores()->push_back(core);
        m_indexing.World().DefineClient(7, client);
        CKXSolrInfo registry;
        App::SolrIndexBackup first, second;
        m.True("first", !registry.GetIndexDbProps(5, 3, 7, first).IsError());
        // Other ids, even of a client without a configuration: the first answer.
        m.True("second", !registry.GetIndexDbProps(6, 4, 99, second).IsError());
        m.Equal("same", citest::Text(first), citest::Text(second));
        std::vector<SIndexingConfigCall> calls = m_indexing.World().Calls();
        m.Equal("calls", size_t(1), calls.size());
        // A wrong count is only noted and the body goes on, so this keeps calls[0] from being read
        // when there is no call.
        if (calls.size() == 1) {
            m.Equal("job", uint64_t(5), calls[0].jobId);
            m.Equal("physical", uint64_t(3), calls[0].indexServerId);
            m.Equal("client", uint64_t(7), calls[0].clientId);
        }
        return m.Text();
    });
}

TEST_F(KxSolrRoleInfoTest, AFailedPropertiesCallLeavesTheCacheEmpty)
{
    SIndexingConfigClient client;
    client.dbPropsFailure = FXErrorUtil::ErrorWin32(FXLOC, 1627, "no props");
    m_indexing.World().DefineClient(8, client);
    CKXSolrInfo registry;
    App::SolrIndexBackup props;
    EXPECT_TRUE(FXErrorUtil::IsWin32(registry.GetIndexDbProps(0, 0, 8, props), 1627));
    EXPECT_TRUE(registry.GetIndexDbProps(0, 0, 8, props).IsError());
    // Two calls for two requests: the failure was not cached. That also leaves nothing behind in
    // this process for other tests.
    EXPECT_EQ(2u, m_indexing.World().Calls().size());
}

} // namespace
