// Reading a file's attributes, inode flags and GPFS ACL into the record set,
// and applying a record set to a restored file.
#include "filemeta/Unix/KxFsACL.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "filemeta/KxLongPathHandler.h"
#include "foundation/ByteOrder.h"
#include "foundation/KxException.h"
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

} // namespace

// A path (in both encodings) or a descriptor, and how texts name it.
struct LinuxHelper::Target {
    const char* path = nullptr; // as the caller gave it (UTF-8)
    std::string mbe;            // for the system calls
    int fd = -1;
    bool byFd = false;
    std::shared_ptr<int> folder; // the pinned folder of a restored file, closed with the last copy

    // A restored file reached as the restore's data step reaches it: its
    // folder by the walk from the restore's destination, held open, and the
    // file named through that descriptor ("/proc/self/fd/N/name"), so that
    // every call below resolves only the last component, which none of them
    // follows. False with errno when the walk fails.
    static bool OfRestored(const char* path, const std::string& destination, Target& out)
    {
        std::string name;
        int fd = KxLongPathHandler::OpenRestoreFolder(path, destination, name);
        if (fd < 0) return false;
        out.path = path;
        out.folder = std::shared_ptr<int>(new int(fd), [](int* held) {
            close(*held);
            delete held;
        });
        out.mbe = KxLongPathHandler::DescriptorName(fd) + "/" + name;
        return true;
    }

    // The file itself by an O_PATH descriptor no link is followed to, for
    // the libraries that take only a path and follow a link at its end
    // (named as KxLongPathHandler::DescriptorName): a link swapped in after
    // this open changes nothing. -1 with errno when it cannot be opened; -1
    // with errno 0 for a link, which gets nothing of its own.
    int Pin() const
    {
        int pinned = open(mbe.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (pinned < 0) return -1;
        struct stat status;
        if (fstat(pinned, &status) == 0 && !S_ISLNK(status.st_mode)) return pinned;
        close(pinned);
        errno = 0;
        return -1;
    }

    // A path as the caller gives it, converted for the system calls; or one
    // already converted (converted true).
    static Target OfPath(const char* path, bool converted = false)
    {
        Target t;
        t.path = path;
        t.mbe = converted ? std::string(path) : utfToMbe(path);
        return t;
    }
    static Target OfFd(int fd)
    {
        Target t;
        t.fd = fd;
        t.byFd = true;
        return t;
    }
};

// ---- Reading

int LinuxHelper::get(const char* path, bool flag, struct stat* status)
{
    clearRecordSet();
    errorCode = 0;
    errorText.clear();
    struct stat own;
    if (status == nullptr) {
        if (stat_utf(path, &own) != 0) {
            errorCode = errno;
            errorText = std::string("Unable get file information (stat) on file '") + path + "'. " + strerror(errorCode);
            return errorCode;
        }
        status = &own;
    }
    return getCommon(Target::OfPath(path), status, flag);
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
            listed = target.byFd ? flistxattr(target.fd, names.data(), names.size())
                                 : llistxattr(target.mbe.c_str(), names.data(), names.size());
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
                got = target.byFd ? fgetxattr(target.fd, name, value.data(), value.size())
                                  : lgetxattr(target.mbe.c_str(), name, value.data(), value.size());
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

    // A link's flags would be its target's: the flags are read only through
    // a descriptor of the file itself.
    int fd = target.fd;
    bool opened = false;
    if (!target.byFd) {
        fd = -1;
        if (S_ISDIR(status->st_mode) || S_ISREG(status->st_mode)) {
            fd = open(target.mbe.c_str(), O_RDONLY | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC);
            opened = fd >= 0;
        }
    }
    if (fd >= 0) {
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            uint64_t wire = htonll(static_cast<uint64_t>(static_cast<int64_t>(flags)));
            Info record;
            record.type = kFlagRecordType;
            record.cnt = 1;
            record.size = 8;
            if (record.setData(&wire, 8)) infoVector.push_back(std::move(record));
        }
        if (opened) close(fd);
    }

    if (!target.byFd && !flag && (GetOptions() & 0x10) != 0) {
        CGpfsHelper* gpfs = CGpfsHelper::GetGpfsHelper();
        if (gpfs->IsGpfsAclSupported()) {
            Info record;
            if (gpfs->get(target.mbe.c_str(), record) == 0) {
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
    std::string mbe = utfToMbe(path);
    auto fail = [&](int code, const char* reason) {
        errorCode = code;
        errorText = std::string("Failed to get Extended Attribute for") + path + ". " + reason;
        return -1;
    };
    ssize_t length = lgetxattr(mbe.c_str(), name, nullptr, 0);
    if (length < 0) {
        int error = errno;
        return fail(error, strerror(error));
    }
    if (static_cast<size_t>(length) > size) return fail(EINVAL, "Destination memory space insufficient");
    length = lgetxattr(mbe.c_str(), name, buffer, size);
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
    if (!reachRestored(path, target)) return -1;
    return setCommon(target);
}

bool LinuxHelper::reachRestored(const char* path, Target& target)
{
    if (Target::OfRestored(path, restoreDestination, target)) return true;
    errorCode = errno;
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
        if (target.byFd) {
            (void)truncateLinuxExtAttribute(target.fd); // what cannot be removed is overwritten or stays
        } else {
            (void)truncateLinuxExtAttribute(target.mbe.c_str(), false);
        }
        errorCode = 0;

        for (Info& record : infoVector) {
            if (record.type == kAttributeRecordType && record.cnt >= 1) applyAttributes(target, record);
        }
        if (_isAclSupported) applyAcls(target);
        // The flags come last: an immutable or append-only file refuses every
        // attribute and ACL written after them.
        for (Info& record : infoVector) {
            if (record.type != kFlagRecordType || record.cnt < 1 || record.bufferSize() < 8) continue;
            uint64_t wire = 0;
            memcpy(&wire, record.data(), 8);
            applyFlags(target, static_cast<unsigned>(ntohll(wire) & 0xFFFFFFFFu), false);
        }
        if (!target.byFd) applyGpfs(target);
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
    if (!access && !fallback) return;
    int fd = target.fd;
    if (!target.byFd) {
        fd = target.Pin();
        int error = errno;
        if (fd < 0 && error != 0) {
            if (access) refuse(error, "access ACL", error);
            if (fallback) refuse(error, "default ACL", error);
        }
        if (fd < 0) return;
    }
    if (access) (void)applyAcl(target, accessAclInfo, kAclTypeAccess, fd);
    if (fallback) (void)applyAcl(target, defaultAclInfo, kAclTypeDefault, fd);
    if (!target.byFd) close(fd);
}

int LinuxHelper::applyAcl(const Target& target, Info& slot, int aclType, int fd)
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
    if (target.byFd) {
        if (acl == nullptr) {
            errno = EINVAL;
            result = -1;
        } else {
            result = _acl_set_fd(fd, acl);
        }
    } else {
        if (acl == nullptr) return 0;
        result = _acl_set_file(KxLongPathHandler::DescriptorName(fd).c_str(), aclType, acl);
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
        if (record.type != 18 || record.cnt < 1) continue;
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
        // The library takes a path: the file's pinned descriptor, as for the
        // ACLs.
        int fd = target.Pin();
        if (fd < 0) {
            int error = errno;
            if (error != 0) refuse(error, "GPFS ACL", -1);
            continue;
        }
        KXLOG(7, "set GPFS ACL for %s", target.path);
        if (gpfs->set(KxLongPathHandler::DescriptorName(fd).c_str(), record.data()) != 0 && gpfs->getLastErrno() != 0)
            refuseWith(gpfs->getLastErrno(), std::string(gpfs->getLastError()) + "for:GPFS ACL", -1);
        close(fd);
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
        unsigned held = word & (FS_IMMUTABLE_FL | FS_APPEND_FL);
        if (held != 0) {
            m_flagsHeld = true;
            m_heldFlags = held;
            postSetRequired = true;
            word &= ~held;
        }
    } else {
        word = m_flagsSet | m_heldFlags;
    }
    if (word == 0) return;
    int fd = target.fd;
    bool opened = false;
    if (!target.byFd) {
        // A link is not opened: its flags would be set on its target.
        fd = open(target.mbe.c_str(), O_RDONLY | O_NONBLOCK | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        opened = true;
    }
    if (fd < 0) return;
    auto refuseEach = [&](unsigned bits, int error) {
        for (const SFlagName& flag : kSettableFlags)
            if ((bits & flag.bit) != 0)
                refuse(FlagUnsupported(error) ? EOPNOTSUPP : error, std::string("flag ") + flag.name, error);
    };
    int current = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
        refuseEach(word, errno); // no inode flags here at all
        if (opened) close(fd);
        return;
    }
    // The target keeps the bits its kernel set; every flag the word does not
    // name is cleared.
    unsigned base = static_cast<unsigned>(current) & ~settable;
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
    if (opened) close(fd);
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
        if (name == "security.capability") {
            postSetRequired = true;
            postSetList.push_back(ExtAtributeInfo{name, value, valueLength});
        }
        std::string shown = Printable(value);
        if (target.byFd) {
            KXLOG(3, "(fd, %s, %s, %d)", name.c_str(), shown.c_str(), valueLength);
        } else {
            KXLOG(3, "(%s, %s, %s, %d)", label, name.c_str(), shown.c_str(), valueLength);
        }

        int failure = 0;
        bool retried = false;
        for (;;) {
            if (name == "user.VSTUB" || ((GetOptions() & 0x8) != 0 && ShouldSkipThisAttributeOnGluster(name))) {
                KXLOG(3, "skipping %s", name.c_str());
                break;
            }
            shown = Printable(value);
            KXLOG(3, "setting '%s' with '%s'", name.c_str(), shown.c_str());
            int result = target.byFd ? fsetxattr(target.fd, name.c_str(), value.data(), value.size(), 0)
                                     : lsetxattr(target.mbe.c_str(), name.c_str(), value.data(), value.size(), 0);
            if (result == 0) break;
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
                          shown.c_str(), strerror(error));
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
            KXLOG(-1, "failed to set '%s' (%zu bytes) with '%s' (%s).", name.c_str(), value.size(), shown.c_str(),
                  strerror(error));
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
    for (const ExtAtributeInfo& entry : postSetList) {
        if (entry.name.empty() || entry.value.empty()) continue;
        std::string shown = Printable(entry.value);
        if (target.byFd) {
            KXLOG(3, "(fd, %s, %s, %d)", entry.name.c_str(), shown.c_str(), entry.size);
        } else {
            KXLOG(3, "(%s, %s, %s, %d)", target.path, entry.name.c_str(), shown.c_str(), entry.size);
        }
        size_t size = std::min(entry.value.size(), static_cast<size_t>(std::max(entry.size, 0)));
        int result = target.byFd ? fsetxattr(target.fd, entry.name.c_str(), entry.value.data(), size, 0)
                                 : lsetxattr(target.mbe.c_str(), entry.name.c_str(), entry.value.data(), size, 0);
        if (result != 0) {
            int error = errno;
            KXLOG(-1, "failed to set '%s' (%zu bytes) with '%s' (%s).", entry.name.c_str(), size, shown.c_str(),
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
    return truncateCommon(Target::OfPath(path, true)); // set hands over the converted path
}

int LinuxHelper::truncateLinuxExtAttribute(int fd)
{
    return truncateCommon(Target::OfFd(fd));
}

int LinuxHelper::truncateCommon(const Target& target)
{
    errorCode = 0;
    std::vector<char> names;
    ssize_t listed = 0;
    try {
        names.resize(1024);
        for (;;) {
            listed = target.byFd ? flistxattr(target.fd, names.data(), names.size())
                                 : llistxattr(target.mbe.c_str(), names.data(), names.size());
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
        int result = target.byFd ? fremovexattr(target.fd, name) : lremovexattr(target.mbe.c_str(), name);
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
    int result = Target::OfRestored(path, restoreDestination, target)
                     ? lsetxattr(target.mbe.c_str(), name, value, size, 0)
                     : -1;
    if (result == -1) {
        errorCode = errno;
        errorText = std::string("Failed to set Extended Attribute for ") + path + ". " + strerror(errorCode);
    }
    return result;
}

int LinuxHelper::truncateOneXATTR(const char* path, const char* name)
{
    Target target;
    int result = Target::OfRestored(path, restoreDestination, target) ? lremovexattr(target.mbe.c_str(), name) : -1;
    if (result == -1) {
        errorCode = errno;
        errorText = std::string("Failed to truncate Extended Attribute for") + path + ". " + strerror(errorCode);
    }
    return result;
}

} // namespace KxACL
