// The browse-response handler that matches browsed source items to local
// pending file renames through its content mapper.
#include "jobclient/JobManagerWorld.h"
#include "messages/DataBrowseMessages.h"
#include "replication/MirrorflowPFRItemBrowseResponse.h"
#include "replication/MirrorflowVolumeProtection.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-built browse responses to a CMirrorflowPFRItemBrowseResponse and checks the
// matched-item count, ok flag and error code it keeps. Response() puts the paths into a result and
// the errors into a separate list; processResp then judges the status, translates each path
// through the content mapper and counts the hits. The fixture's mapper is initialized and has one
// entry, so a test only has to send messages. The handler's state carries over from one call to
// the next, so the order of calls inside a test matters. The last two tests build their own
// objects, one of them for volume protection.
databrowse::BrowseResponse Response(int status, const std::vector<std::string>& paths,
                                    const std::vector<std::pair<long long, std::string>>& errors = {})
{
    databrowse::BrowseResponse response;
    response.setint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, status);
    databrowse::BrowseResult result;
    CNMessageList* items = result.getlistobject(databrowse::BrowseResult::FIELD_DATA, true);
    for (const std::string& path : paths) {
        databrowse::BrowseData item;
        item.setstring(databrowse::BrowseData::FIELD_PATH, path);
        items->push_back(item);
    }
    // The result is filled before it goes into the response, so the items arrive whether or not
    // setobject takes a copy.
    response.setobject(databrowse::BrowseResponse::FIELD_RESULT, result);
    // Without errors the helper leaves the error field alone; the warning case relies on this to
    // see what happens when there is no entry to take a code from.
    if (!errors.empty()) {
        CNMessageList* list = response.getlistobject(databrowse::BrowseResponse::FIELD_ERRORS, true);
        for (const auto& e : errors) {
            databrowse::BrowseError error;
            error.setint64(databrowse::BrowseError::FIELD_CODE, e.first);
            error.setstring(databrowse::BrowseError::FIELD_TEXT, e.second);
            list->push_back(error);
        }
    }
    return response;
}

class PFRBrowseResponseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running; without initialization the mapper
        // translates nothing and the counts below would all be off.
        ASSERT_FALSE(m_handler.m_contentMapper.Initialize().IsError());
        // The local path is the host side and the source path the proxy side, so an incoming
        // /data/a is translated back to /local/data/a.
        m_handler.m_contentMapper.AddContentMapEntry("/local/data", "/data", 0);
    }
    CMirrorflowPFRItemBrowseResponse m_handler;
};

TEST_F(PFRBrowseResponseTest, CountsTranslatedItemsOverResponses)
{
    EXPECT_EQ(0u, m_handler.m_matchedItemCount);
    EXPECT_TRUE(m_handler.m_responseOk);
    zutest::CCaptureLog log(2);
    // Two of the three paths lie under /data. The one that does not is logged and skipped, and the
    // response as a whole still succeeds.
    databrowse::BrowseResponse first = Response(1, {"/data/a", "/elsewhere/b", "/data/sub/c"});
    EXPECT_TRUE(m_handler.processResp(&first));
    EXPECT_EQ(2u, m_handler.m_matchedItemCount);
    EXPECT_TRUE(log.Writer().Contains("Found local PFR entry [/local/data/a] matching source replication item [/data/a]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to translate item [/elsewhere/b]"));
    databrowse::BrowseResponse second = Response(0, {"/data", "/data/d", "/data/e"});
    EXPECT_TRUE(m_handler.processResp(&second));
    // The count runs on over responses: 2 from the first plus 3 here, as the mapped root /data
    // itself counts too. Status 0 is accepted just like status 1.
    EXPECT_EQ(5u, m_handler.m_matchedItemCount);
    EXPECT_EQ(0, m_handler.m_errorCode);
}

TEST_F(PFRBrowseResponseTest, FailedResponses)
{
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<long long, std::string>> errors;
        int code; // m_errorCode afterwards (it starts at 17)
        const char* logged;
    } cases[] = {
        {"warning without errors", 4, {}, 17, "Index response reporter warning : , code [17]"},
        {"error with entries", 3, {{-5, "index offline"}, {6, "second"}}, -5, "Index response reporter error : index offline, code [-5]"},
        {"incomplete", 2, {{0x100000003LL, "partial"}}, 3, "Index response reporter incomplete : partial, code [3]"},
    };
    // Only the first error entry counts: -5 is kept and 6 ignored. A code wider than 32 bits keeps
    // its low part, so 0x100000003 becomes 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one handler, so the code is set anew each time; 17 surviving the warning
        // case shows that a response without errors leaves it untouched.
        m_handler.m_errorCode = 17;
        zutest::CCaptureLog log(0);
        databrowse::BrowseResponse response = Response(c.status, {"/data/a"}, c.errors);
        EXPECT_FALSE(m_handler.processResp(&response));
        EXPECT_FALSE(m_handler.m_responseOk);
        EXPECT_EQ(c.code, m_handler.m_errorCode);
        // The path /data/a would match, so a count of 0 shows that a failed status ends the work
        // before the items are looked at.
        EXPECT_EQ(0u, m_handler.m_matchedItemCount);
        EXPECT_TRUE(log.Writer().Contains(c.logged));
    }
    // The next good response is ok again.
    databrowse::BrowseResponse good = Response(1, {"/data/a"});
    EXPECT_TRUE(m_handler.processResp(&good));
    EXPECT_TRUE(m_handler.m_responseOk);
}

TEST_F(PFRBrowseResponseTest, OtherMessagesAreIgnored)
{
    zutest::CCaptureLog log(0);
    databrowse::BrowseData other;
    EXPECT_TRUE(m_handler.processResp(&other));
    EXPECT_TRUE(log.Writer().Contains("unexpected message type : databrowse::BrowseData"));
    // A message whose derived tag id is the browse response's, of another type.
    CNMessageBase lookalike(0x646b, 0xc10b, "lookalike");
    // Level 3 fails a real browse response, so the ok flag still being set at the end shows that
    // this field was not acted on.
    lookalike.setint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, 3);
    // The two 16-bit halves 0x646b and 0xc10b join into this id. It must be right, or the message
    // would be turned away by its id and never reach the type check.
    ASSERT_EQ(0x646bc10bu, lookalike.getTagID());
    EXPECT_TRUE(m_handler.processResp(&lookalike));
    EXPECT_TRUE(log.Writer().Contains("Browse Response message of invalid type"));
    EXPECT_TRUE(m_handler.m_responseOk);
    EXPECT_EQ(0u, m_handler.m_matchedItemCount);
}

TEST_F(PFRBrowseResponseTest, QuitFlagStopsBeforeTheFirstItem)
{
    zutest::CScopedJobManager jobs;
    EXPECT_EQ(0, m_handler.CheckQuitFlag()); // no job-control client: never raised
    m_handler.m_jobCtrlClient.reset(new KXJobCtrlClient(42));
    EXPECT_EQ(0, m_handler.CheckQuitFlag());
    // The flag is raised for the same job id the client was made with, 42; the check just before
    // shows that having a client is not enough to stop the handler.
    CJobManagerWorld::Get().RaiseQuitFlag(42);
    zutest::CCaptureLog log(0);
    databrowse::BrowseResponse response = Response(1, {"/data/a", "/data/b"});
    EXPECT_FALSE(m_handler.processResp(&response));
    EXPECT_EQ(0u, m_handler.m_matchedItemCount);
    EXPECT_TRUE(log.Writer().Contains("Quit flag signalled."));
}

TEST(PFRBrowseResponseMapperTest, MapperNeverInitializedCountsNothing)
{
    CMirrorflowPFRItemBrowseResponse handler;
    handler.m_contentMapper.AddContentMapEntry("/local/data", "/data", 0);
    zutest::CCaptureLog log(0);
    databrowse::BrowseResponse response = Response(1, {"/data/a", "/data/b"});
    EXPECT_TRUE(handler.processResp(&response));
    EXPECT_EQ(0u, handler.m_matchedItemCount);
    // The message names the second item, so an item that cannot be translated does not end the
    // loop.
    EXPECT_TRUE(log.Writer().Contains("Content mapper not enabled, cannot process item [/data/b]"));
}

TEST(VolumeProtectionTest, SourcePathsAndProtectionSteps)
{
    std::string empty;
    CMirrorflowVolumeProtection withEmpty(1234ull, empty);
    EXPECT_TRUE(withEmpty.GetSourcePaths().empty());

    std::string first = "/data";
    CMirrorflowVolumeProtection protection(1234ull, first);
    protection.AddSourcePath("/data/");
    protection.AddSourcePath("");
    protection.AddSourcePath("/home");
    // Four paths were given and two are kept: "/data/" equals "/data" once its trailing slash is
    // gone, and the empty one is dropped. Order is that of first adding.
    EXPECT_EQ((std::vector<std::string>{"/data", "/home"}), protection.GetSourcePaths());
    EXPECT_EQ(1234u, protection.GetJobId());

    // An object made without job or paths reports success for both steps.
    CMirrorflowVolumeProtection never;
    EXPECT_FALSE(never.CreateProtectionSnapshot().IsError());
    EXPECT_FALSE(never.RevertProtectionSnapshot().IsError());
    EXPECT_FALSE(LockVolume("").IsError());
    EXPECT_FALSE(UnlockVolume("/dev/sda1").IsError());

    ASSERT_FALSE(protection.Reset().IsError());
    EXPECT_TRUE(protection.GetSourcePaths().empty());
    EXPECT_FALSE(protection.IsInitialized());
}

} // namespace
