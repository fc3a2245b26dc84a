// What the main road needs of its job's directory change, over either of the
// library's two kinds:
//   the tracker (CDirChange): every item in an ordered path tree in memory,
//     about 50 bytes an item;
//   the flat-file index (CPathCacheFlatFileIndex): only the folder tree in
//     memory, each folder's items in text backing files in the job folder,
//     read back once for the folder's decisions and once for the closing
//     walk (a small cache of item maps serves the other queries).
// Both read and write the one directory-change file format of the tracker
// (folder lines, then a TAB and a name a file line, names unescaped), byte
// for byte the same, so that a job of either kind builds on a job of the
// other kind. The flat-file index keeps its own escaped backing files beside
// it while the job runs: the previous file converted to its form at the
// load, and the current one it appends to; the directory-change file is
// written from them at the job's end, and both are removed then.
//
// One object serves one job, in this order: LoadPrevious and
// AddPreviousItem; runs of lookups and records (CItemRun), KeepPreviousItems
// and IsInCurrentJob while the scan runs; IdentifyIntermediateNodes; then
// WriteDeletedItems (incremental jobs) and WriteCurrentDirChangeFile, with
// TakeRefusedItems after each. Runs may come from several workers at once:
// the tracker's run holds the tracker's own lock for its whole life; the
// flat kind's runs go on side by side (each reads its folders' previous
// files for itself, beside the others, and writes the files it records in
// blocks of its own), with KeepPreviousItems beside them. The other calls
// come one at a time from the road.
#pragma once

#include "dirchange/DirChange.h"
#include "foundation/ZuError.h"
#include "pathcache/ContentMapperAPI.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CRoadDirChange {
public:
    // The tracker, or the flat-file index with its backing files in jobDir.
    static CZuError Make(bool flatFileIndex, const std::string& jobDir, std::unique_ptr<CRoadDirChange>& made);
    virtual ~CRoadDirChange() {}

    // The previous job's directory-change file; mapper (may be null) turns
    // its proxy paths into host paths.
    virtual CZuError LoadPrevious(const std::string& fileName, ContentMapperAPI* mapper) = 0;
    // An item of the previous job that its file could not hold (the road's
    // record of kinds names it).
    virtual CZuError AddPreviousItem(const std::string& path, bool file) = 0;
    // The path is an item of the current job (reported or kept).
    virtual bool IsInCurrentJob(const std::string& path) = 0;
    // The path of an item the outputs refused was a folder of the previous
    // job (or of no job), not a file.
    virtual bool IsFolder(const std::string& path) = 0;
    // As CDirChange::KeepPreviousItems.
    virtual CZuError KeepPreviousItems(const std::string& path) = 0;
    virtual CZuError IdentifyIntermediateNodes() = 0;
    // The deleted items' start-character lines to the stream (the caller's,
    // left open), as CDirChange::WriteDeletedItems(stream, false) writes them.
    virtual CZuError WriteDeletedItems(FILE* stream) = 0;
    // Written under a temporary name, renamed into place once whole.
    virtual CZuError WriteCurrentDirChangeFile(const std::string& fileName) = 0;
    // As CDirChange::TakeRefusedItems: the paths the outputs written since
    // the last call could not carry, in the order of refusal. The road
    // answers each (a flat delete line, its record of kinds, or a failed
    // item of its own), so either kind logs a refusal at level 1 only.
    virtual void TakeRefusedItems(std::vector<std::string>& paths) = 0;
    // "tracker" or "flat-file index", for the job's summary.
    virtual const char* Kind() const = 0;

    // One run of lookups and records for a caller that hands over many items
    // at once (a folder's), as CDirChange::CItemRun: the tracker's other runs
    // wait until it is destroyed. The flat-file index writes a run's files of
    // a folder in one block when the run ends or the folder changes; a
    // failure to write them is returned by the next record and by
    // IdentifyIntermediateNodes.
    class CItemRun {
    public:
        explicit CItemRun(CRoadDirChange& dirChange) : m_run(dirChange.StartRun()) {}
        CItemRun(const CItemRun&) = delete;
        CItemRun& operator=(const CItemRun&) = delete;

        // 1 (the path itself) with its flags when the path is known; the
        // item is the tracker's node (left empty by the flat-file index).
        EPathCacheResult FindItem(const std::string& path, BDirChangeItemFlags& flags, CDirChange::CFoundItem& item)
        {
            return m_run->FindItem(path, flags, item);
        }
        // The record of a current item (CURRENTDIRCHANGE, with CD_FILE for
        // a file), for the item FindItem gave (or an empty one).
        CZuError AddFoundItem(const std::string& path, BDirChangeItemFlags flags, const CDirChange::CFoundItem& item)
        {
            return m_run->AddFoundItem(path, flags, item);
        }

        // What each kind's run does.
        class IRun {
        public:
            virtual ~IRun() {}
            virtual EPathCacheResult FindItem(const std::string& path, BDirChangeItemFlags& flags,
                                              CDirChange::CFoundItem& item) = 0;
            virtual CZuError AddFoundItem(const std::string& path, BDirChangeItemFlags flags,
                                          const CDirChange::CFoundItem& item) = 0;
        };

    private:
        std::unique_ptr<IRun> m_run;
    };

protected:
    typedef CItemRun::IRun IRun;
    virtual std::unique_ptr<IRun> StartRun() = 0;
};
