/*
 * Collects the client's folders in a local list first, so a null or unknown client leaves folders
 * untouched.
 */
#include "config/SIDBClientApi.h"

#include "config/Installation.h"

int CSIDBClientApi::GetSIDBFolders(const char* client, std::vector<std::string>& folders)
{
    std::vector<std::string> found;
    if (client == nullptr || !CInstallationWorld::Get().SIDBFolders(client, found)) return 1168;
    folders.insert(folders.end(), found.begin(), found.end());
    return 0;
}
