// What the main road's filters cost per scanned item: the built-in filters
// (over this machine's mount table) and a subclient's folder and file filters
// with an exception, asked of every path of a tree 4 to 9 folders deep,
// against lstat of the same paths (the least the scan does for an item).
// Both are timed in one run; the counters give each cost per path and the
// ratio of the filters to lstat.
#include "config/PlatformInfo.h"
#include "logging/LogWriter.h"
#include "mainroad/ScanFilters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> MakeTree(const std::string& root)
{
    std::vector<std::string> paths;
    mkdir(root.c_str(), 0755);
    for (int branch = 0; branch < 50; ++branch) {
        std::string dir = root;
        for (int depth = 0; depth < 4 + branch % 6; ++depth) {
            dir += "/d" + std::to_string(depth) + "_" + std::to_string(branch % 5);
            mkdir(dir.c_str(), 0755);
            paths.push_back(dir);
        }
        for (int f = 0; f < 20; ++f) {
            std::string file = dir + "/file_" + std::to_string(f) + (f % 4 == 0 ? ".o" : ".c");
            FILE* out = fopen(file.c_str(), "w");
            if (out != nullptr) fclose(out);
            paths.push_back(file);
        }
    }
    return paths;
}

void BM_FiltersAgainstLstat(benchmark::State& state)
{
    g_ptrLogWriter.reset(new CStderrLogWriter(-2, 0));
    char pattern[] = "/tmp/fsscan-bench-filters-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string base = made;
    const std::vector<std::string> paths = MakeTree(base + "/tree");
    mkdir((base + "/jobs").c_str(), 0755);

    SRoadInstallation road;
    road.client = KXPlatformInfo::getPhysicalMachine();
    road.jobResultsDir = base + "/jobs";
    road.jobDir = road.jobResultsDir + "/job1";
    CScanFilters filters;
    if (filters.BuildBuiltIn(road).IsError() ||
        filters.AddSubclientFilters({base + "/tree/d0_1"}, {base + "/tree/d0_1/d1_1/d2_1"}, {"*.o"}, {}).IsError()) {
        state.SkipWithError("the filters cannot be built");
        return;
    }

    double lstatSeconds = 0, filterSeconds = 0;
    size_t excluded = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        struct stat st;
        for (const std::string& p : paths) benchmark::DoNotOptimize(lstat(p.c_str(), &st));
        auto t1 = std::chrono::steady_clock::now();
        for (const std::string& p : paths) excluded += filters.Excludes(p, p, p.find("/file_") == std::string::npos) != nullptr ? 1 : 0;
        auto t2 = std::chrono::steady_clock::now();
        lstatSeconds += std::chrono::duration<double>(t1 - t0).count();
        filterSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(excluded);
    const double n = static_cast<double>(paths.size()) * static_cast<double>(state.iterations());
    state.counters["ns_lstat"] = lstatSeconds / n * 1e9;
    state.counters["ns_filters"] = filterSeconds / n * 1e9;
    state.counters["filters_over_lstat"] = filterSeconds / lstatSeconds;
    state.counters["patterns"] = static_cast<double>(filters.BuiltInFilters().size() +
                                                     filters.BuiltInExceptions().size() +
                                                     filters.SubclientPatternCount());
    if (system(("rm -rf '" + base + "'").c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_FiltersAgainstLstat)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
