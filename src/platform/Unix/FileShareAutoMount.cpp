/*
 * Mounts and unmounts network shares with the mount and umount tools and clears away mounts whose
 * jobs no longer run. Mounting and unmounting take the same named mutex, and the mount table, not
 * the tool's text, decides whether an unmount succeeded. A mount folder's name carries its job id;
 * the timer cleanup reads the id back and spares the mount if a running service's name ends in the
 * same id. Cleanup visits the registered production-data folder and then each client's job-results
 * directory. The uninstall entry points skip the job check and afterwards remove the empty
 * folders.
 */
#include "platform/Unix/FileShareAutoMount.h"

#include "baseutil/KxNamedMutex.h"
#include "baseutil/KxProcess.h"
#include "baseutil/UXService.h"
#include "config/KXPI_Production.h"
#include "config/KxMntTab.h"
#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "events/EvEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/ZuDirectory.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"
#include "platform/NASShareContentExpansion.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"
#include "platform/Unix/PlatformCommand.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// This only words the log line; a process that is not root still goes on to run the tool.
const char* NonRootNote() { return FileShareAutoMountPrivate::RunningAsRoot() ? "" : "running as non-root, "; }

// Takes "automount_mutex" for the scope. A lock file that cannot be used is a
// failure of the operation, never a mount or unmount without exclusion.
CZuError TakeAutoMountMutex(KxNamedMutex& mutex)
{
    if (mutex.lock()) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "Cannot take the named mutex [%s] (lock file [%s]) %s", mutex.getName().c_str(),
                                   mutex.getLockFilePath().c_str(), mutex.getOpenError().c_str());
}

// A status that is no exit status (no child could be made) is still a failure
// of the errno family.
int StatusAsErrNo(int status) { return status > 0 ? status : EIO; }

} // namespace

CZuError FileShareAutoMount::mount(const std::string& device, const std::string& mountFolder, const std::string& fsType,
                                   const std::string& mountOptions, bool checkMountTable,
                                   FIX_MOUNT_OPTIONS forceReadOrWrite)
{
    // Without a failure record and without a target, so the tool is given the folder by its name.
    return FileShareAutoMountPrivate::Mount(device, mountFolder, fsType, mountOptions, checkMountTable,
                                            forceReadOrWrite, nullptr);
}

// When a target is given, the tool mounts on it, while mountFolder still serves the table check
// and the messages. The failure record is filled only when the tool was tried and did not succeed;
// a mutex that cannot be taken leaves it as it was.
CZuError FileShareAutoMountPrivate::Mount(const std::string& device, const std::string& mountFolder,
                                          const std::string& fsType, const std::string& mountOptions,
                                          bool checkMountTable, FileShareAutoMount::FIX_MOUNT_OPTIONS forceReadOrWrite,
                                          SMountFailure* failure, const std::string& target)
{
    // Held until the return, so the look at the mount table and the mount that follows are one
    // step for other users of this mutex.
    KxNamedMutex mutex(FileShareAutoMountPrivate::kMutexName);
    CZuError err = TakeAutoMountMutex(mutex);
    if (err.IsError()) return err.Push(FXLOC);

    std::string options = mountOptions;
    // A forcing switch of 0 leaves the caller's options alone, whatever was asked for in
    // forceReadOrWrite.
    if (FileShareAutoMountPrivate::ForcingSwitch() != 0 && forceReadOrWrite != FileShareAutoMount::FIX_MOUNT_NONE)
        FileShareAutoMount::updateMountOptions(options, forceReadOrWrite);

    if (checkMountTable) {
        // The folder by its parent's real path first: a look at the folder
        // itself would block on a share mounted there whose server does not
        // answer. Only a folder that is no mount point under that name is
        // resolved whole (it may be a link).
        std::string realFolder = RealPathByParent(mountFolder);
        if (!StillMounted(mountFolder) && FXPath::MakeRealPath(mountFolder, realFolder).IsError())
            realFolder = mountFolder;
        std::string foundFolder, foundType, foundOptions;
        // getMountDetail also answers with an entry that matches by device alone. The folder is
        // therefore compared again: a share that is mounted on some other folder does not stop
        // this mount.
        if (!FileShareAutoMount::getMountDetail(device, realFolder, &foundFolder, &foundType, &foundOptions).IsError() &&
            FXPath::IsSamePathAs(foundFolder, realFolder)) {
            KXLOG(0, "Mount [%s] already mounted to [%s] as FSType [%s] with Opts [%s]", device.c_str(),
                  foundFolder.c_str(), foundType.c_str(), CMountOptionSecrets::Mask(foundOptions).c_str());
            return CZuError::Success();
        }
    }

    // Called twice, with the real options for the tool and with the masked ones for the log, so
    // both command lines have the same shape and no password gets into the text.
    auto build = [&](const std::string& optionText) {
        std::vector<std::string> flags;
        // A held folder's name would otherwise be resolved into a path, to
        // be looked up again when the mount is made.
        if (!target.empty()) flags.push_back("--no-canonicalize");
        // An empty type or option text leaves out its flag as well, since "-t" or "-o" would
        // otherwise take an empty word as its value.
        if (!fsType.empty()) flags.insert(flags.end(), {"-t", fsType});
        if (!optionText.empty()) flags.insert(flags.end(), {"-o", optionText});
        return FileShareAutoMountPrivate::Command("mount", flags, {device, target.empty() ? mountFolder : target});
    };
    const std::vector<std::string> argv = build(options);
    const std::string maskedOptions = CMountOptionSecrets::Mask(options);
    const std::string commandLine = KxProcess::DisplayForm(build(maskedOptions));
    KXLOG(0, "%s mounting %s under %s, forceReadOrWrite %d, Opts [%s] cmd=[%s]", NonRootNote(), device.c_str(),
          mountFolder.c_str(), static_cast<int>(forceReadOrWrite), maskedOptions.c_str(), commandLine.c_str());

    CPlatformCommand::SResult run = CPlatformCommand::Run(CPlatformCommand::KIND_MOUNT, argv);
    if (run.Ended() && run.status == 0) return CZuError::Success();
    // The tool may repeat its options in what it prints, so its texts are scrubbed of the secrets
    // found in the real options before they go into an error or the failure record.
    const CMountOptionSecrets secrets(options);
    if (failure != nullptr) {
        failure->status = run.status;
        failure->reason = secrets.Scrub(run.Reason());
    }
    // A child that did not end has no exit status to report. ETIMEDOUT tells a caller that the
    // time limit was reached; other causes give EIO.
    if (!run.Ended())
        return FXErrorUtil::ErrorErrNo(FXLOC, run.timedOut ? ETIMEDOUT : EIO, "Mount of [%s] under [%s] failed, %s [%s] [%s] [%s]",
                                       device.c_str(), mountFolder.c_str(), run.failure.c_str(), commandLine.c_str(),
                                       secrets.Scrub(run.output).c_str(), secrets.Scrub(run.errorOutput).c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, StatusAsErrNo(run.status), "Mount of [%s] under [%s] failed, [%d] [%s] [%s] [%s]",
                                   device.c_str(), mountFolder.c_str(), run.status, commandLine.c_str(),
                                   secrets.Scrub(run.output).c_str(), secrets.Scrub(run.errorOutput).c_str());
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
        // Items as the helpers read them: a password's escaped comma
        // followed by "ro" is part of the password.
        for (const CMountOptionSecrets::SItem& item : CMountOptionSecrets::Items(mountOptions)) {
            // Whole items are compared, so an option that merely begins with "ro" stays. With
            // FIX_MOUNT_RO, "rw,vers=3" is reduced to "vers=3," and becomes "vers=3,ro"; an empty
            // text becomes "ro".
            if (item.text != "ro" && item.text != "rw") result += item.text + ",";
        }
    }
    result += forced;
    // Logged before the assignment, while mountOptions still holds the original text.
    KXLOG(0, "Original Mount Options [%s], changed to [%s]", CMountOptionSecrets::Mask(mountOptions).c_str(),
          CMountOptionSecrets::Mask(result).c_str());
    mountOptions = result;
}

CZuError FileShareAutoMount::unmount(const std::string& mountFolder)
{
    if (mountFolder == "/")
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid path received to unmount, root filesystem not allowed");
    return FileShareAutoMountPrivate::Unmount(FileShareAutoMountPrivate::ByPath(mountFolder));
}

// Succeeds when the folder is no longer mounted, whether this call unmounted it or found nothing
// there. Exclusion covers the whole retry loop, so other mounts and unmounts wait for its end.
CZuError FileShareAutoMountPrivate::Unmount(const SUnmountTarget& target)
{
    const std::string& mountFolder = target.folder;
    KxNamedMutex mutex(FileShareAutoMountPrivate::kMutexName);
    CZuError err = TakeAutoMountMutex(mutex);
    if (err.IsError()) return err.Push(FXLOC);

    const std::vector<std::string> argv = UnmountCommand(target, {});
    const std::string commandLine = KxProcess::DisplayForm(argv);
    KXLOG(0, "%s unmounting and rmdir [%s] cmd=[%s]", NonRootNote(), mountFolder.c_str(), commandLine.c_str());

    CPlatformCommand::SResult run;
    // Five attempts with a pause after each of the first four failures: at most 8 seconds of
    // waiting besides the time umount itself takes.
    int attemptsLeft = 5;
    for (;;) {
        run = CPlatformCommand::Run(CPlatformCommand::KIND_UMOUNT, argv);
        // A share whose server does not answer holds umount as long as it
        // likes: no second attempt, the lock goes with the return.
        if (!run.Ended()) return UnmountDidNotEnd(target, commandLine, run.failure, run.timedOut).Push(FXLOC);
        // The outcome has three values: not mounted ends with success, unmounted leaves the loop
        // to remove the folder, and failed uses up an attempt.
        EUnmountOutcome outcome = UnmountOutcome(run.status, run.output, run.errorOutput);
        // umount's status and texts (32 is also a refusal; a text may be
        // another's) are only a first answer: the table tells.
        if (outcome != ATTEMPT_FAILED && target.stillMounted()) {
            KXLOG(0, "umount of [%s] answered [%d] [%s] [%s], but it is still in the mount table", mountFolder.c_str(),
                  run.status, run.output.c_str(), run.errorOutput.c_str());
            outcome = ATTEMPT_FAILED;
        }
        // Nothing was unmounted here, so the folder is left in place.
        if (outcome == NOT_MOUNTED) return CZuError::Success();
        if (outcome == UNMOUNTED) break;
        --attemptsLeft;
        KXLOG(5, "Failed to unmount, retries left [%d], [%s], [%s] [%s]", attemptsLeft, mountFolder.c_str(),
              run.output.c_str(), run.errorOutput.c_str());
        if (attemptsLeft == 0) {
            // A busy share gets its own error number, so a caller can tell a folder still in use
            // from other failures.
            if (SaysBusy(run.output, run.errorOutput))
                return FXErrorUtil::ErrorErrNo(FXLOC, EBUSY, "BUSY: Failed to unmount [%s], [%d] [%s] [%s] [%s]",
                                               mountFolder.c_str(), run.status, commandLine.c_str(), run.output.c_str(),
                                               run.errorOutput.c_str());
            return FXErrorUtil::ErrorErrNo(FXLOC, StatusAsErrNo(run.status), "Failed to unmount [%s], [%s] [%s]",
                                           mountFolder.c_str(), run.output.c_str(), run.errorOutput.c_str());
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Reached only after stillMounted has said no, so the removal does not meet the mounted share.
    // Its outcome is not returned: a folder that stays behind does not make the unmount a failure.
    target.removeFolder();
    return CZuError::Success();
}

CZuError FileShareAutoMount::unmountAllWithPrefix(const std::string& mountPathPrefix)
{
    CZuError result = CZuError::Success();
    std::string parent, lastName, realPrefix;
    // Only the parent is resolved, because the last part is the beginning of a name and need not
    // exist itself. If /link leads to /data, "/link/AutoMnt_2_7_" also gives "/data/AutoMnt_2_7_",
    // the form in which the mount table shows such folders.
    if (!FXPath::SplitParentPath(mountPathPrefix, parent, lastName).IsError() &&
        !FXPath::MakeRealPath(parent, realPrefix).IsError()) {
        FXPath::Append(realPrefix, lastName, 0).IgnoreError(); // never fails
    } else {
        // An empty real prefix switches off the second comparison below, and the prefix as given
        // is still tried.
        realPrefix.clear();
    }
    KXLOG(7, "mntPathPrefix [%s] mntRealPathPrefix [%s]", mountPathPrefix.c_str(), realPrefix.c_str());
    // The prefix of one job's folders takes the folders of that job only,
    // not those of the jobs whose ids begin with its id.
    const bool byJobId = FileShareAutoMountPrivate::EndsInJobId(lastName);

    std::vector<KxMntTab::Entry> entries;
    // An unreadable table leaves nothing to unmount; that is not reported.
    KxMntTab::getAll(entries).IgnoreError();
    for (const KxMntTab::Entry& entry : entries) {
        KXLOG(7, "device [%s] dir [%s] fstype [%s]", entry.m_device.c_str(), entry.m_dir.c_str(), entry.m_type.c_str());
        bool taken = FileShareAutoMountPrivate::PrefixTakes(entry.m_dir, mountPathPrefix, byJobId) ||
                     (!realPrefix.empty() && FileShareAutoMountPrivate::PrefixTakes(entry.m_dir, realPrefix, byJobId));
        if (!taken) continue;
        // The mutex is taken anew for each folder, not for the whole pass, so other mounts can
        // come in between.
        CZuError err = unmount(entry.m_dir);
        if (!err.IsError()) continue;
        KXLOG(0, "Failed to unmount, continuing [%s]", entry.m_dir.c_str());
        EvEvent event;
        event << entry.m_dir.c_str();
        // The event is a report; a sender that fails to pass it on changes
        // nothing of the cleanup.
        event.MajorEvent(0x07000113, 0, 0).IgnoreError();
        // The first failure is the one returned; the later ones are still logged and reported as
        // events.
        if (!result.IsError()) result = err.Push(FXLOC);
    }
    return result;
}

CZuError FileShareAutoMount::getMountDetail(const std::string& mountDevice, const std::string& realPathToBeMounted,
                                            std::string* mountedFolder, std::string* fsType, std::string* options)
{
    // All three outputs are required, even from a caller that wants just one of them.
    if (mountedFolder == nullptr || fsType == nullptr || options == nullptr)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "getMountDetail needs all three outputs");
    KXLOG(7, "mntDevice [%s] RealPathToBeMounted [%s]", mountDevice.c_str(), realPathToBeMounted.c_str());
    std::vector<KxMntTab::Entry> entries;
    KxMntTab::getAll(entries).IgnoreError(); // an unreadable table is an empty one
    // A folder match wins over a device match and ends the search. With device matches alone the
    // last one stands: a device mounted on /a and then on /b, asked for with /c, answers /b. The
    // pointer stays valid because the entries are not changed after the read.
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
    // Only the log is masked. The caller receives the table's options in full and has to mask them
    // before logging, as Mount does.
    KXLOG(5, "FOUND device [%s] dir [%s] fstype [%s] opts [%s]", found->m_device.c_str(), found->m_dir.c_str(),
          found->m_type.c_str(), CMountOptionSecrets::Mask(found->m_options).c_str());
    *mountedFolder = found->m_dir;
    *fsType = found->m_type;
    *options = found->m_options;
    return CZuError::Success();
}

// ---- Mount folders and share paths ----

std::string FileShareAutoMount::getMountFilenamePrefix(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId)
{
    // This form ends in an underscore, so the prefix for ids 2 and 7, "AutoMnt_2_7_", does not
    // also take the folders of 2 and 70. The same casts are used in all three name builders, so a
    // prefix and a full name agree even for ids too large for a long.
    const long first = static_cast<long>(firstId), second = static_cast<long>(secondId);
    if (jobType == JOB_TYPE_RESTORE) return FXString::Format("AutoMntRestore_%ld_%ld_", first, second);
    return FXString::Format("AutoMnt_%ld_%ld_", first, second);
}

std::string FileShareAutoMount::getMountFilenamePrefix(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId,
                                                       uint64_t jobId)
{
    // Ends in the job id with no underscore after it: "AutoMnt_2_7_15" is also how
    // "AutoMnt_2_7_150_x" begins. unmountAllWithPrefix therefore treats a prefix that ends in a
    // job id separately.
    const long first = static_cast<long>(firstId), second = static_cast<long>(secondId);
    const unsigned long long job = jobId;
    if (jobType == JOB_TYPE_RESTORE) return FXString::Format("AutoMntRestore_%ld_%ld_%llu", first, second, job);
    return FXString::Format("AutoMnt_%ld_%ld_%llu", first, second, job);
}

std::string FileShareAutoMount::getMountFilename(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId, uint64_t jobId,
                                                 const std::string& shareText)
{
    // getJobIdFromMountPath depends on this layout: the job id is the fourth of exactly five parts
    // separated by underscores. A change to the format has to be made in both places, and a share
    // text with an underscore in it yields a name from which no id is read.
    const long first = static_cast<long>(firstId), second = static_cast<long>(secondId);
    const unsigned long long job = jobId;
    if (jobType == JOB_TYPE_RESTORE)
        return FXString::Format("AutoMntRestore_%ld_%ld_%llu_%s", first, second, job, shareText.c_str());
    return FXString::Format("AutoMnt_%ld_%ld_%llu_%s", first, second, job, shareText.c_str());
}

bool FileShareAutoMount::getJobIdFromMountPath(const std::string& mountPath, uint64_t& jobId)
{
    std::string parent, name;
    FXPath::SplitParentPath(mountPath, parent, name).IgnoreError(); // never fails
    if (name == "/") return false;
    // "AutoMnt" is also the beginning of "AutoMntRestore", so this one test admits the names of
    // both job types.
    if (FXString::CompareLeftFSCase(name, "AutoMnt") != 0) return false;
    std::vector<std::string> fields;
    FXString::Split(name, "_", fields, 0);
    if (fields.size() != 5) return false;
    // "AutoMnt_2_7_15_vol" splits into five fields, and index 3 holds "15". A field that does not
    // start with a number reads as 0, which counts as no id; jobId is then set to 0 although the
    // result is false.
    jobId = strtoull(fields[3].c_str(), nullptr, 0);
    return jobId != 0;
}

// Turns "/filer/vol/a" into "filer:/vol/a". On failure mountPath keeps its value, but filerName
// and isDefault have already been reset.
CZuError FileShareAutoMount::convertScanToMountFormat(const std::string& scanPath, std::string& mountPath,
                                                      std::string& filerName, bool& isDefault)
{
    filerName.clear();
    isDefault = false;
    std::string rest = scanPath;
    FXString::RemoveLeft(rest, "/");
    if (rest.empty()) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid scan format received [%s]", scanPath.c_str());
    size_t slash = rest.find('/');
    // A filer alone is given its root: "/filer" becomes "filer/" with the slash at index 5, and
    // the result is "filer:/" with isDefault set.
    if (slash == std::string::npos) {
        FXPath::Append(rest, "/", 0).IgnoreError(); // never fails
        slash = rest.size() - 1;
    }
    filerName = rest.substr(0, slash);
    // Has to come before the colon is inserted, because afterwards the slash no longer stands at
    // this index.
    isDefault = FXString::CompareNoCase(rest.substr(slash), "/") == 0;
    rest.insert(slash, ":");
    KXLOG(5, "in [%s] out [%s] filerName [%s] isDefault [%d]", scanPath.c_str(), rest.c_str(), filerName.c_str(),
          isDefault ? 1 : 0);
    mountPath = rest;
    return CZuError::Success();
}

// The reverse of convertScanToMountFormat: "filer:/vol/a" becomes "/filer/vol/a". The first colon
// is the separator, so any later one stays part of the path.
CZuError FileShareAutoMount::convertMountToScanFormat(const std::string& mountPath, std::string& scanPath,
                                                      std::string& filerName, bool& isDefault)
{
    filerName.clear();
    isDefault = false;
    size_t colon = mountPath.find(':');
    if (colon == std::string::npos)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid mount format received [%s]", mountPath.c_str());
    std::string rest = mountPath;
    // Nothing after the colon means the default share, so "filer:" is read as "filer:/" and gives
    // "/filer/".
    if (colon + 1 == rest.size()) FXPath::Append(rest, "/", 0).IgnoreError(); // never fails
    filerName = rest.substr(0, colon);
    rest.erase(colon, 1);
    // With the colon erased, its index is now that of the first character of the share path.
    isDefault = FXString::Compare(rest.substr(colon), "/") == 0;
    std::string result = "/" + rest;
    KXLOG(5, "in [%s] out [%s] filerName [%s] isDefault [%d]", mountPath.c_str(), result.c_str(), filerName.c_str(),
          isDefault ? 1 : 0);
    scanPath = result;
    return CZuError::Success();
}

// Adds to volumes without clearing it, and what was added before a failure stays there. filerName
// and isDefault are set anew for each path, so after several paths they describe the last one.
CZuError FileShareAutoMount::getVolumesForSubclientContent(AUTO_MOUNT_VOL_TYPE volType, const std::string& content,
                                                           std::vector<std::string>& volumes, std::string& filerName,
                                                           bool& isDefault)
{
    if (volType != AUTO_MOUNT_VOL_NAS_SHARE)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid volume type received %d", static_cast<int>(volType));
    static const char kDuplicateMarker[] = "[\t\t\t Duplicated for subclient #";
    std::string entry = content;
    // The marker and everything behind it are cut off, since they are no part of the share's path.
    size_t marker = entry.find(kDuplicateMarker);
    if (marker != std::string::npos) {
        entry.erase(marker);
        KXLOG(5, "Expanding Updated Content [%s], was [%s]", entry.c_str(), content.c_str());
    } else {
        KXLOG(5, "Expanding Content [%s]", entry.c_str());
    }

    std::vector<std::string> paths;
    CZuError expansionError;
    {
        NASShareContentExpansion expansion;
        expansionError = expansion.ExpandContent(entry, paths);
    }
    // A failed expansion falls back to the entry itself, and the loop below decides whether that
    // is good enough: "/filer" goes on as "filer:/", while "/filer/vol" returns the expansion's
    // error.
    if (expansionError.IsError()) paths.assign(1, entry);
    // Only an expansion that succeeded with no path gets here, as a failed one has just put in the
    // entry.
    if (paths.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to verify or expand Content, nothing returned [%s]",
                                       entry.c_str());
    for (const std::string& path : paths) {
        std::string mountForm;
        CZuError err = convertScanToMountFormat(path, mountForm, filerName, isDefault);
        if (err.IsError()) return err.Push(FXLOC);
        // After a failed listing only a whole filer goes on, as its default share.
        if (expansionError.IsError() && !isDefault) return expansionError.Push(FXLOC);
        volumes.push_back(mountForm);
    }
    return CZuError::Success();
}

// Registered by getMountFolder next to the name of a cleanup function, which tells the platform
// where that function is to be found.
std::string FileShareAutoMount::getLibraryFullName()
{
    CZuLibrary library(true);
    return library.GetLibraryNameForName("Scanbase");
}

namespace {

const char* MountFolderName(int folderType) { return folderType == 1 ? "FileShareAutoMount" : "HarrowSnap"; }
// These texts are the names of the extern "C" functions at the end. They are passed on as strings,
// so the compiler does not notice when a function is renamed and its text is not.
const char* CleanupEntryPoint(int folderType)
{
    return folderType == 1 ? "CleanupAutoMountShares" : "CleanupNativeMountShares";
}

// The production-data folder of the type when the platform has it, else "";
// registers nothing.
std::string getMountFolderIfRegistered(int folderType)
{
    KXPI_Production production;
    return production.IsProductionMountRegistered(MountFolderName(folderType));
}

} // namespace

// More than a lookup: it registers the folder together with its library and cleanup function. The
// cleanup code asks getMountFolderIfRegistered instead, so that it does not register the very
// folder it is clearing.
std::string FileShareAutoMount::getMountFolder(int folderType)
{
    KXPI_Production production;
    return production.RegisterProductionDataMount(MountFolderName(folderType), getLibraryFullName(),
                                                  CleanupEntryPoint(folderType));
}

std::string FileShareAutoMount::getMountFolder() { return getMountFolder(1); }

// Appends one line of the form "m:first:second:third:" and reports success only after the write,
// the sync and the close have gone through.
CZuError FileShareAutoMount::updateFileShareConfigInfo(const std::string& fileName, const std::string& first,
                                                       const std::string& second, const std::string& third)
{
    if (fileName.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "No filename, Failed to update File Share Config file [%s]",
                                       fileName.c_str());
    // The line escapes nothing: a line break in a value would add lines of
    // the caller's choosing to the file.
    for (const std::string* value : {&first, &second, &third}) {
        if (value->find_first_of("\r\n") != std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                           "Failed to update File Share Config file [%s], a value holds a line break",
                                           fileName.c_str());
    }
    // The error number is a parameter because the callers save errno first; a close or a log call
    // in between could change it.
    auto failed = [&](int result, int e) {
        KXLOG(-1, "Failed to update File Share Config file [%s], error [%d:%d]", fileName.c_str(), result, e);
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to update File Share Config file [%s], error [%d:%d]",
                                       fileName.c_str(), result, e);
    };
    auto notRegular = [&]() {
        KXLOG(-1, "File Share Config file [%s] is not a regular file, not updated", fileName.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "Failed to update File Share Config file [%s], it is not a regular file",
                                       fileName.c_str());
    };
    // Appended as "a+" would, made 0666 less the umask when missing; never
    // through a link put in the file's place. Opened without waiting, so that
    // a FIFO at the name (which would wait for a reader for ever) is only
    // looked at and refused; a FIFO without a reader fails the open (ENXIO).
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int e = errno;
        struct stat planted;
        // ENXIO alone does not prove that something other than a file stands at the name, so the
        // name is looked at, without following a link, before that is reported.
        if (e == ENXIO && ::lstat(fileName.c_str(), &planted) == 0 && !S_ISREG(planted.st_mode)) return notRegular();
        return failed(-1, e);
    }
    // Asks the open descriptor, not the name, so the answer is about the file that will be
    // written. The size found here is also the one cutBack returns to.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return failed(-1, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Waiting was switched off for the sake of the open alone. Clearing just that bit in the flags
    // as read keeps O_APPEND in force for the write.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        return failed(-1, e);
    }
    const std::string line = FXString::Format("m:%s:%s:%s:\n", first.c_str(), second.c_str(), third.c_str());
    // One write; a short or failed one, or a failed close, is cut back to the
    // size at the open, so that no half line stays for the next to glue to.
    ssize_t written = ::write(fd, line.data(), line.size());
    // A short write sets no errno, so whatever stands there says nothing about it; ENOSPC is put
    // in its place.
    int e = errno;
    if (written >= 0 && static_cast<size_t>(written) != line.size()) e = ENOSPC;
    bool ok = written >= 0 && static_cast<size_t>(written) == line.size();
    // EINVAL from fsync means that the file cannot be synced at all, which is accepted; other
    // errors make the line count as not written.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        ok = false;
        e = errno;
    }
    auto cutBack = [&](int descriptor) {
        // A cut that fails is only logged, so the caller still gets the error that led to it.
        if (::ftruncate(descriptor, st.st_size) != 0)
            KXLOG(-1, "Cannot cut File Share Config file [%s] back to %lld bytes, errno %d", fileName.c_str(),
                  static_cast<long long>(st.st_size), errno);
    };
    if (!ok) cutBack(fd);
    // A second descriptor outlives the close, so that a failed close is cut
    // back on the same file, never on whatever the name leads to by then.
    const int kept = ok ? ::dup(fd) : -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
        if (kept >= 0) cutBack(kept);
    }
    if (kept >= 0) ::close(kept);
    // The message shows -1 for a failed write, otherwise the number of bytes written: on Linux a
    // write cut short after 4 bytes shows as [4:28].
    if (!ok) return failed(written < 0 ? -1 : static_cast<int>(written), e);
    return CZuError::Success();
}

// ---- Leftover-mount cleanup and its entry points ----

namespace {

typedef std::map<uint64_t, std::string> RunningJobs; // job id -> the service that carries it

// The underscore belongs to the test, so a name such as "AutoMntOther" is not taken for one of the
// job folders.
bool IsAutoMountName(const std::string& name)
{
    return FXString::MatchLeft(name, "AutoMnt_") || FXString::MatchLeft(name, "AutoMntRestore_");
}

// The job id that ends a service's name: a whole number with the C
// library's automatic base and nothing after it. A text that only begins
// with digits, or overflows, names no job (it would spare the mounts of
// another one).
bool ReadServiceJobId(const std::string& text, uint64_t& jobId)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge id, so the
    // first character has to be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE has to
    // be removed first.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 0);
    // "15" is accepted and "0x1f" reads as 31, while "15a" is refused for the text left over and
    // "0" because zero means no job.
    if (errno == ERANGE || end == nullptr || *end != '\0' || value == 0) return false;
    jobId = value;
    return true;
}

// False when the services cannot be listed: then no job is known not to
// run, and nothing may be unmounted.
bool getRunningServices(RunningJobs& jobs)
{
    static const char* const kSiblingProcesses[] = {"fsbackupd", "fsscand", "fsstubd", "fsrestored"};
    std::list<UXService> services;
    const int listed = UXService::getAllServices(services, nullptr);
    if (listed != 0) {
        KXLOG(-1, "Could not list the running services [%d], no leftover share is unmounted", listed);
        return false;
    }
    for (const UXService& service : services) {
        const std::string name = service.getName();
        bool sibling = false;
        for (const char* process : kSiblingProcesses) sibling = sibling || FXString::MatchLeft(name, process);
        if (!sibling) continue;
        // The id is what follows the last underscore, so others earlier in the name do no harm:
        // "fsscand_a_15" gives 15. A name without one, or with nothing after it, is passed over.
        size_t bar = name.rfind('_');
        if (bar == std::string::npos || bar + 1 == name.size()) continue;
        uint64_t jobId = 0;
        if (!ReadServiceJobId(name.substr(bar + 1), jobId)) {
            KXLOG(5, "Service [%s] names no job, passed over", name.c_str());
            continue;
        }
        // If two services carry the same id the later name replaces the earlier one, which does no
        // harm because only the id is looked up.
        jobs[jobId] = name;
        KXLOG(7, "Running service found [%s] jobId %llu", name.c_str(), static_cast<unsigned long long>(jobId));
    }
    return true;
}

void LogPushed(const CZuError& err) { KXLOG(-1, "%s: %s", err.AsString().c_str(), err.GetMessage().c_str()); }

// Unmounts the leftover mounts directly inside the folder: in a share folder
// (type 1) the "AutoMnt_" and "AutoMntRestore_" mounts of jobs that do not
// run, in any other folder every mount. The first failure is the result.
CZuError checkUnmountShares(const std::vector<KxMntTab::Entry>& snapshot, const RunningJobs& jobs,
                            const std::string& folder, int folderType)
{
    std::string realFolder;
    // The mount table holds resolved paths, so a folder reached through a link is compared under
    // its real path too. When that cannot be found, or is the same, the given path is compared
    // alone.
    bool matchReal = !FXPath::MakeRealPath(folder, realFolder).IsError() && realFolder != folder;
    CZuError result = CZuError::Success();
    for (const KxMntTab::Entry& entry : snapshot) {
        KXLOG(7, "device [%s] dir [%s] fstype [%s]", entry.m_device.c_str(), entry.m_dir.c_str(), entry.m_type.c_str());
        std::string parent, last;
        FXPath::SplitParentPath(entry.m_dir, parent, last).IgnoreError(); // never fails
        // Passes over the root itself and mounts directly below it, such as /data, before the
        // folder is even compared.
        if (parent == "/" || last == "/") continue;
        // Only the direct parent counts, so a mount deeper down inside a share is left alone.
        if (!FXPath::IsSamePathAs(parent, folder) && !(matchReal && FXPath::IsSamePathAs(parent, realFolder))) continue;
        if (folderType == 1) {
            if (!IsAutoMountName(last)) {
                KXLOG(0, "Unexpected mount found, ignoring [%s]", entry.m_dir.c_str());
                continue;
            }
            uint64_t jobId = 0;
            // A mount with the right beginning but no readable job id stays, since nothing shows
            // whether its job still runs. This holds for an uninstall as well.
            if (!FileShareAutoMount::getJobIdFromMountPath(entry.m_dir, jobId)) continue;
            // At an uninstall the map is empty, so no mount is spared here.
            if (jobs.count(jobId) != 0) {
                KXLOG(7, "Job [%llu] is still running for mount [%s]", static_cast<unsigned long long>(jobId),
                      entry.m_dir.c_str());
                continue;
            }
        }
        CZuError err = FileShareAutoMount::unmount(entry.m_dir);
        if (!err.IsError()) {
            KXLOG(0, "FileShareAutomount cleanup, UNMOUNTED [%s]", entry.m_dir.c_str());
            continue;
        }
        if (!result.IsError()) result = err.Push(FXLOC);
        KXLOG(0, "FileShareAutomount cleanup FAILED TO UNMOUNT, continuing [%s]", entry.m_dir.c_str());
    }
    return result;
}

// Calls handle with the type's folder in each client instance's job-results
// directory, in the platform's order. The first failure is the result; an
// instance without a job-results directory is one (1627).
template <typename Handle> CZuError ForEachJobResultsFolder(int folderType, Handle handle)
{
    CZuError result = CZuError::Success();
    KXPlatformInfo platform;
    std::list<std::string> clients;
    platform.getActiveClientList(clients); // none to give: no instance to visit
    KXPI_Brantle brantle;
    for (const std::string& client : clients) {
        const char* jobResults = brantle.getJobResultsDirectory(client.c_str());
        // An instance without a directory is noted as a failure, but the remaining instances are
        // still visited.
        if (jobResults == nullptr) {
            KXLOG(-1, "Could not get JobResultsDirectory for [%s]", client.c_str());
            if (!result.IsError())
                result = FXErrorUtil::ErrorWin32(FXLOC, 1627, "Could not get JobResultsDirectory for [%s]", client.c_str());
            continue;
        }
        std::string folder = jobResults;
        FXPath::Append(folder, MountFolderName(folderType), 0).IgnoreError(); // never fails
        CZuError err = handle(folder);
        if (err.IsError() && !result.IsError()) result = err;
    }
    return result;
}

CZuError unmountSharesFromProd(const std::vector<KxMntTab::Entry>& snapshot, const RunningJobs& jobs, int folderType)
{
    const std::string folder = getMountFolderIfRegistered(folderType);
    // No registered folder means that nothing was mounted through it, which is a success.
    if (folder.empty()) return CZuError::Success();
    CZuError err = checkUnmountShares(snapshot, jobs, folder, folderType);
    if (!err.IsError()) return CZuError::Success();
    // The text is taken before the push, so the added message quotes the error as it came from
    // below.
    const std::string text = err.AsString();
    err.Push(FXLOC, "Failed to unmount in ProductionData [%s] [%s]", folder.c_str(), text.c_str());
    LogPushed(err);
    return err;
}

CZuError unmountSharesFromJR(const std::vector<KxMntTab::Entry>& snapshot, const RunningJobs& jobs, int folderType)
{
    return ForEachJobResultsFolder(folderType, [&](const std::string& folder) {
        CZuError err = checkUnmountShares(snapshot, jobs, folder, folderType);
        if (err.IsError())
            KXLOG(-1, "Failed to unmount in jobResults [%s] [%s]", folder.c_str(), err.AsString().c_str());
        return err;
    });
}

CZuError unmountAllLeftoverShares(bool uninstall, int folderType)
{
    // The mounts must be read before the services. In the other order, a job that starts and
    // mounts in between would have its mount in the list but not its service, and a share in use
    // would be unmounted.
    std::vector<KxMntTab::Entry> snapshot;
    // An unreadable table leaves nothing to unmount; that is not reported.
    KxMntTab::getAll(snapshot).IgnoreError();
    RunningJobs jobs;
    // An uninstall does not ask for the services and goes on with no job known. Otherwise a failed
    // listing ends the cleanup here, before anything is touched.
    if (!uninstall && !getRunningServices(jobs))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Could not list the running services, no leftover share unmounted");
    CZuError result = CZuError::Success();
    CZuError err = unmountSharesFromProd(snapshot, jobs, folderType);
    if (err.IsError()) {
        result = err;
        KXLOG(-1, "Failed to unmount under ProductionData [%s]", err.AsString().c_str());
    }
    // The job-results folders are handled even after a failure in production data. That earlier
    // failure remains the result.
    err = unmountSharesFromJR(snapshot, jobs, folderType);
    if (err.IsError()) {
        if (!result.IsError()) result = err;
        KXLOG(-1, "Failed to unmount shares under jobResults [%s]", err.AsString().c_str());
    }
    return result;
}

// Removes the empty entries of one folder (in a share folder only the
// "AutoMnt_" and "AutoMntRestore_" ones); the folder itself stays. Each
// failing entry replaces the result, so the last one's error is returned.
CZuError removeEmptyShareDirsWorker(int folderType, const std::string& folder)
{
    if (folder.empty()) {
        KXLOG(0, "Automount folder name is empty");
        return CZuError::Success();
    }
    if (!FXPath::DoesPathExist(folder)) {
        KXLOG(0, "Automount folder has already been removed [%s]", folder.c_str());
        return CZuError::Success();
    }
    CZuDirectory listing;
    CZuError err = listing.Open(folder, "*", true);
    if (err.IsError()) {
        const std::string text = err.AsString();
        err.Push(FXLOC, "Could not open ProductionData folder [%s] [%s]", folder.c_str(), text.c_str());
        LogPushed(err);
        return err;
    }
    CZuError result = CZuError::Success();
    for (;;) {
        SZuDirEntry entry;
        bool done = false;
        err = listing.GetEntry(entry, done);
        // An error in the listing ends the sweep at once and is returned in place of any earlier
        // entry's error; a single entry that fails is only noted.
        if (err.IsError()) {
            const std::string text = err.AsString();
            err.Push(FXLOC, "Could not get directory entry within [%s] [%s]", folder.c_str(), text.c_str());
            LogPushed(err);
            return err;
        }
        if (done) break;
        const std::string name = entry.m_name.c_str();
        std::string path = folder;
        FXPath::Append(path, name, 0).IgnoreError(); // never fails
        // A foreign entry in a share folder is kept and still counts as a failure, so the
        // uninstall cleanup then reports false.
        if (folderType == 1 && !IsAutoMountName(name)) {
            KXLOG(-1, "Unexpected entry found, not removed [%s]", path.c_str());
            result = FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Unexpected entry found, not removed [%s]", path.c_str());
            continue;
        }
        KXLOG(0, "Removing path [%s]", path.c_str());
        // rmdir takes only empty directories, so a folder with content or with a share still
        // mounted on it survives and is reported. An entry that has vanished since the listing
        // counts as removed.
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT) continue;
        // Saved before the text lookup and the log call, either of which could change errno.
        const int e = errno;
        const std::string reason = FXErrorUtil::ErrNoText(e);
        KXLOG(-1, "Failed to rmdir [%s], errno %d [%s]", path.c_str(), e, reason.c_str());
        result = FXErrorUtil::ErrorErrNo(FXLOC, e, "Failed to rmdir [%s], errno %d [%s]", path.c_str(), e, reason.c_str());
    }
    return result;
}

CZuError removeEmptyShareDirsFromProd(int folderType)
{
    const std::string folder = getMountFolderIfRegistered(folderType);
    if (folder.empty()) {
        KXLOG(0, "ProductionData folder name is empty, nothing to remove");
        return CZuError::Success();
    }
    if (!FXPath::DoesPathExist(folder)) {
        KXLOG(0, "ProductionData folder has already been removed");
        return CZuError::Success();
    }
    return removeEmptyShareDirsWorker(folderType, folder);
}

CZuError removeEmptyShareDirsFromJR(int folderType)
{
    return ForEachJobResultsFolder(folderType, [&](const std::string& folder) {
        CZuError err = removeEmptyShareDirsWorker(folderType, folder);
        if (err.IsError())
            KXLOG(-1, "Failed to remove empty leftover directories in jobResults [%s] [%s]", folder.c_str(),
                  err.AsString().c_str());
        return err;
    });
}

CZuError removeEmptyShareDirs(int folderType)
{
    CZuError result = CZuError::Success();
    CZuError err = removeEmptyShareDirsFromProd(folderType);
    if (err.IsError()) {
        result = err;
        KXLOG(-1, "Failed to remove empty leftover directories under ProductionData [%s]", err.AsString().c_str());
    }
    // Runs whatever the first sweep gave; of two failures the one from production data is
    // returned.
    err = removeEmptyShareDirsFromJR(folderType);
    if (err.IsError()) {
        if (!result.IsError()) result = err;
        KXLOG(-1, "Failed to remove empty leftover directories under jobResults [%s]", err.AsString().c_str());
    }
    return result;
}

// The uninstall cleanup of one folder type: unmount everything, then sweep
// whatever the first step gave.
bool CleanupForUninstall(int folderType, const char* unmountFailure, const char* sweepFailure)
{
    bool ok = true;
    // The argument true takes in the mounts of jobs that still run. The unmount has to come before
    // the sweep, because rmdir refuses a folder that is a mount point.
    CZuError err = unmountAllLeftoverShares(true, folderType);
    if (err.IsError()) {
        ok = false;
        KXLOG(-1, "%s [%s]", unmountFailure, err.AsString().c_str());
    }
    err = removeEmptyShareDirs(folderType);
    if (err.IsError()) {
        ok = false;
        KXLOG(-1, "%s [%s]", sweepFailure, err.AsString().c_str());
    }
    return ok;
}

} // namespace

// The entry points are called from C: nothing may be thrown through them.
extern "C" int UnmountShares_OnTimer()
{
    try {
        KXLOG(7, "Running UnmountShares_OnTimer cleanup for automounted shares");
        // Handles the share folders alone and spares those of running jobs. There is no sweep for
        // empty folders here; a folder goes when its own mount is taken off.
        CZuError err = unmountAllLeftoverShares(false, 1);
        if (err.IsError()) KXLOG(-1, "Failed to unmount all leftover shares [%s]", err.AsString().c_str());
    } catch (const std::exception& e) {
        KXLOG(-1, "Failed to unmount all leftover shares [%s]", e.what());
    }
    // Returns 0 in every case it handles, so the log is the one place where a failure shows.
    return 0;
}

// Reached by its name, through the registration made in getMountFolder. True means that both the
// unmounting and the sweep went through without a failure.
extern "C" bool CleanupAutoMountShares()
{
    try {
        KXLOG(0, "Running cleanup for automounted shares for uninstall");
        return CleanupForUninstall(1, "Failed to unmount all leftover shares", "Failed to remove all leftover directories");
    } catch (const std::exception& e) {
        KXLOG(-1, "Failed to unmount all leftover shares [%s]", e.what());
        return false;
    }
}

extern "C" bool CleanupNativeMountShares()
{
    try {
        KXLOG(0, "Running cleanup for native mounts for uninstall");
        // Type 2 has no name filter: all mounts directly inside the folder are unmounted and the
        // sweep tries each entry, whatever it is called.
        return CleanupForUninstall(2, "Failed to unmount all leftover native mounts",
                                   "Failed to remove all leftover native directories");
    } catch (const std::exception& e) {
        KXLOG(-1, "Failed to unmount all leftover native mounts [%s]", e.what());
        return false;
    }
}
