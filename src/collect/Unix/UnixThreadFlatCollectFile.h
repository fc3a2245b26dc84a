// The Unix flat collect file that several scan threads feed at once. Every
// write and every look at the stream or the counters runs under
// m_processLock, so the lines of one item (its line and its previous-path
// line) stay together, no line is torn, and the counters, the stream and
// m_file change consistently. Without a content mapper, Process makes an
// item's lines (translation included) before it takes the lock.
#pragma once

#include "collect/Unix/UnixFlatCollectFile.h"

#include <mutex>

class CUnixThreadFlatCollectFile : public CUnixFlatCollectFile {
public:
    CUnixThreadFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode)
        : CUnixFlatCollectFile(consumerId, fileName, mode) {}
    ~CUnixThreadFlatCollectFile() override {}

    CZuError Process(CItemPtr item) override;
    uint64_t getProcessedItemsCount() const override;
    bool IsOpen() const override;
    CZuError Open(const std::string& mode) override;
    CZuError Close() override;
    int64_t tellp() override;
    CZuError RawWriteItem(const std::string& line, uint64_t size) override;
    CZuError RawAppendFile(const std::string& path) override;

private:
    // Recursive: Process reaches IsOpen under it. Guards everything of the
    // base classes (counters, m_file and the stream). A plain mutex: one is
    // taken per item, and the owner bookkeeping of FXMutex only lengthens the
    // time the other threads queue.
    mutable std::recursive_mutex m_processLock;
};
