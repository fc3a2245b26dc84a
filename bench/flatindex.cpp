// The flat-file index on a current backing file of 1,000,000 items in 10,000
// folders: write it through AddCurrentFolder, load it, and read every
// folder's items through the cache; beside a bare fwrite loop and a bare
// getline loop over the same bytes. System calls per written line are
// counted by running the write phase alone under strace -c.
#include "dirchange/DirChangeFormatter.h"
#include "dirchange/DirChangeItemDataImpl.h"
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kFolders = 10000;
const int kItemsPerFolder = 100;
// Comes to 1,000,000. The cast makes the multiplication 64 bits wide, and the line count built on
// it is 1 + 10,000 + 1,000,000 = 1,010,001.
const long long kItems = static_cast<long long>(kFolders) * kItemsPerFolder;
// The surface's own folder line, then one per folder and one per item.
const long long kLines = 1 + kFolders + kItems;

// Folder 42 is /bench/d00042. The zero padding makes the order of the names the order of the
// numbers, and there is no slash at the end: callers that need one add it.
std::string FolderName(int f)
{
    char name[32];
    snprintf(name, sizeof name, "/bench/d%05d", f);
    return name;
}

// One folder's items, the same names in every folder.
struct Data {
    // Must stay ahead of the two path members. Members are initialized in the order of
    // declaration, and both paths are made from this folder.
    zutest::CTempDir dir;
    FlatFileIndexFileItemMap items;
    std::string indexFile;
    std::string plainFile;

    Data() : indexFile(dir.File("current.kxf")), plainFile(dir.File("plain.kxf"))
    {
        // Gives each item its own number: file_005.dat carries 0x1005.
        for (int i = 0; i < kItemsPerFolder; ++i) {
            char name[32];
            snprintf(name, sizeof name, "file_%03d.dat", i);
            items[name] = CFlatFileIndexFileItem(FXCodeLocation(), "",
                                                 boost::make_shared<CDirChangeItemDataImpl>(0x1000 + i));
        }
    }
};

// Created on the first call and shared by all phases. main and Probe call it up front, so that
// creating the folder and the items is not timed as part of a benchmark.
Data& GetData()
{
    static Data data;
    return data;
}

// Returns an index with parser and formatter in place but no backing file. Callers set the file
// afterwards, which is the step BM_IndexLoad measures.
CPathCacheFlatFileIndexPtr MakeIndex()
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetCurrentBackingFileParser(boost::make_shared<CDirChangeParser>());
    index->SetItemInfoFormatter(boost::make_shared<CDirChangeFormatter>());
    return index;
}

// Removes the old file first, so each iteration writes from nothing instead of opening what the
// last one left. The index is local and is destroyed before the function returns, inside the
// caller's timing. The file stays for the load and read benchmarks.
void WriteIndexFile(const std::string& path)
{
    Data& data = GetData();
    unlink(path.c_str());
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    if (index->SetCurrentBackingFile(path, nullptr).IsError()) abort();
    index->AddSurface("/bench");
    for (int f = 0; f < kFolders; ++f)
        if (index->AddCurrentFolder(FolderName(f), FXCodeLocation(), "", data.items, CAncestorItemInfoFactoryPtr())
                .IsError())
            abort();
}

// The same items one AddFile call each, through the write buffer.
void WriteThroughBuffer(const std::string& path)
{
    Data& data = GetData();
    unlink(path.c_str());
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    if (index->SetCurrentBackingFile(path, nullptr).IsError()) abort();
    index->AddSurface("/bench");
    // Declared after the index, so it is destroyed before it.
    CPathCacheFlatFileIndexBuffer buffer(index);
    std::string file;
    for (int f = 0; f < kFolders; ++f) {
        std::string folder = FolderName(f) + "/";
        for (const FlatFileIndexFileItemMap::value_type& item : data.items) {
            // Assigning to the one string lets it reuse its memory, which keeps allocations for a
            // million paths out of the measured cost.
            file = folder;
            file += item.first;
            if (buffer.AddFile(file, FXCodeLocation(), "", item.second.m_info).IsError()) abort();
        }
    }
    // Part of the measured work: items the buffer still holds have to be written for the
    // comparison to be fair, and a failure here must stop the run.
    if (buffer.FlushBuffer().IsError()) abort();
}

// The same bytes, line by line through stdio.
void WritePlainFile(const std::string& path)
{
    // Formats the 100 item lines once and repeats them under every folder, so the baseline pays
    // for the writing but hardly for the formatting.
    Data& data = GetData();
    CDirChangeFormatter formatter;
    std::vector<std::string> itemLines;
    for (const FlatFileIndexFileItemMap::value_type& item : data.items)
        itemLines.push_back("\t" + item.first + formatter.GetFormattedData(item.second.m_info) + "\n");
    FILE* f = fopen(path.c_str(), "wb");
    // The surface's line, 8 bytes with its newline. It is the extra 1 in kLines.
    fwrite("/bench/\n", 1, 8, f);
    for (int folder = 0; folder < kFolders; ++folder) {
        std::string line = FolderName(folder) + "/\n";
        fwrite(line.data(), 1, line.size(), f);
        for (const std::string& item : itemLines) fwrite(item.data(), 1, item.size(), f);
    }
    fclose(f);
}

// getline allocates the buffer, enlarges it as needed and reuses it for the next line, so a single
// free after the loop is enough.
long long GetlineLoop(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    char* line = nullptr;
    size_t size = 0;
    long long lines = 0;
    while (getline(&line, &size, f) >= 0) ++lines;
    free(line);
    fclose(f);
    return lines;
}

// The second number in statm is the resident size in pages: 2,560 pages of 4,096 bytes give
// 10,485,760. If the file cannot be opened or parsed the result is 0.
long long ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

// Best times in seconds, filled by the benchmarks and read by PrintSummary. A 0 means not
// measured, which Best and PerSecond both rely on.
struct Figures {
    double write = 0, fwrite = 0, load = 0, read = 0, getline = 0, buffer = 0;
    long long residentPerFolder = 0;
    long long indexBytes = 0, plainBytes = 0;
} g_figures;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the shorter time; a stored 0 is replaced by the first measurement.
void Best(double& best, double seconds)
{
    if (best == 0 || seconds < best) best = seconds;
}

// Times each round with its own clock beside the library's, because the summary wants the best of
// the rounds and the library reports their average.
void BM_IndexWrite(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        WriteIndexFile(GetData().indexFile);
        Best(g_figures.write, Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_BufferAddFile(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        WriteThroughBuffer(GetData().dir.File("buffer.kxf"));
        Best(g_figures.buffer, Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_PlainFwrite(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        WritePlainFile(GetData().plainFile);
        Best(g_figures.fwrite, Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_IndexLoad(benchmark::State& state)
{
    for (auto _ : state) {
        // Hands freed heap memory back to the system first. Otherwise the load could fill pages
        // that are already resident, and the growth measured below would come out too small.
        malloc_trim(0);
        long long before = ResidentBytes();
        auto start = std::chrono::steady_clock::now();
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        if (index->SetCurrentBackingFile(GetData().indexFile, nullptr).IsError()) abort();
        // The time is taken before memory is read again, so reading statm does not count as
        // loading.
        Best(g_figures.load, Seconds(start));
        // Growth during the load spread over the folders: 20,480,000 more bytes would be 2,048 per
        // folder. Each round overwrites the figure, so the last one is printed.
        g_figures.residentPerFolder = (ResidentBytes() - before) / kFolders;
        state.PauseTiming();
        // The index is released while the library's timer is paused, and before the next round
        // takes its starting size.
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_IndexReadItems(benchmark::State& state)
{
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    if (index->SetCurrentBackingFile(GetData().indexFile, nullptr).IsError()) abort();
    std::vector<std::string> folders;
    // The names are made ahead of the loop, so the clock sees only the lookups.
    for (int f = 0; f < kFolders; ++f) folders.push_back(FolderName(f));
    long long read = 0;
    for (auto _ : state) {
        // Empties the cache before the clock starts, so a later round does not profit from folders
        // the one before it read.
        if (index->ClearCache().IsError()) abort();
        auto start = std::chrono::steady_clock::now();
        for (const std::string& folder : folders) {
            FlatFileItemMapPtr items;
            if (index->GetCurrentItems(folder, items).IsError()) abort();
            read += static_cast<long long>(items->size());
        }
        Best(g_figures.read, Seconds(start));
    }
    // The count runs over all rounds: three of them must find 3,000,000 items. It catches an index
    // that answers without an error but with too few items.
    if (read != state.iterations() * kItems) state.SkipWithError("items missing");
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_PlainGetline(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Checks against the full line count, folder lines included, so a short or stale plain
        // file shows as an error and not as a fast time.
        if (GetlineLoop(GetData().plainFile) != kLines) state.SkipWithError("lines missing");
        Best(g_figures.getline, Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The order of registration is the order of running, and the readers need it: loading and reading
// items use the file BM_IndexWrite leaves, the getline loop the one from BM_PlainFwrite. Three
// iterations each are the "best of 3" of the summary.
BENCHMARK(BM_IndexWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BufferAddFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexReadItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainGetline)->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs this program again under strace -c for one phase and returns the
// number of system calls it made; -1 when strace is not there.
long long CountSystemCalls(const char* self, const char* phase)
{
    // The report goes to a file of its own per phase, because the command throws away both output
    // streams. The option -f counts threads and child processes too.
    std::string out = GetData().dir.File(std::string("strace-") + phase + ".txt");
    std::string command = std::string("strace -f -c -o '") + out + "' '" + self + "' --probe=" + phase +
                          " '" + GetData().dir.Path() + "' >/dev/null 2>&1";
    // A nonzero status covers a missing strace as well as a probe that failed; either way there is
    // no count.
    if (system(command.c_str()) != 0) return -1;
    FILE* f = fopen(out.c_str(), "r");
    if (f == nullptr) return -1;
    char line[512];
    long long calls = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        std::vector<std::string> tokens;
        for (char* t = strtok(line, " \t\n"); t != nullptr; t = strtok(nullptr, " \t\n")) tokens.push_back(t);
        // Picks the closing row of the table. From a row such as "100.00 0.012 3 4000 total" the
        // fourth column, 4000, is the number of calls.
        if (tokens.size() >= 5 && tokens.back() == "total") calls = atoll(tokens[3].c_str());
    }
    fclose(f);
    return calls;
}

// One phase alone, for the system-call counts: "setup" makes the data and
// stops, the others also write their file.
int Probe(const std::string& phase, const std::string& folder)
{
    // Done in every phase, also for "setup", so that start-up and data creation cost the same
    // calls everywhere and cancel out when PrintSummary subtracts.
    GetData();
    // The folder is the one the parent passed in, and the probe- names keep these files apart from
    // those the parent's benchmarks wrote.
    if (phase == "index") WriteIndexFile(folder + "/probe-index.kxf");
    if (phase == "fwrite") WritePlainFile(folder + "/probe-plain.kxf");
    if (phase == "buffer") WriteThroughBuffer(folder + "/probe-buffer.kxf");
    return 0;
}

// Gives 0 for a phase without a time, such as one left out by a filter, instead of dividing by
// zero.
double PerSecond(long long items, double seconds) { return seconds > 0 ? static_cast<double>(items) / seconds : 0; }

void PrintSummary(const char* self)
{
    struct stat st;
    // A file that was never written leaves its size at 0.
    if (stat(GetData().indexFile.c_str(), &st) == 0) g_figures.indexBytes = st.st_size;
    if (stat(GetData().plainFile.c_str(), &st) == 0) g_figures.plainBytes = st.st_size;
    printf("\nflatindex summary (best of 3; %lld items in %d folders, %lld lines, index file %lld bytes, plain file %lld "
           "bytes)\n",
           kItems, kFolders, kLines, g_figures.indexBytes, g_figures.plainBytes);
    // Speed ratios are times turned over: 0.1 s for fwrite against 0.4 s for the index prints
    // 0.25, a quarter of the speed.
    printf("  write      %12.0f items/s   fwrite loop   %12.0f items/s   index/fwrite speed %.2f\n",
           PerSecond(kItems, g_figures.write), PerSecond(kItems, g_figures.fwrite), g_figures.fwrite / g_figures.write);
    printf("  buffer     %12.0f items/s   (AddFile per item)   buffer/fwrite speed %.2f\n",
           PerSecond(kItems, g_figures.buffer), g_figures.fwrite / g_figures.buffer);
    printf("  load       %12.0f items/s   getline loop  %12.0f items/s   index/getline speed %.2f\n",
           PerSecond(kItems, g_figures.load), PerSecond(kItems, g_figures.getline), g_figures.getline / g_figures.load);
    printf("  read items %12.0f items/s   getline loop  %12.0f items/s   index/getline speed %.2f\n",
           PerSecond(kItems, g_figures.read), PerSecond(kItems, g_figures.getline), g_figures.getline / g_figures.read);
    printf("  resident   %lld bytes per folder after the load\n", g_figures.residentPerFolder);
    // Each count starts this program again, so the phases run alone and outside the benchmark
    // library.
    long long setup = CountSystemCalls(self, "setup");
    long long index = CountSystemCalls(self, "index");
    long long plain = CountSystemCalls(self, "fwrite");
    long long buffer = CountSystemCalls(self, "buffer");
    if (setup < 0 || index < 0 || plain < 0 || buffer < 0) {
        printf("  system calls: strace not available\n");
        return;
    }
    // What setup needs is taken off first: with 300 calls for setup and 10,400 for the index,
    // 10,100 remain, or 0.0100 per line.
    printf("  system calls per written line: index %.4f   fwrite loop %.4f   (%lld and %lld calls for %lld lines)\n",
           static_cast<double>(index - setup) / kLines, static_cast<double>(plain - setup) / kLines, index - setup,
           plain - setup, kLines);
    // Divided by items and not lines, because the buffer is called once per item.
    printf("  system calls per item through the buffer: %.4f   (%lld calls for %lld items)\n",
           static_cast<double>(buffer - setup) / kItems, buffer - setup, kItems);
}

} // namespace

int main(int argc, char** argv)
{
    // The child started by CountSystemCalls leaves here, ahead of the library, which would not
    // know the option and whose own calls would enter the count. The 8 is the length of
    // "--probe=", so the phase name starts there.
    if (argc == 3 && strncmp(argv[1], "--probe=", 8) == 0) return Probe(argv[1] + 8, argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GetData();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks, whose figures and files it reads; argv[0] is the command with
    // which it starts the probes.
    PrintSummary(argv[0]);
    return 0;
}
