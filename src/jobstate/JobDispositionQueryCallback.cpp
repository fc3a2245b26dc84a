/*
 * Decides whether a job succeeded by looking in two id sets and asking the job manager only about
 * an id in neither. The setters and QueryJobDisposition fill the same sets, so ids supplied by the
 * caller and answers learned later are treated alike. Lists that are to spare a request must be
 * set before the query.
 */
#include "jobstate/JobDispositionQueryCallback.h"

#include "jobclient/JobClientHelper.h"
#include "logging/LogWriter.h"

CJobDispositionQueryCallback::CJobDispositionQueryCallback(const std::string& serverName) : m_serverName(serverName) {}

CJobDispositionQueryCallback::~CJobDispositionQueryCallback() {}

CZuError CJobDispositionQueryCallback::SetKnownSuccessfulJobs(const std::set<LONGLONG>& jobIds)
{
    m_knownSuccessfulJobs.insert(jobIds.begin(), jobIds.end());
    return CZuError::Success();
}

CZuError CJobDispositionQueryCallback::SetKnownFailedJobs(const std::set<LONGLONG>& jobIds)
{
    m_knownFailedJobs.insert(jobIds.begin(), jobIds.end());
    return CZuError::Success();
}

CZuError CJobDispositionQueryCallback::QueryJobDisposition(LONGLONG jobId, bool& successful)
{
    // Cleared first, so each return that does not set it, errors included, leaves false.
    successful = false;
    if (m_knownSuccessfulJobs.count(jobId) != 0) {
        successful = true;
        return CZuError::Success();
    }
    // Success of the query, not of the job: the flag stays false.
    if (m_knownFailedJobs.count(jobId) != 0) return CZuError::Success();

    int subStatus = 0;
    int subState = 0;
    CZuError e = CJobClientHelper::GetJobDispositionByJobId(m_serverName, jobId, subStatus, subState);
    if (e.IsError()) return e.Push(FXLOC);

    long long id = static_cast<long long>(jobId);
    if (subStatus == 1 || subStatus == 3) {
        KXLOG(1, "JobId=[%lld], JobSubStatus=[%d], JobSubState=[%d], Disposition=Successful", id, subStatus, subState);
        m_knownSuccessfulJobs.insert(jobId);
        successful = true;
        return CZuError::Success();
    }
    // Stored in neither set, so the next query for this job asks the job manager again and can get
    // a definite answer.
    if (subStatus == 0) {
        KXLOG(1, "JobId=[%lld], JobSubStatus=[%d], JobSubState=[%d], Disposition=Undefined", id, subStatus, subState);
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Job disposition not yet defined, JobId=[%lld], JobSubState=[%d]", id,
                                       subState);
    }
    KXLOG(1, "JobId=[%lld], JobSubStatus=[%d], JobSubState=[%d], Disposition=Failed", id, subStatus, subState);
    m_knownFailedJobs.insert(jobId);
    return CZuError::Success();
}
