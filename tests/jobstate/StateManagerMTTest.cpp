/*
 * Puts one state manager under load from four worker threads and a fifth that keeps swapping its
 * disposition query. Each worker records a job as current and then processes the pending ones, for
 * eight jobs of its own type. After all threads have ended, one more pass settles what is still
 * pending, and the recorded decisions and the last successful job of each type are compared with
 * exact numbers.
 */
#include "JobStateTesting.h"

#include "jobstate/StateManager.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Threads of one process record and settle their jobs through one manager
// while another keeps replacing the disposition query: every call starts from
// the file as the previous one left it, so no job is lost or settled twice.
TEST(StateManagerMT, ThreadsShareOneManager)
{
    const int kThreads = 4;
    const int kJobsPerThread = 8;
    zutest::CTempDir dir;
    zutest::CScopedJobManager jm;
    std::set<LONGLONG> all;
    // Ids are t * 100 + i, so thread 2 owns 200 to 207 and no two threads share a job.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kJobsPerThread; ++i) all.insert(t * 100 + i);
    // The set is complete before any thread starts and is only read afterwards, so building
    // queries from it needs no lock.
    auto newQuery = [&all]() {
        CJobDispositionQueryCallbackPtr q(new CJobDispositionQueryCallback("cs"));
        q->SetKnownSuccessfulJobs(all).IgnoreError(); // always success
        return q;
    };

    CStateManager sm(dir.File("state.xml"));
    ASSERT_FALSE(sm.SetJobDispositionQueryCallback(newQuery()).IsError());
    boost::shared_ptr<jobstatetest::CRecordingCallback> callback(new jobstatetest::CRecordingCallback());
    // Workers count errors and leave the assertion to the main thread, after every join; returning
    // early with a running thread would end the process.
    std::atomic<int> failures(0);
    std::atomic<bool> done(false);
    std::thread replacer([&]() {
        while (!done) sm.SetJobDispositionQueryCallback(newQuery()).IgnoreError(); // always success
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kJobsPerThread; ++i) {
                LONGLONG id = t * 100 + i;
                if (sm.UpdateCurrentJob(id, CTimeStamp(), "1:1:0", t).IsError()) ++failures;
                if (sm.ProcessPendingJobs(id, CTimeStamp(), "1:2:0", callback).IsError()) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Set after the workers are done, so queries are being replaced during their whole run.
    done = true;
    replacer.join();
    ASSERT_EQ(failures.load(), 0);
    // The id -1 belongs to none of the jobs, so this pass can settle the ones recorded last.
    ASSERT_FALSE(sm.ProcessPendingJobs(-1, CTimeStamp(), "", callback).IsError());

    int successes = 0;
    for (const std::string& call : callback->Calls())
        if (call.rfind("PendingJobWasSuccessful:", 0) == 0) ++successes;
    // Exactly 32: a lost job would lower the count and one settled twice would raise it.
    EXPECT_EQ(successes, kThreads * kJobsPerThread);
    for (int t = 0; t < kThreads; ++t) {
        LONGLONG last = 0;
        ASSERT_FALSE(sm.GetLastSuccessfulJobByJobType(t, last).IsError());
        // Each thread handles its jobs in rising order, so type 2 must end at 207.
        EXPECT_EQ(last, t * 100 + kJobsPerThread - 1);
    }
}
