// Folder questions of the foundation.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class FXFolder {
public:
    // A folder exists at the path (links followed).
    static bool DoesFolderExist(const std::string& path);

    // The machine's mounted volumes, appended to the list in mount-table
    // order, and the error of reading the table (the list then holds what
    // could be read). The list is a std::vector<KxMntTab::Entry>: the mount
    // table lives above the foundation, so the one definition is in
    // config/KxMntTab.h, which a caller includes for the entry anyway. The
    // pointer is accepted and not used. The platform keeps the fetched list
    // until resetLogicalVolumeList releases it; the stand-in reads the table
    // at each call and only keeps whether a list is held
    // (IsLogicalVolumeListHeld), so tests can see that it was released.
    template <typename TVolumeList> static CZuError getLogicalVolumeList(TVolumeList& volumes, void* reserved);
    static CZuError resetLogicalVolumeList();
    static bool IsLogicalVolumeListHeld();
};
