#include "platform/Unix/FileShareAutoMountManager.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/TrustedPath.h"
#include "guid/GuidApi.h"
#include "logging/LogWriter.h"
#include "platform/NASShareContentExpansion.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace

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
    // A share that stays mounted (a busy folder) stays known as mounted, so
    // that the caller hears of it and may try again.
    err = FSAM::unmount(mountFolder);
    if (err.IsError()) return err.Push(FXLOC);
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
    std::string result = mountFolder;
    if (path.size() > share.size()) FXPath::Append(result, path.substr(share.size()), 0).IgnoreError(); // never fails
    localPath = result;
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
