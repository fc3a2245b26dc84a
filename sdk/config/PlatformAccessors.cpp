/*
 * Answers the platform's accessor calls from two sources: the settings store, through
 * KXPlatformInfo, and the instances of CInstallationWorld. An accessor of the second kind looks up
 * the focused instance by name on each call, so it follows both setFocus and later changes to the
 * world. Texts are returned as pointers into a member or a thread-local string, and the next call
 * that fills the same string overwrites them.
 */
#include "config/PlatformAccessors.h"

#include "config/PlatformInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>

bool KXPI_Focus::IsAServer = false;

namespace {
// Shared by all threads, so it holds the argument of the latest call from whichever thread; -1
// until the first one.
std::atomic<int> g_lastFocusArgument{-1};
} // namespace

int KXPI_Focus::LastFocusClientNameArgument() { return g_lastFocusArgument.load(); }

const char* KXPI_Focus::getFocusClientName(bool physical)
{
    // The argument is only recorded; the name answered does not depend on it.
    g_lastFocusArgument = physical ? 1 : 0;
    // One string per thread: another thread's call leaves this pointer's text alone, but the next
    // call on the same thread replaces it.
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
    // The result of getNumber is ignored, so this starting value stands unless the call overwrites
    // it: 1 for KXPI_Brantle, 0 for other names.
    uint64_t installed = name == "KXPI_Brantle" ? 1 : 0;
    KXPlatformInfo::getNumber("Platforms", name, &installed);
    // The sense is reversed, as the method's name asks: 0 means the platform is installed.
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

int KXPI_PlatformBase::setFocus(const std::string& instance)
{
    SInstallationInstance found;
    // Returns 1 for success and 0 for failure, the opposite of invalidKXPlatform. A failed call
    // keeps the previous focus.
    if (!CInstallationWorld::Get().FindInstance(instance, found) || !found.focusable) return 0;
    // Stores the name, not the instance. A focus of "" therefore goes on meaning whichever
    // instance is the default at the time of each lookup.
    m_focus = instance;
    return 1;
}

bool KXPI_PlatformBase::FocusedInstance(SInstallationInstance& instance) const
{
    return CInstallationWorld::Get().FindInstance(m_focus, instance);
}

// Takes a pointer to a member so that one function can serve any optional folder of an instance.
const char* KXPI_PlatformBase::Answer(std::optional<std::string> SInstallationInstance::*field)
{
    SInstallationInstance instance;
    if (!FocusedInstance(instance) || !(instance.*field)) return nullptr;
    // The instance is a local copy that ends with this call, so the text must move to the accessor
    // before its pointer is returned. getZeverodorHostName fills the same string, so either call
    // replaces the other's answer.
    m_folder = *(instance.*field);
    return m_folder.c_str();
}

int KXPI_PlatformBase::invalidKXPlatform()
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? 0 : 1;
}

unsigned KXPI_FileSystemAgent::getEnableVastelDirFiltering()
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? instance.enableVastelDirFiltering : 0;
}

unsigned KXPI_FileSystemAgent::getDisableVastelMtPathFiltering()
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? instance.disableVastelMtPathFiltering : 0;
}

namespace {

int PathCount(const std::vector<std::optional<std::string>>& paths, const std::optional<int>& count)
{
    // A set count may differ from the list's size. With a count of 3 and two paths, index 2 is
    // within the count, yet CopyPath answers 0 for it.
    return count ? *count : static_cast<int>(paths.size());
}

int CopyPath(const std::vector<std::optional<std::string>>& paths, char* buffer, unsigned* length, int index)
{
    // A length of 0 has to be refused here, because the subtraction of 1 below would wrap around
    // to a huge size.
    if (buffer == nullptr || length == nullptr || *length == 0 || index < 0) return 0;
    if (static_cast<size_t>(index) >= paths.size() || !paths[index]) return 0;
    const std::string& path = *paths[index];
    // The length is the buffer's size on entry and the number of characters copied on return,
    // without the terminator. With a size of 5, "/disk1" is cut to "/dis", the length becomes 4
    // and the answer is still 1. A caller that reuses the variable must set it to the buffer size
    // again.
    size_t n = std::min(path.size(), static_cast<size_t>(*length) - 1);
    memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    *length = static_cast<unsigned>(n);
    return 1;
}

} // namespace

int KXPI_FileSystemAgent::getMagneticMountPathCount()
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? PathCount(instance.magneticMountPaths, instance.magneticMountPathCount) : 0;
}

int KXPI_FileSystemAgent::getMagneticMountPath(char* buffer, unsigned* length, int index, void*)
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? CopyPath(instance.magneticMountPaths, buffer, length, index) : 0;
}

int KXPI_FileSystemAgent::getMovedMagneticMountPathCount()
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? PathCount(instance.movedMagneticMountPaths, instance.movedMagneticMountPathCount)
                                     : 0;
}

int KXPI_FileSystemAgent::getMovedMagneticMountPath(char* buffer, unsigned* length, int index)
{
    SInstallationInstance instance;
    return FocusedInstance(instance) ? CopyPath(instance.movedMagneticMountPaths, buffer, length, index) : 0;
}

const char* KXPI_Spoolhost::getIndexCacheDirectory(const char* client)
{
    SInstallationInstance instance;
    // The null check comes first, since the map lookup below builds a string from client.
    if (client == nullptr || !FocusedInstance(instance)) return nullptr;
    auto it = instance.indexCacheDirectories.find(client);
    if (it == instance.indexCacheDirectories.end()) return nullptr;
    m_folder = it->second;
    return m_folder.c_str();
}

int KXPI_Spoolhost::invalidKXPlatform()
{
    SInstallationInstance instance;
    // Stricter than the base check: the focused instance must exist and also be a data mover.
    return FocusedInstance(instance) && instance.dataMover ? 0 : 1;
}

const char* KXPI_PlatformBase::getZeverodorHostName()
{
    if (KXPlatformInfo::getString("Zeverodor", "sHostName", &m_folder) == 0) return nullptr;
    return m_folder.c_str();
}

unsigned int KXPI_Base::getPlatformType()
{
    // Starts at 0, so that a setting that cannot be read gives type 0 and not an undefined value.
    unsigned int type = 0;
    (void)KXPlatformInfo::getNumber("Platforms", "nPlatformType", &type);
    return type;
}
