// Expands 200,000 content entries (plain paths, wildcard patterns, bare
// names, in the mix of a large filter list) through the content
// preprocessor, beside the least any expansion does: one content item made
// per entry and appended to a list. Prints entries per second for both and
// the ratio. BENCH_ENTRIES changes the number of entries.
#include "content/ContentPreprocessor.h"
#include "foundation/FXString.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::list<std::string> MakeEntries(size_t count)
{
    std::list<std::string> entries;
    for (size_t i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0: entries.push_back(FXString::Format("/data/projects/p%05zu/src", i)); break;
        case 1: entries.push_back(FXString::Format("/var/log/app%05zu/*.log", i)); break;
        case 2: entries.push_back(FXString::Format("core.%zu", i)); break;
        default: entries.push_back(FXString::Format("/home/user%05zu/**", i)); break;
        }
    }
    return entries;
}

void Report(const char* what, size_t n, double seconds, double base)
{
    printf("%-28s %8zu entries %8.3f s %12.0f entries/s", what, n, seconds, n / seconds);
    if (base > 0) printf("   ratio to plain %.2f", (n / seconds) / base);
    printf("\n");
}

void RunComparison()
{
    const char* env = getenv("BENCH_ENTRIES");
    size_t count = env != nullptr ? strtoull(env, nullptr, 10) : 200000;
    std::list<std::string> entries = MakeEntries(count);

    auto start = std::chrono::steady_clock::now();
    CContentItemList plain;
    for (const std::string& e : entries) {
        CContentItemPtr item = boost::make_shared<CContentItem>();
        item->SetContent(e);
        plain.push_back(item);
    }
    double plainSeconds = Seconds(start);
    // Makes the finished list count as used, so the compiler cannot drop the work that was just
    // timed.
    benchmark::DoNotOptimize(plain);

    CContentPreprocessor preprocessor("bench");
    CContentItemList output, options;
    start = std::chrono::steady_clock::now();
    CZuError err = preprocessor.ExpandContent(entries, output, options);
    double seconds = Seconds(start);
    // The expansion must yield one output item per entry, so a wildcard counts once however many
    // files it could match. Items in the options list are not counted.
    if (err.IsError() || output.size() != count) {
        fprintf(stderr, "expansion failed: %s, %zu items\n", err.AsString().c_str(), output.size());
        exit(1);
    }
    printf("content expansion of %zu entries\n", count);
    Report("plain items", count, plainSeconds, 0);
    // The base is the plain rate, so the ratio is a share of it: 200,000 entries in 0.1 s plain
    // and 0.4 s here are 2,000,000 and 500,000 entries/s, printed as 0.25.
    Report("content preprocessor", count, seconds, count / plainSeconds);
}

void BM_ExpandOneWildcardEntry(benchmark::State& state)
{
    CContentPreprocessor preprocessor("bench");
    for (auto _ : state) {
        // New lists each time keep the output from growing over the iterations; the preprocessor
        // itself is reused.
        CContentItemList output, options;
        CZuError err = preprocessor.ExpandContent(std::string("/var/log/app/*.log"), output, options);
        benchmark::DoNotOptimize(err);
    }
}
BENCHMARK(BM_ExpandOneWildcardEntry);

} // namespace

int main(int argc, char** argv)
{
    // Runs before the library reads its arguments, so the comparison is printed whatever benchmark
    // filter is given, and a failed expansion ends the process before any registered benchmark
    // starts.
    RunComparison();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
