/*
 * Supplies the default answers to the decisions of ProcessPendingJobs: each logs the job and
 * returns success, which lets processing go on to drop, promote or remove it. An override replaces
 * the log line along with the answer, unless it calls the base method too.
 */
#include "jobstate/StateManagerCallback.h"

#include "logging/LogWriter.h"

// Each default names its decision through the function signature of its log line.
#define LOG_JOB_REF(jobRef) \
    KXLOG(1, "JobId=[%lld], JobType=[%d]", static_cast<long long>((jobRef)->get_JobId()), (jobRef)->get_JobType())

// Logs the id alone: the job has no "JobRef" left to take a type from, which is why it is being
// removed.
CZuError CStateManagerCallback::CleanupUnreferencedJob(LONGLONG jobId, const XJobPtr&)
{
    KXLOG(1, "JobId=[%lld]", static_cast<long long>(jobId));
    return CZuError::Success();
}

CZuError CStateManagerCallback::PendingJobDoesntExist(const XJobRefPtr& jobRef)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}

CZuError CStateManagerCallback::PendingJobStateManagerMissing(const XJobRefPtr& jobRef)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}

CZuError CStateManagerCallback::PendingJobFailed(const XJobRefPtr& jobRef, const XJobPtr&)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}

CZuError CStateManagerCallback::PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr&)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}

CZuError CStateManagerCallback::CurrentJobStateManagerMissing(const XJobRefPtr& jobRef, const XJobPtr&)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}

CZuError CStateManagerCallback::CurrentJobPhaseRestarted(const XJobRefPtr& jobRef, const XJobPtr&)
{
    LOG_JOB_REF(jobRef);
    return CZuError::Success();
}
