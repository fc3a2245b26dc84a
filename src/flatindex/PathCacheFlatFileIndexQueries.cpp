// The questions that the scan and the true-up ask the flat-file index about
// one path.
#include "flatindex/PathCacheFlatFileIndex.h"

#include "dirchange/DirChangeItemData.h"
#include "flatindex/PathCacheFlatFileIndexPrivate.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

namespace {

// Answers questions about one path from the folder tree and the item maps behind it. The public
// forms first settle the cases that m_bIncludeFiles and m_bDetailedCollectQuery decide, then most
// hand over to a shared query. That query searches the tree for the folder, tests the node's flags
// and, for a file, usually looks the name up in the folder's items. The queries hold m_oLock from
// the search until they return; the small helpers take no lock and rely on their caller's.
bool Has(unsigned int flags, unsigned int bits) { return (flags & bits) != 0; }

// The node's data when the search found the path itself.
bool FoundSelf(EPathCacheResult result, const CPathCacheScanDataPtr& data, BDirChangeItemFlags::MASKS group)
{
    // The null test must stay ahead of IsAnySet, which reads through the pointer. A true answer
    // therefore also promises the caller a non-null data.
    return result == EPathCacheResult::PATHCACHE_RESULT_SELF && data && data->IsAnySet(group);
}

// The folder of the current job that answers for the path: its own node, or
// its parent's for a file (the split's error is ignored: the answer uses
// what it left). The caller holds the index's lock.
bool FindCurrentJobFolder(CFlatFileIndexTree& tree, const std::string& path, bool file, std::string& folder,
                          std::string& name, CPathCacheScanDataPtr& data)
{
    // The copy serves folder questions, which search the path itself. For a file the split then
    // overwrites it with the parent and puts the last part in name.
    folder = path;
    if (file) FXPath::SplitParentPath(path, folder, name).IgnoreError();
    // folder, name and data may be filled even when the answer is false, so a caller may use them
    // only after true.
    return FoundSelf(tree.Search(folder, data), data, BDirChangeItemFlags::CURRENT_JOB_MASK);
}

} // namespace

bool CPathCacheFlatFileIndex::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag)
{
    // When files are not included, a file is judged by its folder: the question is asked again for
    // the parent with PREVIOUSDIRCHANGE in place of the file's flag. For a file f in folder d, the
    // answer is whether d itself was in the previous job.
    if (!m_ptrPrivate->m_bIncludeFiles && Has(flag, BDirChangeItemFlags::PD_FILE)) {
        std::string parent;
        std::string name;
        // A path that cannot be split counts as present. PreviousJobQuery keeps the same rule for
        // its own split, so both settings agree.
        if (FXPath::SplitParentPath(path, parent, name).IsError()) return true;
        return IsItemInPreviousJob(parent, BDirChangeItemFlags::PREVIOUSDIRCHANGE);
    }
    return PreviousJobQuery(path, flag, nullptr);
}

// Gives the same answer as the form without flags for the same path and flag.
bool CPathCacheFlatFileIndex::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags& flags,
                                                  BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag)
{
    if (!m_ptrPrivate->m_bIncludeFiles && Has(flag, BDirChangeItemFlags::PD_FILE)) {
        std::string parent;
        std::string name;
        if (FXPath::SplitParentPath(path, parent, name).IsError()) return true;
        return IsItemInPreviousJob(parent, flags, BDirChangeItemFlags::PREVIOUSDIRCHANGE);
    }
    return PreviousJobQuery(path, flag, nullptr);
}

// What data receives depends on the route. With files included, a file that is found gets a record
// of its own; without them, the data is that of the parent's node. If the split fails, the answer
// is true and data is left untouched.
bool CPathCacheFlatFileIndex::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag,
                                                  CPathCacheScanDataPtr& data)
{
    if (!m_ptrPrivate->m_bIncludeFiles && Has(flag, BDirChangeItemFlags::PD_FILE)) {
        std::string parent;
        std::string name;
        if (FXPath::SplitParentPath(path, parent, name).IsError()) return true;
        return IsItemInPreviousJob(parent, BDirChangeItemFlags::PREVIOUSDIRCHANGE, data);
    }
    return PreviousJobQuery(path, flag, &data);
}

bool CPathCacheFlatFileIndex::PreviousJobQuery(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag,
                                               CPathCacheScanDataPtr* dataOut)
{
    bool file = Has(flag, BDirChangeItemFlags::PD_FILE);
    std::string folder = path;
    std::string name;
    // The split works on local strings only, so it can run before the lock is taken.
    if (file && FXPath::SplitParentPath(path, folder, name).IsError()) return true;
    auto_lock lock(&m_ptrPrivate->m_oLock);
    CPathCacheScanDataPtr data;
    EPathCacheResult result = m_ptrPrivate->m_oFolderTree.Search(folder, data);
    // This runs before the tests below, so the caller can receive data along with a false answer.
    // If folder d is in the tree but file f is not among its items, the result is false and
    // *dataOut still holds the data of d.
    if (dataOut != nullptr && result != EPathCacheResult::PATHCACHE_RESULT_NONE) *dataOut = data;
    if (!FoundSelf(result, data, BDirChangeItemFlags::PREVIOUS_JOB_MASK)) return false;
    // Both sides must agree: the question has to ask for PREVIOUSDIRCHANGE and the node has to
    // carry it. A node that passed the group test on another flag of the mask answers false.
    if (!file) return Has(flag, BDirChangeItemFlags::PREVIOUSDIRCHANGE) && data->IsSet(BDirChangeItemFlags::PREVIOUSDIRCHANGE);
    FlatFileItemMapPtr items;
    CZuError e = m_ptrPrivate->GetPreviousItems(folder, items);
    // A load failure is logged and reads as "not in the previous job"; the caller cannot tell it
    // from a missing name.
    if (e.IsError()) {
        KXLOG(-1, "GetPreviousItems failed, error=%s", e.AsString().c_str());
        return false;
    }
    FlatFileItemMap::const_iterator it = items->find(name);
    if (it == items->end()) return false;
    if (dataOut != nullptr) {
        // The item map holds bare records, while the caller expects scan data, so the record is
        // wrapped in a new object. It replaces the folder's data stored above and is not part of
        // the tree: it has the previous record but no block addresses.
        CPathCacheScanDataPtr item = make_shared_nothrow<CPathCacheScanData>();
        // Without room for the record the answer stands with no data.
        if (item && item->SetPreviousInfo(it->second).IsError()) item.reset();
        *dataOut = item;
    }
    return true;
}

// Both callers hold m_oLock across this call. A load failure is logged and answers false, the same
// as a name that is not in the map.
bool CPathCacheFlatFileIndex::IsInCurrentItems(const std::string& folder, const std::string& name)
{
    FlatFileItemMapPtr items;
    CZuError e = m_ptrPrivate->GetCurrentItems(folder, items);
    if (e.IsError()) {
        KXLOG(-1, "GetCurrentItems failed, error=%s", e.AsString().c_str());
        return false;
    }
    return items->find(name) != items->end();
}

bool CPathCacheFlatFileIndex::IsItemInCurrentCollect(const std::string& path,
                                                     BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag)
{
    return CurrentCollectQuery(path, flag, false);
}

bool CPathCacheFlatFileIndex::IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags& /*flags*/,
                                                     BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag)
{
    return CurrentCollectQuery(path, flag, true);
}

// The form with flags has no detailed branch and no CC_FILE test of the node.
bool CPathCacheFlatFileIndex::CurrentCollectQuery(const std::string& path,
                                                  BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag, bool withFlags)
{
    CPathCacheFlatFileIndexPrivate& engine = *m_ptrPrivate;
    bool file = Has(flag, BDirChangeItemFlags::CC_FILE);
    bool detailed = !withFlags && engine.m_bDetailedCollectQuery;
    // With neither files in the index nor the detailed query, a file question is settled here
    // without taking the lock.
    if (file && !engine.m_bIncludeFiles && !detailed) return false;
    std::string folder = path;
    std::string name;
    if (file) {
        FXPath::SplitParentPath(path, folder, name).IgnoreError(); // the answer uses what the split left
        FXPath::RemoveTrailingDelimiter(folder).IgnoreError();     // always success
    }
    auto_lock lock(&engine.m_oLock);
    CPathCacheScanDataPtr data;
    EPathCacheResult result = engine.m_oFolderTree.Search(folder, data);
    // This branch comes before the CURRENT_COLLECT_MASK test, so the item's own mark decides and
    // the node's flags play no part. A folder question that finds its node ends here with false.
    // When the search finds no node of its own, control falls through to FoundSelf, which answers
    // false as well.
    if (detailed && result == EPathCacheResult::PATHCACHE_RESULT_SELF && data) {
        if (!file) return false;
        FlatFileItemMapPtr items;
        CZuError e = engine.GetCurrentItems(folder, items);
        if (e.IsError()) {
            KXLOG(2, "GetCurrentItems failed, SearchPath=[%s], Name=[%s], error=%s", folder.c_str(), name.c_str(),
                  e.AsString().c_str());
            return false;
        }
        FlatFileItemMap::const_iterator it = items->find(name);
        if (it == items->end()) return false;
        // The map holds records by their base type. A null record, or one of another type, gives a
        // null pointer here and counts as not collected.
        const CDirChangeItemData* item = dynamic_cast<const CDirChangeItemData*>(it->second.get());
        return item != nullptr && item->GetIsAddedToCollect();
    }
    if (!FoundSelf(result, data, BDirChangeItemFlags::CURRENT_COLLECT_MASK)) return false;
    // In the form without flags, when files are included, only a file question on a node with
    // CC_FILE gets past this line; a folder question answers false. The form with flags skips the
    // test and goes on to the two answers below.
    if (!withFlags && engine.m_bIncludeFiles && !(file && data->IsSet(BDirChangeItemFlags::CC_FILE))) return false;
    if (!file) return Has(flag, BDirChangeItemFlags::CURRENTCOLLECT) && data->IsSet(BDirChangeItemFlags::CURRENTCOLLECT);
    // The node's flags speak for the folder as a whole; only the item map tells whether this name
    // is in it.
    return IsInCurrentItems(folder, name);
}

bool CPathCacheFlatFileIndex::IsItemInCurrentDirChange(const std::string& path,
                                                       BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    // Either setting lets a file question through here, while the form with flags accepts
    // m_bIncludeFiles alone. With m_bIncludeFiles false and m_bDetailedCollectQuery true, this
    // form searches for the file and the other returns false at once.
    if (Has(flag, BDirChangeItemFlags::CD_FILE) && !m_ptrPrivate->m_bIncludeFiles &&
        !m_ptrPrivate->m_bDetailedCollectQuery)
        return false;
    return CurrentDirChangeQuery(path, flag);
}

bool CPathCacheFlatFileIndex::IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags& /*flags*/,
                                                       BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    if (Has(flag, BDirChangeItemFlags::CD_FILE) && !m_ptrPrivate->m_bIncludeFiles) return false;
    return CurrentDirChangeQuery(path, flag);
}

bool CPathCacheFlatFileIndex::CurrentDirChangeQuery(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    bool file = Has(flag, BDirChangeItemFlags::CD_FILE);
    std::string folder;
    std::string name;
    CPathCacheScanDataPtr data;
    // FindCurrentJobFolder needs the lock held, and it must last until the item lookup is done.
    auto_lock lock(&m_ptrPrivate->m_oLock);
    if (!FindCurrentJobFolder(m_ptrPrivate->m_oFolderTree, path, file, folder, name, data)) return false;
    if (!file)
        return Has(flag, BDirChangeItemFlags::CURRENTDIRCHANGE) && data->IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE);
    return IsInCurrentItems(folder, name);
}

bool CPathCacheFlatFileIndex::IsItemEligibleForCurrentCollect(const std::string& path,
                                                              BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    return EligibleQuery(path, flag);
}

bool CPathCacheFlatFileIndex::IsItemEligibleForCurrentCollect(const std::string& path, BDirChangeItemFlags& /*flags*/,
                                                              BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    return EligibleQuery(path, flag);
}

bool CPathCacheFlatFileIndex::EligibleQuery(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    bool file = Has(flag, BDirChangeItemFlags::CD_FILE);
    // Files are always eligible when the tree does not hold them.
    if (!m_ptrPrivate->m_bIncludeFiles && file) return true;
    auto_lock lock(&m_ptrPrivate->m_oLock);
    CPathCacheScanDataPtr data;
    // The path is searched as given, even for a file; there is no step to the parent folder as in
    // the other queries.
    EPathCacheResult result = m_ptrPrivate->m_oFolderTree.Search(path, data);
    if (!FoundSelf(result, data, BDirChangeItemFlags::CURRENT_JOB_MASK)) return false;
    // Only folder questions get here without files included, and any flag of CURRENT_JOB_MASK is
    // enough for them. With files included, only a file whose node has CD_FILE is eligible, so a
    // folder answers false.
    if (!m_ptrPrivate->m_bIncludeFiles) return true;
    return file && data->IsSet(BDirChangeItemFlags::CD_FILE);
}

// The return value is success even when nothing was found; the outcome is in result. The lock ends
// with the call, so what the caller later reads through data is not covered by it.
CZuError CPathCacheFlatFileIndex::GetFolderData(const std::string& path, EPathCacheResult& result,
                                                CPathCacheScanDataPtr& data)
{
    auto_lock lock(&m_ptrPrivate->m_oLock);
    result = m_ptrPrivate->m_oFolderTree.Search(path, data);
    return CZuError::Success();
}

// Not finding the path is a success that leaves info as it was, so a caller that must tell the
// cases apart should pass a null info.
CZuError CPathCacheFlatFileIndex::GetCurrentDirChangeInfo(const std::string& path,
                                                          BDirChangeItemFlags::CURRENT_JOB_FLAGS flag, FVBasePtr& info)
{
    // Either file flag marks a file question here, unlike in CurrentDirChangeQuery, which tests
    // CD_FILE alone.
    bool file = Has(flag, BDirChangeItemFlags::CC_FILE | BDirChangeItemFlags::CD_FILE);
    if (file && !m_ptrPrivate->m_bIncludeFiles && !m_ptrPrivate->m_bDetailedCollectQuery) return CZuError::Success();
    std::string folder;
    std::string name;
    CPathCacheScanDataPtr data;
    auto_lock lock(&m_ptrPrivate->m_oLock);
    if (!FindCurrentJobFolder(m_ptrPrivate->m_oFolderTree, path, file, folder, name, data)) return CZuError::Success();
    if (!file) {
        if (Has(flag, BDirChangeItemFlags::CURRENTDIRCHANGE) && data->IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE))
            info = data->GetCurrentInfo();
        return CZuError::Success();
    }
    FlatFileItemMapPtr items;
    CZuError e = m_ptrPrivate->GetCurrentItems(folder, items);
    // Here a load failure goes up to the caller instead of being logged and turned into a "no".
    if (e.IsError()) return e.Push(FXLOC);
    FlatFileItemMap::const_iterator it = items->find(name);
    if (it != items->end()) info = it->second;
    return CZuError::Success();
}
