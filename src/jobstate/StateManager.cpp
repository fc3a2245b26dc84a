/*
 * Forwards the public calls to the one CStateManagerPrivate object that the constructor creates;
 * loading, locking and saving happen there. The layer drops the time stamps, and it lets one
 * private method serve two public ones, with a null pointer or a flag choosing the variant. A
 * failure gets this layer's location added on its way out.
 */
#include "jobstate/StateManager.h"

#include "jobstate/StateManagerPrivate.h"

CStateManager::CStateManager(const std::string& stateFilePath) : m_private(new CStateManagerPrivate(stateFilePath)) {}

CStateManager::~CStateManager() {}

CZuError CStateManager::SetJobDispositionQueryCallback(boost::shared_ptr<CJobDispositionQueryCallback> query)
{
    m_private->SetJobDispositionQueryCallback(query);
    return CZuError::Success();
}

// Each front passes a failure up with its own location.
#define RETURN_PUSHED(call)          \
    do {                             \
        CZuError e_ = (call);        \
        if (e_.IsError()) e_.Push(FXLOC); \
        return e_;                   \
    } while (0)

CZuError CStateManager::ProcessPendingJobs(LONGLONG currentJobId, CTimeStamp, const std::string& jobManagerToken,
                                           CStateManagerCallbackPtr callback)
{
    // The macro contains the return statement, so code placed after it would not run.
    RETURN_PUSHED(m_private->ProcessPendingJobs(currentJobId, jobManagerToken, callback));
}

CZuError CStateManager::UpdateCurrentJob(LONGLONG jobId, CTimeStamp, const std::string& jobManagerToken, int jobType)
{
    RETURN_PUSHED(m_private->UpdateCurrentJob(jobId, jobManagerToken, jobType));
}

CZuError CStateManager::GetLastSuccessfulJobByJobType(int jobType, XJobPtr& job)
{
    // The null id pointer selects the lookup that goes on to the "Job" element.
    RETURN_PUSHED(m_private->GetLastSuccessfulJob(jobType, &job, nullptr));
}

CZuError CStateManager::GetLastSuccessfulJobByJobType(int jobType, LONGLONG& jobId)
{
    // The null job pointer selects the lookup that stops at the id in the "JobRef".
    RETURN_PUSHED(m_private->GetLastSuccessfulJob(jobType, nullptr, &jobId));
}

CZuError CStateManager::AddOrReplaceNodeInJob(LONGLONG jobId, CZuXNodePtr node, const std::string& nodeName)
{
    RETURN_PUSHED(m_private->AddOrReplaceNodeInJob(jobId, node, nodeName));
}

CZuError CStateManager::AddOrGetGenericNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName)
{
    RETURN_PUSHED(m_private->GetNodeInJob(jobId, node, nodeName, true));
}

CZuError CStateManager::GetGenericNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName)
{
    RETURN_PUSHED(m_private->GetNodeInJob(jobId, node, nodeName, false));
}
