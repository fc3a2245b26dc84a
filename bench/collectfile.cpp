// Writes a collect file of 1,000,000 entries through the collect-file writer
// and reads it back with the collect-file reader, beside a plain fwrite loop
// over the same bytes and a plain fgets loop over the same file, and prints
// lines and MB per second for each with the ratios to the plain loops.
// BENCH_ENTRIES changes the number of entries. Each of the four runs
// BENCH_ROUNDS times (5), taking turns, so that a shared machine's noise
// falls on both sides alike: the figures are of the fastest round of each,
// and the ratios are given for the fastest rounds and as the range over
// the rounds.
#include "collect/BasicCollectFile.h"
#include "collect/CollectFileReader.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SEntry {
    std::string path;
    uint64_t size;
};

// Realistic shape: a few top folders, projects, nested source folders, and
// file names of varied length; about one folder per 20 files.
std::vector<SEntry> MakeEntries(size_t count)
{
    static const char* const tops[] = {"/home/users", "/data/projects", "/srv/share/engineering", "/var/lib/app"};
    static const char* const exts[] = {".cpp", ".h", ".txt", ".log", ".json", ".pdf", ".tar.gz"};
    std::vector<SEntry> entries;
    entries.reserve(count);
    unsigned seed = 12345;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        size_t folder = i / 20;
        char buf[256];
        snprintf(buf, sizeof(buf), "%s/user%03zu/project %02zu/src/module_%03zu/file_%06zu_%s%s", tops[folder % 4],
                 (folder / 50) % 1000, (folder / 7) % 40, folder % 1000, i, (seed >> 8) % 2 ? "report" : "data",
                 exts[(seed >> 12) % 7]);
        entries.push_back({buf, (seed >> 4) % 100000000});
    }
    return entries;
}

struct SFigures {
    double seconds = 0;
    size_t lines = 0;
    size_t bytes = 0;
    double LinesPerSecond() const { return lines / seconds; }
    // Seconds of each round.
    std::vector<double> rounds;
    void Add(double s)
    {
        rounds.push_back(s);
        seconds = *std::min_element(rounds.begin(), rounds.end());
    }
    double MBPerSecond() const { return bytes / seconds / 1e6; }
};

void Print(const char* what, const SFigures& f, const SFigures* base)
{
    printf("%-24s %10zu lines %8.1f MB %8.3f s %12.0f lines/s %8.1f MB/s", what, f.lines, f.bytes / 1e6, f.seconds,
           f.LinesPerSecond(), f.MBPerSecond());
    if (base != nullptr) {
        // Round by round: each round's own pair of runs.
        double low = 1e300, high = 0;
        for (size_t i = 0; i < f.rounds.size() && i < base->rounds.size(); ++i) {
            double ratio = base->rounds[i] / f.rounds[i];
            low = std::min(low, ratio);
            high = std::max(high, ratio);
        }
        printf("   ratio to plain %.2f (rounds %.2f-%.2f)", base->seconds / f.seconds, low, high);
    }
    printf("\n");
}

double WriteWithWriter(const std::string& path, const std::vector<SEntry>& entries)
{
    boost::shared_ptr<CStartCharacterCommonInfo> info(new CStartCharacterCommonInfo);
    info->m_eJobType = EScanJobType::TRAMO_SYNC;
    CStartCharacterCollectLineFormatter formatter(info, '?', '?', '?', nullptr);
    formatter.SetSourceVolumePath("/");

    CBasicCollectFile file;
    file.SetOutputFilePath(path);
    if (file.OpenOutputFile(false).IsError()) abort();
    auto start = std::chrono::steady_clock::now();
    for (const SEntry& e : entries) {
        CCollectFileFileEntry entry(e.path, FXLOC, "bench", e.size);
        if (file.AddEntry(entry, formatter).IsError()) abort();
    }
    if (file.Close().IsError()) abort();
    return Seconds(start);
}

// The same bytes, line by line, through plain fwrite.
double WritePlain(const std::string& path, const std::vector<std::string>& lines)
{
    // Opened and closed outside the timing, as the writer's file is: both
    // sides count their writes and the flush at the end.
    FILE* f = fopen(path.c_str(), "wb");
    auto start = std::chrono::steady_clock::now();
    for (const std::string& l : lines) fwrite(l.data(), 1, l.size(), f);
    fflush(f);
    double seconds = Seconds(start);
    fclose(f);
    return seconds;
}

double ReadWithReader(const std::string& path, size_t expectedLines)
{
    size_t items = 0;
    auto start = std::chrono::steady_clock::now();
    CCollectFileReader r(path);
    if (r.OpenCollectFile().IsError()) abort();
    std::string name;
    uint64_t sizes = 0;
    while (!r.GetNextLine(name).IsError()) {
        ++items;
        sizes += r.GetCurrentItemFileSize();
    }
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(sizes);
    if (items != expectedLines) abort();
    return seconds;
}

double ReadPlain(const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    FILE* f = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t n = 0;
    while (fgets(buf, sizeof(buf), f) != nullptr) ++n;
    fclose(f);
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(n);
    return seconds;
}

void RunRoundTrip(size_t count, int rounds)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("NumColTot1.kxf");
    const std::string plainPath = dir.File("plain.kxf");
    std::vector<SEntry> entries = MakeEntries(count);

    SFigures writer, plainWrite, reader, plainRead;
    writer.Add(WriteWithWriter(path, entries));
    std::string content = zutest::ReadFile(path);
    writer.bytes = content.size();
    for (char c : content) writer.lines += c == '\n';
    std::vector<std::string> lines;
    lines.reserve(writer.lines);
    size_t startPos = 0;
    for (size_t pos; (pos = content.find('\n', startPos)) != std::string::npos; startPos = pos + 1)
        lines.push_back(content.substr(startPos, pos + 1 - startPos));
    content.clear();
    content.shrink_to_fit();

    plainWrite.Add(WritePlain(plainPath, lines));
    reader.Add(ReadWithReader(path, writer.lines));
    plainRead.Add(ReadPlain(path));
    for (int round = 1; round < rounds; ++round) {
        writer.Add(WriteWithWriter(path, entries));
        plainWrite.Add(WritePlain(plainPath, lines));
        reader.Add(ReadWithReader(path, writer.lines));
        plainRead.Add(ReadPlain(path));
    }
    for (SFigures* f : {&plainWrite, &reader, &plainRead}) {
        f->lines = writer.lines;
        f->bytes = writer.bytes;
    }

    printf("collect file round trip: %zu entries (%zu lines with ancestors), fastest of %d rounds\n", count,
           writer.lines, rounds);
    Print("plain fwrite", plainWrite, nullptr);
    Print("CBasicCollectFile", writer, &plainWrite);
    Print("plain fgets", plainRead, nullptr);
    Print("CCollectFileReader", reader, &plainRead);
}

// One typical line parsed per iteration, for a finer view of the reader.
void BM_ReaderSmallFile(benchmark::State& state)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("NumColTot1.kxf");
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += "?\?\?/data/projects/user001/project 01/src/module_001/file_000001_data.cpp|<FILE>|<AB>|<FS>12345\n";
    zutest::WriteFile(path, content);
    CCollectFileReader r(path);
    if (r.OpenCollectFile().IsError()) abort();
    std::string name;
    for (auto _ : state) {
        if (r.GetNextLine(name).IsError()) {
            state.PauseTiming();
            if (r.MoveToPosition(0).IsError()) abort(); // the figures would mean nothing
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReaderSmallFile);

} // namespace

int main(int argc, char** argv)
{
    size_t count = 1000000;
    if (const char* env = getenv("BENCH_ENTRIES")) count = strtoull(env, nullptr, 10);
    int rounds = 5;
    if (const char* env = getenv("BENCH_ROUNDS")) rounds = std::max(1, atoi(env));
    RunRoundTrip(count, rounds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
