#include "appmanager/KXClient.h"

#include "appmanager/CentralServerWorld.h"

KXClient::KXClient(const std::string& clientName, bool, int) : m_clientName(clientName) {}

int KXClient::getClientId(uint64_t* clientId, void*) const
{
    SCentralServerClient client;
    if (!CCentralServerWorld::Get().FindClient(m_clientName, client)) return 1168;
    if (clientId != nullptr) *clientId = client.clientId;
    return 0;
}
