/*
 * Gathers the items of one folder at a time and hands them to the index in a single
 * AddCurrentFolder call, so a run of additions to one folder costs one write. CheckBufferedFolder
 * is meant to run before an item is stored: it keeps the buffered folder when the path is the same
 * and otherwise switches to the new one. A switch or a clear goes through FlushBuffer first and is
 * given up when that fails, with the old folder and its items still waiting.
 * m_bBufferedFolderWritten tells a folder whose line is still owed from one that merely has no
 * items left.
 */
#include "flatindex/PathCacheFlatFileIndexBufferPrivate.h"

#include "flatindex/PathCacheFlatFileIndexPrivate.h"
#include "foundation/FXPath.h"

CPathCacheFlatFileIndexBufferPrivate::CPathCacheFlatFileIndexBufferPrivate(const CPathCacheFlatFileIndexPtr& index)
    : m_ptrIndex(index), m_bBufferedFolderWritten(false)
{
    // The factory is copied once at construction; this buffer does not ask the index for it again.
    if (m_ptrIndex) m_ptrAncestorItemInfoFactory = m_ptrIndex->m_ptrPrivate->m_ptrAncestorItemInfoFactory;
}

CZuError CPathCacheFlatFileIndexBufferPrivate::FlushBuffer()
{
    if (m_strBufferedFolder.empty()) return CZuError::Success();
    // A folder without items is still written once: with the flag false the call below goes
    // through, and a second flush in a row stops here.
    if (m_mapBufferedItems.empty() && m_bBufferedFolderWritten) return CZuError::Success();
    if (!m_ptrIndex) return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Primary store object not configured");
    CZuError e = m_ptrIndex->AddCurrentFolder(m_strBufferedFolder, m_oBufferedFolderLocation, m_strBufferedFolderReason,
                                              m_ptrBufferedFolderInfo, m_mapBufferedItems,
                                              m_ptrAncestorItemInfoFactory);
    if (e.IsError())
        return e.Push(FXLOC, "AddCurrentFolder failed, BufferedFolder=[%s], BufferedItemCount=[%llu]",
                      m_strBufferedFolder.c_str(), static_cast<unsigned long long>(m_mapBufferedItems.size()));
    // Set only after success, so a failed flush can be repeated with the same folder and items.
    m_bBufferedFolderWritten = true;
    m_mapBufferedItems.clear();
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBufferPrivate::SetBufferedFolder(const std::string& folder,
                                                                 const FXCodeLocation& location,
                                                                 const std::string& reason)
{
    CZuError e = SetBufferedFolder(folder, location, reason, FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexBufferPrivate::SetBufferedFolder(const std::string& folder,
                                                                 const FXCodeLocation& location,
                                                                 const std::string& reason, const FVBasePtr& info)
{
    // Has to come before the members change: the waiting items belong to the old folder and would
    // otherwise be written under the new one.
    CZuError e = FlushBuffer();
    if (e.IsError()) return e.Push(FXLOC);
    m_strBufferedFolder = folder;
    m_oBufferedFolderLocation = location;
    m_strBufferedFolderReason = reason;
    m_ptrBufferedFolderInfo = info;
    m_bBufferedFolderWritten = false;
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBufferPrivate::ClearBufferedFolder()
{
    CZuError e = FlushBuffer();
    if (e.IsError()) return e.Push(FXLOC);
    m_strBufferedFolder.clear();
    m_oBufferedFolderLocation = FXCodeLocation();
    m_strBufferedFolderReason.clear();
    m_ptrBufferedFolderInfo.reset();
    m_bBufferedFolderWritten = false;
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBufferPrivate::CheckBufferedFolder(const std::string& folder, const std::string& item,
                                                                   const FXCodeLocation& location,
                                                                   const std::string& reason, const FVBasePtr& info)
{
    if (FXPath::IsSamePathAs(folder, m_strBufferedFolder)) {
        // Strictly greater: with 10000 waiting items nothing is flushed yet, with 10001 they are
        // written before the next one joins.
        if (m_mapBufferedItems.size() > kFlushThreshold) {
            CZuError e = FlushBuffer();
            if (e.IsError()) return e.Push(FXLOC, "FileName=[%s]", item.c_str());
        }
        return CZuError::Success();
    }
    // The new folder's record is made from the item's record; without a factory it stays null.
    FVBasePtr folderInfo;
    if (m_ptrAncestorItemInfoFactory) {
        CZuError e = m_ptrAncestorItemInfoFactory->GetItemInfo(folderInfo, folder, item, info);
        if (e.IsError()) return e.Push(FXLOC);
    }
    CZuError e = SetBufferedFolder(folder, location, reason, folderInfo);
    if (e.IsError()) return e.Push(FXLOC, "FileName=[%s]", item.c_str());
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexBufferPrivate::CheckNotBufferedFolderOrDescendant(const std::string& folder)
{
    CZuError e;
    // Clearing flushes first, so the waiting items reach the index before the removal, and the
    // next addition has to name its folder anew.
    if (FXPath::IsAncestorOf(folder, m_strBufferedFolder, true))
        e = ClearBufferedFolder();
    else if (m_mapBufferedItems.size() > kFlushThreshold)
        e = FlushBuffer();
    if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
    return CZuError::Success();
}
