#include "platform/Unix/FileShareAutoMountManager.h"

#include "config/KxMntTab.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FileIdentity.h"
#include "foundation/FXString.h"
#include "foundation/TrustedPath.h"
#include "guid/GuidApi.h"
#include "logging/LogWriter.h"
#include "platform/NASShareContentExpansion.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

typedef FileShareAutoMount FSAM;

namespace {

// The list forms: every path in order, a failure logged and passed over;
// success when one path succeeded.
template <typename One> CZuError EachPath(const std::vector<std::string>& paths, bool mounting, One one)
{
    bool any = false;
    for (const std::string& path : paths) {
        if (!one(path).IsError()) {
            any = true;
        } else if (mounting) {
            KXLOG(0, "Could not mount Path [%s], continuing", path.c_str());
        } else {
            KXLOG(0, "Could not unmount Path [%s], continuing", path.c_str());
        }
    }
    if (any) return CZuError::Success();
    if (mounting) {
        KXLOG(0, "All paths failed to mount");
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "All paths failed to mount");
    }
    KXLOG(0, "All paths failed to unmount");
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "All paths failed to unmount");
}

bool HasDotComponent(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

// Whether only root or the service's user can change the names in a folder.
bool OthersCannotRename(const struct stat& st) { return FXTrustedPath::OnlyTrustedMayRename(st.st_uid, st.st_mode); }

CZuError Refused(int e, const std::string& mountFolder, const std::string& why)
{
    KXLOG(-1, "Mount folder [%s] %s, nothing is mounted there", mountFolder.c_str(), why.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, e, "Mount folder [%s] %s, nothing is mounted there", mountFolder.c_str(),
                                   why.c_str());
}

// The mount root, held: every folder from "/" to it reached by descriptor,
// a link on the way followed only where no other user could have made it;
// the missing ones made below the deepest that exists (0755, whatever the
// umask), each walked into by descriptor, never through a link. The
// descriptor, or -1 with the error.
int OpenMountRoot(const std::string& mountFolder, const std::string& mountRoot, CZuError& err)
{
    STrustedWalk walk = FXTrustedPath::Walk(mountRoot);
    auto_handle fd(walk.fd);
    if (walk.error == ELOOP || walk.error == ENOTDIR) {
        err = Refused(walk.error, mountFolder, "cannot be reached safely (" + walk.why + ")");
        return -1;
    }
    if (walk.error != 0 || !fd.is_valid()) {
        const int e = walk.error != 0 ? walk.error : EIO;
        err = FXErrorUtil::ErrorErrNo(FXLOC, e, "Cannot open the folder [%s] above the mount folder [%s]: %s",
                                      mountRoot.c_str(), mountFolder.c_str(), walk.why.c_str());
        return -1;
    }
    std::vector<std::string> missing;
    FXString::Split(walk.rest, "/", missing, 0);
    struct stat st;
    for (const std::string& name : missing) {
        if (name.empty()) continue;
        const bool made = ::mkdirat(fd.get(), name.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) {
            err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot create the folder [%s] above the mount folder [%s]",
                                          name.c_str(), mountFolder.c_str());
            return -1;
        }
        auto_handle next(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.is_valid() || (made && ::fchmod(next.get(), 0755) != 0) || ::fstat(next.get(), &st) != 0) {
            err = FXErrorUtil::ErrorErrNo(FXLOC, errno,
                                          "Cannot open the folder [%s] above the mount folder [%s] without following "
                                          "a link",
                                          name.c_str(), mountFolder.c_str());
            return -1;
        }
        // One that another user made meanwhile is theirs to change.
        if (!OthersCannotRename(st)) {
            err = Refused(EPERM, mountFolder, "is in a folder that other users can change");
            return -1;
        }
        fd.reset(next.release());
    }
    if (::fstat(fd.get(), &st) != 0) {
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the folder above the mount folder [%s]",
                                      mountFolder.c_str());
        return -1;
    }
    if (!OthersCannotRename(st)) {
        err = Refused(EPERM, mountFolder, "is in a folder that other users can change");
        return -1;
    }
    return fd.release();
}

// The mount folder in the held mount root, 0700 whatever the umask: only
// the service's user looks into a share's mount until the share's own
// permissions take over. The name is decided on before anything is mounted
// there: it must be a folder of the service's user, never a link (the name
// is known in advance from the job's ids, and the share would be mounted
// over wherever a link leads), in a folder whose names only root or that
// user can change. The descriptor the mount is made on, or -1 with the
// error.
int MakeMountFolder(int rootFd, const std::string& mountFolder, const std::string& last, bool& created, CZuError& err)
{
    created = ::mkdirat(rootFd, last.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot create the mount folder [%s]", mountFolder.c_str());
        return -1;
    }
    auto_handle fd(::openat(rootFd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_valid()) {
        const int e = errno;
        struct stat planted;
        if (::fstatat(rootFd, last.c_str(), &planted, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(planted.st_mode))
            err = Refused(ELOOP, mountFolder, "is a link");
        else if (e == ENOTDIR)
            err = Refused(ENOTDIR, mountFolder, "is not a folder");
        else
            err = FXErrorUtil::ErrorErrNo(FXLOC, e, "Cannot open the mount folder [%s]", mountFolder.c_str());
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the mount folder [%s]", mountFolder.c_str());
        return -1;
    }
    if (st.st_uid != geteuid()) {
        err = Refused(EPERM, mountFolder, "belongs to another user");
        return -1;
    }
    if (::fchmod(fd.get(), 0700) != 0) {
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot set the mode of the mount folder [%s]", mountFolder.c_str());
        return -1;
    }
    return fd.release();
}

// The path the kernel gives a descriptor's folder now (links resolved, as
// the mount table names its folders); "" when it stands nowhere.
std::string WhereNow(int fd)
{
    char where[PATH_MAX + 1];
    const ssize_t length = ::readlink(FXString::Format("/proc/self/fd/%d", fd).c_str(), where, sizeof where - 1);
    if (length <= 0) return std::string();
    const std::string path(where, static_cast<size_t>(length));
    static const std::string kDeleted = " (deleted)";
    if (path[0] != '/' ||
        (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0))
        return std::string();
    return path;
}

// The devices the mount table shows mounted on the folder, in its order (the
// last one mounted last, the one its path reaches); false when the table
// cannot be read.
bool DevicesOn(const std::string& folder, std::vector<std::string>& devices)
{
    devices.clear();
    std::vector<KxMntTab::Entry> entries;
    if (KxMntTab::getAll(entries).IsError()) return false;
    for (const KxMntTab::Entry& entry : entries)
        if (!folder.empty() && entry.m_dir == folder) devices.push_back(entry.m_device);
    return true;
}

// The folder at the name in the held folder, never through a link and never
// into what is mounted on it (EXDEV then): a share there would be asked.
int OpenUnmounted(int folderFd, const std::string& name)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const int fd = static_cast<int>(::syscall(SYS_openat2, folderFd, name.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
    // An older kernel: the identity check of the caller still refuses a
    // folder mounted on, whose identity is its file system's root.
    return ::openat(folderFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

// A share's mount as this object made it: the mount root and the mount
// folder as checked, held by descriptor until the share is unmounted.
struct FileShareAutoMountManager::SHeldMount {
    std::string device;   // what was mounted, as the mount table names it
    std::string rootPath; // the mount root's path, walked again to tell where it leads now
    std::string name;     // the mount folder's name in the mount root
    auto_handle root;
    FXFileIdentity rootIdentity;
    // The mount folder itself; none when the share was mounted there already
    // (a look into the folder would ask the share's server): then the name in
    // the held root stands for it, which only root or the service's user can
    // change, and not while something is mounted on it.
    auto_handle folder;
    FXFileIdentity folderIdentity;

    // The name umount is given, taken as it stands.
    std::string UnmountName() const
    {
        if (folder.is_valid()) return FileShareAutoMountPrivate::HeldFolderName(folder.get());
        return FileShareAutoMountPrivate::HeldFolderName(root.get()) + "/" + name;
    }
    // Where the mount folder stands now, as the mount table names it.
    std::string WhereNow() const
    {
        if (folder.is_valid()) return ::WhereNow(folder.get());
        std::string where = ::WhereNow(root.get());
        if (where.empty()) return where;
        return (where == "/" ? std::string() : where) + "/" + name;
    }
    // rmdir of the folder once unmounted, only while its name in the held
    // root is that folder with nothing mounted on it.
    void RemoveFolder(const std::string& mountFolder) const
    {
        auto_handle at(OpenUnmounted(root.get(), name));
        FXFileIdentity identity;
        struct stat status;
        if (!at.is_valid() || FXFileIdentity::Read(at.get(), 0, identity, &status) != 0) {
            const int e = errno;
            if (e != ENOENT)
                KXLOG(0, "Mount folder [%s] is left in place: it cannot be looked at without following a link or "
                         "entering a mount, errno %d [%s]",
                      mountFolder.c_str(), e, FXErrorUtil::ErrNoText(e).c_str());
            return;
        }
        if (folder.is_valid() ? !identity.SameFile(folderIdentity) : status.st_uid != geteuid()) {
            KXLOG(0, "Mount folder [%s] is left in place: another folder stands at its name", mountFolder.c_str());
            return;
        }
        if (::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            const int e = errno;
            KXLOG(0, "Failed to rmdir [%s], errno %d [%s]", mountFolder.c_str(), e, FXErrorUtil::ErrNoText(e).c_str());
        }
    }
};

FileShareAutoMountManager::FileShareAutoMountManager(uint64_t firstId, uint64_t secondId, int64_t jobId,
                                                     const std::string& mountRoot, const std::string& mountOptions)
    : m_firstId(firstId), m_secondId(secondId), m_jobId(jobId), m_mountRoot(mountRoot), m_mountOptions(mountOptions),
      m_maxShareLength(0), m_maxMountedShareLength(0)
{
}

FileShareAutoMountManager::~FileShareAutoMountManager() {}

CZuError FileShareAutoMountManager::loadFilerShares(const std::string& filerName)
{
    if (m_loadedFilers.count(filerName) != 0) {
        KXLOG(5, "List of shares for [%s] already loaded", filerName.c_str());
        return CZuError::Success();
    }
    std::string entry = "/";
    FXPath::Append(entry, filerName, 0).IgnoreError(); // never fails
    FXPath::Append(entry, "/", 0).IgnoreError();

    std::vector<std::string> paths;
    CZuError expansionError;
    {
        NASShareContentExpansion expansion;
        expansionError = expansion.ExpandContent(entry, paths);
    }
    if (expansionError.IsError()) {
        paths.assign(1, entry);
        KXLOG(0, "Could not get list of all shares for [%s], using default [%s], Error [%s]", filerName.c_str(),
              entry.c_str(), expansionError.AsString().c_str());
    }
    if (paths.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to verify or expand Content, nothing returned [%s]",
                                       entry.c_str());
    for (std::string path : paths) {
        std::string mountForm, filer;
        bool isDefault = false;
        CZuError err = FSAM::convertScanToMountFormat(path, mountForm, filer, isDefault);
        if (err.IsError()) return err.Push(FXLOC);
        if (expansionError.IsError() && !isDefault) return expansionError.Push(FXLOC);
        FXPath::RemoveTrailingDelimiter(path).IgnoreError(); // never fails
        m_shareMountPaths[path] = std::string();
        if (path.size() > m_maxShareLength) m_maxShareLength = path.size();
    }
    m_loadedFilers.insert(filerName);
    return CZuError::Success();
}

std::string FileShareAutoMountManager::getAncestorOfMinSize(const std::string& path, uint64_t minLength) const
{
    if (path.empty() || path.size() <= minLength) return path;
    size_t from = minLength < 1 ? 1 : static_cast<size_t>(minLength);
    size_t slash = path.find('/', from);
    return slash == std::string::npos ? path : path.substr(0, slash);
}

FileShareAutoMountManager::ShareMap::iterator FileShareAutoMountManager::FindOnTheWayUp(ShareMap& shares,
                                                                                        std::string prefix)
{
    while (prefix != "/" && prefix.size() >= 2) {
        FXPath::RemoveTrailingDelimiter(prefix).IgnoreError(); // never fails
        ShareMap::iterator found = shares.find(prefix);
        if (found != shares.end()) return found;
        std::string parent, last;
        FXPath::SplitParentPath(prefix, parent, last).IgnoreError(); // never fails
        if (prefix.size() <= last.size()) break;
        prefix = parent;
    }
    return shares.end();
}

CZuError FileShareAutoMountManager::mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType, const std::string& path)
{
    if (volType != FSAM::AUTO_MOUNT_VOL_NAS_SHARE)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid volType [%d] received", static_cast<int>(volType));
    KXLOG(0, "Mounting Path for Path [%s]", path.c_str());
    std::string mountForm, filerName;
    bool isDefault = false;
    CZuError err = FSAM::convertScanToMountFormat(path, mountForm, filerName, isDefault);
    if (err.IsError()) return err.Push(FXLOC);
    // A filer whose shares cannot be listed offers none: the walk below
    // finds nothing and says so.
    loadFilerShares(filerName).IgnoreError();

    std::string prefix = getAncestorOfMinSize(path, m_maxShareLength);
    KXLOG(3, "Starting share search with prefix [%s]", prefix.c_str());
    FileShareAutoMountPrivate::SMountFailure lastFailure;
    bool anyMountFailed = false;
    for (;;) {
        ShareMap::iterator share = FindOnTheWayUp(m_shareMountPaths, prefix);
        if (share == m_shareMountPaths.end()) break;
        if (!share->second.empty()) {
            KXLOG(5, "Matching share [%s] already mounted to path [%s]", share->first.c_str(), share->second.c_str());
            return CZuError::Success();
        }
        KXLOG(7, "Getting Guid for share [%s]", share->first.c_str());
        std::string guid;
        GetObjectGuid(share->first, false, '/', &guid);
        std::string mountFolder = m_mountRoot;
        FXPath::Append(mountFolder,
                       FSAM::getMountFilename(FSAM::JOB_TYPE_RESTORE, m_firstId, m_secondId,
                                              static_cast<uint64_t>(m_jobId), guid),
                       0)
            .IgnoreError(); // never fails
        KXLOG(3, "Automount for restore mounting [%s] to [%s]", share->first.c_str(), mountFolder.c_str());

        std::string device, filer;
        err = FSAM::convertScanToMountFormat(share->first, device, filer, isDefault);
        if (err.IsError()) return err.Push(FXLOC);
        std::string root, folderName;
        FXPath::SplitParentPath(mountFolder, root, folderName).IgnoreError(); // never fails
        if (root.empty()) root = mountFolder[0] == '/' ? "/" : ".";
        auto_handle rootFd(OpenMountRoot(mountFolder, root, err));
        if (!rootFd.is_valid()) return err.Push(FXLOC);
        std::unique_ptr<SHeldMount> held(new SHeldMount);
        if (FXFileIdentity::Read(rootFd.get(), 0, held->rootIdentity) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the folder above the mount folder [%s]",
                                           mountFolder.c_str());
        // The share goes onto the folder held, wherever its path leads by
        // the time mount looks. A folder the share is mounted on already is
        // left to the mount's look at the mount table: looking into it would
        // ask the share's server, and its owner is the share's; it is named
        // from the held mount root.
        auto_handle folderFd;
        std::string target = FileShareAutoMountPrivate::HeldFolderName(rootFd.get()) + "/" + folderName;
        if (!FileShareAutoMountPrivate::StillMounted(mountFolder)) {
            bool created = false;
            folderFd.reset(MakeMountFolder(rootFd.get(), mountFolder, folderName, created, err));
            if (created && g_ptrLogWriter->GetDebugLevel() >= 5)
                g_ptrLogWriter->LogMessage(5, __PRETTY_FUNCTION__, __LINE__, m_jobId, nullptr,
                                           "Creating auto mount path[%s] for path[%s]", mountFolder.c_str(),
                                           share->first.c_str());
            if (!folderFd.is_valid()) return err.Push(FXLOC);
            if (FXFileIdentity::Read(folderFd.get(), 0, held->folderIdentity) != 0)
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the mount folder [%s]", mountFolder.c_str());
            target = FileShareAutoMountPrivate::HeldFolderName(folderFd.get());
        }
        FileShareAutoMountPrivate::SMountFailure failure;
        err = FileShareAutoMountPrivate::Mount(device, mountFolder, "", m_mountOptions, true, FSAM::FIX_MOUNT_RW,
                                               &failure, target);
        if (err.IsError()) {
            KXLOG(3,
                  "Failed to mount path [%s] as share [%s] to path [%s] as [%s] with options [%s], Error: [%s], "
                  "continuing up ancestor tree",
                  path.c_str(), device.c_str(), mountFolder.c_str(), "",
                  CMountOptionSecrets::Mask(m_mountOptions).c_str(), err.AsString().c_str());
            lastFailure = failure;
            anyMountFailed = true;
            std::string parent, last;
            FXPath::SplitParentPath(share->first, parent, last).IgnoreError(); // never fails
            prefix = parent;
            continue;
        }
        held->device = device;
        held->rootPath = root;
        held->name = folderName;
        held->root.reset(rootFd.release());
        held->folder.reset(folderFd.release());
        m_heldMounts[share->first] = std::move(held);
        share->second = mountFolder;
        m_mountedShares[share->first] = mountFolder;
        if (share->first.size() > m_maxMountedShareLength) m_maxMountedShareLength = share->first.size();
        return CZuError::Success();
    }
    // Why the last mount failed is the caller's to know, not only the log's.
    if (anyMountFailed)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "Could not find a mountable existing share for [%s], the last mount failed with "
                                       "status [%d]: [%s]",
                                       path.c_str(), lastFailure.status, lastFailure.reason.c_str());
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Could not find a mountable existing share for [%s]", path.c_str());
}

CZuError FileShareAutoMountManager::mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType,
                                              const std::vector<std::string>& paths)
{
    return EachPath(paths, true, [&](const std::string& path) { return mountPath(volType, path); });
}

CZuError FileShareAutoMountManager::unmountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType,
                                                const std::string& path)
{
    if (volType != FSAM::AUTO_MOUNT_VOL_NAS_SHARE)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Invalid volType [%d] received", static_cast<int>(volType));
    KXLOG(0, "Unmounting Share for Path [%s]", path.c_str());
    std::string share, mountFolder;
    CZuError err = getMountedShareFromPath(share, mountFolder, path);
    if (err.IsError()) return err.Push(FXLOC);
    std::map<std::string, std::unique_ptr<SHeldMount>>::iterator found = m_heldMounts.find(share);
    if (found == m_heldMounts.end())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Found a mountable existing share [%s] for path [%s], but mount info "
                                       "is missing", share.c_str(), path.c_str());
    const SHeldMount& held = *found->second;
    // What the folder's path leads to now may be another's: the share is
    // unmounted through the folder it was mounted on, wherever that stands,
    // and only while the share is what is mounted last on it.
    const std::string where = held.WhereNow();
    std::vector<std::string> devices;
    if (!DevicesOn(where, devices))
        return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "Cannot read the mount table to unmount [%s] from [%s]",
                                       held.device.c_str(), mountFolder.c_str());
    if (devices.empty()) {
        KXLOG(0, "Share [%s] is no longer mounted on its folder [%s] (now [%s]), nothing to unmount",
              held.device.c_str(), mountFolder.c_str(), where.c_str());
    } else if (devices.back() != held.device) {
        return FXErrorUtil::ErrorErrNo(FXLOC, ESTALE,
                                       "Mount folder [%s] (now [%s]) has [%s] mounted on it last, not the share [%s]: "
                                       "nothing is unmounted",
                                       mountFolder.c_str(), where.c_str(), devices.back().c_str(), held.device.c_str());
    } else {
        FileShareAutoMountPrivate::SUnmountTarget target;
        target.folder = mountFolder;
        target.held = held.UnmountName();
        const std::string device = held.device;
        target.stillMounted = [where, device] {
            std::vector<std::string> now;
            return DevicesOn(where, now) && std::find(now.begin(), now.end(), device) != now.end();
        };
        target.removeFolder = [&held, mountFolder] { held.RemoveFolder(mountFolder); };
        // A share that stays mounted (a busy folder) stays known as mounted,
        // so that the caller hears of it and may try again.
        err = FileShareAutoMountPrivate::Unmount(target);
        if (err.IsError()) return err.Push(FXLOC);
    }
    m_heldMounts.erase(found);
    m_mountedShares.erase(share);
    m_shareMountPaths[share] = std::string();
    return CZuError::Success();
}

CZuError FileShareAutoMountManager::unmountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType,
                                                const std::vector<std::string>& paths)
{
    return EachPath(paths, false, [&](const std::string& path) { return unmountPath(volType, path); });
}

CZuError FileShareAutoMountManager::getMountedShareFromPath(std::string& share, std::string& mountFolder,
                                                            const std::string& path)
{
    KXLOG(6, "Getting mounted share for Path [%s]", path.c_str());
    std::string prefix = getAncestorOfMinSize(path, m_maxMountedShareLength);
    KXLOG(6, "Looking for matching share with ancestor [%s]", prefix.c_str());
    ShareMap::iterator found = FindOnTheWayUp(m_mountedShares, prefix);
    if (found == m_mountedShares.end())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Could not find a mountable existing share for [%s]", path.c_str());
    if (found->second.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "Found a mountable existing share [%s] for path [%s], but mount info is missing",
                                       found->first.c_str(), path.c_str());
    share = found->first;
    mountFolder = found->second;
    KXLOG(5, "For Path [%s], Share is [%s] and is mounted as [%s]", path.c_str(), share.c_str(), mountFolder.c_str());
    return CZuError::Success();
}

CZuError FileShareAutoMountManager::getMountedShareFromTempPath(std::string& share, std::string& mountFolder,
                                                                const std::string& localPath)
{
    KXLOG(6, "Getting mounted share for Temp Path [%s]", localPath.c_str());
    for (const ShareMap::value_type& mounted : m_mountedShares) {
        if (!FXString::MatchLeft(localPath, mounted.second)) continue;
        share = mounted.first;
        mountFolder = mounted.second;
        KXLOG(5, "For Temp Path [%s], Share is [%s] and is mounted as [%s]", localPath.c_str(), share.c_str(),
              mountFolder.c_str());
        return CZuError::Success();
    }
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Could not find a mounted temp share for [%s]", localPath.c_str());
}

CZuError FileShareAutoMountManager::translatePath(std::string& localPath, const std::string& path)
{
    KXLOG(6, "Translating Path [%s]", path.c_str());
    // The result must stay below the mount folder.
    if (HasDotComponent(path))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Path [%s] has a \".\" or \"..\" component, not translated",
                                       path.c_str());
    std::string share, mountFolder;
    CZuError err = getMountedShareFromPath(share, mountFolder, path);
    if (err.IsError()) return err.Push(FXLOC);
    if (!FXPath::IsAncestorOf(share, path, true))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Mounted share [%s] is not ancestor of path [%s]", share.c_str(),
                                       path.c_str());
    const SHeldMount* held = nullptr;
    err = HeldAtItsPath(share, mountFolder, held);
    if (err.IsError()) return err.Push(FXLOC);
    std::string result = mountFolder;
    if (path.size() > share.size()) FXPath::Append(result, path.substr(share.size()), 0).IgnoreError(); // never fails
    localPath = result;
    return CZuError::Success();
}

CZuError FileShareAutoMountManager::HeldAtItsPath(const std::string& share, const std::string& mountFolder,
                                                  const SHeldMount*& held) const
{
    std::map<std::string, std::unique_ptr<SHeldMount>>::const_iterator found = m_heldMounts.find(share);
    if (found == m_heldMounts.end())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Found a mountable existing share [%s] for path [%s], but mount info "
                                       "is missing", share.c_str(), mountFolder.c_str());
    const SHeldMount& mount = *found->second;
    // The mount folder cannot be renamed while mounted on, and only root or
    // the service's user can change the names in the mount root: so the path
    // leads to the folder held while the root's path leads to the root held
    // and the folder is still in it. Nothing here looks into the share.
    std::string why;
    STrustedWalk walk = FXTrustedPath::Walk(mount.rootPath);
    auto_handle rootNow(walk.fd);
    FXFileIdentity identity;
    if (walk.error != 0) {
        why = walk.why;
    } else if (!walk.rest.empty()) {
        why = "[" + mount.rootPath + "] does not exist";
    } else if (FXFileIdentity::Read(rootNow.get(), 0, identity) != 0 || !identity.SameFile(mount.rootIdentity)) {
        why = "[" + mount.rootPath + "] leads to another folder than the one the share was mounted in";
    } else if (mount.folder.is_valid()) {
        auto_handle parent(::openat(mount.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.is_valid() || FXFileIdentity::Read(parent.get(), 0, identity) != 0 ||
            !identity.SameFile(mount.rootIdentity))
            why = "the folder is no longer in [" + mount.rootPath + "]";
    }
    if (!why.empty())
        return FXErrorUtil::ErrorErrNo(FXLOC, ESTALE,
                                       "Mount folder [%s] of share [%s] is no longer reached by its path (%s), not "
                                       "translated",
                                       mountFolder.c_str(), share.c_str(), why.c_str());
    held = &mount;
    return CZuError::Success();
}

CZuError FileShareAutoMountManager::unTranslatePath(std::string& sharePath, const std::string& localPath)
{
    KXLOG(6, "Un-Translating Path [%s]", localPath.c_str());
    std::string share, mountFolder;
    CZuError err = getMountedShareFromTempPath(share, mountFolder, localPath);
    if (err.IsError()) return err.Push(FXLOC);
    if (!FXPath::IsAncestorOf(mountFolder, localPath, true))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Mounted temp path [%s] is not ancestor of path [%s]",
                                       mountFolder.c_str(), localPath.c_str());
    std::string result = share;
    if (localPath.size() > mountFolder.size())
        FXPath::Append(result, localPath.substr(mountFolder.size()), 0).IgnoreError(); // never fails
    sharePath = result;
    return CZuError::Success();
}
