// The Unix flat collect file that several scan threads feed at once. Each
// thread makes its items' lines into a batch of its own and hands the batch
// to the stream whole, under m_processLock, once it holds kBatchBytes or
// when someone looks: tellp, the counts, Open, Close and the destructor
// write every thread's batch first, RawWriteItem, RawAppendFile and
// WriteOwnLines the calling thread's. So the lines of one item (its line and
// its previous-path line) stay together, no line is torn, a thread's lines
// keep their order, and what a caller reads (position, counts, the file
// after Close) is what it would be had every line been written at once.
// Lines of different threads keep no order, but for those a thread made
// before it called WriteOwnLines: they come before every line made after. The counts grow when a
// batch is written; a batch that cannot be written is reported (the
// collect-file event and its error, to the call that wrote it) and dropped,
// as a failed write of the stream drops its buffer. A content mapper is
// only ever called under m_processLock: it need not be safe for concurrent
// calls; without one, threads queue only for the write of whole batches.
#pragma once

#include "collect/Unix/UnixFlatCollectFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CUnixThreadFlatCollectFile : public CUnixFlatCollectFile {
public:
    CUnixThreadFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode);
    // Writes the batches still held; the base closes the stream.
    ~CUnixThreadFlatCollectFile() override;

    CZuError Process(CItemPtr item) override;
    uint64_t getProcessedItemsCount() const override;
    bool IsOpen() const override;
    CZuError Open(const std::string& mode) override;
    CZuError Close() override;
    int64_t tellp() override;
    CZuError RawWriteItem(const std::string& line, uint64_t size) override;
    CZuError RawAppendFile(const std::string& path) override;
    // The calling thread's batch, written now (the error of its write).
    CZuError WriteOwnLines() override;
    // Under m_processLock from the close to the counts set back.
    CZuError CutBack(int64_t length, uint64_t items, uint64_t bytes) override;

    // A batch is handed on once it holds this many bytes: large enough that
    // the lock is taken once for hundreds of items, small enough to stay in
    // the cache of the thread that made it.
    static constexpr size_t kBatchBytes = 32 * 1024;

protected:
    SCounts GetCounts() const override;

private:
    struct SBatch; // UnixThreadFlatCollectFilePrivate.h

    // The calling thread's batch, made on its first item; create false gives
    // nullptr for a thread that has none.
    SBatch* BatchOfThisThread(bool create);
    // Under m_processLock and the batch's lock: writes it and adds its counts.
    CZuError WriteBatch(SBatch& batch);
    // Under m_processLock: every thread's batch, the first error returned.
    // The const getters call it too (the object is never made const): what
    // they count must be in the stream.
    CZuError WriteAllBatches();
    // Under m_processLock: the calling thread's batch, if it has one.
    CZuError WriteOwnBatch();

    // Guards everything of the base classes (counters, m_file and the
    // stream) and m_batches; taken before any batch's own lock. Recursive:
    // the base operations reach IsOpen under it.
    mutable std::recursive_mutex m_processLock;
    // One batch per thread that processed an item, owned here so that Close
    // and the destructor reach them after their threads are gone.
    std::vector<std::pair<std::thread::id, std::unique_ptr<SBatch> > > m_batches;
    // Whether the stream is open, for the unlocked test of Process; changed
    // under m_processLock.
    std::atomic<bool> m_open;
    // Told apart from every other file of the process in the threads' caches
    // of their batches (an address may be reused, this never).
    const uint64_t m_serial;
};
