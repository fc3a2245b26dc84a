/*
 * Drives the job disposition query against a scripted job manager, so that answers and failures
 * are both under the test's control. The script is keyed by job id, and each query is counted
 * whether it succeeds, fails or names an unscripted job. The steps build on one another: the
 * totals near the end depend on the calls made before them.
 */
#include "jobclient/JobClientHelper.h"
#include "testing/JobManagerTesting.h"

#include <gtest/gtest.h>

TEST(JobClientHelper, AnswersFromTheScriptedWorldAndCountsEveryCall)
{
    zutest::CScopedJobManager jm;
    jm.World().SetJobDisposition(10, 1, 7);
    jm.World().FailJobDisposition(11, FXErrorUtil::ErrorWin32(FXLOC, 1722, "server unavailable"));

    int status = -1, state = -1;
    ASSERT_FALSE(CJobClientHelper::GetJobDispositionByJobId("cs.example", 10, status, state).IsError());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(jm.World().LastServerName(), "cs.example");

    // A failure leaves the integers alone, and a caller's Push does not reach the script.
    status = state = -1;
    for (int i = 0; i < 2; ++i) {
        CZuError e = CJobClientHelper::GetJobDispositionByJobId("cs.example", 11, status, state);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1722)) << e.AsString();
        // Both rounds must see two frames; if the pushed frame were kept in the script, the second
        // round would see more.
        EXPECT_EQ(e.GetDetails()->frames.size(), 2u);
    }
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CJobClientHelper::GetJobDispositionByJobId("cs", 12, status, state), 1168));

    // A later script replaces the answer.
    jm.World().SetJobDisposition(11, 3, 0);
    ASSERT_FALSE(CJobClientHelper::GetJobDispositionByJobId("cs", 11, status, state).IsError());
    EXPECT_EQ(status, 3);

    const char* call = CJobManagerWorld::CallGetJobDisposition;
    // Job 10 was asked once, job 11 twice in the loop and once after its new answer, and the
    // unscripted job 12 once: 1 + 3 + 1 = 5.
    EXPECT_EQ(jm.World().CallCount(call, 10), 1);
    EXPECT_EQ(jm.World().CallCount(call, 11), 3);
    EXPECT_EQ(jm.World().CallCount(call), 5);
    // Reset drops the answers as well as the counts, so job 10, which succeeded at the start, now
    // fails.
    jm.World().Reset();
    EXPECT_EQ(jm.World().CallCount(call), 0);
    EXPECT_TRUE(CJobClientHelper::GetJobDispositionByJobId("cs", 10, status, state).IsError());
}
