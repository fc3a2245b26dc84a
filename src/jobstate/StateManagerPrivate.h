// The work of CStateManager; see StateManager.h for the contract.
#pragma once

#include "foundation/FXLock.h"
#include "jobstate/JobDispositionQueryCallback.h"
#include "jobstate/StateDoc.h"
#include "jobstate/StateManagerCallback.h"

#include <mutex>
#include <string>

class CStateManagerPrivate {
public:
    explicit CStateManagerPrivate(const std::string& stateFilePath);
    ~CStateManagerPrivate();

    void SetJobDispositionQueryCallback(const CJobDispositionQueryCallbackPtr& query);
    CZuError ProcessPendingJobs(LONGLONG currentJobId, const std::string& jobManagerToken,
                                const CStateManagerCallbackPtr& callback);
    CZuError UpdateCurrentJob(LONGLONG jobId, const std::string& jobManagerToken, int jobType);
    // Exactly one of the two results is given.
    CZuError GetLastSuccessfulJob(int jobType, XJobPtr* job, LONGLONG* jobId);
    CZuError AddOrReplaceNodeInJob(LONGLONG jobId, const CZuXNodePtr& node, const std::string& nodeName);
    CZuError GetNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName, bool addWhenMissing);

private:
    // Loads the file into a new document; a missing or empty file is told
    // apart by the caller through the error's code.
    CZuError Load(XStateDocPtr& doc) const;
    CZuError Save(const XStateDocPtr& doc) const;
    // Load, then the job's "Job" (1168 when it is not recorded).
    CZuError LoadJob(LONGLONG jobId, XStateDocPtr& doc, XJobPtr& job) const;
    CJobDispositionQueryCallbackPtr Query() const;

    CZuError SettlePendingJob(const XLastSuccessfulJobsPtr& last, const XJobRefPtr& jobRef, const XJobPtr& job,
                              const CStateManagerCallbackPtr& callback);
    CZuError CheckCurrentJob(const XJobRefPtr& jobRef, const std::string& jobManagerToken, const XJobPtr& job,
                             const CStateManagerCallbackPtr& callback);
    CZuError RemoveUnreferencedJobs(const XStateDocPtr& doc, const CStateManagerCallbackPtr& callback);
    static void MakeLastSuccessful(const XLastSuccessfulJobsPtr& last, const XJobRefPtr& jobRef);
    static CZuError FindLastSuccessfulRef(const XStateDocPtr& doc, int jobType, XJobRefPtr& ref);
    static CZuError FindJob(const XStateDocPtr& doc, LONGLONG jobId, XJobPtr& job);

    // Held for each whole call, callbacks included.
    FXCriticalSection m_lock;
    const std::string m_stateFilePath;
    // Guards only m_query, so that replacing the query never waits for a
    // running call.
    mutable std::mutex m_queryLock;
    CJobDispositionQueryCallbackPtr m_query;
};
