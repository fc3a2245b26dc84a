#include "platform/Unix/FileShareAutoMount.h"

#include "baseutil/KxNamedMutex.h"
#include "baseutil/KxProcess.h"
#include "config/KxMntTab.h"
#include "events/EvEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* NonRootNote() { return FileShareAutoMountPrivate::RunningAsRoot() ? "" : "running as non-root, "; }

// Takes "automount_mutex" for the scope. A lock file that cannot be used is a
// failure of the operation, never a mount or unmount without exclusion.
CZuError TakeAutoMountMutex(KxNamedMutex& mutex)
{
    if (mutex.lock()) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "Cannot take the named mutex [%s] (lock file [%s])", mutex.getName().c_str(),
                                   mutex.getLockFilePath().c_str());
}

// A status that is no exit status (no child could be made) is still a failure
// of the errno family.
int StatusAsErrNo(int status) { return status > 0 ? status : EIO; }

} // namespace

CZuError FileShareAutoMount::mount(const std::string& device, const std::string& mountFolder, const std::string& fsType,
                                   const std::string& mountOptions, bool checkMountTable,
                                   FIX_MOUNT_OPTIONS forceReadOrWrite)
{
    KxNamedMutex mutex(FileShareAutoMountPrivate::kMutexName);
    CZuError err = TakeAutoMountMutex(mutex);
    if (err.IsError()) return err.Push(FXLOC);

    std::string options = mountOptions;
    if (FileShareAutoMountPrivate::ForcingSwitch() != 0 && forceReadOrWrite != FIX_MOUNT_NONE)
        updateMountOptions(options, forceReadOrWrite);

    if (checkMountTable) {
        std::string realFolder;
        if (FXPath::MakeRealPath(mountFolder, realFolder).IsError()) realFolder = mountFolder;
        std::string foundFolder, foundType, foundOptions;
        if (!getMountDetail(device, realFolder, &foundFolder, &foundType, &foundOptions).IsError() &&
            FXPath::IsSamePathAs(foundFolder, realFolder)) {
            KXLOG(0, "Mount [%s] already mounted to [%s] as FSType [%s] with Opts [%s]", device.c_str(),
                  foundFolder.c_str(), foundType.c_str(), CMountOptionSecrets::Mask(foundOptions).c_str());
            return CZuError::Success();
        }
    }

    auto build = [&](const std::string& optionText) {
        std::vector<std::string> flags;
        if (!fsType.empty()) flags.insert(flags.end(), {"-t", fsType});
        if (!optionText.empty()) flags.insert(flags.end(), {"-o", optionText});
        return FileShareAutoMountPrivate::Command("mount", flags, {device, mountFolder});
    };
    const std::vector<std::string> argv = build(options);
    const std::string maskedOptions = CMountOptionSecrets::Mask(options);
    const std::string commandLine = KxProcess::DisplayForm(build(maskedOptions));
    KXLOG(0, "%s mounting %s under %s, forceReadOrWrite %d, Opts [%s] cmd=[%s]", NonRootNote(), device.c_str(),
          mountFolder.c_str(), static_cast<int>(forceReadOrWrite), maskedOptions.c_str(), commandLine.c_str());

    std::string output, errorOutput;
    int status = KxProcess::system(argv, output, errorOutput);
    if (status == 0) return CZuError::Success();
    const CMountOptionSecrets secrets(options);
    return FXErrorUtil::ErrorErrNo(FXLOC, StatusAsErrNo(status), "Mount of [%s] under [%s] failed, [%d] [%s] [%s] [%s]",
                                   device.c_str(), mountFolder.c_str(), status, commandLine.c_str(),
                                   secrets.Scrub(output).c_str(), secrets.Scrub(errorOutput).c_str());
}

void FileShareAutoMount::updateMountOptions(std::string& mountOptions, FIX_MOUNT_OPTIONS forceReadOrWrite)
{
    const char* forced;
    if (forceReadOrWrite == FIX_MOUNT_RO)
        forced = "ro";
    else if (forceReadOrWrite == FIX_MOUNT_RW)
        forced = "rw";
    else
        return;
    std::string result;
    if (!mountOptions.empty()) {
        std::vector<std::string> items;
        FXString::Split(mountOptions, ",", items, 0);
        for (const std::string& item : items) {
            if (item != "ro" && item != "rw") result += item + ",";
        }
    }
    result += forced;
    KXLOG(0, "Original Mount Options [%s], changed to [%s]", CMountOptionSecrets::Mask(mountOptions).c_str(),
          CMountOptionSecrets::Mask(result).c_str());
    mountOptions = result;
}

CZuError FileShareAutoMount::unmount(const std::string& mountFolder)
{
    if (mountFolder == "/")
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid path received to unmount, root filesystem not allowed");

    KxNamedMutex mutex(FileShareAutoMountPrivate::kMutexName);
    CZuError err = TakeAutoMountMutex(mutex);
    if (err.IsError()) return err.Push(FXLOC);

    const std::vector<std::string> argv = FileShareAutoMountPrivate::Command("umount", {}, {mountFolder});
    const std::string commandLine = KxProcess::DisplayForm(argv);
    KXLOG(0, "%s unmounting and rmdir [%s] cmd=[%s]", NonRootNote(), mountFolder.c_str(), commandLine.c_str());

    std::string output, errorOutput;
    int status = 0;
    int attemptsLeft = 5;
    for (;;) {
        status = KxProcess::system(argv, output, errorOutput);
        FileShareAutoMountPrivate::EUnmountOutcome outcome =
            FileShareAutoMountPrivate::UnmountOutcome(status, output, errorOutput);
        if (outcome == FileShareAutoMountPrivate::NOT_MOUNTED) return CZuError::Success();
        if (outcome == FileShareAutoMountPrivate::UNMOUNTED) break;
        --attemptsLeft;
        KXLOG(5, "Failed to unmount, retries left [%d], [%s], [%s] [%s]", attemptsLeft, mountFolder.c_str(),
              output.c_str(), errorOutput.c_str());
        if (attemptsLeft == 0) {
            if (FileShareAutoMountPrivate::SaysBusy(output, errorOutput))
                return FXErrorUtil::ErrorErrNo(FXLOC, EBUSY, "BUSY: Failed to unmount [%s], [%d] [%s] [%s] [%s]",
                                               mountFolder.c_str(), status, commandLine.c_str(), output.c_str(),
                                               errorOutput.c_str());
            return FXErrorUtil::ErrorErrNo(FXLOC, StatusAsErrNo(status), "Failed to unmount [%s], [%s] [%s]",
                                           mountFolder.c_str(), output.c_str(), errorOutput.c_str());
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }

    if (::rmdir(mountFolder.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        KXLOG(0, "Failed to rmdir [%s], errno %d [%s]", mountFolder.c_str(), e, FXErrorUtil::ErrNoText(e).c_str());
    }
    return CZuError::Success();
}

CZuError FileShareAutoMount::unmountAllWithPrefix(const std::string& mountPathPrefix)
{
    CZuError result = CZuError::Success();
    std::string parent, lastName, realPrefix;
    if (!FXPath::SplitParentPath(mountPathPrefix, parent, lastName).IsError() &&
        !FXPath::MakeRealPath(parent, realPrefix).IsError()) {
        FXPath::Append(realPrefix, lastName, 0).IgnoreError(); // never fails
    } else {
        realPrefix.clear();
    }
    KXLOG(7, "mntPathPrefix [%s] mntRealPathPrefix [%s]", mountPathPrefix.c_str(), realPrefix.c_str());

    std::vector<KxMntTab::Entry> entries;
    // An unreadable table leaves nothing to unmount; that is not reported.
    KxMntTab::getAll(entries).IgnoreError();
    for (const KxMntTab::Entry& entry : entries) {
        KXLOG(7, "device [%s] dir [%s] fstype [%s]", entry.m_device.c_str(), entry.m_dir.c_str(), entry.m_type.c_str());
        bool taken = FXString::CompareLeftFSCase(entry.m_dir, mountPathPrefix) == 0 ||
                     (!realPrefix.empty() && FXString::CompareLeftFSCase(entry.m_dir, realPrefix) == 0);
        if (!taken) continue;
        CZuError err = unmount(entry.m_dir);
        if (!err.IsError()) continue;
        KXLOG(0, "Failed to unmount, continuing [%s]", entry.m_dir.c_str());
        EvEvent event;
        event << entry.m_dir.c_str();
        // The event is a report; a sender that fails to pass it on changes
        // nothing of the cleanup.
        event.MajorEvent(0x07000113, 0, 0).IgnoreError();
        if (!result.IsError()) result = err.Push(FXLOC);
    }
    return result;
}

CZuError FileShareAutoMount::getMountDetail(const std::string& mountDevice, const std::string& realPathToBeMounted,
                                            std::string* mountedFolder, std::string* fsType, std::string* options)
{
    if (mountedFolder == nullptr || fsType == nullptr || options == nullptr)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "getMountDetail needs all three outputs");
    KXLOG(7, "mntDevice [%s] RealPathToBeMounted [%s]", mountDevice.c_str(), realPathToBeMounted.c_str());
    std::vector<KxMntTab::Entry> entries;
    KxMntTab::getAll(entries).IgnoreError(); // an unreadable table is an empty one
    const KxMntTab::Entry* found = nullptr;
    for (const KxMntTab::Entry& entry : entries) {
        KXLOG(7, "device [%s] dir [%s] fstype [%s]", entry.m_device.c_str(), entry.m_dir.c_str(), entry.m_type.c_str());
        bool folderMatches = FXPath::IsSamePathAs(entry.m_dir, realPathToBeMounted);
        if (folderMatches || FXPath::IsSamePathAs(entry.m_device, mountDevice)) found = &entry;
        if (folderMatches) break;
    }
    if (found == nullptr)
        return FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "Filesystem not mounted device [%s] path [%s]", mountDevice.c_str(),
                                       realPathToBeMounted.c_str());
    KXLOG(5, "FOUND device [%s] dir [%s] fstype [%s] opts [%s]", found->m_device.c_str(), found->m_dir.c_str(),
          found->m_type.c_str(), CMountOptionSecrets::Mask(found->m_options).c_str());
    *mountedFolder = found->m_dir;
    *fsType = found->m_type;
    *options = found->m_options;
    return CZuError::Success();
}
