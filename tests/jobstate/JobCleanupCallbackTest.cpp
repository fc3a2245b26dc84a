/*
 * Checks what happens to a job's DirChange file once the job has succeeded: the temporary file is
 * renamed to its final name inside the subclient folder, and the TempFileName attribute, which
 * acts as the schedule, is then cleared. The first two tests call the callback directly on a
 * hand-written state document and look at the files, the log and the attribute. The last one goes
 * through CStateManager and reads the saved state file, to show that the cleared schedule reaches
 * the disk.
 */
#include "JobStateTesting.h"

#include "foundation/FXPath.h"
#include "jobstate/JobCleanupCallback.h"
#include "jobstate/StateManager.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Describes the folder before or after the call. A null in the "after" state is a demand too: that
// file must not exist.
struct Files {
    const char* temp;  // content of the temporary file, nullptr: none
    const char* final; // content of the final file, nullptr: none
};

} // namespace

TEST(JobCleanupCallback, RenamesTheScheduledDirChangeFileOnlyInsideItsFolder)
{
    struct Row {
        const char* name;
        const char* attributes; // of the DirChange element, "" for none; @ is the folder
        Files before;
        Files after;
        const char* logged;     // a part of the one line logged
        // Empty after a successful rename, so the same rename is not scheduled again; a failed one
        // keeps the name. The first two rows have no temporary name to begin with.
        const char* tempAfter;  // TempFileName afterwards
    } rows[] = {
        {"no DirChange", nullptr, {"t", nullptr}, {"t", nullptr}, "No DirChange rename is scheduled for this job, JobId=[10]", ""},
        {"no temporary name", "SubclientFolder=\"@\" FinalFileName=\"dc.kxf\"", {"t", nullptr}, {"t", nullptr},
         "No DirChange rename is scheduled for this job, JobId=[10]", ""},
        {"renamed", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\" FinalFileName=\"dc.kxf\"", {"t", nullptr}, {nullptr, "t"},
         "Renaming job DirChange file, JobId=[10], From=[@/dc.tmp], To=[@/dc.kxf]", ""},
        {"final replaced", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\" FinalFileName=\"dc.kxf\"", {"new", "old"},
         {nullptr, "new"}, "Renaming", ""},
        {"temporary file missing", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\" FinalFileName=\"dc.kxf\"", {nullptr, "old"},
         {nullptr, "old"}, "RenameDirChange failed, error=Win32 2: Job DirChange file not found, failed to rename to final name, "
                           "TempFileName=[@/dc.tmp]", "dc.tmp"},
        {"temporary name climbs out", "SubclientFolder=\"@\" TempFileName=\"../dc.tmp\" FinalFileName=\"dc.kxf\"",
         {"t", nullptr}, {"t", nullptr}, "RenameDirChange failed, error=Win32 87", "../dc.tmp"},
        {"final name climbs out", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\" FinalFileName=\"sub/../../dc.kxf\"",
         {"t", nullptr}, {"t", nullptr}, "RenameDirChange failed, error=Win32 87", "dc.tmp"},
        {"absolute final name", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\" FinalFileName=\"/tmp/dc.kxf\"", {"t", nullptr},
         {"t", nullptr}, "RenameDirChange failed, error=Win32 87", "dc.tmp"},
        {"empty final name", "SubclientFolder=\"@\" TempFileName=\"dc.tmp\"", {"t", nullptr}, {"t", nullptr},
         "RenameDirChange failed, error=Win32 87", "dc.tmp"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        zutest::CTempDir dir;
        // Puts the row's temporary folder in place of each @, so "@/dc.tmp" becomes the full path
        // of dc.tmp. It serves both the attributes and the expected log text.
        auto subst = [&](std::string text) {
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, dir.Path());
            return text;
        };
        if (r.before.temp != nullptr) zutest::WriteFile(dir.File("dc.tmp"), r.before.temp);
        if (r.before.final != nullptr) zutest::WriteFile(dir.File("dc.kxf"), r.before.final);
        XStateDoc doc;
        std::string job = "<Job JobId=\"10\">";
        // A null leaves the whole element out, which is a different case from an element that
        // lacks TempFileName.
        if (r.attributes != nullptr) job += "<DirChange " + subst(r.attributes) + "/>";
        ASSERT_FALSE(doc.LoadFromString("<JobState><PendingJobs><JobRef JobId=\"10\"/></PendingJobs><Jobs>" + job +
                                        "</Job></Jobs></JobState>").IsError());
        XJobPtr xjob = doc.Get_Jobs()->Get_Job();

        zutest::CCaptureLog log(0);
        CJobCleanupCallback callback;
        // A rename that cannot be done is only logged: the callback returns no error in any row,
        // the ones with Win32 2 and 87 included.
        CZuError e = callback.PendingJobWasSuccessful(doc.Get_PendingJobs()->Get_JobRef(), xjob);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        // Stops here unless there is exactly one line, because the next check reads the first
        // entry.
        ASSERT_EQ(log.Writer().Texts().size(), 1u);
        EXPECT_NE(log.Writer().Texts()[0].find(subst(r.logged)), std::string::npos) << log.Writer().Texts()[0];
        // Compares presence in both directions, so a leftover temporary file fails the "renamed"
        // row just as a lost one fails the rows where the rename is refused.
        EXPECT_EQ(FXFile::Exists(dir.File("dc.tmp")), r.after.temp != nullptr);
        if (r.after.temp != nullptr) {
            EXPECT_EQ(zutest::ReadFile(dir.File("dc.tmp")), r.after.temp);
        }
        EXPECT_EQ(FXFile::Exists(dir.File("dc.kxf")), r.after.final != nullptr);
        if (r.after.final != nullptr) {
            EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), r.after.final);
        }
        // Read from the document in memory, since this test saves nothing. Without a DirChange
        // element the attribute is expected to read as empty.
        CZuXNode dirChange(xjob->GetNode("DirChange"));
        EXPECT_EQ(dirChange.AttributeAsString("TempFileName"), r.tempAfter);
        if (r.attributes != nullptr) {
            // Neither a finished nor a refused rename may touch the folder attribute.
            EXPECT_EQ(dirChange.AttributeAsString("SubclientFolder"), dir.Path());
        }
    }
}

TEST(JobCleanupCallback, AFailedMoveKeepsTheScheduleAndTheFinalFile)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("dc.tmp"), "new");
    // A directory with a file in it stands at the final name. The names themselves are valid, so
    // the callback gets as far as the move, and that is what fails.
    ASSERT_EQ(mkdir(dir.File("dc.kxf").c_str(), 0700), 0);
    zutest::WriteFile(dir.File("dc.kxf/inside"), "kept");
    XStateDoc doc;
    ASSERT_FALSE(doc.LoadFromString("<JobState><Jobs><Job><DirChange SubclientFolder=\"" + dir.Path() +
                                    "\" TempFileName=\"dc.tmp\" FinalFileName=\"dc.kxf\"/></Job></Jobs></JobState>").IsError());
    XJobPtr job = doc.Get_Jobs()->Get_Job();
    // This reference carries no JobId attribute, which is why the log lines below show job 0.
    XJobRefPtr refWithoutId(new XJobRef(doc.GetRoot().AppendNode("JobRef")));
    zutest::CCaptureLog log(0);
    ASSERT_FALSE(CJobCleanupCallback().PendingJobWasSuccessful(refWithoutId, job).IsError());
    std::vector<std::string> texts = log.Writer().Texts();
    // The attempt is logged before the move and the failure after it, hence two lines where the
    // refused renames above log one.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("Renaming job DirChange file, JobId=[0]"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("Failed to rename job DirChange file, JobId=[0], From=["), std::string::npos) << texts[1];
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.tmp")), "new");
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf/inside")), "kept");
    // With the name still set, the rename remains scheduled.
    EXPECT_EQ(CZuXNode(job->GetNode("DirChange")).AttributeAsString("TempFileName"), "dc.tmp");
}

TEST(JobCleanupCallback, TheStateManagerSavesTheDoneRename)
{
    zutest::CTempDir dir;
    zutest::CScopedJobManager jm;
    // Sub-status 1 makes job 10 count as successful; without it the pending job would not reach
    // the clean-up callback.
    jm.World().SetJobDisposition(10, 1, 0);
    zutest::WriteFile(dir.File("dc.tmp"), "changes");
    CStateManager sm(dir.File("state.xml"));
    // Makes job 10 known to the state manager with job type 5, the type it is later looked up by
    // as last successful job.
    ASSERT_FALSE(sm.UpdateCurrentJob(10, CTimeStamp(), "1:1:0", 5).IsError());
    CZuXNodePtr node;
    ASSERT_FALSE(sm.AddOrGetGenericNodeInJob(10, node, XDirChange::ElementName).IsError());
    ASSERT_FALSE(node->SetAttributeString(XDirChange::SubclientFolderName, dir.Path()).IsError());
    ASSERT_FALSE(node->SetAttributeString(XDirChange::TempFileNameName, "dc.tmp").IsError());
    ASSERT_FALSE(node->SetAttributeString(XDirChange::FinalFileNameName, "dc.kxf").IsError());
    // Hands the filled node back under the same element name, so job 10 ends up with one DirChange
    // element.
    ASSERT_FALSE(sm.AddOrReplaceNodeInJob(10, node, XDirChange::ElementName).IsError());

    // Has to be set before the pending jobs are processed, as it supplies the answer on whether
    // job 10 succeeded.
    ASSERT_FALSE(sm.SetJobDispositionQueryCallback(CJobDispositionQueryCallbackPtr(new CJobDispositionQueryCallback("cs"))).IsError());
    ASSERT_FALSE(sm.ProcessPendingJobs(11, CTimeStamp(), "2:1:0", CStateManagerCallbackPtr(new CJobCleanupCallback())).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("dc.kxf")), "changes");
    // Taken from the file, not from memory: the pending list is empty, job 10 is in the successful
    // list, and DirChange has lost TempFileName but kept its other two attributes.
    EXPECT_EQ(jobstatetest::Structure(dir.File("state.xml")),
              "PendingJobs Jobs{Job[JobId=10]{StateManagerInfo[JobId=10 JobType=5 JobManagerToken=1:1:0] DirChange[SubclientFolder=" +
                  dir.Path() + " FinalFileName=dc.kxf]}} LastSuccessfulJobs{JobRef[JobId=10 JobType=5]}");
    LONGLONG last = 0;
    ASSERT_FALSE(sm.GetLastSuccessfulJobByJobType(5, last).IsError());
    EXPECT_EQ(last, 10);
}
