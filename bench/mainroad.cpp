// The main road over a tree of 1,000,000 files (FSSCAN_BENCH_FILES to change
// the count): a full job, an incremental job with nothing changed, and
// `find DIR -printf '%p|%s|%T@\n'` over the same tree, with the two ratios.
// The tree is generated once and kept (FSSCAN_BENCH_TREE, default
// $TMPDIR/fsscan-bench-tree-<count>).
#include "logging/LogWriter.h"
#include "mainroad/MainRoad.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long long FileCount()
{
    const char* env = getenv("FSSCAN_BENCH_FILES");
    long long n = env != nullptr ? atoll(env) : 1000000;
    return n > 0 ? n : 1000000;
}

std::string TempBase()
{
    const char* t = getenv("TMPDIR");
    return t != nullptr && *t ? t : "/tmp";
}

std::string TreeDir()
{
    const char* env = getenv("FSSCAN_BENCH_TREE");
    if (env != nullptr && *env) return env;
    return TempBase() + "/fsscan-bench-tree-" + std::to_string(FileCount());
}

// Folders 3 to 10 deep, about 40 files each.
void GenerateTree(const std::string& root, long long files)
{
    std::string marker = root + "/.complete";
    if (access(marker.c_str(), F_OK) == 0) return;
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) abort();
    mkdir(root.c_str(), 0755);
    std::mt19937 rng(42);
    long long made = 0;
    int folder = 0;
    while (made < files) {
        int depth = 3 + static_cast<int>(rng() % 8);
        std::string path = root;
        for (int d = 0; d < depth; ++d) {
            path += "/d" + std::to_string(d) + "_" + std::to_string((folder >> d) % 7);
            mkdir(path.c_str(), 0755);
        }
        ++folder;
        for (int f = 0; f < 40 && made < files; ++f, ++made) {
            std::string name = path + "/file_" + std::to_string(made) + ".dat";
            int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) abort();
            if (f % 4 == 0 && write(fd, "payload", 7) != 7) abort();
            close(fd);
        }
    }
    int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
}

double g_full = 0, g_incremental = 0, g_find = 0;
std::string g_jobs;

SMainRoadOptions Options()
{
    SMainRoadOptions o;
    o.root = TreeDir();
    o.jobResultsDir = g_jobs;
    o.collectFiles = 8;
    return o;
}

template <typename F>
double Seconds(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FullJob(benchmark::State& state)
{
    for (auto _ : state) {
        SScanReport r;
        g_full = Seconds([&] {
            if (CMainRoad::RunScan(Options(), true, r).IsError()) state.SkipWithError("full job failed");
        });
        state.counters["items"] = static_cast<double>(r.items);
        state.counters["items_per_s"] = static_cast<double>(r.items) / g_full;
    }
}

void BM_IncrementalJobNothingChanged(benchmark::State& state)
{
    for (auto _ : state) {
        SScanReport r;
        g_incremental = Seconds([&] {
            if (CMainRoad::RunScan(Options(), false, r).IsError()) state.SkipWithError("incremental job failed");
        });
        state.counters["items"] = static_cast<double>(r.items);
        state.counters["changed"] = static_cast<double>(r.newItems + r.changedItems);
        state.counters["items_per_s"] = static_cast<double>(r.items) / g_incremental;
    }
}

void BM_Find(benchmark::State& state)
{
    for (auto _ : state) {
        std::string cmd = "find '" + TreeDir() + "' -printf '%p|%s|%T@\\n' >/dev/null";
        g_find = Seconds([&] {
            if (system(cmd.c_str()) != 0) state.SkipWithError("find failed");
        });
    }
}

} // namespace

BENCHMARK(BM_FullJob)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IncrementalJobNothingChanged)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Find)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    g_ptrLogWriter.reset(new CStderrLogWriter(-1, 0xFFFFFFFFu));
    fprintf(stderr, "generating (or reusing) a tree of %lld files in %s\n", FileCount(), TreeDir().c_str());
    GenerateTree(TreeDir(), FileCount());
    char templ[] = "/tmp/fsscan-bench-jobs-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    g_jobs = templ;
    // Warm the page cache so that the first timed walk is not the only cold one.
    std::string warm = "find '" + TreeDir() + "' >/dev/null";
    if (system(warm.c_str()) != 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("full job %.2f s, incremental job (nothing changed) %.2f s, find %.2f s\n", g_full, g_incremental, g_find);
    if (g_find > 0)
        printf("ratio full/find = %.2f, ratio incremental/find = %.2f\n", g_full / g_find, g_incremental / g_find);
    std::string cleanup = std::string("rm -rf '") + templ + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
