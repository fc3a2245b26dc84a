/*
 * Checks how the success or failure of a job is found out: first from lists given in advance, then
 * from the job manager, whose definite answers are kept for the next query. Undecided and failed
 * queries are not kept, so they reach the job manager again. Call counts in the fake job manager
 * world tell the two paths apart.
 */
#include "jobstate/JobDispositionQueryCallback.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

TEST(JobDispositionQuery, KnownListsAnswerWithoutAskingTheJobManager)
{
    zutest::CScopedJobManager jm;
    CJobDispositionQueryCallback query("cs.example");
    ASSERT_FALSE(query.SetKnownSuccessfulJobs({1, 2}).IsError());
    // Adds to the known jobs instead of replacing them: 1 and 2 must still be answered below.
    ASSERT_FALSE(query.SetKnownSuccessfulJobs({3}).IsError());
    // Job 3 is now in both lists, and success wins.
    ASSERT_FALSE(query.SetKnownFailedJobs({3, 4}).IsError());
    struct Row {
        LONGLONG jobId;
        bool successful;
    } rows[] = {{1, true}, {2, true}, {3, true}, {4, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.jobId);
        // Starts from the opposite of the expected answer, so a query that leaves the variable
        // alone fails the check.
        bool successful = !r.successful;
        ASSERT_FALSE(query.QueryJobDisposition(r.jobId, successful).IsError());
        EXPECT_EQ(successful, r.successful);
    }
    EXPECT_EQ(jm.World().CallCount(CJobManagerWorld::CallGetJobDisposition), 0);
}

TEST(JobDispositionQuery, SubStatusDecidesAndDefiniteAnswersAreRemembered)
{
    zutest::CScopedJobManager jm;
    struct Row {
        int subStatus;
        bool successful;
        // A printf format whose %d takes the row's job id.
        const char* logged;
    } rows[] = {
        {1, true, "JobId=[%d], JobSubStatus=[1], JobSubState=[9], Disposition=Successful"},
        {3, true, "JobId=[%d], JobSubStatus=[3], JobSubState=[9], Disposition=Successful"},
        {2, false, "JobId=[%d], JobSubStatus=[2], JobSubState=[9], Disposition=Failed"},
        {-1, false, "JobId=[%d], JobSubStatus=[-1], JobSubState=[9], Disposition=Failed"},
        {7, false, "JobId=[%d], JobSubStatus=[7], JobSubState=[9], Disposition=Failed"},
    };
    CJobDispositionQueryCallback query("cs.example");
    int jobId = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.subStatus);
        // The query object is shared by all rows and remembers answers, so each row needs a job id
        // of its own.
        ++jobId;
        jm.World().SetJobDisposition(jobId, r.subStatus, 9);
        zutest::CCaptureLog log(1);
        // The second round must come from memory: two queries, yet one log line and one call.
        for (int i = 0; i < 2; ++i) {
            bool successful = !r.successful;
            ASSERT_FALSE(query.QueryJobDisposition(jobId, successful).IsError());
            EXPECT_EQ(successful, r.successful);
        }
        char expected[128];
        snprintf(expected, sizeof expected, r.logged, jobId);
        EXPECT_EQ(log.Writer().Texts(), std::vector<std::string>{expected});
        EXPECT_EQ(jm.World().CallCount(CJobManagerWorld::CallGetJobDisposition, jobId), 1);
    }
    EXPECT_EQ(jm.World().LastServerName(), "cs.example");
}

TEST(JobDispositionQuery, UndecidedAndFailedQueriesAreAskedAgain)
{
    zutest::CScopedJobManager jm;
    CJobDispositionQueryCallback query("cs");
    // Sub-status 0 means not decided yet. The query then fails with Win32 774 and sets the flag to
    // false, although it came in as true.
    jm.World().SetJobDisposition(5, 0, 4);
    bool successful = true;
    CZuError e = query.QueryJobDisposition(5, successful);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
    EXPECT_EQ(e.GetMessage(), "Job disposition not yet defined, JobId=[5], JobSubState=[4]");
    EXPECT_FALSE(successful);

    jm.World().SetJobDisposition(5, 1, 0);
    ASSERT_FALSE(query.QueryJobDisposition(5, successful).IsError());
    EXPECT_TRUE(successful);
    // The second call shows that the undecided answer was not remembered; otherwise the new
    // sub-status would never be seen.
    EXPECT_EQ(jm.World().CallCount(CJobManagerWorld::CallGetJobDisposition, 5), 2);

    jm.World().FailJobDisposition(6, FXErrorUtil::ErrorWin32(FXLOC, 1722, "server down"));
    successful = true;
    e = query.QueryJobDisposition(6, successful);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1722));
    // The error text gains the method's name while the code 1722 stays as it was.
    EXPECT_NE(e.AsString().find("QueryJobDisposition"), std::string::npos) << e.AsString();
    EXPECT_FALSE(successful);
    EXPECT_TRUE(FXErrorUtil::IsWin32(query.QueryJobDisposition(6, successful), 1722));
    EXPECT_EQ(jm.World().CallCount(CJobManagerWorld::CallGetJobDisposition, 6), 2);
}
