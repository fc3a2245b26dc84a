#include "collect/Unix/UnixThreadFlatCollectFile.h"

CZuError CUnixThreadFlatCollectFile::Process(CItemPtr item)
{
    auto_lock guard(m_processLock);
    return CUnixFlatCollectFile::Process(item);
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
