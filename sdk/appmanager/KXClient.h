// A client of the central server by name, as far as this library asks it:
// its id, answered from the central-server world (appmanager/CentralServerWorld.h).
#pragma once

#include <cstdint>
#include <string>

class KXClient {
public:
    KXClient(const std::string& clientName, bool refresh, int flags);

    // 0 with the id when the server knows the client, 1168 otherwise.
    int getClientId(uint64_t* clientId, void* reserved) const;

private:
    std::string m_clientName;
};
