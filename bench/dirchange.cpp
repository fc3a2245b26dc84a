// The directory-change tracker on a previous file of about a million items:
// load, merge of a scan of the same tree with 1% changed, and the outputs;
// beside a bare fgets loop that holds the same paths in a std::map.
#include "dirchange/DirChange.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The three counts multiply to 980,000 files in 20,000 folders; with the 100 group folders, "/"
// and "/bench" that makes 1,000,102 items.
const int kGroups = 100;
const int kFoldersPerGroup = 200;
const int kFilesPerFolder = 49;

struct ScanItem {
    std::string path;
    unsigned int flags;
};

// The previous file and the scan, made once per run.
struct Data {
    // Holds the previous file and also the outputs of BM_DirChangeWrite, so it has to last as long
    // as the data does.
    zutest::CTempDir dir;
    std::string previous;
    long long previousItems = 0;
    std::vector<ScanItem> scan;

    Data()
    {
        previous = dir.File("previous.kxf");
        FILE* f = fopen(previous.c_str(), "wb");
        // A line ending in a slash is a folder with its full path; a line starting with a tab is a
        // file name inside the last folder named. These first two folders are the 2 that
        // previousItems starts from.
        fputs("/\n/bench/\n", f);
        previousItems = 2;
        // Scan paths carry no closing slash, except the root itself, while the folders in the
        // previous file do.
        scan.push_back({"/", 0x10});
        scan.push_back({"/bench", 0x10});
        char folder[64];
        char name[64];
        long long fileIndex = 0;
        for (int g = 0; g < kGroups; ++g) {
            snprintf(folder, sizeof folder, "/bench/g%03d", g);
            fprintf(f, "%s/\n", folder);
            ++previousItems;
            scan.push_back({folder, 0x10});
            for (int d = 0; d < kFoldersPerGroup; ++d) {
                snprintf(folder, sizeof folder, "/bench/g%03d/d%05d", g, d);
                fprintf(f, "%s/\n", folder);
                ++previousItems;
                scan.push_back({folder, 0x10});
                // fileIndex runs on across folders while i restarts. As 49 does not divide 200,
                // the changed files fall at different places: index 200 is file_00004.dat in the
                // fifth folder, since four folders hold 196.
                for (int i = 0; i < kFilesPerFolder; ++i, ++fileIndex) {
                    snprintf(name, sizeof name, "file_%05d.dat", i);
                    fprintf(f, "\t%s\n", name);
                    ++previousItems;
                    std::string path = std::string(folder) + "/" + name;
                    // 1% changed: one file in 200 modified, one in 200
                    // deleted and replaced by a new one.
                    if (fileIndex % 200 == 0) {
                        scan.push_back({path, 0x330});
                    } else if (fileIndex % 200 == 100) {
                        // The old name stays in the previous file but is missing from the scan,
                        // which is what makes it a deleted item. One path goes and one comes, so
                        // the scan has as many items as the previous file.
                        scan.push_back({std::string(folder) + "/new_" + name, 0x330});
                    } else {
                        scan.push_back({path, 0x30});
                    }
                }
            }
        }
        // Closing writes out what stdio still buffers; the benchmarks open the file again by its
        // name and need it whole.
        fclose(f);
    }
};

// Built on the first call and shared by all benchmarks. main makes that call before any benchmark
// runs, so the building is in no measured time.
Data& GetData()
{
    static Data data;
    return data;
}

size_t HeapInUse()
{
    // uordblks leaves out the blocks that malloc maps on their own, which hblkhd counts; without
    // the sum a large table would be missing from the figure.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best time of each phase, for the summary.
struct Figures {
    // Zero means not measured: Best replaces it with the first value, and PrintSummary leaves out
    // the lines whose phase was filtered away.
    double load = 0, merge = 0, write = 0, fgetsOnly = 0, fgetsMap = 0;
    size_t trackerBytes = 0, mapBytes = 0;
    long long trackerEstimate = 0;
    long long writtenItems = 0;
} g_figures;

void Best(double& slot, double value)
{
    // The first value fills the empty slot and later ones replace it only when smaller: 3.0, 2.5,
    // 2.8 leaves 2.5.
    if (slot == 0 || value < slot) slot = value;
}

// Gives the caller a new tracker holding the previous file, with files included set before the
// load. An error aborts the run, since every later figure would be meaningless.
std::unique_ptr<CDirChange> LoadTracker()
{
    std::unique_ptr<CDirChange> tracker(new CDirChange());
    tracker->SetIncludeFiles(true);
    CZuError e = tracker->LoadFile(GetData().previous, nullptr);
    if (e.IsError()) {
        fprintf(stderr, "load failed: %s\n", e.AsString().c_str());
        abort();
    }
    return tracker;
}

// Changes the tracker it is given, so each timed merge needs one that was freshly loaded.
void Merge(CDirChange& tracker)
{
    for (const ScanItem& item : GetData().scan)
        if (tracker.AddItem(item.path, BDirChangeItemFlags(item.flags), std::string(), FVBasePtr()).IsError()) abort();
}

void BM_DirChangeLoad(benchmark::State& state)
{
    Data& data = GetData();
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<CDirChange> tracker = LoadTracker();
        Best(g_figures.load, Seconds(start));
        // Measuring the heap and freeing the tracker stay out of the benchmark's time. The heap is
        // read while the tracker is still alive, so the difference is what the load left
        // allocated.
        state.PauseTiming();
        g_figures.trackerBytes = HeapInUse() - before;
        g_figures.trackerEstimate = tracker->GetMemoryUsed();
        tracker.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * data.previousItems);
}

void BM_DirChangeMerge(benchmark::State& state)
{
    Data& data = GetData();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CDirChange> tracker = LoadTracker();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        Merge(*tracker);
        Best(g_figures.merge, Seconds(start));
        state.PauseTiming();
        // Freed here while the clock is paused; left to the end of the scope, the destructor would
        // run after timing resumes.
        tracker.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(data.scan.size()));
}

void BM_DirChangeWrite(benchmark::State& state)
{
    Data& data = GetData();
    // Loaded and merged once, outside the loop: the iterations all write out the same tracker.
    std::unique_ptr<CDirChange> tracker = LoadTracker();
    Merge(*tracker);
    // Deleted items are estimated as one in 200 of the previous items: 1,000,102 reported plus
    // 5,000 gives 1,005,102.
    long long items = static_cast<long long>(data.scan.size()) + data.previousItems / 200;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CZuError e = tracker->IdentifyIntermediateNodes();
        // Each step runs only if those before it succeeded, so e keeps the first error for the
        // message below.
        if (!e.IsError()) e = tracker->WriteCurrentDirChangeFile(data.dir.File("DirChange.kxf"));
        LONGLONG count = 0;
        if (!e.IsError()) e = tracker->WriteCurrentCollectFile(data.dir.File("Collect.kxf"), count);
        FILE* deleted = fopen(data.dir.File("Deleted.kxf").c_str(), "wb");
        if (!e.IsError()) e = tracker->WriteDeletedItems(deleted, false);
        // Buffered output may fail only when it is flushed, so the result of fclose counts as part
        // of the write. It also falls within the timed span.
        if (fclose(deleted) != 0 || e.IsError()) {
            fprintf(stderr, "write failed: %s\n", e.AsString().c_str());
            abort();
        }
        Best(g_figures.write, Seconds(start));
    }
    g_figures.writtenItems = items;
    state.SetItemsProcessed(state.iterations() * items);
}

// The floor: read the same lines, nothing else.
void BM_FgetsOnly(benchmark::State& state)
{
    Data& data = GetData();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FILE* f = fopen(data.previous.c_str(), "rb");
        long long lines = 0;
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), f) != nullptr) ++lines;
        fclose(f);
        benchmark::DoNotOptimize(lines);
        Best(g_figures.fgetsOnly, Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * data.previousItems);
}

// The plain alternative: every full path as a key of a std::map.
void BM_FgetsMap(benchmark::State& state)
{
    Data& data = GetData();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto start = std::chrono::steady_clock::now();
        // Held by pointer so that it can be freed by reset while timing is paused.
        std::unique_ptr<std::map<std::string, uint32_t>> paths(new std::map<std::string, uint32_t>());
        FILE* f = fopen(data.previous.c_str(), "rb");
        std::string folder;
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), f) != nullptr) {
            char* line = buffer.data();
            // Cuts at the first CR or LF. On a last line without either, strcspn gives the length
            // and the terminator is just written again.
            line[strcspn(line, "\r\n")] = '\0';
            if (line[0] == '\t') {
                // The folder already ends in a slash, so "/bench/g000/d00000/" and
                // "file_00000.dat" join into the full path directly.
                paths->emplace(folder + (line + 1), 0x3);
            } else {
                folder = line;
                // The empty test must come first, because back() on an empty string is undefined.
                if (folder.empty() || folder.back() != '/') folder += '/';
                paths->emplace(folder, 0x1);
            }
        }
        // Closed before the heap is read, so the stream's own buffer is not counted as part of the
        // map.
        fclose(f);
        Best(g_figures.fgetsMap, Seconds(start));
        state.PauseTiming();
        g_figures.mapBytes = HeapInUse() - before;
        paths.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * data.previousItems);
}

// The fixed count of 3 is what the summary's "best of 3" refers to; change both together.
BENCHMARK(BM_DirChangeLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirChangeMerge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirChangeWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FgetsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FgetsMap)->Unit(benchmark::kMillisecond)->Iterations(3);

// Gives 0 for a phase that was not timed, as when fgets alone is filtered out but the load line is
// still printed.
double PerSecond(long long items, double seconds) { return seconds > 0 ? static_cast<double>(items) / seconds : 0; }

void PrintSummary()
{
    Data& data = GetData();
    long long items = data.previousItems;
    long long scanned = static_cast<long long>(data.scan.size());
    printf("\ndirchange summary (best of 3; %lld items in the previous file, %lld reported)\n", items, scanned);
    // Both times are needed, as the last column divides one by the other; above 1 the tracker
    // loads slower than the map.
    if (g_figures.load > 0 && g_figures.fgetsMap > 0) {
        printf("  load   %12.0f items/s   fgets+map %12.0f items/s   fgets alone %12.0f items/s   load/fgets+map time %.2f\n",
               PerSecond(items, g_figures.load), PerSecond(items, g_figures.fgetsMap),
               PerSecond(items, g_figures.fgetsOnly), g_figures.load / g_figures.fgetsMap);
    }
    if (g_figures.merge > 0) printf("  merge  %12.0f items/s\n", PerSecond(scanned, g_figures.merge));
    if (g_figures.write > 0)
        printf("  write  %12.0f items/s   (intermediate marking, directory-change file, collect file, deleted items)\n",
               PerSecond(g_figures.writtenItems, g_figures.write));
    if (g_figures.trackerBytes > 0 && g_figures.mapBytes > 0) {
        printf("  memory %8.1f bytes/path (heap)   tracker's own estimate %.1f   std::map %8.1f bytes/path   tracker/map %.2f\n",
               static_cast<double>(g_figures.trackerBytes) / items,
               static_cast<double>(g_figures.trackerEstimate) / items,
               static_cast<double>(g_figures.mapBytes) / items,
               static_cast<double>(g_figures.trackerBytes) / static_cast<double>(g_figures.mapBytes));
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Checked before the data is built, so a mistyped option ends the run without writing a
    // million items.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GetData();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the benchmarks, which fill g_figures as they run.
    PrintSummary();
    return 0;
}
