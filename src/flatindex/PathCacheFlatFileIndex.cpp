/*
 * Offers the flat-file index to callers and hands most of the work to a private engine, which
 * holds the folder tree, the backing files' state, the parsers and the switches. AddCurrentItem
 * merges an item's flags into the in-memory tree, and SetWritten and AddSurface pass through it
 * too. The item and name calls go to the engine's previous and current backing files.
 * CopyBlockFromPrevDCToCurDC and KeepPreviousItems join the two sides: they walk the tree and
 * carry previous items into the current file. Searches and updates of the folder tree made here
 * run under the engine's m_oLock.
 */
#include "flatindex/PathCacheFlatFileIndex.h"

#include "flatindex/PathCacheFlatFileIndexPrivate.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

// Merges the flags of a path added again. Ordinary bits accumulate, while the ancestor bit follows
// the added record: stored with it and added without it, the result lacks it. A null on either
// side gives the other record back unchanged.
CPathCacheScanDataPtr CPathCacheFlatFileIndex::CombineFlags::OnExists(const CPathCacheScanDataPtr& stored,
                                                                      const CPathCacheScanDataPtr& added)
{
    if (!stored) return added;
    if (!added) return stored;
    const unsigned int ancestor = BDirChangeItemFlags::CD_ANCESTOR;
    unsigned int old = stored->m_flags;
    unsigned int merged = (old & ~ancestor) | static_cast<unsigned int>(added->m_flags);
    // A path already recorded for the current job in its own right is not turned back into a mere
    // ancestor: if the stored flags have a current-job bit and no ancestor bit, an added ancestor
    // bit is dropped. With no current-job bit stored, it stays.
    if ((old & BDirChangeItemFlags::CURRENT_JOB_MASK) != 0 && (old & ancestor) == 0) merged &= ~ancestor;
    // The stored record is changed in place, so whoever else holds this pointer sees the merged
    // flags as well.
    stored->m_flags = BDirChangeItemFlags(merged);
    return stored;
}

CPathCacheFlatFileIndex::CPathCacheFlatFileIndex() : m_ptrPrivate(boost::make_shared<CPathCacheFlatFileIndexPrivate>())
{
}

CPathCacheFlatFileIndex::~CPathCacheFlatFileIndex() {}

void CPathCacheFlatFileIndex::DumpDiagnosticData()
{
    auto_lock lock(&m_ptrPrivate->m_oLock);
    CLineWriterPtr writer = boost::make_shared<CLogWriterLineWriter>(g_ptrLogWriter, FXLOC);
    m_ptrPrivate->m_oFolderTree.DumpDiagnosticData(writer, "FlatFileIndex");
}

// Reports success without writing anything, as do the two writers below; the count and the stream
// are left untouched.
CZuError CPathCacheFlatFileIndex::WriteCurrentDirChangeFile(const std::string& /*fileName*/)
{
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndex::WriteCurrentCollectFile(const std::string& /*fileName*/, LONGLONG& /*count*/)
{
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndex::WriteDeletedItems(FILE* /*stream*/, bool /*listEach*/)
{
    return CZuError::Success();
}

// Loading a file means making it the previous backing file; the current one is set through
// SetCurrentBackingFile.
CZuError CPathCacheFlatFileIndex::LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper)
{
    CZuError e = SetPreviousBackingFile(previousFileName, mapper);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndex::AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                                          const FVBasePtr& itemInfo)
{
    return AddCurrentItem(path, flags, name, itemInfo);
}

// Keeps only the flags under the path; the name and the item's record are not used.
CZuError CPathCacheFlatFileIndex::AddCurrentItem(const std::string& path, BDirChangeItemFlags flags,
                                                 const std::string& /*name*/, const FVBasePtr& /*itemInfo*/)
{
    const unsigned int fileBits = BDirChangeItemFlags::CC_FILE | BDirChangeItemFlags::CD_FILE | BDirChangeItemFlags::PD_FILE;
    // With files excluded, one file bit is enough to drop the item, whatever other bits it
    // carries. The caller still gets success.
    if (!m_ptrPrivate->m_bIncludeFiles && (static_cast<unsigned int>(flags) & fileBits) != 0)
        return CZuError::Success();
    CPathCacheScanDataPtr data = make_shared_nothrow<CPathCacheScanData>();
    if (!data) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    data->m_flags = flags;
    auto_lock lock(&m_ptrPrivate->m_oLock);
    // For a path that already has a record, CombineFlags merges the new flags into it instead of
    // replacing it.
    CZuError e = m_ptrPrivate->m_oFolderTree.InsertOrUpdate<CombineFlags>(path, data);
    // The tree refuses only when out of memory; the item is then not kept,
    // which the queries answer as "not in the current job".
    if (e.IsError())
        KXLOG(-1, "Cannot insert/update item '%s' to container, error=%s", path.c_str(), e.AsString().c_str());
    return CZuError::Success();
}

bool CPathCacheFlatFileIndex::IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag)
{
    return m_ptrPrivate->IsWritten(path, flag);
}

// The mark is one more flag merged into the path's record, so it also adds a path the tree does
// not hold yet. A failed insertion is only logged further down, so success here does not prove
// that the mark was kept.
CZuError CPathCacheFlatFileIndex::SetWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag)
{
    CZuError e = AddCurrentItem(path, BDirChangeItemFlags(flag), "", FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

void CPathCacheFlatFileIndex::SetCurrentBackingFileParser(const boost::shared_ptr<CFlatFileIndexParser>& parser)
{
    m_ptrPrivate->m_ptrCurrentParser = parser;
}

void CPathCacheFlatFileIndex::SetPreviousBackingFileParser(const boost::shared_ptr<CFlatFileIndexParser>& parser)
{
    m_ptrPrivate->m_ptrPreviousParser = parser;
}

void CPathCacheFlatFileIndex::SetItemInfoFormatter(const boost::shared_ptr<CFlatFileIndexFormatter>& formatter)
{
    m_ptrPrivate->m_ptrItemInfoFormatter = formatter;
}

void CPathCacheFlatFileIndex::SetAncestorItemInfoFactory(const CAncestorItemInfoFactoryPtr& factory)
{
    m_ptrPrivate->m_ptrAncestorItemInfoFactory = factory;
}

CZuError CPathCacheFlatFileIndex::SetCurrentBackingFile(const std::string& path, ContentMapperAPI* mapper)
{
    CZuError e = m_ptrPrivate->LoadFromCurrentBackingFile(path, mapper);
    if (e.IsError()) return e.Push(FXLOC, "LoadFromCurrentBackingFile failed, FileName=[%s]", path.c_str());
    return e;
}

CZuError CPathCacheFlatFileIndex::SetPreviousBackingFile(const std::string& path, ContentMapperAPI* mapper)
{
    CZuError e = m_ptrPrivate->LoadFromPreviousBackingFile(path, mapper);
    if (e.IsError()) return e.Push(FXLOC, "LoadFromPreviousBackingFile failed, FileName=[%s]", path.c_str());
    return e;
}

std::string CPathCacheFlatFileIndex::GetCurrentBackingFilePath() const { return m_ptrPrivate->m_strCurrentBackingFile; }
std::string CPathCacheFlatFileIndex::GetPreviousBackingFilePath() const
{
    return m_ptrPrivate->m_strPreviousBackingFile;
}
bool CPathCacheFlatFileIndex::IsCurrentBackingFileLoaded() const { return m_ptrPrivate->m_bCurrentLoaded; }
bool CPathCacheFlatFileIndex::IsPreviousBackingFileLoaded() const { return m_ptrPrivate->m_bPreviousLoaded; }

// This switch and those below are stored without taking the lock, so set them before other threads
// use the index.
void CPathCacheFlatFileIndex::SetIncludeFiles(bool on) { m_ptrPrivate->m_bIncludeFiles = on; }
bool CPathCacheFlatFileIndex::IsIncludeFiles() const { return m_ptrPrivate->m_bIncludeFiles; }
CZuError CPathCacheFlatFileIndex::EnableDetailedCollectQuery()
{
    m_ptrPrivate->m_bDetailedCollectQuery = true;
    return CZuError::Success();
}
void CPathCacheFlatFileIndex::SetAddDecisionPointInformation(bool on)
{
    m_ptrPrivate->m_bAddDecisionPointInformation = on;
}
void CPathCacheFlatFileIndex::SetClosePreviousBackingFileAfterEachUse(bool on)
{
    m_ptrPrivate->m_bClosePreviousAfterEachUse = on;
}
void CPathCacheFlatFileIndex::SetAvoidLoadingEmptyItemInfo(bool on) { m_ptrPrivate->m_bAvoidLoadingEmptyItemInfo = on; }
void CPathCacheFlatFileIndex::SetDecodePreviousDirChange(bool on) { m_ptrPrivate->m_bDecodePreviousDirChange = on; }
void CPathCacheFlatFileIndex::SetEncodeCurrentDirChange(bool on) { m_ptrPrivate->m_bEncodeCurrentDirChange = on; }

CZuError CPathCacheFlatFileIndex::GetItems(const std::string& folder, FlatFileItemMapPtr& previous,
                                           FlatFileItemMapPtr& current)
{
    return m_ptrPrivate->GetItems(folder, previous, current);
}

CZuError CPathCacheFlatFileIndex::GetCurrentItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    return m_ptrPrivate->GetCurrentItems(folder, items);
}

CZuError CPathCacheFlatFileIndex::GetPreviousItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    return m_ptrPrivate->GetPreviousItems(folder, items);
}

CZuError CPathCacheFlatFileIndex::ReadPreviousNames(const std::string& folder, std::vector<std::string>& names,
                                                    std::string& buffer)
{
    // The flag picks the backing file: true reads the previous one, and ReadCurrentNames passes
    // false for the current one.
    return m_ptrPrivate->ReadNames(folder, true, names, buffer);
}

CZuError CPathCacheFlatFileIndex::ReadPreviousNames(const std::string& folder, std::vector<std::string>& names,
                                                    std::string& buffer, SFolderView& view)
{
    return m_ptrPrivate->ReadNames(folder, true, names, buffer, &view);
}

CZuError CPathCacheFlatFileIndex::ReadCurrentNames(const std::string& folder, std::vector<std::string>& names,
                                                   std::string& buffer)
{
    return m_ptrPrivate->ReadNames(folder, false, names, buffer);
}

// Starts at the tree's root with an empty name. No lock is taken or handed over, so the caller has
// to keep the tree from changing during the walk.
CFlatFileIndexIterator CPathCacheFlatFileIndex::GetIterator()
{
    CFlatFileIndexTree& tree = m_ptrPrivate->m_oFolderTree;
    return CFlatFileIndexIterator("", tree.GetRoot(), tree.GetDelimiter(), tree.IsExposeRoot());
}

CZuError CPathCacheFlatFileIndex::AddCurrentFolder(const std::string& folder, const FXCodeLocation& location,
                                                   const std::string& reason, const FlatFileIndexFileItemMap& items,
                                                   const CAncestorItemInfoFactoryPtr& factory)
{
    // The empty pointer means that the folder comes without a record of its own; the overload
    // below takes one.
    return m_ptrPrivate->AddCurrentFolder(folder, location, reason, FVBasePtr(), items, factory);
}

CZuError CPathCacheFlatFileIndex::AddCurrentFolder(const std::string& folder, const FXCodeLocation& location,
                                                   const std::string& reason, const FVBasePtr& folderInfo,
                                                   const FlatFileIndexFileItemMap& items,
                                                   const CAncestorItemInfoFactoryPtr& factory)
{
    return m_ptrPrivate->AddCurrentFolder(folder, location, reason, folderInfo, items, factory);
}

CZuError CPathCacheFlatFileIndex::AddCurrentFiles(const std::string& folder, const FXCodeLocation& location,
                                                  const std::string& reason, const std::vector<std::string>& names)
{
    return m_ptrPrivate->AddCurrentFiles(folder, location, reason, names);
}

CZuError CPathCacheFlatFileIndex::AddCurrentFilesOfFolders(const FXCodeLocation& location, const std::string& reason,
                                                           const std::vector<SFolderFiles>& folders, size_t count)
{
    return m_ptrPrivate->AddCurrentFilesOfFolders(location, reason, folders, count);
}

CZuError CPathCacheFlatFileIndex::DeleteCurrentFolder(const std::string& folder, const FXCodeLocation& location,
                                                      const std::string& reason)
{
    return m_ptrPrivate->DeleteCurrentFolder(folder, location, reason);
}

// Registers the folders above the content root, not the root itself. For "/a/b/c" the loop visits
// "/a/b", "/a" and "", entering the first two with the value 1 and the empty one, the file
// system's root, with 2. It ends there because an empty text has no slash left to cut at.
void CPathCacheFlatFileIndex::AddSurface(const std::string& contentRoot)
{
    std::string path = contentRoot;
    FXPath::RemoveTrailingDelimiter(path).IgnoreError(); // always success
    for (size_t cut = path.rfind('/'); cut != std::string::npos; cut = path.rfind('/')) {
        path.resize(cut);
        // The surface only steers the ancestor writing; a path it lacks
        // only makes that write one ancestor more.
        m_ptrPrivate->m_ptrSurfaceTree->Insert(path, path.empty() ? 2 : 1).IgnoreError();
        // With the root-only switch on, "/a/b/c" marks just "" as written; with it off, all three
        // ancestors are marked.
        if (path.empty() || !m_ptrPrivate->m_bMarkOnlyRootSurfaceWritten)
            SetWritten(path, BDirChangeItemFlags::DIRCHANGE_WRITTEN).IgnoreError(); // as above
    }
}

CZuError CPathCacheFlatFileIndex::RawWriteLineCurrent(const std::string& line)
{
    return m_ptrPrivate->RawWriteLine(line);
}

// Writes the previous items of each folder the iterator yields, starting at the given one, into
// the current file. A folder that the tree lacks, or holds without content, copies nothing and
// still counts as success. An error in the middle of the walk leaves the folders before it already
// copied.
CZuError CPathCacheFlatFileIndex::CopyBlockFromPrevDCToCurDC(const std::string& folder)
{
    KXDEBUG_FUNCTION();
    CFlatFileIndexTree& tree = m_ptrPrivate->m_oFolderTree;
    CacheNodePtr node;
    EPathCacheResult result;
    {
        // The lock covers the search only. The walk below runs outside it, so this part of the
        // tree has to keep its shape until the method returns.
        auto_lock lock(&m_ptrPrivate->m_oLock);
        result = tree.Search(folder, node);
    }
    if (result != EPathCacheResult::PATHCACHE_RESULT_SELF) {
        KXLOG(2, "Not found, Folder=[%s]", folder.c_str());
        return CZuError::Success();
    }
    if (!node->IsContentPresent()) {
        KXLOG(2, "No content, Folder=[%s]", folder.c_str());
        return CZuError::Success();
    }
    for (CFlatFileIndexIterator it(folder, node, tree.GetDelimiter(), true); it.GetNode(); ++it) {
        std::string path = it.GetName();
        FlatFileItemMapPtr items;
        CZuError e = GetPreviousItems(path, items);
        if (e.IsError()) return e.Push(FXLOC, "GetPreviousItems failed, Folder=[%s]", path.c_str());
        // A failed copy leaves the current file without the folder's items:
        // that is the caller's to know.
        e = m_ptrPrivate->AddCurrentFolder(path, FXLOC, "PrevDC", FVBasePtr(), items);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

namespace {

// The previous files of one folder that its current items lack (and that
// no current folder of the same name replaced), into its current file.
CZuError KeepPreviousFiles(CPathCacheFlatFileIndexPrivate& engine, const std::string& folder, const std::string* only)
{
    FlatFileItemMapPtr previous;
    FlatFileItemMapPtr current;
    // Both maps are dereferenced below without a test, so this relies on a successful call having
    // set them, even for a folder without items.
    CZuError e = engine.GetItems(folder, previous, current);
    if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
    FlatFileItemMap kept;
    // With previous items a, b and c, current items holding b, and c flagged for the current job
    // in the tree, only a is kept.
    for (const FlatFileItemMap::value_type& item : *previous) {
        // A null pointer takes the whole folder; otherwise only the one name is considered.
        if (only != nullptr && item.first != *only) continue;
        if (current->count(item.first) != 0) continue;
        {
            std::string path = folder;
            FXPath::Append(path, item.first).IgnoreError(); // a join cannot fail
            CPathCacheScanDataPtr data;
            // The current items alone do not settle it: a name missing there can still be in the
            // tree with a current-job flag, and its old file entry must then not come back. This
            // search takes no lock, so the caller must hold it.
            if (engine.m_oFolderTree.Search(path, data) == EPathCacheResult::PATHCACHE_RESULT_SELF && data &&
                data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK))
                continue;
        }
        // The source is walked in key order and both maps sort alike, so each item belongs at the
        // end and the hint spares a search.
        kept.insert(kept.end(), item);
    }
    // Leaves before the write, so a folder with nothing to keep appends no block.
    if (kept.empty()) return CZuError::Success();
    // The map is moved into the shared one, so kept must not be used after this.
    FlatFileItemMapPtr items = make_shared_nothrow<FlatFileItemMap>(std::move(kept));
    if (!items) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    e = engine.AddCurrentFolder(folder, FXLOC, "kept", FVBasePtr(), items);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

} // namespace

// Carries what the previous job knew of a path into the current file. If the tree holds a node for
// the path, it is treated as a folder and walked with what lies below it; otherwise it is taken as
// one file of its parent folder. So "/a/b/f.txt" without a node keeps at most f.txt in "/a/b".
CZuError CPathCacheFlatFileIndex::KeepPreviousItems(const std::string& path)
{
    CPathCacheFlatFileIndexPrivate& engine = *m_ptrPrivate;
    // Held to the end, because the walk, the flag changes and the searches made in
    // KeepPreviousFiles all depend on it.
    auto_lock lock(&engine.m_oLock);
    // Trailing slashes go, so "/a/b//" is looked up as "/a/b", while "/" keeps its only character.
    std::string top = path;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    CFlatFileIndexTree& tree = engine.m_oFolderTree;
    CacheNodePtr node;
    if (tree.SearchIgnoreContent(top, node) == EPathCacheResult::PATHCACHE_RESULT_SELF && node) {
        // The walk only changes flags and appends blocks: the tree keeps its
        // shape under the iterator.
        for (CFlatFileIndexIterator it(top, node, tree.GetDelimiter(), true); it.GetNode(); ++it) {
            // A node can be without a record, hence the test for null; its files are still kept
            // below.
            const CPathCacheScanDataPtr& data = it.GetNode()->GetData();
            // A folder that only the previous job knew gets CURRENTDIRCHANGE on top of its old
            // flags. One that already has a current-job bit, or has no previous-job bit, stays as
            // it is.
            if (data && data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK) &&
                !data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK))
                data->m_flags |= BDirChangeItemFlags(BDirChangeItemFlags::CURRENTDIRCHANGE);
            // The root comes out of the iterator with an empty name and is passed on as "/".
            CZuError e = KeepPreviousFiles(engine, it.GetName().empty() ? std::string("/") : it.GetName(), nullptr);
            if (e.IsError()) return e.Push(FXLOC);
        }
        return CZuError::Success();
    }
    // An entry: a file of its folder.
    std::string folder;
    std::string name;
    FXPath::SplitParentPath(top, folder, name).IgnoreError(); // splitting a text cannot fail
    // Without a last part there is no file to look for, which is not an error.
    if (name.empty()) return CZuError::Success();
    // Passing the name keeps this one entry without bringing back its siblings.
    CZuError e = KeepPreviousFiles(engine, folder, &name);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndex::UpdateCurrentDirChangeFile() { return m_ptrPrivate->UpdateCurrentDirChangeFile(); }

CZuError CPathCacheFlatFileIndex::ClearCache()
{
    CZuError e = m_ptrPrivate->ClearCache();
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

void CPathCacheFlatFileIndex::SetDirchangeCacheCapacity(size_t capacity)
{
    m_ptrPrivate->SetDirchangeCacheCapacity(capacity);
}

void CPathCacheFlatFileIndex::SetDirchangeCacheMaxFilesLimit(size_t limit)
{
    // Under the lock: the cache's over-limit test reads it during lookups.
    auto_lock lock(&m_ptrPrivate->m_oLock);
    if (limit == m_ptrPrivate->m_nDirChangeCacheMaxFiles) return;
    KXLOG(0, "Changing the dirchange cache max files limit [%zu] -> [%zu]", m_ptrPrivate->m_nDirChangeCacheMaxFiles,
          limit);
    // Nothing is evicted here: after lowering the limit from 1000 to 100 the cached maps stay
    // until the cache next tests its limits.
    m_ptrPrivate->m_nDirChangeCacheMaxFiles = limit;
}

void CPathCacheFlatFileIndex::Dump() { m_ptrPrivate->Dump(); }
