/*
 * Turns the mount table into filters, one mount at a time. The constructor reads the snapshot
 * setting once, Process lists the mounts, and ProcessOneMount builds the paths below each mount
 * folder. The first error, from the table or from a filter, ends the run.
 */
#include "filters/Unix/FilterFoldersAtMountHomeNotToBackup.h"

#include "config/KxMntTab.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"

#include <vector>

CFilterFoldersAtMountHomeNotToBackup::CFilterFoldersAtMountHomeNotToBackup()
{
    unsigned int doNotFilter = 0;
    // A missing setting and a stored 0 both keep snapshot folders filtered; only a non-zero value
    // turns this off.
    bool found = KXPlatformInfo::getNumber("FileSystemAgent", "nDoNotFilterSnapshots", &doNotFilter) != 0;
    m_bFilterSnapshots = !(found && doNotFilter != 0);
}

CZuError CFilterFoldersAtMountHomeNotToBackup::Process()
{
    std::vector<KxMntTab::Entry> mounts;
    CZuError err = KxMntTab::getAll(mounts);
    if (err.IsError()) return err.Push(FXLOC);
    for (const KxMntTab::Entry& mount : mounts) {
        err = ProcessOneMount(mount.m_dir, mount.m_type == "zfs");
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

namespace {

std::string Joined(const std::string& folder, const char* name)
{
    std::string path = folder;
    FXPath::Append(path, name, 0).IgnoreError(); // a join never fails
    return path;
}

} // namespace

CZuError CFilterFoldersAtMountHomeNotToBackup::ProcessOneMount(const std::string& mountFolder, bool isZfs)
{
    for (const char* name : {".cxfs_restore", ".cxfs_locks"}) {
        CZuError err = AddFolderFilter(Joined(mountFolder, name));
        if (err.IsError()) return err.Push(FXLOC);
    }
    if (mountFolder != "/") {
        std::string dataClass = Joined(mountFolder, ".DATACLASS_") + "*";
        CZuError err = AddWildcardFilter(dataClass);
        if (err.IsError()) return err.Push(FXLOC);
        err = AddWildcardFilter(dataClass + "/**");
        if (err.IsError()) return err.Push(FXLOC);
    }
    // Returning here also leaves out the ZFS snapshot folder, so the one setting governs all
    // snapshot filters.
    if (!m_bFilterSnapshots) return CZuError::Success();
    for (const char* name : {".snapshot", ".snapshots"}) {
        CZuError err = AddFolderFilter(Joined(mountFolder, name));
        if (err.IsError()) return err.Push(FXLOC);
    }
    if (isZfs) {
        // For a ZFS mount at "/tank" this is "/tank/.zfs/snapshot".
        CZuError err = AddFolderFilter(Joined(Joined(mountFolder, ".zfs"), "snapshot"));
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}
