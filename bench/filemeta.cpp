// Reading and applying a file's metadata over a tree of files (10,000 by
// default, BENCH_FILEMETA_FILES), each with an access ACL and two user
// attributes: the helper beside getfacl -R and getfattr -R over the same tree
// and a bare loop of the same system calls; applying the blocks to a copy of
// the tree beside setfacl --restore, setfattr --restore and a bare loop, and
// to files restored anew (their data step first) that carry none yet.
// Reports files per second (items_per_second), the heap a helper holds
// after reading one file (HeapPerFile, bytes) and what a restore job keeps
// of each folder and file it made (BytesPerFolder, BytesPerFile; the
// resident memory it costs, RssPerFolder, RssPerFile).
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/Unix/KxFsACL.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

size_t FileCount()
{
    const char* text = getenv("BENCH_FILEMETA_FILES");
    long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 10000;
}

struct SLibAcl {
    void* handle = dlopen("libacl.so.1", RTLD_LAZY);
    acl_t (*fromText)(const char*) = reinterpret_cast<acl_t (*)(const char*)>(dlsym(handle, "acl_from_text"));
    int (*setFile)(const char*, int, acl_t) = reinterpret_cast<int (*)(const char*, int, acl_t)>(dlsym(handle, "acl_set_file"));
    int (*aclFree)(void*) = reinterpret_cast<int (*)(void*)>(dlsym(handle, "acl_free"));
};

SLibAcl& LibAcl()
{
    static SLibAcl lib;
    return lib;
}

void MakeTree(const std::string& root, size_t n, bool withMetadata)
{
    mkdir(root.c_str(), 0755);
    acl_t acl = LibAcl().fromText("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    for (size_t i = 0; i < n; ++i) {
        std::string folder = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) mkdir(folder.c_str(), 0755);
        std::string path = folder + "/f" + std::to_string(i);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
        if (!withMetadata) continue;
        LibAcl().setFile(path.c_str(), 0x8000, acl);
        setxattr(path.c_str(), "user.one", "first value", 11, 0);
        setxattr(path.c_str(), "user.two", "second value", 12, 0);
    }
    LibAcl().aclFree(acl);
}

std::vector<std::string> Paths(const std::string& root, size_t n)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i) paths.push_back(root + "/d" + std::to_string(i / 1000) + "/f" + std::to_string(i));
    return paths;
}

struct STree {
    zutest::CTempDir dir;
    size_t n = FileCount();
    std::string source = dir.File("source");
    std::string copy = dir.File("copy");
    std::vector<std::string> sources, copies;
    std::vector<std::string> blocks;
    STree()
    {
        MakeTree(source, n, true);
        MakeTree(copy, n, false);
        sources = Paths(source, n);
        copies = Paths(copy, n);
        for (const std::string& p : sources) {
            std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
            h->get(p.c_str(), true, nullptr);
            std::string block(h->getNetworkBufferSize(), '\0');
            h->toNetworkBuffer(&block[0], block.size());
            blocks.push_back(block);
        }
    }
};

STree& Tree()
{
    static STree tree;
    return tree;
}

int Run(const std::vector<std::string>& argv, const std::string& input = "", const std::string& output = "/dev/null")
{
    pid_t pid = fork();
    if (pid == 0) {
        int in = input.empty() ? open("/dev/null", O_RDONLY) : open(input.c_str(), O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void BM_HelperGetAndPack(benchmark::State& state)
{
    STree& t = Tree();
    size_t heap = 0;
    for (auto _ : state) {
        for (const std::string& p : t.sources) {
            size_t before = mallinfo2().uordblks;
            std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
            h->get(p.c_str(), true, nullptr);
            heap = mallinfo2().uordblks - before;
            std::vector<char> block(h->getNetworkBufferSize());
            benchmark::DoNotOptimize(h->toNetworkBuffer(block.data(), block.size()));
        }
    }
    state.SetItemsProcessed(state.iterations() * t.n);
    state.counters["HeapPerFile"] = static_cast<double>(heap);
    state.counters["BlockBytes"] = static_cast<double>(t.blocks[0].size());
}

void BM_BareListGetFlags(benchmark::State& state)
{
    STree& t = Tree();
    char names[1024], value[16384];
    for (auto _ : state) {
        for (const std::string& p : t.sources) {
            ssize_t listed = llistxattr(p.c_str(), names, sizeof names);
            for (ssize_t o = 0; o < listed; o += strlen(names + o) + 1)
                benchmark::DoNotOptimize(lgetxattr(p.c_str(), names + o, value, sizeof value));
            int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW);
            int flags = 0;
            benchmark::DoNotOptimize(ioctl(fd, FS_IOC_GETFLAGS, &flags));
            close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations() * t.n);
}

void BM_GetfaclRecursive(benchmark::State& state)
{
    STree& t = Tree();
    for (auto _ : state) Run({"getfacl", "-R", "--absolute-names", t.source});
    state.SetItemsProcessed(state.iterations() * t.n);
}

void BM_GetfattrRecursive(benchmark::State& state)
{
    STree& t = Tree();
    for (auto _ : state) Run({"getfattr", "-R", "--absolute-names", "-d", "-m", "-", t.source});
    state.SetItemsProcessed(state.iterations() * t.n);
}

// Names the restore job's destination ("" ends the job), where the helper
// can: a head without the call holds no job and reaches each file from "/",
// so that this file builds against the older heads it is compared with.
template <typename THelper>
auto NameRestoreJob(THelper* helper, const std::string& destination, int)
    -> decltype(helper->setRestoreDestination(destination), void())
{
    helper->setRestoreDestination(destination);
}
template <typename THelper>
void NameRestoreJob(THelper*, const std::string&, long)
{
}

void NameRestoreJob(const std::string& destination)
{
    std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
    NameRestoreJob(helper.get(), destination, 0);
}

// Each file's block applied by a new helper, as a restore does. A restore
// job names its destination once and every file is reached from it; with
// none named, each file is reached from "/".
void HelperUnpackAndSet(benchmark::State& state, const std::string& destination)
{
    STree& t = Tree();
    NameRestoreJob(destination);
    for (auto _ : state) {
        for (size_t i = 0; i < t.n; ++i) {
            std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
            std::string& block = t.blocks[i];
            h->fromNetworkBuffer(&block[0], block.size(), 0x0100000000000000ULL);
            benchmark::DoNotOptimize(h->set(t.copies[i].c_str(), false));
        }
    }
    NameRestoreJob("");
    state.SetItemsProcessed(state.iterations() * t.n);
}

void BM_HelperUnpackAndSet(benchmark::State& state) { HelperUnpackAndSet(state, Tree().copy); }
void BM_HelperUnpackAndSetNoDestination(benchmark::State& state) { HelperUnpackAndSet(state, ""); }

// Each file restored as a restore does: its data step (made through the
// handler below the destination, its bytes written), then a new helper
// applies its block, so that every set meets a new file with no attributes
// yet. Each iteration is a restore job of its own into a new destination
// folder, whose folders and files the library makes: no name is made again
// where one was removed, so a file system's reuse of freed entries is not
// measured. The job is ended and the trees are removed untimed.
void BM_HelperUnpackAndSetFresh(benchmark::State& state)
{
    STree& t = Tree();
    const std::string rounds = t.dir.File("fresh");
    mkdir(rounds.c_str(), 0755);
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    const char bytes[] = "restored bytes\n";
    size_t failed = 0, round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NameRestoreJob("");
        const std::string destination = rounds + "/r" + std::to_string(round++);
        mkdir(destination.c_str(), 0755);
        const std::vector<std::string> paths = Paths(destination, t.n);
        state.ResumeTiming();
        for (size_t i = 0; i < t.n; ++i) {
            int fd = handler->openRestoreFile_long(paths[i], nullptr, true, destination);
            if (fd < 0 || write(fd, bytes, sizeof bytes - 1) != static_cast<ssize_t>(sizeof bytes - 1)) ++failed;
            if (fd >= 0) close(fd);
            std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
            std::string& block = t.blocks[i];
            h->fromNetworkBuffer(&block[0], block.size(), 0x0100000000000000ULL);
            if (h->set(paths[i].c_str(), false) != 0) ++failed;
        }
    }
    NameRestoreJob("");
    Run({"rm", "-rf", rounds});
    if (failed != 0) state.SkipWithError("a file was not restored or its metadata not applied");
    state.SetItemsProcessed(state.iterations() * t.n);
}

// A restore of BENCH_JOB_ITEMS empty files (1,000,000 by default) in
// folders of 1,000, in one of two orders, every step of which must pass:
// - file by file (argument 0): the folders made, each file's data step with
//   its owner and mode steps right after, every folder's mode at the end;
// - data first in other users' folders (argument 1): each folder made and
//   given to a user of its own as it is made, then all its files' data
//   steps, then every file's owner and mode steps.
// The heap the job holds grows by BytesPerFolder for each folder and
// BytesPerFile for each file (mallinfo2 at the end of each phase: the bytes
// in use, those of the blocks the allocator maps on its own included, which
// a large table is), and the process's resident memory by RssPerFolder and
// RssPerFile (what the allocator keeps of what it freed counts there too);
// run one order at a time under /usr/bin/time -v for the peak RSS.
void BM_RestoreJobRecords(benchmark::State& state)
{
    const char* text = getenv("BENCH_JOB_ITEMS");
    const size_t n = text != nullptr && atoll(text) > 0 ? static_cast<size_t>(atoll(text)) : 1000000;
    const size_t folders = (n + 999) / 1000;
    const bool dataFirst = state.range(0) != 0;
    zutest::CTempDir dir;
    const std::string destination = dir.File("dest");
    double perFolder = 0, perFile = 0, rssPerFolder = 0, rssPerFile = 0;
    size_t refused = 0;
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const auto resident = [] {
        long pages = 0, residentPages = 0;
        if (FILE* statm = fopen("/proc/self/statm", "r")) {
            if (fscanf(statm, "%ld %ld", &pages, &residentPages) != 2) residentPages = 0;
            fclose(statm);
        }
        return static_cast<double>(residentPages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    };
    const auto fileAt = [&destination](size_t i) {
        return destination + "/d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
    };
    const auto data = [&](KxLongPathHandler* handler, size_t i) {
        int fd = handler->openRestoreFile_long(fileAt(i), nullptr, true, destination);
        if (fd < 0) return false;
        close(fd);
        return true;
    };
    const auto metadata = [&](KxLongPathHandler* handler, size_t i) {
        if (handler->chown_long(fileAt(i), 4321, 4321) != 0) ++refused;
        if (handler->chmod_long(fileAt(i), 0640) != 0) ++refused;
    };
    for (auto _ : state) {
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        KxLongPathHandler::SetJobDestination(destination);
        const double before = inUse(), residentBefore = resident();
        for (size_t k = 0; k < folders; ++k) {
            std::string folder = destination + "/d" + std::to_string(k);
            if (KxLongPathHandler::CreateDirsIteratively_Long(&folder[0], nullptr, destination) != 1) ++refused;
            const unsigned owner = 5000 + static_cast<unsigned>(k);
            if (dataFirst && handler->chown_long(folder, owner, owner) != 0) ++refused;
        }
        const double madeFolders = inUse(), residentFolders = resident();
        for (size_t k = 0; k < folders; ++k) {
            const size_t first = k * 1000, last = std::min(n, first + 1000);
            for (size_t i = first; i < last; ++i) {
                if (!data(handler, i)) {
                    ++refused;
                } else if (!dataFirst) {
                    metadata(handler, i);
                }
            }
            if (dataFirst)
                for (size_t i = first; i < last; ++i) metadata(handler, i);
        }
        const double madeFiles = inUse(), residentFiles = resident();
        for (size_t k = 0; k < folders; ++k)
            if (handler->chmod_long(destination + "/d" + std::to_string(k), 0755) != 0) ++refused;
        perFolder = (madeFolders - before) / static_cast<double>(folders);
        perFile = (madeFiles - madeFolders) / static_cast<double>(n);
        rssPerFolder = (residentFolders - residentBefore) / static_cast<double>(folders);
        rssPerFile = (residentFiles - residentFolders) / static_cast<double>(n);
        KxLongPathHandler::EndJob(destination);
        KxLongPathHandler::ReleaseHandler();
    }
    if (refused != 0) state.SkipWithError((std::to_string(refused) + " steps refused").c_str());
    state.counters["BytesPerFolder"] = perFolder;
    state.counters["BytesPerFile"] = perFile;
    state.counters["RssPerFolder"] = rssPerFolder;
    state.counters["RssPerFile"] = rssPerFile;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// A dump of the source tree made by a tool, with its paths moved to the copy.
std::string DumpForCopy(STree& t, const std::vector<std::string>& dumpCommand, const std::string& name)
{
    std::string dump = t.dir.File(name);
    Run(dumpCommand, "", dump);
    std::string text = zutest::ReadFile(dump);
    for (size_t at = 0; (at = text.find(t.source, at)) != std::string::npos; at += t.copy.size())
        text.replace(at, t.source.size(), t.copy);
    zutest::WriteFile(dump, text);
    return dump;
}

void BM_SetfaclRestore(benchmark::State& state)
{
    STree& t = Tree();
    std::string dump = DumpForCopy(t, {"getfacl", "-R", "--absolute-names", t.source}, "acl.dump");
    for (auto _ : state) Run({"setfacl", "--restore=" + dump});
    state.SetItemsProcessed(state.iterations() * t.n);
}

void BM_SetfattrRestore(benchmark::State& state)
{
    STree& t = Tree();
    std::string dump = DumpForCopy(t, {"getfattr", "-R", "--absolute-names", "-d", "-m", "^user\\.", t.source}, "xattr.dump");
    for (auto _ : state) Run({"setfattr", "--restore=" + dump});
    state.SetItemsProcessed(state.iterations() * t.n);
}

void BM_BareSetLoop(benchmark::State& state)
{
    STree& t = Tree();
    acl_t acl = LibAcl().fromText("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    for (auto _ : state) {
        for (const std::string& p : t.copies) {
            LibAcl().setFile(p.c_str(), 0x8000, acl);
            lsetxattr(p.c_str(), "user.one", "first value", 11, 0);
            lsetxattr(p.c_str(), "user.two", "second value", 12, 0);
        }
    }
    LibAcl().aclFree(acl);
    state.SetItemsProcessed(state.iterations() * t.n);
}

BENCHMARK(BM_HelperGetAndPack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareListGetFlags)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetfaclRecursive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetfattrRecursive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HelperUnpackAndSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HelperUnpackAndSetFresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RestoreJobRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HelperUnpackAndSetNoDestination)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetfaclRestore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetfattrRestore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareSetLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
