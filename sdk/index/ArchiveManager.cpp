#include "index/ArchiveManager.h"

CArchiveManagerWorld& CArchiveManagerWorld::Get()
{
    static CArchiveManagerWorld world;
    return world;
}

void CArchiveManagerWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afiles.clear();
    m_failures.clear();
    m_requests.clear();
    m_afileByTimeResult = 1;
    m_afileByTime = GetAfileIdByTimeRetDS_t();
    m_afileByTimeRequests.clear();
    m_precedenceResult = 0;
    m_precedence = 0;
    m_precedenceRequests.clear();
}

void CArchiveManagerWorld::DefineArchiveFile(const GetAfileInfoRetCC_t& record)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afiles[std::make_pair(record.plexonId, record.afileNumber)] = record;
}

void CArchiveManagerWorld::FailArchiveFile(uint64_t afileId, int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures[afileId] = result;
}

std::vector<GetAfileInfoArgsCC_t> CArchiveManagerWorld::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int CArchiveManagerWorld::Answer(const GetAfileInfoArgsCC_t& args, GetAfileInfoRetCC_t& record)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(args);
    auto failure = m_failures.find(args.afileId);
    if (failure != m_failures.end()) return failure->second;
    auto found = m_afiles.find(std::make_pair(args.plexonId, args.afileId));
    if (found == m_afiles.end()) return 1168;
    record = found->second;
    return 0;
}

int ArMgrClientAPI::getAfileInfo(GetAfileInfoArgsCC_t* args, GetAfileInfoRetCC_t* record)
{
    if (args == nullptr || record == nullptr) return 87;
    return CArchiveManagerWorld::Get().Answer(*args, *record);
}

void CArchiveManagerWorld::ScriptAfileIdByTime(int result, const GetAfileIdByTimeRetDS_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afileByTimeResult = result;
    m_afileByTime = answer;
}

std::vector<GetAfileIdByTimeArgsDS_t> CArchiveManagerWorld::AfileIdByTimeRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_afileByTimeRequests;
}

int CArchiveManagerWorld::AnswerAfileIdByTime(const GetAfileIdByTimeArgsDS_t& args, GetAfileIdByTimeRetDS_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afileByTimeRequests.push_back(args);
    if (m_afileByTimeResult == 0) answer = m_afileByTime;
    return m_afileByTimeResult;
}

void CArchiveManagerWorld::ScriptCopyPrecedence(int result, uint64_t precedence)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_precedenceResult = result;
    m_precedence = precedence;
}

std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> CArchiveManagerWorld::CopyPrecedenceRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_precedenceRequests;
}

int CArchiveManagerWorld::AnswerCopyPrecedence(const ConvertCopyIdToCopyPrecedenceArgsCC_t& args,
                                               ConvertCopyIdToCopyPrecedenceRetCC_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_precedenceRequests.push_back(args);
    if (m_precedenceResult == 0) answer.copyPrecedence = m_precedence;
    return m_precedenceResult;
}

int ArMgrClientAPI::convertCopyIdToCopyPrecedence(ConvertCopyIdToCopyPrecedenceArgsCC_t* args,
                                                  ConvertCopyIdToCopyPrecedenceRetCC_t* answer)
{
    if (args == nullptr || answer == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerCopyPrecedence(*args, *answer);
}

int ArchiveManagerDS::getAfileIdByTime(GetAfileIdByTimeArgsDS_t* args, GetAfileIdByTimeRetDS_t* answer)
{
    if (args == nullptr || answer == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerAfileIdByTime(*args, *answer);
}
