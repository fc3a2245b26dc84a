#include "collect/Unix/UnixThreadFlatCollectFile.h"

#include "collect/Unix/UnixThreadFlatCollectFilePrivate.h"
#include "logging/LogWriter.h"

namespace {

std::atomic<uint64_t> g_nextSerial(1);

// Each thread remembers the batches of the last few files it fed, so that
// finding its batch takes no lock. 0 is no file.
struct SCachedBatch {
    uint64_t serial;
    void* batch;
};
const unsigned kCachedBatches = 4;
thread_local SCachedBatch t_batches[kCachedBatches];
thread_local unsigned t_nextBatch;

} // namespace

void CUnixThreadFlatCollectFile::SBatch::AddItem()
{
    lines += item.line;
    ++items;
    if (!item.deleted) bytes += item.size;
    if (item.folder) ++folders;
    if (!item.previousLine.empty()) {
        KXLOG(0, "Adding renamed item [%s] as deleted", item.previousPath.c_str());
        lines += item.previousLine;
        ++items;
    }
}

CUnixThreadFlatCollectFile::CUnixThreadFlatCollectFile(int64_t consumerId, const std::string& fileName,
                                                       const std::string& mode)
    : CUnixFlatCollectFile(consumerId, fileName, mode), m_open(CUnixFlatCollectFile::IsOpen()), m_serial(g_nextSerial++)
{
}

CUnixThreadFlatCollectFile::~CUnixThreadFlatCollectFile()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // A batch that cannot be written sent its event; the base's close then
    // logs the file as failed.
    WriteAllBatches().IgnoreError();
}

CUnixThreadFlatCollectFile::SBatch* CUnixThreadFlatCollectFile::BatchOfThisThread(bool create)
{
    for (const SCachedBatch& cached : t_batches)
        if (cached.serial == m_serial) return static_cast<SBatch*>(cached.batch);
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    const std::thread::id self = std::this_thread::get_id();
    SBatch* batch = nullptr;
    // A thread whose id is reused finds the batch of the thread that had it
    // and goes on after its lines.
    for (const std::pair<std::thread::id, std::unique_ptr<SBatch> >& b : m_batches)
        if (b.first == self) batch = b.second.get();
    if (batch == nullptr) {
        if (!create) return nullptr;
        m_batches.emplace_back(self, std::unique_ptr<SBatch>(new SBatch()));
        batch = m_batches.back().second.get();
    }
    t_batches[t_nextBatch++ % kCachedBatches] = SCachedBatch{m_serial, batch};
    return batch;
}

CZuError CUnixThreadFlatCollectFile::WriteBatch(SBatch& batch)
{
    if (batch.lines.empty()) return CZuError::Success();
    CZuError e = WriteTerminatedLine(batch.lines.data(), batch.lines.size());
    if (!e.IsError()) {
        m_processedItemsCount += batch.items;
        m_processedBytes += batch.bytes;
        m_processedFolders += batch.folders;
    }
    batch.Clear();
    return e;
}

CZuError CUnixThreadFlatCollectFile::WriteAllBatches()
{
    CZuError first;
    for (std::pair<std::thread::id, std::unique_ptr<SBatch> >& b : m_batches) {
        std::lock_guard<std::mutex> batchGuard(b.second->lock);
        CZuError e = WriteBatch(*b.second);
        if (e.IsError() && !first.IsError()) first = e.Push(FXLOC);
    }
    return first;
}

CZuError CUnixThreadFlatCollectFile::WriteOwnBatch()
{
    SBatch* batch = BatchOfThisThread(false);
    if (batch == nullptr) return CZuError::Success();
    std::lock_guard<std::mutex> batchGuard(batch->lock);
    CZuError e = WriteBatch(*batch);
    return e.IsError() ? e.Push(FXLOC) : e;
}

CZuError CUnixThreadFlatCollectFile::Process(CItemPtr item)
{
    // The file closed wins over a path that cannot be translated, as in the
    // unlocked file. CheckOpen looks again under the lock.
    if (!m_open.load(std::memory_order_acquire)) {
        CZuError e = CheckOpen(FXLOC);
        if (e.IsError()) return e;
    }
    SBatch& batch = *BatchOfThisThread(true);
    if (m_contentMapper) {
        std::lock_guard<std::recursive_mutex> guard(m_processLock);
        std::lock_guard<std::mutex> batchGuard(batch.lock);
        CZuError e = FormatItem(item, batch.item);
        if (e.IsError()) return e.Push(FXLOC);
        batch.AddItem();
        if (!batch.Full()) return CZuError::Success();
        e = WriteBatch(batch);
        return e.IsError() ? e.Push(FXLOC) : e;
    }
    {
        std::lock_guard<std::mutex> batchGuard(batch.lock);
        CZuError e = FormatItem(item, batch.item);
        if (e.IsError()) return e.Push(FXLOC);
        batch.AddItem();
        if (!batch.Full()) return CZuError::Success();
    }
    // The batch's lock is let go first: m_processLock comes before it. Until
    // both are held again another call may have written the batch already.
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    std::lock_guard<std::mutex> batchGuard(batch.lock);
    CZuError e = WriteBatch(batch);
    return e.IsError() ? e.Push(FXLOC) : e;
}

uint64_t CUnixThreadFlatCollectFile::getProcessedItemsCount() const
{
    return GetCounts().items;
}

CUnixFlatCollectFile::SCounts CUnixThreadFlatCollectFile::GetCounts() const
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // A batch that cannot be written sent its event, and Close returns the
    // failure; the counts are those of the lines in the stream.
    const_cast<CUnixThreadFlatCollectFile*>(this)->WriteAllBatches().IgnoreError();
    return CUnixFlatCollectFile::GetCounts();
}

bool CUnixThreadFlatCollectFile::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return CUnixFlatCollectFile::IsOpen();
}

CZuError CUnixThreadFlatCollectFile::Open(const std::string& mode)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // The lines made so far belong to the file as it was; a failure to write
    // them is the failure of its close.
    WriteAllBatches().IgnoreError();
    CZuError e = CUnixFlatCollectFile::Open(mode);
    m_open.store(CUnixFlatCollectFile::IsOpen(), std::memory_order_release);
    return e;
}

CZuError CUnixThreadFlatCollectFile::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // A batch that fails leaves the stream failed, which the close returns.
    WriteAllBatches().IgnoreError();
    CZuError e = CUnixFlatCollectFile::Close();
    m_open.store(CUnixFlatCollectFile::IsOpen(), std::memory_order_release);
    return e;
}

int64_t CUnixThreadFlatCollectFile::tellp()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // The position counts every line made before the call. A batch that
    // fails sent its event, and Close returns the failure.
    WriteAllBatches().IgnoreError();
    return CUnixFlatCollectFile::tellp();
}

CZuError CUnixThreadFlatCollectFile::RawWriteItem(const std::string& line, uint64_t size)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    // After this thread's items, whose lines it may still hold.
    CZuError e = WriteOwnBatch();
    if (e.IsError()) return e.Push(FXLOC);
    return CUnixFlatCollectFile::RawWriteItem(line, size);
}

CZuError CUnixThreadFlatCollectFile::CutBack(int64_t length, uint64_t items, uint64_t bytes)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    CZuError e = CUnixFlatCollectFile::CutBack(length, items, bytes);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CUnixThreadFlatCollectFile::RawAppendFile(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    CZuError e = WriteOwnBatch();
    if (e.IsError()) return e.Push(FXLOC);
    return CUnixFlatCollectFile::RawAppendFile(path);
}

CZuError CUnixThreadFlatCollectFile::WriteOwnLines()
{
    std::lock_guard<std::recursive_mutex> guard(m_processLock);
    return WriteOwnBatch();
}
