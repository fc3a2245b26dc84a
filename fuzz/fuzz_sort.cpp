// The collect-file sorter: a sorted file holds as many lines as its input and
// reads back in the order it was sorted by (depth, then USN).
#include "FuzzSupport.h"

#include "collect/CollectFileSort.h"

#include <climits>

namespace {

// The keys of every line of a file, read the sorter's own way.
bool Keys(const std::string& file, std::vector<std::pair<int, long long>>& keys)
{
    CCollectFileSort reader(file, file + ".unused");
    if (reader.OpenCollectFile().IsError()) return false;
    keys.clear();
    for (;;) {
        int depth = 0;
        int changeKind = 0;
        long long usn = 0;
        long long offset = 0;
        CZuError e = reader.GetNextLine(&depth, &changeKind, &usn, &offset);
        if (FXErrorUtil::IsWin32(e, 259)) return true;
        if (e.IsError()) return false;
        keys.emplace_back(depth, usn);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = fuzzsupport::WorkFile("NumColTot1.kxf");
    const std::string sorted = fuzzsupport::WorkFile("sorted.kxf");
    fuzzsupport::WriteBytes(input, data, size);
    std::vector<std::pair<int, long long>> before, after;
    if (!Keys(input, before)) return 0;
    for (int by = 0; by < 2; ++by) {
        CCollectFileSort sorter(input, sorted);
        CZuError e = by == 0 ? sorter.SortByDepth() : sorter.SortByUsn();
        if (e.IsError()) continue;
        FUZZ_CHECK(Keys(sorted, after));
        FUZZ_CHECK(after.size() == before.size());
        for (size_t i = 1; i < after.size(); ++i) {
            if (by == 0) FUZZ_CHECK(after[i - 1].first <= after[i].first);
            else FUZZ_CHECK(after[i - 1].second <= after[i].second);
        }
    }
    return 0;
}
