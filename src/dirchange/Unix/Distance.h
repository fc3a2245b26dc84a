// A byte range of a text file. A range covers the lines that begin at or
// after start and before end; its first line is always read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct distance_t {
    distance_t() : start(0), end(0) {}
    distance_t(uint64_t s, uint64_t e) : start(s), end(e) {}
    // Ranges are sorted by their starts alone.
    bool operator<(const distance_t& other) const { return start < other.start; }

    uint64_t start;
    uint64_t end;
};

// Sorts the ranges by start (equal starts keep their order) and merges each
// with the followers that start exactly where it ends; ranges that overlap
// without touching stay apart.
inline void PackDistances(std::vector<distance_t>& ranges)
{
    std::stable_sort(ranges.begin(), ranges.end());
    std::vector<distance_t> packed;
    packed.reserve(ranges.size());
    for (const distance_t& range : ranges) {
        if (!packed.empty() && packed.back().end == range.start)
            packed.back().end = range.end;
        else
            packed.push_back(range);
    }
    ranges.swap(packed);
}
