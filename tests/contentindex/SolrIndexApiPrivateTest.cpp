#include "ContentIndexTestSupport.h"

#include "contentindex/SolrIndexApiPrivate.h"

#include "appmanager/CentralServerWorld.h"
#include "foundation/FaultInjection.h"
#include "messages/ClientDatabaseMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

const unsigned long kUrlProcedure = 0x0D4F58D3;
const LONGLONG kJob = 77;

std::string ReplyText(const CNMessageBase& m)
{
    std::string text;
    EXPECT_EQ(eCNMsgSuccess, m.serialize(text, false));
    return text;
}

// A reply of cores, each with a status (returnVal, errorMsg).
struct SCore {
    std::string name;
    long long returnVal;
    std::string errorMsg;
};
std::string CoresReply(const std::vector<SCore>& cores, long long overall = 0, const std::string& overallMsg = "")
{
    App::SolrIndexBackup reply;
    if (overall != 0 || !overallMsg.empty()) App::GenericResp::SetStatus(*reply.resp(), overall, overallMsg);
    for (const SCore& c : cores) {
        App::SolrCoreIndex entry;
        entry.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, c.name);
        App::GenericResp::SetStatus(*entry.resp(), c.returnVal, c.errorMsg);
        reply.cores()->push_back(entry);
    }
    return ReplyText(reply);
}

class CEngine : public CSolrIndexApiPrivate {
public:
    using CSolrIndexApiPrivate::CSolrIndexApiPrivate;
    void SetServerUrl(const std::string& url) { m_strServerUrl = url; }
};

class SolrIndexApiPrivateTest : public citest::CContentIndexFixture {
protected:
    // A loaded engine with its counters, talking to the loopback server.
    std::unique_ptr<CEngine> Ready(KXJobCtrlClient* control = nullptr)
    {
        std::unique_ptr<CEngine> engine(new CEngine(5, m_home.Path(), "Files Index", control, false));
        EXPECT_FALSE(engine->LoadKxCurlWrapper().IsError());
        EXPECT_FALSE(engine->InitializePerformanceCounters().IsError());
        engine->SetServerUrl(m_server.BaseUrl());
        return engine;
    }
};

} // namespace

TEST_F(SolrIndexApiPrivateTest, RequestBeforeLoadingFailsCleanly)
{
    CEngine engine(5, m_home.Path(), "Files Index", nullptr, false);
    std::string response = "kept";
    CZuError e = engine.HttpGet(m_server.BaseUrl() + "/solr/x", response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("HTTP GET function is not loaded", e.GetMessage());
    ASSERT_FALSE(engine.LoadKxCurlWrapper().IsError());
    EXPECT_EQ("HTTP GET function is not loaded", engine.HttpGet(m_server.BaseUrl() + "/solr/x", response).GetMessage());
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SolrIndexApiPrivateTest, HelperLibraryLoadFailures)
{
    std::filesystem::remove(m_home.File("libhttpget.so"));
    CEngine missing(5, "", "Files Index", nullptr, false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing.LoadKxCurlWrapper(), ENOENT));

    InstallHelper(zutest::HttpGetNoEntryPluginPath());
    CEngine noEntry(5, "", "Files Index", nullptr, false);
    CZuError e = noEntry.LoadKxCurlWrapper();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 127));
    EXPECT_NE(std::string::npos, e.GetMessage().find("[HttpGet]"));
}

TEST_F(SolrIndexApiPrivateTest, CounterAllocationFailureIs14)
{
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        CEngine engine(5, "", "Files Index", nullptr, false);
        FXFaultInjection::FailAllocationAfter(n);
        CZuError e = engine.InitializePerformanceCounters();
        FXFaultInjection::FailAllocationAfter(-1);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    }
}

TEST_F(SolrIndexApiPrivateTest, OneGetWithCountersAndExactTarget)
{
    KXJobCtrlClient control(kJob);
    auto engine = Ready(&control);
    ASSERT_EQ("REST API - Http calls", engine->GetHttpCallCounter()->GetName());
    EXPECT_EQ("REST API - Data transfered", engine->GetDataTransferCounter()->GetName());
    EXPECT_EQ(kJob, engine->GetDataTransferCounter()->GetJobId());
    EXPECT_TRUE(engine->GetHttpCallCounter()->IsLoggingEnabled());

    m_server.Script("/solr/api/a%20b?x=1,y", "<reply/>");
    std::string response = "old text that is replaced";
    zutest::CCaptureLog log(3);
    ASSERT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/api/a%20b?x=1,y", response).IsError());
    EXPECT_EQ("<reply/>", response);
    ASSERT_EQ(1u, m_server.Requests().size());
    EXPECT_EQ("GET", m_server.Requests()[0].method);
    EXPECT_EQ("/solr/api/a%20b?x=1,y", m_server.Requests()[0].target);
    EXPECT_EQ(1u, engine->GetHttpCallCounter()->GetCount());
    EXPECT_EQ(1u, engine->GetDataTransferCounter()->GetCount());
    EXPECT_EQ(8u, engine->GetDataTransferCounter()->GetBytes());
    EXPECT_TRUE(log.Writer().Contains("Request [" + m_server.BaseUrl() + "/solr/api/a%20b?x=1,y]"));
    EXPECT_TRUE(log.Writer().Contains("Response [<reply/>]"));
    // Asked before the request, and while it runs.
    EXPECT_LE(2, m_jobs.World().CallCount("checkQuitFlag", kJob));
}

// The two counters are started and stopped around every request that is
// sent, failed or not, and not touched by one the job manager stops.
TEST_F(SolrIndexApiPrivateTest, EveryRequestStartsAndStopsBothCountersByName)
{
    KXJobCtrlClient control(kJob);
    auto engine = Ready(&control);
    CCounterWorld::Get().Reset();
    auto expect = [](const char* name, uint64_t starts, uint64_t stops) {
        SCounterActivity a = CCounterWorld::Get().Activity(name);
        EXPECT_EQ(starts, a.starts) << name;
        EXPECT_EQ(stops, a.stops) << name;
        return a;
    };
    m_server.Script("/solr/one", "<reply/>");
    std::string response;
    ASSERT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/one", response).IsError());
    expect("REST API - Http calls", 1, 1);
    EXPECT_EQ(8u, expect("REST API - Data transfered", 1, 1).bytes);

    m_server.Script("GET", "/solr/refused", zutest::SHttpAnswer{403, "text/plain", "no", ""});
    EXPECT_TRUE(engine->HttpGet(m_server.BaseUrl() + "/solr/refused", response).IsError());
    expect("REST API - Http calls", 2, 2);
    expect("REST API - Data transfered", 2, 2);

    m_jobs.World().RaiseQuitFlag(kJob);
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine->HttpGet(m_server.BaseUrl() + "/solr/one", response), 995));
    expect("REST API - Http calls", 2, 2);
    expect("REST API - Data transfered", 2, 2);
    CCounterWorld::Get().Reset();
}

TEST_F(SolrIndexApiPrivateTest, EncodedNamesReachTheServerAsSent)
{
    auto engine = Ready();
    std::string target = "/solr/api/admin/cores";
    for (const char* name : {"Files Index", "a/../b", "q?x=1&y", "c1,c2", "50%"}) {
        std::string encoded;
        ASSERT_FALSE(CSolrUtils::EncodeUrlName(name, encoded).IsError());
        target += "/" + encoded;
    }
    std::string response;
    engine->HttpGet(m_server.BaseUrl() + target, response).IgnoreError(); // unscripted: 404
    ASSERT_EQ(1u, m_server.Targets().size());
    EXPECT_EQ("/solr/api/admin/cores/Files%20Index/a%2F..%2Fb/q%3Fx%3D1%26y/c1%2Cc2/50%25", m_server.Targets()[0]);
}

TEST_F(SolrIndexApiPrivateTest, FailedRepliesKeepTheirBody)
{
    auto engine = Ready();
    struct Case {
        const char* name;
        zutest::SHttpAnswer answer;
        int result;
    } cases[] = {
        {"not found", {404, "text/plain", "no such core", ""}, -404},
        {"server error", {500, "text/plain", "boom", ""}, -500},
        {"redirect not followed", {302, "text/plain", "moved", ""}, -302},
        {"connection reset", {200, "", "", "drop"}, -56},
        {"empty reply", {200, "", "", "empty"}, -52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        m_server.Script("GET", "/solr/t", c.answer);
        std::string response;
        CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/t", response);
        ASSERT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ(c.answer.action.empty() ? c.answer.body : "", response);
        EXPECT_EQ("Error receiving HTTP response [" + std::to_string(c.result) + "], Request [" + m_server.BaseUrl() +
                      "/solr/t], Response [" + response + "]",
                  e.GetMessage());
        EXPECT_EQ(1u, m_server.Requests().size());
    }
    // A positive or zero result is success whatever the body.
    m_server.Script("GET", "/solr/created", zutest::SHttpAnswer{201, "text/plain", "", ""});
    std::string response;
    EXPECT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/created", response).IsError());
}

TEST_F(SolrIndexApiPrivateTest, FileUrlsAndCredentialsNeverReachTheLog)
{
    auto engine = Ready();
    zutest::WriteFile(m_home.File("secret.txt"), "TOPSECRET");
    zutest::CCaptureLog log(0);
    std::string response;
    CZuError e = engine->HttpGet("file://" + m_home.File("secret.txt"), response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-1]"));
    EXPECT_EQ("", response);
    EXPECT_FALSE(log.Writer().Contains("TOPSECRET"));

    m_server.Script("/solr/auth", "<ok/>");
    std::string url = m_server.BaseUrl();
    url.insert(url.find("//") + 2, "admin:hunter2@");
    ASSERT_FALSE(engine->HttpGet(url + "/solr/auth", response).IsError());
    m_server.Script("GET", "/solr/auth", zutest::SHttpAnswer{403, "text/plain", "no", ""});
    e = engine->HttpGet(url + "/solr/auth", response);
    EXPECT_EQ(std::string::npos, e.AsString().find("hunter2"));
    EXPECT_FALSE(log.Writer().Contains("hunter2"));
    EXPECT_TRUE(log.Writer().Contains("Request [" + m_server.BaseUrl() + "/solr/auth]"));

    // The forms that libcurl reads user information from as well.
    const std::string hostPort = m_server.BaseUrl().substr(std::string("http://").size());
    for (const std::string& odd : {"http:/admin:hunter2@" + hostPort, "http:///admin:hunter2@" + hostPort,
                                   "admin:hunter2@" + hostPort}) {
        SCOPED_TRACE(odd);
        m_server.Script("GET", "/solr/odd", zutest::SHttpAnswer{500, "text/plain", "no", ""});
        e = engine->HttpGet(odd + "/solr/odd", response);
        EXPECT_TRUE(e.IsError());
        EXPECT_EQ(std::string::npos, e.AsString().find("hunter2")) << e.AsString();
    }
    EXPECT_FALSE(log.Writer().Contains("hunter2"));
}

// The server's URL is logged at level 1 twice: in the lookup's reply and on
// its own. Neither line, nor the error of a reply that cannot be read, holds
// any part of its user information, whatever marks the password holds.
TEST_F(SolrIndexApiPrivateTest, TheServerUrlsPasswordStaysOutOfTheLookupsLog)
{
    const struct {
        std::string url;
        std::vector<std::string> secrets;
    } cases[] = {
        {"http://admin:hunter2@index:20000", {"admin", "hunter2"}},
        {"https://solradmin:Hunter2=xY@index:20000", {"solradmin", "Hunter2", "xY"}},
        {"https://solr'admin:Hun'ter2@index:20000", {"'admin", "Hun'", "ter2"}},
        {"https://solradmin:Hu\"n<t>er2@index:20000", {"solradmin", "Hu", "er2"}},
        {"solradmin:Hunter2=xY@index:20000", {"solradmin", "Hunter2", "xY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string answer;
        m_central.World().SetStoredProcedure(kUrlProcedure, [&](const std::string&, std::string& reply) {
            reply = answer;
            return 0;
        });
        EVGui::IndexServerList list;
        EVGui::AnalyticsEngine server;
        server.setstring(EVGui::AnalyticsEngine::FIELD_URL, c.url);
        list.getlistobject(EVGui::IndexServerList::FIELD_SERVERS, true)->push_back(server);
        answer = ReplyText(list);
        zutest::CCaptureLog log(7);
        CEngine engine(5, "", "Files Index", nullptr, false);
        ASSERT_FALSE(engine.GetSolrURL().IsError());
        EXPECT_EQ(c.url, engine.GetServerUrl());
        EXPECT_TRUE(log.Writer().Contains("outXML ["));
        EXPECT_TRUE(log.Writer().Contains("Server URL ["));
        // An unreadable reply goes into the error, without the password.
        answer = answer.substr(0, answer.size() - 3);
        CZuError e = engine.GetSolrURL();
        ASSERT_TRUE(e.IsError());
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(std::string::npos, e.AsString().find(secret)) << e.AsString();
            for (const std::string& line : log.Writer().Texts())
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
    }
}

TEST_F(SolrIndexApiPrivateTest, StuckServerIsCutByTheLowSpeedLimit)
{
    m_settings.Set("FileSystemAgent", "nSolrHttpLowSpeedTime", "1");
    auto engine = Ready();
    m_server.Script("GET", "/solr/slow", zutest::SHttpAnswer{200, "", "<x/>", "stall:20"});
    std::string response;
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/slow", response);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-28]"));
}

TEST_F(SolrIndexApiPrivateTest, RepliesBeyondTheSizeBoundFailWithoutBeingKept)
{
    m_settings.Set("FileSystemAgent", "nSolrHttpMaxReplyMB", "1");
    auto engine = Ready();
    const size_t bound = 1u << 20;
    struct Case {
        const char* name;
        size_t size;
        const char* shape;
        bool fails;
    } cases[] = {
        {"at the bound, announced", bound, "", false},
        {"one byte more, announced", bound + 1, "", true},
        {"at the bound, chunked", bound, ",chunked", false},
        {"far more, chunked", 16 * bound, ",chunked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        m_server.Script("GET", "/solr/big",
                        zutest::SHttpAnswer{200, "application/xml", "<r/>", "large:" + std::to_string(c.size) + c.shape});
        std::string response;
        zutest::CCaptureLog log(7);
        CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/big", response);
        if (!c.fails) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(c.size, response.size());
            // A debug level, and only the start of the body.
            for (const std::string& text : log.Writer().Texts()) EXPECT_GT(4096u + 200, text.size());
            EXPECT_TRUE(log.Writer().Contains("... [" + std::to_string(c.size) + " bytes]"));
            continue;
        }
        ASSERT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-63]")) << e.GetMessage().substr(0, 200);
        EXPECT_NE(std::string::npos, e.GetMessage().find("1048576 bytes")) << e.GetMessage().substr(0, 200);
        EXPECT_GE(bound, response.size());
        EXPECT_GT(4096u + 400, e.GetMessage().size());
    }
    // The default bound is 64 MiB.
    m_settings.Set("FileSystemAgent", "nSolrHttpMaxReplyMB", "0");
    m_server.Script("GET", "/solr/huge", zutest::SHttpAnswer{200, "application/xml", "", "large:" + std::to_string(64 * bound + 1)});
    std::string response;
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/huge", response);
    EXPECT_NE(std::string::npos, e.GetMessage().find("more than the bound of 67108864 bytes")) << e.GetMessage().substr(0, 200);
}

TEST_F(SolrIndexApiPrivateTest, AHelperWithoutTheBoundedEntryIsStillUsedAndItsRepliesChecked)
{
    m_settings.Set("FileSystemAgent", "nSolrHttpMaxReplyMB", "1");
    InstallHelper(zutest::HttpGetPlainPluginPath());
    auto engine = Ready();
    m_server.Script("GET", "/solr/small", zutest::SHttpAnswer{200, "application/xml", "<ok/>", ""});
    m_server.Script("GET", "/solr/big", zutest::SHttpAnswer{200, "application/xml", "", "large:" + std::to_string((1u << 20) + 1)});
    std::string response;
    ASSERT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/small", response).IsError());
    EXPECT_EQ("<ok/>", response);
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/big", response);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-63]")) << e.GetMessage().substr(0, 200);
}

TEST_F(SolrIndexApiPrivateTest, TheTotalTimeoutEndsATricklingReply)
{
    m_settings.Set("FileSystemAgent", "nSolrHttpTotalTimeout", "1");
    auto engine = Ready();
    // 2 bytes a second: never slow enough for the low-speed limit.
    m_server.Script("GET", "/solr/trickle", zutest::SHttpAnswer{200, "application/xml", std::string(200, 'x'), "trickle:2"});
    std::string response;
    auto start = std::chrono::steady_clock::now();
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/trickle", response);
    EXPECT_GT(std::chrono::seconds(10), std::chrono::steady_clock::now() - start);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-28]")) << e.GetMessage();
    EXPECT_NE(std::string::npos, e.GetMessage().find("at most 1000 ms")) << e.GetMessage();
}

TEST_F(SolrIndexApiPrivateTest, AStopDuringATricklingReplyEndsIt)
{
    KXJobCtrlClient control(kJob);
    auto engine = Ready(&control);
    // The first calls answer "go on": the one before the request and those
    // of its first second; from then on the job is to stop.
    m_jobs.World().RaiseQuitFlag(kJob, 6);
    m_server.Script("GET", "/solr/trickle", zutest::SHttpAnswer{200, "application/xml", std::string(200, 'x'), "trickle:2"});
    std::string response;
    zutest::CCaptureLog log(0);
    auto start = std::chrono::steady_clock::now();
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/trickle", response);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995)) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("Interrupted by Job Manager"));
    EXPECT_LE(6, m_jobs.World().CallCount("checkQuitFlag", kJob));
    // Five checks at most 200 ms apart, then the stop within one more.
    EXPECT_GT(std::chrono::seconds(5), took);
    EXPECT_GT(200u, response.size());
}

TEST_F(SolrIndexApiPrivateTest, EncodingsNotAskedForAreRefused)
{
    auto engine = Ready();
    const std::string body = "<reply>" + std::string(3000, 'a') + "</reply>";
    for (const char* shape : {"gzip", "gzip,chunked"}) {
        SCOPED_TRACE(shape);
        m_server.Reset();
        m_server.Script("GET", "/solr/z", zutest::SHttpAnswer{200, "application/xml", body, shape});
        std::string response;
        CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/z", response);
        EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-61]")) << e.GetMessage();
        EXPECT_NE(std::string::npos, e.GetMessage().find("Content-Encoding [gzip] was not asked for")) << e.GetMessage();
        ASSERT_EQ(1u, m_server.Requests().size());
    }
    // Asked for gzip: libcurl decodes it.
    m_settings.Set("FileSystemAgent", "sSolrHttpAcceptEncoding", "gzip");
    m_server.Script("GET", "/solr/z", zutest::SHttpAnswer{200, "application/xml", body, "gzip,chunked"});
    std::string response;
    ASSERT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/z", response).IsError());
    EXPECT_EQ(body, response);
}

TEST_F(SolrIndexApiPrivateTest, QuitFlagStopsARequestBeforeItIsSent)
{
    KXJobCtrlClient control(kJob);
    m_jobs.World().RaiseQuitFlag(kJob);
    // Asked first: without the entry and the counters the answer is still 995.
    CEngine unloaded(5, "", "Files Index", &control, false);
    std::string response = "kept";
    EXPECT_TRUE(FXErrorUtil::IsWin32(unloaded.HttpGet(m_server.BaseUrl() + "/solr/q", response), 995));

    auto engine = Ready(&control);
    zutest::CCaptureLog log(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine->HttpGet(m_server.BaseUrl() + "/solr/q", response), 995));
    EXPECT_EQ("kept", response);
    EXPECT_TRUE(log.Writer().Contains("Interrupted by Job Manager"));
    EXPECT_EQ(0u, engine->GetHttpCallCounter()->GetCount());
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SolrIndexApiPrivateTest, ServerUrlFromTheCentralServer)
{
    std::string sent;
    m_central.World().SetStoredProcedure(kUrlProcedure, [&](const std::string& request, std::string& reply) {
        sent = request;
        EVGui::IndexServerList list;
        EVGui::AnalyticsEngine first, second;
        first.setstring(EVGui::AnalyticsEngine::FIELD_URL, "http://first:20000");
        first.setint64(EVGui::AnalyticsEngine::FIELD_INDEX_SERVER_ID, 0x100000007LL);
        second.setstring(EVGui::AnalyticsEngine::FIELD_URL, "http://second:20000");
        list.getlistobject(EVGui::IndexServerList::FIELD_SERVERS, true)->push_back(first);
        list.getlistobject(EVGui::IndexServerList::FIELD_SERVERS, true)->push_back(second);
        reply = ReplyText(list);
        return 0;
    });
    CEngine engine(0xFFFFFFFEu, "", "Files Index", nullptr, false);
    ASSERT_FALSE(engine.GetSolrURL().IsError());
    EXPECT_EQ("http://first:20000", engine.GetServerUrl());
    EXPECT_EQ(7, engine.GetIndexServerId());

    EVGui::AnalyticsEngineClientID expected;
    KxEntities::ClientEntity client;
    client.setint64(KxEntities::ClientEntity::FIELD_CLIENT_ID, -2); // the 32-bit id narrowed to signed
    expected.setobject(EVGui::AnalyticsEngineClientID::FIELD_CLIENT, client);
    EXPECT_EQ(ReplyText(expected), sent);
    ASSERT_EQ(1u, m_central.World().StoredProcedureCalls().size());
    EXPECT_EQ(kUrlProcedure, m_central.World().StoredProcedureCalls()[0].procedure);
}

TEST_F(SolrIndexApiPrivateTest, ServerUrlFailures)
{
    CEngine engine(5, "", "Files Index", nullptr, false);
    CZuError e = engine.GetSolrURL();
    EXPECT_EQ("Failed to get solr URL. DB returned [1168]", e.GetMessage());

    std::string answer;
    m_central.World().SetStoredProcedure(kUrlProcedure, [&](const std::string&, std::string& reply) {
        reply = answer;
        return 0;
    });
    answer = "<not a message";
    e = engine.GetSolrURL();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(0u, e.GetMessage().find("Failed to unserialize response xml returned ["));

    answer = ReplyText(EVGui::IndexServerList());
    EXPECT_EQ("Output xml is empty. Unable to get the solr URL", engine.GetSolrURL().GetMessage());

    // A first server without a URL keeps the URL the engine had.
    EVGui::IndexServerList list;
    EVGui::AnalyticsEngine noUrl;
    noUrl.setint64(EVGui::AnalyticsEngine::FIELD_INDEX_SERVER_ID, 3);
    list.getlistobject(EVGui::IndexServerList::FIELD_SERVERS, true)->push_back(noUrl);
    answer = ReplyText(list);
    ASSERT_FALSE(engine.GetSolrURL().IsError());
    EXPECT_EQ("", engine.GetServerUrl());
    EXPECT_EQ(3, engine.GetIndexServerId());
}

TEST_F(SolrIndexApiPrivateTest, CheckOfSeveralCores)
{
    CEngine engine(5, "", "Files Index", nullptr, false);
    struct Case {
        const char* name;
        std::string response;
        std::vector<std::string> cores;
        std::string error; // "" success
        int lastStatus;    // returnVal left in the core status (99: untouched)
    } cases[] = {
        {"all present, case ignored", CoresReply({{"C1", 0, ""}, {"c2", 0, ""}, {"other", 5, "ignored"}}), {"c1", "C2"}, "", 0},
        {"no cores asked", CoresReply({}), {}, "", 99},
        {"unreadable", "<junk", {"c1"}, "Failed to unserialize response xml error [5]", 99},
        {"overall failure first", CoresReply({{"c1", 0, ""}}, 3, "busy"), {"c1"},
         "Solr returned error, returnVal [3] errorMsg [busy]", 99},
        {"core failed", CoresReply({{"c1", -1, "bad core"}}), {"c1"},
         "Solr returned error for core [c1], error [-1] errorMsg [bad core]", -1},
        {"twice, the second fails", CoresReply({{"c1", 0, ""}, {"C1", 4, "late"}}), {"c1"},
         "Solr returned error for core [c1], error [4] errorMsg [late]", 4},
        {"missing", CoresReply({{"c1", 0, ""}}), {"c1", "c3"},
         "Error incorrect response, Core not found in the response, core [c3]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App::SolrIndexBackup reply;
        App::GenericResp status;
        status.setReturnVal(99);
        CZuError e = engine.CheckSolrError(c.cores, c.response, reply, status);
        if (c.error.empty()) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
            EXPECT_EQ(c.error, e.GetMessage());
        }
        EXPECT_EQ(c.lastStatus, status.getReturnVal());
    }
}

TEST_F(SolrIndexApiPrivateTest, CheckOfOneCore)
{
    CEngine engine(5, "", "Files Index", nullptr, false);
    struct Case {
        const char* name;
        std::string response;
        std::string error;
    } cases[] = {
        {"present", CoresReply({{"x", 1, ""}, {"CORE", 0, ""}}), ""},
        {"unreadable", "junk", "Failed to unserialize response xml, error=[5], response=[junk]"},
        {"overall failure", CoresReply({{"core", 0, ""}}, -7, "down"), "Error occurred, returnVal=[-7], errorMsg=[down]"},
        {"failed", CoresReply({{"core", 0, ""}, {"core", 2, "second"}}),
         "Solr returned error for core [core], error [2] errorMsg=[second]"},
        {"missing", CoresReply({{"x", 0, ""}}), "Error incorrect response, Core not found in the response, core [core]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App::SolrIndexBackup reply;
        CZuError e = engine.CheckSolrError("core", c.response, reply);
        EXPECT_EQ(c.error, e.IsError() ? e.GetMessage() : std::string());
    }
}

TEST_F(SolrIndexApiPrivateTest, NothingToCompleteSendsNothing)
{
    {
        CEngine engine(5, "", "Files Index", nullptr, true);
        ASSERT_FALSE(engine.LoadKxCurlWrapper().IsError());
        EXPECT_EQ("", engine.GetFormattedCoreNamesForRestore());
        EXPECT_FALSE(engine.StopRestore().IsError());
        EXPECT_EQ("Files Index", engine.GetCurrentRole());
    }
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST(SolrIndexApiPrivate, QuitCheckAsksEveryThousandthCallOfTheProcess)
{
    citest::InOwnProcess([] {
        zutest::CScopedJobManager jobs;
        KXJobCtrlClient control(kJob);
        CEngine withControl(5, "", "Files Index", &control, false);
        CEngine without(5, "", "Files Index", nullptr, false);
        citest::CMismatches m;
        for (int i = 1; i < 1000; ++i) m.True("call before the 1000th", !withControl.PeriodicQuitCheck().IsError());
        m.Equal("asked before the 1000th", 0, jobs.World().CallCount("checkQuitFlag", kJob));
        jobs.World().RaiseQuitFlag(kJob);
        m.True("the 1000th stops", FXErrorUtil::IsWin32(withControl.PeriodicQuitCheck(), 995));
        m.Equal("asked at the 1000th", 1, jobs.World().CallCount("checkQuitFlag", kJob));
        // The count is the process's: the object without a controller never asks.
        for (int i = 0; i < 1000; ++i) m.True("without a controller", !without.PeriodicQuitCheck().IsError());
        for (int i = 0; i < 999; ++i) m.True("the next 999", !withControl.PeriodicQuitCheck().IsError());
        m.Equal("asked once only", 1, jobs.World().CallCount("checkQuitFlag", kJob));
        return m.Text();
    });
}

class SolrIndexApiPrivateHttpsTest : public SolrIndexApiPrivateTest {
protected:
    bool UseHttps() const override { return true; }
};

TEST_F(SolrIndexApiPrivateHttpsTest, PeerVerificationIsOn)
{
    auto engine = Ready();
    m_server.Script("/solr/tls", "<tls/>");
    std::string response;
    CZuError e = engine->HttpGet(m_server.BaseUrl() + "/solr/tls", response);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-60]")) << e.GetMessage();
    EXPECT_TRUE(m_server.Requests().empty());

    m_settings.Set("FileSystemAgent", "sSolrHttpCAFile", m_server.CertificateFile());
    ASSERT_FALSE(engine->HttpGet(m_server.BaseUrl() + "/solr/tls", response).IsError());
    EXPECT_EQ("<tls/>", response);
    // The certificate names 127.0.0.1, not localhost: the host is checked too.
    std::string byName = m_server.BaseUrl();
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    e = engine->HttpGet(byName + "/solr/tls", response);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-60]")) << e.GetMessage();
}
