#include "platform/Unix/ReadCacheAdvise.h"

#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

ReadCacheAdvise* ReadCacheAdvise::newInstance() { return new ReadCacheAdvise(0); }

ReadCacheAdvise::ReadCacheAdvise(int64_t option) : m_fd(-1), m_pageSize(0), m_pageCount(0), m_option(option) {}

ReadCacheAdvise::~ReadCacheAdvise()
{
    // This class's own done: a derived class is already gone here.
    if (m_fd != -1) (void)ReadCacheAdvise::done();
}

CZuError ReadCacheAdvise::init(int fd)
{
    if (m_fd != -1) (void)done(); // ending the previous file never fails
    m_fd = fd;
    if (fd == -1) return CZuError::Success();
    m_pageSize = static_cast<uint64_t>(getpagesize());
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int err = errno;
        m_fd = -1;
        return FXErrorUtil::ErrorErrNo(FXLOC, err);
    }
    m_pageCount = (static_cast<uint64_t>(status.st_size) + m_pageSize - 1) / m_pageSize;
    CZuError e = buildCacheMap(status);
    if (e.IsError()) return e.Push(FXLOC);
    e = adviseOnNewFile();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError ReadCacheAdvise::doNotNeed(off_t offset, off_t length)
{
    if (m_fd == -1 || length < 0) return CZuError::Success();
    uint64_t endPage = 0;
    off_t end = 0;
    if (__builtin_add_overflow(offset, length, &end)) {
        // Only a sum past the largest off_t overflows (the length is not
        // negative): the range runs to the end of the file.
        endPage = m_pageCount;
    } else {
        if (end < 1) return CZuError::Success();
        endPage = static_cast<uint64_t>(end) / m_pageSize;
    }
    const uint64_t firstPage = static_cast<uint64_t>(offset) / m_pageSize;

    uint64_t runStart = firstPage;
    auto release = [this](uint64_t first, uint64_t count) {
        CZuError e = releasePages(static_cast<long>(first), static_cast<long>(count));
        if (e.IsError()) // the walk goes on: a page left cached costs only memory
            KXLOG(1, "releasePages(%lld,%lld) fail:%s", static_cast<long long>(first), static_cast<long long>(count),
                  e.AsString().c_str());
    };
    for (uint64_t page = firstPage; page < endPage; ++page) {
        if (!wasUsedBefore(static_cast<long>(page))) continue;
        if (runStart < page) release(runStart, page - runStart);
        runStart = page + 1;
    }
    if (runStart < endPage) release(runStart, endPage - runStart);
    return CZuError::Success();
}

CZuError ReadCacheAdvise::done()
{
    if (m_fd == -1) return CZuError::Success();
    // Whole pages, so the partial last one is reached too; a file too large
    // for off_t pages (beyond 8 EiB) ends at the largest length.
    const uint64_t bytes = m_pageSize * m_pageCount;
    const off_t length = bytes > static_cast<uint64_t>(INT64_MAX) ? static_cast<off_t>(INT64_MAX) : static_cast<off_t>(bytes);
    (void)doNotNeed(0, length);         // always success
    (void)releaseCacheMap();            // nothing is left to undo when it fails
    m_fd = -1;
    return CZuError::Success();
}

bool ReadCacheAdvise::wasUsedBefore(long) { return false; }

CZuError ReadCacheAdvise::adviseOnNewFile() { return CZuError::Success(); }

CZuError ReadCacheAdvise::buildCacheMap(struct stat&) { return CZuError::Success(); }

CZuError ReadCacheAdvise::releasePages(long, long) { return CZuError::Success(); }

CZuError ReadCacheAdvise::releaseCacheMap() { return CZuError::Success(); }
