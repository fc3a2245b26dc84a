// The long-path handler is one for every thread of the process: threads that
// ask for it at once, when there is none yet, all get the same one, and its
// calls answer on each thread for that thread's own files.
#include "filemeta/KxLongPathHandler.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
