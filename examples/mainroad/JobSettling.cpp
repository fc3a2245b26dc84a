/*
 * Carries job state from run to run through a CStateManager opened on the state file of the
 * job-results folder. Settling lets CMarkerDisposition tell from the marker whether a pending job
 * succeeded, has CSummaryCallback note the outcome, and then looks up the last success as the
 * baseline. Recording enters the new job with both names of its directory change, which a later
 * settling relies on. The order for a job is to settle, to record, and to mark it complete once
 * its backup has read everything.
 */
#include "JobSettling.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobstate/JobCleanupCallback.h"
#include "jobstate/StateManager.h"
#include "pathcache/ScanJobType.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Stored with the job when it is recorded and used again to look up the baseline; the two must
// agree for the lookup to find the job.
const int kJobType = EScanJobType::UNIX_FILE_SYSTEM;

std::string JobFolder(const std::string& jobResultsDir, LONGLONG jobId)
{
    std::string p = jobResultsDir;
    FXPath::Append(p, FXString::Format("job%lld", static_cast<long long>(jobId)), 0).IgnoreError(); // joins texts only
    return p;
}

std::string In(const std::string& dir, const char* name)
{
    std::string p = dir;
    FXPath::Append(p, name, 0).IgnoreError(); // joins texts only
    return p;
}

// Job 7 gives "7:1:0". Recording and settling both take their token from here.
std::string Token(int jobNumber) { return FXString::Format("%d:1:0", jobNumber); }

// The main road stands in for the job manager: a job succeeded when its
// backup left the complete marker.
class CMarkerDisposition : public CJobDispositionQueryCallback {
public:
    explicit CMarkerDisposition(const std::string& jobResultsDir)
        : CJobDispositionQueryCallback("localhost"), m_jobResultsDir(jobResultsDir)
    {
    }
    // A missing marker is an answer, not an error: the job counts as unsuccessful.
    CZuError QueryJobDisposition(LONGLONG jobId, bool& successful) override
    {
        successful = FXFile::Exists(In(JobFolder(m_jobResultsDir, jobId), CJobSettling::CompleteMarkerName));
        return CZuError::Success();
    }

private:
    std::string m_jobResultsDir;
};

// The clean-up callback, telling the summary what it decided.
class CSummaryCallback : public CJobCleanupCallback {
public:
    explicit CSummaryCallback(std::vector<std::string>& summary) : m_summary(summary) {}

    CZuError PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job) override
    {
        // The base class goes first because the summary line depends on its outcome: a temporary
        // name still on the node afterwards means the rename did not happen.
        CZuError e = CJobCleanupCallback::PendingJobWasSuccessful(jobRef, job);
        if (e.IsError()) return e.Push(FXLOC);
        bool renamed = !CZuXNode(job->GetNode(XDirChange::ElementName)).HasAttribute(XDirChange::TempFileNameName);
        Add(jobRef, renamed ? "successful, its directory change renamed to its final name"
                            : "successful, but its directory change could not be renamed (see the log)");
        return CZuError::Success();
    }
    CZuError PendingJobFailed(const XJobRefPtr& jobRef, const XJobPtr& job) override
    {
        Add(jobRef, "did not complete, its directory change is not used");
        return CJobCleanupCallback::PendingJobFailed(jobRef, job);
    }
    CZuError PendingJobDoesntExist(const XJobRefPtr& jobRef) override
    {
        Add(jobRef, "no record of the job, dropped");
        return CJobCleanupCallback::PendingJobDoesntExist(jobRef);
    }
    CZuError PendingJobStateManagerMissing(const XJobRefPtr& jobRef) override
    {
        Add(jobRef, "no record of the job, dropped");
        return CJobCleanupCallback::PendingJobStateManagerMissing(jobRef);
    }

private:
    void Add(const XJobRefPtr& jobRef, const char* what)
    {
        m_summary.push_back(FXString::Format("job %lld: %s", static_cast<long long>(jobRef->get_JobId()), what));
    }
    // Refers to the caller's vector, which must outlive this callback.
    std::vector<std::string>& m_summary;
};

} // namespace

const char* const CJobSettling::StateFileName = "JobState.xml";
const char* const CJobSettling::TempDirChangeName = "DirChange.pending.kxf";
const char* const CJobSettling::FinalDirChangeName = "DirChange.kxf";
const char* const CJobSettling::CompleteMarkerName = "BackupComplete.kxf";

CZuError CJobSettling::SettleEarlierJobs(const std::string& jobResultsDir, int jobNumber, std::string& baselineJobDir,
                                         std::vector<std::string>& summary)
{
    // Cleared first, so that an early return leaves no baseline; RunScan then makes the job a full
    // one.
    baselineJobDir.clear();
    CStateManager sm(In(jobResultsDir, StateFileName));
    // Has to be set before ProcessPendingJobs, which needs it to tell successful jobs from failed
    // ones.
    CZuError e = sm.SetJobDispositionQueryCallback(CJobDispositionQueryCallbackPtr(new CMarkerDisposition(jobResultsDir)));
    if (e.IsError()) return e.Push(FXLOC);
    e = sm.ProcessPendingJobs(jobNumber, CTimeStamp::Now(), Token(jobNumber), CStateManagerCallbackPtr(new CSummaryCallback(summary)));
    if (e.IsError()) return e.Push(FXLOC, "Failed to settle the earlier jobs");

    XJobPtr last;
    e = sm.GetLastSuccessfulJobByJobType(kJobType, last);
    // Win32 codes 2 (file not found) and 1168 (element not found) are the normal case of a first
    // job, so they end in success with an empty baseline.
    if (FXErrorUtil::IsWin32(e, 2) || FXErrorUtil::IsWin32(e, 1168)) return CZuError::Success(); // no job succeeded yet
    if (e.IsError()) return e.Push(FXLOC);
    // The job is taken only if its temporary name is empty and its final name is set. Otherwise
    // the baseline stays empty; no older successful job is tried.
    XDirChange dirChange(last->GetNode(XDirChange::ElementName));
    // A rename that failed leaves the job without a directory change to build on.
    if (dirChange.get_TempFileName().empty() && !dirChange.get_FinalFileName().empty())
        baselineJobDir = dirChange.get_SubclientFolder();
    return CZuError::Success();
}

CZuError CJobSettling::RecordPendingJob(const std::string& jobResultsDir, int jobNumber, const std::string& jobDir,
                                        std::string& dirChangePath)
{
    // The folder is kept whole, so that a later run from elsewhere finds it.
    char* real = realpath(jobDir.c_str(), nullptr);
    // realpath fails for a folder that does not exist, so the job folder must be made before the
    // job is recorded.
    if (real == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot resolve the job folder [%s]", jobDir.c_str());
    const std::string folder(real);
    free(real);
    CStateManager sm(In(jobResultsDir, StateFileName));
    // The job's record comes first, since the directory change node is then added to it by job
    // number.
    CZuError e = sm.UpdateCurrentJob(jobNumber, CTimeStamp::Now(), Token(jobNumber), kJobType);
    if (e.IsError()) return e.Push(FXLOC);
    CZuXNodePtr node;
    e = sm.AddOrGetGenericNodeInJob(jobNumber, node, XDirChange::ElementName);
    if (e.IsError()) return e.Push(FXLOC);
    e = node->SetAttributeString(XDirChange::SubclientFolderName, folder);
    // Each step runs only if the one before it succeeded, so the first error is the one returned
    // and a half-filled node is not put back into the job.
    if (!e.IsError()) e = node->SetAttributeString(XDirChange::TempFileNameName, TempDirChangeName);
    if (!e.IsError()) e = node->SetAttributeString(XDirChange::FinalFileNameName, FinalDirChangeName);
    if (!e.IsError()) e = sm.AddOrReplaceNodeInJob(jobNumber, node, XDirChange::ElementName);
    if (e.IsError()) return e.Push(FXLOC);
    // Built from the folder as the caller gave it, while the state file holds the resolved path.
    dirChangePath = In(jobDir, TempDirChangeName);
    return CZuError::Success();
}

CZuError CJobSettling::MarkBackupComplete(const std::string& jobDir)
{
    // Only the existence of the file counts, so it is empty. RunBackup calls this after its
    // readers ended with neither a stop nor an error; a marker written earlier would let a partial
    // job become the baseline, and items it never read could be taken as unchanged.
    CZuError e = FXFile::WriteFileAtomically(In(jobDir, CompleteMarkerName), "");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
