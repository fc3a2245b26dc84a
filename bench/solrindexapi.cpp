// The stand-alone content-index interface on a role of 1,000 cores with 100
// files each (90 index, 10 config), each beside a bare loop:
//  - the push enumeration (GetAllFiles) with a callback that only counts,
//    and the pull walk (GetFolder / GetNextFile), beside a bare loop over
//    the same reply's fields that joins each folder and name;
//  - 100,000 restore paths through CSolrIndexApi::ProcessRestorePath once
//    the cores' folders are known, beside a bare Split and join loop.
// Counters: files (or paths) per second, and the resident bytes per file
// that the walk itself adds (the records are released as they go) and that
// the pull walk's own copy of the reply takes.
#include "contentindex/SolrIndexApi.h"
#include "contentindex/SolrIndexApiPrivate.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kCores = 1000;
const int kIndexFiles = 90;
const int kConfigFiles = 10;
const long long kFiles = static_cast<long long>(kCores) * (kIndexFiles + kConfigFiles);
const int kPaths = 100000;

std::string CoreName(int i) { return "core_" + std::to_string(i); }

void FillFiles(CNMessageBase& list, const std::string& folder, const char* stem, int count)
{
    list.setstring(App::SolrIndexFileList::FIELD_FOLDER, folder);
    CNMessageList* files = list.getlistobject(App::SolrIndexFileList::FIELD_FILES, true);
    for (int f = 0; f < count; ++f) {
        App::SolrFileDetail d;
        d.setstring(App::SolrFileDetail::FIELD_NAME, stem + std::to_string(f));
        d.setstring(App::SolrFileDetail::FIELD_ENTRY_TEXT, "e");
        d.setint64(App::SolrFileDetail::FIELD_SIZE, 4096 + f);
        files->push_back(d);
    }
}

const App::SolrIndexBackup& CommitPointReply()
{
    static App::SolrIndexBackup reply = [] {
        App::SolrIndexBackup r;
        for (int i = 0; i < kCores; ++i) {
            App::SolrCoreIndex core;
            core.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, CoreName(i));
            core.setint64(App::SolrCoreIndex::FIELD_GENERATION, 100 + i);
            App::GenericResp::SetStatus(*core.resp(), 0, "");
            FillFiles(*core.indexFiles(), "/srv/solr/" + CoreName(i) + "/data/index/", "_seg", kIndexFiles);
            FillFiles(*core.configFiles(), "/srv/solr/" + CoreName(i) + "/conf", "conf", kConfigFiles);
            r.cores()->push_back(core);
        }
        return r;
    }();
    return reply;
}

const std::string& CommitPointText()
{
    static std::string text = [] {
        std::string t;
        CommitPointReply().serialize(t, false);
        return t;
    }();
    return text;
}

long long ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

// The helper library's entry, answering every request with the commit point.
int AnswerCommitPoint(std::string, std::string& response)
{
    response = CommitPointText();
    return 0;
}

class CBenchEngine : public CSolrIndexApiPrivate {
public:
    CBenchEngine() : CSolrIndexApiPrivate(5, "", "Files Index", nullptr, false) {}
    // The role's cores known and the entry answering in place of a server.
    CZuError Prepare()
    {
        for (int i = 0; i < kCores; ++i) m_vecCoreNames.push_back(CoreName(i));
        m_pfnHttpGet = AnswerCommitPoint;
        return InitializePerformanceCounters();
    }
    // Every core's restore folders known, as after its first status.
    void LearnFolders()
    {
        for (int i = 0; i < kCores; ++i) {
            BasePathsPtr paths(new BasePaths());
            paths->m_strIndexBasePath = "/srv/solr/" + CoreName(i) + "/data/index";
            paths->m_strConfigBasePath = "/srv/solr/" + CoreName(i) + "/conf";
            m_mapCoreBasePaths[CoreName(i)] = paths;
        }
    }
};

class CCounting : public CSolrItemCallBack {
public:
    CZuError OnItem(const boost::shared_ptr<FileDetail>& file) override
    {
        ++count;
        bytes += file->m_strPath.size();
        return CZuError::Success();
    }
    long long count = 0;
    size_t bytes = 0;
};

void BM_PushEnumeration(benchmark::State& state)
{
    const App::SolrIndexBackup& reply = CommitPointReply();
    CSolrIndexApiPrivate engine(5, "", "Files Index", nullptr, false);
    long long grown = 0;
    for (auto _ : state) {
        CCounting counting;
        long long before = ResidentBytes();
        CZuError e = engine.GetAllFiles(reply, counting);
        grown = ResidentBytes() - before;
        if (e.IsError() || counting.count != kFiles) state.SkipWithError("the enumeration failed");
        benchmark::DoNotOptimize(counting.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["walk_bytes_per_file"] = static_cast<double>(grown) / kFiles;
}
BENCHMARK(BM_PushEnumeration)->Unit(benchmark::kMillisecond);

void BM_PullIterator(benchmark::State& state)
{
    zutest::CCaptureLog quiet(-1);
    long long replyGrown = 0;
    std::unique_ptr<CBenchEngine> engine;
    for (auto _ : state) {
        // A fresh engine for every walk; the last one's reply is released
        // and the next commit point made outside the timing.
        state.PauseTiming();
        engine.reset();
        engine.reset(new CBenchEngine());
        if (engine->Prepare().IsError()) state.SkipWithError("no counters");
        long long before = ResidentBytes();
        std::string folder;
        CZuError e = engine->GetFolder(folder);
        replyGrown = ResidentBytes() - before;
        state.ResumeTiming();
        long long files = 0;
        size_t bytes = 0;
        FileDetail file;
        while (!e.IsError()) {
            while (!engine->GetNextFile(file).IsError()) {
                ++files;
                bytes += file.m_strPath.size();
            }
            e = engine->GetFolder(folder);
        }
        if (!FXErrorUtil::IsWin32(e, 259) || files != kFiles) state.SkipWithError("the walk failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["reply_bytes_per_file"] = static_cast<double>(replyGrown) / kFiles;
}
BENCHMARK(BM_PullIterator)->Unit(benchmark::kMillisecond);

void BM_BareReplyFields(benchmark::State& state)
{
    const App::SolrIndexBackup& reply = CommitPointReply();
    for (auto _ : state) {
        long long files = 0;
        size_t bytes = 0;
        for (const CNMessageBase& core : *App::SolrIndexBackup::Cores(reply)) {
            for (const CNMessageBase* list : {App::SolrCoreIndex::IndexFiles(core), App::SolrCoreIndex::ConfigFiles(core)}) {
                std::string folder = App::SolrIndexFileList::Folder(list);
                for (const CNMessageBase& f : *App::SolrIndexFileList::Files(list)) {
                    std::string path = folder + "/" + App::SolrFileDetail::Name(f);
                    bytes += path.size() + App::SolrFileDetail::EntryText(f).size();
                    files += App::SolrFileDetail::Size(f) > 0 ? 1 : 0;
                }
            }
        }
        if (files != kFiles) state.SkipWithError("the loop failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_BareReplyFields)->Unit(benchmark::kMillisecond);

std::vector<std::string> RestorePaths()
{
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back("/[Files Index]/[" + CoreName(i % kCores) + "]/" + (i % 10 == 0 ? "Config" : "Index") + "/_seg" +
                        std::to_string(i) + ".cfs");
    }
    return paths;
}

// The interface with its engine's folders known, as in the middle of a restore.
class CBenchApi : public CSolrIndexApi {
public:
    CBenchApi() : CSolrIndexApi(5, "", "Files Index", nullptr, false)
    {
        boost::shared_ptr<CBenchEngine> engine(new CBenchEngine());
        engine->LearnFolders();
        m_pPrivate = engine;
        m_bInitialized = true;
    }
};

void BM_ProcessRestorePath100000(benchmark::State& state)
{
    std::vector<std::string> paths = RestorePaths();
    CBenchApi api;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            std::string real;
            bool skip = false;
            if (api.ProcessRestorePath(p, real, skip).IsError() || skip) state.SkipWithError("a path failed");
            total += real.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_ProcessRestorePath100000)->Unit(benchmark::kMillisecond);

void BM_BareParseAndJoin100000(benchmark::State& state)
{
    std::vector<std::string> paths = RestorePaths();
    std::vector<std::string> parts;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            parts.clear();
            FXString::Split(p.substr(1), "/", parts, 0);
            std::string real = parts[2] == "Index" ? "/srv/solr/core/data/index" : "/srv/solr/core/conf";
            for (size_t i = 3; i < parts.size(); ++i) FXPath::Append(real, parts[i], 0).IgnoreError();
            total += real.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_BareParseAndJoin100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
