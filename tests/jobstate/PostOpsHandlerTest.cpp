/*
 * Exercises the handler that starts a post-operation phase for a job and adds a parameter to that
 * phase's command line. Most tests build a handler directly on a client and count the phase calls
 * that the job-manager test double saw. The tests of the shared instance run in child processes,
 * because the first GetInstance call fixes the client for good and would leak into later tests.
 * They also go through the job-manager operations object, to show that it ends at the same
 * instance.
 */
#include "jobstate/JMBkpOpsFactory.h"
#include "jobstate/PostOpsHandler.h"
#include "testing/JobManagerTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

const LONGLONG kJob = 42;

int PhaseCount(zutest::CScopedJobManager& jm) { return jm.World().CallCount("runPostOperationPhase"); }

// The instance lives as long as the process, so tests of GetInstance run in
// a process of their own (gtest re-runs this program for just that test).
// The body returns what went wrong, empty when all held.
void InOwnProcess(const std::function<std::string()>& body)
{
    // The fast style merely forks, and the child would inherit an instance that an earlier test
    // had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail inside the child would not reach the parent, so the verdict travels
    // as the exit code and the reason as text on stderr.
    EXPECT_EXIT(
        {
            std::string failure = body();
            fprintf(stderr, "%s", failure.c_str());
            fflush(stderr);
            _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

TEST(PostOpsHandler, RunsThePhaseForCodesOneToFour)
{
    // The parameter depends on the whole history of runs and not on the last code: it appears when
    // there was exactly one run and that run had code 3. So {3} gives it, while {3, 1} and {1, 3}
    // both count two runs and give nothing. Codes outside 1 to 4 are accepted without error but
    // start no phase and are not counted, as {4, 7} shows with its single run.
    struct Case {
        const char* name;
        std::vector<int> codes;
        int runs;
        bool clo;
    } cases[] = {
        {"code 3 alone", {3}, 1, true},
        {"code 1 alone", {1}, 1, false},
        {"3 then 1", {3, 1}, 2, false},
        {"1 then 3", {1, 3}, 2, false},
        {"codes outside 1-4", {0, 5, -1}, 0, false},
        {"4 and a stray code", {4, 7}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new job manager and a new handler for each case make both counts start at zero.
        zutest::CScopedJobManager jm;
        KXBkpJobClient client(kJob);
        CPostOpsHandler handler(&client);
        for (int code : c.codes) EXPECT_FALSE(handler.setRunFSPostOps(static_cast<PostOp>(code)).IsError());
        EXPECT_EQ(c.runs, PhaseCount(jm));
        EXPECT_EQ(c.runs, handler.GetRunCount());
        std::string params = "-j 42";
        // The text is appended to what the caller passes in, so "-j 42" must survive in front of
        // it.
        EXPECT_FALSE(handler.AddPostOpsPhaseParams(params).IsError());
        EXPECT_EQ(c.clo ? "-j 42 -CLO " : "-j 42", params);
    }
}

TEST(PostOpsHandler, EachCallAppendsWhileTheOnlyRunWasCodeThree)
{
    KXBkpJobClient client(kJob);
    CPostOpsHandler handler(&client);
    EXPECT_FALSE(handler.setRunFSPostOps(static_cast<PostOp>(3)).IsError());
    std::string params;
    EXPECT_FALSE(handler.AddPostOpsPhaseParams(params).IsError());
    // Asking for the parameters does not use up the run, so a second call on the same string adds
    // the text again.
    EXPECT_FALSE(handler.AddPostOpsPhaseParams(params).IsError());
    EXPECT_EQ(" -CLO  -CLO ", params);
}

TEST(PostOpsHandler, NoClientIsErrnoThirteen)
{
    zutest::CScopedJobManager jm;
    CPostOpsHandler handler(nullptr);
    CZuError e = handler.setRunFSPostOps(static_cast<PostOp>(3));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, 13)) << e.AsString();
    // An error carries its kind along with its number: errno 13 must not pass for Win32 13.
    EXPECT_FALSE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_NE(std::string::npos, e.AsString().find("m_pKXJobClient not initialized"));
    // A refused run is not counted, which is why code 3 adds no parameter below.
    EXPECT_EQ(0, handler.GetRunCount());
    std::string params;
    EXPECT_FALSE(handler.AddPostOpsPhaseParams(params).IsError());
    EXPECT_EQ("", params);
}

TEST(PostOpsHandler, AClientThatCannotStartThePhaseIsRefused)
{
    zutest::CScopedJobManager jm;
    KXJobClient plain(kJob);
    CPostOpsHandler handler(&plain);
    // The constructor takes this client without complaint; the refusal, Win32 87, comes when a
    // phase is to be started, and nothing is counted.
    EXPECT_TRUE(FXErrorUtil::IsWin32(handler.setRunFSPostOps(static_cast<PostOp>(1)), 87));
    EXPECT_EQ(0, handler.GetRunCount());
}

TEST(PostOpsHandler, FirstClientStaysForTheProcess)
{
    InOwnProcess([]() -> std::string {
        zutest::CScopedJobManager jm;
        // The null client has to come first: it is what the instance keeps, and the real client
        // given afterwards must be ignored.
        CPostOpsHandlerPtr first = CPostOpsHandler::GetInstance(nullptr);
        KXBkpJobClient client(kJob);
        CPostOpsHandlerPtr later = CPostOpsHandler::GetInstance(&client);
        if (!first || first != later) return "GetInstance gave two objects";
        // Errno 13 is the answer of a handler without a client, so it proves that the null is
        // still in place.
        if (!FXErrorUtil::IsErrNo(later->setRunFSPostOps(static_cast<PostOp>(1)), 13))
            return "a later client replaced the first one's null";
        // Through the job-manager operations the error is dropped.
        JMBkpOpsFactory::allocObj(JMBkpOpsFactory::CONNECTED, &client, nullptr)->setRunFSPostOps(static_cast<PostOp>(3));
        if (PhaseCount(jm) != 0) return "a phase was started without the instance's client";
        return "";
    });
}

TEST(PostOpsHandler, JobManagerOpsReachTheInstance)
{
    InOwnProcess([]() -> std::string {
        zutest::CScopedJobManager jm;
        KXBkpJobClient client(kJob);
        auto ops = JMBkpOpsFactory::allocObj(JMBkpOpsFactory::CONNECTED, &client, nullptr);
        // This goes through the operations object, yet the instance fetched below must know about
        // the run.
        ops->setRunFSPostOps(static_cast<PostOp>(3));
        if (PhaseCount(jm) != 1) return "the phase was not started once";
        std::string params;
        // The null passed here has no effect because the instance already exists. Getting " -CLO "
        // shows that it counted exactly one run, with code 3.
        if (CPostOpsHandler::GetInstance(nullptr)->AddPostOpsPhaseParams(params).IsError() || params != " -CLO ")
            return "phase parameters: [" + params + "]";
        // An offline object never reaches it.
        JMBkpOpsFactory::allocObj(JMBkpOpsFactory::OFFLINE)->setRunFSPostOps(static_cast<PostOp>(1));
        // The count must still be 1 from the connected object's run.
        return PhaseCount(jm) == 1 ? "" : "the offline object started a phase";
    });
}

TEST(PostOpsHandlerMT, ManyThreadsCreateOneInstance)
{
    InOwnProcess([]() -> std::string {
        const int kThreads = 16;
        std::vector<KXBkpJobClient> clients;
        // Each client's job id is its index, so the recorded call later tells whose client was
        // kept. All clients are in place before a thread takes an address, since a growing vector
        // would move them.
        for (int i = 0; i < kThreads; ++i) clients.emplace_back(i);
        // Each thread writes its own slot and the slots are read after the joins, so no lock is
        // needed.
        std::vector<CPostOpsHandlerPtr> seen(kThreads);
        std::atomic<int> ready(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Threads wait here until all 16 have started, so that their GetInstance calls
                // collide instead of running one after another.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                seen[i] = CPostOpsHandler::GetInstance(&clients[i]);
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i)
            if (!seen[i] || seen[i] != seen[0]) return "thread " + std::to_string(i) + " saw another instance";
        // Its client is one of the callers', whichever came first.
        zutest::CScopedJobManager jm;
        if (seen[0]->setRunFSPostOps(static_cast<PostOp>(2)).IsError()) return "the instance has no client";
        auto calls = jm.World().Calls("runPostOperationPhase");
        // Any job id from 0 to 15 will do, because which thread wins is not fixed, but there must
        // be one call only.
        if (calls.size() != 1 || calls[0].jobId < 0 || calls[0].jobId >= kThreads) return "the phase went astray";
        return "";
    });
}
