// Writes 1,000,000 scanned items through the Unix flat collect file (one
// thread, and four threads sharing the threaded file), splits the result into
// 8 parts, and sets each against a plain formatted fwrite of the same lines
// in the same run.
#include "collect/FlatCollectFileSplit.h"
#include "collect/Unix/UnixFlatCollectFile.h"
#include "collect/Unix/UnixThreadFlatCollectFile.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

// kParts is also in the key "split into 8" and in the table of main, which spell the number out,
// so a new value has to be carried there too.
const size_t kItems = 1000000;
const int kThreads = 4;
const int kParts = 8;

// Built on the first call and then only read, which lets the four writer threads share the vector
// without a lock. main calls this before the benchmarks run, so the building is in no timing.
std::vector<CItemPtr>& Items()
{
    static std::vector<CItemPtr> items;
    if (items.empty()) {
        items.reserve(kItems);
        char path[128];
        for (size_t i = 0; i < kItems; ++i) {
            bool folder = i % 20 == 0;
            // The number i at the end keeps every path distinct. For i = 21 the path is
            // /data/volume00/project0001/file_0000021 and the size 21 * 7919 = 166299; i = 20 is a
            // folder, dir_0000020, and gets no size.
            snprintf(path, sizeof(path), "/data/volume%02zu/project%04zu/%s_%07zu", i % 7, (i / 20) % 5000,
                     folder ? "dir" : "file", i);
            CItemPtr item = boost::make_shared<CItem>(path, folder);
            if (!folder) item->SetFileSize(static_cast<uint64_t>((i * 7919) % 1000000));
            items.push_back(item);
        }
    }
    return items;
}

// One folder for the whole run, because the files outlive the benchmark that wrote them:
// BM_SplitIntoEight reads one.kxf, and main compares it with plain.kxf.
zutest::CTempDir& Dir()
{
    static zutest::CTempDir dir;
    return dir;
}

// Shortest time in seconds per name. It is static because each of the three repetitions calls the
// benchmark function anew, and the best has to last across them until main prints it.
std::map<std::string, double>& Best()
{
    static std::map<std::string, double> best;
    return best;
}

// Runs body once per iteration and reports its wall time by SetIterationTime, which counts only
// for benchmarks registered with UseManualTime. The name is the key main looks up later, so the
// two spellings must agree.
template <typename F>
void Timed(benchmark::State& state, const std::string& name, F body)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // A new key starts at 0, which stands for no time yet, so the first measurement is taken
        // whatever its length.
        double& best = Best()[name];
        if (best == 0 || seconds < best) best = seconds;
    }
    state.counters["items_per_second"] = benchmark::Counter(static_cast<double>(kItems) * state.iterations(), benchmark::Counter::kIsRate);
}

// The same lines as the flat collect file writes for these items.
void BM_PlainFwrite(benchmark::State& state)
{
    // Fetched before Timed starts its clock, so even a first call that has to build the items
    // stays out of the figure.
    std::vector<CItemPtr>& items = Items();
    Timed(state, "fwrite", [&]() {
        FILE* f = fopen(Dir().File("plain.kxf").c_str(), "w");
        char line[256];
        for (const CItemPtr& item : items) {
            // Folder lines get a slash before the bar, file lines do not. A path here is 39
            // characters at most and a size has up to six digits, so 256 bytes hold any line.
            int n = snprintf(line, sizeof(line), item->IsFolder() ? "%s/|%llu\n" : "%s|%llu\n",
                             item->GetFullyQualifiedItemName().c_str(), static_cast<unsigned long long>(item->GetItemSize()));
            fwrite(line, 1, static_cast<size_t>(n), f);
        }
        fclose(f);
    });
}

void BM_UnixFlatCollectFile(benchmark::State& state)
{
    std::vector<CItemPtr>& items = Items();
    Timed(state, "one thread", [&]() {
        CUnixFlatCollectFile file(0, Dir().File("one.kxf"), "w");
        for (const CItemPtr& item : items)
            if (file.Process(item).IsError()) abort();
        // Close lies inside the timed body, as fclose does in the baseline, so finishing the file
        // is part of both times.
        if (file.Close().IsError()) abort();
    });
}

void BM_UnixThreadFlatCollectFile(benchmark::State& state)
{
    std::vector<CItemPtr>& items = Items();
    Timed(state, "four threads", [&]() {
        CUnixThreadFlatCollectFile file(0, Dir().File("four.kxf"), "w");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&file, &items, t]() {
                // The threads take the items in strides of four: thread 1 handles 1, 5, 9 and so
                // on. Each item goes to exactly one thread, 250,000 apiece, without a shared
                // counter.
                for (size_t i = static_cast<size_t>(t); i < items.size(); i += kThreads)
                    if (file.Process(items[i]).IsError()) abort();
            });
        // All writers must have ended before Close, since they call Process on the same file
        // object.
        for (std::thread& th : threads) th.join();
        if (file.Close().IsError()) abort();
    });
}

// Gives the splitter its file names, with n = 3 becoming part3.kxf in the shared folder, and
// answers the other questions with constants that do not look at the line.
class CPartNames : public IFlatCollectFileSplitCallback {
public:
    std::string GetSplitFileName(int n) override { return Dir().File("part" + std::to_string(n) + ".kxf"); }
    long long GetLineDataSize(const char*) override { return 0; }
    int CanSplitHere() override { return 1; }
    void OnNewSplitFile() override {}
    bool AcceptLine(const std::string&) override { return true; }
    void OnLineWritten(const std::string&) override {}
    int ForceSplit() override { return 0; }
};

void BM_SplitIntoEight(benchmark::State& state)
{
    // Needs the one.kxf that BM_UnixFlatCollectFile leaves behind, so that benchmark has to run
    // first.
    const std::string source = Dir().File("one.kxf");
    const std::string path = Dir().File("split.kxf");
    for (auto _ : state) {
        state.PauseTiming();
        // Each round splits a fresh copy, so whatever a split does to its input cannot reach the
        // next round or the one.kxf that main compares. The copying ends before the manual clock
        // starts.
        std::string content = zutest::ReadFile(source);
        zutest::WriteFile(path, content);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        std::pair<int, int> range;
        std::list<SplitFileInfo> parts;
        CPartNames names;
        FlatCollectFileSplit split(path, 1, 2, 1, range, parts, &names, 0);
        if (split.Run(kParts).IsError() || parts.size() != kParts) abort();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        double& best = Best()["split into 8"];
        if (best == 0 || seconds < best) best = seconds;
    }
    state.counters["items_per_second"] = benchmark::Counter(static_cast<double>(kItems) * state.iterations(), benchmark::Counter::kIsRate);
}

// One iteration and three repetitions give three measurements per benchmark, the best of which
// goes into the table. The order matters: the split comes after the benchmark that writes its
// source.
BENCHMARK(BM_PlainFwrite)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixFlatCollectFile)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixThreadFlatCollectFile)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitIntoEight)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Items();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::map<std::string, double>& best = Best();
    // Without a baseline, as when a filter left the fwrite benchmark out, there is nothing to
    // compare with and no table is printed.
    if (best.count("fwrite") == 0) return 0;
    if (zutest::ReadFile(Dir().File("plain.kxf")) != zutest::ReadFile(Dir().File("one.kxf")))
        printf("note: the fwrite baseline's lines differ from the flat collect file's\n");
    // With a best fwrite time of 0.5 s the baseline is 2,000,000 items/s; a writer that needs 0.25
    // s reaches 4,000,000 and shows as 2.00x.
    const double baseline = static_cast<double>(kItems) / best["fwrite"];
    printf("\n%-16s %14s %10s   (best of 3, %zu items)\n", "", "items/s", "vs fwrite", kItems);
    for (const char* name : {"fwrite", "one thread", "four threads", "split into 8"}) {
        if (best.count(name) == 0) continue;
        double rate = static_cast<double>(kItems) / best[name];
        printf("%-16s %14.0f %9.2fx\n", name, rate, rate / baseline);
    }
    return 0;
}
