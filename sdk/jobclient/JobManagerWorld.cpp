/*
 * Answers client questions about jobs from results set beforehand and keeps count of the questions
 * asked. Setters fill one process-wide state; the static calls of CJobClientHelper and
 * AnswerJobCall read from it by job id. An answer counts the call first and looks up the result
 * second, so a question that fails is counted too. AnswerJobCall also keeps the call with its
 * arguments for Calls(). A result must be set before the question it is meant for, and Reset()
 * starts results and counts afresh.
 */
#include "jobclient/JobManagerWorld.h"

#include "jobclient/JobClientHelper.h"

// These texts are part of the keys of the call counts, so CallCount finds a question only under
// exactly the same text.
const char* const CJobManagerWorld::CallGetJobDisposition = "GetJobDispositionByJobId";
const char* const CJobManagerWorld::CallGetJobStartTime = "GetJobStartTimeByJobId";

CJobManagerWorld& CJobManagerWorld::Get()
{
    // A local static is built on first use, and only once even when several threads arrive
    // together.
    static CJobManagerWorld world;
    return world;
}

void CJobManagerWorld::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = SJobManagerState();
}

void CJobManagerWorld::SetJobDisposition(LONGLONG jobId, int subStatus, int subState)
{
    std::lock_guard<std::mutex> hold(m_lock);
    SDisposition& d = m_state.dispositions[jobId];
    d.subStatus = subStatus;
    d.subState = subState;
    // Without this, a job once set to fail would go on failing, since the answer looks at the
    // error before the numbers.
    d.error = CZuError::Success();
}

void CJobManagerWorld::FailJobDisposition(LONGLONG jobId, const CZuError& error)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A job without an entry gets one here, so it now answers with this error and no longer as
    // unknown.
    m_state.dispositions[jobId].error = error;
}

int CJobManagerWorld::CallCount(const std::string& call, LONGLONG jobId) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    int count = 0;
    // Counts are kept per name and job, so AnyJob adds the jobs up: two calls for job 5 and one
    // for job 7 give 3.
    for (const auto& entry : m_state.calls)
        if (entry.first.first == call && (jobId == AnyJob || entry.first.second == jobId)) count += entry.second;
    return count;
}

std::string CJobManagerWorld::LastServerName() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state.lastServerName;
}

void CJobManagerWorld::CountCall(const std::string& call, LONGLONG jobId, const std::string& serverName)
{
    // The caller must already hold the lock: std::mutex is not recursive, so taking it again here
    // could hang the thread.
    ++m_state.calls[std::make_pair(call, jobId)];
    m_state.lastServerName = serverName;
}

CZuError CJobManagerWorld::AnswerJobDisposition(const std::string& serverName, LONGLONG jobId, int& subStatus,
                                                int& subState)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CountCall(CallGetJobDisposition, jobId, serverName);
    auto found = m_state.dispositions.find(jobId);
    if (found == m_state.dispositions.end())
        return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Job not known to the job manager, JobId=[%lld], Server=[%s]",
                                       static_cast<long long>(jobId), serverName.c_str());
    // A copy, so that a Push by the caller does not change the scripted error.
    if (found->second.error.IsError()) return found->second.error.Copy();
    // Reached only on success, so a failed question leaves the caller's two values as they were.
    subStatus = found->second.subStatus;
    subState = found->second.subState;
    return CZuError::Success();
}

CZuError CJobClientHelper::GetJobDispositionByJobId(const std::string& serverName, LONGLONG jobId, int& subStatus,
                                                    int& subState)
{
    CZuError e = CJobManagerWorld::Get().AnswerJobDisposition(serverName, jobId, subStatus, subState);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

std::vector<CJobManagerWorld::SJobCall> CJobManagerWorld::Calls(const std::string& call, LONGLONG jobId) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SJobCall> found;
    // Only calls that came through AnswerJobCall are found here; disposition and start-time
    // questions are counted but leave no entry.
    for (const SJobCall& c : m_state.jobCalls)
        if ((call.empty() || c.name == call) && (jobId == AnyJob || c.jobId == jobId)) found.push_back(c);
    return found;
}

void CJobManagerWorld::SetCallResult(const std::string& call, LONGLONG jobId, int result)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.callResults[std::make_pair(call, jobId)] = result;
}

void CJobManagerWorld::SetCallResultFrom(const std::string& call, LONGLONG jobId, int result, int nth)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto key = std::make_pair(call, jobId);
    // The stored threshold is a total count: with 2 calls made so far and nth 1 it is 3, the count
    // that the next call reaches.
    m_state.callResultsFrom[key] = std::make_pair(result, m_state.calls[key] + nth);
}

void CJobManagerWorld::RaiseQuitFlag(LONGLONG jobId, int fromCall)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.quitFromCall[jobId] = fromCall;
}

int CJobManagerWorld::AnswerJobCall(const SJobCall& call)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The count includes this call, so the first one after a reset is 1 and already meets a quit
    // flag raised from call 1.
    int count = ++m_state.calls[std::make_pair(call.name, call.jobId)];
    m_state.jobCalls.push_back(call);
    auto from = m_state.callResultsFrom.find(std::make_pair(call.name, call.jobId));
    // An entry of SetCallResultFrom decides alone: below its threshold the answer is 0, and
    // neither the quit flag nor the plain result is looked at.
    if (from != m_state.callResultsFrom.end()) return count >= from->second.second ? from->second.first : 0;
    if (call.name == "checkQuitFlag") {
        auto quit = m_state.quitFromCall.find(call.jobId);
        // The count only grows until a reset, so the flag stays raised once reached; before that
        // the plain result below applies.
        if (quit != m_state.quitFromCall.end() && count >= quit->second) return 1;
    }
    auto found = m_state.callResults.find(std::make_pair(call.name, call.jobId));
    return found == m_state.callResults.end() ? 0 : found->second;
}

void CJobManagerWorld::SetJobStartTime(LONGLONG jobId, long long unixSeconds)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.startTimes[jobId] = std::make_pair(unixSeconds, CZuError::Success());
}

void CJobManagerWorld::FailJobStartTime(LONGLONG jobId, const CZuError& error)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the error half changes; the seconds stay stored but are not given out while the error
    // stands.
    m_state.startTimes[jobId].second = error;
}

CZuError CJobManagerWorld::AnswerJobStartTime(const std::string& serverName, LONGLONG jobId, long long& unixSeconds)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CountCall(CallGetJobStartTime, jobId, serverName);
    auto found = m_state.startTimes.find(jobId);
    if (found == m_state.startTimes.end())
        return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Job not known to the job manager, JobId=[%lld], Server=[%s]",
                                       static_cast<long long>(jobId), serverName.c_str());
    if (found->second.second.IsError()) return found->second.second.Copy();
    unixSeconds = found->second.first;
    return CZuError::Success();
}

CZuError CJobClientHelper::GetJobStartTimeByJobId(const std::string& serverName, ULONGLONG jobId, CTimeStamp& startTime)
{
    long long seconds = 0;
    // The world keys jobs by signed id, hence the cast. The seconds go to a local first, so
    // startTime is touched only on success.
    CZuError e = CJobManagerWorld::Get().AnswerJobStartTime(serverName, static_cast<LONGLONG>(jobId), seconds);
    if (e.IsError()) return e.Push(FXLOC);
    startTime = CTimeStamp::FromUnixTime(seconds);
    return CZuError::Success();
}
