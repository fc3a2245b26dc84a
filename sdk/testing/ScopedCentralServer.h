// Resets the central-server world (appmanager/CentralServerWorld.h) when it
// is made and again when it goes, so that a test starts from an empty server
// and leaves none of its records to the next.
#pragma once

#include "appmanager/CentralServerWorld.h"

namespace zutest {

class CScopedCentralServer {
public:
    CScopedCentralServer() { CCentralServerWorld::Get().Reset(); }
    ~CScopedCentralServer() { CCentralServerWorld::Get().Reset(); }
    CScopedCentralServer(const CScopedCentralServer&) = delete;
    CScopedCentralServer& operator=(const CScopedCentralServer&) = delete;

    CCentralServerWorld& World() { return CCentralServerWorld::Get(); }
};

} // namespace zutest
