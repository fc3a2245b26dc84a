// The library's main road over a directory: a full job, an incremental job
// against it, and the backup of each job's collect files by reader threads.
// A job can be stopped after a number of lines, then resumed later or committed.
#include "collect/EscapeFileName.h"
#include "config/PlatformInfo.h"
#include "fssubclientcfg/WellKnownFolder.h"
#include "logging/LogWriter.h"
#include "mainroad/JobCommit.h"
#include "mainroad/MainRoad.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Goes to stdout when help was asked for and to stderr after a wrong call. The text is a printf
// format, so a literal percent sign has to be doubled, as in %%Home%%.
void Usage(FILE* out)
{
    fprintf(out,
            "Usage: fsscan_demo [options] DIR\n"
            "       fsscan_demo [options] --content ENTRY [--content ENTRY ...]\n"
            "       fsscan_demo [options] --subclient-config FILE\n"
            "Runs a scan job over DIR (or over what the content entries expand to, or\n"
            "over a subclient's content and filters) and backs its collect files up with\n"
            "reader threads. The built-in filters always apply: the job-results folder,\n"
            "/proc, /sys and the like are never backed up, even inside DIR.\n"
            "The first job is full; later ones are incremental against the last job whose\n"
            "backup completed (a job stopped and never resumed is not built on).\n\n"
            "Options:\n"
            "  --job-results DIR   where the jobs are kept (default: ./fsscan-jobs)\n"
            "  --content ENTRY     a content entry of the subclient: a path, %%Home%% (every\n"
            "                      home folder), %%Documents%% and the like, [System State]...\n"
            "  --home-root DIR     where the home folders are (default /home)\n"
            "  --subclient-config FILE  a subclient's configuration in the shape of the\n"
            "                      central server's replies (examples/subclient.xml): its\n"
            "                      content is walked, its filters leave items out and its\n"
            "                      exceptions take them back\n"
            "  --filter-option OPT a built-in filter option: -NAME switches that filter\n"
            "                      off (SingleInstanceDatabaseFiles), +NAME makes it optional\n"
            "  --full              force a full job\n"
            "  --collect-files N   collect files per job (default 4)\n"
            "  --readers N         backup reader threads (default 4)\n"
            "  --workers N         scanner worker threads (default 1)\n"
            "  --flat-index        keep the job's directory change in the flat-file index:\n"
            "                      only the folders in memory, each folder's items in files\n"
            "                      of the job folder (slower; memory grows with the folders,\n"
            "                      not the files). Jobs of either kind build on each other\n"
            "  --stop-after N      stop the backup after N lines\n"
            "  --resume            resume the newest job's backup from its restart map (no scan)\n"
            "  --list FILE         write what the backup read to FILE: one record a line read,\n"
            "                      \"<backup|delete>\\t<path>\\0\" with the path's exact bytes\n"
            "  --commit            commit the newest job instead: its unread lines go into its\n"
            "                      commit collect file, handed to the next job (no scan)\n"
            "  --quiet             no progress lines\n"
            "  --log-level N       library log lines up to level N on stderr (default: errors only)\n"
            "  -h, --help          this text\n");
}

// Accepts the text only if it is a number to its very end and not negative: "12" passes, while "",
// "12x" and "-3" are refused. On refusal value has been written all the same, so callers must look
// at the result first.
bool ParseCount(const char* text, long long& value)
{
    char* end = nullptr;
    value = strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

// "line" for one, "lines" for any other count.
const char* Lines(unsigned long long count) { return count == 1 ? "line" : "lines"; }

void PrintBackup(const SBackupReport& b)
{
    printf("backup: %llu %s read, %llu collect files finished%s\n", static_cast<unsigned long long>(b.linesRead),
           Lines(b.linesRead), static_cast<unsigned long long>(b.collectsFinished),
           b.stopped ? ", STOPPED (resume with --resume)" : "");
    // The lines are listed by reader thread, which shows how evenly the collect files were shared
    // out.
    for (size_t i = 0; i < b.linesPerThread.size(); ++i)
        printf("  thread %zu: %llu %s\n", i, static_cast<unsigned long long>(b.linesPerThread[i]),
               Lines(b.linesPerThread[i]));
}

// Names are shown escaped, so that a line feed in one cannot fake a line.
void PrintFailures(const SScanReport& r)
{
    printf("failed items: %zu\n", r.failedItems.size());
    for (const SFailedItem& f : r.failedItems) printf("  %s: %s\n", escapeFileName(f.path.c_str()).c_str(), f.reason.c_str());
    // The count of failed items is printed even when it is 0, the unreadable part only when there
    // is something in it.
    if (r.unreadablePaths.empty()) return;
    printf("unreadable (kept as the previous job had them): %zu\n", r.unreadablePaths.size());
    for (const std::string& p : r.unreadablePaths) printf("  %s\n", escapeFileName(p.c_str()).c_str());
}

// The backup, with its list file when one is asked for.
int Backup(SMainRoadOptions& options, const std::string& listPath, const std::string& job, bool resume)
{
    CBackupListFile list;
    // The list file lives only as long as this call, yet options keeps its address in sink
    // afterwards. The caller must not run another backup with the same options once this has
    // returned.
    if (!listPath.empty()) {
        CZuError e = list.Open(listPath);
        if (e.IsError()) {
            fprintf(stderr, "fsscan_demo: %s\n", e.AsString().c_str());
            return 1;
        }
        options.sink = &list;
    }
    SBackupReport b;
    // Serves both new and resumed jobs; the resume flag goes straight through. The report is
    // filled in even for a run that stops early, so it is printed before the error is looked at.
    CZuError e = CMainRoad::RunBackup(options, job, resume, b);
    if (resume) printf("resumed %s\n", job.c_str());
    PrintBackup(b);
    // The list is closed whether or not the backup succeeded, as a write error may show only then.
    // Its error counts only if the backup had none, so the first cause is the one reported.
    CZuError closed = list.Close();
    if (!e.IsError()) e = closed;
    if (e.IsError()) {
        fprintf(stderr, "fsscan_demo: backup failed: %s\n", e.AsString().c_str());
        return 1;
    }
    return 0;
}

// Content entries as a subclient stores them: an existing relative path is
// made absolute, anything else is kept as written.
std::string ContentEntry(const char* text)
{
    // Null means that the path does not exist or cannot be resolved, and the entry is then kept as
    // typed. The buffer comes from malloc, so both ways out free it; freeing null does nothing.
    char* resolved = realpath(text, nullptr);
    if (resolved == nullptr || text[0] == '/' || text[0] == '%' || text[0] == '[' || text[0] == '<') {
        free(resolved);
        return text;
    }
    std::string out = resolved;
    free(resolved);
    return out;
}

void PrintContent(const SScanReport& r)
{
    printf("content walked:");
    for (const std::string& c : r.walkedContent) printf(" %s", c.c_str());
    printf("\n");
    if (!r.unwalkedEntries.empty()) printf("content not walked:\n");
    // There are three reasons, tested in this order: the entry is a pattern, it names a path that
    // is not there, or it was expanded into such a path. Only the last prints both the expanded
    // path and the entry it came from.
    for (const SUnwalkedContent& c : r.unwalkedEntries) {
        if (c.pattern)
            printf("  %s: a pattern (this scan walks folders and files by their paths and expands no patterns)\n",
                   c.entry.c_str());
        else if (c.expanded == c.entry)
            printf("  %s: no such file or folder\n", c.entry.c_str());
        else
            printf("  %s (from %s): no such file or folder\n", c.expanded.c_str(), c.entry.c_str());
    }
    if (!r.contentOptions.empty()) {
        printf("content options:");
        for (const std::string& c : r.contentOptions) printf(" %s", c.c_str());
        printf("\n");
    }
}

// What the filters left out, by rule: never lost, left out on purpose.
void PrintExcluded(const SScanReport& r)
{
    printf("filters: %zu built-in (%zu exceptions), %zu of the subclient; %llu items left out\n", r.builtInFilters,
           r.builtInExceptions, r.subclientFilters, static_cast<unsigned long long>(r.excludedItems));
    // At most 20 paths are listed. With 25 of them the last line reads "... and 5 more"; with
    // exactly 20 there is no such line.
    const size_t shown = 20;
    for (size_t i = 0; i < r.excludedPaths.size() && i < shown; ++i)
        printf("  left out by a %s: %s\n", r.excludedPaths[i].rule.c_str(),
               escapeFileName(r.excludedPaths[i].path.c_str()).c_str());
    if (r.excludedPaths.size() > shown) printf("  ... and %zu more\n", r.excludedPaths.size() - shown);
}

// The newest job, stopped part-way, committed instead of resumed.
int CommitNewestJob(const std::string& jobResultsDir)
{
    std::string job = CMainRoad::LatestJobDir(jobResultsDir);
    if (job.empty()) {
        fprintf(stderr, "fsscan_demo: no job to commit in %s\n", jobResultsDir.c_str());
        return 1;
    }
    SCommitReport report;
    CZuError e = CJobCommit::CommitStoppedJob(job, report);
    if (e.IsError()) {
        fprintf(stderr, "fsscan_demo: commit failed: %s\n", e.AsString().c_str());
        return 1;
    }
    printf("committed %s: %llu unread %s in %s, directory change copied to %s\n", job.c_str(),
           static_cast<unsigned long long>(report.items.size()), Lines(report.items.size()), report.commitFile.c_str(),
           report.dirChangeCopy.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Errors only, unless asked for more.
    g_ptrLogWriter.reset(new CStderrLogWriter(-1, 0xFFFFFFFFu));
    SMainRoadOptions options;
    // A relative default, so the jobs belong to the directory the program is started from. Started
    // elsewhere, it does not find them and begins with a full job again.
    options.jobResultsDir = "fsscan-jobs";
    bool full = false;
    bool resume = false;
    bool commit = false;
    bool quiet = false;
    std::string listPath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Reads the number that follows an option and moves i past it, so the loop does not take
        // it for an argument of its own. On a missing or wrong number it ends the program with
        // code 2, which is why the branches using it check nothing.
        auto value = [&](long long& out) {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], out)) {
                fprintf(stderr, "fsscan_demo: %s needs a whole number\n", a.c_str());
                exit(2);
            }
            ++i;
        };
        long long n = 0;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--job-results") {
            if (i + 1 >= argc) {
                fprintf(stderr, "fsscan_demo: --job-results needs a folder\n");
                return 2;
            }
            // The next argument is taken whatever it looks like, even if it starts with a dash.
            options.jobResultsDir = argv[++i];
        } else if (a == "--list") {
            if (i + 1 >= argc) {
                fprintf(stderr, "fsscan_demo: --list needs a file\n");
                return 2;
            }
            listPath = argv[++i];
        } else if (a == "--content" || a == "--home-root" || a == "--subclient-config" || a == "--filter-option") {
            if (i + 1 >= argc) {
                fprintf(stderr, "fsscan_demo: %s needs a value\n", a.c_str());
                return 2;
            }
            // Steps to the value once for all four options of this branch; the code below reads it
            // from argv[i].
            ++i;
            if (a == "--content")
                options.content.push_back(ContentEntry(argv[i]));
            else if (a == "--subclient-config")
                options.subclientConfigFile = argv[i];
            else if (a == "--filter-option")
                options.builtInFilterOptions.push_back(argv[i]);
            else
                KXPlatformInfo::setString(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, argv[i]);
        } else if (a == "--full") {
            full = true;
        } else if (a == "--commit") {
            commit = true;
        } else if (a == "--resume") {
            resume = true;
        } else if (a == "--flat-index") {
            options.flatFileIndex = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--collect-files") {
            value(n);
            options.collectFiles = static_cast<int>(n);
        } else if (a == "--readers") {
            value(n);
            options.readers = static_cast<int>(n);
        } else if (a == "--workers") {
            value(n);
            options.scanWorkers = static_cast<int>(n);
        } else if (a == "--log-level") {
            value(n);
            // Replaces the writer installed at the start, so the new level holds from this
            // argument on.
            g_ptrLogWriter.reset(new CStderrLogWriter(static_cast<int>(n), 0xFFFFFFFFu));
        } else if (a == "--stop-after") {
            value(n);
            options.stopAfterLines = n;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "fsscan_demo: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        } else if (options.root.empty()) {
            options.root = a;
        } else {
            fprintf(stderr, "fsscan_demo: only one DIR, got %s and %s\n", options.root.c_str(), a.c_str());
            return 2;
        }
    }
    // Progress goes to stderr, so the report on stdout can be piped or saved without it. With
    // --quiet the function stays unset.
    if (!quiet) options.progress = [](const std::string& text) { fprintf(stderr, "... %s\n", text.c_str()); };

    // Committing is decided first, so it wins if --resume is given too. Both return before the
    // content checks, so neither needs a DIR and one that is given is ignored.
    if (commit) return CommitNewestJob(options.jobResultsDir);

    if (resume) {
        std::string job = CMainRoad::LatestJobDir(options.jobResultsDir);
        if (job.empty()) {
            fprintf(stderr, "fsscan_demo: no job to resume in %s\n", options.jobResultsDir.c_str());
            return 1;
        }
        // The other options still apply, so a resumed backup can write a list and be stopped again
        // after a number of lines.
        return Backup(options, listPath, job, true);
    }

    // Counts the kinds of source, not the entries: several --content options are one source, while
    // a DIR together with one --content makes two and is refused.
    const int sources = (options.root.empty() ? 0 : 1) + (options.content.empty() ? 0 : 1) +
                        (options.subclientConfigFile.empty() ? 0 : 1);
    if (sources > 1) {
        fprintf(stderr, "fsscan_demo: give one of DIR, --content or --subclient-config\n");
        return 2;
    } else if (sources == 0) {
        fprintf(stderr, "fsscan_demo: no DIR given\n");
        Usage(stderr);
        return 2;
    }
    struct stat st;
    // Only DIR is checked here. Since stat follows symbolic links, a link to a folder is accepted.
    // Missing content entries do not stop the program at this point; PrintContent lists them after
    // the scan.
    if (!options.root.empty() && (stat(options.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        fprintf(stderr, "fsscan_demo: %s is not a readable directory: %s\n", options.root.c_str(),
                errno != 0 ? strerror(errno) : "not a directory");
        return 1;
    }

    SScanReport r;
    // Walks the source and writes the job's collect files. A failure ends the program here, before
    // any backup has begun.
    CZuError e = CMainRoad::RunScan(options, full, r);
    if (e.IsError()) {
        fprintf(stderr, "fsscan_demo: scan failed: %s\n", e.AsString().c_str());
        return 1;
    }
    for (const std::string& line : r.settledJobs) printf("earlier %s\n", line.c_str());
    // Takes full from the report and not from the option, because a first job is full even without
    // --full.
    printf("%s job %s\n", r.full ? "full" : "incremental", r.jobDir.c_str());
    printf("directory change: %s\n", r.dirChangeKind.c_str());
    if (r.subclientId != 0) printf("subclient %lu (%s)\n", r.subclientId, r.subclientName.c_str());
    // The content is listed for --content and for a subclient's configuration. With a plain DIR it
    // would only repeat the argument.
    if (!options.content.empty() || r.subclientId != 0) PrintContent(r);
    PrintExcluded(r);
    // The next three prints build a single output line, and the last one ends it. The counts
    // against the previous job make sense only for an incremental job, so a full one leaves them
    // out.
    printf("scan: %llu items (%llu folders)", static_cast<unsigned long long>(r.items), static_cast<unsigned long long>(r.folders));
    if (!r.full)
        printf(", %llu new, %llu changed, %llu unchanged, %llu deleted %s", static_cast<unsigned long long>(r.newItems),
               static_cast<unsigned long long>(r.changedItems), static_cast<unsigned long long>(r.unchangedItems),
               static_cast<unsigned long long>(r.deletedLines), Lines(r.deletedLines));
    printf(", %llu errors\n", static_cast<unsigned long long>(r.scanErrors));
    // The names the library's lines refused and the road answered: counted
    // here, logged only at level 1.
    if (r.itemsRecordedApart != 0)
        printf("names the directory change cannot hold (line ends), recorded beside it in ItemKinds.kxf: %llu\n",
               static_cast<unsigned long long>(r.itemsRecordedApart));
    if (r.deletedByFlatLines != 0)
        printf("deleted names the start-character lines cannot carry (\"|\", a last \"?\", line ends), deleted by flat "
               "collect lines: %llu\n",
               static_cast<unsigned long long>(r.deletedByFlatLines));
    PrintFailures(r);
    // Status 1 is the one value shown as free of scan errors; any other points the reader to
    // ScanError.kxf.
    printf("job status: %u (%s)\n", r.jobStatus,
           r.jobStatus == 1 ? "no scan errors" : "scan errors recorded in ScanError.kxf");
    printf("collect files:");
    for (const std::string& c : r.collectFiles) printf(" %s", c.c_str());
    printf("\n");
    // Goes straight on to back up the job just scanned. The exit code comes from the backup alone:
    // failed items and scan errors are printed above but do not change it.
    return Backup(options, listPath, r.jobDir, false);
}
