// The restore job's destination and records, used from the ACL helper's
// threads while the main thread makes the handler again and names the
// destination again.
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/RestoreJob.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// The real path of dir, which every user may enter; "" on failure.
std::string Entered(const zutest::CTempDir& dir)
{
    char real[PATH_MAX];
    if (realpath(dir.Path().c_str(), real) == nullptr || chmod(real, 0755) != 0) return std::string();
    return real;
}

// dir's folder dest (root's, 0755) holding the folder sub: dest, or "".
std::string DestinationWith(const zutest::CTempDir& dir, const char* sub)
{
    const std::string real = Entered(dir);
    const std::string dest = real + "/dest";
    if (real.empty() || mkdir(dest.c_str(), 0755) != 0 || mkdir((dest + "/" + sub).c_str(), 0755) != 0)
        return std::string();
    return dest;
}

// The main thread names the destination and ends its job, again and again,
// while three threads restore files into a folder of root's below it, each
// data step naming the destination too: a job ends on whichever thread lets
// it go last, and closes what it held while the steps of the next go on.
// Every step passes (no other user could have put anything there, whatever
// job serves it) and every file lands whole.
TEST(RestoreJobMT, AJobNamedAndEndedWhileStepsRunOnOtherThreads)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
    zutest::CTempDir dir;
    const std::string dest = DestinationWith(dir, "sub");
    ASSERT_FALSE(dest.empty());
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    constexpr int kThreads = 3, kFiles = 150;
    const auto fileOf = [&dest](int t, int i) {
        return dest + "/sub/t" + std::to_string(t) + "-" + std::to_string(i);
    };
    std::atomic<int> refused{0}, restoring{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = fileOf(t, i);
                const struct utimbuf times = {1000000000 + i, 1100000000 + i};
                int fd = handler->openRestoreFile_long(file, nullptr, true, dest);
                if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) ++refused;
                if (fd >= 0) close(fd);
                if (handler->chown_long(file, 4000, 4000) != 0 || handler->chmod_long(file, 0640) != 0 ||
                    KxLongPathHandler::SetRestoredTimes(file, &times) != 0)
                    ++refused;
            }
            --restoring;
        });
    }
    while (restoring.load() > 0) {
        if (KxLongPathHandler::SetJobDestination(dest) != 0) ++refused;
        KxLongPathHandler::EndJob(dest);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, refused.load());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = fileOf(t, i);
            struct stat status;
            ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
            EXPECT_EQ(4000u, status.st_uid) << file;
            EXPECT_EQ(0640u, status.st_mode & 07777) << file;
            EXPECT_EQ(1100000000 + i, status.st_mtime) << file;
            EXPECT_EQ(file, zutest::ReadFile(file)) << file;
        }
    }
    KxLongPathHandler::EndJob(dest);
    KxLongPathHandler::ReleaseHandler();
}

// The main thread ends every job and names the destination again, again
// and again, while three threads restore set-id programs below it: data,
// mode 06755, and for every other file an owner step giving it to nobody.
// A job ended between a file's mode and owner steps gives nothing: no
// file, then or after the last job's end, is root's and set-id.
TEST(RestoreJobMT, AJobEndedOnAnotherThreadBetweenAFilesStepsGivesNoSetIdBit)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
    zutest::CTempDir dir;
    const std::string dest = DestinationWith(dir, "bin");
    ASSERT_FALSE(dest.empty());
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    constexpr int kThreads = 3, kFiles = 100;
    const auto fileOf = [&dest](int t, int i) {
        return dest + "/bin/t" + std::to_string(t) + "-" + std::to_string(i);
    };
    const auto rootsAndSetId = [](const std::string& file) {
        struct stat status;
        return lstat(file.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_ISUID | S_ISGID)) != 0;
    };
    std::atomic<int> setIdRoot{0}, restoring{kThreads};
    std::vector<std::thread> threads;
    {
        zutest::CCaptureLog quiet(-1);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kFiles; ++i) {
                    const std::string file = fileOf(t, i);
                    int fd = handler->openRestoreFile_long(file, nullptr, true, dest);
                    if (fd >= 0) close(fd);
                    (void)handler->chmod_long(file, 06755);
                    if (rootsAndSetId(file)) ++setIdRoot;
                    if (i % 2 == 0) (void)handler->chown_long(file, 65534, 65534);
                    if (rootsAndSetId(file)) ++setIdRoot;
                }
                --restoring;
            });
        }
        while (restoring.load() > 0) {
            std::thread([] { KxLongPathHandler::EndJob(); }).join();
            KxLongPathHandler::SetJobDestination(dest);
        }
        for (std::thread& thread : threads) thread.join();
        KxLongPathHandler::EndJob();
    }
    EXPECT_EQ(0, setIdRoot.load());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(rootsAndSetId(fileOf(t, i))) << fileOf(t, i);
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
    const std::string real = Entered(dir);
    ASSERT_FALSE(real.empty());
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

// A destination dest of root's holding shared, which every user may write
// (where a step on a file the job does not know is refused).
class RestoreSharedMT : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(m_dir.Path().c_str(), real));
        ASSERT_EQ(0, chmod(real, 0755));
        m_dest = std::string(real) + "/dest";
        m_shared = m_dest + "/shared";
        ASSERT_EQ(0, mkdir(m_dest.c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_shared.c_str(), 0777));
        ASSERT_EQ(0, chmod(m_shared.c_str(), 0777));
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    void TearDown() override
    {
        KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler::ReleaseHandler();
    }
    bool Data(const std::string& file)
    {
        int fd = m_handler->openRestoreFile_long(file, nullptr, true, m_dest);
        const bool written = fd >= 0 && write(fd, "x", 1) == 1;
        if (fd >= 0) close(fd);
        return written;
    }
    bool OwnerAndMode(const std::string& file, unsigned owner)
    {
        return m_handler->chown_long(file, owner, owner) == 0 && m_handler->chmod_long(file, 0640) == 0;
    }
    // count files in shared, named prefix and a number.
    std::vector<std::string> Names(const std::string& prefix, int count) const
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(m_shared + "/" + prefix + std::to_string(i));
        return names;
    }
    // Every file of names has owner and mode 0640.
    void ExpectLanded(const std::vector<std::string>& names, unsigned owner)
    {
        for (const std::string& file : names) {
            struct stat status;
            ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
            EXPECT_EQ(owner, status.st_uid) << file;
            EXPECT_EQ(0640u, status.st_mode & 07777) << file;
        }
    }

    zutest::CTempDir m_dir;
    std::string m_dest, m_shared;
    KxLongPathHandler* m_handler = nullptr;
};

// One thread does the data steps; a second gives each file its owner and
// mode as it comes through a queue, however far behind.
TEST_F(RestoreSharedMT, MetadataOnAnotherThreadThroughAQueue)
{
    const std::vector<std::string> names = Names("f", 400);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::string> queue; // guarded by lock
    bool done = false;             // guarded by lock
    std::atomic<int> refused{0};
    std::thread metadata([&] {
        for (;;) {
            std::string file;
            {
                std::unique_lock<std::mutex> held(lock);
                ready.wait(held, [&] { return done || !queue.empty(); });
                if (queue.empty()) return;
                file = queue.front();
                queue.pop_front();
            }
            if (!OwnerAndMode(file, 4321)) ++refused;
        }
    });
    for (const std::string& file : names) {
        if (!Data(file)) ++refused;
        std::lock_guard<std::mutex> held(lock);
        queue.push_back(file);
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> held(lock);
        done = true;
        ready.notify_one();
    }
    metadata.join();
    EXPECT_EQ(0, refused.load());
    ExpectLanded(names, 4321);
}

// A pool's worker made shared/f and lives on; another restores f again,
// then its owner and mode: they take the newer file.
TEST_F(RestoreSharedMT, AFileRestoredAgainOnAnotherThreadTakesItsSteps)
{
    const std::string file = m_shared + "/f";
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0; // guarded by lock: 1 the first made, 2 the second done
    bool first = false;
    std::thread worker([&] {
        first = Data(file);
        std::unique_lock<std::mutex> held(lock);
        stage = 1;
        changed.notify_all();
        changed.wait(held, [&] { return stage == 2; });
    });
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return stage == 1; });
    }
    bool second = false;
    std::thread again([&] { second = Data(file) && OwnerAndMode(file, 4321); });
    again.join();
    {
        std::lock_guard<std::mutex> held(lock);
        stage = 2;
        changed.notify_all();
    }
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    ExpectLanded({file}, 4321);
}

// The process's open descriptors but the two the walks keep for the
// process's life once a step first needs them (the mount table, watched
// for changes, and the process's folder of descriptors), whichever step of
// whichever test came first.
size_t OpenDescriptors()
{
    const std::string proc = "/proc/" + std::to_string(getpid());
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[PATH_MAX];
            const std::string name = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t size = readlink(name.c_str(), target, sizeof target - 1);
            const std::string to = size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
            if (to != proc + "/mountinfo" && to != proc + "/fd") ++count;
        }
        closedir(dir);
    }
    return count - 1; // the listing's own
}

// How many of count descriptors more the caller can open (closed again).
size_t Openable(size_t count)
{
    std::vector<int> mine;
    for (size_t i = 0; i < count; ++i) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        mine.push_back(fd);
    }
    for (int fd : mine) close(fd);
    return mine.size();
}

// A pool of 64 threads under the common limit of 1,024 descriptors, each
// restoring files of its own: no step runs out of descriptors, the job
// holds no more than its budget, and when the pool is done the caller may
// open what the job does not hold.
TEST_F(RestoreSharedMT, HeldDescriptorsStayWithinTheBudgetOfAPool)
{
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1024";
    struct rlimit common = saved;
    common.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &common));
    const size_t before = OpenDescriptors();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    constexpr int kThreads = 64, kFiles = 24;
    std::atomic<int> refused{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = m_shared + "/t" + std::to_string(t) + "-" + std::to_string(i);
                if (!Data(file) || !OwnerAndMode(file, 4321)) ++refused;
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(0, refused.load());
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Current(m_shared + "/t0-0");
    ASSERT_EQ(m_dest, job->Destination());
    EXPECT_EQ(256u, job->DescriptorBudget());
    EXPECT_LE(job->HeldDescriptors(), job->DescriptorBudget());
    // The threads are gone: their kept folders with them.
    EXPECT_LE(OpenDescriptors(), before + 1 + job->DescriptorBudget());
    EXPECT_EQ(600u, Openable(600));
    job.reset();
    KxLongPathHandler::EndJob(m_dest);
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
}

// Eight restores at once under the common limit of 1,024 descriptors, one a
// thread, each into a destination of its own with seven folders, while a
// ninth thread reads their files through the read calls: the jobs and the
// read calls keep one budget between them (the oldest held file of any
// job given back first), so every file lands with its owner and mode, no
// read runs out of descriptors, and once the restores are done, their jobs
// still open, the caller opens all that the budget leaves it.
TEST(RestoreJobMT, EightDestinationsAtOnceShareOneBudget)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1024";
    zutest::CTempDir dir;
    const std::string real = Entered(dir);
    ASSERT_FALSE(real.empty());
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    constexpr int kDestinations = 8, kFiles = 300, kFolders = 7;
    std::vector<std::string> dests;
    for (int t = 0; t < kDestinations; ++t) {
        dests.push_back(std::string(real) + "/dest" + std::to_string(t));
        ASSERT_EQ(0, mkdir(dests.back().c_str(), 0755));
    }
    const auto fileOf = [&dests](int t, int i) {
        return dests[t] + "/sub" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
    };
    struct rlimit common = saved;
    common.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &common));
    const size_t before = OpenDescriptors(), keptBefore = CRestoreJob::DescriptorsKept();
    std::atomic<int> refused{0}, readFailed{0}, restoring{kDestinations};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDestinations; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = fileOf(t, i);
                int fd = handler->openRestoreFile_long(file, nullptr, true, dests[t]);
                if (fd < 0 || write(fd, "x", 1) != 1) ++refused;
                if (fd >= 0) close(fd);
                const unsigned owner = 4000 + static_cast<unsigned>(t);
                if (handler->chown_long(file, owner, owner) != 0 || handler->chmod_long(file, 0640) != 0) ++refused;
            }
            --restoring;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; restoring.load() > 0 || round < 2; ++round) {
            for (int t = 0; t < kDestinations; ++t) {
                for (int i = 0; i < kFiles; i += 13) {
                    struct stat status;
                    if (handler->lstat_long(fileOf(t, i), &status) != 0 && errno != ENOENT) ++readFailed;
                }
            }
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0, readFailed.load());
    EXPECT_EQ(256u, CRestoreJob::DescriptorBudget());
    EXPECT_LE(CRestoreJob::DescriptorsKept(), CRestoreJob::DescriptorBudget());
    // Beside what was open before: the destinations held and the budget,
    // and a few for this count and the log.
    const size_t left = 1024 - before - kDestinations - CRestoreJob::DescriptorBudget() - 8;
    EXPECT_EQ(left, Openable(left));
    for (int t = 0; t < kDestinations; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            struct stat status;
            const std::string file = fileOf(t, i);
            ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
            EXPECT_EQ(4000u + static_cast<unsigned>(t), status.st_uid) << file;
            EXPECT_EQ(0640u, status.st_mode & 07777) << file;
        }
    }
    for (const std::string& dest : dests) KxLongPathHandler::EndJob(dest);
    EXPECT_EQ(keptBefore, CRestoreJob::DescriptorsKept());
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    KxLongPathHandler::ReleaseHandler();
}

// The soft limit of descriptors lowered to the common 1,024 (or to limit)
// while it lives, and put back however the test ends.
class CCommonDescriptorLimit {
public:
    explicit CCommonDescriptorLimit(rlim_t limit = 1024)
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
        if (m_saved.rlim_max != RLIM_INFINITY && m_saved.rlim_max < limit) return;
        struct rlimit common = m_saved;
        common.rlim_cur = limit;
        m_set = setrlimit(RLIMIT_NOFILE, &common) == 0;
    }
    ~CCommonDescriptorLimit()
    {
        if (m_set) setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    CCommonDescriptorLimit(const CCommonDescriptorLimit&) = delete;
    CCommonDescriptorLimit& operator=(const CCommonDescriptorLimit&) = delete;
    bool Set() const { return m_set; }

private:
    struct rlimit m_saved = {};
    bool m_set = false;
};

// Under a limit of 256 descriptors, three threads write the data of files
// in folders of root's, and the job holds more files than the budget's 64:
// each data step's held file makes the budget give back the oldest held
// ones, four at once (closed in one call where their numbers run on).
// Meanwhile two threads give the owner, mode and times of the oldest files
// the job still holds, again and again, acting through those very files
// (lent to them, so closed only at their last return), and a sixth opens
// files of its own (by openat, as the steps open theirs), which take the
// numbers given back. Every step passes and lands on its own file, no file
// of the sixth thread's changes, and once the job ends every descriptor it
// kept is closed.
TEST(RestoreJobMT, TheBudgetGivesBackHeldFilesWhileStepsRunOnOtherThreads)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the owner steps give files away";
    zutest::CTempDir dir;
    const std::string real = Entered(dir);
    ASSERT_FALSE(real.empty());
    const std::string dest = real + "/dest", others = real + "/others";
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_EQ(0, mkdir(others.c_str(), 0700));
    constexpr int kWriters = 3, kFiles = 80, kOthers = 32;
    constexpr size_t kBudget = 64;
    for (int t = 0; t < kWriters; ++t) ASSERT_EQ(0, mkdir((dest + "/sub" + std::to_string(t)).c_str(), 0755));
    const auto fileOf = [&dest](int t, int i) {
        return dest + "/sub" + std::to_string(t) + "/f" + std::to_string(i);
    };
    const auto otherOf = [&others](int i) { return others + "/o" + std::to_string(i); };
    for (int i = 0; i < kOthers; ++i) {
        zutest::WriteFile(otherOf(i), "other " + std::to_string(i));
        ASSERT_EQ(0, chmod(otherOf(i).c_str(), 0600));
    }
    const CCommonDescriptorLimit limit(4 * kBudget);
    if (!limit.Set()) GTEST_SKIP() << "the hard limit is below 256";
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    const size_t before = OpenDescriptors(), keptBefore = CRestoreJob::DescriptorsKept();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    ASSERT_EQ(kBudget, CRestoreJob::DescriptorBudget());
    std::atomic<int> refused{0}, writing{kWriters}, othersFailed{0};
    std::mutex lock;
    std::vector<std::pair<int, int>> written; // guarded by lock: the files whose data is done, in turn
    const auto metadata = [&](int t, int i) {
        const std::string file = fileOf(t, i);
        const struct utimbuf times = {1000000000 + i, 1100000000 + i};
        if (handler->chown_long(file, 4000 + t, 4000 + t) != 0 || handler->chmod_long(file, 0640) != 0 ||
            KxLongPathHandler::SetRestoredTimes(file, &times) != 0)
            ++refused;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = fileOf(t, i);
                int fd = handler->openRestoreFile_long(file, nullptr, true, dest);
                if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) ++refused;
                if (fd >= 0) close(fd);
                std::lock_guard<std::mutex> held(lock);
                written.emplace_back(t, i);
            }
            --writing;
        });
    }
    for (size_t s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            while (writing.load() > 0) {
                std::pair<int, int> oldest{-1, -1};
                {
                    // The job holds the newest files written: the budget
                    // less the writers' kept folders and the four a give
                    // back frees. These are among the oldest it holds.
                    std::lock_guard<std::mutex> held(lock);
                    if (written.size() > kBudget) oldest = written[written.size() - kBudget + 4 + 2 * s];
                }
                if (oldest.first >= 0) metadata(oldest.first, oldest.second);
                else std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        while (writing.load() > 0) {
            std::vector<int> open;
            for (int i = 0; i < kOthers; ++i) {
                struct stat status;
                const int fd = openat(AT_FDCWD, otherOf(i).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || fstat(fd, &status) != 0) ++othersFailed;
                if (fd >= 0) open.push_back(fd);
            }
            for (int fd : open) close(fd);
        }
    });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kWriters; ++t)
        for (int i = 0; i < kFiles; ++i) metadata(t, i);
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0, othersFailed.load());
    EXPECT_LE(CRestoreJob::DescriptorsKept(), kBudget);
    for (int t = 0; t < kWriters; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = fileOf(t, i);
            struct stat status;
            ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
            EXPECT_EQ(4000u + static_cast<unsigned>(t), status.st_uid) << file;
            EXPECT_EQ(4000u + static_cast<unsigned>(t), status.st_gid) << file;
            EXPECT_EQ(0640u, status.st_mode & 07777) << file;
            EXPECT_EQ(1100000000 + i, status.st_mtime) << file;
            EXPECT_EQ(file, zutest::ReadFile(file)) << file;
        }
    }
    for (int i = 0; i < kOthers; ++i) {
        struct stat status;
        ASSERT_EQ(0, lstat(otherOf(i).c_str(), &status));
        EXPECT_EQ(0u, status.st_uid) << otherOf(i);
        EXPECT_EQ(0u, status.st_gid) << otherOf(i);
        EXPECT_EQ(0600u, status.st_mode & 07777) << otherOf(i);
        EXPECT_EQ("other " + std::to_string(i), zutest::ReadFile(otherOf(i)));
    }
    KxLongPathHandler::EndJob(dest);
    EXPECT_EQ(keptBefore, CRestoreJob::DescriptorsKept());
    EXPECT_EQ(before, OpenDescriptors());
    KxLongPathHandler::ReleaseHandler();
}

// What the backup gives the pool's file numbered n: five modes (set-id bits
// among them), three owners (root, another user, root with that user's
// group) and two orders of the mode and owner steps, counts without a
// common factor so that every mix comes round.
struct SPoolFile {
    explicit SPoolFile(int n)
        : mode(kModes[n % 5]), uid(kOwners[n % 3][0]), gid(kOwners[n % 3][1]), modeFirst(n % 2 == 1),
          times{1000000000 + n, 1100000000 + n}, data("data of " + std::to_string(n))
    {
    }
    static constexpr unsigned kModes[5] = {0640, 02755, 04750, 06711, 0755};
    static constexpr unsigned kOwners[3][2] = {{4242, 4242}, {0, 0}, {0, 4242}};
    unsigned mode, uid, gid;
    bool modeFirst;
    struct utimbuf times;
    std::string data;
};

// A restore's pool of 64 threads under the common limit of 1,024
// descriptors, into one destination or eight at once (eight threads each):
// each thread writes the data of its own folders, a whole folder at a
// time, and hands each folder on through a queue to another thread, which
// gives its files their owner, mode and times. Every file lands whole
// (set-id bits kept whichever step came first), no step runs out of
// descriptors, the caller opens what the budget leaves it, and when the
// jobs end what they held is closed.
TEST_F(RestoreSharedMT, ASixtyFourThreadPoolUnderALowLimitLosesNothing)
{
    // The pool's destinations lie beside dest.
    const std::string real = m_dest.substr(0, m_dest.rfind('/'));
    KxLongPathHandler* handler = m_handler;
    const CCommonDescriptorLimit limit;
    if (!limit.Set()) GTEST_SKIP() << "the hard limit is below 1024";
    constexpr int kThreads = 64, kFiles = 25;
    struct SShape {
        int destinations, folders; // folders of each destination
    };
    for (const SShape shape : {SShape{1, 40}, SShape{8, 16}}) {
        SCOPED_TRACE(std::to_string(shape.destinations) + " destinations");
        const int perDestination = kThreads / shape.destinations;
        std::vector<std::string> dests;
        for (int d = 0; d < shape.destinations; ++d) {
            dests.push_back(real + "/pool" + std::to_string(shape.destinations) + "-" + std::to_string(d));
            ASSERT_EQ(0, mkdir(dests.back().c_str(), 0755));
        }
        const auto number = [&](int d, int f, int i) { return (d * shape.folders + f) * kFiles + i; };
        const auto fileOf = [&](int d, int f, int i) {
            return dests[d] + "/sub" + std::to_string(f) + "/f" + std::to_string(number(d, f, i));
        };
        // Folder f's data is written by thread f of its destination's, its
        // metadata given by the thread half the destination's away.
        const auto dataThread = [&](int d, int f) { return d * perDestination + f % perDestination; };
        const auto metadataThread = [&](int d, int f) {
            return d * perDestination + (f % perDestination + perDestination / 2) % perDestination;
        };
        struct SInbox {
            std::mutex lock;
            std::condition_variable ready;
            std::deque<std::pair<int, int>> folders; // guarded by lock
            int expected = 0;
        };
        std::vector<SInbox> inboxes(kThreads);
        for (int d = 0; d < shape.destinations; ++d)
            for (int f = 0; f < shape.folders; ++f) ++inboxes[metadataThread(d, f)].expected;
        std::mutex failedLock;
        std::vector<std::string> failed; // guarded by failedLock
        std::atomic<int> outOfDescriptors{0};
        const auto fail = [&](const char* step, const std::string& file) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE) ++outOfDescriptors;
            std::lock_guard<std::mutex> held(failedLock);
            failed.push_back(std::string(step) + " " + file + ": " + strerror(error));
        };
        const auto metadata = [&](int d, int f) {
            for (int i = 0; i < kFiles; ++i) {
                const std::string file = fileOf(d, f, i);
                const SPoolFile wanted(number(d, f, i));
                if (wanted.modeFirst && handler->chmod_long(file, wanted.mode) != 0) fail("mode", file);
                if (handler->chown_long(file, wanted.uid, wanted.gid) != 0) fail("owner", file);
                if (!wanted.modeFirst && handler->chmod_long(file, wanted.mode) != 0) fail("mode", file);
                if (KxLongPathHandler::SetRestoredTimes(file, &wanted.times) != 0) fail("times", file);
            }
        };
        const size_t before = OpenDescriptors(), keptBefore = CRestoreJob::DescriptorsKept();
        std::vector<std::thread> pool;
        for (int g = 0; g < kThreads; ++g) {
            pool.emplace_back([&, g] {
                const int d = g / perDestination;
                SInbox& inbox = inboxes[g];
                int given = 0;
                const auto take = [&](bool wait) {
                    std::unique_lock<std::mutex> held(inbox.lock);
                    while (given < inbox.expected) {
                        if (inbox.folders.empty()) {
                            if (!wait) return;
                            inbox.ready.wait(held);
                            continue;
                        }
                        const std::pair<int, int> folder = inbox.folders.front();
                        inbox.folders.pop_front();
                        held.unlock();
                        metadata(folder.first, folder.second);
                        ++given;
                        held.lock();
                    }
                };
                for (int f = 0; f < shape.folders; ++f) {
                    if (dataThread(d, f) != g) continue;
                    for (int i = 0; i < kFiles; ++i) {
                        const std::string file = fileOf(d, f, i);
                        const std::string data = SPoolFile(number(d, f, i)).data;
                        int fd = handler->openRestoreFile_long(file, nullptr, true, dests[d]);
                        if (fd < 0) fail("data", file);
                        if (fd >= 0 && write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
                            fail("write", file);
                        if (fd >= 0) close(fd);
                    }
                    SInbox& next = inboxes[metadataThread(d, f)];
                    {
                        std::lock_guard<std::mutex> held(next.lock);
                        next.folders.emplace_back(d, f);
                    }
                    next.ready.notify_one();
                    take(false);
                }
                take(true);
            });
        }
        for (std::thread& thread : pool) thread.join();
        EXPECT_EQ(0, outOfDescriptors.load());
        EXPECT_TRUE(failed.empty()) << failed.size() << " steps failed, the first: "
                                    << (failed.empty() ? "" : failed.front());
        EXPECT_LE(CRestoreJob::DescriptorsKept(), CRestoreJob::DescriptorBudget());
        // Beside what was open before: the destinations held and the
        // budget, and a few for this count and the log.
        const size_t left = 1024 - before - dests.size() - CRestoreJob::DescriptorBudget() - 8;
        EXPECT_EQ(left, Openable(left));
        for (int d = 0; d < shape.destinations; ++d) {
            for (int f = 0; f < shape.folders; ++f) {
                for (int i = 0; i < kFiles; ++i) {
                    const std::string file = fileOf(d, f, i);
                    const SPoolFile wanted(number(d, f, i));
                    struct stat status;
                    ASSERT_EQ(0, lstat(file.c_str(), &status)) << file;
                    EXPECT_EQ(wanted.uid, status.st_uid) << file;
                    EXPECT_EQ(wanted.gid, status.st_gid) << file;
                    EXPECT_EQ(wanted.mode, status.st_mode & 07777) << file << (wanted.modeFirst ? ", mode first" : "");
                    EXPECT_EQ(wanted.times.actime, status.st_atime) << file;
                    EXPECT_EQ(wanted.times.modtime, status.st_mtime) << file;
                    EXPECT_EQ(wanted.data, zutest::ReadFile(file)) << file;
                }
            }
        }
        for (const std::string& dest : dests) KxLongPathHandler::EndJob(dest);
        EXPECT_EQ(keptBefore, CRestoreJob::DescriptorsKept());
        EXPECT_EQ(before, OpenDescriptors());
    }
}

// Two streams restore into one destination, each naming it on its thread:
// the first ends its stream and names the destination again while the
// second has its data done and its metadata still to come. The second's
// steps pass; the job ends with the last stream.
TEST_F(RestoreSharedMT, TwoStreamsIntoOneDestination)
{
    const std::vector<std::string> names = Names("b", 60);
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0; // guarded by lock: 1 the second's data done, 2 the first named it again
    std::atomic<int> refused{0};
    std::thread second([&] {
        if (KxLongPathHandler::SetJobDestination(m_dest) != 0) ++refused;
        for (const std::string& file : names)
            if (!Data(file)) ++refused;
        {
            std::unique_lock<std::mutex> held(lock);
            stage = 1;
            changed.notify_all();
            changed.wait(held, [&] { return stage == 2; });
        }
        for (const std::string& file : names)
            if (!OwnerAndMode(file, 4321)) ++refused;
        KxLongPathHandler::EndJob(m_dest);
    });
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    EXPECT_TRUE(Data(m_shared + "/a") && OwnerAndMode(m_shared + "/a", 4322));
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return stage == 1; });
    }
    KxLongPathHandler::EndJob(m_dest);
    EXPECT_EQ(m_dest, CRestoreJob::Current(m_shared + "/a")->Destination()) << "the second stream's job goes on";
    EXPECT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    {
        std::lock_guard<std::mutex> held(lock);
        stage = 2;
        changed.notify_all();
    }
    second.join();
    EXPECT_EQ(0, refused.load());
    ExpectLanded(names, 4321);
    // The first stream's own file is still the job's; its end ends the job.
    EXPECT_EQ(0, m_handler->chmod_long(m_shared + "/a", 0600));
    KxLongPathHandler::EndJob(m_dest);
    EXPECT_EQ("", CRestoreJob::Current(m_shared + "/a")->Destination());
}

} // namespace
