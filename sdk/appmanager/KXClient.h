// A client of the central server, by name or by id, as far as this library
// asks it: its id and its job-results folder, answered from the
// central-server world (appmanager/CentralServerWorld.h).
#pragma once

#include <cstdint>
#include <string>

class KXClient {
public:
    KXClient(const std::string& clientName, bool refresh, int flags);
    explicit KXClient(unsigned int clientId);

    // 0 with the id when the server knows the client, 1168 otherwise.
    int getClientId(uint64_t* clientId, void* reserved) const;
    // 0 with the client's job-results folder; the record's failure, or 1168
    // for a client the server does not know (the folder untouched then).
    int getjobResultDirectory(std::string& directory, void* context) const;
    // 0 with the client's network host name; the record's failure, or 1168
    // for a client the server does not know (the name untouched then).
    int getNetworkHostname(std::string& hostName, void* context) const;

private:
    std::string m_clientName;
    bool m_byId = false;
    unsigned int m_clientId = 0;
};
