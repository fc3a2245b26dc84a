// Physical to logical paths of a Caché backup, as the backup asks for every
// file it reads: 1,000,000 lookups per iteration over paths eight levels
// below 100 mapped folders (ten instances of an installation, a WIJ, two
// journal and six database folders), beside a bare loop of the same ancestor
// lookups in a std::map. The level-5 log line stays off, as in production.
#include "platform/Unix/CacheDBMgr.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Each instance brings ten folders: the installation, the WIJ, two journals and six databases. Ten
// instances thus give the 100 folders behind the total below.
const int kInstances = 10;
const int kPathsPerFolder = 1000;
const int kRounds = 10; // 100 folders x 1000 paths x 10 rounds: 1,000,000 lookups

std::vector<FileScan::CacheDBSingleInstance> Instances()
{
    typedef FileScan::CacheDBSingleInstance Record;
    std::vector<Record> records;
    for (int i = 0; i < kInstances; ++i) {
        std::string name = "INST" + std::to_string(i), root = "/cache/" + name;
        Record r;
        r.setstring(Record::FIELD_INSTANCE_NAME, name);
        r.setstring(Record::FIELD_INSTALL_DIR, root + "/install");
        r.setstring(Record::FIELD_WIJ_PATH, root + "/wij");
        // Journals and databases are written as name=folder, for example DB3=/cache/INST0/db/db3,
        // while the installation and WIJ fields hold a bare path.
        r.setliststring(Record::FIELD_JOURNALS, {"Primary=" + root + "/journal/p", "Alternate=" + root + "/journal/a"});
        std::vector<std::string> dbs;
        for (int d = 0; d < 6; ++d)
            dbs.push_back("DB" + std::to_string(d) + "=" + root + "/db/db" + std::to_string(d));
        r.setliststring(Record::FIELD_DBS, dbs);
        records.push_back(r);
    }
    return records;
}

std::vector<std::string> Paths(const std::map<std::string, std::string>& folders)
{
    std::vector<std::string> paths;
    // Every path lies under a key of folders, so each lookup has a match. The remainders vary the
    // middle levels: i = 25 gives a4/b3/c/d1/e/f/g/file25.dat, eight levels below its folder.
    for (const auto& folder : folders)
        for (int i = 0; i < kPathsPerFolder; ++i)
            paths.push_back(folder.first + "/a" + std::to_string(i % 7) + "/b" + std::to_string(i % 11) + "/c/d" +
                            std::to_string(i % 3) + "/e/f/g/file" + std::to_string(i) + ".dat");
    return paths;
}

void Report(benchmark::State& state, size_t lookups)
{
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lookups));
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the division. It is the peak of the whole process
    // and never falls, so a later benchmark also shows what an earlier one reached.
    state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_MakeLogicalPathFromSourcePath(benchmark::State& state)
{
    CacheDBMgr mgr;
    // The instances must be set before GetContent, whose folders are what the test paths are built
    // from.
    if (mgr.SetCacheDBInstances(Instances()).IsError()) state.SkipWithError("no map");
    std::map<std::string, std::string> folders;
    mgr.GetContent(folders).IgnoreError(); // always succeeds
    const std::vector<std::string> paths = Paths(folders);
    // Declared outside the loop so that the string's buffer can be reused from one lookup to the
    // next.
    std::string logical;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round)
            for (const std::string& p : paths) {
                if (mgr.MakeLogicalPathFromSourcePath(p, logical).IsError()) state.SkipWithError("no match");
                benchmark::DoNotOptimize(logical);
            }
    }
    Report(state, paths.size() * kRounds);
}

void BM_BareAncestorLookup(benchmark::State& state)
{
    CacheDBMgr mgr;
    if (mgr.SetCacheDBInstances(Instances()).IsError()) state.SkipWithError("no map");
    std::map<std::string, std::string> folders;
    mgr.GetContent(folders).IgnoreError(); // always succeeds
    const std::vector<std::string> paths = Paths(folders);
    std::string candidate, logical;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round)
            for (const std::string& p : paths) {
                candidate = p;
                std::map<std::string, std::string>::const_iterator found;
                // Cuts one level per miss until a mapped folder is left. For a path eight levels
                // down that is eight cuts and nine finds when no nearer folder is mapped. The loop
                // has no exit for a path without a mapped ancestor, so it depends on how Paths
                // builds them.
                while ((found = folders.find(candidate)) == folders.end())
                    candidate.resize(candidate.rfind('/'));
                logical = "/%CACHEDB%" + found->second;
                // Appends what was cut off, starting with its slash, so the part below the mapped
                // folder is carried over unchanged.
                logical.append(p, candidate.size(), std::string::npos);
                benchmark::DoNotOptimize(logical);
            }
    }
    Report(state, paths.size() * kRounds);
}

BENCHMARK(BM_MakeLogicalPathFromSourcePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAncestorLookup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
