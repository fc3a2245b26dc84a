// The long-path handler is one for every thread of the process: threads that
// ask for it at once, when there is none yet, all get the same one, and its
// calls answer on each thread for that thread's own files.
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/RestoreJob.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(LongPathHandlerMT, ThreadsThatAskAtOnceShareOneHandler)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        KxLongPathHandler::ReleaseHandler();
        std::atomic<int> waiting{kThreads};
        KxLongPathHandler* got[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (--waiting; waiting > 0;) {
                    // all ask at once
                }
                got[t] = KxLongPathHandler::GetHandler();
            });
        for (std::thread& thread : threads) thread.join();
        ASSERT_NE(nullptr, got[0]) << "round " << round;
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[0], got[t]) << "round " << round;
    }
    KxLongPathHandler::ReleaseHandler();
}

// A tree of one thread's own below root/t<index>, deeper than PATH_MAX: a
// file f, a link l and a folder sub holding a file g; and a file h in a
// folder root/s<index> beside it. With their inodes.
struct SOwnTree {
    std::string top, deep, linkTarget, side;
    ino_t file = 0, link = 0, sub = 0, subFile = 0, sideFile = 0;
};

// Made by descriptor, as no path call reaches that deep.
SOwnTree MakeOwnTree(const std::string& root, int index)
{
    SOwnTree tree;
    tree.top = root + "/t" + std::to_string(index);
    tree.deep = tree.top;
    tree.linkTarget = "target of thread " + std::to_string(index);
    EXPECT_EQ(0, mkdir(tree.top.c_str(), 0755));
    int at = open(tree.top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 45 && at >= 0; ++i) {
        const std::string name = std::to_string(100 + i) + std::string(97, static_cast<char>('a' + index));
        tree.deep += "/" + name;
        EXPECT_EQ(0, mkdirat(at, name.c_str(), 0755));
        int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
    }
    EXPECT_GT(tree.deep.size(), static_cast<size_t>(PATH_MAX));
    struct stat status;
    int fd = openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_EQ(0, fstat(fd, &status));
    tree.file = status.st_ino;
    close(fd);
    EXPECT_EQ(0, symlinkat(tree.linkTarget.c_str(), at, "l"));
    EXPECT_EQ(0, fstatat(at, "l", &status, AT_SYMLINK_NOFOLLOW));
    tree.link = status.st_ino;
    EXPECT_EQ(0, mkdirat(at, "sub", 0755));
    EXPECT_EQ(0, fstatat(at, "sub", &status, 0));
    tree.sub = status.st_ino;
    fd = openat(at, "sub/g", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_EQ(0, fstat(fd, &status));
    tree.subFile = status.st_ino;
    close(fd);
    close(at);
    tree.side = root + "/s" + std::to_string(index);
    EXPECT_EQ(0, mkdir(tree.side.c_str(), 0755));
    zutest::WriteFile(tree.side + "/h", "h");
    EXPECT_EQ(0, lstat((tree.side + "/h").c_str(), &status));
    tree.sideFile = status.st_ino;
    return tree;
}

ino_t InodeOf(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Each thread reads its own deep tree through the one handler, going from
// folder to folder at every call (and once a round out of the tree to a
// folder beside it, and back), and checks each answer against its own
// files: none may be another thread's, nor fail.
TEST(LongPathHandlerMT, ReadCallsOnSeveralThreadsAnswerForTheirOwnFiles)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 600;
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    std::vector<SOwnTree> trees;
    for (int t = 0; t < kThreads; ++t) trees.push_back(MakeOwnTree(real, t));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);

    std::atomic<int> waiting{kThreads};
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const SOwnTree& own = trees[t];
            const std::string file = own.deep + "/f", link = own.deep + "/l", sub = own.deep + "/sub";
            const std::string subFile = sub + "/g";
            auto check = [&](bool right, const char* call) {
                if (!right && wrong[t].empty()) wrong[t] = std::string(call) + ": " + strerror(errno);
                return right;
            };
            for (--waiting; waiting > 0;) {
                // all start at once
            }
            for (int round = 0; round < kRounds; ++round) {
                struct stat status;
                char target[256];
                check(handler->lstat_long(link, &status) == 0 && S_ISLNK(status.st_mode) && status.st_ino == own.link,
                      "lstat_long");
                check(handler->stat_long(subFile, &status) == 0 && status.st_ino == own.subFile, "stat_long");
                ssize_t length = handler->readlink_long(link, target, sizeof target);
                check(length >= 0 && std::string(target, static_cast<size_t>(length)) == own.linkTarget,
                      "readlink_long");
                int fd = handler->open_long(subFile, O_RDONLY | O_CLOEXEC);
                check(fd >= 0 && InodeOf(fd) == own.subFile, "open_long");
                if (fd >= 0) close(fd);
                DIR* folder = handler->opendir_long(sub);
                check(folder != nullptr && InodeOf(dirfd(folder)) == own.sub, "opendir_long");
                if (folder != nullptr) closedir(folder);
                struct statfs fs;
                check(handler->statfs_long(subFile, &fs) == 0, "statfs_long");
                FILE* stream = handler->fopen_long(file, "r");
                check(stream != nullptr && InodeOf(fileno(stream)) == own.file, "fopen_long");
                if (stream != nullptr) fclose(stream);
                check(handler->lstat_long(own.side + "/h", &status) == 0 && status.st_ino == own.sideFile,
                      "lstat_long beside");
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", wrong[t]) << "thread " << t;
    KxLongPathHandler::ReleaseHandler();
    for (const SOwnTree& tree : trees) zutest::RunProgram({"rm", "-rf", tree.top, tree.side});
}

// chdir_long moves the one working directory of the process: calls on
// several threads at once each get there (the last one's stays), and its
// walk stays whole.
// The descriptors the process has open, but the listing's own.
size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const struct dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;
}

// Under a soft limit of 64 descriptors the restore's budget of kept
// descriptors is 16, which the folders four threads' read calls would keep
// (8 each) pass, with no held file of a job to give back: each thread then
// keeps only the folder its call acts in. Every call still answers for its
// thread's own file, going down a chain of folders and up again; no more
// descriptors are counted than the budget, the process holds no more than
// the budget and the one folder of each thread beside what it held, and all
// are given back when the threads end.
TEST(LongPathHandlerMT, ReadCallsPastTheDescriptorBudgetKeepOnlyTheirFolder)
{
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 64) GTEST_SKIP() << "the hard limit is below 64";
    constexpr int kThreads = 4, kLevels = 12;
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    // Thread t's chain: real/t<t>/d0/.../d11, a file f in each.
    std::vector<std::vector<std::string>> files(kThreads);
    std::vector<std::vector<ino_t>> inodes(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::string folder = std::string(real) + "/t" + std::to_string(t);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        for (int level = 0; level < kLevels; ++level) {
            folder += "/d" + std::to_string(level);
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            files[t].push_back(folder + "/f");
            zutest::WriteFile(files[t].back(), "f");
            struct stat status;
            ASSERT_EQ(0, lstat(files[t].back().c_str(), &status));
            inodes[t].push_back(status.st_ino);
        }
    }
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    // A job begun reads the limit again; a first read call opens what the
    // walks keep for the process's life.
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(real));
    struct stat status;
    ASSERT_EQ(0, handler->stat_long(files[0][0], &status));
    EXPECT_EQ(16u, CRestoreJob::DescriptorBudget());
    const size_t before = OpenDescriptors(), keptBefore = CRestoreJob::DescriptorsKept();
    ASSERT_LT(before + 16 + kThreads + 16, 64u) << "too many descriptors open for the test";

    std::atomic<int> wrong{0}, overBudget{0}, arrived{0};
    std::atomic<bool> sampled{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const auto check = [&](int level) {
                struct stat found;
                if (handler->stat_long(files[t][level], &found) != 0 || found.st_ino != inodes[t][level]) ++wrong;
                if (CRestoreJob::DescriptorsKept() > CRestoreJob::DescriptorBudget()) ++overBudget;
            };
            for (int round = 0; round < 3; ++round) {
                for (int level = 0; level < kLevels; ++level) check(level);
                if (round == 0) {
                    // Each thread holds what it kept while the others do.
                    ++arrived;
                    while (!sampled.load()) std::this_thread::yield();
                }
                for (int level = kLevels - 1; level >= 0; --level) check(level);
            }
        });
    while (arrived.load() < kThreads) std::this_thread::yield();
    const size_t keptWhile = CRestoreJob::DescriptorsKept(), openWhile = OpenDescriptors();
    sampled = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, overBudget.load());
    EXPECT_LE(keptWhile, CRestoreJob::DescriptorBudget());
    EXPECT_LE(openWhile, before + (CRestoreJob::DescriptorBudget() - keptBefore) + kThreads);
    EXPECT_EQ(keptBefore, CRestoreJob::DescriptorsKept());
    EXPECT_EQ(before, OpenDescriptors());
    KxLongPathHandler::ReleaseHandler();
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
}

TEST(LongPathHandlerMT, ChdirLongOnSeveralThreadsKeepsItsWalkWhole)
{
    constexpr int kThreads = 3;
    zutest::CTempDir dir;
    char real[PATH_MAX], start[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    ASSERT_NE(nullptr, getcwd(start, sizeof start));
    std::vector<std::string> folders;
    for (int t = 0; t < kThreads; ++t)
        for (const char* sub : {"/a", "/a/b", "/c"}) {
            folders.push_back(std::string(real) + "/t" + std::to_string(t) + sub);
            ASSERT_EQ(0, system(("mkdir -p '" + folders.back() + "'").c_str()));
        }
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    std::atomic<int> waiting{kThreads}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (--waiting; waiting > 0;) {
                // all start at once
            }
            for (int round = 0; round < 1000; ++round)
                if (handler->chdir_long(folders[static_cast<size_t>(t * 3 + round % 3)]) != 0) ++failed;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failed.load());
    ASSERT_EQ(0, handler->chdir_long(folders[0]));
    char now[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(now, sizeof now));
    EXPECT_EQ(folders[0], now);
    KxLongPathHandler::ReleaseHandler();
    ASSERT_NE(nullptr, getcwd(now, sizeof now));
    EXPECT_STREQ(start, now);
}

} // namespace
