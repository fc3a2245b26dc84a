/*
 * Answers questions about one client by looking its record up anew on each call, by name or by id
 * as the constructor chose. The caller's output is written only on the way to a result of 0.
 */
#include "appmanager/KXClient.h"

#include "appmanager/CentralServerWorld.h"

KXClient::KXClient(const std::string& clientName, bool, int) : m_clientName(clientName) {}

KXClient::KXClient(unsigned int clientId) : m_byId(true), m_clientId(clientId) {}

namespace {

bool Find(bool byId, const std::string& name, unsigned int id, SCentralServerClient& client)
{
    return byId ? CCentralServerWorld::Get().FindClientById(id, client) : CCentralServerWorld::Get().FindClient(name, client);
}

} // namespace

int KXClient::getClientId(uint64_t* clientId, void*) const
{
    SCentralServerClient client;
    if (!Find(m_byId, m_clientName, m_clientId, client)) return 1168;
    // A null pointer turns the call into a plain check that the client is known.
    if (clientId != nullptr) *clientId = client.clientId;
    return 0;
}

int KXClient::getNetworkHostname(std::string& hostName, void*) const
{
    // Recorded before the lookup, so an unknown client leaves a trace too; one asked by id shows
    // as "#7" for id 7.
    const std::string asked = m_byId ? "#" + std::to_string(m_clientId) : m_clientName;
    CCentralServerWorld::Get().Record(
        [&](SCentralServerRequests& requests) { requests.networkHostnameClients.push_back(asked); });
    SCentralServerClient client;
    if (!Find(m_byId, m_clientName, m_clientId, client)) return 1168;
    if (client.networkHostnameResult != 0) return client.networkHostnameResult;
    hostName = client.networkHostname;
    return 0;
}

int KXClient::getjobResultDirectory(std::string& directory, void*) const
{
    SCentralServerClient client;
    if (!Find(m_byId, m_clientName, m_clientId, client)) return 1168;
    if (client.jobResultsResult != 0) return client.jobResultsResult;
    directory = client.jobResultsDirectory;
    return 0;
}
