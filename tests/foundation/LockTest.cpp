#include "foundation/FXLock.h"
#include "foundation/FXNamedMutex.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs f on another thread and returns its result.
template <typename F>
bool OnOtherThread(F f)
{
    bool result = false;
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

// Several threads increment a plain counter under the lock, some through
// nested takes; a lost update shows that the lock did not exclude.
template <typename Lock>
void ExpectExclusion(Lock& lock)
{
    const int kThreads = 4, kRounds = 2000;
    long counter = 0;
    std::atomic<bool> ownerSeenWrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto_lock outer(&lock);
                if (lock.GetOwnerThreadId() != GetCurrentThreadId()) ownerSeenWrong = true;
                long v = counter;
                if ((i + t) % 3 == 0) {
                    auto_lock inner(&lock);
                    ++v;
                    --v;
                }
                counter = v + 1;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(ownerSeenWrong);
    EXPECT_EQ(lock.GetOwnerThreadId(), 0u);
}

} // namespace

TEST(FXMutexMT, CountsTakesAndKeepsTheOwnerUntilTheLastRelease)
{
    FXMutex m;
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Lock();
    EXPECT_EQ(m.GetLockCount(), 3);
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    m.Unlock();
    m.Unlock();
    EXPECT_EQ(m.GetLockCount(), 1);
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    m.Unlock();
    EXPECT_EQ(m.GetLockCount(), 0);
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
    // Free again for another thread.
    EXPECT_TRUE(OnOtherThread([&] {
        bool got = m.TryLock();
        if (got) m.Unlock();
        return got;
    }));
}

TEST(FXMutexMT, AReleaseByAThreadThatHoldsNothingChangesNothing)
{
    FXMutex m;
    m.Unlock(); // never taken
    EXPECT_EQ(m.GetLockCount(), 0);
    m.Lock();
    OnOtherThread([&] {
        m.Unlock();
        return true;
    });
    EXPECT_EQ(m.GetLockCount(), 1);
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(OnOtherThread([&] { return m.TryLock(); }));
    m.Unlock();
}

TEST(FXMutex, DestroyingItReleasesEveryLevelHeld)
{
    FXMutex* m = new FXMutex();
    m->Lock();
    m->Lock();
    EXPECT_EQ(m->GetLockCount(), 2);
    delete m; // must not hang or leak a held mutex; ASan checks the rest
    SUCCEED();
}

TEST(FXCriticalSectionMT, OwnerIsClearedAtEveryRelease)
{
    FXCriticalSection cs;
    cs.Lock();
    cs.Lock();
    EXPECT_EQ(cs.GetOwnerThreadId(), GetCurrentThreadId());
    cs.Unlock();
    EXPECT_EQ(cs.GetOwnerThreadId(), 0u); // an outer level is still held
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryLock(); }));
    EXPECT_TRUE(cs.TryLock()); // recursive for its holder
    EXPECT_EQ(cs.GetOwnerThreadId(), GetCurrentThreadId());
    cs.Unlock();
    cs.Unlock();
    EXPECT_EQ(cs.GetOwnerThreadId(), 0u);
    EXPECT_TRUE(OnOtherThread([&] {
        bool got = cs.TryLock();
        if (got) cs.Unlock();
        return got;
    }));
}

TEST(FXCriticalSectionMT, AReleaseByAThreadThatHoldsNothingChangesNothing)
{
    FXCriticalSection cs;
    cs.Unlock();
    cs.Lock();
    OnOtherThread([&] {
        cs.Unlock();
        return true;
    });
    EXPECT_EQ(cs.GetOwnerThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryLock(); }));
    cs.Unlock();
}

TEST(LocksMT, TimedTryOnALockHeldElsewhereFailsAtOnce)
{
    FXMutex m;
    FXCriticalSection cs;
    m.Lock();
    cs.Lock();
    CTimeInterval hour = CTimeInterval::FromSeconds(3600);
    CTimeStamp start = CTimeStamp::Now();
    EXPECT_FALSE(OnOtherThread([&] { return m.TryLock(hour); }));
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryLock(hour); }));
    // One attempt, no wait: far below the time-out.
    EXPECT_LT((CTimeStamp::Now() - start).AsSeconds(), 60.0);
    FXLockableResource& base = m;
    EXPECT_TRUE(base.TryLock(CTimeInterval(0))); // the holder takes it again
    m.Unlock();
    m.Unlock();
    cs.Unlock();
}

TEST(LocksMT, ExcludeOtherThreadsAndNest)
{
    {
        SCOPED_TRACE("FXMutex");
        FXMutex m;
        ExpectExclusion(m);
        EXPECT_EQ(m.GetLockCount(), 0);
    }
    {
        SCOPED_TRACE("FXCriticalSection");
        FXCriticalSection cs;
        ExpectExclusion(cs);
    }
}

TEST(AutoLock, TakesAtMostOnceAndReleasesOnlyWhatItTook)
{
    FXMutex m;
    {
        auto_lock idle(&m, false);
        EXPECT_EQ(m.GetLockCount(), 0);
    }
    EXPECT_EQ(m.GetLockCount(), 0);
    {
        auto_lock guard(&m, true);
        guard.Lock();
        EXPECT_EQ(m.GetLockCount(), 1);
        guard.Unlock();
        guard.Unlock();
        EXPECT_EQ(m.GetLockCount(), 0);
        guard.Lock();
    }
    EXPECT_EQ(m.GetLockCount(), 0);
    {
        auto_lock none(static_cast<FXLockableResource*>(nullptr), true);
        none.Lock();
        none.Unlock();
    }
}

TEST(KxCriticalSectionMT, GuardTakesAndReleasesAndIgnoresNull)
{
    KxCriticalSection cs;
    {
        KxCriticalSectionLock guard(&cs);
        EXPECT_FALSE(OnOtherThread([&] {
            bool got = cs.enter(false) == 0;
            if (got) cs.leave();
            return got;
        }));
    }
    EXPECT_TRUE(OnOtherThread([&] {
        bool got = cs.enter(false) == 0;
        if (got) cs.leave();
        return got;
    }));
    KxCriticalSectionLock nothing(nullptr);
}

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { KxNamedMutex::SetLockDirectory(m_dir.Path()); }
    void TearDown() override { KxNamedMutex::SetLockDirectory(""); }
    zutest::CTempDir m_dir;
};

// The same fixture for the tests that take the named mutex from several threads.
class NamedMutexMT : public NamedMutexTest {};

TEST_F(NamedMutexTest, OwnerIsKeptUntilTheLastLevelIsReleased)
{
    FXNamedMutex m("KXFSA_Mirrorflow__1234");
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    EXPECT_EQ(m.GetNamedMutex().getLockCnt(), 2);
    m.Unlock();
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    m.Unlock();
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
    EXPECT_EQ(m.GetNamedMutex().getLockCnt(), 0);
}

TEST_F(NamedMutexMT, ExcludesOtherHoldersOfTheSameName)
{
    FXNamedMutex a("automount_mutex");
    FXNamedMutex b("automount_mutex");
    FXNamedMutex other("another_mutex");
    ASSERT_TRUE(a.TryLock());
    EXPECT_FALSE(b.TryLock());
    EXPECT_FALSE(b.TryLock(CTimeInterval(5 * 10000))); // waits 5 ms, then gives up
    EXPECT_EQ(b.GetOwnerThreadId(), 0u);
    EXPECT_TRUE(other.TryLock());
    EXPECT_FALSE(OnOtherThread([&] { return a.TryLock(); })); // same object, other thread
    a.Unlock();
    EXPECT_TRUE(b.TryLock());
    b.Unlock();
    other.Unlock();
}

TEST_F(NamedMutexTest, ExcludesAnotherProcessAndIsFreedWhenTheHolderIsDestroyed)
{
    auto childCanTake = [] {
        pid_t pid = fork();
        if (pid == 0) {
            KxNamedMutex m("{5C1A-GUID}/vol");
            _exit(m.lock(0) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        KxNamedMutex held("{5C1A-GUID}/vol");
        ASSERT_TRUE(held.lock());
        EXPECT_FALSE(childCanTake());
    } // destroyed while held
    EXPECT_TRUE(childCanTake());
}

TEST_F(NamedMutexTest, NamesStayInsideTheLockFolder)
{
    for (const char* name : {"../../etc/passwd", "a/b", "", ".."}) {
        SCOPED_TRACE(name);
        std::string path = KxNamedMutex::LockFilePathFor(name);
        EXPECT_EQ(path.rfind(m_dir.Path() + "/zusdk-namedmutex-", 0), 0u) << path;
        EXPECT_EQ(path.find('/', m_dir.Path().size() + 1), std::string::npos) << path;
    }
    // Names that escape alike must not share a file.
    EXPECT_NE(KxNamedMutex::LockFilePathFor("a/b"), KxNamedMutex::LockFilePathFor("a%2Fb"));
    std::string longName(300, 'x');
    std::string longOther = longName + "y";
    EXPECT_LT(KxNamedMutex::LockFilePathFor(longName).size(), m_dir.Path().size() + 200);
    EXPECT_NE(KxNamedMutex::LockFilePathFor(longName), KxNamedMutex::LockFilePathFor(longOther));
}

// Runs f in a child process as the unprivileged user nobody; the child's exit
// status is f's result (0 true). Only root can become another user.
template <typename F>
int AsNobody(F f)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(f() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Sets or clears an environment variable for the scope.
class CScopedVariable {
public:
    CScopedVariable(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~CScopedVariable()
    {
        if (m_had) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// Without a folder named by a test, the lock files live in a folder of the
// installation that this user makes 0700: another user can neither put a
// lock file there nor hold one, and a folder opened to others is refused.
TEST(NamedMutexFolder, TheDefaultFolderIsTheServiceUsersOwn)
{
    zutest::CTempDir base;
    CScopedVariable noTestFolder("ZUSDK_LOCK_DIR", nullptr);
    CScopedVariable installation("ZUSDK_BASE_DIR", (base.Path() + "/Base").c_str());
    KxNamedMutex::SetLockDirectory("");
    const std::string folder = base.Path() + "/Base/Locks";
    ASSERT_EQ(KxNamedMutex::DefaultLockDirectory(), folder);
    {
        KxNamedMutex m("automount_mutex");
        EXPECT_EQ(m.getLockFilePath(), folder + "/zusdk-namedmutex-automount_mutex");
        ASSERT_TRUE(m.lock(0)) << m.getOpenError();
        m.unlock();
    }
    struct stat st;
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    if (geteuid() == 0) {
        // nobody could once stop every mount by holding a file in /tmp; here
        // it cannot even make one.
        chmod(base.Path().c_str(), 0755);
        EXPECT_EQ(1, AsNobody([&] {
            int fd = open((folder + "/zusdk-namedmutex-other").c_str(), O_RDWR | O_CREAT, 0600);
            return fd >= 0;
        }));
    }

    // A lock folder that others may write is no lock folder.
    ASSERT_EQ(0, chmod(folder.c_str(), 01777));
    KxNamedMutex open("automount_mutex");
    EXPECT_FALSE(open.lock(0));
    EXPECT_NE(open.getOpenError().find("closed to others"), std::string::npos) << open.getOpenError();
    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
    // Nor is a link in its place.
    ASSERT_EQ(0, rename(folder.c_str(), (folder + ".real").c_str()));
    ASSERT_EQ(0, symlink((folder + ".real").c_str(), folder.c_str()));
    KxNamedMutex linked("automount_mutex");
    EXPECT_FALSE(linked.lock(0));
    EXPECT_FALSE(linked.getOpenError().empty());
}

// Wherever the lock files lie, one that is not this user's regular file is
// refused at once, never waited for: another user's file held by that user,
// a link planted in its place, a pipe.
TEST_F(NamedMutexTest, ALockFileThatIsNotThisUsersOwnIsRefused)
{
    ASSERT_EQ(0, chmod(m_dir.Path().c_str(), 01777));
    const std::string target = m_dir.File("target");
    zutest::WriteFile(target, "");
    ASSERT_EQ(0, symlink(target.c_str(), KxNamedMutex::LockFilePathFor("linked").c_str()));
    ASSERT_EQ(0, mkfifo(KxNamedMutex::LockFilePathFor("piped").c_str(), 0600));
    std::vector<std::string> names = {"linked", "piped"};
    int ready[2] = {-1, -1}, release[2] = {-1, -1};
    pid_t holder = -1;
    if (geteuid() == 0) {
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(0, pipe(release));
        holder = fork();
        if (holder == 0) {
            close(ready[0]);
            close(release[1]);
            char c = 'u';
            if (setgid(65534) == 0 && setuid(65534) == 0) {
                KxNamedMutex held("automount_mutex");
                c = held.lock(0) ? 'y' : 'n';
                if (write(ready[1], &c, 1) != 1) _exit(97);
                // Holds it until the test closes its end.
                (void)read(release[0], &c, 1);
                _exit(0);
            }
            (void)write(ready[1], &c, 1);
            _exit(99);
        }
        close(ready[1]);
        close(release[0]);
        char c = 0;
        ASSERT_EQ(1, read(ready[0], &c, 1));
        close(ready[0]);
        ASSERT_EQ('y', c);
        names.push_back("automount_mutex");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        KxNamedMutex m(name);
        auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(m.lock());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_FALSE(m.getOpenError().empty());
    }
    EXPECT_EQ(zutest::ReadFile(target), "");
    if (holder > 0) {
        close(release[1]);
        waitpid(holder, nullptr, 0);
    }
}
