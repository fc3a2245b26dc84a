/*
 * Tests the engine's requests to a role's server and the curl wrapper beneath them, against the
 * fixture's loopback server. A test defines a role, has Ready build and initialize an engine for
 * it, scripts the server's answers, and then checks the returned error, the reply and the requests
 * the server recorded. Role descriptions stay registered for the life of the process, so every
 * test uses a role name of its own. The last tests drive the wrapper directly, without a role,
 * over http and over https.
 */
#include "KxSolrTestSupport.h"

#include "httpwrap/KXLibCurl.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kxtest;

namespace {

class KxSolrRequestsTest : public CKxSolrFixture {
protected:
    // Checks with EXPECT because ASSERT needs a void function, so an engine comes back even when
    // Initialize fails.
    std::unique_ptr<CKxEngine> Ready(const std::string& role, const std::string& node, KXJobCtrlClient* control = nullptr)
    {
        std::unique_ptr<CKxEngine> engine(new CKxEngine(7, "", m_metadata.Path(), role, node, control));
        CZuError e = engine->Initialize();
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return engine;
    }
};

TEST_F(KxSolrRequestsTest, InitializeBindsTheRoleServerAndNodeHost)
{
    TwoNodeRole("Req Init");
    // The role spells this node nodeB, so the lookup ignores letter case; its host comes from
    // "hostB:8983" with the port cut off.
    std::unique_ptr<CKxEngine> engine = Ready("Req Init", "NODEB");
    EXPECT_TRUE(engine->IsInitialized());
    EXPECT_EQ(m_server.BaseUrl(), engine->GetServerUrl());
    EXPECT_EQ("hostB", engine->GetNodeHostName());
    std::vector<std::string> nodes;
    engine->GetNodes(nodes);
    EXPECT_EQ((std::vector<std::string>{"nodeA", "nodeB"}), nodes);

    // No node name: no host looked up.
    std::unique_ptr<CKxEngine> bare = Ready("Req Init", "");
    EXPECT_EQ("", bare->GetNodeHostName());

    // A node the role does not have: the host lookup's error, not initialized.
    CKxEngine stranger(7, "", m_metadata.Path(), "Req Init", "nodeZ", nullptr);
    CZuError e = stranger.Initialize();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_FALSE(stranger.IsInitialized());
}

TEST_F(KxSolrRequestsTest, PostSendsTheBodyAsXmlAndReadsTheReply)
{
    TwoNodeRole("Req Post");
    std::unique_ptr<CKxEngine> engine = Ready("Req Post", "nodeA");
    EXPECT_EQ("", engine->ContentTypeHeader());
    ScriptPost("/any?x=1", "<reply one/>");
    ScriptPost("/any?x=1", "<reply two/>");
    // A filled string shows that the reply replaces what the caller passed in instead of being
    // appended to it.
    std::string response = "stale";
    ASSERT_FALSE(engine->HttpPost(m_server.BaseUrl() + "/any?x=1", "<body \xC3\xA9/>\n", response).IsError());
    EXPECT_EQ("<reply one/>", response);
    EXPECT_EQ("Content-Type: application/xml", engine->ContentTypeHeader());
    ASSERT_FALSE(engine->HttpPost(m_server.BaseUrl() + "/any?x=1", "", response).IsError());
    EXPECT_EQ("<reply two/>", response);

    std::vector<zutest::SHttpRequest> requests = m_server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/any?x=1", requests[0].target);
    EXPECT_EQ("application/xml", requests[0].contentType);
    EXPECT_EQ("<body \xC3\xA9/>\n", requests[0].body);
    EXPECT_EQ("application/xml", requests[1].contentType);
    EXPECT_EQ("", requests[1].body);
}

TEST_F(KxSolrRequestsTest, PostFailures)
{
    TwoNodeRole("Req Fail");
    std::unique_ptr<CKxEngine> engine = Ready("Req Fail", "nodeA");
    std::string response;

    ScriptPost("/err", "server says no", 500);
    CZuError e = engine->HttpPost(m_server.BaseUrl() + "/err", "<b/>", response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    // The message quotes the request body and the status, but not the server's text: Response
    // stays empty although the server sent "server says no".
    EXPECT_EQ("HTTP POST failed. Request [<b/>], Response [], retCode [500]", e.GetMessage());

    // A redirect is not followed.
    m_server.Script("POST", "/moved", zutest::SHttpAnswer{302, "text/plain", "", ""});
    EXPECT_TRUE(engine->HttpPost(m_server.BaseUrl() + "/moved", "<b/>", response).IsError());

    // A URL of 64 KiB or more is refused before anything is copied or sent.
    std::string longUrl = m_server.BaseUrl() + "/";
    // Pads the URL to exactly 65536 characters, the shortest length that is refused.
    longUrl.append(65536 - longUrl.size(), 'a');
    e = engine->HttpPost(longUrl, "<b/>", response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(2u, m_server.Requests().size());
}

TEST_F(KxSolrRequestsTest, AStopRequestSendsNothing)
{
    TwoNodeRole("Req Quit");
    const LONGLONG job = 4501;
    KXJobCtrlClient control(job);
    std::unique_ptr<CKxEngine> engine = Ready("Req Quit", "nodeA", &control);
    // Raised only after Initialize, so HttpPost is the call that meets it; 995 instead of 774
    // tells a stop from a failed request.
    m_jobs.World().RaiseQuitFlag(job);
    std::string response;
    CZuError e = engine->HttpPost(m_server.BaseUrl() + "/x", "<b/>", response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995));
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(KxSolrRequestsTest, PostRepliesAreBoundedInSizeTimeAndEncoding)
{
    TwoNodeRole("Req Bounds");
    // A bound of 1 MB is the 1048576 bytes in the cases below, and a total timeout of 1 is their
    // 1000 ms.
    m_settings.Set("FileSystemAgent", "nSolrHttpMaxReplyMB", "1").Set("FileSystemAgent", "nSolrHttpTotalTimeout", "1");
    std::unique_ptr<CKxEngine> engine = Ready("Req Bounds", "nodeA");
    struct Case {
        const char* name;
        std::string action;
        int code;
        // The two oversized replies fail with different texts: an announced length can be refused
        // by itself, while a chunked reply carries no length and can only be measured as it
        // arrives.
        const char* reason;
    } cases[] = {
        {"at the size bound", "large:1048576", 0, ""},
        {"beyond it, announced", "large:1048577", 63, "more than the bound of 1048576 bytes"},
        {"beyond it, chunked", "large:4194304,chunked", 63, "larger than the bound of 1048576 bytes"},
        {"gzip not asked for", "gzip", 61, "Content-Encoding [gzip] was not asked for"},
        {"trickling past the total time", "trickle:2", 28, "at most 1000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Reset();
        m_server.Script("POST", "/b", zutest::SHttpAnswer{200, "application/xml", "<r/>", c.action});
        std::string response;
        CZuError e = engine->HttpPost(m_server.BaseUrl() + "/b", "<b/>", response);
        if (c.code == 0) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(1048576u, response.size());
            continue;
        }
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        // A position of 0 means the message starts with this text. The status is 200 because the
        // headers had arrived before the transfer was given up.
        EXPECT_EQ(0u, e.GetMessage().find("HTTP POST failed. Request [<b/>], Response [], retCode [200]: ")) << e.GetMessage();
        EXPECT_NE(std::string::npos, e.GetMessage().find(c.reason)) << e.GetMessage();
        EXPECT_EQ(c.code, engine->Curl().GetCurlCode());
    }
}

TEST_F(KxSolrRequestsTest, AStopDuringATricklingReplyEndsThePost)
{
    TwoNodeRole("Req Stop");
    const LONGLONG job = 4502;
    KXJobCtrlClient control(job);
    std::unique_ptr<CKxEngine> engine = Ready("Req Stop", "nodeA", &control);
    m_jobs.World().RaiseQuitFlag(job, 6);
    // The 200 bytes trickle out, so the stop has to be noticed while the reply is still arriving
    // and not just before sending.
    m_server.Script("POST", "/t", zutest::SHttpAnswer{200, "application/xml", std::string(200, 'x'), "trickle:2"});
    std::string response;
    auto start = std::chrono::steady_clock::now();
    CZuError e = engine->HttpPost(m_server.BaseUrl() + "/t", "<b/>", response);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995)) << e.AsString();
    EXPECT_GT(std::chrono::seconds(5), std::chrono::steady_clock::now() - start);
}

TEST_F(KxSolrRequestsTest, TheBodyAndTheUrlsInItStayOutOfTheLog)
{
    std::string url = m_server.BaseUrl();
    url.insert(url.find("//") + 2, "admin:hunter2@");
    DefineRole("Req Secret", BackupResponse({{1, "hostA", "nodeA", url}}));
    std::unique_ptr<CKxEngine> engine = Ready("Req Secret", "nodeA");
    ScriptPost("/s", "<ok/>");
    zutest::CCaptureLog log(7);
    std::string response;
    ASSERT_FALSE(engine->HttpPost(url + "/s", "<role url=\"" + url + "\"/>" + std::string(10000, 'b'), response).IsError());
    EXPECT_FALSE(log.Writer().Contains("hunter2"));
    // The body is 11 characters up to the URL, the URL, 3 closing characters and 10000 letters,
    // hence 10014 plus the URL's length. The log gives this full size in place of the part it cuts
    // off.
    EXPECT_TRUE(log.Writer().Contains("... [" + std::to_string(10014 + url.size()) + " bytes]"));
    for (const std::string& text : log.Writer().Texts()) EXPECT_GT(4096u + 200, text.size());
}

TEST_F(KxSolrRequestsTest, ParseResultJudgesTheRequestThenEachCore)
{
    TwoNodeRole("Req Parse");
    std::unique_ptr<CKxEngine> engine = Ready("Req Parse", "nodeA");
    App::SolrIndexBackup reply;
    App::GenericResp core;
    // A marker value: where ParseResult does not write to core, 42 is still there afterwards.
    core.setReturnVal(42);

    CZuError e = engine->ParseResult(FailedReply(3, "busy"), reply, core);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Error occurred, returnVal=[3], errorMsg=[busy]", e.GetMessage());
    EXPECT_EQ(42, core.getReturnVal()); // untouched

    // The request itself succeeded, so the cores are judged: c1 passes, and c2 with -2 decides the
    // result and is what core receives.
    e = engine->ParseResult(citest::Reply({citest::Core("c1", 1), citest::Core("c2", 1, -2, "exists"), citest::Core("c3", 1)}),
                            reply, core);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Solr returned error, error [-2] errorMsg=[exists]", e.GetMessage());
    EXPECT_EQ(-2, core.getReturnVal());

    e = engine->ParseResult("<broken", reply, core);
    EXPECT_TRUE(e.IsError());
    EXPECT_EQ(0u, e.GetMessage().find("Failed to unserialize response xml, error=["));
    EXPECT_NE(std::string::npos, e.GetMessage().find("], response=[<broken]"));

    // A reply without cores counts as success and leaves core as it was, so a caller cannot read a
    // status from it then.
    core.setReturnVal(42);
    EXPECT_FALSE(engine->ParseResult(citest::Reply({}), reply, core).IsError());
    EXPECT_EQ(42, core.getReturnVal());
}

TEST_F(KxSolrRequestsTest, PhysicalClientIdOfTheLastMatchingNode)
{
    // Matching ignores letter case, so NODEA fits the entries with ids 11 and 13; the later one
    // wins.
    DefineRole("Req Physical", BackupResponse({{11, "h1", "nodeA", "http://x"}, {12, "h2", "other", "http://x"},
                                               {13, "h3", "NodeA", "http://x"}}));
    std::unique_ptr<CKxEngine> engine = Ready("Req Physical", "");
    int id = -1;
    ASSERT_FALSE(engine->GetPhysicalClientID("NODEA", id).IsError());
    EXPECT_EQ(13, id);
    // A name without a match is no error and leaves id alone, so a caller must preset id to notice
    // it.
    id = -1;
    ASSERT_FALSE(engine->GetPhysicalClientID("none", id).IsError());
    EXPECT_EQ(-1, id);
}

TEST_F(KxSolrRequestsTest, AnEngineWithoutItsRoleRefusesEveryRequest)
{
    CKxEngine engine(7, "", m_metadata.Path(), "Req Never", "nodeA", nullptr);
    App::SolrIndexBackup reply;
    citest::CRecorder files;
    std::string host;
    int id = 0;
    // The braced list is built before the loop starts, so all eight calls have run by the first
    // check.
    for (CZuError e : {engine.CreateCommitPointAndGetFiles(reply), engine.CheckCommitStatus(), engine.CheckCommitStatus("c"),
                       engine.DeleteCommitPoint(), engine.GetMetaDataFiles(files), engine.CleanupMetadata(),
                       engine.GetHostName("nodeA", host), engine.GetPhysicalClientID("nodeA", id)}) {
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ("Solr API object is not initialized", e.GetMessage());
    }
    std::string response;
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine.HttpPost(m_server.BaseUrl() + "/x", "", response), 774));
    EXPECT_TRUE(m_server.Requests().empty());
}

class KxLibCurlTest : public citest::CContentIndexFixture {};

TEST_F(KxLibCurlTest, TheVerboseTraceKeepsCredentialsOut)
{
    m_server.Script("POST", "/v", zutest::SHttpAnswer{200, "application/xml", "<ok/>", ""});
    std::string url = m_server.BaseUrl();
    url.insert(url.find("//") + 2, "admin:hunter2@");
    KXLibCurl curl;
    ASSERT_TRUE(curl.KXLibCurlInit("Content-Type: application/xml", true, true, nullptr));
    zutest::CCaptureLog log(3);
    ASSERT_TRUE(curl.KXLibCurlSendHttpReq2(KXLibCurl::REQUEST_POST, url + "/v", "<b/>", 4, false, "host", true));
    // The credentials in the URL become an Authorization header, so the trace could show them
    // there as well as in the URL. The header's name is logged without its value.
    EXPECT_TRUE(log.Writer().Contains("curl: Authorization: [not logged]"));
    // Finding ordinary headers proves that the trace was captured, so the absences checked next
    // mean something.
    EXPECT_TRUE(log.Writer().Contains("curl: Accept-Encoding: identity"));
    EXPECT_FALSE(log.Writer().Contains("hunter2"));
    EXPECT_FALSE(log.Writer().Contains("YWRtaW46aHVudGVyMg==")); // base64 of admin:hunter2
}

// The wrapper's transport rules over https: verified unless told whom to trust.
class KxLibCurlTlsTest : public citest::CContentIndexFixture {
protected:
    bool UseHttps() const override { return true; }
};

TEST_F(KxLibCurlTlsTest, VerifiesTheServerAndRefusesToWeakenIt)
{
    m_server.Script("POST", "/tls", zutest::SHttpAnswer{200, "application/xml", "<ok/>", ""});
    m_server.Script("POST", "/tls", zutest::SHttpAnswer{200, "application/xml", "<ok/>", ""});
    {
        KXLibCurl curl;
        ASSERT_TRUE(curl.KXLibCurlInit("Content-Type: application/xml", true, true, nullptr));
        EXPECT_FALSE(curl.KXLibCurlSetAdditionalOptionsIntValue(64 /* CURLOPT_SSL_VERIFYPEER */, 0));
        EXPECT_FALSE(curl.KXLibCurlSetAdditionalOptionsIntValue(81 /* CURLOPT_SSL_VERIFYHOST */, 0));
        EXPECT_FALSE(curl.KXLibCurlSetAdditionalOptionsIntValue(52 /* CURLOPT_FOLLOWLOCATION */, 1));
        // Another option is still accepted, so the refusals above concern those options and not
        // the method as a whole.
        EXPECT_TRUE(curl.KXLibCurlSetAdditionalOptionsIntValue(KXCURLOPT_NOSIGNAL, 1));
        EXPECT_FALSE(curl.KXLibCurlSendHttpReq2(KXLibCurl::REQUEST_POST, m_server.BaseUrl() + "/tls", "<b/>", 4, false, "", false));
        EXPECT_EQ(60, curl.GetCurlCode()); // the peer's certificate was refused
        size_t length = 0;
        EXPECT_EQ(nullptr, curl.GetHttpResponse(length, false));
    }
    // Names the server's own certificate as the CA file. A new wrapper is then initialized, and
    // verification succeeds without being switched off.
    m_settings.Set("FileSystemAgent", "sSolrHttpCAFile", m_server.CertificateFile());
    KXLibCurl curl;
    ASSERT_TRUE(curl.KXLibCurlInit("Content-Type: application/xml", true, true, nullptr));
    ASSERT_TRUE(curl.KXLibCurlSendHttpReq2(KXLibCurl::REQUEST_POST, m_server.BaseUrl() + "/tls", "<b/>", 4, false, "", false));
    EXPECT_EQ(200u, curl.GetHttpErrorCode());
    size_t length = 0;
    EXPECT_STREQ("<ok/>", curl.GetHttpResponse(length, false));
    EXPECT_EQ(5u, length);
    // Another scheme is refused whatever the server.
    EXPECT_FALSE(curl.KXLibCurlSendHttpReq2(KXLibCurl::REQUEST_POST, "file:///etc/passwd", "", 0, true, "", false));
    // A header line cannot smuggle in another header.
    EXPECT_FALSE(curl.KXLibCurlAppendHeader(KXLibCurl::HEADER_REQUEST, "X-A: 1\r\nX-B: 2"));
    std::vector<zutest::SHttpRequest> requests = m_server.Requests();
    // Just the send made with the CA file arrived; the one before it and the file URL left no
    // request.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("application/xml", requests[0].contentType);
    EXPECT_EQ("<b/>", requests[0].body);
}

} // namespace
