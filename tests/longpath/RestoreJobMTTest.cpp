// The restore job's destination and records, used from the ACL helper's
// threads while the main thread makes the handler again and names the
// destination again.
#include "filemeta/KxLongPathHandler.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(RestoreJobMT, StepsOnOtherThreadsWhileTheHandlerIsMadeAgain)
{
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    const std::string dest = std::string(real) + "/dest", other = std::string(real) + "/other";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    for (int i = 0; i < 4; ++i) {
        int fd = handler->openRestoreFile_long(dest + "/sub/f" + std::to_string(i), nullptr, true);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const std::string file = dest + "/sub/f" + std::to_string(t);
            struct utimbuf times = {1000000000, 1000000000};
            for (int i = 0; i < kRounds; ++i) {
                bool byPath = false;
                int fd = KxLongPathHandler::OpenRestoredItem(file, "", byPath);
                if (fd < 0) ++failures;
                if (fd >= 0) close(fd);
                std::string name;
                fd = KxLongPathHandler::OpenRestoreFolder(file, "", name);
                if (fd < 0) ++failures;
                if (fd >= 0) close(fd);
                if (KxLongPathHandler::SetRestoredTimes(file, &times) != 0) ++failures;
            }
        });
    }
    // The main thread: the handler made again, the destination named again
    // (kept), and another named and the first again (replaced): a step
    // that took the held descriptor keeps it open meanwhile.
    for (int i = 0; i < kRounds; ++i) {
        KxLongPathHandler::ReleaseHandler();
        handler = KxLongPathHandler::GetHandler();
        if (handler == nullptr || KxLongPathHandler::SetJobDestination(i % 10 == 0 ? other : dest) != 0) ++failures;
        int fd = handler == nullptr ? -1 : handler->openRestoreFile_long(dest + "/sub/f3", nullptr, true, dest);
        if (fd < 0) ++failures;
        if (fd >= 0) close(fd);
        if (handler != nullptr && handler->chmod_long(dest + "/sub/f3", 0600) != 0) ++failures;
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    KxLongPathHandler::SetJobDestination("");
    KxLongPathHandler::ReleaseHandler();
}

// Two restores at once, one a thread, into two destinations, each holding
// a folder every user may write (where a step on a file the job does not
// know is refused): each file's data step names its destination, its owner
// and mode steps follow; each restore ends its own job when done, while the
// other goes on. Every step passes and lands.
TEST(RestoreJobMT, TwoRestoresOnTwoThreadsKeepTheirOwnJobs)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    ASSERT_EQ(0, chmod(real, 0755));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    constexpr int kFiles = 300;
    const std::string dests[2] = {std::string(real) + "/one", std::string(real) + "/two"};
    for (const std::string& dest : dests) {
        ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dest + "/shared").c_str(), 0777));
        ASSERT_EQ(0, chmod((dest + "/shared").c_str(), 0777));
    }
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const std::string& dest = dests[t];
            const unsigned owner = 4000 + static_cast<unsigned>(t);
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = dest + "/shared/f" + std::to_string(i);
                int fd = handler->openRestoreFile_long(file, nullptr, true, dest);
                if (fd < 0 || write(fd, "x", 1) != 1) ++refused;
                if (fd >= 0) close(fd);
                if (handler->chown_long(file, owner, owner) != 0) ++refused;
                if (handler->chmod_long(file, 0640) != 0) ++refused;
            }
            KxLongPathHandler::EndJob(dest);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, refused.load());
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            struct stat status;
            const std::string file = dests[t] + "/shared/f" + std::to_string(i);
            ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
            EXPECT_EQ(4000u + static_cast<unsigned>(t), status.st_uid) << file;
            EXPECT_EQ(0640u, status.st_mode & 07777) << file;
        }
    }
    KxLongPathHandler::SetJobDestination("");
    KxLongPathHandler::ReleaseHandler();
}

} // namespace
