#include "filemeta/RestoreInheritedAcl.h"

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

namespace RestoreInheritedAcl {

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

} // namespace

int Remove(int folder, int item, EItem kind, mode_t made, const std::string& path, const struct stat* folderStatus)
{
    struct stat parent;
    if (folderStatus != nullptr) {
        parent = *folderStatus;
    } else if (fstat(folder, &parent) != 0) {
        return -1;
    }
    if (RestoreWalk::IsServiceUser(parent.st_uid)) return 0;
    // The attribute calls refuse an O_PATH descriptor: a folder is opened
    // through the one held, so that it is the folder made.
    int fd = item;
    if (kind == EItem::kFolder) {
        fd = openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
    }
    int access = RemoveOne(fd, kAccessAcl);
    int inherited = access < 0 || kind == EItem::kFile ? 0 : RemoveOne(fd, kDefaultAcl);
    int error = access < 0 || inherited < 0 ? errno : 0;
    if (error == 0 && access + inherited > 0) {
        KXLOG(2, "[%s] came with an ACL from its folder, which user %u owns: removed", path.c_str(),
              static_cast<unsigned>(parent.st_uid));
        // With a default ACL the kernel made the mode of the create mode
        // and that ACL's entries, not the umask; the mask left in its group
        // bits is gone with the ACL.
        struct stat status;
        const mode_t wanted = made & ~ProcessUmask() & 07777;
        if (fstat(fd, &status) != 0 || ((status.st_mode & 07777) != wanted && fchmod(fd, wanted) != 0)) error = errno;
    }
    if (fd != item) close(fd);
    if (error == 0) return 0;
    KXLOG(-1, "The ACL [%s] took from its folder (user %u's) cannot be removed: %s. Nothing is restored into it",
          path.c_str(), static_cast<unsigned>(parent.st_uid), FXErrorUtil::ErrNoText(error).c_str());
    errno = error;
    return -1;
}

} // namespace RestoreInheritedAcl
