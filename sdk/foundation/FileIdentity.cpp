#include "FileIdentity.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

namespace {

// The generation of the file fd holds into generation; false where it is
// not read (the file system keeps none, or fd takes no ioctl: errno EBADF).
bool ReadGeneration(int fd, uint64_t& generation)
{
    // The systems write an int where the request's size says long.
    long value = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &value) != 0) return false;
    generation = static_cast<uint32_t>(value);
    return true;
}

// The same for an O_PATH descriptor of a folder or regular file of mode,
// opened again read-only through it: a folder by its ".", a file by the
// kernel's own link to it, which leads to that very file whatever its name
// leads to now. Never blocking, nor taking a terminal.
bool ReadGenerationByPath(int fd, mode_t mode, uint64_t& generation)
{
    int again = -1;
    if (S_ISDIR(mode)) {
        again = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    } else if (S_ISREG(mode)) {
        char name[40];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        again = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (again < 0) return false;
    const bool read = ReadGeneration(again, generation);
    close(again);
    return read;
}

// The last device whose file system answered that it keeps no generation
// (plus one; 0: none yet): its files are not asked again, which costs a
// call each (two for an O_PATH descriptor).
std::atomic<uint64_t> g_deviceWithoutGeneration{0};

bool KeepsNoGeneration(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP;
}

} // namespace

uint64_t FXFileIdentity::Generation(int fd)
{
    uint64_t generation = 0;
    return ReadGeneration(fd, generation) ? generation : 0;
}

namespace {

// The generation of the file fd holds into identity, where what asks it.
void AddGeneration(int fd, unsigned what, mode_t mode, FXFileIdentity& identity)
{
    if ((what & FXFileIdentity::kGeneration) != 0 &&
        g_deviceWithoutGeneration.load(std::memory_order_relaxed) != identity.device + 1) {
        identity.generationKept = ReadGeneration(fd, identity.generation);
        if (!identity.generationKept && errno == EBADF && (what & FXFileIdentity::kGenerationOfAnyDescriptor) != 0)
            identity.generationKept = ReadGenerationByPath(fd, mode, identity.generation);
        if (!identity.generationKept && KeepsNoGeneration(errno))
            g_deviceWithoutGeneration.store(identity.device + 1, std::memory_order_relaxed);
    }
}

} // namespace

int FXFileIdentity::ReadFrom(int fd, unsigned what, const struct statx& extended, FXFileIdentity& identity,
                             struct stat* status)
{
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
    AddGeneration(fd, what, found.st_mode, identity);
    return 0;
}

int FXFileIdentity::Read(int fd, unsigned what, FXFileIdentity& identity, struct stat* status)
{
    struct statx extended;
    memset(&extended, 0, sizeof extended);
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0)
        return ReadFrom(fd, what, extended, identity, status);
    if (errno != ENOSYS) return -1;
    struct stat found;
    if (fstat(fd, &found) != 0) return -1;
    identity = FromStatus(found);
    if (status != nullptr) *status = found;
    AddGeneration(fd, what, found.st_mode, identity);
    return 0;
}
