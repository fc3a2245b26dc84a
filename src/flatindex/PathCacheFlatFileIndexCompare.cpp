// The compare walks: one index's previous and current files, or the previous
// file of one index against the current file of another, folder by folder,
// with the item comparison of the engine inside each folder.
#include "flatindex/PathCacheFlatFileIndex.h"

#include "flatindex/PathCacheFlatFileIndexPrivate.h"
#include "logging/LogWriter.h"

#include <cstring>

namespace {

// Folder bits of the walk's mask. They must stay clear of 0x10000, 0x20000 and 0x40000, which the
// engine's item comparison tests and clears in the same mask.
const DWORD kFolderOnly1 = 0x1;
const DWORD kFolderOnly2 = 0x2;
const DWORD kFolderBoth = 0x4;

// One walk's state: which handlers are still called, whether the recurse
// question is still asked, and how the walk stands.
struct SWalk {
    DWORD mask = 0xFFFFFFFF;
    bool askRecurse = true;
    CZuError status;

    // A folder handler's answer: 50 drops the handler, another error ends
    // the walk with the message. True when the walk goes on.
    bool Answer(CZuError e, DWORD bit, const FXCodeLocation& location, const char* message)
    {
        if (!e.IsError()) return true;
        // Only this handler's bit is cleared; the folder that brought the answer counts as handled
        // and the walk goes on with the next step.
        if (FXErrorUtil::IsWin32(e, 50)) {
            mask &= ~bit;
            return true;
        }
        status = e.Push(location, "%s", message);
        return false;
    }

    // For a folder on the previous side only: descend with options bit 1,
    // else as long as the callback answers the recurse question so. False
    // when its answer ends the walk.
    bool Recurse(const CPathCacheFlatFileIndexCompareCallbackPtr& callback, const std::string& path,
                 const CacheNodePtr& node, DWORD options, const char* message, bool& descend)
    {
        // Written before any return, so the caller can rely on descend whatever the callback did.
        descend = (options & 0x1) != 0;
        if (descend || !askRecurse) return true;
        bool recurse = false;
        CZuError e = callback->OnInIndex1RecurseIntoDeletedFolder(path, node, recurse);
        if (!e.IsError()) {
            descend = recurse;
            return true;
        }
        // descend is still false here, so this folder is not entered, and neither are later ones
        // of its kind unless options bit 0x1 is set.
        if (FXErrorUtil::IsWin32(e, 50)) {
            askRecurse = false;
            return true;
        }
        status = e.Push(FXLOC, "%s", message);
        return false;
    }
};

// Components in order, a folder before everything below it: the order in
// which a pre-order walk of either tree meets them.
int ComparePathOrder(const std::string& a, const std::string& b)
{
    // A plain string comparison would not do. For "/a/b" and "/a-b" it puts "/a-b" first, because
    // "-" sorts before "/". Here the components "a" and "a-b" are compared: the one common byte is
    // equal, the shorter length wins, and the result is -1, so everything below /a stays together
    // ahead of /a-b.
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        while (i < a.size() && a[i] == '/') ++i;
        while (j < b.size() && b[j] == '/') ++j;
        bool endA = i >= a.size();
        bool endB = j >= b.size();
        // Runs of slashes were skipped above, so "/a//b/" and "a/b" compare equal. A path that
        // ends first is an ancestor of the other and sorts before it.
        if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
        size_t stopA = a.find('/', i);
        size_t stopB = b.find('/', j);
        if (stopA == std::string::npos) stopA = a.size();
        if (stopB == std::string::npos) stopB = b.size();
        size_t lengthA = stopA - i;
        size_t lengthB = stopB - j;
        int c = memcmp(a.data() + i, b.data() + j, lengthA < lengthB ? lengthA : lengthB);
        if (c != 0) return c;
        if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
        i = stopA;
        j = stopB;
    }
}

// Covers every return of a compare, early errors included; whether the file is really closed
// depends on the engine's close-after-each-use setting.
class CClosePreviousOnReturn {
public:
    explicit CClosePreviousOnReturn(CPathCacheFlatFileIndexPrivate& engine) : m_engine(engine) {}
    ~CClosePreviousOnReturn()
    {
        // Always success.
        m_engine.OptionallyClosePreviousBackingFile().IgnoreError();
    }

private:
    CPathCacheFlatFileIndexPrivate& m_engine;
};

long long MoveToEnd(std::fstream& file)
{
    if (!file.is_open()) return -1;
    // A read that ran into the end leaves the fail bit set, and a seek on a failed stream does
    // nothing.
    file.clear();
    file.seekg(0, std::ios::end);
    return static_cast<long long>(file.tellg());
}

} // namespace

CZuError CPathCacheFlatFileIndex::PrepareCompare(size_t capacity)
{
    CZuError e = ClearCache();
    if (e.IsError()) return e.Push(FXLOC);
    CPathCacheFlatFileIndexPrivate& engine = *m_ptrPrivate;
    auto_lock lock(&engine.m_oLock);
    // Directly on the cache: the stored capacity setting stays.
    engine.m_ptrDirChangeCache->SetCapacity(capacity);
    // The seeks below move both streams behind the back of the engine. Positions remembered from
    // before would make a later append or block read go on without a seek, at the wrong place.
    engine.m_bCurrentAtEnd = false;
    engine.m_nCurrentReadPosition = -1;
    engine.m_nPreviousReadPosition = -1;
    long long previousSize = MoveToEnd(engine.m_oPreviousFile);
    long long currentSize = MoveToEnd(engine.m_oCurrentFile);
    KXLOG(1, "PreviousBackingFileSize=[%lld], CurrentBackingFileSize=[%lld]", previousSize, currentSize);
    return CZuError::Success();
}

void CPathCacheFlatFileIndex::RestoreCacheCapacity()
{
    // Works because PrepareCompare changed the cache alone and left m_nDirChangeCacheCapacity at
    // the configured value.
    auto_lock lock(&m_ptrPrivate->m_oLock);
    m_ptrPrivate->m_ptrDirChangeCache->SetCapacity(m_ptrPrivate->m_nDirChangeCacheCapacity);
}

// Both sides live in one folder tree and are told apart by flags, so a single walk is enough. A
// folder with both flags has its items compared; one with a single flag is reported first and then
// entered or skipped with its whole subtree. Reading continues after a folder that cannot be read,
// while a handler's error or an abort ends the walk.
CZuError CPathCacheFlatFileIndex::Compare(const CPathCacheFlatFileIndexCompareCallbackPtr& callback, DWORD options)
{
    KXDEBUG_FUNCTION();
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No compare callback");
    CPathCacheFlatFileIndexPrivate& engine = *m_ptrPrivate;
    CClosePreviousOnReturn closeOnReturn(engine);
    // A failed open is only logged here: reading a folder's previous items tries to open the file
    // again, and that failure is kept in readFailure.
    CZuError e = engine.OpenPreviousBackingFile();
    if (e.IsError()) KXLOG(-1, "Open previous backing file failed, error=%s", e.AsString().c_str());
    KXLOG(2, "Changing the dirchange cache capacity to 2");
    // Two entries are enough, one for each side of the folder at hand, since the walk does not
    // return to a folder it has left.
    e = PrepareCompare(2);
    if (e.IsError()) return e.Push(FXLOC);

    SWalk walk;
    // A folder whose items could not be read: its items are not compared
    // (half a pair would report every item as added or removed), the walk
    // goes on, and the first such failure is the result.
    CZuError readFailure;
    auto compareItems = [&](const std::string& path) -> bool {
        FlatFileItemMapPtr previous;
        FlatFileItemMapPtr current;
        CZuError r = GetItems(path, previous, current);
        if (r.IsError()) {
            KXLOG(-1, "GetItems failed, Folder=[%s], error=%s", path.c_str(), r.AsString().c_str());
            if (!readFailure.IsError()) readFailure = r.Push(FXLOC, "GetItems failed, Folder=[%s]", path.c_str());
            return true;
        }
        KXLOG(5, "Name=[%s], PreviousCount=[%llu], CurrentCount=[%llu]", path.c_str(),
              static_cast<unsigned long long>(previous ? previous->size() : 0),
              static_cast<unsigned long long>(current ? current->size() : 0));
        // The mask goes in by reference: an item handler that answers 50 in one folder is not
        // called in the folders after it either.
        r = CPathCacheFlatFileIndexPrivate::Compare(path, previous, current, callback, walk.mask);
        if (!r.IsError()) return true;
        walk.status = r.Push(FXLOC, "Compare failed, Name=[%s]", path.c_str());
        return false;
    };
    for (CFlatFileIndexIterator it = GetIterator(); it.GetNode();) {
        if (callback->IsAborted()) {
            // 995 is the Win32 code for an aborted operation. Leaving by break, not by return,
            // lets the cache capacity be restored below.
            walk.status = FXErrorUtil::ErrorWin32(FXLOC, 995);
            break;
        }
        CacheNodePtr node = it.GetNode();
        std::string path = it.GetName();
        const CPathCacheScanDataPtr& data = node->GetData();
        bool go = true;
        bool skipChildren = false;
        // A node without data only leads to its subfolders and is passed over without a call.
        if (data) {
            bool previous = data->IsSet(BDirChangeItemFlags::PREVIOUSDIRCHANGE);
            bool current = data->IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE);
            // The items are reported before the folder itself here; the compare of two indexes
            // calls the folder handler first.
            if (previous && current) {
                go = compareItems(path);
                if (go && (walk.mask & kFolderBoth) != 0)
                    go = walk.Answer(callback->OnInBothIndexes(path, node, CacheNodePtr()), kFolderBoth, FXLOC,
                                     "OnInBothIndexes");
            } else if (current) {
                if ((walk.mask & kFolderOnly2) != 0)
                    go = walk.Answer(callback->OnInIndex2(path, node), kFolderOnly2, FXLOC, "OnInIndex2");
                // Without options bit 0x1 a new folder is reported by itself, and nothing below it
                // is looked at.
                if (go && (options & 0x1) != 0)
                    go = compareItems(path);
                else
                    skipChildren = true;
            } else if (previous) {
                if ((walk.mask & kFolderOnly1) != 0)
                    go = walk.Answer(callback->OnInIndex1(path, node), kFolderOnly1, FXLOC, "OnOnlyInPreviousIndex");
                bool descend = false;
                if (go) go = walk.Recurse(callback, path, node, options, "OnOnlyInPreviousIndex", descend);
                if (go && descend)
                    go = compareItems(path);
                else
                    skipChildren = true;
            } else if ((walk.mask & kFolderBoth) != 0) {
                // Data with neither flag: the folder is reported as being on both sides, but its
                // items are not compared.
                go = walk.Answer(callback->OnInBothIndexes(path, node, CacheNodePtr()), kFolderBoth, FXLOC,
                                 "OnInBothIndexes");
            }
        }
        if (!go) break;
        // Has to be asked for before the step, which would otherwise go down to the first child.
        if (skipChildren) it.SkipOverChildren();
        ++it;
    }
    KXLOG(2, "Reverting the dirchange cache capacity to [%zu]", engine.m_nDirChangeCacheCapacity);
    RestoreCacheCapacity();
    // An error that ended the walk takes precedence over a folder that could not be read on the
    // way.
    if (walk.status.IsError()) return walk.status.Push(FXLOC);
    if (readFailure.IsError()) return readFailure.Push(FXLOC);
    return CZuError::Success();
}

// Merges two pre-order walks by ComparePathOrder, advancing the side whose path comes first, or
// both when the paths are equal. With /a and /c in index 1 and /a, /b and /c in index 2, /a is met
// on both sides, then /c against /b gives a positive order and reports /b for index 2, and then /c
// meets /c.
CZuError CPathCacheFlatFileIndex::Compare(CPathCacheFlatFileIndex& index1, CPathCacheFlatFileIndex& index2,
                                          const CPathCacheFlatFileIndexCompareCallbackPtr& callback, DWORD options)
{
    KXDEBUG_FUNCTION();
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No compare callback");
    CClosePreviousOnReturn closeOnReturn(*index1.m_ptrPrivate);
    CZuError e = index1.m_ptrPrivate->OpenPreviousBackingFile();
    // Unlike the compare of a single index, this one gives up before any handler is called when
    // the previous file cannot be opened.
    if (e.IsError()) return e.Push(FXLOC);
    e = index1.ClearCache();
    if (e.IsError()) return e.Push(FXLOC);
    e = index2.ClearCache();
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(2, "Changing the dirchange cache capacity to 1");
    // Only one side of each index is read, so one cached map per index is enough.
    e = index1.PrepareCompare(1);
    if (e.IsError()) return e.Push(FXLOC);
    e = index2.PrepareCompare(1);
    if (e.IsError()) return e.Push(FXLOC);

    SWalk walk;
    CFlatFileIndexIterator it1 = index1.GetIterator();
    CFlatFileIndexIterator it2 = index2.GetIterator();
    // Index 2 takes part only with its folders of the current job (its root
    // aside); the others still lead to their subfolders.
    auto advance2 = [&it2]() {
        ++it2;
        while (it2.GetNode() &&
               !(it2.GetNode()->GetData() && it2.GetNode()->GetData()->IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE)))
            ++it2;
    };
    auto compareItems = [&](const std::string& path, const FlatFileItemMapPtr& items1,
                            const FlatFileItemMapPtr& items2) -> bool {
        CZuError r = CPathCacheFlatFileIndexPrivate::Compare(path, items1, items2, callback, walk.mask);
        if (!r.IsError()) return true;
        walk.status = r.Push(FXLOC);
        return false;
    };
    while (it1.GetNode() || it2.GetNode()) {
        if (callback->IsAborted()) {
            walk.status = FXErrorUtil::ErrorWin32(FXLOC, 995);
            break;
        }
        CacheNodePtr node1 = it1.GetNode();
        CacheNodePtr node2 = it2.GetNode();
        std::string path1 = it1.GetName();
        std::string path2 = it2.GetName();
        // The 0 for a finished side is a placeholder: the null tests on the nodes decide before
        // the order is looked at.
        int order = node1 && node2 ? ComparePathOrder(path1, path2) : 0;
        bool go = true;
        if (!node2 || (node1 && order < 0)) {
            if ((walk.mask & kFolderOnly1) != 0)
                go = walk.Answer(callback->OnInIndex1(path1, node1), kFolderOnly1, FXLOC, "OnInIndex1");
            bool descend = false;
            if (go) go = walk.Recurse(callback, path1, node1, options, "OnInIndex1", descend);
            if (go && descend) {
                FlatFileItemMapPtr items;
                CZuError r = index1.GetPreviousItems(path1, items);
                // A folder that cannot be read ends this walk at once, where the compare of a
                // single index would go on.
                if (r.IsError()) {
                    walk.status = r.Push(FXLOC, "GetPreviousItems(Index1) failed, Folder=[%s]", path1.c_str());
                    break;
                }
                // The empty pointer stands for a side without items, so each item goes to the
                // handler for index 1 only.
                go = compareItems(path1, items, FlatFileItemMapPtr());
            } else {
                it1.SkipOverChildren();
            }
            if (!go) break;
            ++it1;
        } else if (!node1 || order > 0) {
            if ((walk.mask & kFolderOnly2) != 0)
                go = walk.Answer(callback->OnInIndex2(path2, node2), kFolderOnly2, FXLOC, "OnInIndex2");
            // A folder only in index 2 has no recurse question; options bit 0x1 alone decides
            // whether its items and subfolders are visited.
            if (go && (options & 0x1) != 0) {
                FlatFileItemMapPtr items;
                CZuError r = index2.GetCurrentItems(path2, items);
                if (r.IsError()) {
                    walk.status = r.Push(FXLOC, "GetCurrentItems(Index2) failed, Folder=[%s]", path2.c_str());
                    break;
                }
                go = compareItems(path2, FlatFileItemMapPtr(), items);
            } else {
                it2.SkipOverChildren();
            }
            if (!go) break;
            advance2();
        } else {
            if ((walk.mask & kFolderBoth) != 0)
                go = walk.Answer(callback->OnInBothIndexes(path1, node1, node2), kFolderBoth, FXLOC, "OnInBothIndexes");
            if (!go) break;
            FlatFileItemMapPtr items1;
            FlatFileItemMapPtr items2;
            CZuError r = index1.GetPreviousItems(path1, items1);
            if (r.IsError()) {
                walk.status = r.Push(FXLOC, "GetPreviousItems(Index1) failed, Folder=[%s]", path1.c_str());
                break;
            }
            r = index2.GetCurrentItems(path2, items2);
            if (r.IsError()) {
                walk.status = r.Push(FXLOC, "GetCurrentItems(Index2) failed, Folder=[%s]", path2.c_str());
                break;
            }
            // Both walks move on only after the items were compared, which keeps them on the same
            // folder until then.
            if (!compareItems(path1, items1, items2)) break;
            ++it1;
            advance2();
        }
    }
    KXLOG(2, "Reverting the dirchange cache capacity to [%zu and %zu]", index1.m_ptrPrivate->m_nDirChangeCacheCapacity,
          index2.m_ptrPrivate->m_nDirChangeCacheCapacity);
    // Reached by a finished walk and by each break out of the loop, so neither index keeps the
    // small capacity.
    index1.RestoreCacheCapacity();
    index2.RestoreCacheCapacity();
    if (walk.status.IsError()) return walk.status.Push(FXLOC);
    return CZuError::Success();
}
