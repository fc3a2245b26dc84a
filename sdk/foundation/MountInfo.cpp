#include "foundation/MountInfo.h"

#include "foundation/PosixAcl.h"
#include "foundation/TrustedPath.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Linux 6.8: a mount id never handed out again (older headers lack it).
constexpr unsigned kStatxMntIdUnique = 0x00004000U;
const char* const kTable = "/proc/self/mountinfo";
// mount(8)'s record of the mounts it made, for what the kernel's table does
// not keep: the user a setuid mount(8) mounted for.
const char* const kUtab = "/run/mount/utab";
// What is read of it at most, and of a file of /sys (a path and a little).
constexpr size_t kMostUtabBytes = size_t(1) << 20;
constexpr size_t kMostSysBytes = PATH_MAX + 64;
// The mount id is the kernel's own: no file system is asked (a FUSE daemon
// that stopped answering would hold the walk).
constexpr int kStatxFlags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;

// One entry of the table: the fields the judgement reads.
struct SMount {
    unsigned long long parent = 0;
    unsigned major = 0, minor = 0; // of the file system's device (0:N for none)
    std::string point;   // decoded
    std::string type;    // e.g. "fuse.python3"
    std::string source;  // decoded, "" kept ("/dev/loop0")
    std::string options; // the file system's own ("rw,user_id=0,group_id=0")
};

// The octal escapes the kernel writes for a blank, tab, newline and "\".
std::string Decoded(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The kernel writes one blank between fields, so an empty field (a source
// named "") is two blanks: it is kept, or the fields after it would move.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t pos = 0; pos <= line.size();) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

// "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"
std::unordered_map<unsigned long long, SMount> Parsed(const std::string& table)
{
    std::unordered_map<unsigned long long, SMount> mounts;
    for (size_t pos = 0; pos < table.size();) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        const std::vector<std::string> fields = Fields(table.substr(pos, end - pos));
        pos = end + 1;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 6 || dash + 1 >= fields.size()) continue;
        SMount mount;
        char* rest = nullptr;
        const unsigned long long id = strtoull(fields[0].c_str(), &rest, 10);
        if (*rest != '\0') continue;
        mount.parent = strtoull(fields[1].c_str(), &rest, 10);
        unsigned major = 0, minor = 0;
        if (sscanf(fields[2].c_str(), "%u:%u", &major, &minor) == 2) {
            mount.major = major;
            mount.minor = minor;
        }
        mount.point = Decoded(fields[4]);
        mount.type = fields[dash + 1];
        if (dash + 2 < fields.size()) mount.source = Decoded(fields[dash + 2]);
        if (dash + 3 < fields.size()) mount.options = fields[dash + 3];
        mounts[id] = std::move(mount);
    }
    return mounts;
}

bool IsFuse(const std::string& type) { return type.compare(0, 4, "fuse") == 0; }

// The options of a super block, split at the commas outside double quotes:
// a security module quotes a context that holds commas
// (context="a:b:c:s0,user_id=0"), and what is inside is no option.
std::vector<std::string> SuperOptions(const std::string& options)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : options) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

// The "user_id=" of a FUSE mount's options: false when it has none, or
// more than one (which is not the kernel's own).
bool MountingUser(const std::string& options, unsigned long long& user)
{
    const std::string key = "user_id=";
    int found = 0;
    for (const std::string& option : SuperOptions(options)) {
        if (option.compare(0, key.size(), key) != 0) continue;
        const std::string value = option.substr(key.size());
        char* rest = nullptr;
        user = strtoull(value.c_str(), &rest, 10);
        if (value.empty() || *rest != '\0' || !isdigit(static_cast<unsigned char>(value[0]))) return false;
        ++found;
    }
    return found == 1;
}

// One line of mount(8)'s record: "ID=.. SRC=.. TARGET=.. ROOT=.. OPTS=..",
// escaped as the kernel's table is; the user it mounted for stands as
// "user=NAME" among OPTS (or as a field USER=).
struct SRecorded {
    std::string id, target, user;
};

std::vector<SRecorded> ParsedUtab(const std::string& text)
{
    std::vector<SRecorded> records;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        SRecorded record;
        for (const std::string& field : Fields(text.substr(pos, end - pos))) {
            const size_t equals = field.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = field.substr(0, equals), value = Decoded(field.substr(equals + 1));
            if (key == "ID") record.id = value;
            if (key == "TARGET") record.target = value;
            if (key == "USER") record.user = value;
            if (key == "OPTS")
                for (const std::string& option : SuperOptions(value))
                    if (option.compare(0, 5, "user=") == 0 && record.user.empty()) record.user = option.substr(5);
        }
        pos = end + 1;
        if (!record.user.empty() && !record.target.empty()) records.push_back(std::move(record));
    }
    return records;
}

// Whether name is root's or the effective user's.
bool IsTrustedName(const std::string& name)
{
    if (name == "root") return true;
    const uid_t self = geteuid();
    if (self == 0) return false;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return getpwuid_r(self, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
           name == found->pw_name;
}

// The user mount(8) recorded for the mount (id at point) that is neither
// root nor the effective user: "" when none. With no ID in a record (older
// mount(8)), its mount point decides: a record left of an earlier mount
// there refuses, never trusts.
std::string RecordedOtherUser(const std::vector<SRecorded>& records, unsigned long long id, const std::string& point)
{
    for (const SRecorded& record : records)
        if (record.target == point && (record.id.empty() || record.id == std::to_string(id)) &&
            !IsTrustedName(record.user))
            return record.user;
    return std::string();
}

// The file fd reads, up to most bytes and one more (so that the caller
// tells a file that holds more): false with errno when a read fails.
bool ReadWhole(int fd, std::string& text, size_t most = SIZE_MAX - 1)
{
    text.clear();
    char buffer[65536];
    while (text.size() <= most) {
        const size_t want = std::min(sizeof buffer, most + 1 - text.size());
        ssize_t got = read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// At most most bytes of the file at path: 0, ENOENT (or ENOTDIR) when it is
// not there, EFBIG when it holds more, or the errno of the failure.
int ReadBounded(const std::string& path, size_t most, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
    const bool read = ReadWhole(fd, text, most);
    const int error = read ? 0 : errno;
    close(fd);
    if (error != 0) return error;
    if (text.size() > most) return EFBIG;
    return 0;
}

// The item at path (a device's name may be a link) held O_PATH, its status
// in status: the descriptor, or -1 with errno.
int Held(const std::string& path, struct stat& status)
{
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The group "disk", whose members write every disk already (root's own
// devices are its), or -1.
gid_t DiskGroup()
{
    static const gid_t disk = [] {
        struct group entry;
        struct group* found = nullptr;
        std::vector<char> buffer(16384);
        return getgrnam_r("disk", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
                   ? found->gr_gid
                   : static_cast<gid_t>(-1);
    }();
    return disk;
}

bool IsTrustedGroup(gid_t group) { return group == 0 || group == DiskGroup(); }

// Who besides root and the effective user may write the item fd holds (of
// status): its owner, its mode and its access ACL. "" when no one.
std::string OtherWriters(int fd, const struct stat& status)
{
    if (!FXTrustedPath::IsTrustedUser(status.st_uid)) return "user " + std::to_string(status.st_uid) + " owns it";
    if ((status.st_mode & S_IWOTH) != 0) return "every user may write it";
    // Its access ACL, where it has one, says who else may write it (its mask
    // bounds every named entry and the group's).
    unsigned char acl[4 + 8 * 64];
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = getxattr(name.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size < 0 && errno != ENODATA && errno != EOPNOTSUPP)
        return std::string("its ACL cannot be read (") + strerror(errno) + ")";
    if (size < 0) {
        if ((status.st_mode & S_IWGRP) != 0 && !IsTrustedGroup(status.st_gid))
            return "group " + std::to_string(status.st_gid) + " may write it";
        return std::string();
    }
    std::vector<FXPosixAcl::SEntry> entries;
    if (!FXPosixAcl::Entries(acl, static_cast<size_t>(size), entries)) return "its ACL cannot be read";
    uint32_t mask = 07;
    for (const FXPosixAcl::SEntry& entry : entries)
        if (entry.tag == FXPosixAcl::kMask) mask = entry.permissions;
    for (const FXPosixAcl::SEntry& entry : entries) {
        if ((entry.permissions & mask & 02) == 0) continue;
        if (entry.tag == FXPosixAcl::kUser && !FXTrustedPath::IsTrustedUser(entry.id))
            return "its ACL lets user " + std::to_string(entry.id) + " write it";
        const gid_t group = entry.tag == FXPosixAcl::kGroupObj ? status.st_gid : static_cast<gid_t>(entry.id);
        if ((entry.tag == FXPosixAcl::kGroupObj || entry.tag == FXPosixAcl::kGroup) && !IsTrustedGroup(group))
            return "its ACL lets group " + std::to_string(group) + " write it";
    }
    return std::string();
}

// Loop devices below loop devices (an image inside an image) are judged to
// this depth on one thread, then refused.
thread_local int t_backingDepth = 0;
constexpr int kMostBackingDepth = 8;

// Why the loop device of sysfs folder sys (whose node is at node) serves
// bytes another user may write: its backing file, found by the identity the
// device gives (LOOP_GET_STATUS64) at the name /sys gives, judged as a
// device node is and by the mount that holds it. "" when it serves root's;
// a file that cannot be found is refused.
std::string LoopWriters(const std::string& sys, const std::string& node)
{
    std::string named;
    if (ReadBounded(sys + "/loop/backing_file", kMostSysBytes, named) != 0)
        return "whose backing file cannot be told";
    while (!named.empty() && named.back() == '\n') named.pop_back();
    const std::string shown = "whose backing file [" + named + "]";
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    const int device = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat deviceStatus;
    const bool told = device >= 0 && fstat(device, &deviceStatus) == 0 && S_ISBLK(deviceStatus.st_mode) &&
                      ioctl(device, LOOP_GET_STATUS64, &info) == 0;
    const int error = errno;
    if (device >= 0) close(device);
    if (!told) return shown + " cannot be told (" + strerror(error) + ")";
    struct stat status;
    const int fd = named.empty() || named[0] != '/' ? -1 : Held(named, status);
    // The kernel's old encoding of a device number, as the loop device keeps it.
    const uint64_t encoded = info.lo_device;
    const unsigned wantMajor = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const unsigned wantMinor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    if (fd < 0 || major(status.st_dev) != wantMajor || minor(status.st_dev) != wantMinor ||
        status.st_ino != info.lo_inode) {
        if (fd >= 0) close(fd);
        return shown + " cannot be found (device " + std::to_string(wantMajor) + ":" + std::to_string(wantMinor) +
               ", inode " + std::to_string(info.lo_inode) + ")";
    }
    std::string writers = OtherWriters(fd, status);
    if (writers.empty()) {
        std::string why;
        ++t_backingDepth;
        if (t_backingDepth > kMostBackingDepth)
            writers = "lies on loop devices too deep to be judged";
        else if (FXMountInfo::CheckMounter(fd, why) != 0)
            writers = "lies where nothing is believed: " + why;
        --t_backingDepth;
    }
    close(fd);
    return writers.empty() ? std::string() : shown + ": " + writers;
}

// Why the bytes of mount's file system may be written by another user than
// root and the effective user: its device's node (the one /dev names for
// its device number, and the one its source names, where it is that
// device) and, for a loop device, its backing file. "" when by no one.
std::string DeviceWriters(const SMount& mount)
{
    std::vector<std::string> nodes;
    std::string sys, loopSys, loopNode;
    if (mount.major != 0) {
        sys = "/sys/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        auto nodeOf = [](const std::string& folder) {
            std::string uevent;
            if (ReadBounded(folder + "/uevent", kMostSysBytes, uevent) != 0) return std::string();
            const size_t at = uevent.find("DEVNAME=");
            if (at == std::string::npos || (at > 0 && uevent[at - 1] != '\n')) return std::string();
            const size_t end = uevent.find('\n', at);
            const std::string name = uevent.substr(at + 8, end == std::string::npos ? end : end - at - 8);
            return name.empty() || name.find("..") != std::string::npos ? std::string() : "/dev/" + name;
        };
        const std::string node = nodeOf(sys);
        if (!node.empty()) nodes.push_back(node);
        // A partition's loop device is the disk that holds it.
        std::string unused;
        const std::string whole = ReadBounded(sys + "/partition", kMostSysBytes, unused) == 0 ? sys + "/.." : sys;
        if (ReadBounded(whole + "/loop/backing_file", kMostSysBytes, unused) != ENOENT) {
            loopSys = whole;
            loopNode = whole == sys ? node : nodeOf(whole);
        }
    }
    // Where the device is known by its number, the source may name any node
    // of it (one made elsewhere, as "owner" mounts take); else only /dev's.
    const bool named = mount.major != 0 ? !mount.source.empty() && mount.source[0] == '/'
                                        : mount.source.compare(0, 5, "/dev/") == 0;
    if (named && (nodes.empty() || nodes[0] != mount.source)) nodes.push_back(mount.source);
    for (const std::string& node : nodes) {
        struct stat status;
        const int fd = Held(node, status);
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
            return "on [" + node + "], which cannot be examined (" + strerror(errno) + ")";
        if (fd < 0) continue;
        std::string writers;
        if (S_ISBLK(status.st_mode) &&
            (mount.major == 0 || status.st_rdev == makedev(mount.major, mount.minor)))
            writers = OtherWriters(fd, status);
        close(fd);
        if (!writers.empty()) return "on [" + node + "]: " + writers;
    }
    if (!loopSys.empty()) {
        if (loopNode.empty()) return "on a loop device without a node in /dev, whose backing file cannot be told";
        const std::string writers = LoopWriters(loopSys, loopNode);
        if (!writers.empty()) return "on [" + loopNode + "], " + writers;
    }
    return std::string();
}

int Judge(const std::unordered_map<unsigned long long, SMount>& mounts, unsigned long long id, std::string& why,
          const std::vector<SRecorded>& records, bool lookAtDevices)
{
    auto found = mounts.find(id);
    if (found == mounts.end()) {
        why = "its file system (mount " + std::to_string(id) + ") is not mounted here any more";
        return EPERM;
    }
    // A chain longer than the table is a loop of a broken table.
    for (size_t depth = 0; found != mounts.end() && depth <= mounts.size(); ++depth) {
        const SMount& mount = found->second;
        if (IsFuse(mount.type)) {
            unsigned long long user = 0;
            const std::string shown = "[" + mount.point + "] is a file system (" + mount.type + ") ";
            if (!MountingUser(mount.options, user)) {
                why = shown + "whose mounter its mount table entry does not name";
                return EPERM;
            }
            if (user > 0xffffffffULL || !FXTrustedPath::IsTrustedUser(static_cast<unsigned>(user))) {
                why = shown + "that user " + std::to_string(user) +
                      " mounted, whose daemon answers for everything in it";
                return EPERM;
            }
        }
        // The bytes of any other file system are believed where only root
        // (or the effective user) could have written them.
        const std::string user = RecordedOtherUser(records, found->first, mount.point);
        if (!user.empty()) {
            why = "[" + mount.point + "] is a file system (" + mount.type + ") that mount(8) mounted for user " + user +
                  ", who may write its bytes";
            return EPERM;
        }
        if (lookAtDevices) {
            const std::string writers = DeviceWriters(mount);
            if (!writers.empty()) {
                why = "[" + mount.point + "] is a file system (" + mount.type + ") " + writers;
                return EPERM;
            }
        }
        if (mount.parent == found->first) break;
        found = mounts.find(mount.parent);
    }
    return 0;
}

// The mount id of fd that mountinfo shows: statx, else /proc/self/fdinfo.
int MountId(int fd, unsigned long long& id)
{
    struct statx status;
    if (statx(fd, "", kStatxFlags, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0) {
        id = status.stx_mnt_id;
        return 0;
    }
    const std::string name = "/proc/self/fdinfo/" + std::to_string(fd);
    int info = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) return errno;
    std::string text;
    const bool read = ReadWhole(info, text);
    close(info);
    const size_t at = text.find("mnt_id:");
    if (!read || at == std::string::npos) return EINVAL;
    id = strtoull(text.c_str() + at + 7, nullptr, 10);
    return 0;
}

// The answers known, by key: a unique mount id (kept for the process's
// life), or a mount id (kept while the table is unchanged).
struct SKnown {
    std::mutex lock;
    std::unordered_map<unsigned long long, std::string> byUnique; // guarded by lock; "" = trusted
    std::unordered_map<unsigned long long, std::string> byId;     // guarded by lock
    int table = -1;                                               // guarded by lock: the table polled for changes
    pid_t tableOf = 0;                                            // guarded by lock: the process that opened it
};

SKnown& Known()
{
    static SKnown* known = new SKnown; // never destroyed: used until the process ends
    return *known;
}

// Whether the kernel gives unique mount ids: unknown (-1), yes (1), no (0).
std::atomic<int> g_unique{-1};

// A map that grows past this is emptied: mounts come and go for the life
// of a service.
constexpr size_t kMostKept = 4096;

// Whether the table changed since its last poll (a poll reports it once),
// or cannot be watched: the answers by mount id are then forgotten.
// Called with known.lock held.
void ForgetIfTableChanged(SKnown& known)
{
    if (known.table >= 0 && known.tableOf != getpid()) {
        close(known.table);
        known.table = -1;
    }
    if (known.table < 0) {
        known.byId.clear();
        known.table = open(kTable, O_RDONLY | O_CLOEXEC);
        known.tableOf = getpid();
        if (known.table < 0) return;
    }
    struct pollfd watch = {known.table, POLLPRI, 0};
    if (poll(&watch, 1, 0) != 0) known.byId.clear();
}

int Decide(unsigned long long id, std::string& why)
{
    int table = open(kTable, O_RDONLY | O_CLOEXEC);
    std::string text;
    if (table < 0 || !ReadWhole(table, text)) {
        const int error = errno;
        if (table >= 0) close(table);
        why = std::string("the mount table [") + kTable + "] cannot be read: " + strerror(error);
        return error;
    }
    close(table);
    std::string utab;
    const int error = ReadBounded(kUtab, kMostUtabBytes, utab);
    if (error != 0 && error != ENOENT) {
        why = std::string("mount(8)'s record [") + kUtab + "] cannot be read: " + strerror(error);
        return error;
    }
    return Judge(Parsed(text), id, why, ParsedUtab(utab), true);
}

} // namespace

namespace FXMountInfo {

int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why, const std::string& utab)
{
    return Judge(Parsed(table), mountId, why, ParsedUtab(utab), false);
}

int CheckMounter(int fd, std::string& why)
{
    SKnown& known = Known();
    if (g_unique.load(std::memory_order_relaxed) != 0) {
        // A FUSE daemon may refuse root even a status (no allow_other): the
        // mount id is then read from /proc, which asks no file system.
        struct statx status;
        const bool answered = statx(fd, "", kStatxFlags, kStatxMntIdUnique, &status) == 0;
        if (answered && (status.stx_mask & kStatxMntIdUnique) != 0) {
            g_unique.store(1, std::memory_order_relaxed);
            const unsigned long long unique = status.stx_mnt_id;
            {
                std::lock_guard<std::mutex> hold(known.lock);
                auto found = known.byUnique.find(unique);
                if (found != known.byUnique.end()) {
                    why = found->second;
                    return why.empty() ? 0 : EPERM;
                }
            }
            // The descriptor holds its mount: its id stays its own while
            // the table is read.
            unsigned long long id = 0;
            int error = MountId(fd, id);
            if (error != 0) {
                why = std::string("its mount cannot be told: ") + strerror(error);
                return error;
            }
            error = Decide(id, why);
            if (error != 0 && error != EPERM) return error;
            std::lock_guard<std::mutex> hold(known.lock);
            if (known.byUnique.size() >= kMostKept) known.byUnique.clear();
            known.byUnique[unique] = error == 0 ? std::string() : why;
            if (error == 0) why.clear();
            return error;
        }
        if (answered) g_unique.store(0, std::memory_order_relaxed);
    }
    unsigned long long id = 0;
    int error = MountId(fd, id);
    if (error != 0) {
        why = std::string("its mount cannot be told: ") + strerror(error);
        return error;
    }
    {
        std::lock_guard<std::mutex> hold(known.lock);
        ForgetIfTableChanged(known);
        auto found = known.byId.find(id);
        if (found != known.byId.end()) {
            why = found->second;
            return why.empty() ? 0 : EPERM;
        }
    }
    // The poll came before this read: a change after it is reported by the
    // next poll, which forgets what this read found.
    error = Decide(id, why);
    if (error != 0 && error != EPERM) return error;
    std::lock_guard<std::mutex> hold(known.lock);
    if (known.table >= 0) {
        if (known.byId.size() >= kMostKept) known.byId.clear();
        known.byId[id] = error == 0 ? std::string() : why;
    }
    if (error == 0) why.clear();
    return error;
}

} // namespace FXMountInfo
