// Starts the snapshot-management world (snapmgmt/SnapManagementWorld.h)
// empty and empties it again at the end of the scope.
#pragma once

#include "snapmgmt/SnapManagementWorld.h"

namespace zutest {

class CScopedSnapManagement {
public:
    CScopedSnapManagement() { CSnapManagementWorld::Get().Reset(); }
    ~CScopedSnapManagement() { CSnapManagementWorld::Get().Reset(); }
    CScopedSnapManagement(const CScopedSnapManagement&) = delete;
    CScopedSnapManagement& operator=(const CScopedSnapManagement&) = delete;

    CSnapManagementWorld& World() { return CSnapManagementWorld::Get(); }
};

} // namespace zutest
