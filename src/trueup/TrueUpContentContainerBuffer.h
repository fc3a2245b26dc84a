// Writes the true-up items of a TrueUp DirChange into a content container in
// batches: each batch of up to 15000 items goes into one transaction of the
// container with one time stamp, and the folder that holds an item is
// inserted first when the container does not have it yet (only the immediate
// parent; folders above it are left to the container). The metadata texts
// come from the formatter; without one they are empty.
//
// A batch lands whole or not at all: its transaction is committed only when
// every item of it was written. A failed flush keeps the whole batch, so the
// next AddItem (the buffer is still full) or Complete writes it again from
// its first item; the writes are repeatable (a folder found is not written
// again, a file is inserted or updated). A file without a parent folder is
// skipped with a level-0 line.
//
// The destructor completes the buffer and only logs a failure; a caller that
// must know whether the last batch landed calls Complete itself.
//
// One thread at a time.
#pragma once

#include "foundation/ZuError.h"
#include "scancontainers/ContentContainer.h"
#include "trueup/TrueUpContentContainerFormatter.h"
#include "trueup/TrueUpDirChangeItem.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CTrueUpContentContainerBuffer {
public:
    class CCachedItem {
    public:
        explicit CCachedItem(const CTrueUpDirChangeItemPtr& item) : m_ptrItem(item) {}
        const CTrueUpDirChangeItemPtr& Item() const { return m_ptrItem; }

    private:
        CTrueUpDirChangeItemPtr m_ptrItem;
    };

    explicit CTrueUpContentContainerBuffer(const TZ::CContentContainerPtr& container);
    ~CTrueUpContentContainerBuffer();
    CTrueUpContentContainerBuffer(const CTrueUpContentContainerBuffer&) = delete;
    CTrueUpContentContainerBuffer& operator=(const CTrueUpContentContainerBuffer&) = delete;

    CZuError SetFormatter(const ITrueUpContentContainerFormatterPtr& formatter);
    // A null item is Win32 87. The item that fills the batch is written with it.
    CZuError AddItem(const CTrueUpDirChangeItemPtr& item);
    CZuError FlushItems();
    // Flushes what is left, then the container's queue.
    CZuError Complete();

    size_t GetCachedItemCount() const { return m_items.size(); }

private:
    // The parent folder last looked up in this flush.
    struct SParentCache {
        std::string path;
        int64_t id = -1;
    };
    CZuError WriteItem(const CTrueUpDirChangeItemPtr& item, CTimeStamp time, SParentCache& cache);

    TZ::CContentContainerPtr m_ptrContainer;
    ITrueUpContentContainerFormatterPtr m_ptrFormatter;
    std::vector<CCachedItem> m_items;
    int32_t m_nBatchLimit;
};
typedef boost::shared_ptr<CTrueUpContentContainerBuffer> CTrueUpContentContainerBufferPtr;
