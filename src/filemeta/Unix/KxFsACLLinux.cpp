// Reading a file's attributes, inode flags and GPFS ACL into the record set,
// and applying a record set to a restored file.
#include "filemeta/Unix/KxFsACL.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/RestoreGrant.h"
#include "filemeta/RestoreMetadataStep.h"
#include "filemeta/RestoreWalk.h"
#include "foundation/ByteOrder.h"
#include "foundation/KxException.h"
#include "foundation/PosixAcl.h"
#include "foundation/UtfPath.h"
#include "logging/LogWriter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace KxACL {

std::atomic<const char*> mlsHook{nullptr};
std::atomic<bool> ignoreXATTR_errors{false};

namespace {

const int kAclTypeAccess = 0x8000;
const int kAclTypeDefault = 0x4000;
const int kFlagRecordType = 16;
const int kAttributeRecordType = 12;
const int kGpfsRecordType = 18;

long long ItemBytes(long long length) { return 4 + ((length + 7) / 8) * 8; }

// The MLS setting, read once per process at the first refused attribute;
// both values are published before call_once returns.
void ReadMlsSettingOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        KXPlatformInfo platform;
        const char* focus = KXPI_Focus::getFocus();
        if (focus != nullptr) (void)platform.setFocus(focus); // an unknown focus reads the default's values
        std::string file;
        KXPlatformInfo::getString("FileSystemAgent", "MLSHOOK", &file);
        const char* hook = nullptr;
        if (!file.empty()) {
            FILE* stream = fopen(file.c_str(), "r");
            if (stream != nullptr) {
                char word[72] = {0};
                if (fscanf(stream, "%71s", word) == 1) {
                    if (strcmp(word, "ignore") == 0) {
                        ignoreXATTR_errors = true;
                        KXLOG(3, "will ignore SELinux attribute failures.");
                    } else {
                        hook = strdup(word);
                        KXLOG(3, "will try add MLS '%s' to security attribute in case of SELinux failures.", word);
                    }
                }
                fclose(stream);
            }
        }
        mlsHook = hook != nullptr ? hook : "";
    });
}

// Whether the context already names a level: a fourth ':'-separated field
// (runs of ':' count as one separator) within its first 255 characters.
bool ContextHasLevel(const std::string& text)
{
    std::string head = text.substr(0, 255);
    int fields = 0;
    size_t i = 0;
    while (i < head.size()) {
        while (i < head.size() && head[i] == ':') ++i;
        if (i >= head.size()) break;
        ++fields;
        while (i < head.size() && head[i] != ':') ++i;
    }
    return fields >= 4;
}

// The entry at path (O_PATH, no link followed at its name). A path longer
// than the system takes is resolved as the system would resolve it, in
// runs of whole components it takes, each folder opened (O_PATH) from the
// one before; the entry itself is then opened from its folder, so that a
// FIFO or device deep in a tree is read as one near its top.
int OpenPinned(const std::string& given)
{
    int fd = open(given.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int folder = AT_FDCWD;
    auto leave = [&folder]() {
        if (folder != AT_FDCWD) close(folder);
    };
    size_t at = 0;
    if (path[0] == '/') {
        folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
    }
    for (;;) {
        // No run begins with "/", which would be resolved from the root.
        while (at < last && path[at] == '/') ++at;
        if (at >= last) break;
        size_t end = last;
        if (end - at >= PATH_MAX) end = path.rfind('/', at + PATH_MAX - 2);
        if (end == std::string::npos || end <= at) {
            leave();
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = openat(folder, path.substr(at, end - at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        leave();
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
        at = end;
    }
    fd = openat(folder, path.c_str() + last + 1, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    leave();
    errno = error;
    return fd;
}

} // namespace

// The item the calls act on, held by one descriptor, and how texts name it:
// the caller's descriptor (byFd), or the item a path leads to, opened once
// for the whole operation. A regular file or folder is held open for
// reading and every call is made on that descriptor; anything else (a link,
// device, FIFO or socket) is never opened for reading: it is held by an
// O_PATH descriptor and the calls name it as /proc does (viaName), which
// lands on the item itself, a link included, and never resolves a path
// another user can change.
struct LinuxHelper::Target {
    const char* path = nullptr; // as the caller gave it (UTF-8), for texts
    int fd = -1;
    bool byFd = false;
    bool viaName = false; // calls through name, the descriptor's /proc name
    bool isLink = false;  // gets no inode flags, ACLs or GPFS ACL: they would be its target's
    std::string name;
    std::shared_ptr<int> held; // a descriptor this helper opened, closed with the last copy
    // The restored item as the job's step reached it, by path.
    std::shared_ptr<RestoreMetadataStep::CReachedItem> reached;

    static Target OfFd(int fd)
    {
        Target t;
        t.fd = fd;
        t.byFd = true;
        return t;
    }

    // Takes over fd, an item opened by path (byPath: an O_PATH descriptor);
    // with owned false, fd stays its owner's (the reached item's), which
    // outlives every copy of the target.
    void Hold(const char* label, int opened, bool byPath, const struct stat& status, bool owned = true)
    {
        path = label;
        fd = opened;
        viaName = byPath;
        isLink = S_ISLNK(status.st_mode);
        if (byPath) name = KxLongPathHandler::DescriptorName(opened);
        if (!owned) return;
        held = std::shared_ptr<int>(new int(opened), [](int* d) {
            close(*d);
            delete d;
        });
    }

    // The entry at path for reading, its status in status: no link followed
    // at its name, never opened for reading unless it is a regular file or
    // folder (a FIFO would block, a device act), then opened for reading
    // through the pinned descriptor so that both are the same inode. False
    // with errno when there is no entry.
    bool OpenEntry(const char* label, struct stat& status)
    {
        int pinned = OpenPinned(utfToMbe(label));
        if (pinned < 0) return false;
        if (fstat(pinned, &status) != 0) {
            int error = errno;
            close(pinned);
            errno = error;
            return false;
        }
        int readable = -1;
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
            readable = open(KxLongPathHandler::DescriptorName(pinned).c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_LARGEFILE | O_CLOEXEC);
        // One this process may not read is still read through its name.
        if (readable >= 0) close(pinned);
        Hold(label, readable >= 0 ? readable : pinned, readable < 0, status);
        return true;
    }

    ssize_t List(char* names, size_t size) const
    {
        return viaName ? listxattr(name.c_str(), names, size) : flistxattr(fd, names, size);
    }
    ssize_t Get(const char* attribute, void* value, size_t size) const
    {
        return viaName ? getxattr(name.c_str(), attribute, value, size) : fgetxattr(fd, attribute, value, size);
    }
    int Set(const char* attribute, const void* value, size_t size) const
    {
        return viaName ? setxattr(name.c_str(), attribute, value, size, 0) : fsetxattr(fd, attribute, value, size, 0);
    }
    int Remove(const char* attribute) const
    {
        return viaName ? removexattr(name.c_str(), attribute) : fremovexattr(fd, attribute);
    }
    // Whether the item, reached by path, may get the attribute name. What
    // its owner could set on an item of their own (user.*, the ACLs) passed
    // the rule when the item was reached. A name only root sets (security.*,
    // trusted.*) needs the job's own item at this name, or one of root's or
    // the service user's that the rule lets a step grant to (where no other
    // user could have moved it); a file capability needs an item of root's
    // or the service user's either way (what the restore gives away later).
    // Decided once an operation; false with errno EPERM.
    bool MayTake(const std::string& attribute) const
    {
        if (byFd || !IsRootsName(attribute)) return true;
        return MayTakeRootsOnly(attribute == kCapabilityName ? kCapability : kRootsName);
    }
    // The inode flags no user but root may set (immutable, append-only:
    // CAP_LINUX_IMMUTABLE) go where a name only root sets goes: on another
    // user's item they would take from its owner rights they could not
    // take back themselves.
    bool MayTakeRootsFlags() const { return byFd || MayTakeRootsOnly(kRootsFlag); }
    // Whether the item, reached by path again after the restore's own
    // changes (which give it its owner and take its capability), may get
    // what set queued for PostSet: the job's own item, or one the rule lets
    // a step grant to.
    bool MayTakeAfterOwnChanges() const
    {
        return byFd || (reached &&
                        RestoreMetadataStep::MayAct(*reached, RestoreMetadataStep::EStep::kCapability,
                                                    RestoreMetadataStep::EGrant::kSomething) == 0 &&
                        CRestoreGrant::MayRunAs(*reached, RestoreMetadataStep::EStep::kCapability,
                                                      reached->status.st_mode) == 0);
    }
    // A capability for the item before its owner step came: kept by the job
    // for that step, not put on now, when the file would run with it as
    // another's than its owner's.
    bool DefersCapability(const std::string& value) const
    {
        return !byFd && reached && CRestoreGrant::CapabilityWaits(*reached, value);
    }
    // The names no user but root may set on an item of their own.
    static bool IsRootsName(const std::string& attribute)
    {
        return attribute.compare(0, 9, "security.") == 0 || attribute.compare(0, 8, "trusted.") == 0;
    }
    // The descriptor's /proc name, for the libraries that take only a path.
    std::string PathName() const { return KxLongPathHandler::DescriptorName(fd); }

private:
    static constexpr const char* kCapabilityName = "security.capability";
    enum ERootsOnly { kRootsName, kRootsFlag, kCapability };
    bool MayTakeRootsOnly(ERootsOnly what) const
    {
        signed char& decided = what == kCapability ? m_capability : m_rootsNames;
        if (decided < 0) decided = Decide(what) ? 1 : 0;
        if (decided == 0) errno = EPERM;
        return decided == 1;
    }
    bool Decide(ERootsOnly what) const
    {
        if (!reached) return false;
        const bool capability = what == kCapability;
        if (!capability && reached->standing == CRestoreJob::EStanding::kJobs) return true;
        // The job's own file that its owner step gave away takes the
        // backup's capability with its owner.
        if (!reached->job->IsServiceUser(reached->status.st_uid) &&
            !(capability && CRestoreGrant::OwnerGivenByJob(*reached))) {
            KXLOG(-1, "[%s] belongs to another user: no %s is given to it", path,
                  capability ? "file capability"
                             : what == kRootsFlag ? "immutable or append-only flag" : "security or trusted attribute");
            return false;
        }
        if (capability &&
            CRestoreGrant::MayRunAs(*reached, RestoreMetadataStep::EStep::kCapability, reached->status.st_mode) != 0)
            return false;
        return RestoreMetadataStep::MayAct(*reached,
                                           capability ? RestoreMetadataStep::EStep::kCapability
                                                      : RestoreMetadataStep::EStep::kRootAttributes,
                                           RestoreMetadataStep::EGrant::kSomething) == 0;
    }
    // -1 until decided, then 0 or 1.
    mutable signed char m_capability = -1;
    mutable signed char m_rootsNames = -1;
};

// ---- Reading

namespace {

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

} // namespace

int LinuxHelper::get(const char* path, bool flag, struct stat* status)
{
    clearRecordSet();
    errorCode = 0;
    errorText.clear();
    Target target;
    struct stat found;
    if (!target.OpenEntry(path, found)) {
        errorCode = errno;
        errorText = std::string("Unable get file information (stat) on file '") + path + "'. " + strerror(errorCode);
        return errorCode;
    }
    // What the scan saw must be what is read: an entry replaced since (by a
    // FIFO, or through a folder swapped for a link) would lend its
    // attributes to the file the scan recorded.
    if (status != nullptr && !SameEntry(*status, found)) {
        errorCode = ESTALE;
        errorText = std::string("The file '") + path +
                    "' is not the one the scan saw: it was replaced after its status was taken. Nothing is read.";
        KXLOG(-1, "%s", errorText.c_str());
        return errorCode;
    }
    return getCommon(target, &found, flag);
}

int LinuxHelper::get(int fd)
{
    clearRecordSet();
    errorCode = 0;
    errorText.clear();
    return getCommon(Target::OfFd(fd), nullptr, true);
}

int LinuxHelper::getCommon(const Target& target, const struct stat* status, bool flag)
{
    try {
        std::vector<char> names(1024);
        ssize_t listed;
        for (;;) {
            errno = 0;
            listed = target.List(names.data(), names.size());
            if (listed >= 0) break;
            int error = errno;
            if (error == ERANGE) {
                names.resize(names.size() + names.size() / 2);
                continue;
            }
            if (error == EOPNOTSUPP)
                throw KxException(FXLOC, "extended attributes are not supported by the filesystem, or are disabled", error);
            throw KxException(FXLOC, std::string("unable get list of xattr, ") + strerror(error), error);
        }
        KXLOG(3, "rsz:%d :%s:", static_cast<int>(listed), listed > 0 ? names.data() : "(empty)");
        std::vector<char> value(16384);
        std::vector<char> data(16384);
        size_t used = 0;
        size_t offset = 0;
        while (offset < static_cast<size_t>(listed) && names[offset] != '\0') {
            const char* name = names.data() + offset;
            size_t nameLength = strnlen(name, listed - offset);
            offset += nameLength + 1;
            if (target.byFd) {
                KXLOG(3, "(%d) reading xattr '%s'", target.fd, name);
            } else {
                KXLOG(3, "(%s) reading xattr '%s'", target.path, name);
            }
            ssize_t got;
            for (;;) {
                got = target.Get(name, value.data(), value.size());
                if (got >= 0) break;
                int error = errno;
                if (error == ERANGE) {
                    value.resize(value.size() + value.size() / 2);
                    continue;
                }
                throw KxException(FXLOC, std::string("unable get value for ") + name + ", " + strerror(error), error);
            }
            if (target.byFd) {
                KXLOG(3, "(%d) xattr '%s': size %d", target.fd, name, static_cast<int>(got));
            } else {
                KXLOG(3, "(%s) xattr '%s': size %d", target.path, name, static_cast<int>(got));
            }
            size_t need = ItemBytes(nameLength + 1) + ItemBytes(got);
            if (used + need > data.size()) data.resize(used + need + 32);
            used += serializeData(data.data() + used, name, static_cast<int>(nameLength + 1));
            used += serializeData(data.data() + used, value.data(), static_cast<int>(got));
        }
        if (target.byFd) {
            KXLOG(3, "(%d) xattr total data size is %d", target.fd, static_cast<int>(used));
        } else {
            KXLOG(3, "(%s) xattr total data size is %d", target.path, static_cast<int>(used));
        }
        if (used > INT_MAX - 7) throw KxException(FXLOC, strerror(E2BIG), E2BIG);
        if (used > 0) {
            Info record;
            record.type = kAttributeRecordType;
            record.cnt = 1;
            record.size = static_cast<int>(used);
            if (!record.setData(data.data(), static_cast<int>(used))) throw std::bad_alloc();
            infoVector.push_back(std::move(record));
        }
    } catch (const KxException& e) {
        errorCode = e.getErrno();
        if (target.byFd) {
            errorText = "Unable get xattr information on file descriptor '";
            errorText += target.fd;
            errorText += std::string("'. ") + e.getMessage();
        } else {
            errorText = std::string("Unable get xattr information on file '") + target.path + "'. " + e.getMessage();
        }
    } catch (const std::bad_alloc&) {
        errorCode = ENOMEM;
        errorText = target.byFd ? "Unable get xattr information on file descriptor '" : "Unable get xattr information on file '";
        if (target.byFd) {
            errorText += target.fd;
        } else {
            errorText += target.path;
        }
        errorText += std::string("'. ") + strerror(ENOMEM);
    }

    // The flags only through a descriptor open for reading: the ioctl on a
    // device's would go to its driver, and a link's flags are its target's.
    int fd = target.viaName ? -1 : target.fd;
    if (fd >= 0 && (target.byFd || S_ISDIR(status->st_mode) || S_ISREG(status->st_mode))) {
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            uint64_t wire = htonll(static_cast<uint64_t>(static_cast<int64_t>(flags)));
            Info record;
            record.type = kFlagRecordType;
            record.cnt = 1;
            record.size = 8;
            if (record.setData(&wire, 8)) infoVector.push_back(std::move(record));
        }
    }

    if (!target.byFd && !flag && (GetOptions() & 0x10) != 0) {
        CGpfsHelper* gpfs = CGpfsHelper::GetGpfsHelper();
        if (gpfs->IsGpfsAclSupported()) {
            Info record;
            if (gpfs->get(target.PathName().c_str(), record) == 0) {
                infoVector.push_back(std::move(record));
            } else if (gpfs->getLastErrno() != 0) {
                errorCode = gpfs->getLastErrno();
                errorText += gpfs->getLastError();
            }
        }
    }
    return errorCode == 0 ? 0 : -1;
}

int LinuxHelper::getOneXATTR(const char* path, const char* name, char* buffer, size_t size)
{
    auto fail = [&](int code, const char* reason) {
        errorCode = code;
        errorText = std::string("Failed to get Extended Attribute for") + path + ". " + reason;
        return -1;
    };
    Target target;
    struct stat status;
    ssize_t length = target.OpenEntry(path, status) ? target.Get(name, nullptr, 0) : -1;
    if (length < 0) {
        int error = errno;
        return fail(error, strerror(error));
    }
    if (static_cast<size_t>(length) > size) return fail(EINVAL, "Destination memory space insufficient");
    length = target.Get(name, buffer, size);
    if (length < 0) {
        int error = errno;
        return fail(error, strerror(error));
    }
    return static_cast<int>(length);
}

bool LinuxHelper::isXATTRSupported(const char* path)
{
    errorCode = 0;
    if (getOneXATTR(path, "user.dummyXattr", nullptr, 0) >= 0) return true;
    return errorCode != EOPNOTSUPP;
}

int LinuxHelper::DoesBackupHaveACL()
{
    errorCode = 0;
    for (const Info& record : infoVector) {
        if (record.type != kAttributeRecordType || record.cnt < 1 || record.data() == nullptr) continue;
        long long total = std::min<long long>(static_cast<long long>(record.cnt) * record.size, record.bufferSize());
        std::vector<char> name, value;
        try {
            name.resize(record.dataSize() + 1);
            value.resize(record.dataSize() + 1);
        } catch (const std::bad_alloc&) {
            errorCode = ENOMEM;
            errorText = strerror(ENOMEM);
            return 0;
        }
        int capacity = record.dataSize();
        long long offset = 0;
        while (offset < total) {
            int nameLength = 0, valueLength = 0;
            int used = deserializeData(record.data() + offset, total - offset, name.data(), &nameLength, capacity);
            if (used < 0) break;
            offset += used;
            used = deserializeData(record.data() + offset, total - offset, value.data(), &valueLength, capacity);
            if (used < 0) break;
            offset += used;
            std::string text(name.data(), strnlen(name.data(), nameLength));
            KXLOG(7, "Attribute Name : %s", text.c_str());
            if (text == "system.posix_acl_access" || text == "system.posix_acl_default") return 1;
        }
    }
    return 0;
}

// ---- Applying

int LinuxHelper::set(const char* path, bool)
{
    KXLOG(3, "(%s) accessAclInfo.cnt:%d accessAclInfo.type:%d defaultAclInfo.cnt:%d defaultAclInfo.type:%d (%d)", path,
          accessAclInfo.cnt, accessAclInfo.type, defaultAclInfo.cnt, defaultAclInfo.type, 3);
    errorCode = 0;
    Target target;
    if (!reachRestored(path, target, EChange::kSetBlock)) return -1;
    return setCommon(target);
}

void Helper::setRestoreDestination(const std::string& destination)
{
    restoreDestination = destination;
    // Named for each file, on whichever thread: it joins the job, and
    // begins no stream of it (KxLongPathHandler::SetJobDestination does).
    if (CRestoreJob::Begin(destination, nullptr, false) == 0) return;
    errorCode = errno;
    errorText = "The restore destination '" + destination + "' is refused. " + strerror(errorCode);
}

namespace {

const char kAccessAclName[] = "system.posix_acl_access";
const char kDefaultAclName[] = "system.posix_acl_default";

bool IsAclName(const std::string& name) { return name == kAccessAclName || name == kDefaultAclName; }

// Whether a POSIX ACL as the kernel keeps it (version 2, entries of tag,
// permission and id) gives anyone but the item's owner a right; one that
// is no such value is taken as giving one.
bool AclGivesAnyone(const char* value, size_t size)
{
    // One without entries gives nothing: what it takes off is judged as
    // the removal it is.
    if (FXPosixAcl::Removes(value, size)) return false;
    std::vector<FXPosixAcl::SEntry> entries;
    if (!FXPosixAcl::Entries(value, size, entries)) return true;
    for (const FXPosixAcl::SEntry& entry : entries)
        if (entry.tag != FXPosixAcl::kUserObj && entry.tag != FXPosixAcl::kMask && (entry.permissions & 7) != 0)
            return true;
    return false;
}

// Whether writing the attribute name with value gives anyone a right over
// an item of another user's: a POSIX ACL that gives anyone but its owner
// one, and any other system.* name (another file system's ACL, whose form
// is not read here). A user.* attribute decides no one's access (its owner
// could write it as well); those only root sets have their own rule.
bool AttributeWidens(const std::string& name, const char* value, size_t size)
{
    if (IsAclName(name)) return AclGivesAnyone(value, size);
    return name.compare(0, 7, "system.") == 0;
}

// Whether the item held by fd carries the attribute name.
bool Carries(int fd, bool byPath, const char* name)
{
    const ssize_t size = byPath ? getxattr(KxLongPathHandler::DescriptorName(fd).c_str(), name, nullptr, 0)
                                : fgetxattr(fd, name, nullptr, 0);
    return size >= 0;
}

// Whether writing the POSIX ACL name with value takes off the ACL the item
// held by fd carries: the kernel reads a value without entries as no ACL,
// which is the removal by name.
bool RemovesCarriedAcl(int fd, bool byPath, const std::string& name, const char* value, size_t size)
{
    return IsAclName(name) && FXPosixAcl::Removes(value, size) && Carries(fd, byPath, name.c_str());
}

} // namespace

bool LinuxHelper::widens(EChange change, int fd, bool byPath, bool isLink, const char* name, const char* value,
                         size_t size) const
{
    switch (change) {
    case EChange::kNothing: return false;
    case EChange::kSetOne: return RemovesCarriedAcl(fd, byPath, name, value, size) || AttributeWidens(name, value, size);
    case EChange::kRemoveOne: return IsAclName(name) && Carries(fd, byPath, name);
    case EChange::kRemoveAll: return Carries(fd, byPath, kAccessAclName) || Carries(fd, byPath, kDefaultAclName);
    case EChange::kSetBlock: break;
    }
    // An ACL of an older stream (libacl's own form) is taken as giving a
    // right.
    bool setsAccess = accessAclInfo.cnt > 0 && accessAclInfo.size > 0;
    bool setsDefault = defaultAclInfo.cnt > 0 && defaultAclInfo.size > 0;
    if (setsAccess || setsDefault) return true;
    // The GPFS library's buffer is opaque past its header: no entry of it
    // can be read here, so, as a POSIX ACL that cannot be read, it is taken
    // as giving a right wherever set would put it on.
    const bool putsGpfs = !isLink && CGpfsHelper::GetGpfsHelper()->IsGpfsAclSupported();
    for (const Info& record : infoVector) {
        if (putsGpfs && record.type == kGpfsRecordType && record.cnt >= 1) return true;
        if (record.type != kAttributeRecordType || record.cnt < 1 || record.data() == nullptr) continue;
        long long total = std::min<long long>(static_cast<long long>(record.cnt) * record.size, record.bufferSize());
        int capacity = record.dataSize();
        std::vector<char> nameBuffer(static_cast<size_t>(capacity) + 1), valueBuffer(static_cast<size_t>(capacity) + 1);
        for (long long offset = 0; offset < total;) {
            int nameLength = 0, valueLength = 0;
            int used = deserializeData(record.data() + offset, total - offset, nameBuffer.data(), &nameLength, capacity);
            int usedValue = used < 0 ? -1
                                     : deserializeData(record.data() + offset + used, total - offset - used,
                                                       valueBuffer.data(), &valueLength, capacity);
            if (usedValue < 0) return true; // set refuses it; nothing is judged harmless
            offset += used + usedValue;
            std::string text(nameBuffer.data(), strnlen(nameBuffer.data(), nameLength));
            if (text == "user.VSTUB" || ((GetOptions() & 0x8) != 0 && ShouldSkipThisAttributeOnGluster(text))) continue;
            // Even where a later pair sets the ACL again, it is off in between.
            if (RemovesCarriedAcl(fd, byPath, text, valueBuffer.data(), static_cast<size_t>(valueLength))) return true;
            if (IsAclName(text) && FXPosixAcl::Removes(valueBuffer.data(), static_cast<size_t>(valueLength))) continue;
            if (AttributeWidens(text, valueBuffer.data(), static_cast<size_t>(valueLength))) return true;
            setsAccess = setsAccess || text == kAccessAclName;
            setsDefault = setsDefault || text == kDefaultAclName;
        }
    }
    // An ACL the block does not set again is taken off, and its mask's bits
    // become the group's.
    return (!setsAccess && Carries(fd, byPath, kAccessAclName)) || (!setsDefault && Carries(fd, byPath, kDefaultAclName));
}

bool LinuxHelper::openRestored(const char* path, Target& target, EChange change, const char* name, const char* value,
                               size_t size)
{
    std::string absolute = path;
    if (absolute.compare(0, 1, "/") != 0) {
        // A name relative to where the caller stands.
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) == nullptr) return false;
        absolute = std::string(folder) + "/" + absolute;
    }
    auto reached = std::make_shared<RestoreMetadataStep::CReachedItem>();
    if (RestoreMetadataStep::Reach(absolute, CRestoreJob::kNoDestination, *reached) != 0) return false;
    // ACLs and attributes could give a right over an item of root's; on
    // another user's item they are what its owner could set, which widens
    // it where they give anyone a right (asked only of an item the job did
    // not make: on its own, nothing is read).
    const bool asked = reached->standing != CRestoreJob::EStanding::kJobs &&
                       !reached->job->IsServiceUser(reached->status.st_uid);
    const bool widening = asked && widens(change, reached->fd, reached->byPath, S_ISLNK(reached->status.st_mode), name,
                                          value, size);
    if (RestoreMetadataStep::MayAct(*reached, RestoreMetadataStep::EStep::kAttributes,
                                    RestoreMetadataStep::AttributesGrant(*reached->job, reached->status, widening)) != 0)
        return false;
    // What a folder holds once the backup's ACLs and attributes are applied
    // is the backup's for that folder: it lends nothing to what the restore
    // makes in it (whatever the step does after, as it may fail half way).
    if (S_ISDIR(reached->status.st_mode)) reached->job->ForgetLentDefaultAcl(reached->path, reached->identity);
    const bool byPath = reached->byPath;
    const struct stat status = reached->status;
    // The reached item keeps its descriptor (one the job may have lent) for
    // as long as the target holds it.
    target.Hold(path, reached->fd, byPath, status, false);
    target.reached = reached;
    return true;
}

bool LinuxHelper::reachRestored(const char* path, Target& target, EChange change)
{
    return openRestored(path, target, change) || reachRestoredFailed(path);
}

bool LinuxHelper::reachRestoredFailed(const char* path)
{
    errorCode = errno;
    if (errorCode == EPERM) {
        // The rule's refusal says what and why.
        errorText = RestoreMetadataStep::LastRefusal();
        return false;
    }
    errorText = std::string("Cannot reach '") + path + "'" +
                (restoreDestination.empty() ? "" : " below the restore destination '" + restoreDestination + "'") +
                ": nothing is applied. " + strerror(errorCode);
    KXLOG(-1, "%s", errorText.c_str());
    return false;
}

int LinuxHelper::set(int fd)
{
    KXLOG(3, "fd=%d accessAclInfo.cnt:%d accessAclInfo.type:%d (%d)", fd, accessAclInfo.cnt, accessAclInfo.type, 3);
    errorCode = 0;
    return setCommon(Target::OfFd(fd));
}

int LinuxHelper::setCommon(const Target& target)
{
    start();
    try {
        // What cannot be removed is overwritten or stays. By path, on the
        // descriptor already held, and what the block sets again is replaced
        // in place rather than removed first: a journaled file system pays
        // for each removal as for a set. What the block then does not set
        // after all (refused, skipped) is removed after.
        m_replacing.clear();
        if (target.byFd) {
            (void)truncateLinuxExtAttribute(target.fd);
        } else {
            std::vector<std::string> setAgain = NamesSetAgain();
            (void)truncateCommon(target, &setAgain);
        }
        errorCode = 0;

        for (Info& record : infoVector) {
            if (record.type == kAttributeRecordType && record.cnt >= 1) applyAttributes(target, record);
        }
        for (const std::string& name : m_replacing) {
            if (target.Remove(name.c_str()) != 0) KXLOG(3, "(%s) truncating xattr %s: %s", target.path, name.c_str(), strerror(errno));
        }
        m_replacing.clear();
        if (_isAclSupported) applyAcls(target);
        // The flags come last: an immutable or append-only file refuses every
        // attribute and ACL written after them.
        for (Info& record : infoVector) {
            if (record.type != kFlagRecordType || record.cnt < 1 || record.bufferSize() < 8) continue;
            uint64_t wire = 0;
            memcpy(&wire, record.data(), 8);
            applyFlags(target, static_cast<unsigned>(ntohll(wire) & 0xFFFFFFFFu), false);
        }
        if (!target.byFd && !target.isLink) applyGpfs(target);
        return finish();
    } catch (const KxException& e) {
        debug->Error(target.byFd ? "acl_set_file_fd" : "acl_set_file", "%s", e.getMessage());
        (void)finish();
        return -1;
    }
}

// ---- What applying refused

void LinuxHelper::start()
{
    errorCode = 0;
    errorText.clear();
    m_firstError = 0;
    m_firstResult = 0;
    m_failed.clear();
    m_unsupported.clear();
}

void LinuxHelper::refuse(int error, const std::string& name, int result)
{
    if (error == EOPNOTSUPP) {
        if (!m_unsupported.empty()) m_unsupported += ", ";
        m_unsupported += name;
        return;
    }
    refuseWith(error, std::string(strerror(error)) + " for:" + name, result);
}

void LinuxHelper::refuseWith(int error, const std::string& text, int result)
{
    if (m_firstError == 0) {
        m_firstError = error;
        m_firstResult = result;
    }
    if (!m_failed.empty()) m_failed += "; ";
    m_failed += text;
}

int LinuxHelper::finish()
{
    errorText = m_failed;
    if (!m_unsupported.empty()) {
        if (!errorText.empty()) errorText += "; ";
        errorText += std::string(strerror(EOPNOTSUPP)) + " for attributes:" + m_unsupported;
    }
    errorCode = m_firstError != 0 ? m_firstError : (m_unsupported.empty() ? 0 : EOPNOTSUPP);
    return m_firstResult;
}

// ---- ACLs

void LinuxHelper::applyAcls(const Target& target)
{
    bool access = accessAclInfo.cnt > 0 && accessAclInfo.size > 0;
    bool fallback = !target.byFd && defaultAclInfo.cnt > 0 && defaultAclInfo.size > 0;
    if (target.isLink) return; // a link's ACL would be its target's
    if (access) (void)applyAcl(target, accessAclInfo, kAclTypeAccess);
    if (fallback) (void)applyAcl(target, defaultAclInfo, kAclTypeDefault);
}

int LinuxHelper::applyAcl(const Target& target, Info& slot, int aclType)
{
    const char* name = aclType == kAclTypeAccess ? "access ACL" : "default ACL";
    if (slot.type != 3) {
        std::string text = "Unsupported ACL type (";
        text += static_cast<int>(slot.type);
        text += ").";
        refuseWith(EOPNOTSUPP, text, -1);
        return -1;
    }
    acl_t acl = nullptr;
    Info2acl(slot, &acl);
    int result = 0;
    if (acl == nullptr) {
        if (!target.byFd) return 0;
        errno = EINVAL;
        result = -1;
    } else if (aclType == kAclTypeAccess && !target.viaName) {
        result = _acl_set_fd(target.fd, acl);
    } else {
        // libacl sets a default ACL only by path: the held item's /proc name.
        result = _acl_set_file(target.PathName().c_str(), aclType, acl);
    }
    int error = errno;
    if (acl != nullptr) _acl_free(acl);
    if (result != 0) {
        // An ACL refused as unsupported still fails the file, as it always has.
        refuseWith(error, std::string(strerror(error)) + " for:" + name, error);
        return error;
    }
    return 0;
}

void LinuxHelper::applyGpfs(const Target& target)
{
    for (Info& record : infoVector) {
        if (record.type != kGpfsRecordType || record.cnt < 1) continue;
        CGpfsHelper* gpfs = CGpfsHelper::GetGpfsHelper();
        if (!gpfs->IsGpfsAclSupported()) continue;
        // The library reads as many bytes as the buffer's own length word
        // says: it must be the record's.
        uint32_t word = 0;
        if (record.bufferSize() >= 8) memcpy(&word, record.data(), 4);
        if (record.bufferSize() < 8 || record.size < 8 || word != static_cast<uint32_t>(record.size) ||
            record.bufferSize() < record.size) {
            refuseWith(EINVAL, "Malformed GPFS ACL record in the backup stream.", -1);
            continue;
        }
        KXLOG(7, "set GPFS ACL for %s", target.path);
        if (gpfs->set(target.PathName().c_str(), record.data()) != 0 && gpfs->getLastErrno() != 0)
            refuseWith(gpfs->getLastErrno(), std::string(gpfs->getLastError()) + "for:GPFS ACL", -1);
    }
}

// ---- Inode flags

namespace {

#ifndef FS_DAX_FL
#define FS_DAX_FL 0x02000000
#endif

// Every flag that chattr sets, with lsattr's long name. The other bits of the
// word are the kernel's own (extents, inline data, huge file, encrypted,
// verity, casefold, indexed folder and the like): they describe how the
// source file system stored the file and mean nothing, or harm, elsewhere.
struct SFlagName {
    unsigned bit;
    const char* name;
};
const SFlagName kSettableFlags[] = {
    {FS_SECRM_FL, "Secure_Deletion"},
    {FS_UNRM_FL, "Undelete"},
    {FS_COMPR_FL, "Compression_Requested"},
    {FS_SYNC_FL, "Synchronous_Updates"},
    {FS_NODUMP_FL, "No_Dump"},
    {FS_NOATIME_FL, "No_Atime"},
    {FS_NOCOMP_FL, "Dont_Compress"},
    {FS_JOURNAL_DATA_FL, "Journaled_Data"},
    {FS_NOTAIL_FL, "No_Tailmerging"},
    {FS_DIRSYNC_FL, "Synchronous_Directory_Updates"},
    {FS_TOPDIR_FL, "Top_of_Directory_Hierarchies"},
    {FS_NOCOW_FL, "No_COW"},
    {FS_DAX_FL, "DAX"},
    {FS_PROJINHERIT_FL, "Project_Hierarchy"},
    // Last: once they are on, the file refuses further changes.
    {FS_APPEND_FL, "Append_Only"},
    {FS_IMMUTABLE_FL, "Immutable"},
};

// The flags no user but root may set or clear (CAP_LINUX_IMMUTABLE).
const unsigned kRootsOnlyFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

unsigned SettableMask()
{
    unsigned mask = 0;
    for (const SFlagName& flag : kSettableFlags) mask |= flag.bit;
    return mask;
}

// A file system without inode flags, or one that does not take this flag.
bool FlagUnsupported(int error) { return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL; }

} // namespace

void LinuxHelper::applyFlags(const Target& target, unsigned stored, bool post)
{
    const unsigned settable = SettableMask();
    unsigned word = stored & settable;
    if (!post) {
        m_flagsSet = 0;
        m_rootsFlagsKept = (word & kRootsOnlyFlags) != 0 && !target.MayTakeRootsFlags();
        if (m_rootsFlagsKept) {
            for (const SFlagName& flag : kSettableFlags)
                if ((word & kRootsOnlyFlags & flag.bit) != 0) refuse(EPERM, std::string("flag ") + flag.name, -1);
            word &= ~kRootsOnlyFlags;
        }
        unsigned held = word & kRootsOnlyFlags;
        if (held != 0) {
            m_flagsHeld = true;
            m_heldFlags = held;
            postSetRequired = true;
            word &= ~held;
        }
    } else {
        // What set held for later is judged again on the item PostSet
        // reached: another may stand at the name since (a job that ended
        // meanwhile knows nothing of what the last one made there).
        unsigned held = m_heldFlags;
        if (held != 0 && !target.MayTakeRootsFlags()) {
            for (const SFlagName& flag : kSettableFlags)
                if ((held & flag.bit) != 0) refuse(EPERM, std::string("flag ") + flag.name, -1);
            held = 0;
        }
        word = m_flagsSet | held;
    }
    // Only through a descriptor open for reading: not a link's (its flags
    // would be its target's) nor a device's (the ioctl would go to its
    // driver).
    int fd = target.viaName ? -1 : target.fd;
    if (word == 0 || fd < 0) return;
    auto refuseEach = [&](unsigned bits, int error) {
        for (const SFlagName& flag : kSettableFlags)
            if ((bits & flag.bit) != 0)
                refuse(FlagUnsupported(error) ? EOPNOTSUPP : error, std::string("flag ") + flag.name, error);
    };
    int current = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
        refuseEach(word, errno); // no inode flags here at all
        return;
    }
    // The target keeps the bits its kernel set; every flag the word does not
    // name is cleared, but for the ones only root may set on an item that
    // may not take them: taking them off is root's too.
    if (!post && !m_rootsFlagsKept && (static_cast<unsigned>(current) & kRootsOnlyFlags) != 0)
        m_rootsFlagsKept = !target.MayTakeRootsFlags();
    unsigned base = static_cast<unsigned>(current) & ~settable;
    if (m_rootsFlagsKept) base |= static_cast<unsigned>(current) & kRootsOnlyFlags;
    int flags = static_cast<int>(base | word);
    unsigned got = word;
    if (static_cast<unsigned>(current) != (base | word) && ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        int e = errno;
        if (target.byFd) {
            debug->Error("LinuxHelper::set", "Failed to set EXT2 extended attributes 0x%X on fd:%d': %s",
                         base | word, target.fd, strerror(e));
        } else {
            debug->Error("LinuxHelper::set", "Failed to set EXT2 extended attributes 0x%X on '%s': %s", base | word,
                         target.path, strerror(e));
        }
        // One flag at a time, so that one the target refuses costs only itself.
        got = 0;
        for (const SFlagName& flag : kSettableFlags) {
            if ((word & flag.bit) == 0) continue;
            flags = static_cast<int>(base | got | flag.bit);
            if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
                got |= flag.bit;
            } else {
                refuseEach(flag.bit, errno);
            }
        }
    }
    if (!post) m_flagsSet = got;
}

// ---- Attributes

namespace {

// The bytes of a value that a log line shows: a value may be as large as
// the file system takes (tens of kilobytes).
const size_t kShownValueBytes = 64;

// A value as a log line can carry it: its first bytes, printable characters
// as they are, a backslash doubled, every other byte as \xHH, and "..."
// where it was cut.
std::string Printable(const std::string& value)
{
    std::string text;
    for (unsigned char c : value.substr(0, kShownValueBytes)) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    if (value.size() > kShownValueBytes) text += "...";
    return text;
}

} // namespace

void LinuxHelper::applyAttributes(const Target& target, Info& record)
{
    long long total = record.data() == nullptr
                          ? 0
                          : std::min<long long>(static_cast<long long>(record.cnt) * record.size, record.bufferSize());
    int capacity = record.dataSize();
    std::vector<char> nameBuffer, valueBuffer;
    try {
        nameBuffer.resize(static_cast<size_t>(capacity) + 1);
        valueBuffer.resize(static_cast<size_t>(capacity) + 1);
    } catch (const std::bad_alloc&) {
        refuseWith(ENOMEM, strerror(ENOMEM), -1);
        return;
    }
    const char* label = target.byFd ? "fd" : target.path;
    long long offset = 0;
    while (offset < total) {
        int nameLength = 0, valueLength = 0;
        int used = deserializeData(record.data() + offset, total - offset, nameBuffer.data(), &nameLength, capacity);
        int usedValue = used < 0 ? -1
                                 : deserializeData(record.data() + offset + used, total - offset - used,
                                                   valueBuffer.data(), &valueLength, capacity);
        if (usedValue < 0) {
            refuseWith(EINVAL, "Malformed extended-attribute record in the backup stream.", -1);
            return;
        }
        offset += used + usedValue;
        std::string name(nameBuffer.data(), strnlen(nameBuffer.data(), nameLength));
        std::string value(valueBuffer.data(), valueLength);
        const bool skipped =
            name == "user.VSTUB" || ((GetOptions() & 0x8) != 0 && ShouldSkipThisAttributeOnGluster(name));
        if (!skipped && !target.MayTake(name)) {
            refuse(EPERM, name, -1);
            continue;
        }
        const bool capability = name == "security.capability";
        if (capability) {
            postSetRequired = true;
            postSetList.push_back(ExtAtributeInfo{name, value, valueLength});
        }
        if (!skipped && capability && target.DefersCapability(value)) continue;
        // The values are formatted only for the lines that are written.
        if (target.byFd) {
            KXLOG(3, "(fd, %s, %s, %d)", name.c_str(), Printable(value).c_str(), valueLength);
        } else {
            KXLOG(3, "(%s, %s, %s, %d)", label, name.c_str(), Printable(value).c_str(), valueLength);
        }

        int failure = 0;
        bool retried = false;
        for (;;) {
            if (skipped) {
                KXLOG(3, "skipping %s", name.c_str());
                break;
            }
            KXLOG(3, "setting '%s' with '%s'", name.c_str(), Printable(value).c_str());
            int result = target.Set(name.c_str(), value.data(), value.size());
            if (result == 0) {
                m_replacing.erase(std::remove(m_replacing.begin(), m_replacing.end(), name), m_replacing.end());
                break;
            }
            int error = errno;
            ReadMlsSettingOnce();
            bool isLabel = name == "security.selinux";
            bool unsupported = error == EOPNOTSUPP || error == EINVAL;
            if (unsupported && isLabel && (ignoreXATTR_errors || (GetOptions() & 0x8) != 0)) break;
            if (unsupported && isLabel && !retried) {
                retried = true;
                const char* hook = mlsHook.load();
                std::string text(value.data(), strnlen(value.data(), value.size()));
                if (*hook != '\0' && !ContextHasLevel(text)) {
                    KXLOG(-1, "failed to set '%s' (%zu bytes) with '%s' (%s).", name.c_str(), value.size(),
                          Printable(value).c_str(), strerror(error));
                    if (text.empty() || text.back() != ':') text += ':';
                    text += hook;
                    // The stored length plus the level's, as other restores
                    // write it, but never fewer bytes than the new text has.
                    size_t length = std::max(value.size() + strlen(hook), text.size());
                    text.resize(length, '\0');
                    value = text;
                    continue;
                }
            }
            // One line for each value refused, escaped and cut: a value is
            // any bytes, of any length.
            KXLOG(-1, "failed to set '%s' (%zu bytes) with '%s' (%s).", name.c_str(), value.size(),
                  Printable(value).c_str(), strerror(error));
            failure = unsupported ? EOPNOTSUPP : error;
            break;
        }
        if (failure != 0) refuse(failure, name, -1);
    }
}

int LinuxHelper::PostSet(const char* path, bool)
{
    errorCode = 0;
    Target target;
    if (!reachRestored(path, target)) return -1;
    return postSetCommon(target);
}

int LinuxHelper::PostSet(int fd)
{
    return postSetCommon(Target::OfFd(fd));
}

int LinuxHelper::postSetCommon(const Target& target)
{
    start();
    const bool mayTake = postSetList.empty() || target.MayTakeAfterOwnChanges();
    for (const ExtAtributeInfo& entry : postSetList) {
        if (entry.name.empty() || entry.value.empty()) continue;
        if (!mayTake) {
            refuseWith(EPERM, std::string(strerror(EPERM)) + " for:" + entry.name, -1);
            continue;
        }
        if (target.byFd) {
            KXLOG(3, "(fd, %s, %s, %d)", entry.name.c_str(), Printable(entry.value).c_str(), entry.size);
        } else {
            KXLOG(3, "(%s, %s, %s, %d)", target.path, entry.name.c_str(), Printable(entry.value).c_str(), entry.size);
        }
        size_t size = std::min(entry.value.size(), static_cast<size_t>(std::max(entry.size, 0)));
        if (entry.name == "security.capability" && target.DefersCapability(entry.value.substr(0, size))) continue;
        int result = target.Set(entry.name.c_str(), entry.value.data(), size);
        if (result != 0) {
            int error = errno;
            KXLOG(-1, "failed to set '%s' (%zu bytes) with '%s' (%s).", entry.name.c_str(), size,
                  Printable(entry.value).c_str(),
                  strerror(error));
            refuseWith(error, std::string(strerror(error)) + " for:" + entry.name, -1);
        }
    }
    if (m_flagsHeld) applyFlags(target, 0, true);
    int result = finish();
    // A flag refused here fails PostSet as an attribute does.
    return result != 0 ? -1 : 0;
}

int LinuxHelper::truncateLinuxExtAttribute(const char* path, bool)
{
    errorCode = 0;
    Target target;
    if (openRestored(path, target, EChange::kRemoveAll)) return truncateCommon(target);
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
        // Nothing there: the listing's own failure, as the caller knows it.
        errorText = std::string("Failed to get xattr list on '") + path + "'. " + strerror(error);
        KXLOG(-1, "Failed to truncate xattr : %s", errorText.c_str());
        errorCode = error;
        return error;
    }
    errno = error;
    (void)reachRestoredFailed(path);
    return errorCode;
}

int LinuxHelper::truncateLinuxExtAttribute(int fd)
{
    return truncateCommon(Target::OfFd(fd));
}

std::vector<std::string> LinuxHelper::NamesSetAgain()
{
    std::vector<std::string> out;
    for (const Info& record : infoVector) {
        if (record.type != kAttributeRecordType || record.cnt < 1 || record.data() == nullptr) continue;
        long long total = std::min<long long>(static_cast<long long>(record.cnt) * record.size, record.bufferSize());
        int capacity = record.dataSize();
        std::vector<char> name(static_cast<size_t>(capacity) + 1);
        for (long long offset = 0; offset < total;) {
            int length = 0, valueLength = 0;
            int used = deserializeData(record.data() + offset, total - offset, name.data(), &length, capacity);
            // Only the value's length is needed: it is read into the same buffer.
            int usedValue = used < 0 ? -1
                                     : deserializeData(record.data() + offset + used, total - offset - used,
                                                       name.data() + length, &valueLength, capacity - length);
            if (usedValue < 0) break;
            offset += used + usedValue;
            std::string text(name.data(), strnlen(name.data(), length));
            if (text == "user.VSTUB" || ((GetOptions() & 0x8) != 0 && ShouldSkipThisAttributeOnGluster(text))) continue;
            out.push_back(text);
        }
    }
    return out;
}

int LinuxHelper::truncateCommon(const Target& target, const std::vector<std::string>* setAgain)
{
    errorCode = 0;
    std::vector<char> names;
    ssize_t listed = 0;
    try {
        names.resize(1024);
        for (;;) {
            listed = target.List(names.data(), names.size());
            if (listed >= 0) break;
            int error = errno;
            if (error == ERANGE) {
                names.resize(names.size() + names.size() / 2);
                continue;
            }
            errorText = target.byFd ? std::string("Failed to get xattr list") + strerror(error)
                                    : std::string("Failed to get xattr list on '") + target.path + "'. " + strerror(error);
            if (target.byFd) {
                KXLOG(3, "Failed to truncate xattr : %s", errorText.c_str());
            } else {
                KXLOG(-1, "Failed to truncate xattr : %s", errorText.c_str());
            }
            errorCode = error;
            return error;
        }
    } catch (const std::bad_alloc&) {
        KXLOG(target.byFd ? 3 : -1, "Failed to allocate memory.");
        errorText = strerror(ENOMEM);
        errorCode = ENOMEM;
        return ENOMEM;
    }
    KXLOG(3, "rsz:%d :%s", static_cast<int>(listed), listed > 0 ? names.data() : "(empty)");
    size_t offset = 0;
    while (offset < static_cast<size_t>(listed) && names[offset] != '\0') {
        const char* name = names.data() + offset;
        offset += strnlen(name, listed - offset) + 1;
        if (target.byFd) {
            KXLOG(3, "(%d) truncating xattr %s", target.fd, name);
        } else {
            KXLOG(3, "(%s) truncating xattr %s", target.path, name);
        }
        if (strcmp(name, "user.VSTUB") == 0) {
            if (target.byFd) {
                KXLOG(3, "(fd:%d) skipping user.VSTUB", target.fd);
            } else {
                KXLOG(3, "(%s) skipping user.VSTUB", target.path);
            }
            continue;
        }
        // What only root sets stays on an item that may not take it again.
        if (!target.MayTake(name)) {
            KXLOG(3, "(%s) keeping xattr %s", target.path, name);
            continue;
        }
        if (setAgain != nullptr && std::find(setAgain->begin(), setAgain->end(), name) != setAgain->end()) {
            m_replacing.push_back(name);
            continue;
        }
        int result = target.Remove(name);
        if (result != 0) {
            int error = errno;
            errorText = target.byFd ? std::string("Failed to truncate xattr '") + name + "'. " + strerror(error)
                                    : std::string("Failed to truncate xattr '") + name + "' for file '" + target.path +
                                          "'. " + strerror(error);
            errorCode = error;
        }
    }
    return errorCode;
}

int LinuxHelper::setOneXATTR(const char* path, const char* name, const char* value, size_t size)
{
    Target target;
    // A capability before the job's file's owner step waits for it.
    const auto set = [&] {
        const bool capability = strcmp(name, "security.capability") == 0;
        return capability && target.DefersCapability(std::string(value, size)) ? 0 : target.Set(name, value, size);
    };
    int result = openRestored(path, target, EChange::kSetOne, name, value, size) && target.MayTake(name) ? set() : -1;
    if (result == -1) {
        errorCode = errno;
        errorText = std::string("Failed to set Extended Attribute for ") + path + ". " + strerror(errorCode);
    }
    return result;
}

int LinuxHelper::truncateOneXATTR(const char* path, const char* name)
{
    Target target;
    int result = openRestored(path, target, EChange::kRemoveOne, name) && target.MayTake(name) ? target.Remove(name) : -1;
    if (result == -1) {
        errorCode = errno;
        errorText = std::string("Failed to truncate Extended Attribute for") + path + ". " + strerror(errorCode);
    }
    return result;
}

} // namespace KxACL
