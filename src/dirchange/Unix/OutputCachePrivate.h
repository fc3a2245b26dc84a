// The implementation of OutputCache: one FileInfo per file id, each with a
// tree of directories whose PathInfo holds the directory's byte ranges.
#pragma once

#include "dirchange/Unix/Distance.h"
#include "dirchange/Unix/OutputCache.h"
#include "logging/LogWriter.h"
#include "pathcache/PathCacheUnorderedT.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// One directory of an output file.
class PathInfo {
public:
    PathInfo() : m_packedCount(0), m_packed(true), m_directory(false) {}

    // Sorts the ranges by start (equal starts keep their order) and merges
    // each with the followers that start exactly where it ends; overlapping
    // ranges stay apart. Nothing when already packed.
    void pack();
    // "start-end" of each range in decimal, joined by ",".
    std::string dumpRange() const;

    std::vector<distance_t> m_ranges;
    uint64_t m_packedCount; // the list's length at the last pack
    bool m_packed : 1;
    bool m_directory : 1; // added as a directory entry
};

typedef CPathCacheUnorderedT<PathInfo> CPathInfoTree;

// The listing line of one node: the address of its PathInfo, the depth
// markers, the name, "as directory " for a directory record, the ranges.
template <>
bool CPathCacheTreeT<PathInfo, false>::DumpToLog(DWORD mask, int level, const char* function, int line,
                                                 const std::string& title, const std::string& name,
                                                 BPathCacheNodeFlags flags, const PathInfo& data, int depth);

// The escaped names read from the ranges of one directory.
struct CacheInfo {
    std::set<std::string> names;
    const PathInfo* owner = nullptr; // the directory whose names are held
    bool enabled = true;
};

class FileInfo {
public:
    FileInfo(int fileId, bool cacheNames) : m_fileId(fileId) { m_cache.enabled = cacheNames; }

    // Appends the range; packs when more than 1,024 ranges were added since
    // the last pack.
    void addOffset(PathInfo& info, uint64_t start, uint64_t end);
    // Whether the escaped name stands among info's lines in this file.
    bool searchFile(PathInfo& info, const std::string& name);

    int m_fileId;
    std::string m_fileName;
    CPathInfoTree m_tree;
    CacheInfo m_cache;
};

class OutputCacheDirChangeImpl : public OutputCache {
public:
    // Name caching is on unless FileSystemAgent/nCacheNames is 0.
    explicit OutputCacheDirChangeImpl(OutputCache_Mode mode);
    ~OutputCacheDirChangeImpl() override {}

    int registerFile(int fileId, const std::string& fileName) override;
    int addObject(int fileId, const char* path, bool isDirectory, unsigned long long start,
                  unsigned long long end) override;
    bool isInCache(int fileId, const char* path, bool isDirectory, unsigned long long* offset) override;
    void dump(int fileId) override;

    // The record of an id, created on first use.
    FileInfo& findFileInfo(int fileId);

private:
    EvDebug m_debug;
    std::map<int, FileInfo> m_files;
    OutputCache_Mode m_mode;
    bool m_cacheNames;
};
