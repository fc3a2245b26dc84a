// Path tree against a plain std::map of whole paths, on one million paths
// shaped like a file system (folders 3-12 deep, tens of entries per folder,
// names of 5-30 bytes). Prints its own table of paths per second and bytes per
// path for insert, search and walk, then runs the Google Benchmark cases.
#include "pathcache/PathCacheUnorderedT.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

typedef CPathCacheUnorderedT<unsigned int> Tree;
typedef std::map<std::string, unsigned int> PlainMap;

const size_t kPaths = 1000000;
// Search and walk are repeated and the best round kept: the machine is shared.
const int kRounds = 3;

std::string Name(std::mt19937_64& rng)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    size_t length = 5 + rng() % 26;
    std::string s;
    for (size_t i = 0; i < length; ++i) s += kChars[rng() % (sizeof(kChars) - 1)];
    return s;
}

// Folders and files, each path once, parents before children. Every folder
// holds 10-49 entries. Near the top about one entry in three is a folder;
// from depth 3 on, one in thirty (so that each level holds about as many
// folders as the one above), up to folders 12 deep. Top folders are added
// until the count is reached.
std::vector<std::string> MakePaths(size_t count)
{
    std::mt19937_64 rng(20261215);
    std::vector<std::string> paths;
    paths.reserve(count);
    struct Folder {
        std::string path;
        int depth;
    };
    std::vector<Folder> stack;
    while (paths.size() < count) {
        stack.push_back({"/" + Name(rng), 1});
        paths.push_back(stack.back().path);
        while (!stack.empty() && paths.size() < count) {
            Folder folder = std::move(stack.back());
            stack.pop_back();
            int entries = 10 + static_cast<int>(rng() % 40);
            for (int i = 0; i < entries && paths.size() < count; ++i) {
                std::string p = folder.path + "/" + Name(rng);
                bool isFolder = folder.depth < 12 && (folder.depth < 3 ? rng() % 3 == 0 : rng() % 30 == 0);
                if (isFolder) stack.push_back({p, folder.depth + 1});
                paths.push_back(std::move(p));
            }
        }
        stack.clear();
    }
    return paths;
}

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CCountWalk : public CPathCacheUnorderedTWalkCallback<unsigned int> {
public:
    size_t bytes = 0;
    bool OnNode(const std::string& path, const std::string&, int, BPathCacheNodeFlags, const unsigned int& data) override
    {
        bytes += path.size() + data;
        return true;
    }
};

struct Figures {
    double insert = 0, search = 0, walk = 0; // paths per second
    double estimate = 0, resident = 0;       // bytes per path
};

Figures MeasureTree(const std::vector<std::string>& paths)
{
    Figures f;
    malloc_trim(0);
    long before = ResidentBytes();
    auto tree = std::make_unique<Tree>();
    auto t = std::chrono::steady_clock::now();
    for (size_t i = 0; i < paths.size(); ++i)
        if (tree->Insert(paths[i], static_cast<unsigned int>(i)).IsError()) abort(); // the figures would mean nothing
    f.insert = paths.size() / Seconds(t);
    f.resident = double(ResidentBytes() - before) / paths.size();
    f.estimate = double(tree->GetMemoryUsed()) / paths.size();

    unsigned long sum = 0;
    int visited = 0;
    for (int round = 0; round < kRounds; ++round) {
        t = std::chrono::steady_clock::now();
        for (const std::string& p : paths) {
            unsigned int v = 0;
            tree->Search(p, v);
            sum += v;
        }
        f.search = std::max(f.search, paths.size() / Seconds(t));

        CCountWalk walk;
        t = std::chrono::steady_clock::now();
        visited = tree->Walk(walk);
        f.walk = std::max(f.walk, visited / Seconds(t));
        sum += walk.bytes;
    }
    benchmark::DoNotOptimize(sum);
    if (static_cast<size_t>(visited) != paths.size()) std::printf("walk visited %d of %zu\n", visited, paths.size());
    return f;
}

Figures MeasureMap(const std::vector<std::string>& paths)
{
    Figures f;
    malloc_trim(0);
    long before = ResidentBytes();
    auto map = std::make_unique<PlainMap>();
    auto t = std::chrono::steady_clock::now();
    for (size_t i = 0; i < paths.size(); ++i) map->emplace(paths[i], static_cast<unsigned int>(i));
    f.insert = paths.size() / Seconds(t);
    f.resident = double(ResidentBytes() - before) / paths.size();
    // The same terms as the tree's estimate: per entry its key's capacity, a
    // string object and the value; plus the map object.
    double estimate = sizeof(PlainMap);
    for (const auto& e : *map) estimate += e.first.capacity() + sizeof(std::string) + sizeof(unsigned int);
    f.estimate = estimate / paths.size();

    unsigned long sum = 0;
    for (int round = 0; round < kRounds; ++round) {
        t = std::chrono::steady_clock::now();
        for (const std::string& p : paths) {
            auto it = map->find(p);
            if (it != map->end()) sum += it->second;
        }
        f.search = std::max(f.search, paths.size() / Seconds(t));

        t = std::chrono::steady_clock::now();
        for (const auto& e : *map) sum += e.first.size() + e.second;
        f.walk = std::max(f.walk, map->size() / Seconds(t));
    }
    benchmark::DoNotOptimize(sum);
    return f;
}

const std::vector<std::string>& SharedPaths()
{
    static const std::vector<std::string> paths = MakePaths(kPaths);
    return paths;
}

// Google Benchmark cases on a tenth of the paths, so that they stay short.
void BM_TreeInsert(benchmark::State& state)
{
    const auto& all = SharedPaths();
    std::vector<std::string> paths(all.begin(), all.begin() + all.size() / 10);
    for (auto _ : state) {
        Tree tree;
        for (const std::string& p : paths)
            if (tree.Insert(p, 1).IsError()) abort();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_TreeInsert)->Unit(benchmark::kMillisecond);

void BM_MapInsert(benchmark::State& state)
{
    const auto& all = SharedPaths();
    std::vector<std::string> paths(all.begin(), all.begin() + all.size() / 10);
    for (auto _ : state) {
        PlainMap map;
        for (const std::string& p : paths) map.emplace(p, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_MapInsert)->Unit(benchmark::kMillisecond);

void BM_TreeSearch(benchmark::State& state)
{
    const auto& all = SharedPaths();
    std::vector<std::string> paths(all.begin(), all.begin() + all.size() / 10);
    Tree tree;
    for (const std::string& p : paths)
        if (tree.Insert(p, 1).IsError()) abort();
    size_t i = 0;
    for (auto _ : state) {
        unsigned int v = 0;
        benchmark::DoNotOptimize(tree.Search(paths[i], v));
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeSearch);

void BM_MapSearch(benchmark::State& state)
{
    const auto& all = SharedPaths();
    std::vector<std::string> paths(all.begin(), all.begin() + all.size() / 10);
    PlainMap map;
    for (const std::string& p : paths) map.emplace(p, 1);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(paths[i]));
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapSearch);

} // namespace

int main(int argc, char** argv)
{
    const auto& paths = SharedPaths();
    size_t bytes = 0, components = 0, maxDepth = 0;
    for (const std::string& p : paths) {
        bytes += p.size();
        size_t depth = 0;
        for (char c : p) depth += c == '/';
        components += depth;
        if (depth > maxDepth) maxDepth = depth;
    }
    std::printf("%zu paths, %.1f bytes and %.1f components per path on average, up to %zu components\n",
                paths.size(), double(bytes) / paths.size(), double(components) / paths.size(), maxDepth);

    // The map first, then the tree, each measured from a trimmed heap.
    Figures map = MeasureMap(paths);
    Figures tree = MeasureTree(paths);

    std::printf("%-22s %14s %14s %8s\n", "", "path tree", "std::map", "ratio");
    auto row = [](const char* what, double a, double b, const char* unit) {
        std::printf("%-22s %14.0f %14.0f %8.2f  %s\n", what, a, b, a / b, unit);
    };
    row("insert", tree.insert, map.insert, "paths/s");
    row("search", tree.search, map.search, "paths/s");
    row("walk", tree.walk, map.walk, "paths/s");
    row("memory (estimate)", tree.estimate, map.estimate, "bytes/path");
    row("memory (resident)", tree.resident, map.resident, "bytes/path");
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
