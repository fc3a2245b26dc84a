// What the job-state tests share: a callback that records its decisions, a
// structural view of a state file, and state files written from text.
#pragma once

#include "jobstate/StateManagerCallback.h"
#include "xmldoc/ZuXDocument.h"

#include <mutex>
#include <string>
#include <vector>

namespace jobstatetest {

// Records "Decision:JobId" for every call, lets the base class log it, and
// fails the one decision named by failOn ("Decision:JobId") with Win32 1359.
class CRecordingCallback : public CStateManagerCallback {
public:
    std::string failOn;

    std::vector<std::string> Calls() const;
    int Count() const;

    CZuError CleanupUnreferencedJob(LONGLONG jobId, const XJobPtr& job) override;
    CZuError PendingJobDoesntExist(const XJobRefPtr& jobRef) override;
    CZuError PendingJobStateManagerMissing(const XJobRefPtr& jobRef) override;
    CZuError PendingJobFailed(const XJobRefPtr& jobRef, const XJobPtr& job) override;
    CZuError PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job) override;
    CZuError CurrentJobStateManagerMissing(const XJobRefPtr& jobRef, const XJobPtr& job) override;
    CZuError CurrentJobPhaseRestarted(const XJobRefPtr& jobRef, const XJobPtr& job) override;

private:
    CZuError Record(const char* decision, LONGLONG jobId, CZuError base);

    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// The file's elements as text that ignores layout: name[attr=value ...]{children},
// top-level elements only, separated by blanks; "(load error)" when it does not load.
std::string Structure(const std::string& path);
std::string Structure(const CZuXNode& node);

} // namespace jobstatetest
