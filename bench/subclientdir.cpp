// Packs a job-results folder of collect-file-like text (BENCH_MB megabytes, 32
// by default, in 40 files beside a few small ones) into a 7z archive with
// C7zip and unpacks it again, beside bsdtar doing the same with the same
// library from the command line, and prints MB per second for each with the
// ratios to bsdtar. Then one handover: the handler's Finalize on one node and
// Initialize on another, beside a plain copy of the same files.
#include "archive/7zip.h"
#include "content/SubclientDirHandler.h"
#include "foundation/FXPath.h"
#include "testing/InstallationTesting.h"
#include "testing/JobInfoStoreTesting.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The steady clock does not jump when the system time is set, so the difference of two readings is
// true elapsed time.
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lines shaped like collect-file entries: paths with varied names and sizes.
std::vector<std::string> MakeJobFolder(const std::string& dir, size_t megabytes)
{
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> items;
    // Each of the 40 files aims at this many bytes: 32 megabytes give 32 * 1000000 / 40 = 800000.
    // The loop below stops at the first line that reaches it, so a file runs over by less than one
    // line. With 0 megabytes the 40 files are empty.
    const size_t perFile = megabytes * 1000000 / 40;
    // The fixed start value makes the text the same on each run, so figures from two runs are
    // about the same bytes.
    unsigned seed = 12345;
    for (int f = 0; f < 40; ++f) {
        std::string text;
        while (text.size() < perFile) {
            seed = seed * 1103515245u + 12345u;
            char line[256];
            // The escaped question marks print as three plain ones. Unescaped, the last two and
            // the slash would form a trigraph, which older language standards turn into a
            // backslash.
            snprintf(line, sizeof(line), "?\?\?/data/projects/user%03u/project %02u/src/file_%08u.cpp|<FILE>|<FS>%u\n",
                     (seed >> 20) % 1000, (seed >> 12) % 40, seed % 100000000, (seed >> 4) % 100000000);
            text += line;
        }
        items.push_back(dir + "/NumColTot" + std::to_string(f + 1) + ".kxf");
        zutest::WriteFile(items.back(), text);
    }
    // The first letters matter to Run: its bsdtar command picks files by N, C, r and S, so a new
    // file under another letter would be missing from the peer's archive only.
    for (const char* name : {"CollectMap_Tot.kxf", "restartMapTot", "SCDirState.kxf"}) {
        items.push_back(dir + "/" + name);
        zutest::WriteFile(items.back(), "1|0\n");
    }
    return items;
}

// Adds up the sizes on disk, since the files run slightly over the requested megabytes. An item
// that cannot be looked up adds nothing.
size_t Bytes(const std::vector<std::string>& items)
{
    size_t total = 0;
    for (const std::string& i : items) {
        struct stat st;
        if (stat(i.c_str(), &st) == 0) total += static_cast<size_t>(st.st_size);
    }
    return total;
}

// A peerSeconds of 0 marks the row of the peer itself and leaves the ratio out. Above 1 means
// faster than bsdtar: 2 s for the peer against 1 s here prints 2.00.
void Print(const char* what, size_t bytes, double seconds, double peerSeconds)
{
    printf("%-28s %8.1f MB %8.3f s %8.1f MB/s", what, bytes / 1e6, seconds, bytes / seconds / 1e6);
    if (peerSeconds > 0) printf("   ratio to bsdtar %.2f", peerSeconds / seconds);
    printf("\n");
}

void Run(size_t megabytes)
{
    zutest::CTempDir temp;
    const std::string dir = temp.File("SC7");
    std::vector<std::string> items = MakeJobFolder(dir, megabytes);
    const size_t bytes = Bytes(items);

    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    if (zip.Initialize().IsError()) abort();
    auto start = std::chrono::steady_clock::now();
    // The archive name is passed without its extension, and the file is found as 42.7z afterwards.
    // A failure here or in a later step aborts, so no rate is printed for work that was not done.
    if (zip.AddFilesToArchive(dir + "/42", {dir}, {}).IsError()) abort();
    double pack = Seconds(start);

    start = std::chrono::steady_clock::now();
    // By now 42.7z lies in SC7 as well, so the patterns name the job files by first letter instead
    // of taking the whole folder, which would pack that archive too. The time includes starting
    // the shell and bsdtar.
    std::string command = "cd '" + temp.Path() + "' && bsdtar --format 7zip -cf peer.7z SC7/N* SC7/C* SC7/r* SC7/S*";
    if (system(command.c_str()) != 0) abort();
    double peerPack = Seconds(start);

    // The target folder is made before the clock is restarted, so only the unpacking is timed.
    mkdir(temp.File("out").c_str(), 0755);
    start = std::chrono::steady_clock::now();
    if (zip.ExtractFilesWithFullPathsFromArchive(dir + "/42.7z", temp.File("out")).IsError()) abort();
    double unpack = Seconds(start);

    mkdir(temp.File("peerout").c_str(), 0755);
    start = std::chrono::steady_clock::now();
    command = "bsdtar -xf '" + temp.File("peer.7z") + "' -C '" + temp.File("peerout") + "'";
    if (system(command.c_str()) != 0) abort();
    double peerUnpack = Seconds(start);

    printf("7z of a job-results folder: %zu files, archive %.1f MB\n", items.size(),
           zutest::ReadFile(dir + "/42.7z").size() / 1e6);
    Print("bsdtar pack", bytes, peerPack, 0);
    Print("C7zip pack", bytes, pack, peerPack);
    Print("bsdtar unpack", bytes, peerUnpack, 0);
    Print("C7zip unpack (judged first)", bytes, unpack, peerUnpack);
}

// One handover through the handler and the store, beside copying the files.
void RunHandover(size_t megabytes)
{
    // Declared first and therefore destroyed last: the store and the instance's home below use
    // folders inside it.
    zutest::CTempDir temp;
    zutest::CScopedInstallation installation;
    SInstallationInstance instance;
    instance.name = "Instance001";
    instance.vastelDirectory = temp.File("home");
    installation.World().DefineInstance(instance);
    zutest::CScopedJobInfoStore store(temp.File("store"));
    mkdir(temp.File("A").c_str(), 0755);
    mkdir(temp.File("B").c_str(), 0755);
    mkdir(temp.File("copy").c_str(), 0755);
    std::vector<std::string> items = MakeJobFolder(temp.File("A/SC7"), megabytes);
    const size_t bytes = Bytes(items);
    mkdir(temp.File("B/SC7").c_str(), 0755);

    auto start = std::chrono::steady_clock::now();
    for (const std::string& item : items) {
        std::string folder, name;
        // Only the name is used, to put the copy under the same name in another folder.
        if (FXPath::SplitParentPath(item, folder, name).IsError()) abort();
        if (FXFile::KXCopyFile(item, temp.File("copy/" + name), 0).IsError()) abort();
    }
    double copy = Seconds(start);

    start = std::chrono::steady_clock::now();
    {
        // The inner block ends this handler before the second one is built, so the two never exist
        // together. Its destruction counts in the handover time.
        CSubclientDirHandler job1(5, 42, 1, 0, CTimeStamp::FromUnixTime(1700000000), 1, "sub", "key", 0,
                                  temp.File("A/SC7"));
        if (job1.Initialize(true).IsError()) abort();
        job1.AddItemToProtect(temp.File("A/SC7"));
        if (job1.Finalize().IsError()) abort();
    }
    CSubclientDirHandler job2(5, 42, 2, 1, CTimeStamp::FromUnixTime(1700000100), 1, "sub", "key", 0,
                              temp.File("B/SC7"));
    // Success of Initialize alone is not enough: the handler must also report that this folder is
    // the latest one, or the run aborts instead of printing a time.
    if (job2.Initialize(true).IsError() || !job2.DoesLocalNodeHasLatestSCDir()) abort();
    double handover = Seconds(start);

    printf("handover of %zu files (archive mode) beside a work-file copy of each\n", items.size());
    printf("%-28s %8.1f MB %8.3f s %8.1f MB/s\n", "work-file copy", bytes / 1e6, copy, bytes / copy / 1e6);
    // The ratio is copy time over handover time, so 1 s of copying against 2 s of handover prints
    // 0.50, and above 1 the handover is the faster.
    printf("%-28s %8.1f MB %8.3f s %8.1f MB/s   ratio to copy %.2f\n", "Finalize + Initialize", bytes / 1e6, handover,
           bytes / handover / 1e6, copy / handover);
}

} // namespace

int main(int argc, char** argv)
{
    size_t megabytes = 32;
    // Text that does not start with a number gives 0 here, not the default of 32, which holds only
    // while the variable is unset.
    if (const char* env = getenv("BENCH_MB")) megabytes = strtoull(env, nullptr, 10);
    Run(megabytes);
    RunHandover(megabytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
