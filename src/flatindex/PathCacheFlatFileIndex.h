// The flat-file index: a directory change kept in two text backing files, a
// "current" one that the index appends to during a job and a "previous" one
// (the last job's) that it only reads. Only the folder tree lives in memory;
// each folder node records where its blocks of item lines lie, and a folder's
// items are read from those blocks when asked for, into a bounded LRU cache
// of item maps (at most nDirChangeCacheCapacity maps and, beyond two maps,
// nDirChangeCacheMaxFiles items).
//
// Order of use: construct; set the parsers, formatter, ancestor factory and
// options; SetPreviousBackingFile (or LoadFile) and SetCurrentBackingFile;
// add, write and query in any order; UpdateCurrentDirChangeFile to rewrite
// the current file in tree order after the last addition; destroy.
//
// A copy is a second handle on the same index. Threads may share an index:
// each operation that touches the tree, the files or the cache holds the
// index's one recursive lock (ReadPreviousNames only while it finds where a
// folder's items lie). The option setters take no lock: set them
// before the index is shared.
#pragma once

#include "dirchange/FlatFileIndexFileItem.h"
#include "dirchange/FlatFileIndexFormatter.h"
#include "dirchange/FlatFileIndexParser.h"
#include "dirchange/IDirChange.h"
#include "flatindex/AncestorItemInfoFactory.h"
#include "flatindex/FlatFileItemMap.h"
#include "flatindex/PathCacheFlatFileIndexCompareCallback.h"
#include "flatindex/PathCacheScanData.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

class CPathCacheFlatFileIndexPrivate;
typedef std::map<std::string, CFlatFileIndexFileItem, __less_fscase_cmp> FlatFileIndexFileItemMap;

class CPathCacheFlatFileIndex : public IDirChange {
public:
    // The tree's update policy for a path added again: the node keeps its
    // data object (blocks, records) and takes the new flags; CD_ANCESTOR
    // survives only when the new flags carry it and the node was not already
    // a real current-job entry.
    struct CombineFlags {
        static CPathCacheScanDataPtr OnExists(const CPathCacheScanDataPtr& stored, const CPathCacheScanDataPtr& added);
    };

    CPathCacheFlatFileIndex();
    CPathCacheFlatFileIndex(const CPathCacheFlatFileIndex& other) = default;
    CPathCacheFlatFileIndex& operator=(const CPathCacheFlatFileIndex& other) = default;
    ~CPathCacheFlatFileIndex() override;

    // IDirChange
    void DumpDiagnosticData() override;
    LONGLONG GetMemoryUsed() override { return 0; }
    // The index keeps its data in its backing files: nothing to write here.
    CZuError WriteCurrentDirChangeFile(const std::string& fileName) override;
    CZuError WriteCurrentCollectFile(const std::string& fileName, LONGLONG& count) override;
    CZuError WriteDeletedItems(FILE* stream, bool listEach) override;
    bool IsPreviousDirChangeLoaded() const override { return IsPreviousBackingFileLoaded(); }
    CZuError LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper) override;
    CZuError AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                     const FVBasePtr& itemInfo) override;
    // Only path and flags are used. Without IncludeFiles, file items are
    // not kept.
    CZuError AddCurrentItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                            const FVBasePtr& itemInfo) override;
    CZuError IdentifyIntermediateNodes() override { return CZuError::Success(); }

    // The queries answer from the folder tree and, for a file, from its
    // folder's item map in the previous or current file; a path answers only
    // through its own node (folders) or its parent's (files), never through a
    // higher ancestor. The forms with flags leave them unchanged. Without
    // IncludeFiles a file counts as in the previous job when its folder was.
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

    // As the other forms; data receives the nearest folder's data, or, for a
    // file found in the previous map, new data holding only its record.
    virtual bool IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag,
                                     CPathCacheScanDataPtr& data);
    // The path's own node carries the activity flag.
    virtual bool IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag);
    // Adds the activity flag to the path's node (created when missing).
    virtual CZuError SetWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag);
    // The record of a folder (its folder line) or of a file (its folder's
    // current map) of the current job; info is left as it was otherwise.
    virtual CZuError GetCurrentDirChangeInfo(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag,
                                             FVBasePtr& info);
    // The nearest folder with content along the path and where it lies.
    CZuError GetFolderData(const std::string& path, EPathCacheResult& result, CPathCacheScanDataPtr& data);

    // Compares the previous file (index 1) with the current file (index 2)
    // folder by folder and item by item through the callback. Options bit 1
    // descends into folders found on one side only. The cache is emptied and
    // held to 2 maps meanwhile, then set back. A folder whose items cannot be
    // read gets its folder callback but no item reports; the walk goes on
    // and returns the first such failure at the end.
    CZuError Compare(const CPathCacheFlatFileIndexCompareCallbackPtr& callback, DWORD options);
    // The previous file of index1 against the current file of index2, both
    // trees walked side by side in path order (a folder before what lies
    // below it). Each cache is held to 1 map meanwhile.
    static CZuError Compare(CPathCacheFlatFileIndex& index1, CPathCacheFlatFileIndex& index2,
                            const CPathCacheFlatFileIndexCompareCallbackPtr& callback, DWORD options);

    // Parsers of the fields read from each file: set before its load.
    void SetCurrentBackingFileParser(const boost::shared_ptr<CFlatFileIndexParser>& parser);
    void SetPreviousBackingFileParser(const boost::shared_ptr<CFlatFileIndexParser>& parser);
    void SetItemInfoFormatter(const boost::shared_ptr<CFlatFileIndexFormatter>& formatter);
    void SetAncestorItemInfoFactory(const CAncestorItemInfoFactoryPtr& factory);

    // Opens the current file (created when missing, never truncated) and
    // loads its folders; mapper (may be null) turns proxy paths into host
    // paths.
    CZuError SetCurrentBackingFile(const std::string& path, ContentMapperAPI* mapper);
    CZuError SetPreviousBackingFile(const std::string& path, ContentMapperAPI* mapper);
    std::string GetCurrentBackingFilePath() const;
    std::string GetPreviousBackingFilePath() const;
    bool IsCurrentBackingFileLoaded() const;
    bool IsPreviousBackingFileLoaded() const;

    // Options (defaults: decode and encode on, the rest off).
    void SetIncludeFiles(bool on);
    bool IsIncludeFiles() const;
    CZuError EnableDetailedCollectQuery();
    void SetAddDecisionPointInformation(bool on);
    void SetClosePreviousBackingFileAfterEachUse(bool on);
    void SetAvoidLoadingEmptyItemInfo(bool on);
    void SetDecodePreviousDirChange(bool on);
    void SetEncodeCurrentDirChange(bool on);

    // A folder's items in the previous and the current file, through the
    // cache. The maps are shared with the cache: do not change them.
    CZuError GetItems(const std::string& folder, FlatFileItemMapPtr& previous, FlatFileItemMapPtr& current);
    CZuError GetCurrentItems(const std::string& folder, FlatFileItemMapPtr& items);
    CZuError GetPreviousItems(const std::string& folder, FlatFileItemMapPtr& items);
    // The names of a folder's previous items, in order and each once: the
    // keys of the map GetPreviousItems gives, read for one caller straight
    // from the previous file (pread into buffer, the caller's to reuse),
    // past the cache, with the lock held only to find the folder's blocks.
    // Threads may read at once, beside the other operations (a scan's one
    // read of each folder then neither waits for the others' nor evicts
    // their maps). A previous file read with a parser is read through the
    // cache under the lock, as GetPreviousItems reads it.
    CZuError ReadPreviousNames(const std::string& folder, std::vector<std::string>& names, std::string& buffer);
    // What the folder tree holds of a folder and of its sub-folders of the
    // previous job, taken in one look while ReadPreviousNames holds the lock
    // anyway: a scan then answers its lookups of the folder's items without
    // asking the index again. A sub-folder of the previous job keeps its
    // node and data object for the index's life, so that the data read
    // later (as GetFolderData's is) is the one a later GetFolderData of its
    // path would give. Not known when the previous file is read through a
    // parser.
    struct SFolderView {
        bool known = false;
        // The folder's own data: what GetFolderData of the folder gives
        // when it answers PATHCACHE_RESULT_SELF, null otherwise.
        CPathCacheScanDataPtr own;
        // The children whose nodes hold data with a bit of the previous
        // job, by name in byte order.
        std::vector<std::pair<std::string, CPathCacheScanDataPtr> > previousFolders;
    };
    CZuError ReadPreviousNames(const std::string& folder, std::vector<std::string>& names, std::string& buffer,
                               SFolderView& view);
    // The same of the current file, the keys of GetCurrentItems' map (the
    // lines appended so far are written out first). Beside other reads, not
    // beside additions: the last block of the file may be growing.
    CZuError ReadCurrentNames(const std::string& folder, std::vector<std::string>& names, std::string& buffer);
    // Pre-order over the whole tree, the root first. The tree is walked
    // without the lock: nothing may change the index meanwhile.
    CFlatFileIndexIterator GetIterator();

    // Appends the folder, its ancestors that the current file lacks (down
    // from the surface) and its items, in one block.
    CZuError AddCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                              const FlatFileIndexFileItemMap& items, const CAncestorItemInfoFactoryPtr& factory);
    CZuError AddCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                              const FVBasePtr& folderInfo, const FlatFileIndexFileItemMap& items,
                              const CAncestorItemInfoFactoryPtr& factory);
    // As AddCurrentFolder, for files without records (a scan that keeps
    // none): one item line of each name.
    CZuError AddCurrentFiles(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                             const std::vector<std::string>& names);
    // The files of one folder, for AddCurrentFilesOfFolders.
    struct SFolderFiles {
        std::string folder;
        std::vector<std::string> names;
    };
    // As AddCurrentFiles for the first count folders, in their order, with
    // the lines made before the lock is taken, the lock taken for one folder
    // at a time (other calls may come between two folders: each folder's
    // lines are a block of their own) and the file written out once at the
    // end. Stops at the first folder that fails.
    CZuError AddCurrentFilesOfFolders(const FXCodeLocation& location, const std::string& reason,
                                      const std::vector<SFolderFiles>& folders, size_t count);
    // Takes the folder and everything below it out of the current view and
    // appends a deleted folder line.
    CZuError DeleteCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason);
    // Records the folders above a content root: the ancestor writing of
    // AddCurrentFolder stops at the root.
    void AddSurface(const std::string& contentRoot);
    // Appends the line unchanged. A line that would read back as blank is
    // refused with Win32 87: a blank line ends every later load.
    CZuError RawWriteLineCurrent(const std::string& line);
    // Carries the previous job's items of the folder's subtree into the
    // current file.
    CZuError CopyBlockFromPrevDCToCurDC(const std::string& folder);
    // For a folder the scan could not read (or an entry it could not look
    // at): what the previous job had at and below the path and the current
    // job has not reported joins the current job, so that none of it counts
    // as deleted. A folder's node takes CURRENTDIRCHANGE; its previous files
    // get a block of their own in the current file. Items the current job
    // reported are left alone. Success when the path is in neither file.
    CZuError KeepPreviousItems(const std::string& path);
    // Rewrites the current file in tree order, one block per folder, through
    // a temporary file "<name without .kxf>Temp.kxf" renamed over it. Lines
    // appended afterwards go to the old file: rewrite after the last one.
    CZuError UpdateCurrentDirChangeFile();

    CZuError ClearCache();
    void SetDirchangeCacheCapacity(size_t capacity);
    void SetDirchangeCacheMaxFilesLimit(size_t limit);
    // Node and item counts to the log.
    void Dump();

private:
    friend class CPathCacheFlatFileIndexBufferPrivate;

    bool PreviousJobQuery(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag,
                          CPathCacheScanDataPtr* data);
    bool CurrentCollectQuery(const std::string& path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag, bool withFlags);
    bool CurrentDirChangeQuery(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag);
    bool EligibleQuery(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag);
    // The name in the folder's current map; a failed read answers false.
    bool IsInCurrentItems(const std::string& folder, const std::string& name);
    // Empties the cache, sets its capacity for a walk and moves both
    // streams to their ends, logging the two sizes.
    CZuError PrepareCompare(size_t capacity);
    void RestoreCacheCapacity();

    boost::shared_ptr<CPathCacheFlatFileIndexPrivate> m_ptrPrivate;
};
typedef boost::shared_ptr<CPathCacheFlatFileIndex> CPathCacheFlatFileIndexPtr;
