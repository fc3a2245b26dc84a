#include "foundation/FXLock.h"
#include "foundation/FXNamedMutex.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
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
