#include "collect/Unix/UnixThreadFlatCollectFile.h"

CZuError CUnixThreadFlatCollectFile::Process(CItemPtr item)
{
    // Without a mapper the item is made into its lines before the lock, so
    // that threads queue only for the write. A mapper is only ever called
    // under the lock: it need not be safe for concurrent calls. Each thread
    // keeps its own lines, whose buffers serve its next item.
    static thread_local SItemLines lines;
    CZuError made;
    const bool early = !m_contentMapper;
    if (early) made = FormatItem(item, lines);
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    if (!early) made = FormatItem(item, lines);
    if (made.IsError()) return made.Push(FXLOC);
    e = WriteItem(lines);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

uint64_t CUnixThreadFlatCollectFile::getProcessedItemsCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::getProcessedItemsCount();
}

bool CUnixThreadFlatCollectFile::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::IsOpen();
}

CZuError CUnixThreadFlatCollectFile::Open(const std::string& mode)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::Open(mode);
}

CZuError CUnixThreadFlatCollectFile::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::Close();
}

int64_t CUnixThreadFlatCollectFile::tellp()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::tellp();
}

CZuError CUnixThreadFlatCollectFile::RawWriteItem(const std::string& line, uint64_t size)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::RawWriteItem(line, size);
}

CZuError CUnixThreadFlatCollectFile::RawAppendFile(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::RawAppendFile(path);
}
