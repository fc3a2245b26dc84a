/*
 * Keeps the server's answers in maps and the questions asked in logs and counters, all in one
 * process-wide object. Data comes in through the Define and Set methods, goes out as copies
 * through the Find and Answer methods, and the logs are read back as copies too. One mutex guards
 * all of it and is not recursive, so a method must not call another locking method while holding
 * it. A sequence of calls is not atomic: a record can change between two of them.
 */
#include "appmanager/CentralServerWorld.h"

#include "appmanager/BackupContent.h"

CCentralServerWorld& CCentralServerWorld::Get()
{
    // Built on the first call; the language makes this initialization happen once even when
    // threads race.
    static CCentralServerWorld s_world;
    return s_world;
}

void CCentralServerWorld::Reset()
{
    // The tables are emptied under one lock, so no other thread sees a half-cleared world. The
    // object itself stays, and references from Get remain valid.
    std::lock_guard<std::mutex> guard(m_lock);
    m_subclients.clear();
    m_contentReads.clear();
    m_requests = SCentralServerRequests();
    m_clients.clear();
    m_backupSets.clear();
    m_settings.clear();
    m_settingReads.clear();
    m_miscOptionResult = 0;
    m_miscOptions.clear();
    m_storedProcedures.clear();
    m_storedProcedureCalls.clear();
    m_siteReplications.clear();
    m_siteReplicationResults.clear();
    m_siteReplicationCalls.clear();
}

void CCentralServerWorld::SetStoredProcedure(unsigned long procedure, const StoredProcedureHandler& handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces an earlier handler. Storing an empty function has the effect of having none: calls
    // then answer 1168.
    m_storedProcedures[procedure] = handler;
}

int CCentralServerWorld::AnswerStoredProcedure(unsigned long procedure, const std::string& request, std::string& reply)
{
    // A copy is taken so that the handler stays alive if another thread replaces it or resets the
    // world during the call.
    StoredProcedureHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_storedProcedures.find(procedure);
        if (found != m_storedProcedures.end()) handler = found->second;
    }
    // The handler runs without the lock: it may read the world itself.
    int result = handler ? handler(request, reply) : 1168;
    // The call is logged only after the handler returns, because its result is part of the entry.
    // If a handler calls another procedure, the inner call therefore stands before the outer one.
    std::lock_guard<std::mutex> guard(m_lock);
    m_storedProcedureCalls.push_back(SStoredProcedureCall{procedure, request, result});
    return result;
}

std::vector<SStoredProcedureCall> CCentralServerWorld::StoredProcedureCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_storedProcedureCalls;
}

void CCentralServerWorld::DefineSubclient(unsigned long subclientId, const SCentralServerSubclient& subclient)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_subclients[subclientId] = subclient;
}

bool CCentralServerWorld::FindSubclient(unsigned long subclientId, SCentralServerSubclient& subclient) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_subclients.find(subclientId);
    if (it == m_subclients.end()) return false;
    subclient = it->second;
    return true;
}

int CCentralServerWorld::ReadContent(unsigned long subclientId, BackupContent& content)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the lookup, so reads that fail and reads of unknown subclients count as well.
    ++m_contentReads[subclientId];
    auto it = m_subclients.find(subclientId);
    if (it == m_subclients.end()) return 1168;
    if (it->second.contentResult != 0) return it->second.contentResult;
    // addToContent makes a new string for each entry, so a caller that edits the content in place
    // does not alter the record.
    for (const std::string& entry : it->second.content) content.addToContent(entry);
    return 0;
}

unsigned long CCentralServerWorld::ContentReads(unsigned long subclientId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_contentReads.find(subclientId);
    // Uses find because operator[] would insert an entry and is not available on a const map.
    return it == m_contentReads.end() ? 0 : it->second;
}

SCentralServerRequests CCentralServerWorld::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void CCentralServerWorld::DefineClient(const std::string& clientName, const SCentralServerClient& client)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_clients[clientName] = client;
}

bool CCentralServerWorld::FindClient(const std::string& clientName, SCentralServerClient& client) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(clientName);
    if (it == m_clients.end()) return false;
    client = it->second;
    return true;
}

bool CCentralServerWorld::FindClientById(unsigned long long clientId, SCentralServerClient& client) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Clients are keyed by name, so an id needs a scan. Should two names share an id, the first in
    // name order wins.
    for (const auto& named : m_clients) {
        if (named.second.clientId == clientId) {
            client = named.second;
            return true;
        }
    }
    return false;
}

void CCentralServerWorld::DefineBackupSet(unsigned int backupSetId, const SCentralServerBackupSet& backupSet)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_backupSets[backupSetId] = backupSet;
}

std::vector<unsigned int> CCentralServerWorld::BackupSetsOf(unsigned int clientId, unsigned int appType) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<unsigned int> ids;
    // The map iterates in ascending key order, which gives the promised id order without a sort.
    // No match gives an empty vector.
    for (const auto& set : m_backupSets)
        if (set.second.clientId == clientId && set.second.appType == appType) ids.push_back(set.first);
    return ids;
}

bool CCentralServerWorld::FindBackupSet(unsigned int backupSetId, SCentralServerBackupSet& backupSet) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_backupSets.find(backupSetId);
    if (it == m_backupSets.end()) return false;
    backupSet = it->second;
    return true;
}

void CCentralServerWorld::DefineSetting(unsigned long long clientId, const std::string& name,
                                        const SCentralServerSetting& setting)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings[std::make_pair(clientId, name)] = setting;
}

// The id goes through unsigned int before it is widened: -1 looks up 4294967295, whereas widening
// it directly would extend the sign and look up 18446744073709551615.
int CCentralServerWorld::AnswerSetting(const SCentralServerSettingRead& read, int& value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Logged before the lookup, so a read that ends in 1168 or in the setting's own failure still
    // shows.
    m_settingReads.push_back(read);
    // The client id travels as a signed 32-bit number; the setting is kept
    // under the id as the server knows it.
    auto it = m_settings.find(std::make_pair(static_cast<unsigned long long>(static_cast<unsigned int>(read.clientId)),
                                             read.name));
    if (it == m_settings.end()) return 1168;
    if (it->second.result != 0) return it->second.result;
    value = it->second.value;
    return 0;
}

std::vector<SCentralServerSettingRead> CCentralServerWorld::SettingReads() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settingReads;
}

void CCentralServerWorld::FailMiscOptions(int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Stays in force until it is set again or the world is reset; 0 restores success.
    m_miscOptionResult = result;
}

int CCentralServerWorld::AnswerMiscOption(const SCentralServerMiscOption& option)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A refused write is not logged, unlike a failed setting read, so MiscOptions lists only the
    // writes that succeeded.
    if (m_miscOptionResult != 0) return m_miscOptionResult;
    m_miscOptions.push_back(option);
    return 0;
}

std::vector<SCentralServerMiscOption> CCentralServerWorld::MiscOptions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_miscOptions;
}
