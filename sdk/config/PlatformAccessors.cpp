#include "config/PlatformAccessors.h"

#include "config/PlatformInfo.h"

bool KXPI_Focus::IsAServer = false;

const char* KXPI_Focus::getFocusClientName(bool)
{
    thread_local std::string s_name;
    if (KXPlatformInfo::getString("Focus", "sClientName", &s_name) == 0) return nullptr;
    return s_name.c_str();
}

const char* KXPI_Brantle::getJobResultsDirectory(const char* client)
{
    if (client == nullptr) return nullptr;
    if (KXPlatformInfo::getString("JobResultsDirectory", client, &m_answer) == 0) return nullptr;
    return m_answer.c_str();
}

int KXPI_PlatformBase::invalidKXPlatform(const KXPI_PlatformBase& platform)
{
    const std::string name = platform.PlatformName();
    uint64_t installed = name == "KXPI_Brantle" ? 1 : 0;
    KXPlatformInfo::getNumber("Platforms", name, &installed);
    return installed != 0 ? 0 : 1;
}

const char* KXPI_Focus::getFocus()
{
    thread_local std::string s_focus;
    if (KXPlatformInfo::getString("Focus", "sFocus", &s_focus) == 0) return nullptr;
    return s_focus.c_str();
}

const char* KXPI_EventManager::getLogFilesDirectory()
{
    thread_local std::string s_folder;
    if (KXPlatformInfo::getString("EventManager", "dLOGDIR", &s_folder) == 0) return nullptr;
    return s_folder.c_str();
}
