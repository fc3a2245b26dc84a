/*
 * Drives CKxSolrApi from construction to the release of commit points, against a loopback HTTP
 * server that gives scripted answers and a metadata folder made for the test. A test defines a
 * role, scripts the answers it expects to be asked for, calls the object, and then compares the
 * recorded requests and reported files. Role information is shared by the objects of a process, so
 * tests that need a role use a role name of their own. The job test at the end spans two
 * processes, which share nothing but the saved response files and the server of the first.
 */
#include "KxSolrTestSupport.h"

#include "contentindex/KxSolrApi.h"
#include "testing/ScenarioProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kxtest;

namespace {

class KxSolrApiTest : public CKxSolrFixture {
protected:
    // The node name goes into the target as it is, so this helper suits only names that need no
    // encoding in a query.
    void ScriptStart(const std::string& node, const std::vector<App::SolrCoreIndex>& cores)
    {
        ScriptPost(std::string(kStart) + "?nodeName=" + node, citest::Reply(cores));
    }
    // Sorted, so that a comparison does not depend on the order in which the saved roles are
    // released.
    std::vector<std::string> CompleteBodies(const zutest::CLoopbackHttpServer& server) const
    {
        std::vector<std::string> bodies;
        for (const zutest::SHttpRequest& r : server.Requests()) {
            if (r.target == kComplete) bodies.push_back(r.body);
        }
        std::sort(bodies.begin(), bodies.end());
        return bodies;
    }
};

TEST_F(KxSolrApiTest, NothingBeforeInitialize)
{
    TwoNodeRole("Api Uninit");
    CKxSolrApi api(7, m_metadata.Path(), "Api Uninit", "nodeA", nullptr);
    EXPECT_FALSE(api.IsInitialized());
    std::vector<std::string> nodes;
    citest::CRecorder files;
    std::string host;
    // The braces evaluate all seven calls, in order, before the first error is checked, so a check
    // that fails does not keep a later call from running.
    for (CZuError e : {api.GetNodes(nodes), api.GetAllFiles(files), api.CheckDBStatus(), api.CheckSolrRoleStatus("x"),
                       api.EndBackup(), api.GetMetaDataFiles(files), api.GetHostName("nodeA", host)}) {
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ("Solr API object is not initialized", e.GetMessage());
    }
    // These two succeed even without Initialize, unlike the calls above, and the empty request
    // list below covers them as well.
    EXPECT_FALSE(api.StartBackup().IsError());
    EXPECT_FALSE(api.StartRestore().IsError());
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(0u, RoleCalls());
}

TEST_F(KxSolrApiTest, InitializeOnceAndTheSetters)
{
    TwoNodeRole("Api Init");
    CKxSolrApi api(7, "nodeB", m_metadata.Path(), "Api Init", "nodeB", nullptr);
    ASSERT_FALSE(api.Initialize().IsError());
    // A second Initialize succeeds without asking for the role again, which is why the count of
    // role calls stays at one.
    ASSERT_FALSE(api.Initialize().IsError());
    EXPECT_TRUE(api.IsInitialized());
    EXPECT_EQ(1u, RoleCalls());
    std::vector<std::string> nodes;
    ASSERT_FALSE(api.GetNodes(nodes).IsError());
    EXPECT_EQ((std::vector<std::string>{"nodeA", "nodeB"}), nodes);
    std::string host;
    // The lookup ignores case: "NodeA" finds the entry of nodeA.
    ASSERT_FALSE(api.GetHostName("NodeA", host).IsError());
    EXPECT_EQ("hostA", host);
    // Initialize took the host of the object's own node, nodeB, from the role; the setter then
    // replaces it.
    EXPECT_EQ("hostB", api.GetEngine()->GetNodeHostName());
    api.SetNodeHostName("elsewhere");
    EXPECT_EQ("elsewhere", api.GetEngine()->GetNodeHostName());
    std::string url;
    api.GetSolrUrl(url);
    EXPECT_EQ(m_server.BaseUrl(), url);
    api.SetSolrUrl("http://127.0.0.1:1");
    api.GetSolrUrl(url);
    EXPECT_EQ("http://127.0.0.1:1", url);
    api.SetCurrentRole("Api Init Renamed");
    EXPECT_EQ("Api Init Renamed", api.GetRoleName());
    api.SetMetadataCollection(true);
    EXPECT_TRUE(api.GetEngine()->GetMetadataCollection());
}

TEST_F(KxSolrApiTest, MetadataFilesFirstThenTheCoresOfTheNode)
{
    // Which collections had their metadata reported is kept in static state, so the body runs in a
    // process of its own to start with none marked. Mismatches are gathered in m and handed back
    // as text.
    InOwnProcess([this] {
        citest::CMismatches m;
        SIndexingConfigClient client;
        App::SolrCoreIndex props = citest::Core("props", 0);
        CNMessageBase& list = *props.metaDataFiles();
        list.setstring(App::SolrMetaDataFileList::FIELD_FOLDER, "/meta");
        App::SolrFileDetail d;
        d.setstring(App::SolrFileDetail::FIELD_NAME, "m.db");
        d.setstring(App::SolrFileDetail::FIELD_COLLECTION, "coll1");
        list.getlistobject(App::SolrMetaDataFileList::FIELD_FILES, true)->push_back(d);
        client.dbProps.cores()->push_back(props);
        m_indexing.World().DefineClient(7, client);
        // The role places coll1 in core1 on nodeA. The metadata line below takes its path from
        // this entry and not from the name "props" of the core that lists the file.
        std::string text = TwoNodeRole("Api Order", {{"coll1", "nodeA", "core1"}});
        ScriptStart("nodeA", {FileCore("core1", "coll1", "/idx", {{"seg", 1, 0}}, "/conf", {{"schema.xml", 2, 0}})});

        CKxSolrApi api(7, "nodeA", m_metadata.Path(), "Api Order", "nodeA", nullptr);
        m.True("init", !api.Initialize().IsError());
        citest::CRecorder files;
        CZuError e = api.GetAllFiles(files);
        m.True("files", !e.IsError());
        m.Equal("order", (std::vector<std::string>{"Api Order/nodeA/coll1/core1/MetaData | /meta/m.db | 2",
                                                   "Api Order/nodeA/coll1/core1/Index | /idx/seg | 2",
                                                   "Api Order/nodeA/coll1/core1/Config | /conf/schema.xml | 2"}),
                 files.Lines());
        std::vector<zutest::SHttpRequest> requests = m_server.Requests();
        m.Equal("one start", size_t(1), requests.size());
        // The start request carries the role's description unchanged as its body.
        if (!requests.empty()) m.Equal("start body", text, requests[0].body);
        return m.Text();
    });
}

TEST_F(KxSolrApiTest, ErrorsOfGetAllFilesSayWhichStepFailed)
{
    TwoNodeRole("Api Errors");
    CKxSolrApi api(7, m_metadata.Path(), "Api Errors", "nodeA", nullptr);
    ASSERT_FALSE(api.Initialize().IsError());
    // The reply can be read, but its core carries error 4, so the failure comes from judging the
    // cores. No file may reach the callback in that case.
    ScriptStart("nodeA", {citest::Core("c", 0, 4, "broken")});
    citest::CRecorder files;
    CZuError e = api.GetAllFiles(files);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to create commit point")) << e.AsString();
    EXPECT_TRUE(files.files.empty());
}

TEST_F(KxSolrApiTest, StatusOfTheOwnRoleWhateverRoleIsNamed)
{
    TwoNodeRole("Api Status");
    CKxSolrApi api(7, m_metadata.Path(), "Api Status", "nodeA", nullptr);
    ASSERT_FALSE(api.Initialize().IsError());
    // One answer is enough for both checks: the second falls into the same status interval and
    // gives the stored failure again. The role named in the second call is never defined, and the
    // result is still that of the object's own role.
    ScriptPost(std::string(kStatus) + "?nodeName=nodeA", citest::Reply({citest::Core("c", 0, 3, "bad")}));
    CZuError db = api.CheckDBStatus();
    CZuError role = api.CheckSolrRoleStatus("Some Other Role");
    EXPECT_EQ(db.GetMessage(), role.GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsWin32(role, 774));
    EXPECT_EQ(1u, m_server.Requests().size());
}

TEST_F(KxSolrApiTest, SaveMetaDataWritesACommitPointFileWithoutCores)
{
    TwoNodeRole("Share Index");
    CKxSolrApi api(7, m_metadata.Path(), "Share Index", "nodeA", nullptr);
    ASSERT_FALSE(api.Initialize().IsError());
    ASSERT_FALSE(api.SaveMetaData().IsError());
    // The space of the role name becomes an underscore in this file name, whereas the saved
    // response files keep spaces, as in "Api Job A_SolrBackupResponse.kxf".
    EXPECT_EQ("", zutest::ReadFile(m_metadata.File("Share_Index_MetaData.kxf")));
}

TEST_F(KxSolrApiTest, DeleteStateFilesRemovesEverySavedResponse)
{
    // A folder that does not exist counts as success.
    EXPECT_FALSE(CKxSolrApi::DeleteStateFiles(m_metadata.File("missing")).IsError());
    // The first three names end in "_SolrBackupResponse.kxf" and go, even the one with nothing
    // before the underscore. The last lacks the underscore and must stay.
    for (const char* name : {"A_SolrBackupResponse.kxf", "B c_SolrBackupResponse.kxf", "_SolrBackupResponse.kxf",
                             "keep.kxf", "SolrBackupResponse.kxf"}) {
        zutest::WriteFile(m_metadata.File(name), "x");
    }
    ASSERT_FALSE(CKxSolrApi::DeleteStateFiles(m_metadata.Path()).IsError());
    std::list<std::string> left;
    ASSERT_FALSE(FXFile::GetMatchingFiles(m_metadata.Path(), "*", left, false).IsError());
    // The comparison includes the order: 'S' sorts before 'k' because capitals come first in
    // ASCII.
    EXPECT_EQ((std::list<std::string>{m_metadata.File("SolrBackupResponse.kxf"), m_metadata.File("keep.kxf")}), left);
}

// A whole job: each node's object makes its commit point and reports its
// files, two roles' descriptions are saved, and a new process that did not
// create any commit point releases both at the end of the job.
TEST_F(KxSolrApiTest, ANewProcessReleasesEverySavedRole)
{
    std::string roleA = TwoNodeRole("Api Job A");
    std::string roleB = BackupResponse({{31, "hostC:8983", "nodeC", m_server.BaseUrl()}});
    DefineRole("Api Job B", roleB);
    // Asked before the node test, by every object: the metadata node is another.
    m_indexing.World().DefineClient(7, SIndexingConfigClient());
    ScriptStart("nodeA", {FileCore("a1", "ca", "/a/idx", {{"s", 1, 0}}, "/a/conf", {})});
    ScriptStart("nodeB", {FileCore("b1", "ca", "/b/idx", {{"s", 1, 0}}, "/b/conf", {})});
    ScriptStart("nodeC", {FileCore("c1", "cb", "/c/idx", {{"s", 1, 0}}, "/c/conf", {})});
    for (const auto& object : std::vector<std::pair<std::string, std::string>>{
             {"Api Job A", "nodeA"}, {"Api Job A", "nodeB"}, {"Api Job B", "nodeC"}}) {
        CKxSolrApi api(7, "unused-metadata-node", m_metadata.Path(), object.first, object.second, nullptr);
        ASSERT_FALSE(api.Initialize().IsError());
        citest::CRecorder files;
        CZuError e = api.GetAllFiles(files);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ(1u, files.files.size());
    }
    // Three objects but two role calls: both objects of "Api Job A" use the information that the
    // first of them fetched.
    EXPECT_EQ(2u, RoleCalls());
    // The saved file is the description plus a newline. Release posts the file's content whole, so
    // the bodies compared below end in that newline too.
    EXPECT_EQ(roleA + "\n", zutest::ReadFile(m_metadata.File("Api Job A_SolrBackupResponse.kxf")));
    EXPECT_EQ(roleB + "\n", zutest::ReadFile(m_metadata.File("Api Job B_SolrBackupResponse.kxf")));

    // One answer for each saved role. Both descriptions hold this server's address, so the
    // requests of the new process arrive here.
    ScriptPost(kComplete, citest::Reply({}));
    ScriptPost(kComplete, citest::Reply({}));
    zutest::SScenarioOptions options;
    // The new process has a metadata folder of its own, so it must be told where this test saved
    // the responses.
    options.environment = {{"KXTEST_METADATA", m_metadata.Path()}};
    zutest::SScenarioResult result = zutest::RunScenario("KxSolrApiTest.DISABLED_ReleaseInANewProcess", options);
    ASSERT_TRUE(result.passed) << result.output;
    EXPECT_EQ((std::vector<std::string>{roleA + "\n", roleB + "\n"}), CompleteBodies(m_server));

    ASSERT_FALSE(CKxSolrApi::DeleteStateFiles(m_metadata.Path()).IsError());
    EXPECT_FALSE(FXFile::Exists(m_metadata.File("Api Job A_SolrBackupResponse.kxf")));
}

// Run by the test above in a process of its own: this process knows role A
// only through the management server and role B not at all; the indexing
// cleanup fails (the client has no configuration here), which is only logged.
TEST_F(KxSolrApiTest, DISABLED_ReleaseInANewProcess)
{
    // GoogleTest leaves out tests with the DISABLED_ prefix in an ordinary run, where this
    // variable would not be set.
    const char* folder = getenv("KXTEST_METADATA");
    ASSERT_NE(nullptr, folder);
    std::string saved = zutest::ReadFile(std::string(folder) + "/Api Job A_SolrBackupResponse.kxf");
    ASSERT_FALSE(saved.empty());
    // Drops the newline added on saving, so the role is defined with its original text. The check
    // above matters here: size() - 1 would wrap around for an empty string.
    DefineRole("Api Job A", saved.substr(0, saved.size() - 1));
    CKxSolrApi api(7, folder, "Api Job A", "nodeB", nullptr);
    ASSERT_FALSE(api.Initialize().IsError());
    // The object belongs to role A alone, yet EndBackup works from the saved files and so releases
    // role B as well; the waiting test sees both bodies.
    CZuError e = api.EndBackup();
    ASSERT_FALSE(e.IsError()) << e.AsString();
}

} // namespace
