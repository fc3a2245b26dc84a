// The job-state manager of one state file: records the current job as
// pending with its job-manager token, settles the pending jobs of earlier
// runs once the job manager knows how they ended (a callback at every
// decision), notices a run of the current job again in the same phase, tells
// the last successful job of a job type, and keeps nodes of its callers
// under a job.
//
// Every call loads the whole file and, where it changes anything, saves it
// whole through a temporary name; nothing is cached between calls. One
// recursive lock per manager covers each whole call, callbacks and the
// disposition query included, so one manager may be shared by the threads of
// a process. Two managers on one path are not serialized against each other.
//
// Elements handed out belong to a copy of the document that is never saved:
// store changes with AddOrReplaceNodeInJob.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "jobstate/JobDispositionQueryCallback.h"
#include "jobstate/StateDoc.h"
#include "jobstate/StateManagerCallback.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CStateManagerPrivate;

class CStateManager {
public:
    // Keeps the path; touches no file.
    explicit CStateManager(const std::string& stateFilePath);
    virtual ~CStateManager();
    CStateManager(const CStateManager&) = delete;
    CStateManager& operator=(const CStateManager&) = delete;

    // Replaces the disposition query; always success. It does not wait for a
    // call that is running: that call keeps the query it started with.
    virtual CZuError SetJobDispositionQueryCallback(boost::shared_ptr<CJobDispositionQueryCallback> query);

    // Settles every pending job but the current one, in ascending id order,
    // saving after each; then checks the current job for a run again in the
    // same phase and removes the jobs that nothing names. A missing or empty
    // file is success with nothing written. Win32 87 for an empty callback,
    // and for a pending job that needs the disposition query when none is
    // set. The time stamp is not used.
    virtual CZuError ProcessPendingJobs(LONGLONG currentJobId, CTimeStamp now, const std::string& jobManagerToken,
                                        CStateManagerCallbackPtr callback);
    // Records the job as pending (a pending entry keeps its first job type)
    // and stores its state-manager information; creates a missing or empty
    // file. The time stamp is not used.
    virtual CZuError UpdateCurrentJob(LONGLONG jobId, CTimeStamp now, const std::string& jobManagerToken, int jobType);
    // The "Job" of the last successful job of the type; Win32 1168 when there
    // is none, or when its "Job" is gone.
    virtual CZuError GetLastSuccessfulJobByJobType(int jobType, XJobPtr& job);
    // Its id, even when its "Job" is gone; 0 with 1168 when there is none.
    virtual CZuError GetLastSuccessfulJobByJobType(int jobType, LONGLONG& jobId);
    // Stores a copy of the node as the job's child of that name, replacing
    // the one there; the job must be recorded (1168 otherwise).
    virtual CZuError AddOrReplaceNodeInJob(LONGLONG jobId, CZuXNodePtr node, const std::string& nodeName);

    // The job's child of that name, a new empty one when there is none; saves
    // nothing (fill it and store it with AddOrReplaceNodeInJob).
    CZuError AddOrGetGenericNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName);
    // The job's child of that name, which may not exist; saves nothing.
    CZuError GetGenericNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName);

private:
    boost::shared_ptr<CStateManagerPrivate> m_private;
};
