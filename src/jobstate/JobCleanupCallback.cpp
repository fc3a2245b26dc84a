#include "jobstate/JobCleanupCallback.h"

#include "jobstate/JobCleanupCallbackPrivate.h"
#include "logging/LogWriter.h"

CJobCleanupCallback::CJobCleanupCallback() : m_private(new CJobCleanupCallbackPrivate()) {}

CJobCleanupCallback::~CJobCleanupCallback() {}

CZuError CJobCleanupCallback::PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    CZuError e = m_private->RenameDirChange(jobRef, job);
    // The job did succeed; a rename that failed stays scheduled and is logged,
    // and must not keep the job pending for ever.
    if (e.IsError()) KXLOG(-1, "RenameDirChange failed, error=%s", e.AsString().c_str());
    return CZuError::Success();
}
