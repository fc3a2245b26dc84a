// The directory-change tracker of a scan job: everything in memory, in an
// ordered path tree whose nodes carry a BDirChangeItemFlags word.
//
// It loads the previous job's directory-change file, answers the scan's
// questions per path, merges every reported item with CombineFlags, and
// writes the current directory-change file, the collect lines of the items
// to collect and the deleted items.
//
// Without SetIncludeFiles(true) the tree holds folders only and a question
// about a file is answered from its folder or by a fixed answer.
//
// Threads: several scan threads may share one tracker. Every operation that
// touches the tree holds m_lock for its whole run (loads and writers too).
// SetIncludeFiles and SetStopWatchProcess take no lock: call them before the
// tracker is shared. IsPreviousDirChangeLoaded reads an atomic flag.
//
// Names are written unescaped. An item whose path a line cannot carry is
// left out of that output, logged at error level with its escaped name (at
// level 1 for a caller that answers refused names, SetRefusalsAnswered),
// counted (GetFailedItemCount) and kept for TakeRefusedItems, so that it can
// never come back as a different line: a line feed or a carriage return in
// any line; in the start-character lines (collect and deleted items) also a
// "|", which the reader takes for the end of the name, and a last "?" where
// the name ends the line, which it takes for the not-counted mark.
#pragma once

#include "dirchange/IDirChange.h"
#include "foundation/FXLock.h"
#include "foundation/StopWatch.h"
#include "pathcache/PathCacheOrderedT.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The tracker's merge policy for an item reported again: every bit adds up,
// except CD_ANCESTOR, which an item loses once it is reported as a real
// current item and never gets back.
struct CombineFlags {
    static BDirChangeItemFlags OnExists(const BDirChangeItemFlags& old, const BDirChangeItemFlags& added);
};

typedef CPathCacheOrderedT<BDirChangeItemFlags> CDirChangeTree;
class CDirChangeLineSink;
typedef boost::shared_ptr<CDirChangeTree> CDirChangeTreePtr;

class CDirChange : public IDirChange {
public:
    CDirChange();
    ~CDirChange() override;
    CDirChange(const CDirChange&) = delete;
    CDirChange& operator=(const CDirChange&) = delete;

    void DumpDiagnosticData() override;
    void DumpDeletedItems() override;
    LONGLONG GetMemoryUsed() override;

    // Both files are written under a temporary name beside the target and
    // renamed into place once complete, so a failed run leaves the previous
    // file as it was. Write, flush and close errors are returned.
    CZuError WriteCurrentDirChangeFile(const std::string& fileName) override;
    CZuError WriteCurrentCollectFile(const std::string& fileName, LONGLONG& count) override;
    // A write error of the stream is returned; a null stream is walked and
    // nothing is written.
    CZuError WriteDeletedItems(FILE* stream, bool listEach) override;

    bool IsPreviousDirChangeLoaded() const override { return m_bLoaded.load(); }

    bool IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag) override;
    bool IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags& flags,
                             BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag) override;
    bool IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag) override;
    bool IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag) override;
    bool IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;
    bool IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags& flags,
                                  BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;
    bool IsItemEligibleForCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;
    bool IsItemEligibleForCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                         BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;

    // A second load merges into the same tree; paths already present keep
    // their flags. The loaded flag is set only by a load that read the whole
    // file and stored every line.
    CZuError LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper) override;
    // name and itemInfo are not used. A file item is dropped (success) when
    // files are not tracked.
    CZuError AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                     const FVBasePtr& itemInfo) override;
    CZuError AddCurrentItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                            const FVBasePtr& itemInfo) override;
    CZuError IdentifyIntermediateNodes() override;

    // The tree's lookup: 0 none, 1 the path itself, 2 its parent, 3 a higher
    // ancestor; flags receive the data of the node found (untouched for 0).
    virtual EPathCacheResult search(const std::string& path, BDirChangeItemFlags& flags);
    // itemInfo is left untouched: the tracker keeps no item information.
    virtual EPathCacheResult search(const std::string& path, BDirChangeItemFlags& flags, FVBasePtr& itemInfo);
    // The tree's node of a path as CItemRun::FindItem found it, so that the
    // record of the same path (CItemRun::AddFoundItem) needs no second
    // lookup. Empty when the path has no node. It belongs to the tracker that
    // made it and stays valid as long as that tracker lives (the tree only
    // grows; nodes never move).
    class CFoundItem {
    public:
        bool IsEmpty() const { return m_node == nullptr; }

    private:
        friend class CDirChange;
        CDirChangeTree::CacheNode* m_node = nullptr;
    };

    // A run of lookups and records by one thread under one take of the
    // tracker's lock, for a caller that hands over many items at once (a
    // folder's): other threads wait until the run is destroyed. Lookups of
    // one folder's items after the first are made below the folder's node,
    // which the tracker keeps (as it does for insertions). Each call is timed
    // by the stop-watch as search and AddItem are.
    class CItemRun {
    public:
        explicit CItemRun(CDirChange& tracker);
        CItemRun(const CItemRun&) = delete;
        CItemRun& operator=(const CItemRun&) = delete;

        // As search, and item receives the path's node (with or without
        // flags).
        EPathCacheResult FindItem(const std::string& path, BDirChangeItemFlags& flags, CFoundItem& item);
        // As AddItem(path, flags, "", null): the flags are merged with
        // CombineFlags into the node that FindItem gave for this same path,
        // or, for an empty reference, into the path's node as AddItem finds
        // it (an error of AddItem is returned).
        CZuError AddFoundItem(const std::string& path, BDirChangeItemFlags flags, const CFoundItem& item);

    private:
        CDirChange& m_tracker;
        auto_lock m_hold;
    };

    virtual bool IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag);
    virtual CZuError SetWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag);

    void SetIncludeFiles(bool includeFiles) { m_bIncludeFiles = includeFiles; }
    // The watch (may be null) stays the caller's; it times each lookup and
    // insertion, not the wait for the lock.
    void SetStopWatchProcess(CStopWatch* stopWatch) { m_pStopWatch = stopWatch; }

    // Items left out of the outputs because their path cannot be carried by
    // the line formats, over the tracker's life.
    LONGLONG GetFailedItemCount() const;
    // The paths of those items refused since the last call, in the order of
    // refusal (an item refused by two outputs stands twice); the list is
    // emptied.
    void TakeRefusedItems(std::vector<std::string>& paths);
    // The caller takes every refused name from TakeRefusedItems and answers
    // it (with a line of another form, or a record of its own beside the
    // outputs), logging what it cannot answer: a refusal is then logged at
    // level 1, not as an error. Call before the tracker is shared.
    void SetRefusalsAnswered(bool answered) { m_refusalsAnswered = answered; }

    // The rule of what a line of the outputs can carry (above): success, or
    // Win32 87 naming what the path holds that the line cannot. A
    // start-character line (collect and deleted items) refuses a "|", and a
    // last "?" where pathEndsLine.
    static CZuError CheckLineName(const std::string& path, bool startCharacters, bool pathEndsLine);

    // For a folder the scan could not read (or an entry it could not look
    // at): the path and everything below it that the previous job had and
    // the current job has not reported stays in the current job as it was,
    // so that none of it is written as deleted and the next directory-change
    // file still holds it. Items reported by the current job are left alone.
    // Success when the path is not in the tree.
    CZuError KeepPreviousItems(const std::string& path);

private:
    // Step one of every query: true when the path's own node holds a bit of
    // the group and, with files tracked, the asked file bit as well.
    bool LookUp(const std::string& path, BDirChangeItemFlags& flags, unsigned int asked, unsigned int groupMask,
                unsigned int fileBit);
    CZuError CheckTree(const FXCodeLocation& location) const;
    // A file item, when files are not tracked: not stored.
    bool DropsItem(BDirChangeItemFlags flags) const;
    // LoadFile's work for a large file without a mapper, m_lock held.
    CZuError LoadInParts(const std::string& previousFileName, uint64_t size);
    // AddItem's insertion, m_lock held.
    CZuError InsertItem(const std::string& path, BDirChangeItemFlags flags);
    // Adds what an output walk refused to the tracker's count and list.
    void KeepRefused(CDirChangeLineSink& sink);
    int RefusalLogLevel() const { return m_refusalsAnswered ? 1 : -1; }
    // walk writes the lines through the sink.
    CZuError WriteTreeFile(const std::string& fileName, const char* kind, CDirChangeLineSink& sink,
                           const std::function<void()>& walk);

    bool m_bIncludeFiles;
    mutable FXCriticalSection m_lock;
    CDirChangeTreePtr m_tree;    // guarded by m_lock; empty only when it could not be allocated
    std::atomic<bool> m_bLoaded; // set once, read without the lock
    CStopWatch* m_pStopWatch;
    LONGLONG m_failedItems;      // guarded by m_lock
    std::vector<std::string> m_refused; // guarded by m_lock
    bool m_refusalsAnswered;
};
