// The snap-diff event database against a bare sqlite3 C-API program doing the
// same work in the same run: the same table, pragmas and statements, one
// transaction for the inserts. Prints events per second of each and their
// ratio. BENCH_SNAPDIFF_EVENTS changes the number of events (1,000,000).
#include "dirchange/SnapDiffEventMonitor.h"
#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kPrefix[] = "/data/dir01"; // dir010 .. dir019: a tenth of the events

// atoll gives 0 for text without a leading number, so an unset, unreadable, zero or negative
// setting falls back to 1,000,000.
size_t EventCount()
{
    const char* text = getenv("BENCH_SNAPDIFF_EVENTS");
    long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 1000000;
}

// The list is built on the first call and then shared, so both programs insert the same events. It
// lives until the process ends, which lets the bare insert bind its strings without copying them.
const std::vector<ChangeEventItem>& Events()
{
    static std::vector<ChangeEventItem> events = [] {
        size_t n = EventCount();
        std::vector<ChangeEventItem> out(n);
        for (size_t i = 0; i < n; ++i) {
            ChangeEventItem& e = out[i];
            // Numbered from 1 without repeats, because inode is the primary key of the table.
            e.inode = static_cast<LONGLONG>(i + 1);
            // For example, i = 12345 gives /data/dir045/sub23/file0012345: 12345 % 100 is 45, and
            // 123 % 50 is 23.
            e.currPath = FXString::Format("/data/dir%03zu/sub%02zu/file%07zu", i % 100, (i / 100) % 50, i);
            // A permutation of 0..n-1, so that reading in ctime order really sorts.
            e.ctime = static_cast<LONGLONG>((i * 7919) % n);
            // With n = 1,000,000, event 1 has ctime 7919 and event 127 wraps round to 5713. 7919
            // is prime, so the values are distinct as long as n is not a multiple of it.
            e.mtime = e.ctime + 1;
            e.atime = e.ctime + 2;
            e.changeType = "MODIFY";
            e.size = static_cast<LONGLONG>(i * 3);
            e.flags = 0;
            e.fileType = 1;
        }
        return out;
    }();
    return events;
}

// Counts by comparing strings, independently of either database, so the reads have a figure to be
// checked against. With 1,000,000 events it is 100,000.
size_t PrefixCount()
{
    size_t n = 0;
    for (const ChangeEventItem& e : Events())
        if (e.currPath.compare(0, sizeof kPrefix - 1, kPrefix) == 0) ++n;
    return n;
}

// Events per second of each phase, by elapsed time and by the process's CPU
// time (the fairer figure on a machine that other work keeps busy).
std::map<std::string, double> g_rates;
// Both maps are keyed by the phase names passed to Record. A phase that did not run reads back as
// 0 in the final table.
std::map<std::string, double> g_cpuRates;

// This clock adds up the CPU time of all threads of the process, so work handed to another thread
// would be counted too.
double CpuNow()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Elapsed and CPU time from one start.
struct Clock {
    // The initialisers run where a Clock is declared, so declaring one is what starts the
    // measurement.
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = CpuNow();
};

struct Span {
    double wall;
    double cpu;
};

Span Seconds(const Clock& start)
{
    return Span{std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count(), CpuNow() - start.cpu};
}

// The benchmarks are registered with manual time, so the library reports the span set here. The
// two maps keep the same result for main's table; a second call with the same phase replaces the
// first, and a span of zero gives a rate of 0 instead of a division by zero.
void Record(benchmark::State& state, const std::string& phase, size_t events, Span span)
{
    state.SetIterationTime(span.wall);
    state.SetItemsProcessed(static_cast<int64_t>(events));
    g_rates[phase] = span.wall > 0 ? events / span.wall : 0;
    g_cpuRates[phase] = span.cpu > 0 ? events / span.cpu : 0;
}

// ---- the monitor -------------------------------------------------------------

std::unique_ptr<zutest::CTempDir> g_monitorDir;
// MonitorInsert leaves this open and filled, and the two monitor reads work on it. It is declared
// after its folder, so at exit it would also be destroyed first.
std::unique_ptr<CSnapDiffEventMonitor> g_monitor;

void MonitorInsert(benchmark::State& state)
{
    const std::vector<ChangeEventItem>& events = Events();
    for (auto _ : state) {
        // The old monitor goes before its folder is replaced, so the database is not removed from
        // under an open monitor.
        g_monitor.reset();
        g_monitorDir.reset(new zutest::CTempDir());
        g_monitor.reset(new CSnapDiffEventMonitor(g_monitorDir->Path(), 1ULL, 2ULL));
        std::vector<bool> exists;
        // The clock starts before Create, since the bare program's time likewise includes opening
        // the database and making the table.
        Clock start;
        CZuError e = g_monitor->Create();
        if (!e.IsError()) e = g_monitor->InsertEvents(events, exists);
        Span seconds = Seconds(start);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        Record(state, "insert", events.size(), seconds);
    }
}

void MonitorRead(benchmark::State& state, bool prefix)
{
    // Counted before the clock starts, because PrefixCount walks all events.
    size_t expected = prefix ? PrefixCount() : Events().size();
    for (auto _ : state) {
        Clock start;
        CZuError e = prefix ? g_monitor->PrepareSelectQueryWithPathPrefix(kPrefix) : g_monitor->PrepareSelectQuery();
        size_t read = 0;
        ChangeEventItem item;
        // Below every ctime, as those start at 0, so the first row always passes the order check.
        LONGLONG last = -1;
        bool ordered = true;
        if (!e.IsError()) {
            // Anything but 0 ends the loop, so a read that breaks off early is caught by the row
            // count below.
            while (g_monitor->GetNextEvent(item) == 0) {
                // Equal times are accepted; only a step backwards marks the result as unordered.
                ordered = ordered && item.ctime >= last;
                last = item.ctime;
                ++read;
            }
        }
        Span seconds = Seconds(start);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        else if (read != expected || !ordered) state.SkipWithError("wrong rows read back");
        Record(state, prefix ? "read by prefix" : "read in ctime order", read, seconds);
    }
}

// The benchmark registration takes a function of the state alone, so these two wrappers fix the
// flag.
void MonitorReadAll(benchmark::State& state) { MonitorRead(state, false); }
void MonitorReadPrefix(benchmark::State& state) { MonitorRead(state, true); }

// ---- the bare sqlite3 program ------------------------------------------------

const char kDefinition[] =
    "CREATE TABLE IF NOT EXISTS FileEvent (inode unsigned BIGINT PRIMARY KEY, CurrPath VARCHAR NOT NULL, ctime BIGINT, "
    "mtime BIGINT, atime BIGINT, ChangeType VARCHAR NOT NULL, size BIGINT, OldPath VARCHAR, FileType INT, flags INT); "
    "CREATE INDEX IF NOT EXISTS IdxCurrPath ON FileEvent(CurrPath);";
// The ten placeholders follow the column list, and BareInsert binds them by position from 1 to 10;
// a change of order has to be made in both.
const char kInsert[] =
    "INSERT INTO FileEvent (inode, CurrPath, ctime, mtime, atime, ChangeType, size, OldPath, FileType, flags) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// A macro, because the callers join their WHERE and ORDER BY to it as adjacent string literals.
// The column order fixes the indexes 0 to 9 in BareRead.
#define BARE_COLUMNS "SELECT inode, CurrPath, ctime, mtime, atime, ChangeType, size, OldPath, FileType, flags FROM FileEvent"

std::unique_ptr<zutest::CTempDir> g_bareDir;
// Opened by BareInsert, used by the bare reads and closed in main.
sqlite3* g_bare = nullptr;

// Accepts the success codes of all the calls it wraps: OK from open, exec and prepare, ROW or DONE
// from step. Any other code marks the benchmark as failed, with the connection's own message if
// there is a connection.
bool Check(benchmark::State& state, int rc, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::string message = std::string(what) + ": " + (g_bare != nullptr ? sqlite3_errmsg(g_bare) : sqlite3_errstr(rc));
    state.SkipWithError(message.c_str());
    return false;
}

void BareInsert(benchmark::State& state)
{
    const std::vector<ChangeEventItem>& events = Events();
    for (auto _ : state) {
        // Closing a null connection does nothing, so the first run needs no special case.
        sqlite3_close(g_bare);
        g_bare = nullptr;
        g_bareDir.reset(new zutest::CTempDir());
        std::string file = g_bareDir->File("bare.db");
        Clock start;
        // The first failing step ends the chain, and ok then holds back the prepare, the inserts
        // and the commit.
        bool ok = Check(state, sqlite3_open(file.c_str(), &g_bare), "open") &&
                  Check(state, sqlite3_exec(g_bare, "PRAGMA journal_mode=WAL; PRAGMA synchronous=off;", nullptr, nullptr, nullptr), "pragmas") &&
                  Check(state, sqlite3_exec(g_bare, kDefinition, nullptr, nullptr, nullptr), "table") &&
                  Check(state, sqlite3_exec(g_bare, "BEGIN;", nullptr, nullptr, nullptr), "begin");
        // Null until prepared, so that the finalize below is harmless when an earlier step failed.
        sqlite3_stmt* st = nullptr;
        ok = ok && Check(state, sqlite3_prepare_v2(g_bare, kInsert, -1, &st, nullptr), "prepare");
        for (size_t i = 0; ok && i < events.size(); ++i) {
            const ChangeEventItem& e = events[i];
            sqlite3_bind_int64(st, 1, e.inode);
            // SQLITE_STATIC makes sqlite use the caller's bytes without a copy. That holds here
            // because the strings belong to the shared event list and do not change.
            sqlite3_bind_text(st, 2, e.currPath.c_str(), static_cast<int>(e.currPath.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 3, e.ctime);
            sqlite3_bind_int64(st, 4, e.mtime);
            sqlite3_bind_int64(st, 5, e.atime);
            sqlite3_bind_text(st, 6, e.changeType.c_str(), static_cast<int>(e.changeType.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 7, e.size);
            sqlite3_bind_text(st, 8, e.oldPath.c_str(), static_cast<int>(e.oldPath.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 9, e.fileType);
            sqlite3_bind_int(st, 10, e.flags);
            ok = Check(state, sqlite3_step(st), "insert");
            // A stepped statement must be reset before new values can be bound; without this the
            // next event's binds would be refused.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ok = ok && Check(state, sqlite3_exec(g_bare, "COMMIT;", nullptr, nullptr, nullptr), "commit");
        // The span is taken before Record is entered and after the commit, so the whole
        // transaction is in the figure.
        Record(state, "bare insert", events.size(), Seconds(start));
    }
}

void BareRead(benchmark::State& state, const char* sql, const char* phase, bool bounded, size_t expected)
{
    for (auto _ : state) {
        Clock start;
        sqlite3_stmt* st = nullptr;
        if (!Check(state, sqlite3_prepare_v2(g_bare, sql, -1, &st, nullptr), "prepare")) return;
        if (bounded) {
            std::string bound = kPrefix;
            // The smallest string above every path with the prefix: the last character goes from
            // '1' to '2', giving /data/dir02. The half-open range from /data/dir01 up to it holds
            // exactly the paths that start with the prefix, and a range can use the index on
            // CurrPath.
            bound.back() = static_cast<char>(bound.back() + 1);
            sqlite3_bind_text(st, 1, kPrefix, -1, SQLITE_STATIC);
            // The bound string ends with this block, before the first step, so sqlite must take
            // its own copy. The prefix above is a constant and needs none.
            sqlite3_bind_text(st, 2, bound.c_str(), -1, SQLITE_TRANSIENT);
        }
        size_t read = 0;
        ChangeEventItem item;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            item.inode = sqlite3_column_int64(st, 0);
            // The column's memory is valid only until the next step, so the text is copied into
            // the item, as a caller of the monitor also receives it.
            item.currPath.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_bytes(st, 1));
            item.ctime = sqlite3_column_int64(st, 2);
            item.mtime = sqlite3_column_int64(st, 3);
            item.atime = sqlite3_column_int64(st, 4);
            item.changeType.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 5)), sqlite3_column_bytes(st, 5));
            item.size = sqlite3_column_int64(st, 6);
            item.oldPath.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 7)), sqlite3_column_bytes(st, 7));
            item.fileType = sqlite3_column_int(st, 8);
            item.flags = sqlite3_column_int(st, 9);
            ++read;
        }
        // Comes before the result check, so the statement is released on a failed read too.
        sqlite3_finalize(st);
        Span seconds = Seconds(start);
        if (!Check(state, rc, "step")) return;
        if (read != expected) state.SkipWithError("wrong rows read back");
        Record(state, phase, read, seconds);
    }
}

void BareReadAll(benchmark::State& state)
{
    BareRead(state, BARE_COLUMNS " ORDER BY ctime ASC;", "bare read in ctime order", false, Events().size());
}

void BareReadPrefix(benchmark::State& state)
{
    BareRead(state, BARE_COLUMNS " WHERE CurrPath >= ? AND CurrPath < ? ORDER BY ctime ASC;", "bare read by prefix", true,
             PrefixCount());
}

// The LIKE form the prefix query replaced: no index, and wildcards in paths.
void BareReadPrefixLike(benchmark::State& state)
{
    // The pattern is written out by hand and must follow kPrefix when that changes, since the
    // expected count comes from kPrefix. There is nothing to bind, hence false.
    BareRead(state, BARE_COLUMNS " WHERE CurrPath LIKE '/data/dir01%' ORDER BY ctime ASC;", "bare read by LIKE prefix",
             false, PrefixCount());
}

// One transaction per event, as a caller that inserts events one by one gets.
void MonitorInsertOneByOne(benchmark::State& state)
{
    // Capped at 100,000 because each event costs a transaction; the rate is computed from this n,
    // so it stays comparable with the full runs.
    size_t n = std::min<size_t>(Events().size(), 100000);
    for (auto _ : state) {
        // A folder and monitor of its own leave the shared database alone. The monitor is declared
        // second, so it is destroyed before its folder.
        zutest::CTempDir dir;
        CSnapDiffEventMonitor monitor(dir.Path(), 3ULL, 4ULL);
        Clock start;
        CZuError e = monitor.Create();
        bool exists = false;
        for (size_t i = 0; !e.IsError() && i < n; ++i) e = monitor.InsertEvent(Events()[i], exists);
        Span seconds = Seconds(start);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        Record(state, "insert one by one", n, seconds);
    }
}

} // namespace

// Registration order is run order: each insert must come before the reads that use its database.
// One iteration each, since an insert rebuilds the whole database.
BENCHMARK(MonitorInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MonitorReadAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MonitorReadPrefix)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareReadAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareReadPrefix)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareReadPrefixLike)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MonitorInsertOneByOne)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Events(); // made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each database is closed before its folder is removed.
    g_monitor.reset();
    g_monitorDir.reset();
    sqlite3_close(g_bare);
    g_bareDir.reset();

    printf("\nsnap-diff event database, %zu events (%zu under the prefix %s)\n", Events().size(), PrefixCount(), kPrefix);
    printf("%-24s %14s %14s %8s   %14s %14s %8s\n", "phase", "monitor ev/s", "bare ev/s", "ratio", "monitor ev/cpu-s",
           "bare ev/cpu-s", "ratio");
    // These names must match the phases given to Record, and the bare ones are the same with "bare
    // " in front. A misspelt name would print as 0.
    const char* phases[] = {"insert", "read in ctime order", "read by prefix"};
    for (const char* phase : phases) {
        std::string bare = std::string("bare ") + phase;
        // The ratio is monitor over bare: 800,000 against 1,000,000 events per second prints
        // 0.800, so a value above 1 means the monitor was faster. It prints 0 when the bare phase
        // has no rate.
        double w = g_rates[phase], bw = g_rates[bare], c = g_cpuRates[phase], bc = g_cpuRates[bare];
        printf("%-24s %14.0f %14.0f %8.3f   %14.0f %14.0f %8.3f\n", phase, w, bw, bw > 0 ? w / bw : 0.0, c, bc,
               bc > 0 ? c / bc : 0.0);
    }
    printf("%-24s %14s %14.0f %8s   %14s %14.0f\n", "LIKE prefix (old form)", "-", g_rates["bare read by LIKE prefix"], "",
           "-", g_cpuRates["bare read by LIKE prefix"]);
    printf("%-24s %14.0f %14s %8s   %14.0f   (at most 100,000 events, a transaction each)\n", "insert one by one",
           g_rates["insert one by one"], "-", "", g_cpuRates["insert one by one"]);
    return 0;
}
