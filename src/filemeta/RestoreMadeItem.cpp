#include "filemeta/RestoreMadeItem.h"

#include "filemeta/RestoreWalk.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace RestoreMadeItem {

namespace {

const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

// The process's umask as the kernel shows it, read without changing it
// (umask() would, for every thread at once); the strictest owner-only one
// where it cannot be read.
mode_t ProcessUmask()
{
    mode_t mask = 077;
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) return mask;
    char line[256];
    unsigned value = 0;
    while (fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    fclose(status);
    return mask;
}

// 1 when the item had the ACL, 0 when not (or the file system keeps
// none), -1 with errno.
int RemoveOne(int fd, const char* name)
{
    if (fremovexattr(fd, name) == 0) return 1;
    return errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
}

// Whether job made a folder at the folder of path: its ACL is then the
// backup's for it, not the administrator's. Another folder at that name is
// taken as the one made: its ACL is removed all the same.
bool JobMadeFolder(const CRestoreJob* job, const std::string& path)
{
    if (job == nullptr) return false;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    return (job->HowKnown(dir) & CRestoreJob::kMade) != 0;
}

// A descriptor of the item the attribute, owner and mode calls take (they
// refuse an O_PATH one): item itself, or one opened through it, so that it
// is the item made. -1 with errno.
int Changeable(int item, EItem kind)
{
    if (kind == EItem::kFile) return item;
    if (kind == EItem::kFolder) return openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int flags = fcntl(item, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_PATH) == 0) return item;
    return open(RestoreWalk::DescriptorName(item).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

} // namespace

int TakeNothingFromFolder(CRestoreJob* job, int folder, int item, EItem kind, mode_t made, const std::string& path,
                          const struct stat* folderStatus, const struct stat* itemStatus)
{
    struct stat parent = {};
    if (folderStatus != nullptr) parent = *folderStatus;
    const int fd = folderStatus != nullptr || fstat(folder, &parent) == 0 ? Changeable(item, kind) : -1;
    int error = fd < 0 ? errno : 0;
    int removed = 0;
    if (error == 0 && (!RestoreWalk::IsServiceUser(parent.st_uid) || JobMadeFolder(job, path))) {
        const int access = RemoveOne(fd, kAccessAcl);
        const int inherited = access < 0 || kind != EItem::kFolder ? 0 : RemoveOne(fd, kDefaultAcl);
        if (access < 0 || inherited < 0) error = errno;
        removed = error == 0 ? access + inherited : 0;
    }
    struct stat status;
    const bool folderGaveGroup = (parent.st_mode & S_ISGID) != 0;
    const bool looked = itemStatus != nullptr || removed > 0 || folderGaveGroup;
    if (itemStatus != nullptr) {
        status = *itemStatus;
    } else if (error == 0 && looked && fstat(fd, &status) != 0) {
        error = errno;
    }
    if (error == 0 && looked) {
        const gid_t own = getegid();
        if (status.st_gid != own && fchown(fd, static_cast<uid_t>(-1), own) != 0) error = errno;
        // With a default ACL the kernel made the mode of the create mode and
        // that ACL's entries, not the umask; the mask left in its group bits
        // is gone with the ACL. The group and others get nothing before the
        // mode step, and a folder hands no group on below.
        mode_t wanted = (removed > 0 ? made & ~ProcessUmask() : status.st_mode) & 07777 & ~static_cast<mode_t>(077);
        if (kind == EItem::kFolder) wanted &= ~static_cast<mode_t>(S_ISGID);
        if (error == 0 && (status.st_mode & 07777) != wanted && fchmod(fd, wanted) != 0) error = errno;
        if (error == 0 && (removed > 0 || status.st_gid != own))
            KXLOG(2, "[%s] came with %s from its folder, which user %u owns: given its own", path.c_str(),
                  removed > 0 ? "an ACL" : "the folder's group", static_cast<unsigned>(parent.st_uid));
    }
    if (fd >= 0 && fd != item) close(fd);
    if (error == 0) return 0;
    KXLOG(-1, "What [%s] took from its folder (user %u's) cannot be taken off: %s. Nothing is restored into it",
          path.c_str(), static_cast<unsigned>(parent.st_uid), FXErrorUtil::ErrNoText(error).c_str());
    errno = error;
    return -1;
}

} // namespace RestoreMadeItem
