// The second built-in filter: for every mounted file system, the bookkeeping
// folders some file systems keep at the top of a mount (restore and lock
// folders, data-class folders) and, unless "FileSystemAgent"/
// "nDoNotFilterSnapshots" is non-zero, the snapshot folders. No mount is
// skipped. Folder and wildcard filters only.
#pragma once

#include "filters/EnumeratedFilters.h"

class CFilterFoldersAtMountHomeNotToBackup : public CEnumeratedFilters {
public:
    CFilterFoldersAtMountHomeNotToBackup();
    ~CFilterFoldersAtMountHomeNotToBackup() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;
    // The filters of one mount folder; isZfs adds the ZFS snapshot folder.
    virtual CZuError ProcessOneMount(const std::string& mountFolder, bool isZfs);

private:
    bool m_bFilterSnapshots;
};
