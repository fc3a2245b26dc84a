// The batch of lines that one thread has made for a threaded flat collect
// file and not yet handed to the stream.
#pragma once

#include "collect/Unix/UnixThreadFlatCollectFile.h"

#include <cstdint>
#include <mutex>
#include <string>

struct CUnixThreadFlatCollectFile::SBatch {
    // Taken by its thread for each item (no other thread wants it then, so
    // it costs no wait) and by whoever writes the batch, after
    // m_processLock.
    std::mutex lock;
    // The current item's lines; their buffers serve the thread's next item.
    SItemLines item;
    // Whole lines, each ended by its line feed, in the order the thread made
    // them.
    std::string lines;
    // What the lines count once they are in the stream.
    uint64_t items = 0;
    uint64_t bytes = 0;
    int64_t folders = 0;

    SBatch() { lines.reserve(kBatchBytes + 1024); }
    bool Full() const { return lines.size() >= kBatchBytes; }
    // Adds the item's lines as Process of the unlocked file counts them.
    void AddItem();
    void Clear()
    {
        lines.clear(); // keeps its capacity for the next batch
        items = bytes = 0;
        folders = 0;
    }
};
