// The public cloud interface: lazy initialization, its own messages, the
// interface's slots and the accessors.
#include "SolrCloudTestSupport.h"

#include "contentindex/SolrCloudApi.h"

#include <gtest/gtest.h>


using citest::Op;

namespace {


// The message a Push added last on the error's way up.
bool HasFrameMessage(const CZuError& e, const std::string& message)
{
    // An error can come without details, and then it has no frames to search.
    if (e.GetDetails() == nullptr) return false;
    // The whole list is searched, so a message counts at whatever level it was added.
    for (const FXErrorFrame& f : e.GetDetails()->frames) {
        if (f.message == message) return true;
    }
    return false;
}

class SolrCloudApiTest : public citest::CSolrCloudFixture {};

} // namespace

TEST_F(SolrCloudApiTest, InitializesOnceAndOnlyOnSuccess)
{
    // The role lookup is set to fail with 5. EndBackup initializes on demand, so it returns that
    // failure, sends no request and leaves the object ready for another attempt.
    zutest::DefineSolrCloudRole(Role(), 5);
    CSolrCloudApi api(7, "Files Index", nullptr, false);
    EXPECT_FALSE(api.IsInitialized());
    CZuError e = api.EndBackup();
    EXPECT_EQ("Failed to get solr URL. DB returned [5]", e.GetMessage());
    EXPECT_TRUE(HasFrameMessage(e, "Failed to initialize"));
    EXPECT_FALSE(api.IsInitialized());
    EXPECT_TRUE(m_server.Targets().empty());

    zutest::DefineSolrCloudRole(Role());
    ASSERT_FALSE(api.Initialize().IsError());
    EXPECT_TRUE(api.IsInitialized());
    // Once initialized, a further call succeeds without a new lookup; the call count below would
    // otherwise be 3.
    ASSERT_FALSE(api.Initialize().IsError());
    EXPECT_EQ(2u, m_central.World().StoredProcedureCalls().size()); // the failed one and one more
    std::string url;
    api.GetSolrUrl(url);
    EXPECT_EQ(m_server.BaseUrl(), url);

}

TEST_F(SolrCloudApiTest, APresetUrlAsksTheCentralServerNothing)
{
    // The role exists, so a lookup would succeed here. An empty call list therefore proves that
    // none was made, not that one failed.
    zutest::DefineSolrCloudRole(Role());
    CSolrCloudApi api(7, "Files Index", nullptr, false);
    std::string node;
    // No initialization here: the node map is as empty as it was.
    EXPECT_EQ("Something went wrong, client name could not found in our sturcture [c1]", api.GetHostName("c1", node).GetMessage());
    // A URL set by the caller is enough to send requests. No node name was set, so the status
    // request carries an empty nodeName.
    api.SetSolrUrl(m_server.BaseUrl());
    api.SetCollectionName("a");
    Ok(Op("backup/status/a?nodeName="));
    ASSERT_FALSE(api.CheckDBStatus().IsError());
    EXPECT_TRUE(m_central.World().StoredProcedureCalls().empty());
    // Even after a successful request the node map is unfilled, so resolving a client still needs
    // a real initialization.
    EXPECT_EQ("Something went wrong, client name could not found in our sturcture [c1]", api.GetHostName("c1", node).GetMessage());
}

TEST_F(SolrCloudApiTest, InterfaceSlotsWithoutWork)
{
    CSolrCloudApi api(7, "Files Index", nullptr, false);
    // Calls go through the object and through the interface, and succeed although no role is
    // defined and no URL is set.
    IDBBackup& backup = api;
    EXPECT_FALSE(api.StartBackup().IsError());
    EXPECT_FALSE(backup.StartBackup().IsError());
    EXPECT_FALSE(backup.SaveMetaData().IsError());
    EXPECT_FALSE(backup.StartRestore().IsError());
    EXPECT_FALSE(api.IsInitialized());
    EXPECT_TRUE(m_central.World().StoredProcedureCalls().empty());
}

TEST_F(SolrCloudApiTest, GetAllFilesAddsItsMessageOnlyToTheEnumeration)
{
    zutest::DefineSolrCloudRole(Role({"col"}));
    CSolrCloudApi api(7, "Files Index", nullptr, false);
    api.SetNodeHostName("n1");
    api.SetNodeClientName("c1");
    api.SetCollectionName("col");
    // This replaces the role given to the constructor and becomes the first piece of the pseudo
    // path.
    api.SetCurrentRole("Other Role");
    citest::CFileRecorder recorder;
    CZuError e = api.GetAllFiles(recorder); // unscripted start
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-404]"));
    // Failing to fetch the list is reported without the extra message; it belongs to failures
    // while files are handed out.
    EXPECT_FALSE(HasFrameMessage(e, "Error while getting files"));

    const std::string start = Op("backup/start/col?nodeName=n1");
    Answer(start, zutest::CSolrCloudReply().Node("n1", "col").Shard("s1").IndexFiles("/d", {{"f1", 1, ""}, {"f2", 2, ""}}));
    // The recorder refuses the first file. The refused file is still recorded, and f2 is not
    // offered any more.
    recorder.failAt = 1;
    e = api.GetAllFiles(recorder);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_TRUE(HasFrameMessage(e, "Error while getting files"));
    ASSERT_EQ(1u, recorder.files.size());
    EXPECT_EQ("Other Role/c1/col", recorder.files[0]->m_strPseudoPath);
}
