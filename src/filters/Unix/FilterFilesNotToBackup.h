// The first built-in filter: the kernel's pseudo and memory-backed file
// systems, the folders of the setting "FileSystemAgent"/"FilesNotToBackup"
// (comma-separated) and, when asked, the registered snapshot mount folders.
// Folder filters only. Its name is empty, so no option switches it off.
#pragma once

#include "filters/EnumeratedFilters.h"

#include <vector>

// Named by AddItemsToExclusionList only; nothing reads its fields.
struct FilesNotToBackupItem {
    std::string path;
    bool recursive = true;
};

class CFilterFilesNotToBackup : public CEnumeratedFilters {
public:
    explicit CFilterFilesNotToBackup(bool filterSnapMounts) : m_bFilterSnapMounts(filterSnapMounts) {}
    ~CFilterFilesNotToBackup() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;
    CZuError BuildExclusionList();
    // Adds the root folder of every Solaris local zone ("zoneadm list -cp");
    // not part of Process.
    CZuError FilterSolarisLocalZones();
    // Whether the item ends in " /s" (any case) at its first " /"; with cut
    // set the item is then ended just before the blank.
    static bool GetRecursionFlag(char* item, bool cut);
    CZuError AddExclusionsForNonRecursiveDirectory(const std::string& folder);
    CZuError AddItemsToExclusionList(std::vector<FilesNotToBackupItem>& items);

private:
    bool m_bFilterSnapMounts;
};
