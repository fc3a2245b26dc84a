// The content-index engine's per-request costs, each beside a bare loop:
//  - CheckSolrError over a reply of 10,000 cores, all of them requested,
//    beside one unserialize and one read of every entry's name and status;
//  - 1,000 HttpGet calls to the loopback server (quit check, counters, log
//    lines, the helper library), beside a bare libcurl loop over the same URLs;
//  - 100,000 stand-alone dummy paths parsed, beside a bare Split loop.
#include "contentindex/SolrIndexApiPrivate.h"
#include "contentindex/SolrUtils.h"
#include "foundation/FXString.h"
#include "testing/InstallationTesting.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// These counts are repeated in the benchmark names, such as BM_CheckSolrError10000Cores, so a
// change here calls for renaming those too.
const int kCores = 10000;
const int kRequests = 1000;
const int kPaths = 100000;

std::vector<std::string> CoreNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kCores; ++i) names.push_back("core_" + std::to_string(i));
    return names;
}

// Builds the serialized reply with one entry per name, each with status 0. As the same names are
// later requested, CheckSolrError has to go through all entries without meeting an error.
std::string BigReply(const std::vector<std::string>& names)
{
    App::SolrIndexBackup reply;
    for (const std::string& name : names) {
        App::SolrCoreIndex entry;
        entry.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, name);
        entry.setint64(App::SolrCoreIndex::FIELD_GENERATION, 12);
        App::GenericResp::SetStatus(*entry.resp(), 0, "");
        reply.cores()->push_back(entry);
    }
    std::string text;
    reply.serialize(text, false);
    return text;
}

void BM_CheckSolrError10000Cores(benchmark::State& state)
{
    std::vector<std::string> names = CoreNames();
    std::string response = BigReply(names);
    CSolrIndexApiPrivate engine(5, "", "Files Index", nullptr, false);
    for (auto _ : state) {
        // The reply and status are new in each iteration, so nothing parsed earlier carries over
        // and the cost of filling them is counted.
        App::SolrIndexBackup reply;
        App::GenericResp status;
        CZuError e = engine.CheckSolrError(names, response, reply, status);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations() * kCores);
}
BENCHMARK(BM_CheckSolrError10000Cores)->Unit(benchmark::kMillisecond);

void BM_BareReplyFieldsOnce(benchmark::State& state)
{
    std::string response = BigReply(CoreNames());
    for (auto _ : state) {
        App::SolrIndexBackup reply;
        reply.unserialize(response);
        long long sum = 0;
        // Reads the name and status of each entry once, the least work any check of the reply
        // needs. Adding them into sum gives the reads a result that the compiler must keep.
        for (const CNMessageBase& entry : *App::SolrIndexBackup::Cores(reply)) {
            sum += static_cast<long long>(App::SolrCoreIndex::CoreName(entry).size());
            sum += App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(entry));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCores);
}
BENCHMARK(BM_BareReplyFieldsOnce)->Unit(benchmark::kMillisecond);

// One loopback server and a base home holding the helper for the HTTP runs.
struct SLoopback {
    zutest::CScopedInstallation installation;
    zutest::CTempDir home;
    zutest::CLoopbackHttpServer server;
    std::string error;
    SLoopback()
    {
        // A constructor can't return the failure, so the text is kept in error, and TimeRequests
        // looks at it before sending anything.
        error = server.Start(false);
        // The helper is copied into the home folder before the instance naming that folder is
        // defined. copy_file throws if the copy fails, which ends the construction.
        std::filesystem::copy_file(zutest::HttpGetPluginPath(), home.File("libhttpget.so"));
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.baseHomeDirectory = home.Path();
        installation.World().DefineInstance(instance);
    }
    std::vector<std::string> ScriptedUrls()
    {
        std::vector<std::string> urls;
        // The reset comes before the scripting, so each round sets up its own answers: one per
        // URL, from core_0 to core_999. BaseUrl is asked here, after the constructor has started
        // the server.
        server.Reset();
        for (int i = 0; i < kRequests; ++i) {
            std::string target = "/solr/api/admin/cores/core_" + std::to_string(i);
            server.Script(target, "<msg name=\"App::SolrIndexBackup\" family=\"30\" type=\"633\"/>");
            urls.push_back(server.BaseUrl() + target);
        }
        return urls;
    }
};

// Times kRequests calls of send(url), each round on freshly scripted answers.
template <typename Send> void TimeRequests(benchmark::State& state, SLoopback& loopback, Send send)
{
    // Without a running server there is nothing to measure, so the benchmark is marked as failed
    // and left before its loop starts.
    if (!loopback.error.empty()) {
        state.SkipWithError(loopback.error.c_str());
        return;
    }
    for (auto _ : state) {
        // Scripting a thousand answers is kept off the clock, so only the requests themselves are
        // timed.
        state.PauseTiming();
        std::vector<std::string> urls = loopback.ScriptedUrls();
        state.ResumeTiming();
        for (const std::string& url : urls) {
            if (!send(url)) state.SkipWithError("a request failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_HttpGet1000Requests(benchmark::State& state)
{
    SLoopback loopback;
    zutest::CCaptureLog quiet(-1);
    CSolrIndexApiPrivate engine(5, "", "Files Index", nullptr, false);
    // Loading the helper and setting up the counters happens before the timing, so the first
    // request does not carry that one-time cost.
    if (engine.LoadKxCurlWrapper().IsError() || engine.InitializePerformanceCounters().IsError()) {
        state.SkipWithError("the helper library does not load");
        return;
    }
    // The lambda holds engine by reference, which is fine because TimeRequests finishes before
    // this function returns.
    TimeRequests(state, loopback, [&engine](const std::string& url) {
        std::string response;
        return !engine.HttpGet(url, response).IsError();
    });
}
BENCHMARK(BM_HttpGet1000Requests)->Unit(benchmark::kMillisecond)->Iterations(3);

// libcurl may deliver one body in several pieces, so each is appended. The return value must equal
// the number of bytes handed in, as anything else makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_BareCurl1000Requests(benchmark::State& state)
{
    SLoopback loopback;
    TimeRequests(state, loopback, [](const std::string& url) {
        std::string response;
        // A new handle per request means that no connection is reused: each call pays for
        // connecting, sending and tearing down.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals, for instance for timeouts during name lookup, which
        // matters in a process with other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
        // CURLE_OK speaks of the transfer alone. CURLOPT_FAILONERROR is not set, so the HTTP
        // status plays no part in the result.
        bool ok = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        return ok;
    });
}
BENCHMARK(BM_BareCurl1000Requests)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<std::string> DummyPaths()
{
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        // Path 120 becomes /[Files Index]/[core_20]/Config/seg_120/file_120.dat, and path 121 goes
        // to core_21 under Index. One path in ten is a Config path, and those fall only on cores
        // whose number is a multiple of ten.
        paths.push_back("/[Files Index]/[core_" + std::to_string(i % 100) + "]/" + (i % 10 == 0 ? "Config" : "Index") +
                        "/seg_" + std::to_string(i) + "/file_" + std::to_string(i) + ".dat");
    }
    return paths;
}

void BM_ParseDummyPaths100000(benchmark::State& state)
{
    std::vector<std::string> paths = DummyPaths();
    // One object takes all the paths in turn, so the time holds no construction per path, and
    // m_strFilePath is read right after each parse, before the next one starts.
    RestoreFileDetail d;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            bool skip = false;
            CZuError e = d.ParseDummyFilePath(p, skip);
            if (e.IsError()) state.SkipWithError("parse failed");
            total += d.m_strFilePath.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_ParseDummyPaths100000)->Unit(benchmark::kMillisecond);

void BM_BareSplit100000(benchmark::State& state)
{
    std::vector<std::string> paths = DummyPaths();
    std::vector<std::string> parts;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            // Drops the previous path's parts but keeps the vector's capacity, so the total counts
            // each path's own parts.
            parts.clear();
            // substr(1) removes the leading slash, so the first part is the bracketed name and not
            // the empty text before it. The shortened copy is part of the measured time.
            FXString::Split(p.substr(1), "/", parts, 0);
            total += parts.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_BareSplit100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
