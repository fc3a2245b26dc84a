#include "collect/Unix/UnixThreadFlatCollectFile.h"

CZuError CUnixThreadFlatCollectFile::Process(CItemPtr item)
{
    // Without a mapper the item is made into its lines before the lock, so
    // that threads queue only for the write. A mapper is only ever called
    // under the lock: it need not be safe for concurrent calls.
    SItemLines lines;
    CZuError made;
    const bool early = !m_contentMapper;
    if (early) made = FormatItem(item, lines);
    auto_lock guard(m_processLock);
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
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::getProcessedItemsCount();
}

bool CUnixThreadFlatCollectFile::IsOpen() const
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::IsOpen();
}

CZuError CUnixThreadFlatCollectFile::Open(const std::string& mode)
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::Open(mode);
}

CZuError CUnixThreadFlatCollectFile::Close()
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::Close();
}

int64_t CUnixThreadFlatCollectFile::tellp()
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::tellp();
}

CZuError CUnixThreadFlatCollectFile::RawWriteItem(const std::string& line, uint64_t size)
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::RawWriteItem(line, size);
}

CZuError CUnixThreadFlatCollectFile::RawAppendFile(const std::string& path)
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::RawAppendFile(path);
}
