#include "MainRoad.h"

#include "JobSettling.h"
#include "collect/BasicCollectFile.h"
#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectFileReader.h"
#include "collect/ProxyItemConsumer.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "collectset/CollectFileManager.h"
#include "collectset/CollectFilesInfo.h"
#include "collectset/RestartMapFileHandler.h"
#include "content/ContentPreprocessor.h"
#include "content/ContentMapper.h"
#include "dirchange/DirChange.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "messages/FileScanMessages.h"
#include "scanengine/BasicScanner.h"
#include "scanengine/FilterTerm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

const char* const kCollectInfoFile = "CollectInfo.kxf";
const char* const kDirChangeFile = CJobSettling::FinalDirChangeName;
const char* const kStartTimeFile = "ScanStartTime.kxf";
// The start offset that marks a collect file as read to its end.
const long kDoneOffset = -2;

std::string Join(const std::string& dir, const std::string& name)
{
    std::string p = dir;
    FXPath::Append(p, name, 0).IgnoreError(); // joining texts cannot fail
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

// What the scan hands over for every item: decides new / changed /
// unchanged against the previous job, tells the tracker, and writes the
// collect line of every item to back up.
class CScanHandler : public COutputHandler {
    // The tagged form of the line: start characters, the path, then fields.
    static CStartCharacterCommonInfoPtr TaggedInfo()
    {
        CStartCharacterCommonInfoPtr info(new CStartCharacterCommonInfo());
        info->m_eJobType = EScanJobType::TRAMO_SYNC;
        return info;
    }

public:
    CScanHandler(CDirChange& tracker, std::vector<boost::shared_ptr<CBasicCollectFile> >& writers, bool full,
                 const CTimeStamp& previousStart, SScanReport& report, const SMainRoadOptions& options)
        : m_tracker(tracker), m_writers(writers), m_full(full), m_previousStart(previousStart), m_report(report),
          m_options(options), m_formatter(TaggedInfo(), true, false, false, "mainroad")
    {
    }

    // A proxied job hands every item on by its host path.
    void SetContentMapper(const ContentMapperAPIPtr& mapper) { m_proxy.SetContentMapper(mapper); }

    CZuError OnItem(CItemPtr item) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string path;
        CZuError e = m_proxy.TranslateToSourcePath(item->GetItemFullPath(), path);
        if (e.IsError()) return e.Push(FXLOC);
        bool folder = item->IsFolder();
        ++m_report.items;
        if (folder) ++m_report.folders;

        bool collect = true;
        if (!m_full) {
            BDirChangeItemFlags previous;
            bool known = m_tracker.search(path, previous) == EPathCacheResult::PATHCACHE_RESULT_SELF &&
                         previous.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK);
            if (!known) {
                ++m_report.newItems;
                m_report.newPaths.insert(path);
            } else if (!folder && (item->GetTimeA().GetTicks() >= m_previousStart.GetTicks() ||
                                   item->GetChangeTime().GetTicks() >= m_previousStart.GetTicks())) {
                ++m_report.changedItems;
                m_report.changedPaths.insert(path);
            } else {
                ++m_report.unchangedItems;
                collect = false;
            }
        }
        unsigned int flags = BDirChangeItemFlags::CURRENTDIRCHANGE;
        if (!folder) flags |= BDirChangeItemFlags::CD_FILE;
        e = m_tracker.AddItem(path, BDirChangeItemFlags(flags), "", FVBasePtr());
        if (e.IsError()) return e.Push(FXLOC);
        if (collect) {
            // A folder's files go to the folder's writer, so each folder's
            // ancestors are written once per collect file.
            std::string parent, name;
            FXPath::SplitParentPath(path, parent, name).IgnoreError(); // splitting a text cannot fail
            const std::string& key = folder ? path : parent;
            size_t k = std::hash<std::string>()(key) % m_writers.size();
            if (folder) {
                CCollectFileFolderEntry entry(path, FXLOC, "scan", false);
                e = m_writers[k]->AddEntry(entry, m_formatter);
            } else {
                CCollectFileFileEntry entry(path, FXLOC, "scan", item->GetItemSize());
                e = m_writers[k]->AddEntry(entry, m_formatter);
            }
            if (e.IsError()) {
                // A name the collect line cannot carry fails that item only.
                if (FXErrorUtil::IsWin32(e, 87)) {
                    ++m_report.scanErrors;
                    return CZuError::Success();
                }
                return e.Push(FXLOC, "Failed to write the collect line of [%s]", path.c_str());
            }
        }
        if (m_options.progress && (m_report.items % 100000) == 0)
            m_options.progress(FXString::Format("scanned %llu items", static_cast<unsigned long long>(m_report.items)));
        return CZuError::Success();
    }

private:
    std::mutex m_lock; // the scanner may call from several workers
    CDirChange& m_tracker;
    std::vector<boost::shared_ptr<CBasicCollectFile> >& m_writers;
    bool m_full;
    CTimeStamp m_previousStart;
    SScanReport& m_report;
    const SMainRoadOptions& m_options;
    CStartCharacterCollectLineFormatter m_formatter;
    CProxyItemConsumer m_proxy{0};
};

class CScanCallback : public CScannerCallback {
public:
    explicit CScanCallback(const COutputHandlerPtr& handler) : m_handler(handler) {}
    CZuError GetOutputHandler(const std::string&, COutputHandlerPtr& handler) override
    {
        handler = m_handler;
        return CZuError::Success();
    }
    void OnScannerError(const std::string&, const CZuError&) override { ++errors; }
    std::atomic<uint64_t> errors{0};

private:
    COutputHandlerPtr m_handler;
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

// The paths the scan walks: root, or what the content entries expand to.
CZuError ContentRoots(const SMainRoadOptions& options, SScanReport& report, std::vector<std::string>& roots)
{
    roots.clear();
    if (options.content.empty()) {
        roots.push_back(options.root);
        report.walkedContent = roots;
        return CZuError::Success();
    }
    CContentPreprocessor preprocessor("mainroad");
    CZuError e = preprocessor.SetOptionsFromRegistry("FileSystemAgent");
    if (e.IsError()) return e.Push(FXLOC);
    CContentItemList expanded;
    CContentItemList optionItems;
    std::list<std::string> entries(options.content.begin(), options.content.end());
    e = preprocessor.ExpandContent(entries, expanded, optionItems);
    if (e.IsError()) return e.Push(FXLOC, "Failed to expand the content");
    for (const CContentItemPtr& item : expanded) {
        const std::string& path = item->GetContent();
        if (CFilterTerm::IsWildcardItem(path) || !FXFile::Exists(path))
            report.unwalkedContent.push_back(path);
        else
            roots.push_back(path);
    }
    for (const CContentItemPtr& item : optionItems) report.contentOptions.push_back(item->GetContent());
    report.walkedContent = roots;
    if (roots.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The content expands to nothing the scan can walk");
    return CZuError::Success();
}

// The mapper of a proxied job (none for a job of local content), and the
// host path of the root.
CZuError MakeProxyMapper(const SMainRoadOptions& options, ContentMapperAPIPtr& mapper, std::string& hostRoot)
{
    hostRoot = options.root;
    if (options.proxiedApplicationId.empty()) return CZuError::Success();
    ContentMapperPtr proxy(new ContentMapper());
    if (!proxy->initialize(options.proxiedApplicationId.c_str()))
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "The content of [%s] maps no proxy paths",
                                       options.proxiedApplicationId.c_str());
    if (proxy->MakeHostPathFromProxyPath(options.root, hostRoot) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] is not in the proxied content of [%s]", options.root.c_str(),
                                       options.proxiedApplicationId.c_str());
    mapper = proxy;
    return CZuError::Success();
}

} // namespace

std::string CMainRoad::LatestJobDir(const std::string& jobResultsDir)
{
    int n = HighestJobNumber(jobResultsDir);
    return n == 0 ? std::string() : Join(jobResultsDir, FXString::Format("job%d", n));
}

CZuError CMainRoad::RunScan(const SMainRoadOptions& options, bool forceFull, SScanReport& report)
{
    CTimeStamp start = CTimeStamp::Now();
    CZuError e = MakeDir(options.jobResultsDir);
    if (e.IsError()) return e.Push(FXLOC);
    report = SScanReport();
    const int jobNumber = HighestJobNumber(options.jobResultsDir) + 1;
    // Only the last job that succeeded is built on.
    std::string previousJob;
    e = CJobSettling::SettleEarlierJobs(options.jobResultsDir, jobNumber, previousJob, report.settledJobs);
    if (e.IsError()) return e.Push(FXLOC);
    CTimeStamp previousStart;
    bool full = forceFull || previousJob.empty() || !FXFile::Exists(Join(previousJob, kDirChangeFile)) ||
                ReadStartTime(previousJob, previousStart).IsError();
    report.full = full;
    report.jobDir = Join(options.jobResultsDir, FXString::Format("job%d", jobNumber));
    std::vector<std::string> roots;
    e = ContentRoots(options, report, roots);
    if (e.IsError()) return e.Push(FXLOC);
    e = MakeDir(report.jobDir);
    if (e.IsError()) return e.Push(FXLOC);
    std::string dirChangePath;
    e = CJobSettling::RecordPendingJob(options.jobResultsDir, jobNumber, report.jobDir, dirChangePath);
    if (e.IsError()) return e.Push(FXLOC);

    ContentMapperAPIPtr mapper;
    std::string hostRoot;
    e = MakeProxyMapper(options, mapper, hostRoot);
    if (e.IsError()) return e.Push(FXLOC);

    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    if (!full) {
        e = tracker.LoadFile(Join(previousJob, kDirChangeFile), mapper.get());
        if (e.IsError()) return e.Push(FXLOC, "Failed to load the previous job's directory change");
    }

    int count = options.collectFiles > 0 ? options.collectFiles : 1;
    std::vector<boost::shared_ptr<CBasicCollectFile> > writers;
    for (int k = 0; k < count; ++k) {
        boost::shared_ptr<CBasicCollectFile> w(new CBasicCollectFile());
        w->SetOutputFilePath(Join(report.jobDir, FXString::Format("scan_%d.kxf", k)));
        w->SetIsFullBackup(full);
        w->SetAllowFolders(true);
        w->SetAddAncestorPaths(true);
        // The folders above the content roots are written only as not counted
        // (under their host paths when the job is proxied).
        if (mapper)
            w->AddSurface(hostRoot);
        else
            for (const std::string& r : roots) w->AddSurface(r);
        e = w->OpenOutputFile(false);
        if (e.IsError()) return e.Push(FXLOC);
        writers.push_back(w);
    }

    boost::shared_ptr<CScanHandler> handler(new CScanHandler(tracker, writers, full, previousStart, report, options));
    handler->SetContentMapper(mapper);
    boost::shared_ptr<CScanCallback> callback(new CScanCallback(handler));
    CBasicScanner scanner(0, "", callback);
    CBagPtr bag(new CBag());
    bag->Write(SXScannerConfigurationBagId::idMaxWorkers, static_cast<uint64_t>(options.scanWorkers > 0 ? options.scanWorkers : 1));
    e = scanner.SetConfigurationBag(bag);
    if (e.IsError()) return e.Push(FXLOC);
    for (const std::string& r : roots) {
        e = scanner.AddLocalContentItem(r);
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = scanner.Start();
    if (e.IsError()) return e.Push(FXLOC);
    e = scanner.WaitForScanToComplete();
    if (e.IsError()) return e.Push(FXLOC);
    report.scanErrors += callback->errors.load();

    for (auto& w : writers) {
        e = w->Close();
        if (e.IsError()) return e.Push(FXLOC);
    }

    // The deleted items of an incremental job: one more collect file.
    std::vector<std::string> written;
    for (auto& w : writers) written.push_back(w->GetOutputFilePath());
    e = tracker.IdentifyIntermediateNodes();
    if (e.IsError()) return e.Push(FXLOC);
    if (!full) {
        std::string deletedPath = Join(report.jobDir, "scan_deleted.kxf");
        auto_fileptr out;
        e = FXFile::kxfopen(out, deletedPath, "wb");
        if (e.IsError()) return e.Push(FXLOC);
        e = tracker.WriteDeletedItems(out.get(), false);
        if (e.IsError()) return e.Push(FXLOC);
        FILE* raw = out.release();
        if (fclose(raw) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to close [%s]", deletedPath.c_str());
        report.deletedLineTexts.clear();
        CLineReader reader;
        e = reader.Open(deletedPath);
        if (e.IsError()) return e.Push(FXLOC);
        std::string line;
        while (!reader.ReadLine(line).IsError()) report.deletedLineTexts.push_back(line);
        report.deletedLines = report.deletedLineTexts.size();
        written.push_back(deletedPath);
    }
    e = tracker.WriteCurrentDirChangeFile(dirChangePath);
    if (e.IsError()) return e.Push(FXLOC);

    // File the collects, renumber them into the job's series, save the set.
    CCollectFilesInfoPtr set;
    e = CCollectFilesInfo::CreateCollectFileInfo(set);
    if (e.IsError()) return e.Push(FXLOC);
    for (const std::string& path : written) {
        FileScan::Collect c;
        c.setName(path);
        c.setCollectType(FileScan::CollectFileType_Regular);
        set->AddDiskCollect(roots.front(), c);
    }
    int counter = 1;
    e = set->NormalizeAllCollectNames(Join(report.jobDir, full ? "NumColTot" : "NumColInc"), counter);
    if (e.IsError()) return e.Push(FXLOC);
    e = set->SaveToFile(Join(report.jobDir, kCollectInfoFile));
    if (e.IsError()) return e.Push(FXLOC);
    set->GetAllCollects(report.collectFiles);

    e = FXFile::WriteFileAtomically(Join(report.jobDir, kStartTimeFile), FXString::Format("%lld\n", start.GetTicks()));
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CMainRoad::RunBackup(const SMainRoadOptions& options, const std::string& jobDir, bool resume, SBackupReport& report)
{
    report = SBackupReport();
    std::string text;
    {
        CLineReader reader;
        CZuError e = reader.Open(Join(jobDir, kCollectInfoFile));
        if (e.IsError()) return e.Push(FXLOC);
        e = reader.ReadLine(text);
        if (e.IsError()) return e.Push(FXLOC, "Empty collect-files set");
    }
    FileScan::CollectInfo info;
    if (info.unserialize(text) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read the collect-files set of [%s]", jobDir.c_str());
    bool full = FXFile::Exists(Join(jobDir, "NumColTot1.kxf"));

    CRestartMapFileHandler restartMap;
    CZuError e = restartMap.Init(jobDir, full, !resume);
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
    e = restartMap.FlushToFile();
    if (e.IsError()) return e.Push(FXLOC);

    int readers = options.readers > 0 ? options.readers : 1;
    report.linesPerThread.assign(static_cast<size_t>(readers), 0);
    std::mutex mapLock;    // the restart map has no lock of its own
    std::mutex reportLock; // guards report.lines and report.collectsFinished
    std::atomic<long long> budget(options.stopAfterLines < 0 ? -1 : options.stopAfterLines);
    std::atomic<bool> stopped(false);
    CZuError firstError;

    // Takes one line from the budget; false when the budget is spent (an
    // unlimited budget is -1 and never runs out).
    auto takeOne = [&budget]() {
        long long b = budget.load();
        while (b > 0 && !budget.compare_exchange_weak(b, b - 1)) {
        }
        return b != 0;
    };
    auto reader = [&](int index) {
        std::string previous;
        for (;;) {
            if (stopped.load()) return;
            CollectFileInfo collect;
            if (!manager.GetNextCollectToProcess(collect, COLLECT_CONTEXT_IN_THREAD_POOL, previous)) return;
            CCollectFileReader file(collect.GetCollectName());
            CZuError re = file.OpenCollectFile();
            if (!re.IsError() && collect.GetCollectStartOffset() > 0) re = file.MoveToPosition(collect.GetCollectStartOffset());
            std::vector<std::string> lines;
            bool stopHere = false;
            long long offset = kDoneOffset;
            while (!re.IsError()) {
                std::string name;
                CZuError le = file.GetNextLine(name);
                if (FXErrorUtil::IsWin32(le, 259)) break;
                if (le.IsError()) {
                    re = le;
                    break;
                }
                if (!takeOne()) {
                    // Over the budget: this line is left for the resumed job,
                    // which starts where it begins.
                    stopHere = true;
                    offset = file.GetCurrentItemPosition();
                    break;
                }
                lines.push_back(file.GetCurrentOriginalLine());
            }
            {
                std::lock_guard<std::mutex> g(mapLock);
                // An offset not recorded would make the resumed job read
                // these lines again or skip others.
                CZuError ue = restartMap.UpdateRestartOffset(static_cast<unsigned int>(collect.GetCollectId()), offset);
                if (ue.IsError() && !re.IsError()) re = ue.Push(FXLOC, "Recording the restart offset");
            }
            {
                std::lock_guard<std::mutex> g(reportLock);
                report.linesPerThread[static_cast<size_t>(index)] += lines.size();
                report.linesRead += lines.size();
                for (std::string& l : lines) report.lines.push_back(collect.GetCollectName() + ":" + l);
                if (re.IsError() && !firstError.IsError()) firstError = re.Push(FXLOC, "Reading [%s]", collect.GetCollectName().c_str());
            }
            if (re.IsError()) return;
            if (stopHere) {
                manager.SetCollectFileStartIndexById(collect.GetCollectId(), offset);
                stopped = true;
                return;
            }
            manager.MarkCollectDone(collect.GetCollectId());
            {
                std::lock_guard<std::mutex> g(reportLock);
                ++report.collectsFinished;
            }
            previous = collect.GetCollectName();
            if (options.progress)
                options.progress(FXString::Format("thread %d finished %s", index, collect.GetCollectName().c_str()));
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) threads.emplace_back(reader, i);
    for (std::thread& t : threads) t.join();

    report.stopped = stopped.load();
    e = restartMap.FlushToFile();
    if (e.IsError()) return e.Push(FXLOC);
    if (firstError.IsError()) return firstError;
    if (!report.stopped) {
        e = CJobSettling::MarkBackupComplete(jobDir);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}
