// The library's main road as a client scan and backup process drives it:
//
//   scan (full or incremental) -> every scanned item through the Unix item
//   consumer into flat collect files (escaped names, so any name is carried),
//   the directory change through the tracker CDirChange or the flat-file
//   index (RoadDirChange.h; both write the same directory-change file, byte
//   for byte, so that a job of either kind builds on one of the other), the
//   deleted items from the
//   tracker in one start-character collect file (a name those lines cannot
//   carry deleted by a flat "??d" line instead), the collect-files set
//   renumbered and saved;
//   backup -> reader threads draw the collect files from CollectInfoManager,
//   read every line back (decoding the names to their exact bytes) and record
//   how far they got in the restart map, written while they run, so that a
//   stopped or killed job resumes where its last record left it.
//
// One job lives in its own folder under the job-results folder:
//   NumColTot<n>.kxf / NumColInc<n>.kxf  the collect files
//   CollectInfo.kxf                      the serialized collect-files set
//   DirChange.pending.kxf / DirChange.kxf  the directory change of this job,
//                                        renamed once the job succeeded
//   DirChange.*.flat.kxf                 while a job with the flat-file index
//                                        runs: its backing files (removed at
//                                        the job's end)
//   BackupComplete.kxf                   the backup read every collect file
//   CollectMap_Tot.kxf / CollectMap_lnc.kxf  the restart map
//   ScanStartTime.kxf                    the time rule's bound for the next job (100 ns ticks)
//   KeptFolders.kxf                      folders this job could not read, each with the
//                                        bound that still applies below it
//   ItemKinds.kxf                        what the directory change cannot tell: the kind
//                                        of each item that is neither a folder nor a file,
//                                        and every item whose name holds a line end
// and JobState.xml in the job-results folder settles each job at the next
// job's start (JobSettling.h): only a successful job is built on.
#pragma once

#include "RoadPhases.h"
#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Receives one record for each line the backup reads. Calls come from every
// reader thread, one at a time (the road serialises them).
class CBackupRecordSink {
public:
    virtual ~CBackupRecordSink() {}
    // The item of that exact path is to be backed up, or deleted.
    virtual CZuError Record(bool deleteItem, const std::string& path) = 0;
    // Everything recorded so far survives the end of the process: called
    // before each write of the restart map, which then counts it as done.
    virtual CZuError Flush() = 0;
};

// The list of a backup: "<action>\t<path>\0" a line read, action "backup" or
// "delete", the path as its exact bytes (NUL-terminated, so that any name
// can stand in it).
class CBackupListFile : public CBackupRecordSink {
public:
    CZuError Open(const std::string& path);
    CZuError Record(bool deleteItem, const std::string& path) override;
    CZuError Flush() override;
    CZuError Close();

private:
    std::string m_path;
    auto_fileptr m_file;
};

struct SMainRoadOptions {
    std::string root;            // the folder to back up
    // The subclient's content entries (paths, "%Home%" and other well-known
    // folders, identifiers). When given, they are expanded by the content
    // preprocessor and the scan walks what they expand to instead of root.
    std::vector<std::string> content;
    // A subclient's configuration file in the shape of the central server's
    // replies (SubclientConfigFile.h). When given, the scan walks the content
    // it names (root and content stay empty) and leaves out what its filters
    // name, less its exceptions.
    std::string subclientConfigFile;
    // The job's built-in filter options: "-Name" switches that built-in
    // filter off, "+Name" makes it optional.
    std::vector<std::string> builtInFilterOptions;
    std::string jobResultsDir;   // the job-results folder; jobs go below it
    int collectFiles = 4;        // collect files the scan spreads its items over
    int readers = 4;             // backup threads
    int scanWorkers = 1;         // scanner worker threads
    // The job's directory change in the flat-file index instead of the
    // in-memory tracker: only the folder tree stays in memory (each folder's
    // items go to text backing files in the job folder and are read back
    // through a small cache), which trades time spent writing and reading
    // those files for a peak memory that grows with the folders, not the
    // items. The directory-change file is the same either way.
    bool flatFileIndex = false;
    long long stopAfterLines = -1; // stop the backup after this many lines (-1: never)
    // A subclient backed up through a proxy: its application id. The root is
    // then the proxy's folder, and the job's collect and directory-change
    // files name the host paths that the subclient's content maps it to.
    std::string proxiedApplicationId;
    // The restart map is written whenever a collect file is finished and at
    // least this often while lines are read (0: after every batch of lines).
    double restartMapFlushSeconds = 2.0;
    // Receives the lines the backup reads (may be null).
    CBackupRecordSink* sink = nullptr;
    // Called once the scan's time bound is taken, before the walk.
    std::function<void()> scanStarted;
    // Called now and then with a short progress text (may be empty).
    std::function<void(const std::string&)> progress;
};

// An item the job could not record in full, logged at error level.
struct SFailedItem {
    std::string path;
    std::string reason;
};

// The topmost item of what a filter left out, and the rule that did: below it
// everything is left out too, unless an exception of that rule takes it back.
struct SExcludedItem {
    std::string path;
    std::string rule; // "built-in filter" or "subclient filter"
};

// A content entry, or one path it expanded to, that the scan does not walk:
// the entry as it was given, what it expanded to (the preprocessor's form,
// "/***" added to a pattern), and whether it is a pattern (else the path does
// not exist).
struct SUnwalkedContent {
    std::string entry;
    std::string expanded;
    bool pattern = false;
};

struct SScanReport {
    std::string jobDir;
    bool full = true;
    // The kind of directory change the job ran: "tracker" or "flat-file index".
    std::string dirChangeKind;
    uint64_t items = 0;
    uint64_t folders = 0;
    uint64_t newItems = 0;
    uint64_t changedItems = 0;
    uint64_t unchangedItems = 0;
    uint64_t deletedLines = 0;
    // Items whose names the directory change cannot hold (a line end), known
    // to the next job from the road's record of kinds instead.
    uint64_t itemsRecordedApart = 0;
    // Deleted items whose names the start-character lines cannot carry,
    // deleted by flat collect lines instead.
    uint64_t deletedByFlatLines = 0;
    uint64_t scanErrors = 0;
    std::vector<std::string> collectFiles; // final names, in the set's order
    // What the scan decided, by full path (folders without a trailing "/").
    std::set<std::string> newPaths;
    std::set<std::string> changedPaths;  // a change of type included
    std::set<std::string> deletedPaths;  // tracker's deleted lines and replaced types
    // The tracker's lines ("??d/x", "??D/dir/"), then the flat lines of the
    // names those cannot carry ("??d/a%7Cb|0", "??d/l%0Af/|0" for a folder).
    std::vector<std::string> deletedLineTexts;
    std::vector<SFailedItem> failedItems;
    // Folders (or entries) the scan could not read: what the previous job had
    // below them is kept, nothing of it deleted.
    std::vector<std::string> unreadablePaths;
    // The job status that the job's scan errors imply (1: none), as read back
    // from its "ScanError.kxf" (see ScanErrors.h).
    unsigned int jobStatus = 1;
    // How the jobs before this one were settled at its start, one line each.
    std::vector<std::string> settledJobs;
    // What the content expanded to: the paths walked, in order; the patterns
    // this scanner cannot walk (wildcards, paths that do not exist); the
    // option items.
    std::vector<std::string> walkedContent;
    std::vector<std::string> unwalkedContent;
    // The same, each with the entry it came from and why it is not walked.
    std::vector<SUnwalkedContent> unwalkedEntries;
    std::vector<std::string> contentOptions;
    // The subclient whose configuration file the job read (0: none).
    unsigned long subclientId = 0;
    std::string subclientName;
    // What the filters left out: every item is counted, the topmost ones
    // named (sorted by path). Such items are in no collect file and not in
    // the directory change; the job status does not change for them.
    uint64_t excludedItems = 0;
    std::vector<SExcludedItem> excludedPaths;
    size_t builtInFilters = 0;      // patterns the built-in filters gave
    size_t builtInExceptions = 0;
    size_t subclientFilters = 0;    // the subclient's filters and exceptions
    // The job's phases in order, from its start to its end (RoadPhases.h).
    std::vector<SScanPhase> phases;
};

struct SBackupReport {
    bool stopped = false;
    uint64_t linesRead = 0;
    uint64_t collectsFinished = 0;
    uint64_t restartMapWrites = 0;
    std::vector<uint64_t> linesPerThread;
};

class CMainRoad {
public:
    // Settles the earlier jobs first. A full job when no earlier job
    // succeeded (or full is asked), an incremental one against the last job
    // that succeeded otherwise. The new job folder is job<N> for the next N.
    // The road describes itself to the built-in filters in the process-wide
    // installation model and settings (ScanFilters.h): two roads of one
    // process with different job-results folders must not scan at once.
    static CZuError RunScan(const SMainRoadOptions& options, bool forceFull, SScanReport& report);
    // Reads the collect files of a job with the options' reader threads; with
    // resume, continues from the job's restart map.
    static CZuError RunBackup(const SMainRoadOptions& options, const std::string& jobDir, bool resume, SBackupReport& report);
    // The newest job folder, or "" when there is none.
    static std::string LatestJobDir(const std::string& jobResultsDir);
};
