// Small helpers shared by the directory-change tracker's tests.
#pragma once

#include "dirchange/DirChange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dctest {

struct ReportedItem {
    std::string path;
    unsigned int flags;
};

inline void Report(CDirChange& tracker, const std::vector<ReportedItem>& items)
{
    for (const ReportedItem& item : items) {
        CZuError e = tracker.AddItem(item.path, BDirChangeItemFlags(item.flags), std::string(), FVBasePtr());
        ASSERT_FALSE(e.IsError()) << item.path << ": " << e.AsString();
    }
}

// The flag word stored for the path itself, or kNone when the path's own
// node holds no data.
const unsigned int kNone = 0xFFFFFFFFu;
inline unsigned int FlagsOf(CDirChange& tracker, const std::string& path)
{
    BDirChangeItemFlags flags;
    if (tracker.search(path, flags) != EPathCacheResult::PATHCACHE_RESULT_SELF) return kNone;
    return static_cast<unsigned int>(flags);
}

// The deleted-item lines as WriteDeletedItems writes them to a stream.
inline std::string DeletedText(CDirChange& tracker, bool listEach, CZuError* error = nullptr)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    CZuError e = tracker.WriteDeletedItems(stream, listEach);
    fclose(stream);
    std::string text(buffer != nullptr ? buffer : "", size);
    free(buffer);
    if (error != nullptr) *error = e;
    else EXPECT_FALSE(e.IsError()) << e.AsString();
    return text;
}

inline std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

} // namespace dctest
