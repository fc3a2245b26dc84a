// Folder timestamps: Apply over BENCH_TIMESTAMP_FOLDERS folder records
// (100,000 by default, a tenth of them long paths of 1024 bytes and more)
// beside a bare utime loop over the same folders and a bare openat/futimens
// walk for the long ones; Serialize and DeSerialize of BENCH_TIMESTAMP_RECORDS
// records (1,000,000) beside a bare snprintf/strtoll loop. Folders (records)
// per second are items_per_second.
#include "filemeta/RestoreTimestampHandler.h"
#include "filemeta/TimestampData.h"
#include "jobresults/StoreResults.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An unset variable, text without a leading number, zero and negative values all give the
// fallback, so callers always get a usable count when their fallback is above zero.
size_t Count(const char* variable, size_t fallback)
{
    const char* text = getenv(variable);
    long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : fallback;
}

struct SFolders {
    zutest::CTempDir dir;
    std::vector<std::string> shortPaths, longPaths;
    std::string longBase;
    // With n = 100000 this makes 90000 short paths in 90 groups of 1000, and 10000 long ones that
    // all share one deep parent folder.
    SFolders()
    {
        size_t n = Count("BENCH_TIMESTAMP_FOLDERS", 100000);
        for (size_t i = 0; i < n - n / 10; ++i) {
            std::string group = dir.File("g" + std::to_string(i / 1000));
            // The group folder is made when its first member comes up (i = 0, 1000, 2000 and so
            // on), before any mkdir inside it.
            if (i % 1000 == 0) mkdir(group.c_str(), 0755);
            shortPaths.push_back(group + "/f" + std::to_string(i));
            mkdir(shortPaths.back().c_str(), 0755);
        }
        longBase = dir.Path();
        // Each round adds 101 bytes and creates that level at once, because mkdir makes one level
        // at a time and needs the parent to exist. The base ends at 1000 bytes or a little more,
        // before the folder names are added.
        while (longBase.size() < 1000) {
            longBase += "/" + std::string(100, 'l');
            mkdir(longBase.c_str(), 0755);
        }
        for (size_t i = 0; i < n / 10; ++i) {
            longPaths.push_back(longBase + "/long-folder-" + std::to_string(i));
            mkdir(longPaths.back().c_str(), 0755);
        }
    }
};

// Built on the first call and then shared, so both benchmarks stamp the same folders. Callers
// fetch it before their timed loop to keep the folder making out of the figures.
SFolders& Folders()
{
    static SFolders folders;
    return folders;
}

void BM_ApplyFolderTimestamps(benchmark::State& state)
{
    SFolders& f = Folders();
    // The results root is the same temporary folder, which is why the clean-up below looks for job
    // 5's files in J5 under it.
    CJobResultsWorld::SetRoot(f.dir.Path());
    for (auto _ : state) {
        StoreResults store(1, 5, false, nullptr);
        CRestoreTimestampHandler h(1, 5, nullptr, &store);
        for (const std::string& p : f.shortPaths) {
            // A new record for each folder: the handler is handed a shared pointer, so reusing one
            // record could change entries already added. Making the records is part of the time
            // measured.
            CTimestampDataPtr r(new CTimestampData());
            r->SetFileName(p);
            r->SetModifiedTime(CTimeStamp::FromUnixTime(1500000000));
            h.Add(r).IgnoreError(); // measured, not checked
        }
        for (const std::string& p : f.longPaths) {
            CTimestampDataPtr r(new CTimestampData());
            r->SetFileName(p);
            r->SetModifiedTime(CTimeStamp::FromUnixTime(1500000000));
            h.AddLongpath(r, 1).IgnoreError();
        }
        // Runs once all folders have been added; the long paths were added through a separate call
        // and are applied by one as well.
        h.Apply().IgnoreError();
        h.ApplyLongpath().IgnoreError();
        unlink((f.dir.File("J5") + "/restore.out").c_str());
        // The records files the handler keeps would be applied again by the
        // next iteration: each one starts from an empty results folder.
        state.PauseTiming();
        std::string results = f.dir.File("J5");
        // If the results folder cannot be opened there is nothing to remove and the loop is
        // skipped. Names starting with a dot are left, which also covers the folder's own two
        // entries.
        if (DIR* d = opendir(results.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((results + "/" + e->d_name).c_str());
            closedir(d);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (f.shortPaths.size() + f.longPaths.size()));
}

void BM_BareUtimeAndFutimens(benchmark::State& state)
{
    SFolders& f = Folders();
    // The same second as the handler's records carry, here for access and modification time alike.
    struct utimbuf times = {1500000000, 1500000000};
    struct timespec spec[2] = {{1500000000, 0}, {1500000000, 0}};
    for (auto _ : state) {
        for (const std::string& p : f.shortPaths) benchmark::DoNotOptimize(utime(p.c_str(), &times));
        int base = open(f.longBase.c_str(), O_RDONLY | O_DIRECTORY);
        for (const std::string& p : f.longPaths) {
            // Skips the base and the slash after it, leaving a name such as long-folder-7. The
            // kernel then looks up one name under the open base instead of walking a path of over
            // 1000 bytes each time.
            int fd = openat(base, p.c_str() + f.longBase.size() + 1, O_RDONLY | O_DIRECTORY);
            benchmark::DoNotOptimize(futimens(fd, spec));
            close(fd);
        }
        close(base);
    }
    state.SetItemsProcessed(state.iterations() * (f.shortPaths.size() + f.longPaths.size()));
}

void BM_SerializeDeSerialize(benchmark::State& state)
{
    size_t n = Count("BENCH_TIMESTAMP_RECORDS", 1000000);
    // One record is filled once and serialized again and again, so the loop measures only the two
    // conversions and the fresh string for each line.
    CTimestampData r;
    r.SetFileName("/data/projects/a/folder");
    r.SetModifiedTime(CTimeStamp::FromUnixTime(1600000000));
    r.SetAccessTime(CTimeStamp::FromUnixTime(1600000100));
    CTimestampData back;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            std::string line;
            r.Serialize(line).IgnoreError();
            back.DeSerialize(line).IgnoreError();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_BareSnprintfStrtoll(benchmark::State& state)
{
    size_t n = Count("BENCH_TIMESTAMP_RECORDS", 1000000);
    char line[256];
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            snprintf(line, sizeof line, "<PATH>%s|<MTIME>%lld|<ATIME>%lld", "/data/projects/a/folder", 1600000000LL,
                     1600000100LL);
            // The last bar stands before <ATIME>. The bar and that tag are 1 + 7 = 8 characters,
            // so bar + 8 points at the first digit of 1600000100.
            const char* bar = strrchr(line, '|');
            benchmark::DoNotOptimize(strtoll(bar + 8, nullptr, 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The count is fixed at 2 because each iteration already handles the whole set; the library would
// otherwise choose the number of iterations itself.
BENCHMARK(BM_ApplyFolderTimestamps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareUtimeAndFutimens)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SerializeDeSerialize)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareSnprintfStrtoll)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
