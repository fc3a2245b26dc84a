// The installation's settings accessor: a platform accessor base and a
// debug-log handle of its own, made with no log-file instance.
#pragma once

#include "config/PlatformAccessors.h"
#include "logging/LogWriter.h"

class KXPI_Production : public KXPI_PlatformBase {
public:
    KXPI_Production() : KXPI_PlatformBase(), m_debug(nullptr) {}
    ~KXPI_Production() override {}

    // The folder registered for the production-data mount of that name, or
    // "" when none is.
    std::string IsProductionMountRegistered(const std::string& mountName) const
    {
        return CInstallationWorld::Get().ProductionMount(mountName);
    }
    // Registers the production-data mount of that name with the library
    // that cleans it up and that library's C entry point for the uninstall,
    // and answers the folder (CInstallationWorld::RegisterProductionDataMount).
    std::string RegisterProductionDataMount(const std::string& mountName, const std::string& libraryName,
                                            const std::string& cleanupFunction)
    {
        return CInstallationWorld::Get().RegisterProductionDataMount(mountName, libraryName, cleanupFunction);
    }

protected:
    EvDebug m_debug;
};
