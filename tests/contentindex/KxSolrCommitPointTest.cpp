/*
 * Tests how CKxEngine starts a commit point, asks for its status and releases it, by scripting the
 * answers of a loopback server and counting the requests that arrive. Objects of one role share
 * the last status reply and the time it was asked for, so a check by one object can be answered
 * from a request of another. Time comes from a settable clock, which lets a test step exactly to
 * the end of an interval and past it. Release works from the response files saved in the metadata
 * folder, which Initialize writes when it first registers a role.
 */
#include "KxSolrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace kxtest;

namespace {

// Atomic because the threaded test reads the clock from two threads through the role's
// information.
std::atomic<long long> g_now(1000);
long long TestNow() { return g_now.load(); }

class KxSolrCommitPointTest : public CKxSolrFixture {
protected:
    // Uses EXPECT and not ASSERT, since GoogleTest's fatal assertions need a function that returns
    // void. After a failed Initialize there may be no role information, hence the test before the
    // clock is set. The clock belongs to the role, so it holds for every object that shares it.
    std::unique_ptr<CKxEngine> Ready(const std::string& role, const std::string& node)
    {
        std::unique_ptr<CKxEngine> engine(new CKxEngine(7, "", m_metadata.Path(), role, node, nullptr));
        CZuError e = engine->Initialize();
        EXPECT_FALSE(e.IsError()) << e.AsString();
        if (engine->GetRoleInfo()) engine->GetRoleInfo()->SetClock(TestNow);
        return engine;
    }
    std::string StatusTarget(const std::string& node) const { return std::string(kStatus) + "?nodeName=" + node; }
};

TEST_F(KxSolrCommitPointTest, StartReleasesAnExistingCommitPointOnceAndStartsAgain)
{
    // A node name that needs encoding in the query.
    std::string text = BackupResponse({{11, "hostA:8983", "node A/1", m_server.BaseUrl()}});
    DefineRole("CP Retry", text);
    std::unique_ptr<CKxEngine> engine = Ready("CP Retry", "node A/1");
    // The space must arrive as %20 and the slash as %2F, because the server matches the target as
    // text.
    const std::string start = std::string(kStart) + "?nodeName=node%20A%2F1";
    App::SolrCoreIndex filled = FileCore("core1", "coll", "/idx", {{"seg_1", 10, 0}}, "/conf", {});
    // Error -2 on a core means here that a commit point exists: the engine releases it and starts
    // once more. The two answers for the same start target are used in the order they were
    // scripted.
    ScriptPost(start, citest::Reply({citest::Core("core1", 0, -2, "commit point exists")}));
    ScriptPost(kComplete, citest::Reply({}));
    ScriptPost(start, citest::Reply({filled}));

    App::SolrIndexBackup reply;
    ASSERT_FALSE(engine->CreateCommitPointAndGetFiles(reply).IsError());
    // Only the second reply is handed out; the core with the error from the first attempt must not
    // be left in it.
    EXPECT_EQ(citest::Reply({filled}), citest::Text(reply));
    EXPECT_EQ((std::vector<std::string>{"POST " + start + " application/xml", "POST " + std::string(kComplete) + " application/xml",
                                        "POST " + start + " application/xml"}),
              Posts());
    // Both starts and the release between them send the same role description as their body.
    for (const zutest::SHttpRequest& r : m_server.Requests()) EXPECT_EQ(text, r.body);
}

TEST_F(KxSolrCommitPointTest, StartFailuresThatAreNotRetried)
{
    TwoNodeRole("CP NoRetry");
    std::unique_ptr<CKxEngine> engine = Ready("CP NoRetry", "nodeA");
    const std::string start = std::string(kStart) + "?nodeName=nodeA";
    // Each case fixes how many requests may be sent. A second -2 ends after three: start, release,
    // start. A -2 of the request itself, not of a core, ends after one, since only the value of a
    // core leads to a release. If the release fails there is no second start, so that case ends
    // after two.
    struct SCase {
        const char* what;
        std::vector<std::pair<std::string, std::string>> script; // target, reply
        size_t requests;
        const char* message;
    } cases[] = {
        {"second -2",
         {{start, citest::Reply({citest::Core("c", 0, -2, "x")})}, {kComplete, citest::Reply({})},
          {start, citest::Reply({citest::Core("c", 0, -2, "x")})}},
         3, "Solr returned error, error [-2] errorMsg=[x]"},
        {"request's own -2", {{start, FailedReply(-2, "busy")}}, 1, "Error occurred, returnVal=[-2], errorMsg=[busy]"},
        {"unreadable", {{start, "<<"}}, 1, "response=[<<]"},
        {"another core value", {{start, citest::Reply({citest::Core("c", 0, -3, "x")})}}, 1,
         "Solr returned error, error [-3] errorMsg=[x]"},
        {"release fails", {{start, citest::Reply({citest::Core("c", 0, -2, "x")})}, {kComplete, FailedReply(9, "no")}}, 2,
         "Failed to parse http response, error="},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the request count afresh, so that each case is judged by its own requests.
        m_server.Reset();
        for (const auto& s : c.script) ScriptPost(s.first, s.second);
        App::SolrIndexBackup reply;
        CZuError e = engine->CreateCommitPointAndGetFiles(reply);
        EXPECT_TRUE(e.IsError());
        EXPECT_NE(std::string::npos, e.AsString().find(c.message)) << e.AsString();
        EXPECT_EQ(c.requests, m_server.Requests().size());
    }
}

TEST_F(KxSolrCommitPointTest, StatusIsAskedAtMostOncePerIntervalPerRole)
{
    TwoNodeRole("CP Interval");
    std::unique_ptr<CKxEngine> a = Ready("CP Interval", "nodeA");
    std::unique_ptr<CKxEngine> b = Ready("CP Interval", "nodeB");
    // The interval is 300: a reply asked for at 1000 still serves at 1300, and 1301 is the first
    // time that leads to a new request.
    g_now = 1000;
    ScriptPost(StatusTarget("nodeA"), citest::Reply({citest::Core("c1", 0), citest::Core("c2", 0)}));
    ASSERT_FALSE(a->CheckCommitStatus().IsError());
    // The other object of the role, and the exact end of the interval: no request.
    g_now = 1300;
    ASSERT_FALSE(b->CheckCommitStatus().IsError());
    ASSERT_FALSE(b->CheckCommitStatus("c2").IsError());
    EXPECT_EQ(1u, m_server.Requests().size());

    g_now = 1301;
    // Only nodeB is scripted, because the object that finds the interval over sends the request
    // with its own node name. Object a then uses the reply that b fetched.
    ScriptPost(StatusTarget("nodeB"), citest::Reply({citest::Core("c1", 0), citest::Core("c2", 0)}));
    ASSERT_FALSE(b->CheckCommitStatus("c2").IsError());
    EXPECT_EQ(2u, m_server.Requests().size());
    EXPECT_EQ(std::string("POST ") + StatusTarget("nodeB") + " application/xml", Posts()[1]);
    // The core form compares names exactly.
    CZuError e = a->CheckCommitStatus("C1");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(0u, e.GetMessage().find("Core name is not found in the commit status response. Commit Status [<")) << e.GetMessage();

    // A failing core fails the status request itself; every check of the
    // interval, by either object and either form, gives that failure again.
    g_now = 1602;
    ScriptPost(StatusTarget("nodeA"), citest::Reply({citest::Core("c1", 0), citest::Core("c2", 5, 5, "broken")}));
    e = a->CheckCommitStatus();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_NE(std::string::npos, e.AsString().find("Unable to get the commit status. Error [")) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Solr returned error, error [5] errorMsg=[broken]")) << e.AsString();
    // 98 after the request at 1602, so both forms answer from the stored failure. The core form
    // fails for "c1" too, although that core had no error.
    g_now = 1700;
    EXPECT_TRUE(FXErrorUtil::IsWin32(b->CheckCommitStatus("c1"), 774));
    EXPECT_TRUE(FXErrorUtil::IsWin32(b->CheckCommitStatus(), 774));
    // One request each at 1000, 1301 and 1602; the check for "C1" added none.
    EXPECT_EQ(3u, m_server.Requests().size());
}

TEST_F(KxSolrCommitPointTest, AFailedStatusRequestIsNoSuccessDuringTheInterval)
{
    TwoNodeRole("CP Failed Status");
    std::unique_ptr<CKxEngine> a = Ready("CP Failed Status", "nodeA");
    g_now = 5000;
    // The request fails at HTTP level, so there is no list of cores to judge. The error itself has
    // to be kept and given again.
    ScriptPost(StatusTarget("nodeA"), "down", 503);
    EXPECT_TRUE(a->CheckCommitStatus().IsError());
    // The initial reply holds no cores: judging it would be a success.
    g_now = 5100;
    CZuError e = a->CheckCommitStatus();
    EXPECT_TRUE(e.IsError());
    EXPECT_NE(std::string::npos, e.AsString().find("HTTP POST failed")) << e.AsString();
    EXPECT_TRUE(a->CheckCommitStatus("c1").IsError());
    EXPECT_EQ(1u, m_server.Requests().size());

    // 301 after the failed request at 5000. The checks at 5100 must not have moved the start of
    // the interval, or this time would still lie within it and give the old failure.
    g_now = 5301;
    ScriptPost(StatusTarget("nodeA"), citest::Reply({citest::Core("c1", 0)}));
    EXPECT_FALSE(a->CheckCommitStatus().IsError());
    // 99 after the request at 5301, so the stored success serves and the count stays at two.
    g_now = 5400;
    EXPECT_FALSE(a->CheckCommitStatus().IsError());
    EXPECT_EQ(2u, m_server.Requests().size());
}

TEST_F(KxSolrCommitPointTest, ReleaseOfEverySavedRoleAtItsOwnServer)
{
    zutest::CLoopbackHttpServer other;
    ASSERT_EQ("", other.Start());
    std::string own = TwoNodeRole("CP All Own");
    std::string foreign = BackupResponse({{21, "hostC", "nodeC", other.BaseUrl()}});
    DefineRole("CP All Foreign", foreign);
    std::unique_ptr<CKxEngine> engine = Ready("CP All Own", "nodeA");
    // Needed for its Initialize alone, which registers the foreign role and saves its response in
    // the shared folder.
    CKxEngine foreignEngine(7, "", m_metadata.Path(), "CP All Foreign", "nodeC", nullptr);
    ASSERT_FALSE(foreignEngine.Initialize().IsError());
    // This file leads to no request: the bodies checked below hold none for it.
    zutest::WriteFile(m_metadata.File("Zero_SolrBackupResponse.kxf"), "");
    // No role of this name is defined, so no address is known for it, and its content goes to the
    // server of the engine that does the release.
    zutest::WriteFile(m_metadata.File("Failing_SolrBackupResponse.kxf"), "<failing/>\n");
    zutest::WriteFile(m_metadata.File("unrelated.kxf"), "<x/>");

    ScriptPost(kComplete, citest::Reply({}));
    // One of the two releases at this server fails, and the whole call must still succeed. Which
    // of them gets this answer depends on the order of the files, so the test does not rely on it.
    ScriptPost(kComplete, FailedReply(1, "cannot"));
    other.Script("POST", kComplete, zutest::SHttpAnswer{200, "application/xml", citest::Reply({}), ""});
    ASSERT_FALSE(engine->DeleteCommitPointForAllRoles().IsError());

    std::vector<std::string> bodies;
    for (const zutest::SHttpRequest& r : m_server.Requests()) {
        EXPECT_EQ(std::string(kComplete), r.target);
        EXPECT_EQ("application/xml", r.contentType);
        bodies.push_back(r.body);
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ((std::vector<std::string>{own + "\n", "<failing/>\n"}), bodies);
    // The foreign role is registered in this process, so its release goes to the address in its
    // own description and not to that of the calling engine.
    std::vector<zutest::SHttpRequest> foreignRequests = other.Requests();
    ASSERT_EQ(1u, foreignRequests.size());
    EXPECT_EQ(std::string(kComplete), foreignRequests[0].target);
    EXPECT_EQ(foreign + "\n", foreignRequests[0].body);
    // The files stay for DeleteStateFiles.
    EXPECT_TRUE(FXFile::Exists(m_metadata.File("CP All Own_SolrBackupResponse.kxf")));
}

TEST_F(KxSolrCommitPointTest, NothingSavedNothingReleased)
{
    TwoNodeRole("CP None");
    // The role is registered (and its description saved) once per process,
    // here in a folder of its own: the folders below hold no saved file.
    zutest::CTempDir registered;
    CKxEngine first(7, "", registered.Path(), "CP None", "nodeA", nullptr);
    ASSERT_FALSE(first.Initialize().IsError());
    // A metadata folder that does not exist is treated like an empty one: nothing to release, and
    // success.
    CKxEngine engine(7, "", m_metadata.Path() + "/missing", "CP None", "nodeA", nullptr);
    ASSERT_FALSE(engine.Initialize().IsError());
    EXPECT_FALSE(engine.DeleteCommitPointForAllRoles().IsError());
    zutest::CTempDir empty;
    CKxEngine inEmpty(7, "", empty.Path(), "CP None", "nodeA", nullptr);
    ASSERT_FALSE(inEmpty.Initialize().IsError());
    EXPECT_FALSE(inEmpty.DeleteCommitPointForAllRoles().IsError());
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(KxSolrCommitPointTest, SavedResponseIsReadWholeAndAppended)
{
    TwoNodeRole("CP Read");
    std::unique_ptr<CKxEngine> engine = Ready("CP Read", "nodeA");
    // A long text with a newline far inside it, so that reading which ended at a line or after a
    // first block would show up as a shorter result.
    std::string big(200000, 'x');
    big[65534] = '\n';
    zutest::WriteFile(m_metadata.File("big.kxf"), big);
    // The content is added behind what the string already holds, so a caller that wants the file
    // alone must pass an empty string.
    std::string text = "kept:";
    ASSERT_FALSE(engine->GetBackupResponseFromFile(m_metadata.File("big.kxf"), text).IsError());
    EXPECT_EQ("kept:" + big, text);
    CZuError e = engine->GetBackupResponseFromFile(m_metadata.File("none.kxf"), text);
    EXPECT_TRUE(e.IsError());
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to open file, FileName=")) << e.AsString();
}

// Two objects of one role on two threads share one status request per
// interval and read the shared reply under the role's lock.
class KxSolrStatusMT : public KxSolrCommitPointTest {};

TEST_F(KxSolrStatusMT, TwoThreadsOfOneRoleShareOneStatusRequest)
{
    TwoNodeRole("CP Threads");
    std::unique_ptr<CKxEngine> a = Ready("CP Threads", "nodeA");
    std::unique_ptr<CKxEngine> b = Ready("CP Threads", "nodeB");
    // The clock stands still during the test, so all 160 checks, two threads with 40 rounds of
    // two, fall into one interval.
    g_now = 90000;
    std::string reply = citest::Reply({citest::Core("c1", 0), citest::Core("c2", 0)});
    // Either thread may be the first to ask, so both nodes have an answer ready, and just one of
    // them is used.
    ScriptPost(StatusTarget("nodeA"), reply);
    ScriptPost(StatusTarget("nodeB"), reply);
    std::atomic<int> failures(0);
    // The threads only count failures; the result is judged after both joins, when no check is
    // running any more.
    auto poll = [&failures](CKxEngine* engine) {
        for (int i = 0; i < 40; ++i) {
            if (engine->CheckCommitStatus().IsError()) ++failures;
            if (engine->CheckCommitStatus("c2").IsError()) ++failures;
        }
    };
    std::thread t1(poll, a.get());
    std::thread t2(poll, b.get());
    t1.join();
    t2.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1u, m_server.Requests().size());
}

} // namespace
