// The main road over a tree of 1,000,000 files in 50,000 folders
// (FSSCAN_BENCH_FILES to change the count): the full job and the incremental
// job with nothing changed, each with 1, 4, 8 and 16 scan workers (16 only on
// a machine with 16 cores or more), the same jobs
// with the flat-file index as the directory change (1 and 8 workers),
// beside `find DIR -printf '%p|%s|%T@\n'`,
// `bfs -printf` and `fdfind` (parallel, no stat) for the full walk and
// `tar --listed-incremental` with nothing changed for the incremental one,
// each with its time, CPU time and peak resident memory, and every ratio
// printed beside its target (NOT MET where it misses), and the road's own
// phase timers of each job: where its wall time went, and its serial share
// (the phases in which fewer than 1.5 CPUs were busy) against the 8-worker
// job's wall time, with the share of everything outside the scan beside.
// The tree is generated once and kept (FSSCAN_BENCH_TREE, default
// $TMPDIR/fsscan-bench-tree-<count>-in-folders-of-20).
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "mainroad/JobSettling.h"
#include "mainroad/MainRoad.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long FileCount()
{
    const char* env = getenv("FSSCAN_BENCH_FILES");
    long long n = env != nullptr ? atoll(env) : 1000000;
    return n > 0 ? n : 1000000;
}

std::string TempBase()
{
    const char* t = getenv("TMPDIR");
    return t != nullptr && *t ? t : "/tmp";
}

std::string TreeDir()
{
    const char* env = getenv("FSSCAN_BENCH_TREE");
    if (env != nullptr && *env) return env;
    return TempBase() + "/fsscan-bench-tree-" + std::to_string(FileCount()) + "-in-folders-of-20";
}

// 20 files in every folder (1,000,000 files in 50,000 folders), each folder
// with up to 4 sub-folders: folder k (0 the root) lies in folder (k - 1) / 4,
// so the tree is 8 folders deep at 1,000,000 files.
void GenerateTree(const std::string& root, long long files)
{
    std::string marker = root + "/.complete";
    if (access(marker.c_str(), F_OK) == 0) return;
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) abort();
    const long long folders = (files + 19) / 20;
    std::vector<std::string> paths(static_cast<size_t>(folders));
    long long made = 0;
    for (long long k = 0; k < folders; ++k) {
        std::string& path = paths[static_cast<size_t>(k)];
        path = k == 0 ? root : paths[static_cast<size_t>((k - 1) / 4)] + "/d" + std::to_string(k);
        if (mkdir(path.c_str(), 0755) != 0) abort();
        for (int f = 0; f < 20 && made < files; ++f, ++made) {
            std::string name = path + "/file_" + std::to_string(made) + ".dat";
            int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) abort();
            if (f % 4 == 0 && write(fd, "payload", 7) != 7) abort();
            close(fd);
        }
    }
    int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
}
std::string g_jobs;

// Each measured run happens in a child process, so that its peak resident
// memory (getrusage through wait4) is its own and not the bench's.
struct SRun {
    double seconds = 0;
    double cpuSeconds = 0; // user + system: steadier than wall time on a loaded machine
    double systemSeconds = 0; // of cpuSeconds, in the kernel
    long peakKiB = 0;
    bool ok = false;
    std::vector<SScanPhase> phases; // a road job's, as its child reported them
};
std::map<std::string, SRun> g_runs;

// A road job's child hands its phases to the bench on this descriptor, a
// line each: "<seconds> <cpu seconds> <serial 0|1> <name>".
int g_phaseOut = -1;

void SendPhases(const std::vector<SScanPhase>& phases)
{
    std::string text;
    for (const SScanPhase& p : phases)
        text += FXString::Format("%.6f %.6f %d %s\n", p.seconds, p.cpuSeconds, p.serial ? 1 : 0, p.name.c_str());
    if (g_phaseOut >= 0 && write(g_phaseOut, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
}

std::vector<SScanPhase> ReadPhases(int in)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::vector<SScanPhase> phases;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        SScanPhase p;
        int serial = 0;
        int used = 0;
        std::string line = text.substr(at, end - at);
        if (sscanf(line.c_str(), "%lf %lf %d %n", &p.seconds, &p.cpuSeconds, &serial, &used) < 3) continue;
        p.serial = serial != 0;
        p.name = line.substr(static_cast<size_t>(used));
        phases.push_back(p);
    }
    return phases;
}

template <typename F>
SRun InChild(F f)
{
    SRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        close(fds[0]);
        g_phaseOut = fds[1];
        _exit(f() ? 0 : 1);
    }
    close(fds[1]);
    // Read before the wait: the child's write must not wait for a reader.
    run.phases = ReadPhases(fds[0]);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peakKiB = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A peer program, argv without a shell, its output to /dev/null.
bool Exec(const std::vector<std::string>& args)
{
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) return false;
    dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return false;
}

SMainRoadOptions Options(int scanWorkers, bool flatFileIndex)
{
    SMainRoadOptions o;
    o.flatFileIndex = flatFileIndex;
    o.root = TreeDir();
    o.jobResultsDir = g_jobs;
    o.collectFiles = 8;
    o.scanWorkers = scanWorkers;
    return o;
}

void Record(benchmark::State& state, const std::string& name, const SRun& run)
{
    if (!run.ok) state.SkipWithError((name + " failed").c_str());
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = static_cast<double>(run.peakKiB) / 1024.0;
    state.counters["cpu_s"] = run.cpuSeconds;
    g_runs[name] = run;
}

bool HasCores(int workers) { return std::thread::hardware_concurrency() >= static_cast<unsigned>(workers); }

void RunJob(benchmark::State& state, const std::string& name, bool full, int workers, bool flat = false)
{
    if (!HasCores(workers)) {
        state.SkipWithError(FXString::Format("skipped: %d workers need %d cores, the machine has %u", workers, workers,
                                             std::thread::hardware_concurrency())
                                .c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        // Only a job whose backup read everything is built on: the backup of
        // the job before is taken as done, so that the incremental job really
        // loads its directory change (else it would be one more full job).
        if (!full) {
            std::string last = CMainRoad::LatestJobDir(g_jobs);
            if (last.empty() || CJobSettling::MarkBackupComplete(last).IsError()) state.SkipWithError("no job to build on");
        }
        Record(state, name, InChild([&] {
                   SScanReport r;
                   bool ok = CMainRoad::RunScan(Options(workers, flat), full, r).IsError() == false &&
                             (full || (!r.full && r.newItems + r.changedItems == 0));
                   SendPhases(r.phases);
                   return ok;
               }));
    }
}

void BM_FullJob1Worker(benchmark::State& state) { RunJob(state, "full job, 1 worker", true, 1); }
void BM_FullJob4Workers(benchmark::State& state) { RunJob(state, "full job, 4 workers", true, 4); }
void BM_FullJob8Workers(benchmark::State& state) { RunJob(state, "full job, 8 workers", true, 8); }
void BM_IncrementalNothingChanged(benchmark::State& state) { RunJob(state, "incremental, 1 worker", false, 1); }
void BM_Incremental4Workers(benchmark::State& state) { RunJob(state, "incremental, 4 workers", false, 4); }
void BM_Incremental8Workers(benchmark::State& state) { RunJob(state, "incremental, 8 workers", false, 8); }
void BM_FullJob16Workers(benchmark::State& state) { RunJob(state, "full job, 16 workers", true, 16); }
void BM_Incremental16Workers(benchmark::State& state) { RunJob(state, "incremental, 16 workers", false, 16); }
void BM_FlatFullJob1Worker(benchmark::State& state) { RunJob(state, "flat full job, 1 worker", true, 1, true); }
void BM_FlatFullJob8Workers(benchmark::State& state) { RunJob(state, "flat full job, 8 workers", true, 8, true); }
void BM_FlatIncremental1Worker(benchmark::State& state) { RunJob(state, "flat incremental, 1 worker", false, 1, true); }
void BM_FlatIncremental8Workers(benchmark::State& state) { RunJob(state, "flat incremental, 8 workers", false, 8, true); }

void BM_Bfs(benchmark::State& state)
{
    for (auto _ : state)
        Record(state, "bfs -printf", InChild([] { return Exec({"bfs", TreeDir(), "-printf", "%p|%s|%T@\\n"}); }));
}

void BM_Fd(benchmark::State& state)
{
    for (auto _ : state)
        Record(state, "fdfind", InChild([] {
                   return Exec({"fdfind", "--unrestricted", "--no-ignore", "--hidden", ".", TreeDir()});
               }));
}

void BM_Find(benchmark::State& state)
{
    for (auto _ : state)
        Record(state, "find -printf", InChild([] { return Exec({"find", TreeDir(), "-printf", "%p|%s|%T@\\n"}); }));
}

std::string Snapshot() { return g_jobs + "/tar.snar"; }

// tar's incremental run with nothing changed: the snapshot of a first run is
// kept, and copied before each timed run (tar rewrites it).
void BM_TarIncrementalNothingChanged(benchmark::State& state)
{
    for (auto _ : state) {
        std::string work = g_jobs + "/tar-work.snar";
        std::string copy = "cp '" + Snapshot() + "' '" + work + "'";
        if (system(copy.c_str()) != 0) state.SkipWithError("snapshot copy failed");
        Record(state, "tar --listed-incremental", InChild([&] {
                   return Exec({"tar", "--listed-incremental=" + work, "-cf", "/dev/null", TreeDir()});
               }));
    }
}

} // namespace

BENCHMARK(BM_FullJob1Worker)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FullJob4Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FullJob8Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_IncrementalNothingChanged)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Incremental4Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Incremental8Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FullJob16Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Incremental16Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
// After the in-memory jobs, whose directory-change file is the same: the
// flat incremental jobs build on the flat full job.
BENCHMARK(BM_FlatFullJob1Worker)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FlatFullJob8Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FlatIncremental1Worker)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FlatIncremental8Workers)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Find)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Bfs)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_Fd)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_TarIncrementalNothingChanged)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

namespace {

// "a / b" in wall time against its target (none when it is 0), with the
// CPU-time ratio beside.
void PrintRatio(const char* a, const char* b, double target)
{
    if (g_runs.count(a) == 0 || g_runs.count(b) == 0 || g_runs[b].seconds <= 0) return;
    double r = g_runs[a].seconds / g_runs[b].seconds;
    double cpu = g_runs[b].cpuSeconds > 0 ? g_runs[a].cpuSeconds / g_runs[b].cpuSeconds : 0;
    std::string what = std::string(a) + " / " + b;
    std::string against = target > 0 ? FXString::Format("(target <= %.2f)%s", target, r <= target ? "" : "  NOT MET") : "";
    printf("%-52s %6.2f  %-28s cpu-time ratio %.2f\n", what.c_str(), r, against.c_str(), cpu);
}

// "a / b" in CPU time against its target.
void PrintCpuRatio(const char* a, const char* b, double target)
{
    if (g_runs.count(a) == 0 || g_runs.count(b) == 0 || g_runs[b].cpuSeconds <= 0) return;
    double r = g_runs[a].cpuSeconds / g_runs[b].cpuSeconds;
    std::string what = std::string(a) + " / " + b + ", cpu";
    printf("%-52s %6.2f  (target <= %.2f)%s\n", what.c_str(), r, target, r <= target ? "" : "  NOT MET");
}

// A job's peak resident memory against a bound in MiB.
void PrintPeakMemory(const char* job, double boundMiB)
{
    if (g_runs.count(job) == 0) return;
    double mib = static_cast<double>(g_runs[job].peakKiB) / 1024.0;
    std::string what = std::string("peak memory ") + job + ", MiB";
    printf("%-52s %6.1f  (target <= %.0f)%s\n", what.c_str(), mib, boundMiB, mib <= boundMiB ? "" : "  NOT MET");
}

void PrintMemoryRatio(const char* job, const char* peer, double target)
{
    if (g_runs.count(job) == 0 || g_runs.count(peer) == 0 || g_runs[peer].peakKiB <= 0) return;
    double r = static_cast<double>(g_runs[job].peakKiB) / static_cast<double>(g_runs[peer].peakKiB);
    std::string what = std::string("peak memory ") + job + " / " + peer;
    printf("%-52s %6.2f  (target <= %.2f)%s\n", what.c_str(), r, target, r <= target ? "" : "  NOT MET");
}

// A job's phases, a line each, and its serial share against the wall time
// of the job (a target for the 8-worker jobs).
void PrintPhases(const char* job, double target)
{
    if (g_runs.count(job) == 0 || g_runs[job].phases.empty()) return;
    const SRun& run = g_runs[job];
    printf("phases of %s:\n", job);
    for (const SScanPhase& p : run.phases)
        printf("  %-30s %8.3f s %8.3f cpu-s  %s\n", p.name.c_str(), p.seconds, p.cpuSeconds, p.serial ? "serial" : "");
    const double serial = PhaseSeconds(run.phases, true);
    const double share = run.seconds > 0 ? serial / run.seconds : 0;
    std::string against = target > 0 ? FXString::Format("(target <= %.2f)%s", target, share <= target ? "" : "  NOT MET") : "";
    printf("  %-30s %8.3f s of %.3f s (job's phases %.3f s): share %.3f %s\n", "serial", serial, run.seconds,
           PhaseSeconds(run.phases, false), share, against.c_str());
    // Beside it, everything but the scan, however many threads ran it.
    double outside = 0;
    for (const SScanPhase& p : run.phases)
        if (p.name != "scan") outside += p.seconds;
    printf("  %-30s %8.3f s: share %.3f\n", "outside the scan", outside, run.seconds > 0 ? outside / run.seconds : 0);
}

} // namespace

int main(int argc, char** argv)
{
    g_ptrLogWriter.reset(new CStderrLogWriter(-1, 0xFFFFFFFFu));
    fprintf(stderr, "generating (or reusing) a tree of %lld files in %s\n", FileCount(), TreeDir().c_str());
    GenerateTree(TreeDir(), FileCount());
    char templ[] = "/tmp/fsscan-bench-jobs-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    g_jobs = templ;
    // Warm the page cache so that the first timed walk is not the only cold
    // one, and take tar's snapshot once.
    std::string warm = "find '" + TreeDir() + "' >/dev/null";
    if (system(warm.c_str()) != 0) return 1;
    std::string snar = "tar --listed-incremental='" + Snapshot() + "' -cf /dev/null '" + TreeDir() + "'";
    if (system(snar.c_str()) != 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\n%-32s %10s %10s %10s %12s\n", "", "seconds", "cpu s", "of it sys", "peak MiB");
    for (const auto& run : g_runs)
        printf("%-32s %10.2f %10.2f %10.2f %12.1f%s\n", run.first.c_str(), run.second.seconds, run.second.cpuSeconds,
               run.second.systemSeconds, run.second.peakKiB / 1024.0,
               run.second.ok ? "" : "  (failed)");
    printf("\n");
    const char* find = "find -printf";
    const char* tar = "tar --listed-incremental";
    PrintRatio("full job, 1 worker", find, 0.75);
    PrintRatio("full job, 8 workers", find, 0.15);
    PrintRatio("incremental, 1 worker", tar, 0.45);
    PrintRatio("incremental, 8 workers", tar, 0.10);
    if (HasCores(16)) {
        PrintRatio("full job, 16 workers", find, 0.10);
        PrintRatio("incremental, 16 workers", tar, 0.06);
    } else {
        printf("16-worker rows skipped: the machine has %u cores\n", std::thread::hardware_concurrency());
    }
    for (const char* job : {"full job, 1 worker", "full job, 4 workers", "full job, 8 workers"}) PrintCpuRatio(job, find, 0.9);
    PrintRatio("full job, 4 workers", find, 0);
    PrintRatio("incremental, 4 workers", tar, 0);
    PrintRatio("bfs -printf", find, 0);
    PrintRatio("fdfind", find, 0);
    for (const char* job : {"full job, 1 worker", "full job, 8 workers", "incremental, 1 worker", "incremental, 8 workers"})
        PrintMemoryRatio(job, tar, 0.35);
    PrintPeakMemory("flat incremental, 1 worker", 16);
    PrintPeakMemory("flat incremental, 8 workers", 16);
    PrintRatio("flat incremental, 1 worker", "incremental, 1 worker", 1.5);
    PrintRatio("flat incremental, 8 workers", "incremental, 8 workers", 1.5);
    PrintRatio("flat full job, 1 worker", "full job, 1 worker", 0);
    PrintRatio("flat full job, 8 workers", "full job, 8 workers", 0);
    for (const char* job : {"flat full job, 1 worker", "flat full job, 8 workers", "flat incremental, 1 worker",
                            "flat incremental, 8 workers"})
        PrintMemoryRatio(job, tar, 0.35);
    printf("\n");
    for (const char* job : {"full job, 1 worker", "full job, 8 workers", "incremental, 1 worker", "incremental, 8 workers",
                            "full job, 16 workers", "incremental, 16 workers", "flat incremental, 8 workers"}) {
        const bool eight = strstr(job, " 8 workers") != nullptr && strncmp(job, "flat", 4) != 0;
        PrintPhases(job, eight ? 0.10 : 0);
    }
    std::string cleanup = std::string("rm -rf '") + templ + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
