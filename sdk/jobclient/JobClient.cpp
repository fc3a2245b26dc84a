#include "jobclient/JobClient.h"

#include "jobclient/JobManagerWorld.h"

const char* const CJobManagerWorld::CallJobClientInit = "KXJobClient::init";
const char* const CJobManagerWorld::CallGetRestartString = "KXJobClient::getRestartString";

void CJobManagerWorld::SetRestartString(LONGLONG jobId, const std::string& restartString)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.restartStrings[jobId] = restartString;
}

void CJobManagerWorld::FailJobClientInit(LONGLONG jobId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.failedClientInits[jobId] = true;
}

int CJobManagerWorld::LastPlatformType() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state.lastPlatformType;
}

bool CJobManagerWorld::AnswerJobClientInit(const std::string& serverName, LONGLONG jobId, int platformType)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CountCall(CallJobClientInit, jobId, serverName);
    m_state.lastPlatformType = platformType;
    return m_state.failedClientInits.count(jobId) == 0;
}

bool CJobManagerWorld::AnswerRestartString(const std::string& serverName, LONGLONG jobId, std::string& restartString)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CountCall(CallGetRestartString, jobId, serverName);
    auto found = m_state.restartStrings.find(jobId);
    if (found == m_state.restartStrings.end()) return false;
    restartString = found->second;
    return true;
}

bool KXJobClient::init(const char* serverName, LONGLONG jobId, int platformType)
{
    m_serverName = serverName != nullptr ? serverName : "";
    m_jobId = jobId;
    m_initialised = CJobManagerWorld::Get().AnswerJobClientInit(m_serverName, jobId, platformType);
    return m_initialised;
}

bool KXJobClient::getRestartString(std::string* restartString, JMRestartLookupType)
{
    if (!m_initialised || restartString == nullptr) return false;
    return CJobManagerWorld::Get().AnswerRestartString(m_serverName, m_jobId, *restartString);
}
