// The subclient content interface: the message from the server, the cached
// copy in the job-results folder and when each is used.
#include "content/SubclientContentAPI.h"

#include "ContentTestSupport.h"
#include "appmanager/ApplicationId.h"
#include "foundation/FXPath.h"
#include "messages/SubclientContentMessages.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using contenttest::HasMessage;

namespace {

class SubclientContentAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only "/%Home%" and "\%Documents%" have a leading delimiter and a "%" at both ends. Each
        // other entry lacks at least one of these; "/%" has a single "%" that must not count as
        // both the opening and the closing one.
        SCentralServerSubclient s(29, {"/home", "/%Home%", "%Home%", "/%", "/%Home", "\\%Documents%"});
        s.name = "default";
        s.jobResultsDirectory = m_dir.Path();
        // Kinds 3 and 5 come out together in field 2 of the message, kinds 2 and 4 together in
        // field 3, in each case with the lower kind first.
        s.filters[2] = {"/keep"};
        s.filters[3] = {"/tmp"};
        s.filters[4] = {"*.keep"};
        s.filters[5] = {"*.o", "*.a"};
        m_subclient = s;
        Define();
    }
    // Every test that changes m_subclient calls this again before it uses the API.
    void Define() { m_server.World().DefineSubclient(57, m_subclient); }
    std::string CachePath() const { return m_dir.File("BackupContent.xml"); }

    // Reads one string list out of a serialized message. A text that does not parse is recorded as
    // a test failure, but the function still returns.
    static std::vector<std::string> Field(const std::string& content, int field)
    {
        Dax::SubclientContentList message;
        EXPECT_EQ(message.unserialize(content), eCNMsgSuccess);
        std::vector<std::string> values;
        message.getliststring(field, values);
        return values;
    }

    zutest::CTempDir m_dir;
    zutest::CScopedCentralServer m_server;
    SCentralServerSubclient m_subclient;
    CSubclientContentAPI m_api;
};

TEST_F(SubclientContentAPITest, ServerContentBecomesTheMessageAndAnOwnerOnlyCopy)
{
    std::string content;
    CZuError e = m_api.GetSubclientContent(57, content, 0, "client1");
    ASSERT_FALSE(e.IsError()) << e.AsString();
    // Monikers lose their delimiter and "%"s; near-monikers stay as they are.
    EXPECT_EQ(Field(content, 1),
              (std::vector<std::string>{"/home", "Home", "%Home%", "/%", "/%Home", "Documents"}));
    EXPECT_EQ(Field(content, 2), (std::vector<std::string>{"/tmp", "*.o", "*.a"}));
    EXPECT_EQ(Field(content, 3), (std::vector<std::string>{"/keep", "*.keep"}));
    EXPECT_EQ(m_server.World().ContentReads(57), 1u);
    // The call passed 0 as its third argument, yet the job-results folder was asked for with 2.
    EXPECT_EQ(m_server.World().Requests().jobResultsPlexonId, 2u);
    EXPECT_EQ(m_server.World().Requests().jobResultsClient, "client1");

    struct stat st;
    ASSERT_EQ(stat(CachePath().c_str(), &st), 0);
    // The mask strips the file-type bits that st_mode also carries, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(FXPath::DoesPathExist(CachePath() + ".tmp"));
    std::string fromFile;
    ASSERT_FALSE(m_api.GetContentFromFile(CachePath(), fromFile).IsError());
    EXPECT_EQ(fromFile, content);
    // The comparison with the fixture pins the bytes on disk; reading back through
    // GetContentFromFile alone would not notice a format change made to both the writer and the
    // reader.
    EXPECT_EQ(zutest::ReadFile(CachePath()), zutest::ReadFile(zutest::FixturePath("subclientconfig/BackupContent.xml")));
}

TEST_F(SubclientContentAPITest, AReadableCopyServesWithoutTheServer)
{
    std::string first;
    // This is the one content read counted below. The server's content changes only afterwards, so
    // "/home" can come from nowhere but the copy.
    ASSERT_FALSE(m_api.RefreshLocalCache(57, 2, "client1").IsError());
    m_subclient.content = {"/changed"};
    Define();
    std::string content;
    ASSERT_FALSE(m_api.GetSubclientContent(57, content, 2, "client1").IsError());
    EXPECT_EQ(Field(content, 1)[0], "/home");
    EXPECT_EQ(m_server.World().ContentReads(57), 1u); // only the refresh asked

    // A copy that is no message is replaced by the server's data.
    zutest::WriteFile(CachePath(), "not a message");
    ASSERT_FALSE(m_api.GetSubclientContent(57, content, 2, "client1").IsError());
    EXPECT_EQ(Field(content, 1), std::vector<std::string>{"/changed"});
    std::string fromFile;
    ASSERT_FALSE(m_api.GetContentFromFile(CachePath(), fromFile).IsError());
    EXPECT_EQ(fromFile, content);
}

TEST_F(SubclientContentAPITest, AFailedWriteKeepsThePreviousCopyWhole)
{
    ASSERT_FALSE(m_api.RefreshLocalCache(57, 2, "c").IsError());
    const std::string before = zutest::ReadFile(CachePath());
    m_subclient.content = {"/new"};
    Define();
    {
        // With the rename failing, the new content never takes the copy's name. The caller sees
        // Win32 1627, not the ENOSPC underneath.
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 1, ENOSPC);
        CZuError e = m_api.RefreshLocalCache(57, 2, "c");
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    }
    EXPECT_EQ(zutest::ReadFile(CachePath()), before);
    {
        // GetSubclientContent only logs it: the content comes back all the same.
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, 1, ENOSPC);
        zutest::CCaptureLog log(0);
        std::string content;
        ASSERT_FALSE(m_api.GetSubclientContent(57, content, 2, "c").IsError());
        EXPECT_TRUE(log.Writer().Contains("DumpToFile failed, error="));
        // The server holds "/new" by now, so "/home" shows that the content came from the copy,
        // and the logged failure shows that the method writes the copy even then.
        EXPECT_EQ(Field(content, 1)[0], "/home");
    }
    EXPECT_EQ(zutest::ReadFile(CachePath()), before);

    // A text that is no message never touches the copy.
    CZuError e = m_api.DumpToFile(CachePath(), "garbage");
    EXPECT_EQ(e.GetFamily(), EZuErrorFamily::KXResult);
    EXPECT_EQ(zutest::ReadFile(CachePath()), before);
}

TEST_F(SubclientContentAPITest, RefusalsOfEachEntryPoint)
{
    std::string content;
    for (CZuError e : {m_api.GetSubclientContent(0, content, 2, "c"), m_api.RefreshLocalCache(0, 2, "c")}) {
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, 22));
        EXPECT_TRUE(HasMessage(e, "Application ID cannot be zero"));
    }

    // No job-results folder: refused, and no copy lands in the current directory.
    m_subclient.jobResultsDirectory.clear();
    Define();
    CZuError e = m_api.GetSubclientContent(57, content, 2, "c");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_TRUE(HasMessage(e, "GetJobResultsDirectory failed"));
    EXPECT_FALSE(FXPath::DoesPathExist("BackupContent.xml"));

    // The folder must be back, or the previous refusal would come first and hide the failing name
    // lookup.
    m_subclient.jobResultsDirectory = m_dir.Path();
    m_subclient.nameResult = 12;
    Define();
    e = m_api.GetSubclientContent(57, content, 2, "c");
    EXPECT_EQ(e.GetFamily(), EZuErrorFamily::KXResult);
    // The error keeps the family of its cause while its text gathers the messages of the inner and
    // the outer step.
    EXPECT_TRUE(HasMessage(e, "Error getting the sub-client name for subclient(2:57"));
    EXPECT_TRUE(HasMessage(e, "GetContentFromServer failed"));

    // The name lookup works again, so the unreadable configuration is the failure that is met.
    m_subclient.nameResult = 0;
    m_subclient.configReadable = false;
    Define();
    e = m_api.RefreshLocalCache(57, 2, "c");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_TRUE(HasMessage(e, "Failed to retrieve subclient(2:57)"));
}

TEST_F(SubclientContentAPITest, ListsKeepWhatCameBeforeASecondKindFails)
{
    m_subclient.filterResults[5] = 40;
    Define();
    ApplicationId id("2:57");
    std::vector<std::string> filters;
    // Kind 3 is read before kind 5. When kind 5 fails, the "/tmp" already collected stays in the
    // output list, so a caller must look at the error before using the list.
    CZuError e = m_api.GetFilters(id, filters);
    EXPECT_EQ(e.GetNumber(), 40);
    EXPECT_TRUE(HasMessage(e, "getRawFilters(NOFILES) failed"));
    EXPECT_EQ(filters, std::vector<std::string>{"/tmp"});

    m_subclient.contentResult = 41;
    Define();
    std::string content;
    // The filter failure set above is still in place, yet the error that comes back is the one
    // from reading the content.
    e = m_api.GetSubclientContent(57, content, 2, "c");
    EXPECT_TRUE(HasMessage(e, "getRawFiles failed"));
    EXPECT_TRUE(HasMessage(e, "GetContent failed"));
}

TEST_F(SubclientContentAPITest, AnEmptyClientNameIsThisMachine)
{
    zutest::CScopedSettings settings;
    settings.Set("Machine", "sPhysicalMachine", "thishost");
    std::string client, directory;
    // The client name is both input and output: an empty one is replaced by the configured machine
    // name, which is also what the server is asked with. The subclient number comes second here,
    // but first in GetSubclientContent.
    ASSERT_FALSE(m_api.GetJobResultsDirectory(2, 57, client, directory).IsError());
    EXPECT_EQ(client, "thishost");
    EXPECT_EQ(directory, m_dir.Path());
    EXPECT_EQ(m_server.World().Requests().jobResultsClient, "thishost");
}

} // namespace
