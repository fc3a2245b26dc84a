// The result file written in parts and the read-cache advice, each beside a
// bare program doing the same work in the same run:
// - finalize of 1,000 parts of 1 MiB each (written again, untimed, before
//   each iteration), beside `cat` of the same parts into one file; the
//   resident memory of a finalize run in a child process is a counter;
// - doNotNeed over 1 GiB of a file (262,144 pages of 4 KiB) through the
//   virtual calls, beside a bare loop over the same pages. The primitives of
//   this build are empty, and the compiler may see through their calls
//   (speculative devirtualisation empties the walk), so the walk is also
//   measured with a subclass whose page test and release do the bare loop's
//   work through the virtual table.
// Log lines go to a writer that drops them, so that the figures hold the
// work and not the stderr of the stand-in.
// BENCH_RESULTFILE_PARTS changes the number of parts (1,000).
#include "platform/Unix/ReadCacheAdvise.h"
#include "platform/Unix/ResultFile.h"
#include "logging/LogWriter.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class CDroppingLogWriter : public CLogWriterInterface {
public:
    int GetDebugLevel() const override { return 0; }
    unsigned GetDebugMask() const override { return 0; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string&) override {}
};

struct SQuietLog {
    CLogWriterInterfacePtr previous = g_ptrLogWriter.Exchange(CLogWriterInterfacePtr(new CDroppingLogWriter));
    ~SQuietLog() { g_ptrLogWriter = previous; }
};

// Peak resident memory of a child that runs the work (an empty work gives the
// baseline of a forked benchmark process).
template <typename F> long ChildMaxRssKb(F work)
{
    pid_t child = fork();
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child || status != 0) return -1;
    return usage.ru_maxrss;
}

const size_t kPartBytes = 1 << 20;
const off_t kAdviseBytes = off_t(1) << 30;

size_t PartCount()
{
    const char* text = getenv("BENCH_RESULTFILE_PARTS");
    long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 1000;
}

// The parts of one result, named as writers of this process whose threads
// have ended would leave them.
struct SParts {
    zutest::CTempDir dir;
    std::string result = dir.File("result");
    std::vector<std::string> paths;

    SParts()
    {
        for (size_t i = 0; i < PartCount(); ++i)
            paths.push_back(result + "." + std::to_string(getpid()) + "-" + std::to_string(i + 1));
    }
    bool Write() const
    {
        std::string block(kPartBytes, 'x');
        for (size_t i = 0; i < paths.size(); ++i) {
            block[0] = static_cast<char>('a' + i % 26);
            FILE* f = fopen(paths[i].c_str(), "w");
            if (f == nullptr) return false;
            bool ok = fwrite(block.data(), 1, block.size(), f) == block.size();
            if (fclose(f) != 0 || !ok) return false;
        }
        return true;
    }
    int64_t Bytes() const { return static_cast<int64_t>(paths.size() * kPartBytes); }
};

void BM_Finalize(benchmark::State& state)
{
    SQuietLog quiet;
    SParts parts;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(parts.result.c_str());
        if (!parts.Write()) state.SkipWithError("cannot write the parts");
        state.ResumeTiming();
        ResultFile file(parts.result.c_str(), false);
        if (!file.finalize()) state.SkipWithError(file.GetLastError().AsString().c_str());
    }
    state.SetBytesProcessed(state.iterations() * parts.Bytes());

    // Once more in a child, for its peak resident memory.
    if (!parts.Write()) state.SkipWithError("cannot write the parts");
    const long merging = ChildMaxRssKb([&] {
        ResultFile file(parts.result.c_str(), false);
        return file.finalize();
    });
    const long idle = ChildMaxRssKb([] { return true; });
    if (merging < 0 || idle < 0) state.SkipWithError("the child's finalize failed");
    state.counters["finalize_child_max_rss_kb"] = static_cast<double>(merging);
    state.counters["idle_child_max_rss_kb"] = static_cast<double>(idle);
}

void BM_Cat(benchmark::State& state)
{
    SParts parts;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("cat"));
    for (const std::string& p : parts.paths) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(parts.result.c_str());
        if (!parts.Write()) state.SkipWithError("cannot write the parts");
        state.ResumeTiming();
        pid_t child = fork();
        if (child == 0) {
            int out = open(parts.result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0) _exit(127);
            execvp("cat", argv.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * parts.Bytes());
}

// Answers the page test from a bitmap and counts the runs, as the bare loop.
class CBitmapAdvise : public ReadCacheAdvise {
public:
    explicit CBitmapAdvise(const std::vector<bool>& cachedBefore) : ReadCacheAdvise(0), m_cachedBefore(cachedBefore) {}
    ~CBitmapAdvise() override { (void)done(); }
    bool wasUsedBefore(long page) override { return m_cachedBefore[static_cast<size_t>(page)]; }
    CZuError releasePages(long, long) override
    {
        ++runs;
        return CZuError::Success();
    }
    uint64_t runs = 0;

private:
    const std::vector<bool>& m_cachedBefore;
};

void AdviseWalk(benchmark::State& state, ReadCacheAdvise& advise, const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, kAdviseBytes) != 0 || advise.init(fd).IsError()) {
        state.SkipWithError("cannot set the file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(advise.doNotNeed(0, kAdviseBytes));
    (void)advise.init(-1); // ends the file before it is closed
    close(fd);
    state.SetItemsProcessed(state.iterations() * (kAdviseBytes / getpagesize()));
}

void BM_DoNotNeedThisBuild(benchmark::State& state)
{
    zutest::CTempDir dir;
    std::unique_ptr<ReadCacheAdvise> advise(ReadCacheAdvise::newInstance());
    AdviseWalk(state, *advise, dir.File("big"));
}

void BM_DoNotNeedVirtualPrimitives(benchmark::State& state)
{
    zutest::CTempDir dir;
    std::vector<bool> cachedBefore(static_cast<size_t>(kAdviseBytes / getpagesize()), false);
    CBitmapAdvise advise(cachedBefore);
    AdviseWalk(state, advise, dir.File("big"));
    benchmark::DoNotOptimize(advise.runs);
}

// The same walk with the page test and the release inline.
void BM_BarePageLoop(benchmark::State& state)
{
    const uint64_t pageSize = static_cast<uint64_t>(getpagesize());
    const uint64_t endPage = static_cast<uint64_t>(kAdviseBytes) / pageSize;
    std::vector<bool> cachedBefore(endPage, false);
    for (auto _ : state) {
        uint64_t runStart = 0;
        uint64_t runs = 0;
        for (uint64_t page = 0; page < endPage; ++page) {
            if (!cachedBefore[page]) continue;
            if (runStart < page) ++runs;
            runStart = page + 1;
        }
        if (runStart < endPage) ++runs;
        benchmark::DoNotOptimize(runs);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(endPage));
}

} // namespace

BENCHMARK(BM_Finalize)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DoNotNeedThisBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoNotNeedVirtualPrimitives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePageLoop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
