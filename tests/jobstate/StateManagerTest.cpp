/*
 * Runs CStateManager on a small XML state file and checks three results of each call: the error,
 * the callbacks made, and the file left on disk. The helpers come in two sets. One writes the XML
 * that goes in, the other the compact text that Structure() gives for the file that comes out, so
 * an expectation can be read beside its input. Whether a pending job succeeded comes from the
 * fixture's job manager world through the query callback, so a test sets the dispositions and that
 * query before it processes jobs. The later tests cover the calls that record a job, find the last
 * successful one and store nodes under a job.
 */
#include "JobStateTesting.h"

#include "foundation/FXPath.h"
#include "jobstate/StateManager.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <map>

using jobstatetest::CRecordingCallback;
using jobstatetest::Structure;

namespace {

// Of the three fields the middle one counts as the phase: a job stored with 1:2:0 is restarted by
// 9:2:4, but not by 1:3:0.
const char* const kToken = "1:1:0";

std::string N(LONGLONG v) { return std::to_string(v); }

// The state file's text from its parts.
std::string Ref(LONGLONG id, int type) { return "<JobRef JobId=\"" + N(id) + "\" JobType=\"" + N(type) + "\"/>"; }
// The id stands twice, on the Job and in its StateManagerInfo, while type and token are only in
// the latter.
std::string Job(LONGLONG id, int type, const std::string& token = kToken)
{
    return "<Job JobId=\"" + N(id) + "\"><StateManagerInfo JobId=\"" + N(id) + "\" JobType=\"" + N(type) +
           "\" JobManagerToken=\"" + token + "\"/></Job>";
}
// Without StateManagerInfo the job has neither type nor token, which leads to the two
// StateManagerMissing callbacks.
std::string BareJob(LONGLONG id) { return "<Job JobId=\"" + N(id) + "\"/>"; }
std::string Pending(const std::string& refs) { return "<PendingJobs>" + refs + "</PendingJobs>"; }
std::string Last(const std::string& refs) { return "<LastSuccessfulJobs>" + refs + "</LastSuccessfulJobs>"; }
std::string Jobs(const std::string& jobs) { return "<Jobs>" + jobs + "</Jobs>"; }
std::string File(const std::string& inner) { return "<?xml version=\"1.0\"?><JobState>" + inner + "</JobState>"; }

// The same in the structural form of Structure().
std::string SRef(LONGLONG id, int type) { return "JobRef[JobId=" + N(id) + " JobType=" + N(type) + "]"; }
std::string SJob(LONGLONG id, int type, const std::string& token = kToken)
{
    return "Job[JobId=" + N(id) + "]{StateManagerInfo[JobId=" + N(id) + " JobType=" + N(type) +
           " JobManagerToken=" + token + "]}";
}
// An empty list gives its bare name and an absent one gives nothing, so the expectations tell the
// two apart: "PendingJobs Jobs LastSuccessfulJobs" is a file with three empty lists.
std::string SList(const char* name, const std::string& items = "") { return items.empty() ? name : std::string(name) + "{" + items + "}"; }

class StateManagerTest : public ::testing::Test {
protected:
    // Nothing creates this file beforehand, so a test that does not call WriteState starts with
    // the file missing.
    std::string Path() const { return dir.File("state.xml"); }
    void WriteState(const std::string& text) { zutest::WriteFile(Path(), text); }
    CJobDispositionQueryCallbackPtr Query() { return CJobDispositionQueryCallbackPtr(new CJobDispositionQueryCallback("cs")); }

    zutest::CTempDir dir;
    zutest::CScopedJobManager jm;
};

} // namespace

// Each row is one call of ProcessPendingJobs on a file of its own. Jobs other than the current one
// are settled first by callback and save; Jobs that no list refers to any more are then cleaned
// up, which needs a second callback.
TEST_F(StateManagerTest, SettlesPendingJobsWithACallbackAtEveryDecision)
{
    struct Row {
        std::string name;
        std::string file;
        // The job now running. It stays pending whatever the outcome, and it is judged by its
        // stored token rather than by a disposition.
        LONGLONG current;
        std::string token;
        // Sub-status by job id. In these rows 1 and 3 count as success, 2 as failure and 0 as
        // undecided; an id left out is unknown to the job manager and gives error 1168.
        std::map<LONGLONG, int> subStatus;
        // The call to refuse, written like an entry of calls, as in "CleanupUnreferencedJob:7";
        // empty refuses none.
        std::string failOn;
        // Expected callbacks in order, including the one that was refused.
        std::vector<std::string> calls;
        int code;            // 0: success, else the Win32 code
        std::string message; // a part of the error's text
        std::string after;
    };
    // Jobs 7 and 10 share type 5, so exactly one of them loses its last reference: 7 if job 10
    // succeeds, 10 if it fails.
    const std::string lastIs7 = Pending(Ref(10, 5)) + Jobs(Job(7, 5) + Job(10, 5)) + Last(Ref(7, 5));
    const std::string current20 = Pending(Ref(20, 5)) + Jobs(Job(20, 5, "1:2:0"));
    // The stored token stays 1:2:0 even when the run brings another, as recording a new one is
    // left to UpdateCurrentJob. The empty LastSuccessfulJobs is new: the input has no such list
    // and a successful call adds it.
    const std::string current20After = SList("PendingJobs", SRef(20, 5)) + " " + SList("Jobs", SJob(20, 5, "1:2:0")) + " LastSuccessfulJobs";
    const std::string settled10 = "PendingJobs " + SList("Jobs", SJob(10, 5)) + " " + SList("LastSuccessfulJobs", SRef(10, 5));
    // The same content as lastIs7: an error before the first job is settled leaves all three lists
    // as they were.
    const std::string unchanged7 = SList("PendingJobs", SRef(10, 5)) + " " + SList("Jobs", SJob(7, 5) + " " + SJob(10, 5)) +
                                   " " + SList("LastSuccessfulJobs", SRef(7, 5));
    // The error rows show what is already on disk when a call stops. With job 12 undecided, job 10
    // has moved to the last-successful list, yet Job 7 is still there because the clean-up was not
    // reached. A refused clean-up likewise keeps Job 7 although job 10 has replaced it. A refused
    // current job leaves no LastSuccessfulJobs, so nothing was saved. In the id order row job 10
    // becomes the last successful one, then job 12 takes its place, and only then is Job 10
    // cleaned up.
    std::vector<Row> rows = {
        {"successful job replaces the last one of its type", lastIs7, 20, kToken, {{10, 1}}, "",
         {"PendingJobWasSuccessful:10", "CleanupUnreferencedJob:7"}, 0, "", settled10},
        {"failed job is dropped", lastIs7, 20, kToken, {{10, 2}}, "", {"PendingJobFailed:10", "CleanupUnreferencedJob:10"},
         0, "", "PendingJobs " + SList("Jobs", SJob(7, 5)) + " " + SList("LastSuccessfulJobs", SRef(7, 5))},
        {"pending job without a Job", Pending(Ref(10, 5)) + Jobs(""), 20, kToken, {}, "", {"PendingJobDoesntExist:10"}, 0, "",
         "PendingJobs Jobs LastSuccessfulJobs"},
        {"pending job without state-manager information", Pending(Ref(10, 5)) + Jobs(BareJob(10)), 20, kToken, {}, "",
         {"PendingJobStateManagerMissing:10", "CleanupUnreferencedJob:10"}, 0, "", "PendingJobs Jobs LastSuccessfulJobs"},
        {"settled in id order, not file order", Pending(Ref(12, 5) + Ref(10, 5)) + Jobs(Job(10, 5) + Job(12, 5)), 20, kToken,
         {{10, 1}, {12, 3}}, "", {"PendingJobWasSuccessful:10", "PendingJobWasSuccessful:12", "CleanupUnreferencedJob:10"}, 0,
         "", "PendingJobs " + SList("Jobs", SJob(12, 5)) + " " + SList("LastSuccessfulJobs", SRef(12, 5))},
        {"current job run again in the same phase", current20, 20, "9:2:4", {}, "", {"CurrentJobPhaseRestarted:20"}, 0, "",
         current20After},
        {"current job in another phase", current20, 20, "1:3:0", {}, "", {}, 0, "", current20After},
        {"current job without state-manager information", Pending(Ref(20, 5)) + Jobs(BareJob(20)), 20, kToken, {}, "",
         {"CurrentJobStateManagerMissing:20"}, 0, "",
         SList("PendingJobs", SRef(20, 5)) + " " + SList("Jobs", "Job[JobId=20]") + " LastSuccessfulJobs"},
        {"undecided job keeps what was settled before it",
         Pending(Ref(10, 5) + Ref(12, 5)) + Jobs(Job(7, 5) + Job(10, 5) + Job(12, 5)) + Last(Ref(7, 5)), 20, kToken,
         {{10, 1}, {12, 0}}, "", {"PendingJobWasSuccessful:10"}, 774, "ProcessPendingJob failed, JobId=[12]",
         SList("PendingJobs", SRef(12, 5)) + " " + SList("Jobs", SJob(7, 5) + " " + SJob(10, 5) + " " + SJob(12, 5)) + " " +
             SList("LastSuccessfulJobs", SRef(10, 5))},
        {"job unknown to the job manager", lastIs7, 20, kToken, {}, "", {}, 1168, "ProcessPendingJob failed, JobId=[10]",
         unchanged7},
        {"callback refuses a successful job", lastIs7, 20, kToken, {{10, 1}}, "PendingJobWasSuccessful:10",
         {"PendingJobWasSuccessful:10"}, 1359, "ProcessPendingJob failed, JobId=[10]", unchanged7},
        {"callback refuses a clean-up", lastIs7, 20, kToken, {{10, 1}}, "CleanupUnreferencedJob:7",
         {"PendingJobWasSuccessful:10", "CleanupUnreferencedJob:7"}, 1359, "callback refused",
         "PendingJobs " + SList("Jobs", SJob(7, 5) + " " + SJob(10, 5)) + " " + SList("LastSuccessfulJobs", SRef(10, 5))},
        {"callback refuses the current job", current20, 20, "9:2:4", {}, "CurrentJobPhaseRestarted:20",
         {"CurrentJobPhaseRestarted:20"}, 1359, "ProcessCurrentJob failed, JobId=[20]",
         SList("PendingJobs", SRef(20, 5)) + " " + SList("Jobs", SJob(20, 5, "1:2:0"))},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The world outlives a row. Without the reset, job 10's success from the first row would
        // also settle it in the row where the job manager must not know it.
        jm.World().Reset();
        for (const auto& d : r.subStatus) jm.World().SetJobDisposition(d.first, d.second, 0);
        WriteState(File(r.file));
        CStateManager sm(Path());
        ASSERT_FALSE(sm.SetJobDispositionQueryCallback(Query()).IsError());
        // Held by its own type, not as CStateManagerCallbackPtr, so that failOn and Calls() can be
        // reached.
        boost::shared_ptr<CRecordingCallback> callback(new CRecordingCallback());
        callback->failOn = r.failOn;
        CZuError e = sm.ProcessPendingJobs(r.current, CTimeStamp(), r.token, callback);
        if (r.code == 0) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, r.code)) << e.AsString();
            // Only a part is compared, as the whole text also holds what other levels of the call
            // add.
            EXPECT_NE(e.AsString().find(r.message), std::string::npos) << e.AsString();
        }
        EXPECT_EQ(callback->Calls(), r.calls);
        // Read back from disk after failures too, so it shows what was saved and not what the
        // manager holds in memory.
        EXPECT_EQ(Structure(Path()), r.after);
    }
}

TEST_F(StateManagerTest, TheBaseCallbackLetsEveryDecisionPassAndLogsIt)
{
    jm.World().SetJobDisposition(10, 1, 0);
    jm.World().SetJobDisposition(11, 2, 6);
    // Job 12 is pending but has no Job, so it is dropped without asking for its disposition.
    WriteState(File(Pending(Ref(10, 5) + Ref(11, 5) + Ref(12, 5)) + Jobs(Job(10, 5) + Job(11, 5))));
    CStateManager sm(Path());
    ASSERT_FALSE(sm.SetJobDispositionQueryCallback(Query()).IsError());
    zutest::CCaptureLog log(1);
    CZuError e = sm.ProcessPendingJobs(20, CTimeStamp(), kToken, CStateManagerCallbackPtr(new CStateManagerCallback()));
    ASSERT_FALSE(e.IsError()) << e.AsString();
    // The list is compared whole. Jobs 10 and 11 give three lines each: the start, the disposition
    // and the callback. Job 12 gives two, as no query is made for it. The last two are the
    // clean-up of job 11, the only Job left without a reference; job 12 has none to remove.
    EXPECT_EQ(log.Writer().Texts(), (std::vector<std::string>{
                                        "JobId=[10], PendingJobId=[10]",
                                        "JobId=[10], JobSubStatus=[1], JobSubState=[0], Disposition=Successful",
                                        "JobId=[10], JobType=[5]",
                                        "JobId=[11], PendingJobId=[11]",
                                        "JobId=[11], JobSubStatus=[2], JobSubState=[6], Disposition=Failed",
                                        "JobId=[11], JobType=[5]",
                                        "JobId=[12], PendingJobId=[12]",
                                        "JobId=[12], JobType=[5]",
                                        "JobId=[11]",
                                        "Remove job from state manager file; it is no longer referenced, JobId=[11]",
                                    }));
    std::vector<zutest::LoggedLine> lines = log.Writer().Lines();
    // Many texts are alike, so the function name is what proves that a line came from the
    // callback: index 2 is the success of job 10, index 8 the clean-up of job 11.
    EXPECT_NE(lines[2].function.find("PendingJobWasSuccessful"), std::string::npos) << lines[2].function;
    EXPECT_NE(lines[8].function.find("CleanupUnreferencedJob"), std::string::npos) << lines[8].function;
    EXPECT_EQ(Structure(Path()), "PendingJobs " + SList("Jobs", SJob(10, 5)) + " " + SList("LastSuccessfulJobs", SRef(10, 5)));
}

TEST_F(StateManagerTest, WhatProcessPendingJobsDoesWithoutWork)
{
    CStateManager sm(Path());
    CStateManagerCallbackPtr callback(new CRecordingCallback());
    // The state file is missing here, which alone would mean success, so the null callback must be
    // refused before the file is looked at.
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.ProcessPendingJobs(1, CTimeStamp(), kToken, CStateManagerCallbackPtr()), 87));

    // Missing or empty: success and no file made.
    EXPECT_FALSE(sm.ProcessPendingJobs(1, CTimeStamp(), kToken, callback).IsError());
    EXPECT_FALSE(FXFile::Exists(Path()));
    WriteState("");
    EXPECT_FALSE(sm.ProcessPendingJobs(1, CTimeStamp(), kToken, callback).IsError());
    EXPECT_EQ(zutest::ReadFile(Path()), "");

    // No pending list: the file stays as it was, without a last-successful list.
    const std::string noPending = File(Jobs(Job(7, 5)));
    WriteState(noPending);
    EXPECT_FALSE(sm.ProcessPendingJobs(1, CTimeStamp(), kToken, callback).IsError());
    // Compared byte for byte, so even a save of the same content in another layout would show.
    EXPECT_EQ(zutest::ReadFile(Path()), noPending);

    // A file that is no document is an error that nothing overwrites.
    WriteState("<JobState><PendingJobs>");
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.ProcessPendingJobs(1, CTimeStamp(), kToken, callback), 13));
    EXPECT_EQ(zutest::ReadFile(Path()), "<JobState><PendingJobs>");

    // A job that needs the disposition query when none is set.
    WriteState(File(Pending(Ref(3, 5) + Ref(4, 5)) + Jobs(Job(4, 5))));
    // No query was ever set on this manager. Job 3 has no Job and is settled and saved without
    // one; job 4 has one, so the call stops there with 87 and leaves it pending.
    CZuError e = sm.ProcessPendingJobs(1, CTimeStamp(), kToken, callback);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(4, 5)) + " " + SList("Jobs", SJob(4, 5)) + " LastSuccessfulJobs");
    // The same callback object served all the calls above, so this single entry also proves that
    // none of them reached a decision.
    EXPECT_EQ(static_cast<CRecordingCallback&>(*callback).Calls(), (std::vector<std::string>{"PendingJobDoesntExist:3"}));
}

TEST_F(StateManagerTest, AFailedSaveKeepsTheJobsSettledBeforeIt)
{
    jm.World().SetJobDisposition(10, 1, 0);
    jm.World().SetJobDisposition(12, 1, 0);
    WriteState(File(Pending(Ref(10, 5) + Ref(12, 5)) + Jobs(Job(10, 5) + Job(12, 5))));
    CStateManager sm(Path());
    ASSERT_FALSE(sm.SetJobDispositionQueryCallback(Query()).IsError());
    boost::shared_ptr<CRecordingCallback> callback(new CRecordingCallback());
    {
        // The save after job 10 goes through, the one after job 12 does not.
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 2, EIO, "state.xml");
        // Each settled job is saved on its own, so the second rename belongs to job 12.
        CZuError e = sm.ProcessPendingJobs(20, CTimeStamp(), kToken, callback);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
    }
    // The callback comes before the save. A job whose save fails has thus been reported already
    // and is reported again by the next call, so a callback must bear repeats.
    EXPECT_EQ(callback->Calls(), (std::vector<std::string>{"PendingJobWasSuccessful:10", "PendingJobWasSuccessful:12"}));
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(12, 5)) + " " + SList("Jobs", SJob(10, 5) + " " + SJob(12, 5)) + " " +
                                     SList("LastSuccessfulJobs", SRef(10, 5)));

    // The next call offers job 12 again; this time a known success, without a query.
    CJobDispositionQueryCallbackPtr known = Query();
    // The world would also answer success for job 12, so the result alone cannot show that the
    // query was skipped; the call count below does.
    known->SetKnownSuccessfulJobs({12}).IgnoreError(); // always success
    ASSERT_FALSE(sm.SetJobDispositionQueryCallback(known).IsError());
    boost::shared_ptr<CRecordingCallback> again(new CRecordingCallback());
    ASSERT_FALSE(sm.ProcessPendingJobs(20, CTimeStamp(), kToken, again).IsError());
    // The manager is the one whose save failed. It must go by the file, where job 12 is still
    // pending, and not by its unsaved change.
    EXPECT_EQ(again->Calls(), (std::vector<std::string>{"PendingJobWasSuccessful:12", "CleanupUnreferencedJob:10"}));
    // The one call comes from the first run.
    EXPECT_EQ(jm.World().CallCount(CJobManagerWorld::CallGetJobDisposition, 12), 1);
}

TEST_F(StateManagerTest, UpdateCurrentJobRecordsThePendingJobOnce)
{
    CStateManager sm(Path());
    ASSERT_FALSE(sm.UpdateCurrentJob(8, CTimeStamp(), "1:1:0", 5).IsError());
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(8, 5)) + " " + SList("Jobs", SJob(8, 5, "1:1:0")));
    ASSERT_FALSE(sm.UpdateCurrentJob(8, CTimeStamp(), "2:4:0", 6).IsError());
    ASSERT_FALSE(sm.UpdateCurrentJob(9, CTimeStamp(), "3:1:0", 5).IsError());
    // The second update for job 8 replaced token and type in its StateManagerInfo but left the
    // pending reference alone, which still says type 5 beside the new 6.
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(8, 5) + " " + SRef(9, 5)) + " " +
                                     SList("Jobs", SJob(8, 6, "2:4:0") + " " + SJob(9, 5, "3:1:0")));

    WriteState("");
    // An empty file is treated like a missing one, whereas text that is no document is refused and
    // kept.
    ASSERT_FALSE(sm.UpdateCurrentJob(8, CTimeStamp(), "1:1:0", 5).IsError());
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(8, 5)) + " " + SList("Jobs", SJob(8, 5, "1:1:0")));

    WriteState("garbage");
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.UpdateCurrentJob(8, CTimeStamp(), "1:1:0", 5), 13));
    EXPECT_EQ(zutest::ReadFile(Path()), "garbage");
}

TEST_F(StateManagerTest, LastSuccessfulJobByType)
{
    CStateManager sm(Path());
    XJobPtr job;
    // Starts at a value other than 0 to show that a failed lookup resets it.
    LONGLONG id = 5;
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.GetLastSuccessfulJobByJobType(5, job), 2));
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.GetLastSuccessfulJobByJobType(5, id), 2));
    EXPECT_EQ(id, 0);

    // Job 7 of type 5 still has its Job; job 9 of type 6 lost it.
    WriteState(File(Jobs(Job(7, 5)) + Last(Ref(7, 5) + Ref(9, 6))));
    // The overload that gives a job needs both the reference and its Job; the one that gives an id
    // is content with the reference. Type 6 therefore fails here and succeeds there.
    ASSERT_FALSE(sm.GetLastSuccessfulJobByJobType(5, job).IsError());
    EXPECT_EQ(job->get_JobId(), 7);
    CZuError e = sm.GetLastSuccessfulJobByJobType(6, job);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    EXPECT_NE(e.AsString().find("Job not found, JobId=[9]"), std::string::npos) << e.AsString();
    EXPECT_NE(e.AsString().find("JobType=[6], JobId=[9]"), std::string::npos) << e.AsString();
    // The variable still held job 7 from the call before; a failure must not leave that old job in
    // it.
    EXPECT_FALSE(job->Exists());
    ASSERT_FALSE(sm.GetLastSuccessfulJobByJobType(6, id).IsError());
    EXPECT_EQ(id, 9);

    e = sm.GetLastSuccessfulJobByJobType(4, id);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    // NodeCount is the number of references looked through, here those of jobs 7 and 9. Without a
    // LastSuccessfulJobs list it is 0 and the message is otherwise the same.
    EXPECT_EQ(e.GetMessage(), "No last successful job found, JobType=[4], NodeCount=[2]");
    WriteState(File(Pending("")));
    e = sm.GetLastSuccessfulJobByJobType(4, job);
    EXPECT_EQ(e.GetMessage(), "No last successful job found, JobType=[4], NodeCount=[0]");
}

TEST_F(StateManagerTest, NodesStoredUnderAJob)
{
    CStateManager sm(Path());
    CZuXNodePtr node;
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.AddOrGetGenericNodeInJob(8, node, "DirChange"), 2));
    WriteState(File(Pending("")));
    CZuError e = sm.AddOrGetGenericNodeInJob(8, node, "DirChange");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    EXPECT_NE(e.AsString().find("Jobs node not found"), std::string::npos) << e.AsString();

    ASSERT_FALSE(sm.UpdateCurrentJob(8, CTimeStamp(), kToken, 5).IsError());
    CZuXDocument other;
    // The node belongs to another document. Job 9 is not created for it: storing needs a Job that
    // exists.
    e = sm.AddOrReplaceNodeInJob(9, CZuXNodePtr(new CZuXNode(other.AppendNode("DirChange"))), "DirChange");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    EXPECT_NE(e.AsString().find("Job not found, JobId=[9]"), std::string::npos) << e.AsString();
    EXPECT_TRUE(FXErrorUtil::IsWin32(sm.AddOrReplaceNodeInJob(8, CZuXNodePtr(), "DirChange"), 87));

    // Getting a node changes no file, even where it appends one.
    const std::string before = zutest::ReadFile(Path());
    // A missing child is no error here, so callers have to test Exists() on the node they get.
    ASSERT_FALSE(sm.GetGenericNodeInJob(8, node, "DirChange").IsError());
    EXPECT_FALSE(node->Exists());
    // The appended node exists in memory alone until AddOrReplaceNodeInJob saves it.
    ASSERT_FALSE(sm.AddOrGetGenericNodeInJob(8, node, "DirChange").IsError());
    ASSERT_TRUE(node->Exists());
    EXPECT_EQ(zutest::ReadFile(Path()), before);

    // Stored twice: one child of that name, a copy that later changes do not reach.
    ASSERT_FALSE(node->SetAttributeString("TempFileName", "a").IsError());
    ASSERT_FALSE(sm.AddOrReplaceNodeInJob(8, node, "DirChange").IsError());
    ASSERT_FALSE(node->SetAttributeString("TempFileName", "b").IsError());
    ASSERT_FALSE(sm.AddOrReplaceNodeInJob(8, node, "DirChange").IsError());
    ASSERT_FALSE(node->SetAttributeString("TempFileName", "c").IsError());
    // The second store replaced "a" by "b"; "c" was set after it and stays out of the file.
    EXPECT_EQ(Structure(Path()), SList("PendingJobs", SRef(8, 5)) + " " +
                                     SList("Jobs", "Job[JobId=8]{StateManagerInfo[JobId=8 JobType=5 JobManagerToken=1:1:0] "
                                                   "DirChange[TempFileName=b]}"));
    // The variable last held "c", so reading "b" shows that the node was fetched anew.
    ASSERT_FALSE(sm.GetGenericNodeInJob(8, node, "DirChange").IsError());
    EXPECT_EQ(node->AttributeAsString("TempFileName"), "b");
}
