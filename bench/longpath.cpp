// The long-path handler's read calls (lstat_long, stat_long, readlink_long,
// opendir_long, a reading open_long) on one thread, as a restore looks at
// what stands in its tree: 1,000 files in one folder; 1,000 files in 100
// folders of a tree, folder after folder, below a named destination and
// with none (the whole tree's job); and files in two sibling folders deeper
// than PATH_MAX, taken in turn. Reports calls per second (items_per_second).
#include "filemeta/KxLongPathHandler.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The files a benchmark reads, and the links and folders beside them.
struct SReadTree {
    zutest::CTempDir dir;
    std::string root;
    std::vector<std::string> files; // in the order read
    std::string link, folder;

    SReadTree()
    {
        char real[PATH_MAX];
        root = realpath(dir.Path().c_str(), real) != nullptr ? real : dir.Path();
    }
    ~SReadTree() { zutest::RunProgram({"rm", "-rf", root + "/t"}); }
};

void MakeFile(int at, const std::string& name)
{
    int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// Folders made by descriptor below at, one per component of rest: the last.
int MakeFolders(int at, const std::string& rest)
{
    int current = fcntl(at, F_DUPFD_CLOEXEC, 0);
    for (size_t pos = 0; pos < rest.size() && current >= 0;) {
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        const std::string name = rest.substr(pos, end - pos);
        mkdirat(current, name.c_str(), 0755);
        int next = openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = next;
        pos = end + 1;
    }
    return current;
}

// Folders of files: each of folders (below root/t) gets perFolder files.
void Fill(SReadTree& tree, const std::vector<std::string>& folders, size_t perFolder, bool inTurn)
{
    int root = open(tree.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::vector<std::string>> each(folders.size());
    for (size_t k = 0; k < folders.size(); ++k) {
        int fd = MakeFolders(root, "t/" + folders[k]);
        for (size_t i = 0; i < perFolder; ++i) {
            MakeFile(fd, "f" + std::to_string(i));
            each[k].push_back(tree.root + "/t/" + folders[k] + "/f" + std::to_string(i));
        }
        if (k == 0) {
            symlinkat("target", fd, "link");
            mkdirat(fd, "sub", 0755);
            tree.link = tree.root + "/t/" + folders[k] + "/link";
            tree.folder = tree.root + "/t/" + folders[k] + "/sub";
        }
        close(fd);
    }
    close(root);
    for (size_t i = 0; i < perFolder * folders.size(); ++i) {
        // Folder after folder, or each folder in turn.
        const size_t k = inTurn ? i % folders.size() : i / perFolder;
        const size_t j = inTurn ? i / folders.size() : i % perFolder;
        tree.files.push_back(each[k][j]);
    }
}

// Each file: lstat_long, stat_long and a reading open_long; every tenth
// also readlink_long and opendir_long in the first folder.
void ReadAll(benchmark::State& state, SReadTree& tree, const std::string& destination)
{
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    if (!destination.empty()) KxLongPathHandler::SetJobDestination(destination);
    size_t failed = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < tree.files.size(); ++i) {
            const std::string& file = tree.files[i];
            struct stat status;
            if (handler->lstat_long(file, &status) != 0) ++failed;
            if (handler->stat_long(file, &status) != 0) ++failed;
            int fd = handler->open_long(file, O_RDONLY | O_CLOEXEC);
            if (fd < 0) ++failed;
            else close(fd);
            if (i % 10 != 0) continue;
            char target[64];
            if (handler->readlink_long(tree.link, target, sizeof target) != 6) ++failed;
            DIR* listing = handler->opendir_long(tree.folder);
            if (listing == nullptr) ++failed;
            else closedir(listing);
        }
    }
    KxLongPathHandler::SetJobDestination("");
    KxLongPathHandler::ReleaseHandler();
    if (failed != 0) state.SkipWithError((std::to_string(failed) + " calls failed").c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tree.files.size() * 3 +
                                                 state.iterations() * ((tree.files.size() + 9) / 10) * 2));
}

void BM_ReadCallsOneFolder(benchmark::State& state)
{
    SReadTree tree;
    Fill(tree, {"dest/one"}, 1000, false);
    ReadAll(state, tree, tree.root + "/t/dest");
}

// Arg: 1 with the destination named, 0 with none.
void BM_ReadCallsTree(benchmark::State& state)
{
    SReadTree tree;
    std::vector<std::string> folders;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) folders.push_back("dest/a" + std::to_string(a) + "/b" + std::to_string(b));
    Fill(tree, folders, 10, false);
    ReadAll(state, tree, state.range(0) != 0 ? tree.root + "/t/dest" : "");
}

void BM_ReadCallsDeepInTurn(benchmark::State& state)
{
    SReadTree tree;
    std::string deep = "dest";
    for (int i = 0; i < 45; ++i) deep += "/" + std::to_string(100 + i) + std::string(97, 'c');
    Fill(tree, {deep + "/x", deep + "/y"}, 50, true);
    ReadAll(state, tree, tree.root + "/t/dest");
}

} // namespace

BENCHMARK(BM_ReadCallsOneFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCallsTree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCallsDeepInTurn)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
