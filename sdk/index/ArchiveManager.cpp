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
