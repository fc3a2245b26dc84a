// Resets the installation model (config/Installation.h) when it is made and
// again when it goes, so that a test starts from an empty installation and
// leaves none of its records to the next.
#pragma once

#include "config/Installation.h"

namespace zutest {

class CScopedInstallation {
public:
    CScopedInstallation() { CInstallationWorld::Get().Reset(); }
    ~CScopedInstallation() { CInstallationWorld::Get().Reset(); }
    CScopedInstallation(const CScopedInstallation&) = delete;
    CScopedInstallation& operator=(const CScopedInstallation&) = delete;

    CInstallationWorld& World() { return CInstallationWorld::Get(); }
};

} // namespace zutest
