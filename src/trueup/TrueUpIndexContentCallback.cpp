/*
 * Streams the entries of browse responses into a freshly opened DirChange. Initialize has to come
 * first: it picks the target by the handler's method and puts a buffer in front of it. processResp
 * then judges each response as a whole and passes its entries to ProcessItem, which filters them,
 * builds a record and adds it to the buffer. Complete comes last and writes out what is still
 * pending. Its result covers only its own writes, so a caller must also ask GetStopError whether
 * the browse ended early.
 */
#include "trueup/TrueUpIndexContentCallback.h"

#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "index/IdxMetadataMessages.h"
#include "logging/LogWriter.h"
#include "messages/DataBrowseMessages.h"
#include "pathcache/ScanMisc.h"
#include "trueup/TrueUpContentContainerFormatter.h"
#include "trueup/TrueUpDirChangeFormatter.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"
#include "trueup/TrueUpDirChangeItemInfoFactory.h"

#include <cstring>

namespace {

// Rescue images that a bare-metal recovery leaves below /tmp; never part of
// a subclient's data.
const char* const kReservedPaths[] = {"/tmp/bootcd.tar.gz", "/tmp/KXrearRescue.iso"};

// Comparing only the prefix's length also catches longer names: "/tmp/bootcd.tar.gz.1" is
// reserved. A path shorter than the prefix, such as "/tmp/boot", compares unequal and passes.
bool IsReserved(const std::string& path)
{
    for (const char* prefix : kReservedPaths)
        if (path.compare(0, strlen(prefix), prefix) == 0) return true;
    return false;
}

// The stale DirChange of an earlier generation: a new one always starts
// empty.
CZuError DeleteStale(const std::string& name)
{
    // A missing file is the normal first run and counts as success.
    if (!FXPath::DoesPathExist(name)) return CZuError::Success();
    KXLOG(2, "TrueUp DirChange container already exists, FileName=[%s]. Deleting the stale Trueup DirChange file.",
          name.c_str());
    CZuError e = FXFile::RemoveFile(name);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to delete stale Trueup DirChange file [%s]. Error [%s] ", name.c_str(),
                      e.AsString().c_str());
    return CZuError::Success();
}

// Passes null through, so lookups can be nested without a test at each level; a missing object
// anywhere in the chain gives null at the end.
const CNMessageBase* Sub(const CNMessageBase* message, int field)
{
    return message != nullptr ? message->getobject(field) : nullptr;
}

} // namespace

// The handler must not be null: Initialize and ProcessItem use it without a test.
CTrueUpIndexContentCallback::CTrueUpIndexContentCallback(const CTrueUpBrowseHandlerPrivatePtr& handler,
                                                         const std::string& containerName,
                                                         const std::string& fileName)
    : m_strContainerName(containerName),
      m_strFileName(fileName),
      m_nItemCount(0),
      m_ptrHandler(handler),
      m_bStopped(false)
{
}

CTrueUpIndexContentCallback::~CTrueUpIndexContentCallback()
{
    // The buffers write their last batches as they go (and only log a
    // failure); they hold their own references to their targets.
}

CZuError CTrueUpIndexContentCallback::SetIndexingQuery(const std::string& query)
{
    m_strIndexingQuery = query;
    return CZuError::Success();
}

CZuError CTrueUpIndexContentCallback::Initialize()
{
    const EDirChangeMethod method = m_ptrHandler->GetDirChangeMethod();
    // With neither method selected both branches are skipped, no buffer is made, and Initialize
    // still succeeds; ProcessItem then finds no target and only counts.
    if (method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER)) {
        if (m_strContainerName.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "TrueUp DirChange container name not configured");
        // Must come before the open below, which would otherwise take up the existing container
        // and mix its old items with the new ones.
        CZuError e = DeleteStale(m_strContainerName);
        if (e.IsError()) return e.Push(FXLOC);
        m_ptrContainer = make_shared_nothrow<TZ::CContentContainer>();
        if (!m_ptrContainer) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        e = m_ptrContainer->SetName(m_strContainerName);
        // Opened only if the name was accepted; the test after it reports whichever of the two
        // steps failed.
        if (!e.IsError()) e = m_ptrContainer->OpenExistingOrCreate();
        if (e.IsError()) return e.Push(FXLOC);
        // Made only after the open succeeded, so a set buffer pointer tells ProcessItem that the
        // container is ready for items.
        m_ptrContainerBuffer = make_shared_nothrow<CTrueUpContentContainerBuffer>(m_ptrContainer);
        if (!m_ptrContainerBuffer) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        // Without a formatter the buffer writes empty metadata.
        m_ptrContainerBuffer->SetFormatter(make_shared_nothrow<CTrueUpContentContainerFormatter>()).IgnoreError();
        KXLOG(1, "Opened new TrueUp DirChange container, FileName=[%s]", m_strContainerName.c_str());
    } else if (method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE)) {
        if (m_strFileName.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "TrueUp DirChange file name not configured");
        CZuError e = DeleteStale(m_strFileName);
        if (e.IsError()) return e.Push(FXLOC);
        m_ptrIndex = make_shared_nothrow<CPathCacheFlatFileIndex>();
        if (!m_ptrIndex) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        e = m_ptrIndex->SetCurrentBackingFile(m_strFileName, nullptr);
        if (e.IsError()) return e.Push(FXLOC);
        CTrueUpDirChangeItemInfoFactoryPtr factory = make_shared_nothrow<CTrueUpDirChangeItemInfoFactory>();
        CTrueUpDirChangeFormatterPtr formatter = make_shared_nothrow<CTrueUpDirChangeFormatter>();
        // Unlike the container's formatter, both helpers are required here; without either one
        // Initialize fails.
        if (!factory || !formatter) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        // The factory and formatter are in place before the buffer exists, so no item can reach
        // the index without them. The factory supplies the records of ancestor folders that the
        // index writes by itself.
        m_ptrIndex->SetAncestorItemInfoFactory(factory);
        m_ptrIndex->SetItemInfoFormatter(formatter);
        m_ptrIndexBuffer = make_shared_nothrow<CPathCacheFlatFileIndexBuffer>(m_ptrIndex);
        if (!m_ptrIndexBuffer) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        KXLOG(1, "Opened new TrueUp DirChange file, FileName=[%s]", m_strFileName.c_str());
    }
    return CZuError::Success();
}

bool CTrueUpIndexContentCallback::Stop(const CZuError& error)
{
    // The first reason is kept, whatever is reported later. The result is always false, so that a
    // caller can record the error and end the browse in one return statement.
    if (!m_bStopped) m_stopError = error;
    m_bStopped = true;
    return false;
}

bool CTrueUpIndexContentCallback::processResp(CNMessageBase* response)
{
    // A null response, like a message of another type below, carries no items and is no reason to
    // end the browse.
    if (response == nullptr) return true;
    KXLOG(3, "TagId=[%llu]", static_cast<unsigned long long>(response->getTagID()));
    if (!databrowse::BrowseResponse::IsA(*response)) return true;
    // Responses after a stop would leave holes in the DirChange.
    if (m_bStopped) return false;
    // The level is judged before any entry is read, so a partial or failed response adds none of
    // its own items. Items of earlier responses may already have been written, which is why the
    // caller has to treat the whole DirChange as failed.
    const uint32_t status = static_cast<uint32_t>(response->getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL));
    if (status == databrowse::BrowseResponse::LEVEL_INCOMPLETE) {
        KXLOG(-1, "Browse returned partial result set; Fail TrueUp DirChange processing");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 774, "Browse returned partial result set"));
    }
    if (status == databrowse::BrowseResponse::LEVEL_ERROR) {
        KXLOG(-1, "Browse response returned error; Fail TrueUp DirChange processing");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 774, "Browse response returned error"));
    }
    const CNMessageBase* result = Sub(response, databrowse::BrowseResponse::FIELD_RESULT);
    const CNMessageList* items = result != nullptr ? result->getlistobject(databrowse::BrowseResult::FIELD_DATA) : nullptr;
    // An empty result is valid: the browse goes on, and a DirChange with zero items can still be
    // completed.
    if (items == nullptr || items->empty()) {
        KXLOG(2, "Browse returned empty result set");
        return true;
    }
    for (const CNMessageBase& data : *items)
        if (!ProcessItem(data)) return false;
    return true;
}

bool CTrueUpIndexContentCallback::ProcessItem(const CNMessageBase& data)
{
    // Asked for every entry, not once per response, so that an abort takes effect in the middle of
    // a large response.
    if (m_ptrHandler->IsAborted()) {
        KXLOG(0, "TrueUp job interrupted");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 995, "TrueUp job interrupted"));
    }
    std::string path = data.getstring(databrowse::BrowseData::FIELD_PATH);
    // The reserved names are compared with the path as the index gives it, before the conversion
    // below rewrites it in place. From there on the logs and the stored item use the converted
    // form.
    if (path.empty() || IsReserved(path)) return true;
    SXScanMisc::ConvertFromUncMoniker(path);
    KXLOG(3, "Item=[%s]", path.c_str());
    const CNMessageBase* flags = Sub(&data, databrowse::BrowseData::FIELD_FLAGS);
    long long adHoc = 0;
    // Skipped only when the flag could be read and is not zero; an entry without a flags object or
    // without this field is treated as ordinary.
    if (flags != nullptr && flags->getint64(databrowse::BrowseDataFlags::FIELD_AD_HOC, adHoc) == eCNMsgSuccess &&
        adHoc != 0) {
        KXLOG(5, "Skipping Ad-Hoc item, FilePath=[%s]", path.c_str());
        return true;
    }
    if (flags != nullptr && flags->isSet(databrowse::BrowseDataFlags::FIELD_DELETED)) {
        KXLOG(3, "Item is set for deletion in the index, not adding to DirChange, FilePath=[%s]", path.c_str());
        return true;
    }
    // Counts qualifying items, after the skips and before the add. Of 10 entries with 2 ad-hoc and
    // 1 deleted, 7 are counted. An item whose add then fails is included in the count.
    ++m_nItemCount;

    // An entry without flags is taken as a file that is no stub.
    const bool folder = flags != nullptr && flags->isSet(databrowse::BrowseDataFlags::FIELD_FOLDER);
    const bool stub = flags != nullptr && flags->getint64(databrowse::BrowseDataFlags::FIELD_ARCHIVED_STUB) != 0;
    // The change time and the GUID sit in separate objects below the index metadata. If a level is
    // missing, the time falls back to 0 and the GUID to empty text, which the record stores as the
    // nil GUID; the item is still added.
    const CNMessageBase* file = Sub(Sub(&data, databrowse::BrowseData::FIELD_ADVANCED_DATA),
                                    databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA);
    const CNMessageBase* times = Sub(file, IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT);
    const CNMessageBase* version = Sub(file, IdxMetadata::IdxMetaData::FIELD_VERSION);
    const long long changeTime = times != nullptr ? times->getint64(IdxMetadata::IdxPathObject::FIELD_CHANGE_TIME) : 0;
    const std::string guid = version != nullptr ? version->getstring(IdxMetadata::IdxVersion::FIELD_DATA_GUID) : "";
    // The index keeps the modification time as a signed 32-bit value.
    const int32_t modified = static_cast<int32_t>(data.getint64(databrowse::BrowseData::FIELD_MODIFICATION_TIME));
    const uint64_t size = static_cast<uint64_t>(data.getint64(databrowse::BrowseData::FIELD_SIZE));

    // The string in sixth place selects the constructor that takes a GUID and a stub flag. The two
    // false values are added to collect and subclient file; file id, collect field and frequency
    // keep their defaults. A GUID that cannot be read costs an error line, not the item.
    boost::shared_ptr<CTrueUpDirChangeItemDataImpl> record = make_shared_nothrow<CTrueUpDirChangeItemDataImpl>(
        CTimeStamp::FromUnixTime(modified), CTimeStamp::FromUnixTime(changeTime), size, false, false, guid, stub);
    if (!record) {
        KXLOG(-1, "Failed to allocate memory");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 14, "Failed to allocate memory"));
    }

    const EDirChangeMethod method = m_ptrHandler->GetDirChangeMethod();
    CZuError e;
    // The buffer is tested along with the method, so an item without an open target falls through
    // both branches and the browse continues.
    if (method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER) && m_ptrContainerBuffer) {
        CTrueUpDirChangeItemPtr item = make_shared_nothrow<CTrueUpDirChangeItem>(path, folder, record);
        if (!item) {
            KXLOG(-1, "Failed to allocate memory");
            return Stop(FXErrorUtil::ErrorWin32(FXLOC, 14, "Failed to allocate memory"));
        }
        e = m_ptrContainerBuffer->AddItem(item);
        if (e.IsError()) {
            KXLOG(-1, "Failed to add file to TrueUp DirChange, File=[%s], error=%s", path.c_str(), e.AsString().c_str());
            return Stop(e.Push(FXLOC));
        }
        KXLOG(5, "Added %s to TrueUp DirChange, File=[%s]", folder ? "folder" : "file", path.c_str());
    } else if (method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE) && m_ptrIndexBuffer) {
        if (folder) {
            e = m_ptrIndexBuffer->AddFolder(path, FXLOC, "IndexingExperiment", record);
            if (e.IsError()) {
                KXLOG(-1, "Failed to add folder to TrueUp DirChange, Folder=[%s], error=%s", path.c_str(),
                      e.AsString().c_str());
                return Stop(e.Push(FXLOC));
            }
            KXLOG(5, "Added folder to TrueUp DirChange, Folder=[%s]", path.c_str());
        } else {
            e = m_ptrIndexBuffer->AddFile(path, FXLOC, "IndexingExperiment", record);
            if (e.IsError()) {
                KXLOG(-1, "Failed to add file to TrueUp DirChange, File=[%s], error=%s", path.c_str(),
                      e.AsString().c_str());
                return Stop(e.Push(FXLOC));
            }
            KXLOG(5, "Added file to TrueUp DirChange, File=[%s]", path.c_str());
        }
    }
    return true;
}

CZuError CTrueUpIndexContentCallback::Complete()
{
    // Flushed here because a write failure can still be returned to the caller at this point.
    if (m_ptrIndexBuffer) {
        CZuError e = m_ptrIndexBuffer->FlushBuffer();
        if (e.IsError()) return e.Push(FXLOC);
    }
    // Only a container carries an origin, so the flat file is finished after its flush.
    if (!m_ptrContainer || !m_ptrHandler->GetDirChangeMethod().IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER))
        return CZuError::Success();
    if (m_ptrContainerBuffer) {
        // The last batch goes before the stamps: if it fails, the container gets neither origin
        // text nor origin query.
        CZuError e = m_ptrContainerBuffer->Complete();
        if (e.IsError()) return e.Push(FXLOC);
    }
    // The number is that of qualifying items, so it can be lower than what the index returned.
    const std::string origin = FXString::Format("Generated by TrueUp Indexing Query on %s, returning %lld items",
                                                CTimeStamp::Now().AsString().c_str(),
                                                static_cast<long long>(m_nItemCount));
    CZuError e = m_ptrContainer->SetOrigin(origin);
    if (e.IsError()) return e.Push(FXLOC);
    // Empty unless SetIndexingQuery was called before Complete.
    e = m_ptrContainer->SetOriginQuery(m_strIndexingQuery);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
