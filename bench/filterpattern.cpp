// What one decision of a filter pattern costs when the pattern is made to be
// hard: many stars, a long path that almost matches. A matcher that retries
// the rest of the pattern at every position a star may end takes time that
// grows as the path's length to the power of the stars; this one reads the
// path once per decision. Each case times one decision: a pattern against
// the path, or a set's IsIn, which asks about the path's ancestor folders
// too.
#include "scanengine/FilterTerm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A path of about size bytes of "a" components, 63 bytes each, that no
// pattern below matches in full: it holds no "b" and no "E".
std::string LongPath(size_t size)
{
    std::string path;
    while (path.size() + 64 <= size) path += "/" + std::string(63, 'a');
    return path;
}

std::string Repeat(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

struct SCase {
    const char* name;
    std::string pattern;
    std::string path;
};

const SCase& CaseOf(int index)
{
    static const SCase cases[] = {
        {"64 stars, one per component run, 4 KiB path", "**/" + Repeat("*a", 64) + "b", LongPath(4096)},
        {"64 stars in one run, 4 KiB path", "/" + Repeat("*", 64) + "E", LongPath(4096)},
        {"64 stars and sets, 4 KiB path", "/**" + Repeat("/*[a-c]?", 61) + "*/b", LongPath(4096)},
        {"9 stars on a 40-byte name", "**/" + Repeat("*a", 9) + "b", "/" + std::string(40, 'a')},
        {"16 stars on a 40-byte name", "/" + Repeat("*", 16) + "E", "/" + std::string(40, 'a')},
    };
    return cases[index];
}

void BM_MatchesPattern(benchmark::State& state)
{
    const SCase& c = CaseOf(static_cast<int>(state.range(0)));
    state.SetLabel(c.name);
    for (auto _ : state) benchmark::DoNotOptimize(CFilterSet::MatchesPattern(c.pattern, c.path));
    state.counters["path_bytes"] = static_cast<double>(c.path.size());
}

void BM_FilterSetIsIn(benchmark::State& state)
{
    const SCase& c = CaseOf(static_cast<int>(state.range(0)));
    state.SetLabel(c.name);
    CFilterSet set;
    if (set.AddFilterItem(c.pattern, FILTER_NODE_STATE).IsError()) {
        state.SkipWithError("AddFilterItem failed");
        return;
    }
    const CFilterTermTestString path(c.path);
    for (auto _ : state) benchmark::DoNotOptimize(set.IsIn(FILTER_APPLIES_TO_ALL, path));
}

} // namespace

BENCHMARK(BM_MatchesPattern)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterSetIsIn)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
