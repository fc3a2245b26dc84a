/*
 * Serves the installation's folders from the settings store. Each accessor passes its section and
 * value name to Answer, which reads the text into the accessor's own string and returns a pointer
 * into it.
 */
#include "config/InstallationAccessors.h"

#include "config/PlatformInfo.h"

namespace {

const char* Answer(const char* section, const char* name, std::string& answer)
{
    if (name == nullptr) return nullptr;
    // A result of 0 from getString means there is no value, which callers see as null and not as
    // an empty text.
    if (KXPlatformInfo::getString(section, name, &answer) == 0) return nullptr;
    return answer.c_str();
}

} // namespace

const char* KXPI_Base::getVastelTempDirectory() { return Answer("Installation", "sVastelTempDirectory", m_answer); }

const char* KXPI_Base::getVastelDirectory() { return Answer("Installation", "sVastelDirectory", m_answer); }

const char* KXPI_EventManager::getLogFilesDirectory() { return Answer("Installation", "sLogFilesDirectory", m_answer); }

const char* KXPI_Spoolhost::getIndexCacheDirectory(const char* client)
{
    return Answer("IndexCacheDirectory", client, m_answer);
}
