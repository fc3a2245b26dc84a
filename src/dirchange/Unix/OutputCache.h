// Remembers what was already written to a scan's output files (directory-
// change files, ids -1 and 0, and collect files, any other id), so that a
// writer can ask whether a directory or a file is in a given output file
// without keeping every name in memory. Per file it keeps a tree of
// directories; in mode 1 each directory also keeps the byte ranges of the file
// that hold its lines, and a file question rereads those ranges.
//
// Not guarded: a cache is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

enum OutputCache_Mode : int32_t {
    // Only directory entries are recorded; a file counts as in the cache
    // when its directory is.
    OUTPUTCACHE_MODE_DIRECTORIES = 0,
    // Every entry also records its byte range on its directory.
    OUTPUTCACHE_MODE_RANGES = 1,
};

class OutputCache {
public:
    // A new cache of the mode, owned by the caller (delete it); null when it
    // cannot be allocated.
    static OutputCache* newOutputCache(OutputCache_Mode mode);

    // Names the file of an id (replacing an earlier name): 0, or -1 for an
    // id below -1.
    virtual int registerFile(int fileId, const std::string& fileName) = 0;
    // Records an entry whose line spans [start, end) of the file: the start
    // of its line and the position just after it. Always 0.
    virtual int addObject(int fileId, const char* path, bool isDirectory, unsigned long long start,
                          unsigned long long end) = 0;
    // A directory is in the cache when it was added as a directory entry; a
    // file (mode 1) when its escaped name stands in its directory's ranges.
    // offset is not written.
    virtual bool isInCache(int fileId, const char* path, bool isDirectory, unsigned long long* offset) = 0;
    // Lists one file's tree in the log.
    virtual void dump(int fileId) = 0;

    // Callers release the cache through this interface. Declared last, so the
    // four operations keep the first slots.
    virtual ~OutputCache() {}
};
