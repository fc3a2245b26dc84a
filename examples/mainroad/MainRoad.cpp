#include "MainRoad.h"

#include "JobSettling.h"
#include "RoadDirChange.h"
#include "ScanErrors.h"
#include "ScanFilters.h"
#include "SubclientConfigFile.h"
#include "collect/CollectFileReader.h"
#include "collect/EscapeFileName.h"
#include "collect/ProxyItemConsumer.h"
#include "collect/Unix/UnixFlatCollectFile.h"
#include "collect/Unix/UnixThreadFlatCollectFile.h"
#include "collectset/CollectFileManager.h"
#include "collectset/CollectFilesInfo.h"
#include "collectset/RestartMapFileHandler.h"
#include "config/PlatformInfo.h"
#include "content/ContentMapper.h"
#include "content/ContentPreprocessor.h"
#include "dirchange/DirChange.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"
#include "messages/FileScanMessages.h"
#include "scanengine/BasicScanner.h"
#include "scanengine/FilterTerm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

const char* const kCollectInfoFile = "CollectInfo.kxf";
const char* const kDirChangeFile = CJobSettling::FinalDirChangeName;
const char* const kStartTimeFile = "ScanStartTime.kxf";
const char* const kKeptFoldersFile = "KeptFolders.kxf";
const char* const kItemKindsFile = "ItemKinds.kxf";
// The start offset that marks a collect file as read to its end.
const long kDoneOffset = -2;
// Lines a reader hands over (and records in the restart map) at a time.
const size_t kBatchLines = 256;

std::string Join(const std::string& dir, const std::string& name)
{
    std::string p = dir;
    // Joins a job folder and a name of this file's own: nothing there can fail.
    FXPath::Append(p, name, 0).IgnoreError();
    return p;
}

int JobNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "job") != 0) return -1;
    char* end = nullptr;
    long n = strtol(name.c_str() + 3, &end, 10);
    return (end != nullptr && *end == '\0' && n > 0) ? static_cast<int>(n) : -1;
}

int HighestJobNumber(const std::string& jobResultsDir)
{
    int highest = 0;
    DIR* d = opendir(jobResultsDir.c_str());
    if (d == nullptr) return 0;
    while (struct dirent* de = readdir(d)) {
        int n = JobNumber(de->d_name);
        if (n > highest) highest = n;
    }
    closedir(d);
    return highest;
}

CZuError MakeDir(const std::string& path)
{
    CZuError e = CZuUTFOSAPI::mkdir(path, 0755);
    if (e.IsError() && !FXErrorUtil::IsErrNo(e, EEXIST)) return e.Push(FXLOC);
    return CZuError::Success();
}

// A folder the previous job could not read, and the bound of the time rule
// below it: the start of the last job that did read it.
struct SKeptFolder {
    std::string path;
    CTimeStamp since;
};

// "<ticks>|<escaped path>" a line.
CZuError ReadKeptFolders(const std::string& jobDir, std::vector<SKeptFolder>& kept)
{
    std::string path = Join(jobDir, kKeptFoldersFile);
    if (!FXFile::Exists(path)) return CZuError::Success();
    CLineReader reader;
    CZuError e = reader.Open(path);
    if (e.IsError()) return e.Push(FXLOC);
    std::string line;
    while (!(e = reader.ReadLine(line)).IsError()) {
        size_t bar = line.find('|');
        if (bar == std::string::npos) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Bad line in [%s]", path.c_str());
        kept.push_back(SKeptFolder{decodeFileName(line.c_str() + bar + 1), CTimeStamp(strtoll(line.c_str(), nullptr, 10))});
    }
    if (!FXErrorUtil::IsWin32(e, 259)) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError WriteKeptFolders(const std::string& jobDir, const std::vector<SKeptFolder>& kept)
{
    std::string text;
    for (const SKeptFolder& k : kept)
        text += FXString::Format("%lld|%s\n", k.since.GetTicks(), escapeFileName(k.path.c_str()).c_str());
    return FXFile::WriteFileAtomically(Join(jobDir, kKeptFoldersFile), text);
}

// The road's record of what the directory change cannot tell, beside it:
// "<kind>|<escaped path>" a line, for every item of the job that is neither
// a folder nor a regular file (the directory change knows only files and
// folders), and for every item whose path holds a line feed or a carriage
// return (which no line of the directory change can hold). Kinds: "d"
// folder, "f" regular file, "l" symbolic link, "b" and "c" devices, "p" pipe,
// "s" socket.
typedef std::map<std::string, char> ItemKinds;

const char kKinds[] = "dflbcps";

char KindOf(const CItem& item)
{
    switch (item.GetFileType()) {
    case S_IFDIR: return 'd';
    case S_IFREG: return 'f';
    case S_IFLNK: return 'l';
    case S_IFBLK: return 'b';
    case S_IFCHR: return 'c';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    default: return item.IsFolder() ? 'd' : 'f';
    }
}

// Two scans of memchr: find_first_of looks each byte up in the set.
bool HoldsLineEnd(const std::string& path)
{
    return memchr(path.data(), '\n', path.size()) != nullptr || memchr(path.data(), '\r', path.size()) != nullptr;
}

// An item the road records beside the directory change.
bool RecordedApart(const std::string& path, char kind) { return (kind != 'd' && kind != 'f') || HoldsLineEnd(path); }

CZuError ReadItemKinds(const std::string& jobDir, bool& present, ItemKinds& kinds)
{
    std::string path = Join(jobDir, kItemKindsFile);
    present = FXFile::Exists(path);
    if (!present) return CZuError::Success();
    CLineReader reader;
    CZuError e = reader.Open(path);
    if (e.IsError()) return e.Push(FXLOC);
    std::string line;
    while (!(e = reader.ReadLine(line)).IsError()) {
        if (line.size() < 3 || line[1] != '|' || strchr(kKinds, line[0]) == nullptr || line[0] == '\0')
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Bad line in [%s]", path.c_str());
        kinds[decodeFileName(line.c_str() + 2)] = line[0];
    }
    if (!FXErrorUtil::IsWin32(e, 259)) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError WriteItemKinds(const std::string& jobDir, const ItemKinds& kinds)
{
    std::string text;
    for (const auto& k : kinds) {
        text += k.second;
        text += '|';
        text += escapeFileName(k.first.c_str());
        text += '\n';
    }
    return FXFile::WriteFileAtomically(Join(jobDir, kItemKindsFile), text);
}

bool IsAtOrBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/") return true;
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string WithoutTrailingSlash(std::string path)
{
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether a folder above the path is one of the folders.
bool BelowAny(const std::string& path, const std::set<std::string>& folders)
{
    if (folders.empty()) return false;
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        if (folders.count(path.substr(0, slash)) != 0) return true;
    return false;
}

uint64_t NextHandlerId()
{
    static std::atomic<uint64_t> next{0};
    return ++next;
}

// What the scan decides for an item of an incremental job.
enum class EItemDecision { New, Changed, TypeChanged, Unchanged };

// What the scan hands over for every item: decides new / changed /
// unchanged against the previous job, writes the flat collect line of every
// item to back up, and then tells the tracker, so that an item is recorded
// as backed up only once its line is written.
class CScanHandler : public COutputHandler {
public:
    CScanHandler(CRoadDirChange& tracker, std::vector<boost::shared_ptr<CUnixFlatCollectFile> >& writers, bool full,
                 const CTimeStamp& previousStart, const std::vector<SKeptFolder>& keptBefore, SScanReport& report,
                 const SMainRoadOptions& options, const CScanFilters& filters, const std::vector<std::string>& roots)
        : m_tracker(tracker), m_writers(writers), m_full(full), m_previousStart(previousStart),
          m_keptBefore(keptBefore), m_report(report), m_options(options), m_filters(filters), m_roots(roots)
    {
    }

    // The previous job's record of kinds (none from a job that kept none:
    // then only a folder and a non-folder tell apart). Call before the scan.
    void SetPreviousKinds(bool known, const ItemKinds& kinds)
    {
        m_previousKindsKnown = known;
        for (const auto& k : kinds) m_previousKinds[k.first] = SPreviousKind{k.second, false};
    }

    // After the scan: the record of this job, with the items the previous
    // job recorded that this one kept without seeing them (below a folder it
    // could not read).
    const ItemKinds& Kinds()
    {
        for (const auto& k : m_previousKinds) {
            if (k.second.seen || m_kinds.count(k.first) != 0) continue;
            if (m_tracker.IsInCurrentJob(k.first)) m_kinds[k.first] = k.second.kind;
        }
        return m_kinds;
    }
    // The folders this job found replaced by another kind of item.
    const std::set<std::string>& ReplacedFolders() const { return m_replacedFolders; }

    // A proxied job decides and records every item by its host path; the
    // collect files translate with the same mapper.
    void SetContentMapper(const ContentMapperAPIPtr& mapper)
    {
        m_proxy.SetContentMapper(mapper);
        m_mapped = mapper != nullptr;
    }

    CZuError OnItem(CItemPtr item) override
    {
        std::vector<CItemPtr> items(1, item);
        size_t handled = 0;
        return OnItems(items, handled);
    }

    // A folder's items. What needs nothing shared (the translation, the
    // filters, the kinds, the lines) runs on the calling worker without the
    // lock. The decisions of an incremental job against the tracker take the
    // lock once a folder, with one run of the tracker's own lock (so that the
    // folder is found once and each item's record goes to the node its
    // decision found). The records and the counts are not made at once: each
    // worker keeps them in its own batch and applies the batch when the lock
    // is free (or when it is full, or with its next decisions, or at the end
    // of the scan), so that the workers do not queue on the lock folder by
    // folder. The lock is let go once a batch is applied, before its run
    // ends: what the run does then (the flat kind writes the files it
    // recorded) needs none of it. The writers keep their own locks.
    // Each item goes through the same steps, in the same order, as if it came
    // alone: up to the one that fails, the items are counted and recorded.
    CZuError OnItems(const std::vector<CItemPtr>& items, size_t& handled) override
    {
        const size_t count = items.size();
        // A record the batch of an earlier folder failed to make stops the
        // scan: the job fails with it.
        if (m_recordFailed.load(std::memory_order_relaxed)) {
            handled = 0;
            std::lock_guard<std::mutex> guard(m_lock);
            return CZuError(m_firstError).Push(FXLOC);
        }
        SRecordBatch& batch = OwnBatch();
        // Kept by each worker from folder to folder: a new one for each
        // folder made the allocator sort its free lists each time.
        thread_local std::vector<SPending> t_pending;
        std::vector<SPending>& pending = t_pending;
        pending.clear();
        pending.resize(count);
        // Items at and after stop are not taken in; the error is the one of
        // the item at stop, with what it did before it failed.
        size_t stop = count;
        CZuError failure;
        bool failedInWrite = false;
        for (size_t i = 0; i < count; ++i) {
            SPending& p = pending[i];
            p.path = &items[i]->GetItemFullPath();
            if (m_mapped) {
                CZuError te = m_proxy.TranslateToSourcePath(items[i]->GetItemFullPath(), p.translated);
                if (te.IsError()) {
                    stop = i;
                    failure = te.Push(FXLOC);
                    break;
                }
                p.path = &p.translated;
            }
            p.excludedBy = m_filters.Excludes(items[i]->GetItemFullPath(), *p.path, items[i]->IsFolder());
            p.kind = KindOf(*items[i]);
            p.recordedApart = RecordedApart(*p.path, p.kind);
        }
        if (!m_full) {
            // The decisions read the tracker (under its own lock) and what
            // the previous job left, which nobody changes during the scan,
            // but none of what m_lock guards: the batch goes with them only
            // when the lock is free.
            std::lock_guard<std::mutex> own(batch.lock);
            std::unique_lock<std::mutex> guard(m_lock, std::defer_lock);
            if (batch.records.size() >= kBatchReady) guard.try_lock();
            CRoadDirChange::CItemRun run(m_tracker);
            if (guard.owns_lock()) {
                ApplyLocked(run, batch);
                guard.unlock();
            }
            for (size_t i = 0; i < stop; ++i)
                if (pending[i].excludedBy == nullptr) pending[i].decision = Decide(run, pending[i], *items[i]);
        }
        SWriterOfKey lastWriter;
        // A folder's items: all of them lie below a successor or none.
        lastWriter.subtree = count != 0 ? SuccessorWriterOf(items[0]->GetItemPath()) : kNoWriter;
        for (size_t i = 0; i < stop; ++i) {
            const SPending& p = pending[i];
            if (p.excludedBy != nullptr || p.decision == EItemDecision::Unchanged) continue;
            CZuError e = WriteItem(items[i], p, lastWriter);
            if (e.IsError()) {
                stop = i;
                failure = e.Push(FXLOC, "Failed to write the collect line of [%s]", escapeFileName(p.path->c_str()).c_str());
                failedInWrite = true;
                break;
            }
        }

        std::unique_lock<std::mutex> own(batch.lock);
        for (handled = 0; handled < stop; ++handled) batch.Add(*items[handled], pending[handled], false);
        // An item whose line failed was counted before its write, as it
        // always was.
        if (failedInWrite) batch.Add(*items[stop], pending[stop], true);
        if (batch.records.size() >= kBatchFull) {
            std::unique_lock<std::mutex> guard(m_lock);
            CRoadDirChange::CItemRun run(m_tracker);
            ApplyLocked(run, batch);
            guard.unlock();
        } else if (batch.records.size() >= kBatchReady) {
            std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
            if (guard.owns_lock()) {
                CRoadDirChange::CItemRun run(m_tracker);
                ApplyLocked(run, batch);
                guard.unlock();
            }
        }
        if (failure.IsError()) return failure;
        if (m_recordFailed.load(std::memory_order_relaxed)) {
            own.unlock();
            std::lock_guard<std::mutex> guard(m_lock);
            return CZuError(m_firstError).Push(FXLOC);
        }
        return CZuError::Success();
    }

    // Applies the records every worker still holds. After the scan (the
    // workers have stopped) and before anything reads the tracker or the
    // report.
    void ApplyAllBatches()
    {
        std::lock_guard<std::mutex> registry(m_batchesLock);
        ApplyAllBatchesLocked();
    }

    // A folder or an entry the scan could not read. What the previous job
    // had there is kept, unless the item is plainly gone.
    void OnUnreadable(const std::string& path, const CZuError& error)
    {
        // What the workers have reported stays the current job's own: the
        // folder's own record (from its parent's batch) is made before the
        // previous job's items below it are kept, as it was made before the
        // walk of the folder failed.
        std::lock_guard<std::mutex> registry(m_batchesLock);
        ApplyAllBatchesLocked();
        std::lock_guard<std::mutex> guard(m_lock);
        // What a filter leaves out is not read by the backup either: its
        // entries may come and go (the job's own work files) without harm.
        std::string recorded;
        if (m_proxy.TranslateToSourcePath(path, recorded).IsError()) recorded = path;
        // Its kind may be unknown (its lstat failed): left out by the lists
        // of either kind, then.
        struct stat st;
        const bool known = ::lstat(path.c_str(), &st) == 0;
        const bool excluded = (!known || S_ISDIR(st.st_mode)) ? m_filters.Excludes(path, recorded, true) != nullptr : false;
        if (excluded || ((!known || !S_ISDIR(st.st_mode)) && m_filters.Excludes(path, recorded, false) != nullptr)) {
            KXLOG(2, "Unreadable, but left out by a filter, Path (escaped)=[%s], error=%s",
                  escapeFileName(path.c_str()).c_str(), error.AsString().c_str());
            return;
        }
        ++m_report.scanErrors;
        m_report.unreadablePaths.push_back(path);
        if (FXErrorUtil::IsErrNo(error, ENOENT) || FXErrorUtil::IsErrNo(error, ENOTDIR)) return;
        if (m_full) return; // nothing known below it yet: the next job finds it new
        CZuError e = m_tracker.KeepPreviousItems(path);
        if (e.IsError()) {
            if (!m_firstError.IsError()) m_firstError = e.Push(FXLOC);
            return;
        }
        const CTimeStamp since = SinceFor(path);
        m_kept.push_back(SKeptFolder{path, since});
        // A folder kept by an earlier job below this one keeps its older
        // bound: what changed there since was never read either.
        for (const SKeptFolder& k : m_keptBefore)
            if (k.since < since && k.path != path && IsAtOrBelow(k.path, path)) m_kept.push_back(k);
    }

    const std::vector<SKeptFolder>& Kept() const { return m_kept; }
    const CZuError& FirstError() const { return m_firstError; }

private:
    // What the steps without the lock found out for an item.
    struct SPending {
        const std::string* path = nullptr; // as the job records it: the item's own, or translated
        std::string translated;             // by the proxy's mapper
        const char* excludedBy = nullptr;
        EItemDecision decision = EItemDecision::New;
        char previousKind = 0; // of a known item
        char kind = 0;         // of the item as scanned
        bool recordedApart = false; // in the road's record of kinds
        // The item's node as the decision found it, so that its record is
        // made without a second lookup (empty in a full job).
        CDirChange::CFoundItem node;
    };

    // An item whose record and count wait in its worker's batch. The batch
    // keeps no item: the scanner makes a folder's items in the place of
    // those nobody kept.
    struct SRecord {
        SPending p;       // path not set: it is found again from the batch
        size_t scannedAt; // the item's own path, in the batch's text
        size_t scannedLength;
        bool folder;
        bool countOnly; // its line failed: counted, not recorded
    };
    // One worker's records; its lock is taken before m_lock, never after.
    struct SRecordBatch {
        std::mutex lock;
        std::vector<SRecord> records;
        std::string text; // the records' paths, one after the other

        void Add(const CItem& item, SPending& p, bool countOnly)
        {
            const std::string& scanned = item.GetItemFullPath();
            records.push_back(SRecord{std::move(p), text.size(), scanned.size(), item.IsFolder(), countOnly});
            text += scanned;
        }
        void Clear()
        {
            records.clear();
            text.clear();
        }
    };
    // A batch is applied once it holds this many records and the lock is
    // free, and waits for the lock once it holds the larger count.
    static const size_t kBatchReady = 256;
    static const size_t kBatchFull = 2048;

    // The calling worker's batch, made on its first call for this handler.
    SRecordBatch& OwnBatch()
    {
        thread_local uint64_t t_owner = 0;
        thread_local SRecordBatch* t_batch = nullptr;
        if (t_owner != m_id || t_batch == nullptr) {
            std::lock_guard<std::mutex> registry(m_batchesLock);
            m_batches.emplace_back(new SRecordBatch());
            t_batch = m_batches.back().get();
            t_owner = m_id;
        }
        return *t_batch;
    }

    // m_batchesLock held: each batch's lock, then m_lock (the order of a
    // worker applying its own).
    void ApplyAllBatchesLocked()
    {
        for (const auto& b : m_batches) {
            std::lock_guard<std::mutex> own(b->lock);
            if (b->records.empty()) continue;
            std::lock_guard<std::mutex> guard(m_lock);
            CRoadDirChange::CItemRun run(m_tracker);
            ApplyLocked(run, *b);
        }
    }

    // m_lock and the batch's lock held. A record that fails stops the
    // batch: the records after it are dropped, the error kept for the job.
    void ApplyLocked(CRoadDirChange::CItemRun& run, SRecordBatch& batch)
    {
        std::string& scanned = m_scannedPath;
        for (SRecord& r : batch.records) {
            scanned.assign(batch.text, r.scannedAt, r.scannedLength);
            r.p.path = m_mapped ? &r.p.translated : &scanned;
            const SPending& p = r.p;
            if (p.excludedBy != nullptr) {
                Exclude(scanned, *p.path, p.excludedBy);
                continue;
            }
            Count(r.folder, p);
            if (r.countOnly) continue;
            CZuError e = RecordItem(run, p, r.folder);
            if (e.IsError()) {
                if (!m_firstError.IsError()) m_firstError = e.Push(FXLOC);
                m_recordFailed = true;
                break;
            }
            if (m_options.progress && (m_report.items % 100000) == 0)
                m_options.progress(FXString::Format("scanned %llu items", static_cast<unsigned long long>(m_report.items)));
        }
        batch.Clear();
    }

    // The key of the item written before and its writer: a folder's files
    // share the folder's key, which is then hashed once for them all. Items
    // below a replaced item's successor all go to its writer instead.
    struct SWriterOfKey {
        const std::string* key = nullptr; // the item's own text, alive for the call
        size_t writer = 0;
        size_t subtree = kNoWriter;
    };
    static const size_t kNoWriter = SIZE_MAX;

    // The writer of the successor at or above the folder (kNoWriter: none).
    size_t SuccessorWriterOf(const std::string& folder)
    {
        if (!m_anySuccessor.load(std::memory_order_acquire)) return kNoWriter;
        std::lock_guard<std::mutex> guard(m_successorsLock);
        for (std::string_view at(folder); !at.empty();) {
            auto found = m_successorWriters.find(at);
            if (found != m_successorWriters.end()) return found->second;
            const size_t slash = at.rfind('/');
            if (slash == std::string_view::npos || slash == 0) break;
            at = at.substr(0, slash);
        }
        return kNoWriter;
    }

    void Count(bool folder, const SPending& p)
    {
        ++m_report.items;
        if (folder) ++m_report.folders;
        CountDecision(*p.path, p.decision);
        if (p.decision == EItemDecision::TypeChanged && p.previousKind == 'd') m_replacedFolders.insert(*p.path);
    }

    // Counts an item a filter leaves out and names it when it is the topmost
    // one: a content root, or an item whose folder stays in.
    void Exclude(const std::string& scanned, const std::string& recorded, const char* rule)
    {
        ++m_report.excludedItems;
        bool root = std::find(m_roots.begin(), m_roots.end(), scanned) != m_roots.end();
        if (!root && m_filters.Excludes(ParentOf(scanned), ParentOf(recorded), true) != nullptr) return;
        KXLOG(1, "Left out by a %s, Path (escaped)=[%s]", rule, escapeFileName(recorded.c_str()).c_str());
        m_report.excludedPaths.push_back(SExcludedItem{recorded, rule});
    }

    static std::string ParentOf(const std::string& path)
    {
        size_t slash = path.rfind('/');
        return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    // The bound of the time rule for a path: the previous job's start, or
    // the older start of the last job that read a folder above it (or the
    // entry itself, with self).
    CTimeStamp SinceFor(const std::string& path, bool self = true) const
    {
        CTimeStamp since = m_previousStart;
        for (const SKeptFolder& k : m_keptBefore)
            if (k.since < since && IsAtOrBelow(path, k.path) && (self || k.path != path)) since = k.since;
        return since;
    }

    EItemDecision Decide(CRoadDirChange::CItemRun& run, SPending& p, const CItem& item)
    {
        const std::string& path = *p.path;
        BDirChangeItemFlags previous;
        bool known = run.FindItem(path, previous, p.node) == EPathCacheResult::PATHCACHE_RESULT_SELF &&
                     previous.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK);
        if (!known) return EItemDecision::New;
        // The tracker knows files from folders; the road's record beside it
        // the other kinds (links, devices, pipes, sockets).
        p.previousKind = previous.IsSet(BDirChangeItemFlags::PD_FILE) ? 'f' : 'd';
        if (!m_previousKinds.empty()) {
            auto recorded = m_previousKinds.find(path);
            if (recorded != m_previousKinds.end()) {
                p.previousKind = recorded->second.kind;
                recorded->second.seen = true;
            }
        }
        const char kind = p.kind;
        if (kind != p.previousKind && (m_previousKindsKnown || (kind == 'd') != (p.previousKind == 'd')))
            return EItemDecision::TypeChanged;
        // Folders too: a change of permissions or owner, or of their entries,
        // stamps their change time. A folder that an earlier job could not
        // read is compared by its own lstat with the previous job: only what
        // lies below it with the last job that read it.
        long long since = (m_keptBefore.empty() ? m_previousStart : SinceFor(path, !item.IsFolder())).GetTicks();
        if (item.GetTimeA().GetTicks() >= since || item.GetChangeTime().GetTicks() >= since) return EItemDecision::Changed;
        return EItemDecision::Unchanged;
    }

    void CountDecision(const std::string& path, EItemDecision decision)
    {
        if (m_full) return;
        switch (decision) {
        case EItemDecision::New:
            ++m_report.newItems;
            m_report.newPaths.insert(path);
            break;
        case EItemDecision::TypeChanged:
            // The old item is deleted; the new one is a changed one.
            m_report.deletedPaths.insert(path);
            [[fallthrough]];
        case EItemDecision::Changed:
            ++m_report.changedItems;
            m_report.changedPaths.insert(path);
            break;
        case EItemDecision::Unchanged: ++m_report.unchangedItems; break;
        }
    }

    // A folder's files go to the folder's writer, which also holds the folder
    // itself. A folder's line is in its file before the scanner walks the
    // folder (it hands the folder's item over first, and the worker hands
    // the line to the file before it returns), so it comes before what lies
    // in it, whichever worker writes that. An item whose type changed gets
    // the deleted line of its old type first, in the same file: one line, a
    // replaced folder's covering what was below it. A folder that took the
    // place of another kind of item takes everything below it into that
    // file, after the delete record: read in the file's order, the old item
    // is deleted before anything of the new tree is stored, whatever order
    // the backup's readers take the files in. Each writer serialises its own
    // lines when the scan has several workers.
    CZuError WriteItem(const CItemPtr& item, const SPending& p, SWriterOfKey& last)
    {
        const bool typeChanged = p.decision == EItemDecision::TypeChanged;
        const std::string& key = item->IsFolder() ? item->GetItemFullPath() : item->GetItemPath();
        if (last.subtree != kNoWriter) {
            last.writer = last.subtree;
        } else if (last.key == nullptr || *last.key != key) {
            last.key = &key;
            last.writer = std::hash<std::string>()(key) % m_writers.size();
        }
        CUnixFlatCollectFile& writer = *m_writers[last.writer];
        if (typeChanged) {
            CItemPtr old(new CItem(item->GetItemFullPath(), p.previousKind == 'd'));
            old->GetItemBag()->Write("DELETED", true);
            CZuError e = writer.Process(old);
            if (e.IsError()) return e.Push(FXLOC);
        }
        CZuError e = writer.Process(item);
        if (e.IsError()) return e.Push(FXLOC);
        if (!item->IsFolder()) return CZuError::Success();
        if (typeChanged) {
            std::lock_guard<std::mutex> guard(m_successorsLock);
            m_successorWriters.emplace(item->GetItemFullPath(), last.writer);
            m_anySuccessor.store(true, std::memory_order_release);
        }
        e = writer.WriteOwnLines();
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }

    CZuError RecordItem(CRoadDirChange::CItemRun& run, const SPending& p, bool folder)
    {
        unsigned int flags = BDirChangeItemFlags::CURRENTDIRCHANGE;
        if (!folder) flags |= BDirChangeItemFlags::CD_FILE;
        CZuError e = run.AddFoundItem(*p.path, BDirChangeItemFlags(flags), p.node);
        if (e.IsError()) return e.Push(FXLOC);
        if (p.recordedApart) m_kinds[*p.path] = p.kind;
        return CZuError::Success();
    }

    struct SPreviousKind {
        char kind;
        bool seen; // by this job
    };

    // The scanner may call from several workers: m_lock guards the tracker,
    // the report, the kept folders and the first error.
    std::mutex m_lock;
    CRoadDirChange& m_tracker;
    std::vector<boost::shared_ptr<CUnixFlatCollectFile> >& m_writers;
    bool m_full;
    CTimeStamp m_previousStart;
    const std::vector<SKeptFolder>& m_keptBefore;
    std::vector<SKeptFolder> m_kept;
    SScanReport& m_report;
    const SMainRoadOptions& m_options;
    const CScanFilters& m_filters;
    const std::vector<std::string>& m_roots;
    // The kinds the previous job recorded beside its directory change, and
    // those of this job (guarded by m_lock while the scan runs).
    bool m_previousKindsKnown = false;
    std::unordered_map<std::string, SPreviousKind> m_previousKinds;
    ItemKinds m_kinds;
    std::set<std::string> m_replacedFolders;
    // The folders that took the place of another kind of item, and the
    // writer of each one's delete record (by scanned path).
    std::mutex m_successorsLock;
    std::map<std::string, size_t, std::less<> > m_successorWriters;
    std::atomic<bool> m_anySuccessor{false};
    CZuError m_firstError;
    std::atomic<bool> m_recordFailed{false}; // m_firstError holds a record's failure
    // Told apart from any earlier handler whose address a worker's
    // thread-local batch pointer may still hold.
    const uint64_t m_id = NextHandlerId();
    std::mutex m_batchesLock; // guards m_batches (not the batches)
    std::vector<std::unique_ptr<SRecordBatch> > m_batches;
    std::string m_scannedPath; // a record's path while its batch is applied (m_lock)
    CProxyItemConsumer m_proxy{0};
    bool m_mapped = false; // a proxied job: paths are translated
};

class CScanCallback : public CScannerCallback {
public:
    explicit CScanCallback(const boost::shared_ptr<CScanHandler>& handler) : m_handler(handler) {}
    CZuError GetOutputHandler(const std::string&, COutputHandlerPtr& handler) override
    {
        handler = m_handler;
        return CZuError::Success();
    }
    void OnScannerError(const std::string& path, const CZuError& error) override { m_handler->OnUnreadable(path, error); }

private:
    boost::shared_ptr<CScanHandler> m_handler;
};

CZuError ReadStartTime(const std::string& jobDir, CTimeStamp& start)
{
    CLineReader reader;
    CZuError e = reader.Open(Join(jobDir, kStartTimeFile));
    if (e.IsError()) return e.Push(FXLOC);
    std::string line;
    e = reader.ReadLine(line);
    if (e.IsError()) return e.Push(FXLOC);
    start = CTimeStamp(strtoll(line.c_str(), nullptr, 10));
    return CZuError::Success();
}

// The time rule's bound for the next job: the clock the file system stamps
// with, less one of its ticks. A file changed after this point carries a
// time at or above it, however the stamps lag the precise clock.
CTimeStamp ScanTimeBound()
{
    return CTimeStamp(TicksWrapSub(CTimeStamp::FileSystemNow().GetTicks(), CTimeStamp::FileSystemClockTick().GetTicks()));
}

// With several scan workers each writer takes its own lock for an item's
// lines, so that workers queue only when they write to the same file.
CZuError OpenWriters(const std::string& jobDir, int count, bool shared,
                     std::vector<boost::shared_ptr<CUnixFlatCollectFile> >& writers)
{
    for (int k = 0; k < count; ++k) {
        const std::string name = Join(jobDir, FXString::Format("scan_%d.kxf", k));
        boost::shared_ptr<CUnixFlatCollectFile> w(shared ? new CUnixThreadFlatCollectFile(0, name, "w")
                                                         : new CUnixFlatCollectFile(0, name, "w"));
        if (!w->IsOpen()) {
            CZuError e = w->Open("w");
            if (e.IsError()) return e.Push(FXLOC);
        }
        writers.push_back(w);
    }
    return CZuError::Success();
}

// Closes the collect files, each on a thread of its own (a close flushes and
// syncs the file), while the caller goes on. Wait returns the first error in
// the writers' order; the destructor waits as well.
class CWriterClosing {
public:
    explicit CWriterClosing(std::vector<boost::shared_ptr<CUnixFlatCollectFile> >& writers)
        : m_writers(writers), m_errors(writers.size())
    {
    }
    ~CWriterClosing() { Join(); }
    CWriterClosing(const CWriterClosing&) = delete;
    CWriterClosing& operator=(const CWriterClosing&) = delete;

    // The writers from first up to end (all that follow, by default).
    void Start(size_t first, size_t end = SIZE_MAX)
    {
        for (size_t k = first; k < std::min(end, m_writers.size()); ++k) {
            try {
                m_threads.emplace_back([this, k] { Close(k); });
            } catch (const std::system_error&) {
                // No thread to be had: this one closes it, later but as surely.
                Close(k);
            }
        }
    }

    CZuError Wait()
    {
        Join();
        for (const CZuError& e : m_errors)
            if (e.IsError()) return CZuError(e).Push(FXLOC);
        return CZuError::Success();
    }

private:
    void Close(size_t k)
    {
        CZuError e = m_writers[k]->Close();
        if (e.IsError())
            m_errors[k] = e.Push(FXLOC, "Failed to close the collect file [%s]", m_writers[k]->GetFileName().c_str());
    }

    void Join()
    {
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

    std::vector<boost::shared_ptr<CUnixFlatCollectFile> >& m_writers;
    std::vector<CZuError> m_errors; // each written by its writer's thread only
    std::vector<std::thread> m_threads;
};

// A task run on a thread of its own while the caller goes on (on the
// caller's thread when no thread can be had); Wait gives its result, and the
// destructor waits as well.
class CBeside {
public:
    explicit CBeside(std::function<CZuError()> task) : m_task(std::move(task))
    {
        try {
            m_thread = std::thread([this] { m_result = m_task(); });
        } catch (const std::system_error&) {
            m_result = m_task();
        }
    }
    ~CBeside() { Join(); }
    CBeside(const CBeside&) = delete;
    CBeside& operator=(const CBeside&) = delete;

    CZuError Wait()
    {
        Join();
        return CZuError(m_result);
    }

private:
    void Join()
    {
        if (m_thread.joinable()) m_thread.join();
    }

    std::function<CZuError()> m_task;
    CZuError m_result;
    std::thread m_thread;
};

// The name of a start-character line as the backup reads it back.
void ReadStartCharacterName(CCollectFileReader& reader, const std::string& name, bool& deleteItem, std::string& path)
{
    deleteItem = reader.IsDeletedItem() || reader.IsRecursiveDeletedItem();
    path = WithoutTrailingSlash(name);
}

CZuError WriteTrackerDeletedItems(CRoadDirChange& tracker, const std::string& path)
{
    auto_fileptr out;
    CZuError e = FXFile::kxfopen(out, path, "wb");
    if (e.IsError()) return e.Push(FXLOC);
    e = tracker.WriteDeletedItems(out.get());
    if (e.IsError()) return e.Push(FXLOC);
    if (fclose(out.release()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to close [%s]", path.c_str());
    return CZuError::Success();
}

// Copies the deleted lines of all but those below a replaced folder, whose
// own delete record (before its new item's line) covers them.
CZuError CopyDeletedLinesOutside(const std::string& all, const std::string& path, const std::set<std::string>& replaced)
{
    CLineReader reader;
    CZuError e = reader.Open(all);
    if (e.IsError()) return e.Push(FXLOC);
    auto_fileptr out;
    e = FXFile::kxfopen(out, path, "wb");
    if (e.IsError()) return e.Push(FXLOC);
    std::string line;
    while (!(e = reader.ReadLine(line)).IsError()) {
        // "??d<path>" or "??D<path>/"
        if (line.size() > 3 && BelowAny(WithoutTrailingSlash(line.substr(3)), replaced)) continue;
        line += '\n';
        if (fwrite(line.data(), 1, line.size(), out.get()) != line.size())
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to write [%s]", path.c_str());
    }
    if (!FXErrorUtil::IsWin32(e, 259)) return e.Push(FXLOC);
    if (fclose(out.release()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to close [%s]", path.c_str());
    if (unlink(all.c_str()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove [%s]", all.c_str());
    return CZuError::Success();
}

// The tracker's deleted lines: written, then read back for the report the
// way the backup reads them. A name a start-character line cannot carry (a
// "|", a last "?", a line end) is deleted by a flat collect line instead:
// the "??d" state prefix and the escaped path, which carries any name.
// Nothing is written below a folder the job found replaced.
CZuError WriteDeletedItems(CRoadDirChange& tracker, const std::string& path, const std::set<std::string>& replaced,
                           CUnixFlatCollectFile& flat, SScanReport& report)
{
    const std::string all = replaced.empty() ? path : path + ".all";
    CZuError e = WriteTrackerDeletedItems(tracker, all);
    if (e.IsError()) return e.Push(FXLOC);
    if (!replaced.empty()) {
        e = CopyDeletedLinesOutside(all, path, replaced);
        if (e.IsError()) return e.Push(FXLOC);
    }

    std::vector<std::string> refused;
    tracker.TakeRefusedItems(refused);
    std::vector<std::string> flatLines;
    for (const std::string& p : refused) {
        if (BelowAny(p, replaced)) continue;
        const bool folder = tracker.IsFolder(p);
        std::string line = "??d" + escapeFileName(p.c_str()) + (folder ? "/|0" : "|0");
        KXLOG(1, "Deleted by a flat collect line, Name (escaped)=[%s]", escapeFileName(p.c_str()).c_str());
        e = flat.RawWriteItem(line, 0);
        if (e.IsError()) return e.Push(FXLOC, "Failed to write the deletion of [%s]", escapeFileName(p.c_str()).c_str());
        flatLines.push_back(line);
        report.deletedPaths.insert(p);
    }

    CCollectFileReader reader(path);
    e = reader.OpenCollectFile();
    if (e.IsError()) return e.Push(FXLOC);
    std::string name;
    while (!(e = reader.GetNextLine(name)).IsError()) {
        std::string line = reader.GetCurrentOriginalLine();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        report.deletedLineTexts.push_back(line);
        bool deleteItem = false;
        std::string deleted;
        ReadStartCharacterName(reader, name, deleteItem, deleted);
        report.deletedPaths.insert(deleted);
    }
    if (!FXErrorUtil::IsWin32(e, 259)) return e.Push(FXLOC);
    report.deletedLineTexts.insert(report.deletedLineTexts.end(), flatLines.begin(), flatLines.end());
    report.deletedByFlatLines = flatLines.size();
    report.deletedLines = report.deletedLineTexts.size();
    return CZuError::Success();
}

// The current directory change; an item whose name it cannot hold is in the
// road's record of kinds beside it. One that is in neither would be backed up
// by every job (it is new to each): it is reported.
CZuError WriteDirChange(CRoadDirChange& tracker, const std::string& path, const ItemKinds& kinds, SScanReport& report)
{
    CZuError e = tracker.WriteCurrentDirChangeFile(path);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::string> refused;
    tracker.TakeRefusedItems(refused);
    for (const std::string& p : refused) {
        if (kinds.count(p) != 0) {
            ++report.itemsRecordedApart;
            continue;
        }
        KXLOG(-1, "Failed item: the directory change cannot hold its name, Name (escaped)=[%s]",
              escapeFileName(p.c_str()).c_str());
        report.failedItems.push_back(SFailedItem{p, "not tracked: the directory change cannot hold its name, every job backs it up"});
    }
    return CZuError::Success();
}

// Files the collects (the deleted items as the one start-character file),
// renumbers them into the job's series and saves the set.
CZuError SaveCollectSet(const std::string& root, const std::vector<std::string>& flat,
                        const std::string& deleted, SScanReport& report)
{
    CCollectFilesInfoPtr set;
    CZuError e = CCollectFilesInfo::CreateCollectFileInfo(set);
    if (e.IsError()) return e.Push(FXLOC);
    auto add = [&](const std::string& path, FileScan::CollectFileType type) {
        FileScan::Collect c;
        c.setName(path);
        c.setCollectType(type);
        set->AddDiskCollect(root, c);
    };
    for (const std::string& path : flat) add(path, FileScan::CollectFileType_Regular);
    if (!deleted.empty()) add(deleted, FileScan::CollectFileType_Other);
    int counter = 1;
    e = set->NormalizeAllCollectNames(Join(report.jobDir, report.full ? "NumColTot" : "NumColInc"), counter);
    if (e.IsError()) return e.Push(FXLOC);
    e = set->SaveToFile(Join(report.jobDir, kCollectInfoFile));
    if (e.IsError()) return e.Push(FXLOC);
    set->GetAllCollects(report.collectFiles);
    return CZuError::Success();
}

// ---------------------------------------------------------------- backup

struct SBackupRecord {
    bool deleteItem;
    std::string path;
};

// One collect file's lines as the backup reads them.
class CLineSource {
public:
    virtual ~CLineSource() {}
    virtual CZuError Open(const std::string& path, long long offset) = 0;
    // The next line's record; Win32 259 at the end.
    virtual CZuError Next(SBackupRecord& record) = 0;
    // Where the line just read begins, and where the next one does.
    virtual long long LineOffset() const = 0;
    virtual long long NextOffset() const = 0;
};

// A flat collect line: marks, the escaped path, "|" and the size (an
// ancestor line has no size). Paths are absolute, so a mark can never be
// taken for the beginning of a path.
bool ParseFlatLine(const std::string& line, SBackupRecord& record)
{
    size_t p = 0;
    auto skip = [&](const char* mark) {
        size_t n = strlen(mark);
        if (line.compare(p, n, mark) != 0) return false;
        p += n;
        return true;
    };
    bool extent = skip("%EXTENTQ%");
    bool aclOnly = !extent && skip("%CONTAINERACL%");
    extent = extent || aclOnly;
    skip("///device/");
    skip("-");
    record.deleteItem = skip("??d");
    if (!record.deleteItem && !skip("??OD") && !skip("??MA")) skip("??CP");
    if (extent && !aclOnly) skip("%KXFLAGSEND%");
    size_t end = line.rfind('|');
    if (end == std::string::npos || end < p) end = line.size();
    std::string text = line.substr(p, end - p);
    // The extent form's five numbers follow the path, ":" before each.
    for (int i = 0; extent && i < 5; ++i) {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        text.resize(colon);
    }
    record.path = WithoutTrailingSlash(decodeFileName(text.c_str()));
    return !record.path.empty();
}

class CFlatLineSource : public CLineSource {
public:
    CZuError Open(const std::string& path, long long offset) override
    {
        m_path = path;
        CZuError e = m_reader.Open(path);
        if (e.IsError()) return e.Push(FXLOC);
        m_next = offset > 0 ? offset : 0;
        e = m_reader.Seek(static_cast<uint64_t>(m_next));
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    CZuError Next(SBackupRecord& record) override
    {
        uint64_t at = 0;
        CZuError e = m_reader.ReadLine(m_line, &at);
        if (e.IsError()) return e;
        m_offset = static_cast<long long>(at);
        m_next = static_cast<long long>(m_reader.Offset());
        if (!ParseFlatLine(m_line, record))
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Bad flat collect line at offset %lld of [%s]", m_offset, m_path.c_str());
        return CZuError::Success();
    }
    long long LineOffset() const override { return m_offset; }
    long long NextOffset() const override { return m_next; }

private:
    std::string m_path;
    CLineReader m_reader;
    std::string m_line;
    long long m_offset = 0;
    long long m_next = 0;
};

class CStartCharacterLineSource : public CLineSource {
public:
    CZuError Open(const std::string& path, long long offset) override
    {
        m_reader.reset(new CCollectFileReader(path));
        CZuError e = m_reader->OpenCollectFile();
        if (!e.IsError() && offset > 0) e = m_reader->MoveToPosition(offset);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    CZuError Next(SBackupRecord& record) override
    {
        std::string name;
        CZuError e = m_reader->GetNextLine(name);
        if (e.IsError()) return e;
        ReadStartCharacterName(*m_reader, name, record.deleteItem, record.path);
        return CZuError::Success();
    }
    long long LineOffset() const override { return m_reader->GetCurrentItemPosition(); }
    long long NextOffset() const override { return m_reader->GetCurrentPosition(); }

private:
    boost::shared_ptr<CCollectFileReader> m_reader;
};

// What the readers share: the manager, the restart map and the sink, and
// when the map was last written. One lock serialises the records and the map,
// so that the map never counts a line whose record the sink has not flushed.
class CBackupProgress {
public:
    CBackupProgress(const SMainRoadOptions& options, CRestartMapFileHandler& map, SBackupReport& report)
        : m_options(options), m_map(map), m_report(report), m_lastWrite(std::chrono::steady_clock::now())
    {
    }

    // Hands a batch of one collect's records over and notes how far that
    // collect is done (kDoneOffset once read to its end); writes the map when
    // the collect is finished or the last write is old enough.
    CZuError Commit(int thread, unsigned int collectId, std::vector<SBackupRecord>& batch, long long offset, bool finished)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_options.sink != nullptr) {
            for (const SBackupRecord& r : batch) {
                CZuError e = m_options.sink->Record(r.deleteItem, r.path);
                if (e.IsError()) return e.Push(FXLOC);
            }
        }
        m_report.linesPerThread[static_cast<size_t>(thread)] += batch.size();
        m_report.linesRead += batch.size();
        batch.clear();
        CZuError e = m_map.UpdateRestartOffset(collectId, offset);
        if (e.IsError()) return e.Push(FXLOC);
        if (finished) ++m_report.collectsFinished;
        auto now = std::chrono::steady_clock::now();
        if (finished || std::chrono::duration<double>(now - m_lastWrite).count() >= m_options.restartMapFlushSeconds)
            return WriteMapLocked();
        return CZuError::Success();
    }

    CZuError WriteMap()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return WriteMapLocked();
    }

private:
    CZuError WriteMapLocked()
    {
        if (m_options.sink != nullptr) {
            CZuError e = m_options.sink->Flush();
            if (e.IsError()) return e.Push(FXLOC);
        }
        CZuError e = m_map.FlushToFile();
        if (e.IsError()) return e.Push(FXLOC);
        ++m_report.restartMapWrites;
        m_lastWrite = std::chrono::steady_clock::now();
        return CZuError::Success();
    }

    const SMainRoadOptions& m_options;
    CRestartMapFileHandler& m_map;
    SBackupReport& m_report;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_lastWrite;
};

CZuError LoadCollectInfo(const std::string& jobDir, FileScan::CollectInfo& info)
{
    std::string text;
    CLineReader reader;
    CZuError e = reader.Open(Join(jobDir, kCollectInfoFile));
    if (e.IsError()) return e.Push(FXLOC);
    e = reader.ReadLine(text);
    if (e.IsError()) return e.Push(FXLOC, "Empty collect-files set");
    if (info.unserialize(text) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read the collect-files set of [%s]", jobDir.c_str());
    return CZuError::Success();
}

// The paths the scan walks: the root, or what the content entries expand to.
CZuError ContentRoots(const std::vector<std::string>& content, const boost::shared_ptr<CExtensionGroupings>& groupings,
                      const std::string& root, SScanReport& report, std::vector<std::string>& roots)
{
    roots.clear();
    if (content.empty()) {
        roots.push_back(root);
        report.walkedContent = roots;
        return CZuError::Success();
    }
    CContentPreprocessor preprocessor("mainroad");
    CZuError e = preprocessor.SetOptionsFromRegistry("FileSystemAgent");
    if (e.IsError()) return e.Push(FXLOC);
    if (groupings) preprocessor.SetExpandExtensionGroupings(groupings);
    CContentItemList expanded;
    CContentItemList optionItems;
    std::list<std::string> entries(content.begin(), content.end());
    e = preprocessor.ExpandContent(entries, expanded, optionItems);
    if (e.IsError()) return e.Push(FXLOC, "Failed to expand the content");
    for (const CContentItemPtr& item : expanded) {
        const std::string& path = item->GetContent();
        const bool pattern = CFilterTerm::IsWildcardItem(path);
        if (pattern || !FXFile::Exists(path)) {
            report.unwalkedContent.push_back(path);
            // The entry as given is the first item of the chain it was derived by.
            CContentItemPtr entry = item;
            while (entry->GetContentOrigin()) entry = entry->GetContentOrigin();
            report.unwalkedEntries.push_back({entry->GetContent(), path, pattern});
        } else {
            roots.push_back(path);
        }
    }
    for (const CContentItemPtr& item : optionItems) report.contentOptions.push_back(item->GetContent());
    report.walkedContent = roots;
    if (roots.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The content expands to nothing the scan can walk");
    return CZuError::Success();
}

// The mapper of a proxied job (none for a job of local content), and the
// host path of the root.
CZuError MakeProxyMapper(const SMainRoadOptions& options, const std::string& root, ContentMapperAPIPtr& mapper,
                         std::string& hostRoot)
{
    hostRoot = root;
    if (options.proxiedApplicationId.empty()) return CZuError::Success();
    ContentMapperPtr proxy(new ContentMapper());
    if (!proxy->initialize(options.proxiedApplicationId.c_str()))
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "The content of [%s] maps no proxy paths",
                                       options.proxiedApplicationId.c_str());
    if (proxy->MakeHostPathFromProxyPath(root, hostRoot) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] is not in the proxied content of [%s]", root.c_str(),
                                       options.proxiedApplicationId.c_str());
    mapper = proxy;
    return CZuError::Success();
}

} // namespace

// ---------------------------------------------------------------- list file

CZuError CBackupListFile::Open(const std::string& path)
{
    m_path = path;
    CZuError e = FXFile::kxfopen(m_file, path, "wb");
    if (e.IsError()) return e.Push(FXLOC, "Cannot open the list file [%s]", path.c_str());
    return CZuError::Success();
}

CZuError CBackupListFile::Record(bool deleteItem, const std::string& path)
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    const char* action = deleteItem ? "delete\t" : "backup\t";
    FILE* f = m_file.get();
    if (fputs(action, f) == EOF || fwrite(path.data(), 1, path.size(), f) != path.size() || fputc('\0', f) == EOF)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to write the list file [%s]", m_path.c_str());
    return CZuError::Success();
}

CZuError CBackupListFile::Flush()
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    if (fflush(m_file.get()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to write the list file [%s]", m_path.c_str());
    return CZuError::Success();
}

CZuError CBackupListFile::Close()
{
    if (!m_file.is_valid()) return CZuError::Success();
    if (fclose(m_file.release()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to write the list file [%s]", m_path.c_str());
    return CZuError::Success();
}

// ---------------------------------------------------------------- scan

std::string CMainRoad::LatestJobDir(const std::string& jobResultsDir)
{
    int n = HighestJobNumber(jobResultsDir);
    return n == 0 ? std::string() : Join(jobResultsDir, FXString::Format("job%d", n));
}

CZuError CMainRoad::RunScan(const SMainRoadOptions& options, bool forceFull, SScanReport& report)
{
    CTimeStamp start = ScanTimeBound();
    report = SScanReport();
    CRoadPhaseClock clock(report.phases);
    clock.Begin("setup");
    // A bad configuration stops the job before anything of it is made.
    SSubclientSetup subclient;
    std::vector<std::string> content = options.content;
    if (!options.subclientConfigFile.empty()) {
        if (!options.root.empty() || !options.content.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "A subclient configuration names the content: no root or content entries beside it");
        CZuError e = CSubclientConfigFile::Load(options.subclientConfigFile, subclient);
        if (e.IsError()) return e.Push(FXLOC);
        report.subclientId = subclient.subclientId;
        report.subclientName = subclient.name;
        content = subclient.content;
    }
    // Absolute paths: the flat line's marks stand before the path.
    std::string root;
    if (content.empty()) {
        char* resolved = realpath(options.root.c_str(), nullptr);
        if (resolved == nullptr)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot resolve the folder to back up [%s]", options.root.c_str());
        root = resolved;
        free(resolved);
    }

    CZuError e = MakeDir(options.jobResultsDir);
    if (e.IsError()) return e.Push(FXLOC);
    // The filters compare real paths, as the scan reports them.
    SRoadInstallation installation;
    {
        char* resolved = realpath(options.jobResultsDir.c_str(), nullptr);
        if (resolved == nullptr)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot resolve the job-results folder [%s]",
                                           options.jobResultsDir.c_str());
        installation.jobResultsDir = resolved;
        free(resolved);
    }
    const int jobNumber = HighestJobNumber(options.jobResultsDir) + 1;
    // Only the last job that succeeded is built on.
    std::string previousJob;
    clock.Begin("settle earlier jobs");
    e = CJobSettling::SettleEarlierJobs(options.jobResultsDir, jobNumber, previousJob, report.settledJobs);
    if (e.IsError()) return e.Push(FXLOC);
    clock.Begin("filters");
    CTimeStamp previousStart;
    bool full = forceFull || previousJob.empty() || !FXFile::Exists(Join(previousJob, kDirChangeFile)) ||
                ReadStartTime(previousJob, previousStart).IsError();
    report.full = full;
    report.jobDir = Join(options.jobResultsDir, FXString::Format("job%d", jobNumber));
    std::vector<std::string> roots;
    e = ContentRoots(content, subclient.groupings, root, report, roots);
    if (e.IsError()) return e.Push(FXLOC);
    installation.client = KXPlatformInfo::getPhysicalMachine();
    installation.jobDir = Join(installation.jobResultsDir, FXString::Format("job%d", jobNumber));
    installation.full = full;
    installation.builtInFilterOptions = options.builtInFilterOptions;
    CScanFilters filters;
    e = filters.BuildBuiltIn(installation);
    if (!e.IsError()) e = filters.AddSubclientFilters(subclient.folderFilters, subclient.folderExceptions, subclient.fileFilters,
                                                      subclient.fileExceptions);
    if (e.IsError()) return e.Push(FXLOC);
    report.builtInFilters = filters.BuiltInFilters().size();
    report.builtInExceptions = filters.BuiltInExceptions().size();
    report.subclientFilters = filters.SubclientPatternCount();
    e = MakeDir(report.jobDir);
    if (e.IsError()) return e.Push(FXLOC);

    clock.Begin("record and load");
    std::unique_ptr<CRoadDirChange> dirChange;
    std::vector<SKeptFolder> keptBefore;
    bool previousKindsKnown = false;
    ItemKinds previousKinds;
    // What the previous job left: its directory change and the road's
    // records beside it.
    auto loadPrevious = [&](ContentMapperAPI* proxyMapper) {
        CZuError le = dirChange->LoadPrevious(Join(previousJob, kDirChangeFile), proxyMapper);
        if (le.IsError()) return le.Push(FXLOC, "Failed to load the previous job's directory change");
        le = ReadKeptFolders(previousJob, keptBefore);
        if (!le.IsError()) le = ReadItemKinds(previousJob, previousKindsKnown, previousKinds);
        if (le.IsError()) return le.Push(FXLOC);
        return CZuError::Success();
    };
    // Neither kind needs the job's record nor a mapper (there is none
    // without a proxy): it loads while the job is recorded. The flat kind's
    // work files go to the job's folder, which is made by now.
    std::unique_ptr<CBeside> loading;
    if (!full && options.proxiedApplicationId.empty()) {
        e = CRoadDirChange::Make(options.flatFileIndex, report.jobDir, dirChange);
        if (e.IsError()) return e.Push(FXLOC);
        loading.reset(new CBeside([&] { return loadPrevious(nullptr); }));
    }
    std::string dirChangePath;
    e = CJobSettling::RecordPendingJob(options.jobResultsDir, jobNumber, report.jobDir, dirChangePath);
    if (e.IsError()) return e.Push(FXLOC);

    ContentMapperAPIPtr mapper;
    std::string hostRoot;
    e = MakeProxyMapper(options, roots.front(), mapper, hostRoot);
    if (e.IsError()) return e.Push(FXLOC);

    if (!dirChange) {
        e = CRoadDirChange::Make(options.flatFileIndex, report.jobDir, dirChange);
        if (e.IsError()) return e.Push(FXLOC);
    }
    CRoadDirChange& tracker = *dirChange;
    report.dirChangeKind = tracker.Kind();
    if (!full) {
        e = loading ? loading->Wait() : loadPrevious(mapper.get());
        if (e.IsError()) return e.Push(FXLOC);
        // Names the directory change cannot hold are known from the record.
        for (const auto& k : previousKinds) {
            e = tracker.AddPreviousItem(k.first, k.second != 'd');
            if (e.IsError()) return e.Push(FXLOC);
        }
    }

    clock.Begin("open");
    std::vector<boost::shared_ptr<CUnixFlatCollectFile> > writers;
    const int scanWorkers = options.scanWorkers > 0 ? options.scanWorkers : 1;
    e = OpenWriters(report.jobDir, options.collectFiles > 0 ? options.collectFiles : 1, scanWorkers > 1, writers);
    if (e.IsError()) return e.Push(FXLOC);
    for (auto& w : writers) w->SetContentMapper(mapper);

    if (options.scanStarted) options.scanStarted();
    boost::shared_ptr<CScanHandler> handler(
        new CScanHandler(tracker, writers, full, previousStart, keptBefore, report, options, filters, roots));
    handler->SetContentMapper(mapper);
    handler->SetPreviousKinds(previousKindsKnown, previousKinds);
    {
        boost::shared_ptr<CScanCallback> callback(new CScanCallback(handler));
        CBasicScanner scanner(0, "", callback);
        CBagPtr bag(new CBag());
        bag->Write(SXScannerConfigurationBagId::idMaxWorkers, static_cast<uint64_t>(scanWorkers));
        e = scanner.SetConfigurationBag(bag);
        if (e.IsError()) return e.Push(FXLOC);
        for (const std::string& r : roots) {
            e = scanner.AddLocalContentItem(r);
            if (e.IsError()) return e.Push(FXLOC);
        }
        clock.Begin("scan");
        e = scanner.Start();
        if (e.IsError()) return e.Push(FXLOC);
        e = scanner.WaitForScanToComplete();
    }
    clock.Begin("last batches");
    // The counts of a failed scan are reported too.
    handler->ApplyAllBatches();
    if (e.IsError()) return e.Push(FXLOC);
    if (handler->FirstError().IsError()) return CZuError(handler->FirstError()).Push(FXLOC);
    if (report.items == 0 && report.excludedItems != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "The filters leave out all of the content: nothing to back up");
    std::sort(report.excludedPaths.begin(), report.excludedPaths.end(),
              [](const SExcludedItem& a, const SExcludedItem& b) { return a.path < b.path; });
    // The collect files are flushed, synced and closed while the tracker
    // writes its files: all but the first, which takes the deleted items'
    // flat lines, from the start. The collect set is saved once all are
    // closed.
    CWriterClosing closing(writers);
    closing.Start(1);
    clock.Begin("intermediate");
    e = tracker.IdentifyIntermediateNodes();
    if (e.IsError()) return e.Push(FXLOC);
    std::string deletedPath;
    clock.Begin("deleted items");
    if (!full) {
        deletedPath = Join(report.jobDir, "scan_deleted.kxf");
        e = WriteDeletedItems(tracker, deletedPath, handler->ReplacedFolders(), *writers.front(), report);
        if (e.IsError()) return e.Push(FXLOC);
    }
    closing.Start(0, 1);

    clock.Begin("directory change");
    const ItemKinds& kinds = handler->Kinds();
    // The job's small files are written and synced beside the directory
    // change (a sync waits for the disk, not for a CPU). Nothing builds on
    // the job before its backup completes, so their order does not matter.
    CBeside smallFiles([&] {
        CZuError se = WriteItemKinds(report.jobDir, kinds);
        if (!se.IsError()) se = WriteKeptFolders(report.jobDir, handler->Kept());
        if (!se.IsError())
            se = FXFile::WriteFileAtomically(Join(report.jobDir, kStartTimeFile), FXString::Format("%lld\n", start.GetTicks()));
        return se;
    });
    e = WriteDirChange(tracker, dirChangePath, kinds, report);
    CZuError se = smallFiles.Wait();
    if (e.IsError()) return e.Push(FXLOC);
    if (se.IsError()) return se.Push(FXLOC);
    // Nothing reads the directory change from here on: its memory is given
    // back beside the rest of the job's end.
    CBeside released([&] {
        dirChange.reset();
        return CZuError::Success();
    });
    clock.Begin("collect files closed");
    e = closing.Wait();
    if (e.IsError()) return e.Push(FXLOC);
    clock.Begin("collect set");
    std::vector<std::string> written;
    for (auto& w : writers) written.push_back(w->GetFileName());
    e = SaveCollectSet(hostRoot, written, deletedPath, report);
    if (e.IsError()) return e.Push(FXLOC);

    e = CMainRoadScanErrors::Record(report);
    if (e.IsError()) return e.Push(FXLOC);
    // What the job's objects give back as they go is its last phase.
    clock.Begin("release");
    return CZuError::Success();
}

// ---------------------------------------------------------------- backup

CZuError CMainRoad::RunBackup(const SMainRoadOptions& options, const std::string& jobDir, bool resume, SBackupReport& report)
{
    report = SBackupReport();
    FileScan::CollectInfo info;
    CZuError e = LoadCollectInfo(jobDir, info);
    if (e.IsError()) return e.Push(FXLOC);
    bool full = FXFile::Exists(Join(jobDir, "NumColTot1.kxf"));

    CRestartMapFileHandler restartMap;
    e = restartMap.Init(jobDir, full, !resume);
    if (e.IsError()) return e.Push(FXLOC);
    CollectInfoManager manager(kDoneOffset, 0);
    std::string dir = jobDir;
    std::vector<std::string> names;
    manager.PopulateFromCollectInfo(restartMap, info, dir, names);
    if (resume) {
        std::vector<std::pair<unsigned int, CRestartMapFileEntry> > entries;
        e = restartMap.PopulateEntries(entries);
        if (e.IsError()) return e.Push(FXLOC);
        for (const auto& entry : entries)
            if (entry.second.m_llRestartOffset > 0 || entry.second.m_llRestartOffset == kDoneOffset)
                manager.SetCollectFileStartIndexById(static_cast<int>(entry.first), entry.second.m_llRestartOffset);
    }

    int readers = options.readers > 0 ? options.readers : 1;
    report.linesPerThread.assign(static_cast<size_t>(readers), 0);
    CBackupProgress progress(options, restartMap, report);
    e = progress.WriteMap();
    if (e.IsError()) return e.Push(FXLOC);
    std::mutex errorLock;
    CZuError firstError;
    std::atomic<long long> budget(options.stopAfterLines < 0 ? -1 : options.stopAfterLines);
    std::atomic<bool> stopped(false);
    std::atomic<bool> failed(false);

    // Takes one line from the budget; false when the budget is spent (an
    // unlimited budget is -1 and never runs out).
    auto takeOne = [&budget]() {
        long long b = budget.load();
        while (b > 0 && !budget.compare_exchange_weak(b, b - 1)) {
        }
        return b != 0;
    };
    auto fail = [&](CZuError err) {
        std::lock_guard<std::mutex> g(errorLock);
        if (!firstError.IsError()) firstError = err;
        failed = true;
    };
    // Reads one collect file from its start offset: true when it was read to
    // its end, false when the budget stopped it or it failed.
    auto readCollect = [&](int index, const CollectFileInfo& collect) {
        boost::shared_ptr<CLineSource> source;
        if (collect.GetCollectType() == FSB_COLLECT_FILE_OTHER)
            source.reset(new CStartCharacterLineSource());
        else
            source.reset(new CFlatLineSource());
        unsigned int id = static_cast<unsigned int>(collect.GetCollectId());
        CZuError re = source->Open(collect.GetCollectName(), collect.GetCollectStartOffset());
        std::vector<SBackupRecord> batch;
        batch.reserve(kBatchLines);
        SBackupRecord record;
        while (!re.IsError() && !failed.load()) {
            re = source->Next(record);
            if (FXErrorUtil::IsWin32(re, 259)) {
                re = progress.Commit(index, id, batch, kDoneOffset, true);
                if (re.IsError()) break;
                return true;
            }
            if (re.IsError()) break;
            if (!takeOne()) {
                // Over the budget: this line is left for the resumed job,
                // which starts where it begins.
                re = progress.Commit(index, id, batch, source->LineOffset(), false);
                if (re.IsError()) break;
                manager.SetCollectFileStartIndexById(collect.GetCollectId(), source->LineOffset());
                stopped = true;
                return false;
            }
            batch.push_back(record);
            if (batch.size() >= kBatchLines) re = progress.Commit(index, id, batch, source->NextOffset(), false);
        }
        if (re.IsError()) fail(re.Push(FXLOC, "Reading [%s]", collect.GetCollectName().c_str()));
        return false;
    };
    auto reader = [&](int index) {
        std::string previous;
        while (!stopped.load() && !failed.load()) {
            CollectFileInfo collect;
            if (!manager.GetNextCollectToProcess(collect, COLLECT_CONTEXT_IN_THREAD_POOL, previous)) return;
            if (!readCollect(index, collect)) return;
            manager.MarkCollectDone(collect.GetCollectId());
            previous = collect.GetCollectName();
            if (options.progress)
                options.progress(FXString::Format("thread %d finished %s", index, collect.GetCollectName().c_str()));
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) threads.emplace_back(reader, i);
    for (std::thread& t : threads) t.join();

    report.stopped = stopped.load();
    e = progress.WriteMap();
    if (e.IsError()) return e.Push(FXLOC);
    if (firstError.IsError()) return firstError;
    if (!report.stopped) {
        e = CJobSettling::MarkBackupComplete(jobDir);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}
