#include "FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

FXFileIdentity FXFileIdentity::FromStatus(const struct stat& status)
{
    FXFileIdentity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.changedSeconds = static_cast<int64_t>(status.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<uint32_t>(status.st_ctim.tv_nsec);
    return identity;
}

uint64_t FXFileIdentity::Generation(int fd)
{
    // The systems write an int where the request's size says long.
    long generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return 0;
    return static_cast<uint32_t>(generation);
}

int FXFileIdentity::Read(int fd, unsigned what, FXFileIdentity& identity, struct stat* status)
{
    struct statx extended;
    memset(&extended, 0, sizeof extended);
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &extended) != 0) {
        if (errno != ENOSYS) return -1;
        struct stat found;
        if (fstat(fd, &found) != 0) return -1;
        identity = FromStatus(found);
        if (status != nullptr) *status = found;
    } else {
        struct stat found;
        memset(&found, 0, sizeof found);
        found.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
        found.st_ino = static_cast<ino_t>(extended.stx_ino);
        found.st_mode = extended.stx_mode;
        found.st_nlink = extended.stx_nlink;
        found.st_uid = extended.stx_uid;
        found.st_gid = extended.stx_gid;
        found.st_rdev = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
        found.st_size = static_cast<off_t>(extended.stx_size);
        found.st_blksize = static_cast<blksize_t>(extended.stx_blksize);
        found.st_blocks = static_cast<blkcnt_t>(extended.stx_blocks);
        found.st_atim.tv_sec = extended.stx_atime.tv_sec;
        found.st_atim.tv_nsec = extended.stx_atime.tv_nsec;
        found.st_mtim.tv_sec = extended.stx_mtime.tv_sec;
        found.st_mtim.tv_nsec = extended.stx_mtime.tv_nsec;
        found.st_ctim.tv_sec = extended.stx_ctime.tv_sec;
        found.st_ctim.tv_nsec = extended.stx_ctime.tv_nsec;
        identity = FromStatus(found);
        if ((extended.stx_mask & STATX_BTIME) != 0) {
            identity.born = true;
            identity.bornSeconds = extended.stx_btime.tv_sec;
            identity.bornNanoseconds = extended.stx_btime.tv_nsec;
        }
        if (status != nullptr) *status = found;
    }
    if ((what & kGeneration) != 0) identity.generation = Generation(fd);
    return 0;
}
