// Page-cache advice for a file being read: the reader says which byte ranges
// it has finished with, and the object hands the pages of those ranges that
// were not cached before the file was set to releasePages, in runs (first
// page, number of pages). Pages cached before are left alone.
//
// In this build the five primitives (buildCacheMap, adviseOnNewFile,
// wasUsedBefore, releasePages, releaseCacheMap) do nothing: wasUsedBefore
// answers false and the others succeed, so runs are computed and nothing is
// released. Every operation reaches the others through the virtual table, so
// a derived class may fill the primitives in.
//
// A range's pages are those from offset / page size up to, not including,
// (offset + length) / page size: a page that the range only begins in counts
// in full, one that it ends in is left for the call that reaches its end. An
// offset + length past the largest off_t is taken as the end of the file's
// last page. The pages are walked one by one, so the time of a call grows
// with the length of its range.
//
// The object never opens or closes the descriptor. It takes no lock: one
// object serves one reader of one file at a time.
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

class ReadCacheAdvise {
public:
    // A new object (constructor argument 0); the caller deletes it.
    static ReadCacheAdvise* newInstance();

    // No file set. The argument is kept and not read by this build.
    explicit ReadCacheAdvise(int64_t option);
    // Ends a file still set, as done does.
    virtual ~ReadCacheAdvise();
    ReadCacheAdvise(const ReadCacheAdvise&) = delete;
    ReadCacheAdvise& operator=(const ReadCacheAdvise&) = delete;

    // Ends the file set before (done), then sets this one; -1 sets none. The
    // errno error of fstat leaves no file set; a failed buildCacheMap or
    // adviseOnNewFile is passed up with the file still set.
    virtual CZuError init(int fd);
    // Hands the range's pages not cached before to releasePages; a failed
    // release is logged and the walk goes on. Always success; nothing without
    // a file, for a negative length, or when offset + length is below 1.
    virtual CZuError doNotNeed(off_t offset, off_t length);
    // Every page of the file (the partial last one too) as by doNotNeed, then
    // releaseCacheMap; no file set afterwards. Always success.
    virtual CZuError done();
    virtual bool wasUsedBefore(long page);
    virtual CZuError adviseOnNewFile();
    virtual CZuError buildCacheMap(struct stat& status);
    virtual CZuError releasePages(long firstPage, long pageCount);
    virtual CZuError releaseCacheMap();

protected:
    int m_fd;
    uint64_t m_pageSize;
    uint64_t m_pageCount;
    int64_t m_option;
};
