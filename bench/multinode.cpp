// The multi-node content-index engine on a role of 8 nodes with 500 cores
// per node and 50 files per core (25 index, 25 configuration), each beside a
// bare loop over the same data:
//  - GetAllFiles of one node's commit-point reply (a callback that counts),
//    beside a walk of the same reply's folders, names and sizes;
//  - CheckCommitStatus(core) for every core of a node (one walk of the
//    role's shared status reply per core, no request within the interval),
//    beside a bare name search of the same reply per core;
//  - 1,000 HttpPost calls with the role's description as body to the
//    loopback server, beside a bare libcurl POST loop with the same body;
//  - the heap memory that the role registry holds per role (1,000 roles of
//    8 nodes, each description saved to its file), as bytes_per_role.
#include "contentindex/KxSolrApiPrivate.h"

#include "appmanager/CentralServerWorld.h"
#include "messages/SolrMessages.h"
#include "testing/InstallationTesting.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

const int kNodes = 8;
const int kCores = 500;
// Each core has two such lists, so one reply holds 500 * 2 * 25 = 25,000 files, the item count of
// one iteration in both file benchmarks.
const int kFilesPerList = 25;
const int kRequests = 1000;
const int kRoles = 1000;
// SWorld and BM_RegistryMemoryPerRole both register the role's description under this number, and
// each does so before the first role is looked up.
const unsigned long kRoleProcedure = 0x1EA5906B;

std::string Text(const CNMessageBase& m)
{
    std::string text;
    m.serialize(text, false);
    return text;
}

// All nodes share one url, so whichever node is addressed, the request goes to the same server.
// Client ids run from 100 to 107 and client names from node0 to node7; SWorld's engine is made for
// node0, the first entry.
std::string RoleDescription(const std::string& url)
{
    App::SolrBackUpResponse response;
    CNMessageList* nodes = response.getlistobject(App::SolrBackUpResponse::FIELD_NODES, true);
    for (int n = 0; n < kNodes; ++n) {
        App::BackUpNodeInfo node;
        node.setint64(App::BackUpNodeInfo::FIELD_CLIENT_ID, 100 + n);
        node.setstring(App::BackUpNodeInfo::FIELD_NODE_NAME, "host" + std::to_string(n) + ":8983");
        node.setstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME, "node" + std::to_string(n));
        node.setstring(App::BackUpNodeInfo::FIELD_URL, url);
        nodes->push_back(node);
    }
    return Text(response);
}

// The sizes differ by one byte from file to file, 4096 to 4120, so a list adds up to 25 * 4096 +
// 300 = 102,700 bytes and the 1,000 lists of a full reply to 102,700,000.
void FillList(CNMessageBase& list, const std::string& folder, const std::string& prefix)
{
    list.setstring(App::SolrIndexFileList::FIELD_FOLDER, folder);
    CNMessageList* files = list.getlistobject(App::SolrIndexFileList::FIELD_FILES, true);
    for (int f = 0; f < kFilesPerList; ++f) {
        App::SolrFileDetail d;
        d.setstring(App::SolrFileDetail::FIELD_NAME, prefix + std::to_string(f));
        d.setstring(App::SolrFileDetail::FIELD_ENTRY_TEXT, prefix + std::to_string(f));
        d.setint64(App::SolrFileDetail::FIELD_SIZE, 4096 + f);
        files->push_back(d);
    }
}

// One node's commit-point reply; with files false, the status reply.
App::SolrIndexBackup NodeReply(bool files)
{
    App::SolrIndexBackup reply;
    for (int c = 0; c < kCores; ++c) {
        App::SolrCoreIndex core;
        std::string name = "core_" + std::to_string(c);
        core.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, name);
        // The cores are dealt round 20 collections, 25 cores to each: core_0, core_20, core_40 and
        // so on share collection_0.
        core.setstring(App::SolrCoreIndex::FIELD_COLLECTION, "collection_" + std::to_string(c % 20));
        // Status 0 in every core lets the status benchmarks run their whole loop: the bare search
        // counts any other value as failed.
        App::GenericResp::SetStatus(*core.resp(), 0, "");
        if (files) {
            // The index folder ends in a slash and the configuration folder does not, so a walk of
            // the reply meets both forms.
            FillList(*core.indexFiles(), "/var/solr/data/" + name + "/data/index/", "_seg");
            FillList(*core.configFiles(), "/var/solr/data/" + name + "/conf", "conf");
        }
        reply.cores()->push_back(core);
    }
    return reply;
}

// The heap's bytes in use: resident pages would hide what the earlier
// benchmarks freed and the heap now reuses.
long long HeapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

// Given to the role info as its clock, this makes no time pass between two checks, however long
// the benchmark runs.
long long FixedNow() { return 1000; }

// The loopback server, the helper library in a base home, the management
// server's description of the role, and one initialized engine of node 0.
struct SWorld {
    zutest::CScopedInstallation installation;
    zutest::CTempDir home;
    zutest::CTempDir metadata;
    zutest::CLoopbackHttpServer server;
    std::string description;
    std::unique_ptr<CKxSolrApiPrivate> engine;
    std::string error;

    SWorld()
    {
        // The server starts first because its base url goes into the role's description below.
        error = server.Start(false);
        if (!error.empty()) return;
        std::filesystem::copy_file(zutest::HttpGetPluginPath(), home.File("libhttpget.so"));
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.baseHomeDirectory = home.Path();
        installation.World().DefineInstance(instance);
        description = RoleDescription(server.BaseUrl());
        // The lambda holds its own copy of the text. The registration is made on an object that
        // does not belong to this SWorld, so a reference to description could outlive the member.
        std::string text = description;
        CCentralServerWorld::Get().SetStoredProcedure(kRoleProcedure, [text](const std::string&, std::string& reply) {
            reply = text;
            return 0;
        });
        // The benchmark library may call a function several times to settle its iteration count,
        // and each call builds a new SWorld. A new role name each time keeps the engine from
        // meeting role info registered for an earlier world, whose server and metadata directory
        // are gone.
        static int s_role = 0;
        std::string role = "Bench Role " + std::to_string(++s_role);
        engine.reset(new CKxSolrApiPrivate(5, "", metadata.Path(), role, "node0", nullptr));
        CZuError e = engine->Initialize();
        if (e.IsError()) error = e.AsString();
    }
};

// Does next to nothing per file, so that the time measured is that of GetAllFiles, and returns
// success each time, so it gives the walk no reason to stop early.
class CCounting : public CSolrItemCallBack {
public:
    CZuError OnItem(const boost::shared_ptr<FileDetail>& file) override
    {
        bytes += file->m_llSize;
        ++count;
        return CZuError::Success();
    }
    long long bytes = 0;
    long long count = 0;
};

void BM_GetAllFilesOneNode(benchmark::State& state)
{
    SWorld world;
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    App::SolrIndexBackup reply = NodeReply(true);
    for (auto _ : state) {
        // A new counter for each pass, so the totals are those of one reply.
        CCounting counting;
        CZuError e = world.engine->GetAllFiles(reply, counting);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        benchmark::DoNotOptimize(counting.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCores * kFilesPerList * 2);
}
BENCHMARK(BM_GetAllFilesOneNode)->Unit(benchmark::kMillisecond);

// The floor for GetAllFiles: it reads the same fields but makes no file object and calls nothing
// back. The lists are dereferenced without a null test, which relies on NodeReply(true) having
// filled both for every core.
void BM_BareFileFieldsOneNode(benchmark::State& state)
{
    App::SolrIndexBackup reply = NodeReply(true);
    for (auto _ : state) {
        long long sum = 0;
        for (const CNMessageBase& core : *App::SolrIndexBackup::Cores(reply)) {
            for (const CNMessageBase* list : {App::SolrCoreIndex::IndexFiles(core), App::SolrCoreIndex::ConfigFiles(core)}) {
                std::string folder = App::SolrIndexFileList::Folder(list);
                for (const CNMessageBase& file : *App::SolrIndexFileList::Files(list)) {
                    // The folder is read once per list but its length is added per file, as if for
                    // a full path. For _seg0 of core_0 that is 33 + 5 + 4096 = 4134.
                    sum += static_cast<long long>(folder.size() + App::SolrFileDetail::Name(file).size()) +
                           App::SolrFileDetail::Size(file);
                }
            }
        }
        // Without a use of the sum the compiler could drop the loop that is being timed.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCores * kFilesPerList * 2);
}
BENCHMARK(BM_BareFileFieldsOneNode)->Unit(benchmark::kMillisecond);

void BM_CheckCommitStatusEveryCore(benchmark::State& state)
{
    SWorld world;
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    // One real status request fills the role's reply; the clock then stays
    // inside the interval, so the checks only judge it.
    world.engine->GetRoleInfo()->SetClock(FixedNow);
    // The answer must be in place before the first check asks for it, and the query names node0,
    // the node the engine was made for.
    world.server.Script("POST", "/solr/api/admin/operations/backup/status?nodeName=node0",
                        zutest::SHttpAnswer{200, "application/xml", Text(NodeReply(false)), ""});
    CZuError first = world.engine->CheckCommitStatus();
    if (first.IsError()) {
        state.SkipWithError(first.AsString().c_str());
        return;
    }
    // Built ahead of the timed loop, so that no string building is measured; the names must match
    // those of NodeReply.
    std::vector<std::string> cores;
    for (int c = 0; c < kCores; ++c) cores.push_back("core_" + std::to_string(c));
    for (auto _ : state) {
        for (const std::string& core : cores) {
            CZuError e = world.engine->CheckCommitStatus(core);
            if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * kCores);
}
BENCHMARK(BM_CheckCommitStatusEveryCore)->Unit(benchmark::kMillisecond);

void BM_BareStatusSearchEveryCore(benchmark::State& state)
{
    App::SolrIndexBackup reply = NodeReply(false);
    std::vector<std::string> cores;
    for (int c = 0; c < kCores; ++c) cores.push_back("core_" + std::to_string(c));
    for (auto _ : state) {
        int failed = 0;
        for (const std::string& core : cores) {
            for (const CNMessageBase& entry : *App::SolrIndexBackup::Cores(reply)) {
                // The entries stand in the order of the names searched, so core_0 is found at the
                // first and core_499 at the 500th: 500 * 501 / 2 = 125,250 name comparisons per
                // iteration.
                if (App::SolrCoreIndex::CoreName(entry) != core) continue;
                failed += App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(entry)) != 0;
                break;
            }
        }
        benchmark::DoNotOptimize(failed);
    }
    state.SetItemsProcessed(state.iterations() * kCores);
}
BENCHMARK(BM_BareStatusSearchEveryCore)->Unit(benchmark::kMillisecond);

// Times kRequests POSTs of the description, each round on fresh answers.
template <typename Send> void TimePosts(benchmark::State& state, SWorld& world, Send send)
{
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    const std::string target = "/solr/api/admin/operations/backup/complete";
    const std::string answer = Text(App::SolrIndexBackup());
    for (auto _ : state) {
        // Scripting the 1,000 answers, one for each request that follows, stays out of the
        // measured time. The clock is stopped once per round and not per request, which keeps the
        // cost of stopping it small.
        state.PauseTiming();
        world.server.Reset();
        for (int i = 0; i < kRequests; ++i) world.server.Script("POST", target, zutest::SHttpAnswer{200, "application/xml", answer, ""});
        state.ResumeTiming();
        for (int i = 0; i < kRequests; ++i) {
            if (!send(world.server.BaseUrl() + target)) state.SkipWithError("a request failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_HttpPost1000Requests(benchmark::State& state)
{
    SWorld world;
    zutest::CCaptureLog quiet(-1);
    TimePosts(state, world, [&world](const std::string& url) {
        std::string response;
        return !world.engine->HttpPost(url, world.description, response).IsError();
    });
}
BENCHMARK(BM_HttpPost1000Requests)->Unit(benchmark::kMillisecond)->Iterations(3);

// libcurl's write callback: the data has no terminating zero, hence the explicit length, and
// returning anything but the number of bytes received would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_BareCurlPost1000Requests(benchmark::State& state)
{
    SWorld world;
    // One handle serves all requests, which lets libcurl keep the connection open between them
    // where the server allows it.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/xml");
    TimePosts(state, world, [&world, curl, headers](const std::string& url) {
        std::string response;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl does not copy this body, so it must stay unchanged until the transfer ends;
        // world outlives every call.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, world.description.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(world.description.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        // Set anew for each request, since response is a local that ends with the call.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
        // CURLE_OK tells that the transfer went through; the HTTP status is not looked at.
        return curl_easy_perform(curl) == CURLE_OK;
    });
    // Only after the last request, as the handle refers to this list and does not own it.
    // TimePosts also returns here when the world failed, so both are released then too.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlPost1000Requests)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RegistryMemoryPerRole(benchmark::State& state)
{
    zutest::CTempDir metadata;
    zutest::CCaptureLog quiet(-1);
    std::string text = RoleDescription("http://127.0.0.1:1");
    CCentralServerWorld::Get().SetStoredProcedure(kRoleProcedure, [text](const std::string&, std::string& reply) {
        reply = text;
        return 0;
    });
    // Static, so that role names stay new over rounds and repeated calls alike (Memory Role 2-17
    // is role 17 of round 2). A name used before could find its existing entry and add nothing to
    // the heap.
    static int s_round = 0;
    long long grown = 0;
    for (auto _ : state) {
        ++s_round;
        long long before = HeapInUse();
        for (int r = 0; r < kRoles; ++r) {
            // Released at the end of each pass, so the second heap reading counts what the
            // registry keeps and not what this loop holds.
            CKxSolrRoleInfoPtr info;
            std::string role = "Memory Role " + std::to_string(s_round) + "-" + std::to_string(r);
            CZuError e = CKxSolrApiPrivate::m_sSolrInfo.GetSolrRoleInfoObj(5, role, metadata.Path(), info);
            if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        }
        grown += HeapInUse() - before;
    }
    // Averaged over all rounds: with 3 rounds of 1,000 roles, a growth of 30,000,000 bytes would
    // give 10,000 per role. The description's own size is reported beside it for comparison.
    state.counters["bytes_per_role"] = static_cast<double>(grown) / (static_cast<double>(state.iterations()) * kRoles);
    state.counters["description_bytes"] = static_cast<double>(text.size());
    state.SetItemsProcessed(state.iterations() * kRoles);
}
// The count is fixed because the roles of each round stay in the registry: rounds chosen by
// running time would pile up 1,000 more roles each.
BENCHMARK(BM_RegistryMemoryPerRole)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
