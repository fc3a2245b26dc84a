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
#include <string>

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

// The calls that change the item: through its descriptor, or, for a FIFO
// or a device (which is not opened: an open could wait for a writer, or
// act on the device), through the kernel's own link to the very inode its
// O_PATH descriptor holds.
class CItemCalls {
public:
    CItemCalls(int fd, bool byName) : m_fd(fd), m_name(byName ? RestoreWalk::DescriptorName(fd) : std::string()) {}
    ssize_t List(char* names, size_t size) const
    {
        return m_name.empty() ? flistxattr(m_fd, names, size) : listxattr(m_name.c_str(), names, size);
    }
    int Remove(const char* attribute) const
    {
        return m_name.empty() ? fremovexattr(m_fd, attribute) : removexattr(m_name.c_str(), attribute);
    }
    int Regroup(gid_t group) const
    {
        return fchownat(m_fd, "", static_cast<uid_t>(-1), group, AT_EMPTY_PATH);
    }
    int Chmod(mode_t mode) const
    {
        return m_name.empty() ? fchmod(m_fd, mode) : fchmodat(AT_FDCWD, m_name.c_str(), mode, 0);
    }

private:
    const int m_fd;
    const std::string m_name;
};

// 1 when the item had the ACL, 0 when not (or the file system keeps
// none), -1 with errno.
int RemoveOne(const CItemCalls& item, const char* name)
{
    if (item.Remove(name) == 0) return 1;
    return errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
}

// The ACLs the item holds, by one look at its attribute names: kAccess,
// kDefault, or both where the names do not fit the look (the removal then
// tells). Removing an ACL an item lacks answers 0 on some file systems
// (ext4, tmpfs), which would take it for one that had it, and costs a
// change where there is nothing to change. -1 with errno.
constexpr int kAccess = 1;
constexpr int kDefault = 2;
int HeldAcls(const CItemCalls& item)
{
    char names[1024];
    const ssize_t size = item.List(names, sizeof names);
    if (size < 0) return errno == ENOTSUP ? 0 : errno == ERANGE ? kAccess | kDefault : -1;
    int held = 0;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strnlen(names + at, static_cast<size_t>(size - at))) + 1) {
        if (strcmp(names + at, kAccessAcl) == 0) held |= kAccess;
        if (strcmp(names + at, kDefaultAcl) == 0) held |= kDefault;
    }
    return held;
}

// Whether the folder of path, root's or the service user's (serviceOwned)
// or another user's, lends its default ACL to what is made in it: as the
// rule above says. The job's record of the folder made at that name
// answers for whatever folder stands there: another folder of root's put
// there holds root's choice all the same.
bool FolderLends(CRestoreJob* job, const std::string& path, bool serviceOwned)
{
    if (job == nullptr) return serviceOwned;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    const CRestoreJob::ELends lends = job->MadeFolderLends(dir, serviceOwned);
    return serviceOwned && lends != CRestoreJob::ELends::kNothing;
}

// Whether the folder held by fd (any descriptor, O_PATH too) holds a
// default ACL; a look that fails answers no, so that it lends nothing.
bool HoldsDefaultAcl(int fd)
{
    return getxattr(RestoreWalk::DescriptorName(fd).c_str(), kDefaultAcl, nullptr, 0) >= 0;
}

// A descriptor of the item the attribute, owner and mode calls take (they
// refuse an O_PATH one): item itself, or one opened through it, so that it
// is the item made. -1 with errno.
int Changeable(int item, EItem kind)
{
    if (kind == EItem::kFile || kind == EItem::kSpecial) return item;
    if (kind == EItem::kFolder) return openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int flags = fcntl(item, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_PATH) == 0) return item;
    return open(RestoreWalk::DescriptorName(item).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Whether the item, given wanted (owner-only), still lets its group or
// others in (logged): by its mode, whose group bits are the mask of any ACL
// kept, or by an ACL it answered removed (aclsRemoved). A look that fails
// answers yes.
bool KeepsOthersAccess(const CItemCalls& item, int fd, const std::string& path, mode_t wanted, bool aclsRemoved)
{
    struct stat status;
    const bool looked = fstat(fd, &status) == 0;
    const int held = looked && aclsRemoved ? HeldAcls(item) : 0;
    if (looked && (status.st_mode & 077) == 0 && held == 0) return false;
    if (!looked)
        KXLOG(-1, "[%s] cannot be examined after it was given mode %04o: %s. Nothing is restored into it",
              path.c_str(), static_cast<unsigned>(wanted), FXErrorUtil::ErrNoText(errno).c_str());
    else
        KXLOG(-1, "[%s] keeps what its file system lets its group and others do (mode %04o%s) though it was given "
                  "mode %04o: nothing is restored into it",
              path.c_str(), static_cast<unsigned>(status.st_mode & 07777),
              held > 0 ? ", an ACL" : held < 0 ? ", ACLs that cannot be examined" : "", static_cast<unsigned>(wanted));
    return true;
}

// The failure of the rule on the item at path, whose folder has status
// parent: logged, -1 with errno.
int Refused(const std::string& path, const struct stat& parent, int error)
{
    KXLOG(-1, "What [%s] took from its folder (user %u's) cannot be taken off: %s. Nothing is restored into it",
          path.c_str(), static_cast<unsigned>(parent.st_uid), FXErrorUtil::ErrNoText(error).c_str());
    errno = error;
    return -1;
}

} // namespace

int TakeNothingFromFolder(CRestoreJob* job, int folder, int item, EItem kind, mode_t made, const std::string& path,
                          const struct stat* folderStatus, const struct stat* itemStatus, bool* lacksDefaultAcl,
                          bool* keptLent)
{
    const bool knownToLack = lacksDefaultAcl != nullptr && *lacksDefaultAcl && kind != EItem::kFolder;
    if (lacksDefaultAcl != nullptr) *lacksDefaultAcl = false;
    if (keptLent != nullptr) *keptLent = false;
    struct stat parent = {};
    if (folderStatus != nullptr) parent = *folderStatus;
    else if (fstat(folder, &parent) != 0) return Refused(path, parent, errno);
    const bool serviceFolder = job != nullptr ? job->IsServiceUser(parent.st_uid) : RestoreWalk::IsServiceUser(parent.st_uid);
    const bool lends = FolderLends(job, path, serviceFolder);
    const bool lookForAcls = !lends;
    // A folder that is not set-group-id gives the item the group of whoever
    // made it, the process's own; only its owner changes its mode, so for
    // one of root's or the service user's the status read tells. Another
    // user's may have become one since the look: its item's group is asked.
    const bool folderGaveGroup = (parent.st_mode & S_ISGID) != 0;
    const bool groupAsked = folderGaveGroup || !serviceFolder;
    // A file system may make what it is asked to make owner-only open to
    // everyone (vfat or exfat with umask=000): a folder made is looked at
    // as a file is (its status costs no open, even through O_PATH).
    struct stat folderMade;
    if (itemStatus == nullptr && kind == EItem::kFolder) {
        if (fstat(item, &folderMade) != 0) return Refused(path, parent, errno);
        itemStatus = &folderMade;
    }
    const bool looked = itemStatus != nullptr || folderGaveGroup;
    // Nothing to look at: the item took nothing (no ACL the rule removes,
    // no group, no set-group-id bit) and its mode is the one it was made with.
    // A folder made lends on only a default ACL it took (one set on it
    // later by other means than the backup's ACL step is no
    // administrator's): one look a folder made.
    const auto tookLent = [&] { return lends && kind == EItem::kFolder && keptLent != nullptr && HoldsDefaultAcl(item); };
    const bool folderAsMade = kind == EItem::kFolder && !groupAsked && (itemStatus->st_mode & (077 | S_ISGID)) == 0;
    if (!lookForAcls && (!looked || folderAsMade)) {
        if (keptLent != nullptr) *keptLent = tookLent();
        return 0;
    }
    const int fd = Changeable(item, kind);
    int error = fd < 0 ? errno : 0;
    const CItemCalls calls(fd, kind == EItem::kSpecial);
    int removed = 0;
    bool lacks = knownToLack;
    if (error == 0 && lookForAcls && !knownToLack) {
        const int held = HeldAcls(calls);
        lacks = held == 0;
        const int access = held < 0 ? -1 : (held & kAccess) != 0 ? RemoveOne(calls, kAccessAcl) : 0;
        const int inherited =
            access < 0 || kind != EItem::kFolder || (held & kDefault) == 0 ? 0 : RemoveOne(calls, kDefaultAcl);
        if (access < 0 || inherited < 0) error = errno;
        removed = error == 0 ? access + inherited : 0;
    }
    struct stat status;
    bool keepsOthers = false;
    if (itemStatus != nullptr) {
        status = *itemStatus;
    } else if (error == 0 && (looked || removed > 0) && fstat(fd, &status) != 0) {
        error = errno;
    }
    if (error == 0 && (looked || removed > 0)) {
        const gid_t own = groupAsked ? getegid() : status.st_gid;
        const bool regrouped = status.st_gid != own;
        if (regrouped && calls.Regroup(own) != 0) error = errno;
        // With a default ACL the kernel made the mode of the create mode and
        // that ACL's entries, not the umask; the mask left in its group bits
        // is gone with the ACL. The group and others get nothing before the
        // mode step, and a folder hands no group on below.
        mode_t wanted = (removed > 0 ? made & ~ProcessUmask() : status.st_mode) & 07777 & ~static_cast<mode_t>(077);
        if (kind == EItem::kFolder) wanted &= ~static_cast<mode_t>(S_ISGID);
        const bool changed = (status.st_mode & 07777) != wanted;
        if (error == 0 && changed && calls.Chmod(wanted) != 0) error = errno;
        if (error == 0 && (removed > 0 || regrouped))
            KXLOG(2, "[%s] came with %s from its folder, which user %u owns: given its own", path.c_str(),
                  removed > 0 ? "an ACL" : "the folder's group", static_cast<unsigned>(parent.st_uid));
        // A file system may answer a change done and make none (vfat or
        // exfat with "quiet"), or keep an ACL it answered removed: what the
        // group and others were to lose is looked at again where it was
        // taken off (the group bits of a mode are an ACL's mask).
        keepsOthers = error == 0 && (changed || removed > 0) && KeepsOthersAccess(calls, fd, path, wanted, removed > 0);
    }
    if (fd >= 0 && fd != item) close(fd);
    if (keepsOthers) {
        errno = EPERM;
        return -1;
    }
    if (error != 0) return Refused(path, parent, error);
    if (lacksDefaultAcl != nullptr) *lacksDefaultAcl = lacks;
    if (keptLent != nullptr) *keptLent = tookLent();
    return 0;
}

} // namespace RestoreMadeItem
