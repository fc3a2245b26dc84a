/*
 * Settles the client name first, then asks two independent sources for folders and adds each one
 * as a folder filter. A failed lookup is only logged and the other source still counts, whereas a
 * missing client name or a failed add ends the run with an error.
 */
#include "filters/FilterSingleInstanceDatabaseFiles.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "config/SIDBClientApi.h"
#include "logging/LogWriter.h"

#include <vector>

CZuError CFilterSingleInstanceDatabaseFiles::Process()
{
    KXLOG(5, "Entering CFilterSingleInstanceDatabaseFiles::Process");
    std::string client = GetClientName();
    if (client.empty()) {
        // The argument is inverted: a caller running as a service passes false. Null must be
        // tested before the first character is read.
        const char* focus = KXPI_Focus::getFocusClientName(!IsCalledFromService());
        if (focus == nullptr || *focus == '\0') return FXErrorUtil::ErrorWin32(FXLOC, 87, "Focus client name is empty.");
        client = focus;
    }

    std::string root;
    KXPlatformInfo info;
    if (info.GetCLDBRootFolder(client.c_str(), root) == 0) {
        CZuError err = AddFolderFilter(root);
        if (err.IsError()) return err.Push(FXLOC);
    } else {
        KXLOG(0, "Could not get CLDB root folder name; cannot exclude CLDB root folder from this backup");
    }

    std::vector<std::string> folders;
    if (CSIDBClientApi::GetSIDBFolders(client.c_str(), folders) == 0) {
        for (const std::string& folder : folders) {
            CZuError err = AddFolderFilter(folder);
            if (err.IsError()) return err.Push(FXLOC);
        }
    } else {
        KXLOG(-1, "Could not get SIDB folders; cannot exclude SIDB folders from this backup");
    }
    KXLOG(5, "Leaving CFilterSingleInstanceDatabaseFiles::Process");
    return CZuError::Success();
}
