/*
 * Turns two things a test wants to compare, the decisions made through a callback and the contents
 * of an XML state file, into plain strings. Each overridden decision runs the base class's version
 * first and passes its result to one shared recorder, which notes the call under a mutex and may
 * answer with an injected error instead. The structural text is built by recursion over attributes
 * and child elements, so two files that differ only in layout give the same string.
 */
#include "JobStateTesting.h"

#include "xmldoc/ZuXAttribute.h"

namespace jobstatetest {

std::vector<std::string> CRecordingCallback::Calls() const
{
    // A copy made under the lock lets the caller loop over the calls while other threads are still
    // recording.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

int CRecordingCallback::Count() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_calls.size());
}

CZuError CRecordingCallback::Record(const char* decision, LONGLONG jobId, CZuError base)
{
    std::string call = std::string(decision) + ":" + std::to_string(jobId);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
    }
    // The call is already in the list and the base class has already run when the error is
    // injected, so a refused decision still shows in Calls(). With failOn "PendingJobFailed:42"
    // job 43 passes through with the base result.
    if (call == failOn) return FXErrorUtil::ErrorWin32(FXLOC, 1359, "callback refused %s", call.c_str());
    return base;
}

CZuError CRecordingCallback::CleanupUnreferencedJob(LONGLONG jobId, const XJobPtr& job)
{
    return Record("CleanupUnreferencedJob", jobId, CStateManagerCallback::CleanupUnreferencedJob(jobId, job));
}
CZuError CRecordingCallback::PendingJobDoesntExist(const XJobRefPtr& jobRef)
{
    return Record("PendingJobDoesntExist", jobRef->get_JobId(), CStateManagerCallback::PendingJobDoesntExist(jobRef));
}
CZuError CRecordingCallback::PendingJobStateManagerMissing(const XJobRefPtr& jobRef)
{
    return Record("PendingJobStateManagerMissing", jobRef->get_JobId(),
                  CStateManagerCallback::PendingJobStateManagerMissing(jobRef));
}
CZuError CRecordingCallback::PendingJobFailed(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    return Record("PendingJobFailed", jobRef->get_JobId(), CStateManagerCallback::PendingJobFailed(jobRef, job));
}
CZuError CRecordingCallback::PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    return Record("PendingJobWasSuccessful", jobRef->get_JobId(), CStateManagerCallback::PendingJobWasSuccessful(jobRef, job));
}
CZuError CRecordingCallback::CurrentJobStateManagerMissing(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    return Record("CurrentJobStateManagerMissing", jobRef->get_JobId(),
                  CStateManagerCallback::CurrentJobStateManagerMissing(jobRef, job));
}
CZuError CRecordingCallback::CurrentJobPhaseRestarted(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    return Record("CurrentJobPhaseRestarted", jobRef->get_JobId(), CStateManagerCallback::CurrentJobPhaseRestarted(jobRef, job));
}

// Attributes and children keep their document order, so a reordering counts as a difference: a Job
// with JobId 7 and empty children A and B gives "Job[JobId=7]{A B}". Brackets and braces are left
// out when there is nothing to put in them.
std::string Structure(const CZuXNode& node)
{
    std::string out = node.GetName();
    std::string attributes;
    for (CZuXAttribute a = node.GetFirstAttribute(); a.Exists(); a.MoveNext().IgnoreError()) // the end is Exists()
        attributes += (attributes.empty() ? "" : " ") + a.Name() + "=" + a.Value();
    if (!attributes.empty()) out += "[" + attributes + "]";
    CZuXNode child(node.GetFirstChild());
    if (child.Exists()) {
        out += "{";
        for (bool first = true; child.Exists(); child.MoveNextSibling().IgnoreError(), first = false) // the end is Exists()
            out += (first ? "" : " ") + Structure(child);
        out += "}";
    }
    return out;
}

std::string Structure(const std::string& path)
{
    CZuXDocument doc;
    if (doc.LoadFromFile(path).IsError()) return "(load error)";
    std::string out;
    CZuXNode top(doc.GetRoot().GetFirstChild());
    for (; top.Exists(); top.MoveNextSibling().IgnoreError()) // the end is Exists()
        out += (out.empty() ? "" : " ") + Structure(top);
    return out;
}

} // namespace jobstatetest
