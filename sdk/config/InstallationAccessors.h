// The platform's accessors of the installation's own folders. The stand-in
// answers from the settings store, so tests set them with CScopedSettings;
// a value that is not set answers null:
//   section "Installation", values "sVastelTempDirectory", "sVastelDirectory",
//   "sLogFilesDirectory";
//   section "IndexCacheDirectory", value <client name>: that client's folder.
#pragma once

#include "config/PlatformAccessors.h"

#include <string>

class KXPI_Base : public KXPI_PlatformBase {
public:
    // The texts belong to the accessor and stay valid until its next call.
    const char* getVastelTempDirectory();
    const char* getVastelDirectory();

private:
    std::string m_answer;
};

class KXPI_EventManager : public KXPI_PlatformBase {
public:
    KXPI_EventManager(int, int) {}
    const char* getLogFilesDirectory();

private:
    std::string m_answer;
};

class KXPI_Spoolhost : public KXPI_PlatformBase {
public:
    // The index-cache folder of one client, or null when none is known.
    const char* getIndexCacheDirectory(const char* client);

private:
    std::string m_answer;
};
