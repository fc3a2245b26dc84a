/*
 * Gathers folder filters from three sources in turn: a fixed list, a setting and the registered
 * snapshot mounts. Process only runs BuildExclusionList, where a failure on a fixed or mount
 * folder stops the build but one on a configured folder is just logged. FilterSolarisLocalZones is
 * a separate entry that takes its folders from the output of a system command.
 */
#include "filters/Unix/FilterFilesNotToBackup.h"

#include "baseutil/KxProcess.h"
#include "config/KXPI_Production.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cstring>

namespace {

const char* const kPseudoFolders[] = {"/proc", "/sys", "/dev/shm", "/selinux", "/cgroup"};
const char kZoneadm[] = "/usr/sbin/zoneadm";

} // namespace

CZuError CFilterFilesNotToBackup::Process()
{
    CZuError err = BuildExclusionList();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CFilterFilesNotToBackup::BuildExclusionList()
{
    for (const char* folder : kPseudoFolders) {
        CZuError err = AddFolderFilter(folder);
        if (err.IsError()) return err.Push(FXLOC);
    }

    // The result of getString is not tested: the string starts empty, and an empty one means there
    // are no configured folders.
    std::string configured;
    KXPlatformInfo::getString("FileSystemAgent", "FilesNotToBackup", &configured);
    if (!configured.empty()) {
        KXLOG(0, "Registry key 'FilesNotToBackup' set with value - [%s]", configured.c_str());
        std::vector<std::string> pieces;
        FXString::Split(configured, ",", pieces, 0);
        for (const std::string& piece : pieces) {
            std::string folder = piece;
            // A trailing slash is dropped before the folder becomes a filter:
            // "/data/tmp/,/scratch" gives "/data/tmp" and "/scratch".
            FXString::RemoveRight(folder, "/");
            KXLOG(0, "Adding folder filter - %s", folder.c_str());
            CZuError err = AddFolderFilter(folder);
            // One bad entry in the setting must not cost the others, so the loop goes on.
            if (err.IsError()) KXLOG(-1, "AddFolderFilter failed");
        }
    }

    if (!m_bFilterSnapMounts) return CZuError::Success();
    KXPI_Production production;
    // Each line is used as the format of the log call with the folder as its one argument, so a
    // new entry needs exactly one %s.
    struct {
        const char* name;
        const char* line;
    } const mounts[] = {{"SnapVolumeMounts", "Filtering snap mount directory [%s]"},
                        {"HarrowSnap", "Filtering Harrow snap directory [%s]"}};
    for (const auto& mount : mounts) {
        std::string folder = production.IsProductionMountRegistered(mount.name);
        // An empty result means there is no folder to exclude under that name.
        if (folder.empty()) continue;
        KXLOG(0, mount.line, folder.c_str());
        CZuError err = AddFolderFilter(folder);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

// Reads one zone per output line, with fields parted by colons: the second is the zone name and
// the fourth its root folder. "1:web:running:/zones/web" adds a filter for "/zones/web". A failed
// command is an error, but a short line or a filter that cannot be added affects that zone alone.
CZuError CFilterFilesNotToBackup::FilterSolarisLocalZones()
{
    // Started without a shell: the command line is split into words and the
    // program run directly.
    std::string command = FXPath::DoesPathExist(KxProcess::ProgramPath(kZoneadm)) ? std::string(kZoneadm) + " list -cp"
                                                                                  : "zoneadm list -cp";
    std::string output, errorOutput;
    int rc = KxProcess::system(command, output, errorOutput, 0, false);
    if (rc != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error while executing zoneadm on client");
    }
    FXString::TrimRight(output, "\n");
    std::vector<std::string> lines;
    FXString::Split(output, "\n", lines, 0);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        FXString::Split(line, ":", fields, 0);
        if (fields.size() < 4) {
            KXLOG(4, "Output format not correct");
            continue;
        }
        const std::string& name = fields[1];
        const std::string& path = fields[3];
        // The global zone is the host system itself, with "/" as its root, so a filter on it would
        // exclude the whole machine.
        if (name == "global") continue;
        KXLOG(0, "Adding filter = [ %s ] for LocalZone : [ %s ]", path.c_str(), name.c_str());
        CZuError err = AddFolderFilter(path);
        if (err.IsError()) KXLOG(-1, "AddFolderFilter failed, Item=%s, error=%s", path.c_str(), err.AsString().c_str());
    }
    return CZuError::Success();
}

// Compares everything from the first " /" to the end, so the mark must be the only one: "/tmp /s"
// gives true and is cut to "/tmp", while "/a /b /s" gives false. The text is changed in place, and
// only on a match, so with cut set the caller must pass a writable buffer. A null item gives
// false.
bool CFilterFilesNotToBackup::GetRecursionFlag(char* item, bool cut)
{
    if (item == nullptr) return false;
    char* at = strstr(item, " /");
    if (at == nullptr || _stricmp(at, " /s") != 0) return false;
    if (cut) *at = '\0';
    return true;
}

CZuError CFilterFilesNotToBackup::AddExclusionsForNonRecursiveDirectory(const std::string&)
{
    return CZuError::Success();
}

CZuError CFilterFilesNotToBackup::AddItemsToExclusionList(std::vector<FilesNotToBackupItem>&)
{
    return CZuError::Success();
}
