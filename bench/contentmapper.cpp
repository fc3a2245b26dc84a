// Translates proxy paths back to host paths through the proxy mapper, as the
// item consumers do for every scanned item, beside a plain prefix swap of
// the same paths: with one content entry, and with 64 entries where the path
// lies under the last one (each lookup walks the entries in order).
#include "content/ContentMapper.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

namespace {

class CBenchMapper : public ContentMapper {
public:
    explicit CBenchMapper(int entries)
    {
        std::list<std::string> content;
        for (int i = 0; i < entries; ++i) {
            char proxy[64], host[64];
            snprintf(proxy, sizeof(proxy), "/proxy/vol%03d", i);
            snprintf(host, sizeof(host), "/data/share%03d", i);
            content.push_back(std::string(proxy) + '\x15' + host);
        }
        SetProxyToHostMap(&content);
        mEnabled = true;
    }
};

std::vector<std::string> Paths(const std::string& root)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i)
        paths.push_back(root + "/user" + std::to_string(i % 50) + "/project/src/module_" + std::to_string(i) + "/file.cpp");
    return paths;
}

void BM_PlainPrefixSwap(benchmark::State& state)
{
    const std::vector<std::string> paths = Paths("/proxy/vol000");
    const std::string from = "/proxy/vol000", to = "/data/share000";
    std::string out;
    for (auto _ : state) {
        for (const std::string& p : paths) {
            out = to;
            out.append(p, from.size(), std::string::npos);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(paths.size()));
}

void BM_MapperHostPath(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    CBenchMapper mapper(entries);
    char root[64];
    snprintf(root, sizeof(root), "/proxy/vol%03d", entries - 1);
    const std::vector<std::string> paths = Paths(root);
    std::string out;
    for (auto _ : state) {
        for (const std::string& p : paths) {
            if (mapper.MakeHostPathFromProxyPath(p, out) != 0) state.SkipWithError("translation failed");
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(paths.size()));
}

BENCHMARK(BM_PlainPrefixSwap);
BENCHMARK(BM_MapperHostPath)->Arg(1)->Arg(64);

} // namespace

BENCHMARK_MAIN();
