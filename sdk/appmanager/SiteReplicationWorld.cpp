// The site replication records of the central-server world.
#include "appmanager/CentralServerWorld.h"

#include "messages/NMessageBase.h"

// Replaces the task's whole list; records defined earlier for the same task are gone.
void CCentralServerWorld::DefineSiteReplications(unsigned long long taskId, const std::vector<std::string>& records)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_siteReplications[taskId] = records;
}

// Hands out a copy, so the caller can go through it without the lock; an unknown task gives an
// empty list.
std::vector<std::string> CCentralServerWorld::SiteReplications(unsigned long long taskId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_siteReplications.find(taskId);
    return it != m_siteReplications.end() ? it->second : std::vector<std::string>();
}

void CCentralServerWorld::ScriptSiteReplicationResults(const std::string& operation, const std::vector<int>& results)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_siteReplicationResults[operation] = results;
}

// Uses up the script from the front: {1011, 0} gives 1011, then 0, then 0 for each further call.
// An operation without a script gets an empty one here and so answers 0.
int CCentralServerWorld::NextSiteReplicationResult(const std::string& operation)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int>& results = m_siteReplicationResults[operation];
    if (results.empty()) return 0;
    int result = results.front();
    results.erase(results.begin());
    return result;
}

void CCentralServerWorld::RecordSiteReplicationCall(const SSiteReplicationCall& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_siteReplicationCalls.push_back(call);
}

// Goes through the lists of all tasks and overwrites each match. An id found nowhere stores
// nothing, and a stored record that does not parse stays as it is.
void CCentralServerWorld::StoreSentSiteReplication(long long replicationId, const std::string& record)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& task : m_siteReplications) {
        for (std::string& stored : task.second) {
            CNMessageBase message;
            if (message.unserialize(stored) == eCNMsgSuccess && message.getint64(1) == replicationId) stored = record;
        }
    }
}

std::vector<SSiteReplicationCall> CCentralServerWorld::SiteReplicationCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_siteReplicationCalls;
}
