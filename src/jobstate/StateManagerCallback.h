// The callback object of CStateManager::ProcessPendingJobs: one call at every
// decision about a pending job, the current job, or a job that nothing names
// any more. The base class only logs each decision (level 1) and lets it
// pass; a derived class overrides the decisions it acts on.
//
// Calls come on the thread of ProcessPendingJobs, under the state manager's
// lock, with elements of that call's in-memory document. An error stops the
// call: a pending job stays pending, a job to clean up stays in the file,
// and the same decision is offered again by the next call, so a callback may
// see one job more than once.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "jobstate/StateDoc.h"

#include <boost/shared_ptr.hpp>

class CStateManagerCallback {
public:
    CStateManagerCallback() {}
    virtual ~CStateManagerCallback() {}

    // A "Job" that no "JobRef" names is about to be removed.
    virtual CZuError CleanupUnreferencedJob(LONGLONG jobId, const XJobPtr& job);
    // A pending job without a "Job" of its id; the reference is dropped next.
    virtual CZuError PendingJobDoesntExist(const XJobRefPtr& jobRef);
    // A pending job whose "Job" has no "StateManagerInfo"; dropped next.
    virtual CZuError PendingJobStateManagerMissing(const XJobRefPtr& jobRef);
    virtual CZuError PendingJobFailed(const XJobRefPtr& jobRef, const XJobPtr& job);
    // Before the job becomes the last successful job of its type.
    virtual CZuError PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job);
    virtual CZuError CurrentJobStateManagerMissing(const XJobRefPtr& jobRef, const XJobPtr& job);
    // The current job's new token names the phase of its stored one.
    virtual CZuError CurrentJobPhaseRestarted(const XJobRefPtr& jobRef, const XJobPtr& job);
};

typedef boost::shared_ptr<CStateManagerCallback> CStateManagerCallbackPtr;
