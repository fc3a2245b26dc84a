#include "RoadDirChange.h"

#include "collect/EscapeFileName.h"
#include "dirchange/DirChangeFileReader.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lines gather in a buffer and go to their file in blocks of this size.
const size_t kBlock = 256 * 1024;

// ---------------------------------------------------------------- tracker

class CTrackerDirChange : public CRoadDirChange {
public:
    CTrackerDirChange()
    {
        m_tracker.SetIncludeFiles(true);
        // The road answers every refused name (RoadDirChange.h).
        m_tracker.SetRefusalsAnswered(true);
    }

    CZuError LoadPrevious(const std::string& fileName, ContentMapperAPI* mapper) override
    {
        return m_tracker.LoadFile(fileName, mapper);
    }
    CZuError AddPreviousItem(const std::string& path, bool file) override
    {
        unsigned int flags = BDirChangeItemFlags::PREVIOUSDIRCHANGE;
        if (file) flags |= BDirChangeItemFlags::PD_FILE;
        return m_tracker.AddItem(path, BDirChangeItemFlags(flags), "", FVBasePtr());
    }
    bool IsInCurrentJob(const std::string& path) override
    {
        BDirChangeItemFlags flags;
        return m_tracker.search(path, flags) == EPathCacheResult::PATHCACHE_RESULT_SELF &&
               flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK);
    }
    bool IsFolder(const std::string& path) override
    {
        BDirChangeItemFlags flags;
        return m_tracker.search(path, flags) == EPathCacheResult::PATHCACHE_RESULT_SELF &&
               !flags.IsSet(BDirChangeItemFlags::PD_FILE);
    }
    CZuError KeepPreviousItems(const std::string& path) override { return m_tracker.KeepPreviousItems(path); }
    CZuError IdentifyIntermediateNodes() override { return m_tracker.IdentifyIntermediateNodes(); }
    CZuError WriteDeletedItems(FILE* stream) override { return m_tracker.WriteDeletedItems(stream, false); }
    CZuError WriteCurrentDirChangeFile(const std::string& fileName) override
    {
        return m_tracker.WriteCurrentDirChangeFile(fileName);
    }
    void TakeRefusedItems(std::vector<std::string>& paths) override { m_tracker.TakeRefusedItems(paths); }
    const char* Kind() const override { return "tracker"; }

protected:
    class CRun : public IRun {
    public:
        explicit CRun(CDirChange& tracker) : m_run(tracker) {}
        EPathCacheResult FindItem(const std::string& path, BDirChangeItemFlags& flags, CDirChange::CFoundItem& item) override
        {
            return m_run.FindItem(path, flags, item);
        }
        CZuError AddFoundItem(const std::string& path, BDirChangeItemFlags flags, const CDirChange::CFoundItem& item) override
        {
            return m_run.AddFoundItem(path, flags, item);
        }

    private:
        CDirChange::CItemRun m_run;
    };
    std::unique_ptr<IRun> StartRun() override { return std::unique_ptr<IRun>(new CRun(m_tracker)); }

private:
    CDirChange m_tracker;
};

// ---------------------------------------------------------------- flat-file index

// The item's name when path is a child of folder ("/" for the root).
bool ChildName(const std::string& path, const std::string& folder, std::string_view& name)
{
    size_t start = 0;
    if (folder == "/") {
        start = 1;
    } else {
        if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
            return false;
        start = folder.size() + 1;
    }
    if (path.size() <= start || path[0] != '/' || path.find('/', start) != std::string::npos) return false;
    name = std::string_view(path.data() + start, path.size() - start);
    return true;
}

std::string Join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path != "/") path += '/';
    path.append(name.data(), name.size());
    return path;
}

bool HoldsLineEnd(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

// The folder line of a folder path, as the tracker writes it.
std::string FolderLine(const std::string& folder)
{
    std::string text = folder;
    if (text != "/") text += '/';
    std::string line;
    SXScanMisc::ConvertToUncMoniker(text, line);
    return line;
}

// The tracker's rule of what a line can carry, and its log of a refusal at
// the level of a tracker whose refusals are answered.
bool CanCarry(const std::string& path, bool startCharacters, bool pathEndsLine, const char* output)
{
    CZuError e = CDirChange::CheckLineName(path, startCharacters, pathEndsLine);
    if (!e.IsError()) return true;
    KXLOG(1, "Cannot write item to %s, error=%s", output, e.AsString().c_str());
    return false;
}

// Lines to a work file in blocks; the file keeps the first failure.
class CLineBlocks {
public:
    explicit CLineBlocks(FXWorkFile* file) : m_file(file) {}
    bool Active() const { return m_file != nullptr; }
    void Line(const char* prefix, std::string_view text)
    {
        m_buffer += prefix;
        m_buffer.append(text.data(), text.size());
        m_buffer += '\n';
        if (m_buffer.size() >= kBlock) Flush().IgnoreError(); // the work file keeps the error for Finish
    }
    CZuError Flush()
    {
        if (m_buffer.empty()) return m_file->GetError();
        CZuError e = m_file->Write(m_buffer);
        m_buffer.clear();
        return e;
    }

private:
    FXWorkFile* m_file;
    std::string m_buffer;
};

// The tracker's file in the form of the index's backing files: the same
// lines with every name escaped, so that a name holding "%" or "|" reads
// back as itself. A folder line without a name stands for the root.
CZuError ConvertToIndexForm(const std::string& from, const std::string& to)
{
    CDirChangeFileReader reader;
    CZuError e = reader.Open(from);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open previous DirChange file, FileName=[%s]", from.c_str());
    FXWorkFile out;
    e = out.Create(to);
    if (e.IsError()) return e.Push(FXLOC);
    std::string block;
    std::string_view line;
    for (;;) {
        CDirChangeFileReader::ELineKind kind;
        e = reader.Next(kind, line);
        if (e.IsError()) {
            if (FXErrorUtil::IsWin32(e, 259)) break;
            return e.Push(FXLOC, "File error reading DirChange file, FileName=%s", from.c_str());
        }
        if (kind == CDirChangeFileReader::eFileLine)
            block += '\t';
        else if (line.empty())
            line = "/";
        AppendEscapedFileName(block, line);
        block += '\n';
        if (block.size() >= kBlock) {
            e = out.Write(block);
            if (e.IsError()) return e.Push(FXLOC);
            block.clear();
        }
    }
    if (!reader.AtEnd()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to process to EOF as expected");
    e = out.Write(block);
    if (!e.IsError()) e = out.Close();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write [%s]", to.c_str());
    return CZuError::Success();
}

// The work file's pages are sent to the disk now, while the scan runs, not
// by the kernel's flusher near the job's end: a page still being written when
// the file is removed holds up its removal, which the job's end waits for.
// Only a hint: a failure changes nothing but the timing.
void StartWriteBack(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        KXLOG(2, "Cannot start the write-back of [%s], errno=%d", path.c_str(), errno);
    ::close(fd);
}

class CFlatDirChange : public CRoadDirChange {
public:
    const char* Kind() const override { return "flat-file index"; }

    explicit CFlatDirChange(const std::string& jobDir)
        : m_previousFile(jobDir + "/DirChange.previous.flat.kxf"),
          m_currentFile(jobDir + "/DirChange.current.flat.kxf"),
          m_writtenFile(jobDir + "/DirChange.written.flat.kxf")
    {
    }
    ~CFlatDirChange() override
    {
        // Work files of this job only: the directory-change file is written
        // by then, or the job failed and is never built on.
        for (const std::string* path : {&m_previousFile, &m_currentFile, &m_writtenFile})
            if (::unlink(path->c_str()) != 0 && errno != ENOENT)
                KXLOG(0, "Cannot remove the work file [%s], errno=%d", path->c_str(), errno);
    }

    CZuError Open()
    {
        if (::unlink(m_currentFile.c_str()) != 0 && errno != ENOENT)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove [%s]", m_currentFile.c_str());
        // The scan and the closing walk read each folder's names past the
        // cache, once each; the cache serves the road's few queries (and the
        // index's KeepPreviousItems): a few maps at a time are all they need.
        m_index.SetDirchangeCacheCapacity(8);
        m_index.SetDirchangeCacheMaxFilesLimit(65536);
        CZuError e = m_index.SetCurrentBackingFile(m_currentFile, nullptr);
        if (e.IsError()) return e.Push(FXLOC);
        return e;
    }

    CZuError LoadPrevious(const std::string& fileName, ContentMapperAPI* mapper) override
    {
        CZuError e = ConvertToIndexForm(fileName, m_previousFile);
        if (e.IsError()) return e.Push(FXLOC);
        StartWriteBack(m_previousFile);
        e = m_index.SetPreviousBackingFile(m_previousFile, mapper);
        if (e.IsError()) return e.Push(FXLOC);
        return e;
    }

    CZuError AddPreviousItem(const std::string& path, bool file) override
    {
        std::string folder;
        std::string name;
        FXPath::SplitParentPath(path, folder, name).IgnoreError(); // splitting a text cannot fail
        m_extras[folder][name] = SExtra{file, false};
        return CZuError::Success();
    }

    bool IsInCurrentJob(const std::string& path) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string folder;
        std::string name;
        FXPath::SplitParentPath(path, folder, name).IgnoreError(); // splitting a text cannot fail
        const SExtra* extra = FindExtra(folder, name);
        if (extra != nullptr && extra->current) return true;
        if (IsCurrentFolder(path)) return true;
        FlatFileItemMapPtr items;
        CZuError e = m_index.GetCurrentItems(folder, items);
        if (e.IsError()) {
            KXLOG(-1, "Cannot read the current items of [%s], error=%s", escapeFileName(folder.c_str()).c_str(),
                  e.AsString().c_str());
            return false;
        }
        return items->count(name) != 0;
    }

    bool IsFolder(const std::string& path) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string folder;
        std::string name;
        FXPath::SplitParentPath(path, folder, name).IgnoreError(); // splitting a text cannot fail
        FlatFileItemMapPtr items;
        CZuError e = m_index.GetPreviousItems(folder, items);
        if (e.IsError())
            KXLOG(-1, "Cannot read the previous items of [%s], taken for a folder's, error=%s",
                  escapeFileName(folder.c_str()).c_str(), e.AsString().c_str());
        else if (items->count(name) != 0)
            return false;
        const SExtra* extra = FindExtra(folder, name);
        if (extra != nullptr) return !extra->file;
        EPathCacheResult result;
        CPathCacheScanDataPtr data;
        m_index.GetFolderData(path, result, data).IgnoreError(); // a lookup: always success
        return result == EPathCacheResult::PATHCACHE_RESULT_SELF;
    }

    CZuError KeepPreviousItems(const std::string& path) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CZuError e = m_index.KeepPreviousItems(path);
        if (e.IsError()) return e.Push(FXLOC);
        for (auto& folder : m_extras)
            for (auto& extra : folder.second)
                if (IsAtOrBelow(Join(folder.first, extra.first), path)) extra.second.current = true;
        return CZuError::Success();
    }

    // Every ancestor of a current folder is an intermediate one, up to the
    // first that has a bit of the current job (as the tracker marks them).
    CZuError IdentifyIntermediateNodes() override
    {
        CZuError e = RecordError();
        if (e.IsError()) return e.Push(FXLOC);
        std::vector<CacheNodePtr> ancestors;
        for (CFlatFileIndexIterator it = m_index.GetIterator(); it.GetNode(); ++it) {
            ancestors.resize(it.Depth() - 1);
            CacheNodePtr node = it.GetNode();
            const CPathCacheScanDataPtr& data = node->GetData();
            if (data && data->IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE)) {
                for (size_t i = ancestors.size(); i-- > 0;) {
                    CacheNodePtr& up = ancestors[i];
                    if (!up->GetData()) {
                        CPathCacheScanDataPtr made = make_shared_nothrow<CPathCacheScanData>();
                        if (!made) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                        up->SetData(made);
                    }
                    CPathCacheScanData& above = *up->GetData();
                    if (above.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) break;
                    above.Set(BDirChangeItemFlags::CD_INTERMEDIATE, true);
                }
            }
            ancestors.push_back(node);
        }
        return CZuError::Success();
    }

    // The directory-change file is written in the same walk, to a work file
    // that WriteCurrentDirChangeFile then puts in place.
    CZuError WriteDeletedItems(FILE* stream) override
    {
        FXWorkFile deleted;
        deleted.Attach(stream, "deleted items");
        FXWorkFile dirChange;
        CZuError e = dirChange.Create(m_writtenFile);
        if (e.IsError()) return e.Push(FXLOC, "Failed to open DirChange file, FileName=%s", m_writtenFile.c_str());
        e = Walk(&deleted, &dirChange);
        if (e.IsError()) return e.Push(FXLOC);
        m_written = true;
        return CZuError::Success();
    }

    CZuError WriteCurrentDirChangeFile(const std::string& fileName) override
    {
        if (m_written) {
            if (::rename(m_writtenFile.c_str(), fileName.c_str()) != 0)
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to write DirChange file, FileName=%s", fileName.c_str());
        } else {
            FXWorkFile dirChange;
            CZuError e = dirChange.Create(fileName);
            if (e.IsError()) return e.Push(FXLOC, "Failed to open DirChange file, FileName=%s", fileName.c_str());
            e = Walk(nullptr, &dirChange);
            if (e.IsError()) return e.Push(FXLOC);
        }
        m_refused.insert(m_refused.end(), m_refusedByDirChange.begin(), m_refusedByDirChange.end());
        m_refusedByDirChange.clear();
        return CZuError::Success();
    }

    void TakeRefusedItems(std::vector<std::string>& paths) override
    {
        paths.swap(m_refused);
        m_refused.clear();
    }

protected:
    // What a run reads into and buffers, kept from run to run.
    struct SRunBuffers {
        std::vector<std::string> previous; // the names of the folder's previous files, in order
        std::string block;                 // the bytes of its previous blocks
        // The files recorded, not yet written, by folder: the first
        // m_pendingFolders entries (the others keep their space).
        std::vector<CPathCacheFlatFileIndex::SFolderFiles> pending;
        // The tree's answers for the folder and its sub-folders, taken with
        // its previous names.
        CPathCacheFlatFileIndex::SFolderView view;
    };

    class CRun : public IRun {
    public:
        explicit CRun(CFlatDirChange& owner) : m_owner(owner), m_buffers(owner.TakeBuffers()) {}
        ~CRun() override
        {
            m_owner.FinishFolder(*this);
            // A failure is kept by the owner and returned by its next record.
            m_owner.FlushPending(*this).IgnoreError();
            m_owner.GiveBackBuffers(std::move(m_buffers));
        }
        EPathCacheResult FindItem(const std::string& path, BDirChangeItemFlags& flags, CDirChange::CFoundItem&) override
        {
            return m_owner.Find(path, flags, *this);
        }
        CZuError AddFoundItem(const std::string& path, BDirChangeItemFlags flags, const CDirChange::CFoundItem&) override
        {
            return m_owner.Record(path, flags, *this);
        }

    private:
        friend class CFlatDirChange;
        // Runs take no lock of the owner's: each reads its folder's previous
        // files for itself and buffers its own records; the index locks what
        // it shares for each call.
        CFlatDirChange& m_owner;
        std::unique_ptr<SRunBuffers> m_buffers;
        // The folder of the items last looked up, whether its previous files
        // were read into m_buffers->previous and how many of them the
        // lookups found.
        std::string m_folder;
        bool m_read = false;
        size_t m_found = 0;
        size_t m_pendingFolders = 0;
    };
    std::unique_ptr<IRun> StartRun() override { return std::unique_ptr<IRun>(new CRun(*this)); }

private:
    // A previous item that the previous file could not hold.
    struct SExtra {
        bool file;
        bool current; // kept by the current job
    };
    typedef std::map<std::string, SExtra, __less_fscase_cmp> ExtraNames;

    static bool IsAtOrBelow(const std::string& path, const std::string& folder)
    {
        return FXPath::IsAncestorOf(folder, path, true);
    }

    const SExtra* FindExtra(const std::string& folder, std::string_view name) const
    {
        if (m_extras.empty()) return nullptr;
        auto names = m_extras.find(folder);
        if (names == m_extras.end()) return nullptr;
        auto extra = names->second.find(name);
        return extra == names->second.end() ? nullptr : &extra->second;
    }

    bool IsCurrentFolder(const std::string& path)
    {
        EPathCacheResult result;
        CPathCacheScanDataPtr data;
        m_index.GetFolderData(path, result, data).IgnoreError(); // a lookup: always success
        return result == EPathCacheResult::PATHCACHE_RESULT_SELF && data && data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK);
    }

    // A folder's items come in one run, each once: when the lookups found
    // every previous file of the folder, none of them is deleted.
    void FinishFolder(CRun& run)
    {
        if (!run.m_read || run.m_found != run.m_buffers->previous.size()) return;
        // A folder's data object stays once the node has it; a node that had
        // none when the names were read may have been given one since.
        CPathCacheScanDataPtr data = run.m_buffers->view.own;
        if (!data) {
            EPathCacheResult result;
            m_index.GetFolderData(run.m_folder, result, data).IgnoreError(); // a lookup: always success
            if (result != EPathCacheResult::PATHCACHE_RESULT_SELF) data.reset();
        }
        if (data) data->m_bPreviousFilesKept = true;
    }

    // A child of the run's folder that the previous job had as a folder, from
    // what the index gave with the folder's names: the lookups of a folder's
    // items then take the index's lock once.
    static const CPathCacheScanDataPtr* PreviousFolder(const CRun& run, std::string_view name)
    {
        const auto& folders = run.m_buffers->view.previousFolders;
        auto at = std::lower_bound(folders.begin(), folders.end(), name,
                                   [](const std::pair<std::string, CPathCacheScanDataPtr>& a, std::string_view b) {
                                       return std::string_view(a.first) < b;
                                   });
        return at != folders.end() && at->first == name ? &at->second : nullptr;
    }

    EPathCacheResult Find(const std::string& path, BDirChangeItemFlags& flags, CRun& run)
    {
        std::string& folder = run.m_folder;
        std::vector<std::string>& previous = run.m_buffers->previous;
        std::string_view name;
        bool child = run.m_read && ChildName(path, folder, name);
        if (!child) {
            FinishFolder(run);
            run.m_found = 0;
            run.m_read = false;
            std::string parent;
            std::string own;
            FXPath::SplitParentPath(path, parent, own).IgnoreError(); // splitting a text cannot fail
            folder = parent;
            // Read once for the folder's one run: past the cache, and beside
            // the other workers' reads.
            CZuError e = m_index.ReadPreviousNames(folder, previous, run.m_buffers->block, run.m_buffers->view);
            if (e.IsError()) {
                KeepError(e.Push(FXLOC, "Cannot read the previous items of [%s]", escapeFileName(folder.c_str()).c_str()));
                return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_NONE);
            }
            run.m_read = true;
            child = ChildName(path, folder, name);
            if (!child) name = std::string_view(path);
        }
        if (std::binary_search(previous.begin(), previous.end(), name, __less_fscase_cmp())) {
            ++run.m_found;
            flags = BDirChangeItemFlags(BDirChangeItemFlags::PREVIOUSDIRCHANGE | BDirChangeItemFlags::PD_FILE);
            return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_SELF);
        }
        if (child && run.m_buffers->view.known) {
            // Previous bits are set at the load only and never cleared: the
            // list taken with the names is the tree's answer.
            if (const CPathCacheScanDataPtr* data = PreviousFolder(run, name)) {
                flags = (*data)->m_flags;
                return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_SELF);
            }
        } else {
            EPathCacheResult result;
            CPathCacheScanDataPtr data;
            m_index.GetFolderData(path, result, data).IgnoreError(); // a lookup: always success
            if (result == EPathCacheResult::PATHCACHE_RESULT_SELF && data &&
                data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK)) {
                flags = data->m_flags;
                return result;
            }
        }
        const SExtra* extra = FindExtra(folder, name);
        if (extra != nullptr) {
            unsigned int found = BDirChangeItemFlags::PREVIOUSDIRCHANGE;
            if (extra->file) found |= BDirChangeItemFlags::PD_FILE;
            flags = BDirChangeItemFlags(found);
            return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_SELF);
        }
        return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_NONE);
    }

    // A folder is a node of the tree; a file joins its folder's buffered
    // items, written as one block.
    CZuError Record(const std::string& path, BDirChangeItemFlags flags, CRun& run)
    {
        if (m_failed.load(std::memory_order_acquire)) return RecordError().Push(FXLOC);
        if (!flags.IsSet(BDirChangeItemFlags::CD_FILE)) {
            CZuError e = m_index.AddCurrentItem(path, flags, "", FVBasePtr());
            if (e.IsError()) return e.Push(FXLOC);
            return e;
        }
        std::vector<CPathCacheFlatFileIndex::SFolderFiles>& pending = run.m_buffers->pending;
        size_t& used = run.m_pendingFolders;
        std::string_view name;
        if (used == 0 || !ChildName(path, pending[used - 1].folder, name)) {
            if (used == pending.size()) pending.emplace_back();
            CPathCacheFlatFileIndex::SFolderFiles& next = pending[used++];
            next.names.clear();
            std::string own;
            FXPath::SplitParentPath(path, next.folder, own).IgnoreError(); // splitting a text cannot fail
            if (!ChildName(path, next.folder, name)) name = std::string_view(path);
        }
        pending[used - 1].names.emplace_back(name);
        return CZuError::Success();
    }

    // The files a run recorded go to the index when it ends, a block for
    // each folder, all in one write; runs that record the same folder each
    // write a block of their own.
    CZuError FlushPending(CRun& run)
    {
        if (run.m_pendingFolders == 0) return RecordError();
        CZuError e = m_index.AddCurrentFilesOfFolders(FXLOC, "scanned", run.m_buffers->pending, run.m_pendingFolders);
        run.m_pendingFolders = 0;
        if (e.IsError()) KeepError(e.Push(FXLOC, "Failed to record the files"));
        return RecordError();
    }

    void KeepError(const CZuError& e)
    {
        std::lock_guard<std::mutex> guard(m_errorLock);
        if (!m_recordError.IsError()) m_recordError = e.Copy();
        m_failed.store(true, std::memory_order_release);
    }

    CZuError RecordError()
    {
        if (!m_failed.load(std::memory_order_acquire)) return CZuError::Success();
        std::lock_guard<std::mutex> guard(m_errorLock);
        return m_recordError.Copy();
    }

    std::unique_ptr<SRunBuffers> TakeBuffers()
    {
        std::lock_guard<std::mutex> guard(m_spareLock);
        if (m_spare.empty()) return std::unique_ptr<SRunBuffers>(new SRunBuffers());
        std::unique_ptr<SRunBuffers> taken = std::move(m_spare.back());
        m_spare.pop_back();
        return taken;
    }

    // Buffers a huge folder grew are not kept: the next folders are small.
    void GiveBackBuffers(std::unique_ptr<SRunBuffers> buffers)
    {
        if (buffers->previous.capacity() > kKeptNames || buffers->block.capacity() > kBlock) return;
        for (const CPathCacheFlatFileIndex::SFolderFiles& folder : buffers->pending)
            if (folder.names.capacity() > kKeptNames) return;
        buffers->previous.clear();
        std::lock_guard<std::mutex> guard(m_spareLock);
        m_spare.push_back(std::move(buffers));
    }

    // One child of a folder, from every source that may name it.
    struct SChild {
        std::string_view name;
        CFlatFileIndexNode* node = nullptr;
        bool previousFile = false;
        bool currentFile = false;
        const SExtra* extra = nullptr;
    };

    struct SOutputs {
        CLineBlocks deleted;
        CLineBlocks dirChange;
        std::vector<std::string> refusedDeleted;
        std::string block; // the bytes of the blocks each folder's names are read from
    };

    CZuError Walk(FXWorkFile* deleted, FXWorkFile* dirChange)
    {
        CZuError e = RecordError();
        if (e.IsError()) return e.Push(FXLOC);
        SOutputs out{CLineBlocks(deleted), CLineBlocks(dirChange), {}, {}};
        m_refusedByDirChange.clear();
        CFlatFileIndexIterator root = m_index.GetIterator();
        if (root.GetNode()) {
            e = VisitFolder(root.GetNode().get(), "/", out);
            if (e.IsError()) return e.Push(FXLOC);
        }
        if (deleted != nullptr) {
            e = out.deleted.Flush();
            if (!e.IsError()) e = deleted->Flush();
            if (e.IsError()) return e.Push(FXLOC, "Failed to write the deleted items");
        }
        e = out.dirChange.Flush();
        if (!e.IsError()) e = dirChange->Commit();
        if (e.IsError()) return e.Push(FXLOC, "Failed to write DirChange file, FileName=%s", dirChange->GetPath().c_str());
        m_refused.insert(m_refused.end(), out.refusedDeleted.begin(), out.refusedDeleted.end());
        return CZuError::Success();
    }

    // The folder's lines of both outputs, then its children's, in the
    // tracker's orders: the directory change writes a folder's files and
    // then its folders; the deleted items are the childless children first
    // (a deleted file, an empty deleted folder), then the others (a deleted
    // folder stands for all below it). The walks of both go below the same
    // folders in key order, so one walk writes both.
    CZuError VisitFolder(CFlatFileIndexNode* node, const std::string& folder, SOutputs& out)
    {
        // Read straight from the files, past the cache: each folder is
        // visited once. The names stay while the folders below are visited.
        std::vector<std::string> previous;
        std::vector<std::string> current;
        CZuError e = m_index.ReadCurrentNames(folder, current, out.block);
        const CPathCacheScanDataPtr& own = node->GetData();
        if (!e.IsError() && out.deleted.Active() && !(own && own->m_bPreviousFilesKept))
            e = m_index.ReadPreviousNames(folder, previous, out.block);
        if (e.IsError()) return e.Push(FXLOC, "Cannot read the items of [%s]", escapeFileName(folder.c_str()).c_str());
        std::vector<SChild> children;
        CFlatFileIndexNode::CacheNodeMap& below = node->GetChildren();
        children.reserve(below.size() + previous.size() + current.size());
        for (uint32_t i = 0; i < below.size(); ++i) {
            SChild child;
            child.node = below.At(i);
            child.name = child.node->GetName();
            children.push_back(child);
        }
        for (const std::string& name : previous) {
            SChild child;
            child.name = name;
            child.previousFile = true;
            children.push_back(child);
        }
        for (const std::string& name : current) {
            SChild child;
            child.name = name;
            child.currentFile = true;
            children.push_back(child);
        }
        auto extras = m_extras.find(folder);
        if (extras != m_extras.end()) {
            for (const auto& extra : extras->second) {
                SChild child;
                child.name = extra.first;
                child.extra = &extra.second;
                children.push_back(child);
            }
        }
        std::stable_sort(children.begin(), children.end(), [](const SChild& a, const SChild& b) { return a.name < b.name; });
        size_t kept = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            if (kept > 0 && children[kept - 1].name == children[i].name) {
                SChild& into = children[kept - 1];
                if (children[i].node != nullptr) into.node = children[i].node;
                into.previousFile = into.previousFile || children[i].previousFile;
                into.currentFile = into.currentFile || children[i].currentFile;
                if (children[i].extra != nullptr) into.extra = children[i].extra;
                continue;
            }
            children[kept++] = children[i];
        }
        children.resize(kept);

        // The directory change: the folder line, then its files.
        if (out.dirChange.Active()) {
            const CPathCacheScanDataPtr& data = node->GetData();
            bool written = false;
            // A file's path can be carried when its folder's and its name can.
            const bool folderCarried = !HoldsLineEnd(folder);
            if (data && data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) {
                if (CanCarry(folder, false, false, "DirChange file")) {
                    out.dirChange.Line("", FolderLine(folder));
                    written = true;
                } else {
                    m_refusedByDirChange.push_back(folder);
                }
            }
            for (const SChild& child : children) {
                if (!child.currentFile && !(child.extra != nullptr && child.extra->current && child.extra->file)) continue;
                if (!folderCarried || HoldsLineEnd(child.name)) {
                    std::string path = Join(folder, child.name);
                    if (!CanCarry(path, false, false, "DirChange file")) {
                        m_refusedByDirChange.push_back(path);
                        continue;
                    }
                }
                if (!written) {
                    out.dirChange.Line("", FolderLine(folder));
                    written = true;
                }
                out.dirChange.Line("\t", child.name);
            }
        }

        // The deleted items: the childless children first.
        std::vector<char> deleted(children.size(), 0);
        std::vector<char> hasChildren(children.size(), 0);
        for (size_t i = 0; i < children.size(); ++i) {
            const SChild& child = children[i];
            const CPathCacheScanData* data = child.node != nullptr ? child.node->GetData().get() : nullptr;
            const bool previousFolder = data != nullptr && data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK);
            const bool inPrevious = child.previousFile || previousFolder || child.extra != nullptr;
            const bool inCurrent = child.currentFile || (data != nullptr && data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) ||
                                   (child.extra != nullptr && child.extra->current);
            deleted[i] = inPrevious && !inCurrent;
            if (!deleted[i] || !out.deleted.Active()) continue;
            bool more = false;
            e = HasChildren(child, Join(folder, child.name), more, out);
            if (e.IsError()) return e.Push(FXLOC);
            hasChildren[i] = more;
            if (!more) EmitDeleted(child, previousFolder, Join(folder, child.name), out);
        }
        // Then the others, each with what lies below it.
        for (size_t i = 0; i < children.size(); ++i) {
            const SChild& child = children[i];
            if (deleted[i]) {
                if (hasChildren[i]) {
                    const CPathCacheScanData* data = child.node != nullptr ? child.node->GetData().get() : nullptr;
                    EmitDeleted(child, data != nullptr && data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK),
                                Join(folder, child.name), out);
                }
                continue;
            }
            if (child.node == nullptr) continue;
            e = VisitFolder(child.node, Join(folder, child.name), out);
            if (e.IsError()) return e;
        }
        return CZuError::Success();
    }

    // Whether the tracker's node of a deleted child would have children.
    CZuError HasChildren(const SChild& child, const std::string& path, bool& more, SOutputs& out)
    {
        more = m_extras.count(path) != 0;
        if (more || child.node == nullptr) return CZuError::Success();
        if (child.node->HasChildren()) {
            more = true;
            return CZuError::Success();
        }
        std::vector<std::string> names;
        CZuError e = m_index.ReadPreviousNames(path, names, out.block);
        if (e.IsError()) return e.Push(FXLOC, "Cannot read the previous items of [%s]", escapeFileName(path.c_str()).c_str());
        more = !names.empty();
        return CZuError::Success();
    }

    void EmitDeleted(const SChild& child, bool previousFolder, const std::string& path, SOutputs& out)
    {
        const bool file = child.previousFile || (!previousFolder && child.extra != nullptr && child.extra->file);
        if (!CanCarry(path, true, file, "deleted items")) {
            out.refusedDeleted.push_back(path);
            return;
        }
        std::string text;
        SXScanMisc::ConvertToUncMoniker(path, text);
        if (!file) text += '/';
        out.deleted.Line(file ? "??d" : "??D", text);
    }

    // Held by the calls the road makes beside the runs (KeepPreviousItems,
    // the queries): they come one at a time. The runs take none of it: they
    // read only what these calls leave in place (the names of m_extras, the
    // file bit of each) and go to the index for the rest.
    std::mutex m_lock;
    CPathCacheFlatFileIndex m_index;
    std::string m_previousFile; // the previous file in the index's form
    std::string m_currentFile;  // the index's current backing file
    std::string m_writtenFile;  // the directory change written with the deleted items
    bool m_written = false;
    // By folder ("/" the root), then name.
    std::map<std::string, ExtraNames> m_extras;
    // The runs' spare buffers.
    std::mutex m_spareLock;
    std::vector<std::unique_ptr<SRunBuffers> > m_spare;
    static const size_t kKeptNames = 4096;
    // The first failure of a record or of a read of previous items, kept
    // by any run; m_failed is set once it is.
    std::mutex m_errorLock;
    CZuError m_recordError;
    std::atomic<bool> m_failed{false};
    std::vector<std::string> m_refused;
    std::vector<std::string> m_refusedByDirChange;
};

} // namespace

CZuError CRoadDirChange::Make(bool flatFileIndex, const std::string& jobDir, std::unique_ptr<CRoadDirChange>& made)
{
    if (!flatFileIndex) {
        made.reset(new CTrackerDirChange());
        return CZuError::Success();
    }
    std::unique_ptr<CFlatDirChange> flat(new CFlatDirChange(jobDir));
    CZuError e = flat->Open();
    if (e.IsError()) return e.Push(FXLOC);
    made = std::move(flat);
    return CZuError::Success();
}
