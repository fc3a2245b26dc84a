// The shares of one restore job, mounted where its paths need them. Given
// share-side paths in scan form ("/filer1/vol/vol1/dir/f"), it learns each
// filer's shares from the NAS share content expansion once per object, mounts
// the nearest listed share that holds the path (walking up to a higher share
// when a mount fails) on a folder of its own under the mount root, named
// "AutoMntRestore_<first id>_<second id>_<job id>_<share GUID>" so that the
// leftover-mount cleanup knows its job, and translates share-side paths into
// local paths below the mount folders and back.
//
// A mount folder's name is known in advance, so nothing is mounted on it
// unless it is a folder of the service's user (made 0700), never a link, in
// a folder that only root or that user can change; the folders made above
// it are 0755, whatever the umask. The mount root is reached from "/" one
// folder at a time, a link on the way followed only where no other user
// could have made it, and the share is mounted onto the folder so checked,
// by its descriptor, whatever its path leads to by then. A refused name
// fails the path with the reason (ELOOP, ENOTDIR or EPERM).
//
// The mount root and the mount folder stay held for the mount's life: a
// folder above the root that another user can rename may be swapped after
// the mount as well as before it. translatePath answers a path below the
// mount folder only while the mount root's path still leads to the folder
// held (else ESTALE), and unmountPath unmounts through the held folder,
// once the mount table shows the share's device mounted last on it (else
// ESTALE, nothing unmounted; a folder the table shows nothing on counts as
// unmounted), then removes the folder only while its name in the held root
// is that folder.
//
// Use: construct; mountPath with the job's paths; translatePath and
// unTranslatePath as often as needed; unmountPath with the same paths;
// destroy. The destructor unmounts nothing: what a job leaves mounted, the
// cleanup unmounts once the job no longer runs. A share whose unmount fails
// (a busy folder) stays mounted and known, and the failure is the caller's
// (the list form counts that path as failed). Outputs are written only on
// success. One object serves one thread; mounts of all processes are
// serialised by "automount_mutex".
#pragma once

#include "foundation/ZuError.h"
#include "platform/Unix/FileShareAutoMount.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class FileShareAutoMountManager {
public:
    // The mount options (comma-separated, may be empty) go to every mount,
    // forced read-write.
    FileShareAutoMountManager(uint64_t firstId, uint64_t secondId, int64_t jobId, const std::string& mountRoot,
                              const std::string& mountOptions);
    ~FileShareAutoMountManager();
    FileShareAutoMountManager(const FileShareAutoMountManager&) = delete;
    FileShareAutoMountManager& operator=(const FileShareAutoMountManager&) = delete;

    // Lists the filer's shares as not mounted; a filer whose shares cannot be
    // listed gets its default share alone ("/filer1") and is not asked again.
    CZuError loadFilerShares(const std::string& filerName);
    // The shortest ancestor of the path, cut at a "/", that is at least
    // minLength long (the path itself when it is not longer).
    std::string getAncestorOfMinSize(const std::string& path, uint64_t minLength) const;

    // The list forms go on after a failed path and succeed when one did.
    CZuError mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType, const std::vector<std::string>& paths);
    CZuError mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType, const std::string& path);
    CZuError unmountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType, const std::vector<std::string>& paths);
    CZuError unmountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE volType, const std::string& path);

    // The mounted share that holds a share-side path, and its folder.
    CZuError getMountedShareFromPath(std::string& share, std::string& mountFolder, const std::string& path);
    // The first mounted share (in share order) whose folder begins the local
    // path as text.
    CZuError getMountedShareFromTempPath(std::string& share, std::string& mountFolder, const std::string& localPath);
    CZuError translatePath(std::string& localPath, const std::string& path);
    CZuError unTranslatePath(std::string& sharePath, const std::string& localPath);

private:
    typedef std::map<std::string, std::string> ShareMap; // share (scan form, no trailing "/") -> mount folder
    struct SHeldMount;
    // The held mount of a share of m_mountedShares; refused (ESTALE) when
    // the mount root's path no longer leads to the folder held.
    CZuError HeldAtItsPath(const std::string& share, const std::string& mountFolder, const SHeldMount*& held) const;

    // The share of the map met first walking up from the prefix, or end().
    static ShareMap::iterator FindOnTheWayUp(ShareMap& shares, std::string prefix);

    uint64_t m_firstId;
    uint64_t m_secondId;
    int64_t m_jobId;
    std::string m_mountRoot;
    std::string m_mountOptions;
    std::set<std::string> m_loadedFilers;
    ShareMap m_shareMountPaths;    // every known share; "" while this object has not mounted it
    uint64_t m_maxShareLength;     // only grows
    ShareMap m_mountedShares;      // the shares this object mounted
    uint64_t m_maxMountedShareLength; // only grows
    std::map<std::string, std::unique_ptr<SHeldMount>> m_heldMounts; // a share of m_mountedShares -> what it is mounted on
};
