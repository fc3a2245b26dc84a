/*
 * Gathers the items reported for one folder at a time and passes them to the index, so that single
 * reports become blocks in the current backing file. A file operation splits its path, makes the
 * parent the buffered folder, then changes the entry for the name in the shared map of waiting
 * items; a change of folder can therefore write out what waited for the previous one. Raw lines
 * and folder removals go straight to the index. Errors are returned with the code location pushed
 * at each level.
 */
#include "flatindex/PathCacheFlatFileIndexBuffer.h"

#include "dirchange/DirChangeItemBaseInfoImpl.h"
#include "flatindex/PathCacheFlatFileIndexBufferPrivate.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

namespace {

// The folder and name of an item. A path without a parent would leave the
// item under the empty folder, which no flush writes: it would wait there
// and go out with the next folder's items.
CZuError SplitItem(const std::string& path, std::string& parent, std::string& name)
{
    FXPath::SplitParentPath(path, parent, name).IgnoreError(); // what it leaves is checked here
    if (parent.empty()) {
        KXLOG(-1, "Item without a parent folder refused, Item=[%s]", path.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Item without a parent folder, Item=[%s]", path.c_str());
    }
    return CZuError::Success();
}

// Splits the item's path and makes its folder the buffered one.
CZuError OpenItemFolder(CPathCacheFlatFileIndexBufferPrivate& buffer, const std::string& path,
                        const FXCodeLocation& location, const std::string& reason, const FVBasePtr& info,
                        std::string& parent, std::string& name)
{
    // The split comes first so that a refused path leaves the buffered folder and its waiting
    // items as they were. Once both calls succeed, the waiting map belongs to parent and the
    // caller may use name as its key.
    CZuError e = SplitItem(path, parent, name);
    if (e.IsError()) return e.Push(FXLOC);
    e = buffer.CheckBufferedFolder(parent, path, location, reason, info);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

} // namespace

CPathCacheFlatFileIndexBuffer::CPathCacheFlatFileIndexBuffer(const CPathCacheFlatFileIndexPtr& index)
    : m_ptrPrivate(boost::make_shared<CPathCacheFlatFileIndexBufferPrivate>(index))
{
}

CPathCacheFlatFileIndexBuffer::~CPathCacheFlatFileIndexBuffer()
{
    CZuError e = FlushBuffer();
    if (e.IsError()) KXLOG(-1, "FlushBuffer failed, error=%s", e.AsString().c_str());
}

std::string CPathCacheFlatFileIndexBuffer::GetCurrentBackingFilePath() const
{
    return m_ptrPrivate->m_ptrIndex ? m_ptrPrivate->m_ptrIndex->GetCurrentBackingFilePath() : std::string();
}

CZuError CPathCacheFlatFileIndexBuffer::FlushBuffer()
{
    CZuError e = m_ptrPrivate->FlushBuffer();
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::AddFile(const std::string& path, const FXCodeLocation& location,
                                                const std::string& reason)
{
    CZuError e = AddFile(path, location, reason, FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::AddFile(const std::string& path, const FXCodeLocation& location,
                                                const std::string& reason, FVBasePtr info)
{
    std::string parent;
    std::string name;
    CZuError e = OpenItemFolder(*m_ptrPrivate, path, location, reason, info, parent, name);
    if (e.IsError()) return e.Push(FXLOC);
    // The subscript creates an empty entry for a new name, and an entry without a valid location
    // is how a new one is recognised. Adding x with reason r1 and again with r2 before a flush
    // finds the location set the second time and keeps r1 and its info.
    CFlatFileIndexFileItem& item = m_ptrPrivate->m_mapBufferedItems[name];
    if (!item.m_location.IsValid()) item = CFlatFileIndexFileItem(location, reason, info);
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBuffer::AddFolder(const std::string& path, const FXCodeLocation& location,
                                                  const std::string& reason)
{
    CZuError e = AddFolder(path, location, reason, FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::AddFolder(const std::string& path, const FXCodeLocation& location,
                                                  const std::string& reason, FVBasePtr info)
{
    // Naming the buffered folder again changes nothing: its waiting items stay, and the location,
    // reason and info of this call are dropped.
    if (FXPath::IsSamePathAs(path, m_ptrPrivate->m_strBufferedFolder)) return CZuError::Success();
    CZuError e = m_ptrPrivate->SetBufferedFolder(path, location, reason, info);
    if (e.IsError()) return e.Push(FXLOC, "FileName=[%s]", path.c_str());
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::RawWriteLine(const std::string& line)
{
    if (!m_ptrPrivate->m_ptrIndex)
        return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Primary store object not configured, unable to add raw data");
    CZuError e = m_ptrPrivate->m_ptrIndex->RawWriteLineCurrent(line);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::RemoveFile(const std::string& path, const FXCodeLocation& location,
                                                   const std::string& reason)
{
    CZuError e = RemoveFile(path, location, reason, FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::RemoveFile(const std::string& path, const FXCodeLocation& location,
                                                   const std::string& reason, FVBasePtr info)
{
    std::string parent;
    std::string name;
    CZuError e = OpenItemFolder(*m_ptrPrivate, path, location, reason, info, parent, name);
    if (e.IsError()) return e.Push(FXLOC);
    if (!m_ptrPrivate->m_ptrIndex) return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Primary store object not configured");
    FlatFileItemMapPtr current;
    // This map holds what the current file already has for the folder, not what still waits in the
    // buffer, so the two places are looked at separately below. It is shared with the index's
    // cache and is only searched here.
    e = m_ptrPrivate->m_ptrIndex->GetCurrentItems(parent, current);
    if (e.IsError()) return e.Push(FXLOC);
    FlatFileIndexFileItemMap& waiting = m_ptrPrivate->m_mapBufferedItems;
    if (current->find(name) != current->end()) {
        KXLOG(0, "Item to delete found, Item=[%s]", path.c_str());
        // The record is made before the waiting map is touched, so a failed allocation leaves no
        // empty entry there to be flushed.
        FVBasePtr deleted = make_shared_nothrow<CDirChangeItemBaseInfoImpl>(true);
        if (!deleted) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        CFlatFileIndexFileItem& item = waiting[name];
        // A name that already waits keeps its first decision point and changes only its record. If
        // x is in the file and waits with reason r1, removing it with reason r2 leaves one entry
        // with r1, now marked deleted.
        if (item.m_location.IsValid())
            item.m_info = deleted;
        else
            item = CFlatFileIndexFileItem(location, reason, deleted);
        return CZuError::Success();
    }
    // The file has no line for this name, so dropping the waiting entry is enough: a file added
    // and removed between two flushes leaves no trace. A name found in neither place is logged and
    // still counts as success.
    if (waiting.erase(name) == 0) KXLOG(0, "Item to delete not found, Item=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBuffer::RenameFile(const std::string& from, const std::string& to,
                                                   const FXCodeLocation& location, const std::string& reason)
{
    // The removal comes first, and if the addition then fails it is not undone. An unknown source
    // name does not stop the rename, since its removal succeeds. The new name gets a null info;
    // nothing is carried over from the old record.
    CZuError e = RemoveFile(from, location, reason);
    if (e.IsError()) return e.Push(FXLOC);
    e = AddFile(to, location, reason);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBuffer::RemoveFolder(const std::string& path, const FXCodeLocation& location,
                                                     const std::string& reason)
{
    // This must come before the deletion: items of the removed subtree still waiting here would
    // otherwise be appended after the deleted folder line and put the folder back into the current
    // view.
    CZuError e = m_ptrPrivate->CheckNotBufferedFolderOrDescendant(path);
    if (e.IsError()) return e.Push(FXLOC);
    if (!m_ptrPrivate->m_ptrIndex) return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Primary store object not configured");
    e = m_ptrPrivate->m_ptrIndex->DeleteCurrentFolder(path, location, reason);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

void CPathCacheFlatFileIndexBuffer::SetAncestorItemInfoFactory(const CAncestorItemInfoFactoryPtr& factory)
{
    // Nothing is flushed here, so items already waiting are not written out before the factory
    // changes. Call FlushBuffer first if they must go out under the old one.
    m_ptrPrivate->m_ptrAncestorItemInfoFactory = factory;
}
