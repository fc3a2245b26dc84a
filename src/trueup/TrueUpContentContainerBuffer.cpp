/*
 * Collects items in memory and writes them to the container in one transaction per flush. AddItem
 * queues an item and starts a flush once the limit is reached; FlushItems hands each queued item
 * to WriteItem, with a time stamp and a parent cache that live for that flush alone. Complete
 * writes the rest and then flushes the container's own queue.
 */
#include "trueup/TrueUpContentContainerBuffer.h"

#include "foundation/FXPath.h"
#include "logging/LogWriter.h"

namespace {

// The Win32 code for "element not found". WriteItem takes it from QueryFolderId as the sign to
// insert the folder; any other error ends the flush.
const int kNotFound = 1168;

} // namespace

CTrueUpContentContainerBuffer::CTrueUpContentContainerBuffer(const TZ::CContentContainerPtr& container)
    : m_ptrContainer(container), m_nBatchLimit(15000)
{
}

CTrueUpContentContainerBuffer::~CTrueUpContentContainerBuffer()
{
    // After a successful explicit Complete the list is empty, so this second call only flushes the
    // container's queue again.
    CZuError e = Complete();
    if (e.IsError()) KXLOG(-1, "Complete failed, error=%s", e.AsString().c_str());
}

CZuError CTrueUpContentContainerBuffer::SetFormatter(const ITrueUpContentContainerFormatterPtr& formatter)
{
    // The formatter is used when items are written, not when they are added, so items already
    // queued are written with the one set here.
    m_ptrFormatter = formatter;
    return CZuError::Success();
}

CZuError CTrueUpContentContainerBuffer::AddItem(const CTrueUpDirChangeItemPtr& item)
{
    if (!item) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No item");
    m_items.push_back(CCachedItem(item));
    // The 15000th item starts the flush. If that flush fails, the error is returned but the item
    // stays queued, so a caller must not add it a second time.
    if (m_items.size() < static_cast<size_t>(m_nBatchLimit)) return CZuError::Success();
    CZuError e = FlushItems();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerBuffer::WriteItem(const CTrueUpDirChangeItemPtr& item, CTimeStamp time,
                                                  SParentCache& cache)
{
    TZ::CContentContainer& container = *m_ptrContainer;
    // A folder is held by its path without a trailing delimiter, the form in
    // which its files name it as their parent.
    std::string path = item->GetFileName();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // By now "/a/b//" has been cut to "/a/b", while "/" stays whole because the loop stops at one
    // character.
    std::string parent;
    std::string name;
    // Never fails: a path without a parent gives an empty parent or name.
    FXPath::SplitParentPath(path, parent, name).IgnoreError();
    // -1 stands for "no parent known" until a lookup or insert sets it; the file branch below
    // relies on that.
    int64_t parentId = -1;
    std::string metadata;
    if (!parent.empty() && !name.empty()) {
        // Items come folder by folder: the parent of the item before is
        // usually this one's, and is looked up once.
        if (cache.id != -1 && cache.path == parent) {
            parentId = cache.id;
        } else {
            CZuError e = container.QueryFolderId(parent, parentId);
            if (FXErrorUtil::IsWin32(e, kNotFound)) {
                // The not-found answer is cleared first. Otherwise, without a formatter, it would
                // still be in place at the next check and prevent the insert.
                e = CZuError::Success();
                if (m_ptrFormatter) e = m_ptrFormatter->CreateParentMetadata(item, metadata);
                if (!e.IsError()) e = container.InsertFolder(parent, metadata, time, parentId);
            }
            if (e.IsError()) return e.Push(FXLOC);
            cache.path = parent;
            cache.id = parentId;
        }
    }
    metadata.clear();
    // Folders do not use parentId, so one without a parent is still inserted. A folder already
    // inserted for the sake of a file in it is found here and keeps the metadata it got then.
    if (item->IsFolder()) {
        int64_t id = -1;
        CZuError e = container.QueryFolderId(path, id);
        if (!FXErrorUtil::IsWin32(e, kNotFound)) {
            if (e.IsError()) return e.Push(FXLOC);
            return CZuError::Success(); // there already: written once only
        }
        e = CZuError::Success();
        if (m_ptrFormatter) e = m_ptrFormatter->CreateMetadata(item, metadata);
        if (!e.IsError()) e = container.InsertFolder(path, metadata, time, id);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    if (parentId == -1) {
        KXLOG(0, "Ignoring item with no parent folder, FileName=[%s]", path.c_str());
        return CZuError::Success();
    }
    CZuError e;
    if (m_ptrFormatter) e = m_ptrFormatter->CreateMetadata(item, metadata);
    int64_t fileId = -1;
    if (!e.IsError()) e = container.InsertOrUpdateFile(parentId, name, metadata, time, fileId);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerBuffer::FlushItems()
{
    if (m_items.empty()) return CZuError::Success();
    if (!m_ptrContainer) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No container");
    const CTimeStamp now = CTimeStamp::Now();
    FX::CDatabaseTransactionPtr transaction = m_ptrContainer->GetTransaction();
    if (!transaction) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    if (transaction->GetBeginResult().IsError()) return CZuError(transaction->GetBeginResult()).Push(FXLOC);
    // New for each flush: an id obtained in a transaction that was never committed must not be
    // used by the next attempt.
    SParentCache cache;
    for (const CCachedItem& cached : m_items) {
        CZuError e = WriteItem(cached.Item(), now, cache);
        if (e.IsError()) return e.Push(FXLOC);
    }
    CZuError e = transaction->Commit();
    if (e.IsError()) return e.Push(FXLOC);
    // Reached only after the commit; every earlier return keeps the list for another try.
    m_items.clear();
    return CZuError::Success();
}

CZuError CTrueUpContentContainerBuffer::Complete()
{
    CZuError e = FlushItems();
    if (e.IsError()) return e.Push(FXLOC);
    // A null container is accepted only when nothing is queued; with items waiting, FlushItems has
    // already answered Win32 87.
    if (!m_ptrContainer) return CZuError::Success();
    e = m_ptrContainer->FlushQueue();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
