// Access-time preservation and the backed-up-item browses, each beside a bare
// program doing the same work in the same run:
// - IsSelected for every item against a volume database holding every key,
//   beside a bare sqlite3 point-lookup loop over the same database file;
// - FindAndApplyCTimeMetaFiles over the lines of 10 FSMeta files, beside the
//   sort of the joined lines alone and a bare sqlite3 insert loop; the
//   resident memory of an apply (run in a child process) is a counter;
// - processResp of each browse handler over one response of every item,
//   beside a bare fprintf loop writing the same lines.
// BENCH_ATIME_ITEMS changes the number of items, keys and lines (1,000,000).
#include "filemeta/ATimePreserver.h"
#include "filemeta/BrowseResponseHandler.h"
#include "filemeta/VMSBackupAttIndexContentCallback.h"
#include "foundation/BatchSort.h"
#include "foundation/FXString.h"
#include "foundation/ZuDirectory.h"
#include "guid/GuidApi.h"
#include "index/IdxMetadataMessages.h"
#include "messages/DataBrowseMessages.h"
#include "scandb/KxScanDB.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Unset, zero, negative and non-numeric text all end in the default, since atoll gives 0 for text
// it can't read. The variable is read again on each call, while Seeded and BigResponse keep the
// count of their first call, so it must not change during a run.
size_t ItemCount()
{
    const char* text = getenv("BENCH_ATIME_ITEMS");
    long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 1000000;
}

// The key of item i, spread over the key space so lookups do not walk in order.
uint64_t KeyOf(size_t i)
{
    // The cast widens the product to 64 bits. With an odd multiplier no two items share a key,
    // which the primary key in BM_BareSQLiteInsert needs: items 0, 1 and 2 give 17, 2654435778 and
    // 5308871539.
    return static_cast<uint64_t>(i) * 2654435761u + 17;
}

// One job-results folder for volume /vol, with the settings that point at it. dir is declared
// first, so it is constructed before settings takes its path and destroyed after settings is gone.
struct SJobResults {
    zutest::CTempDir dir;
    zutest::CScopedSettings settings;
    std::string guid;
    SJobResults()
    {
        settings.Set("Focus", "sClientName", "bench").Set("JobResultsDirectory", "bench", dir.Path());
        // The guid ties the pieces together: it prefixes the FSMeta file names written below and
        // names the database folder that BM_BareSQLiteLookup opens.
        GetObjectGuid("/vol", false, '/', &guid);
    }
    // Writes n lines over 10 FSMeta files of the volume.
    void WriteMeta(size_t n, uint64_t ctime) const
    {
        CZuDirectory::Create(dir.File("2/FSMetaFiles"), true).IgnoreError(); // the writes below tell
        for (int f = 0; f < 10; ++f) {
            FILE* out = fopen(dir.File(FXString::Format("2/FSMetaFiles/%s_%d", guid.c_str(), f)).c_str(), "w");
            if (out == nullptr) return;
            // File f takes every tenth item starting at f, so the ten files together hold each
            // item once. With n = 25, file 3 gets items 3, 13 and 23, and file 7 gets 7 and 17.
            for (size_t i = static_cast<size_t>(f); i < n; i += 10)
                fprintf(out, "%llu\t%llu\n", static_cast<unsigned long long>(KeyOf(i)),
                        static_cast<unsigned long long>(ctime));
            fclose(out);
        }
    }
};

// One job-results folder whose volume database holds every key.
SJobResults& Seeded()
{
    // The first caller pays for the seeding and later callers get the same object. It is never
    // deleted, so the folder and its settings stay in place for every benchmark that follows.
    static SJobResults* jr = [] {
        SJobResults* made = new SJobResults;
        // Every key is stored with change time 100. Both lookup benchmarks rely on this value when
        // they count differing items.
        made->WriteMeta(ItemCount(), 100);
        CATimePreserver apply;
        CZuError e = apply.FindAndApplyCTimeMetaFiles();
        if (e.IsError()) fprintf(stderr, "seeding failed: %s\n", e.AsString().c_str());
        return made;
    }();
    return *jr;
}

void BM_IsSelected(benchmark::State& state)
{
    // Called for its effect: the database has to exist before the evaluator opens it, and seeding
    // here keeps that work out of the timed loop.
    SJobResults& jr = Seeded();
    const size_t n = ItemCount();
    std::vector<CItemPtr> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        CItemPtr item = boost::make_shared<CItem>("/vol/f", false);
        item->SetFileKey(KeyOf(i));
        // Even items carry the stored time 100 and odd items 101, so only the odd ones should be
        // selected. With n = 5 those are items 1 and 3, which matches n / 2 = 2.
        item->SetTimes(CTimeStamp(), CTimeStamp::FromUnixTime(i % 2 == 0 ? 100 : 101), CTimeStamp());
        items.push_back(item);
    }
    for (auto _ : state) {
        // A fresh evaluator per iteration puts one open and one close into the measured time, as
        // the bare loop does with its sqlite3 handle.
        CATimePreserver evaluator;
        CZuError e = evaluator.OpenSourceVolumeCTimeDB("/vol");
        if (e.IsError()) {
            state.SkipWithError(e.AsString().c_str());
            // SkipWithError only marks the run as failed and does not leave the loop. Without the
            // break the lookups would go on with no volume database open.
            break;
        }
        size_t selected = 0;
        for (const CItemPtr& item : items) selected += evaluator.IsSelected(item) ? 1 : 0;
        if (selected != n / 2) state.SkipWithError("wrong answers");
        evaluator.CloseSourceVolumeCTimeDB("/vol").IgnoreError(); // read only
    }
    (void)jr;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_BareSQLiteLookup(benchmark::State& state)
{
    SJobResults& jr = Seeded();
    const size_t n = ItemCount();
    // The path is rebuilt from the guid of the seeded volume, so this loop reads the same file the
    // apply step produced.
    const std::string file = KxScanDB::DatabaseFileOf(jr.dir.File("FSMetaDB/" + jr.guid + "_CurrentDB"));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // The statement is prepared once and rebound for each key, so SQL parsing is paid once per
        // iteration and not per lookup.
        sqlite3_prepare_v2(db, "SELECT RecordValue FROM BackupTime WHERE RecordKey=?1", -1, &stmt, nullptr);
        size_t selected = 0;
        for (size_t i = 0; i < n; ++i) {
            // SQLite refuses to bind to a statement that has been stepped until it is reset. On
            // the first pass the reset has nothing to undo.
            sqlite3_reset(stmt);
            // Keys are stored as signed 64-bit integers. At the default count the largest is about
            // 2.65e15, far below the signed limit, so the cast changes nothing.
            sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(KeyOf(i)));
            const uint64_t ctime = i % 2 == 0 ? 100 : 101;
            // A missing row counts as selected, just like a differing time. A lost key among the
            // even items therefore raises the total above n / 2 and fails the check below, as does
            // a statement that could not be prepared.
            if (sqlite3_step(stmt) != SQLITE_ROW || static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)) != ctime)
                ++selected;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (selected != n / 2) state.SkipWithError("wrong answers");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_FindAndApply(benchmark::State& state)
{
    const size_t n = ItemCount();
    long maxRssKb = 0;
    for (auto _ : state) {
        // Each iteration gets its own folder with newly written lines, made while the clock is
        // stopped, so no apply meets a database left by an earlier one.
        state.PauseTiming();
        SJobResults jr;
        jr.WriteMeta(n, 100);
        state.ResumeTiming();
        CATimePreserver apply;
        CZuError e = apply.FindAndApplyCTimeMetaFiles();
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
    }
    {
        // The same apply in a child, for its resident memory alone.
        SJobResults jr;
        jr.WriteMeta(n, 100);
        // The lines are written before the fork, so the child does nothing but the apply.
        pid_t pid = fork();
        if (pid == 0) {
            CATimePreserver apply;
            // _exit skips destructors and exit handlers. The child therefore neither destroys its
            // copy of jr, whose folder the parent still uses, nor goes on to run the remaining
            // benchmarks.
            _exit(apply.FindAndApplyCTimeMetaFiles().IsError() ? 1 : 0);
        }
        int status = 0;
        // RUSAGE_CHILDREN covers only children that have been waited for, so this must come before
        // getrusage. On Linux ru_maxrss is in kilobytes, as the counter's name says.
        waitpid(pid, &status, 0);
        struct rusage usage;
        if (getrusage(RUSAGE_CHILDREN, &usage) == 0) maxRssKb = usage.ru_maxrss;
    }
    state.counters["apply_max_rss_kb"] = static_cast<double>(maxRssKb);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_SortOnly(benchmark::State& state)
{
    const size_t n = ItemCount();
    for (auto _ : state) {
        state.PauseTiming();
        SJobResults jr;
        jr.WriteMeta(n, 100);
        std::string joined;
        // Joining file after file leaves the lines out of item order: 0, 10, 20 and so on, then 1,
        // 11, 21. This gives the sort real work to do.
        for (int f = 0; f < 10; ++f)
            joined += zutest::ReadFile(jr.dir.File(FXString::Format("2/FSMetaFiles/%s_%d", jr.guid.c_str(), f)));
        zutest::WriteFile(jr.dir.File("joined"), joined);
        CZuDirectory::Create(jr.dir.File("work"), false).IgnoreError(); // the sort tells
        state.ResumeTiming();
        BatchSort sorter;
        // Both calls report success as 0, and a failed init keeps sort from running.
        if (sorter.init(jr.dir.File("joined"), jr.dir.File("sorted"), jr.dir.File("work"), 0, 0, 1, 0) != 0 ||
            sorter.sort() != 0)
            state.SkipWithError("sort failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_BareSQLiteInsert(benchmark::State& state)
{
    const size_t n = ItemCount();
    for (auto _ : state) {
        zutest::CTempDir dir;
        sqlite3* db = nullptr;
        sqlite3_open(dir.File("bare.sqlite").c_str(), &db);
        // With synchronous off SQLite does not wait for the disk, so the figure shows the cost of
        // the inserts and not of flushing.
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE BackupTime (RecordKey INTEGER PRIMARY KEY, RecordValue INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr);
        // One transaction spans all rows. Without it each insert would be a transaction of its
        // own, and the commits would outweigh the inserts.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO BackupTime (RecordKey, RecordValue) VALUES (?1, ?2)", -1, &stmt, nullptr);
        for (size_t i = 0; i < n; ++i) {
            sqlite3_reset(stmt);
            sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(KeyOf(i)));
            sqlite3_bind_int64(stmt, 2, 100);
            sqlite3_step(stmt);
        }
        // The statement is finalized before the close, because sqlite3_close refuses a connection
        // that still has open statements.
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Built on the first call and kept for the life of the process, so both processResp benchmarks
// work on identical items and neither times the building.
const databrowse::BrowseResponse& BigResponse()
{
    static databrowse::BrowseResponse* response = [] {
        databrowse::BrowseResponse* made = new databrowse::BrowseResponse;
        made->setint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, 1);
        databrowse::BrowseResult result;
        CNMessageList* list = result.getlistobject(databrowse::BrowseResult::FIELD_DATA, true);
        const size_t n = ItemCount();
        list->reserve(n);
        for (size_t i = 0; i < n; ++i) {
            databrowse::BrowseData data;
            // Item 123 becomes /data/dir023/file0000123. BM_BareFprintf uses the same format, so
            // the two must be changed together.
            data.setstring(databrowse::BrowseData::FIELD_PATH, FXString::Format("/data/dir%03zu/file%07zu", i % 100, i));
            data.setint64(databrowse::BrowseData::FIELD_MODIFICATION_TIME, 1700000000);
            IdxMetadata::IdxPathObject times;
            // The modification, change and backup times differ by one second each, so they can be
            // told apart in a written line. The messages are filled from the inside out, each one
            // complete before it is set into its parent.
            times.setint64(IdxMetadata::IdxPathObject::FIELD_CHANGE_TIME, 1700000001);
            IdxMetadata::IdxMetaData file;
            file.setobject(IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT, times);
            databrowse::BrowseDataAdvanced advanced;
            advanced.setint64(databrowse::BrowseDataAdvanced::FIELD_BACKUP_TIME, 1700000002);
            advanced.setobject(databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA, file);
            data.setobject(databrowse::BrowseData::FIELD_ADVANCED_DATA, advanced);
            list->push_back(data);
        }
        made->setobject(databrowse::BrowseResponse::FIELD_RESULT, result);
        return made;
    }();
    return *response;
}

void BM_ArchiveBitProcessResp(benchmark::State& state)
{
    // BigResponse hands out a const reference while processResp takes a pointer to a changeable
    // response, so a copy is made, outside the timed loop.
    databrowse::BrowseResponse response = BigResponse();
    for (auto _ : state) {
        zutest::CTempDir dir;
        boost::shared_ptr<CFileOpsHandlerPrivate> record = boost::make_shared<CFileOpsHandlerPrivate>();
        // The handler is given its output file through this record, so the path is set before the
        // handler is built. A new temporary folder per iteration keeps results from piling up in
        // one file.
        record->m_strResultsFile = dir.File("ArchiveBitCollect.kxf");
        CJobBasedBrowseResponseHandler handler(record);
        if (!handler.processResp(&response)) state.SkipWithError("stopped");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ItemCount()));
}

void BM_VMSBackupAttProcessResp(benchmark::State& state)
{
    databrowse::BrowseResponse response = BigResponse();
    for (auto _ : state) {
        zutest::CTempDir dir;
        CVMSBackupAttIndexContentCallback callback(dir.File("BackedUpFiles.kxf"));
        // The order matters: initialize, process, close. The first failure skips the remaining
        // steps, and the close is part of the measured time.
        if (callback.Initialize().IsError() || !callback.processResp(&response) || callback.Close().IsError())
            state.SkipWithError("stopped");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ItemCount()));
}

void BM_BareFprintf(benchmark::State& state)
{
    const size_t n = ItemCount();
    std::vector<std::string> paths;
    paths.reserve(n);
    for (size_t i = 0; i < n; ++i) paths.push_back(FXString::Format("/data/dir%03zu/file%07zu", i % 100, i));
    for (auto _ : state) {
        zutest::CTempDir dir;
        FILE* out = fopen(dir.File("lines").c_str(), "ab");
        // The change time comes before the modification time, as in
        // /data/dir023/file0000123|1700000001|1700000000. Paths are formatted beforehand, so only
        // the writing is timed, including the flush in fclose.
        for (const std::string& p : paths) fprintf(out, "%s|%lld|%lld\n", p.c_str(), 1700000001ll, 1700000000ll);
        fclose(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

} // namespace

// One iteration already covers every item, so the count is fixed at 1 here and below; otherwise
// the library would choose how often to repeat.
BENCHMARK(BM_IsSelected)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareSQLiteLookup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FindAndApply)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareSQLiteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ArchiveBitProcessResp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VMSBackupAttProcessResp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareFprintf)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
