#include "foundation/MountInfo.h"

#include "foundation/MountTable.h"
#include "foundation/OtherWriters.h"
#include "foundation/PosixAcl.h"
#include "foundation/ProcessState.h"
#include "foundation/TrustedPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using FXMountTable::ReadBounded;
using FXMountTable::SListed;
using FXMountTable::SMount;
using FXMountTable::SRecorded;

// Linux 6.8: a mount id never handed out again (older headers lack it).
constexpr unsigned kStatxMntIdUnique = FXMountInfo::kUniqueMountIdMask;
const char* const kTable = "/proc/self/mountinfo";
// mount(8)'s record of the mounts it made, for what the kernel's table does
// not keep: the user a setuid mount(8) mounted for.
const char* const kUtab = "/run/mount/utab";
// The administrator's list of what users may mount themselves.
const char* const kFstab = "/etc/fstab";
// What is read of those at most, and of a file of /sys (a path and a little).
constexpr size_t kMostRecordBytes = size_t(1) << 20;
constexpr size_t kMostSysBytes = PATH_MAX + 64;
// The mount id is the kernel's own: no file system is asked (a FUSE daemon
// that stopped answering would hold the walk).
constexpr int kStatxFlags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
// Devices below devices, backing files on loop devices and layers of
// overlays are followed this deep, then refused.
constexpr int kMostDepth = 8;
thread_local int t_depth = 0;

// A node or file a judgement believed, as it was then: a later judgement of
// the same mount looks at it again (a change of its owner, mode or ACL
// changes its ctime) before it takes the answer kept. A node that was not
// there (device and inode 0) must still be missing: a device with no node
// in /dev was judged by /sys alone.
struct SSeen {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {0, 0};
};

// Each once: a later check looks at every one again, and the mounts above
// one often rest on the same disk.
void Remember(std::vector<SSeen>& seen, const SSeen& one)
{
    for (const SSeen& item : seen)
        if (item.path == one.path && item.device == one.device && item.inode == one.inode) return;
    seen.push_back(one);
}

void Remember(std::vector<SSeen>& seen, const std::string& path, const struct stat& status)
{
    Remember(seen, {path, status.st_dev, status.st_ino, status.st_ctim});
}

bool StillAsSeen(const std::vector<SSeen>& seen)
{
    for (const SSeen& item : seen) {
        struct stat status;
        if (item.device == 0 && item.inode == 0) {
            if (stat(item.path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
            continue;
        }
        if (stat(item.path.c_str(), &status) != 0 || status.st_dev != item.device || status.st_ino != item.inode ||
            status.st_ctim.tv_sec != item.changed.tv_sec || status.st_ctim.tv_nsec != item.changed.tv_nsec)
            return false;
    }
    return true;
}

// What one judgement reads once, and what it believed on the way.
struct SJudging {
    std::unordered_map<unsigned long long, SMount> mounts;
    std::vector<SRecorded> records;
    std::vector<SListed> userLines; // of the fstab: lines that let users mount
    bool lookAtDevices = false;
    // A descriptor on the mount of id heldMount, where the caller holds one.
    int held = -1;
    unsigned long long heldMount = 0;
    std::vector<SSeen> seen;
    // Of the mount judged now: the devices that hold its bytes and the
    // backing files of its loop devices (device, inode); whether a refusal
    // is for what could not be examined (not for a writer proven), and
    // whether its content may have been made elsewhere (a removable
    // device, a loop device over an image file), so that its links are not
    // followed out of it.
    std::vector<dev_t> devices;
    std::vector<std::pair<dev_t, ino_t>> files;
    bool unexamined = false;
    bool medium = false;
    // The mount of the process's own root (its id), and its file system
    // (its device number, which a bind of it shares): the administrator's
    // by construction.
    std::vector<unsigned long long> own;
    std::vector<dev_t> ownDevices;
    // The administrator's vouching (kVouchedSetting), as read for this
    // judgement, and the mounts it believed ("MAJOR:MINOR at [POINT]").
    std::string vouched;
    std::vector<std::string> vouchedUsed;
};

// The administrator's way out for a file system that cannot be examined
// (a container's volume with no /sys): "POINT=MAJOR:MINOR" items, parted by
// ",", each believing the mount at POINT while its device is that one.
const char* const kSettingsSection = "FileSystemAgent";
const char* const kVouchedSetting = "sVouchedMounts";

// The platform's settings and log lie above this layer: the restore names
// how they are read and written (FXMountInfo::UseSettings).
struct SSettings {
    std::mutex lock;
    std::function<std::string()> read; // guarded by lock
    std::function<void(const std::string&)> say; // guarded by lock
};

SSettings& Settings()
{
    static SSettings* settings = new SSettings; // never destroyed: used until the process ends
    return *settings;
}

std::string VouchedSetting()
{
    SSettings& settings = Settings();
    std::function<std::string()> read;
    {
        std::lock_guard<std::mutex> hold(settings.lock);
        read = settings.read;
    }
    return read ? read() : std::string();
}

void Say(const std::string& text)
{
    SSettings& settings = Settings();
    std::function<void(const std::string&)> say;
    {
        std::lock_guard<std::mutex> hold(settings.lock);
        say = settings.say;
    }
    if (say) say(text);
}

bool IsVouched(const SMount& mount, const std::string& setting)
{
    return FXMountInfo::Vouches(setting, mount.point, mount.major, mount.minor);
}

std::string Number(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

bool IsOwn(const SJudging& judging, unsigned long long id)
{
    return std::find(judging.own.begin(), judging.own.end(), id) != judging.own.end();
}

bool IsOwn(const SJudging& judging, const SMount& mount)
{
    return IsOwn(judging, mount.id) || std::find(judging.ownDevices.begin(), judging.ownDevices.end(),
                                                 makedev(mount.major, mount.minor)) != judging.ownDevices.end();
}

// What an administrator can do for a file system of point on device
// major:minor that cannot be examined.
std::string WayOut(const SMount& mount)
{
    return "; an administrator who knows it for their own gives its device a node in /dev, mounts a sysfs at /sys, "
           "or vouches for it with \"" + mount.point + "=" + Number(mount.major, mount.minor) + "\" in the setting " +
           kVouchedSetting + " of section " + kSettingsSection;
}

bool IsFuse(const std::string& type) { return type.compare(0, 4, "fuse") == 0; }

bool IsOneOf(const std::string& type, const std::vector<const char*>& types)
{
    for (const char* one : types)
        if (type == one) return true;
    return false;
}

// File systems whose bytes the kernel alone holds: no device another user
// could write lies below them.
bool IsKernels(const std::string& type)
{
    return IsOneOf(type, {"tmpfs",     "ramfs",      "devtmpfs",  "proc",      "sysfs",   "devpts",      "cgroup",
                          "cgroup2",   "mqueue",     "debugfs",   "tracefs",   "securityfs", "bpf",      "pstore",
                          "hugetlbfs", "binfmt_misc", "configfs", "efivarfs",  "fusectl", "autofs",      "nsfs",
                          "rpc_pipefs", "nfsd",      "selinuxfs", "smackfs"});
}

// File systems whose bytes their server holds: it answers for its own users
// (and the data step refuses a file it made another's).
bool IsNetworks(const std::string& type)
{
    return IsOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p", "afs", "virtiofs"});
}

// Whether an option of an fstab line lets users mount what it lists.
bool LetsUsersMount(const std::string& options)
{
    for (const std::string& option : FXMountTable::SuperOptions(options))
        if (option == "user" || option == "users" || option == "owner" || option == "group" ||
            option.compare(0, 5, "user=") == 0)
            return true;
    return false;
}

// The "user_id=" of a FUSE mount's options: false when it has none, or
// more than one (which is not the kernel's own).
bool MountingUser(const std::string& options, unsigned long long& user)
{
    const std::string key = "user_id=";
    int found = 0;
    for (const std::string& option : FXMountTable::SuperOptions(options)) {
        if (option.compare(0, key.size(), key) != 0) continue;
        const std::string value = option.substr(key.size());
        char* rest = nullptr;
        user = strtoull(value.c_str(), &rest, 10);
        if (value.empty() || *rest != '\0' || value[0] < '0' || value[0] > '9') return false;
        ++found;
    }
    return found == 1;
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
    FXOtherWriters::STrusted trusted;
    trusted.user = FXTrustedPath::IsTrustedUser;
    trusted.group = [](unsigned gid) { return IsTrustedGroup(static_cast<gid_t>(gid)); };
    return FXOtherWriters::Of(fd, status, status.st_mode, trusted);
}

// The item at path, held, judged by who may write it and remembered: "" when
// no one else, else why (its name shown first).
std::string NodeWriters(const std::string& path, SJudging& judging, struct stat& status, int* keep = nullptr)
{
    const int fd = Held(path, status);
    if (fd < 0) {
        judging.unexamined = true;
        return "[" + path + "], which cannot be examined (" + strerror(errno) + ")";
    }
    std::string writers = OtherWriters(fd, status);
    if (writers.empty()) Remember(judging.seen, path, status);
    if (keep != nullptr && writers.empty())
        *keep = fd;
    else
        close(fd);
    return writers.empty() ? std::string() : "[" + path + "]: " + writers;
}

// The device number a file of /sys gives.
bool DeviceNumber(const std::string& file, unsigned& major, unsigned& minor)
{
    std::string text;
    return ReadBounded(file, kMostSysBytes, text) == 0 && FXMountTable::ParsedDeviceNumber(text, major, minor);
}

// /dev's name of the device of sysfs folder sys, or "".
std::string NodeOf(const std::string& sys)
{
    std::string uevent;
    if (ReadBounded(sys + "/uevent", kMostSysBytes, uevent) != 0) return std::string();
    const std::string name = FXMountTable::DeviceName(uevent);
    return name.empty() ? std::string() : "/dev/" + name;
}

int Check(int fd, std::string& why, std::vector<SSeen>* collect, bool* medium, const struct statx* made = nullptr);

// Why a loop device (whose node is at node, or none
// in this /dev) serves bytes another user may write: its backing file,
// found by the identity the device gives (LOOP_GET_STATUS64) at the name
// /sys gives, judged as a device node is and by the mount that holds it.
// "" when it serves root's; a file that cannot be found is refused, and so
// is one of a device with no node here: the name /sys gives is the file's
// in the namespace that set the device up (a container's host), which may
// name another file here. A regular file is an image whose content may
// have been made anywhere: the judging's medium. named: what its sysfs
// folder's loop/backing_file read gave (readError, or 0), as the caller
// has read it already.
std::string LoopWriters(int readError, std::string named, const std::string& node, bool noNode, SJudging& judging)
{
    if (readError != 0) {
        judging.unexamined = true;
        return "whose backing file cannot be told";
    }
    while (!named.empty() && named.back() == '\n') named.pop_back();
    const std::string shown = "whose backing file [" + named + "]";
    if (noNode) {
        judging.unexamined = true;
        return shown + " cannot be told without its node in /dev";
    }
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    const int device = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat deviceStatus;
    const bool answered = device >= 0 && fstat(device, &deviceStatus) == 0 && S_ISBLK(deviceStatus.st_mode) &&
                          ioctl(device, LOOP_GET_STATUS64, &info) == 0;
    const int error = errno;
    if (device >= 0) close(device);
    if (!answered) {
        judging.unexamined = true;
        return shown + " cannot be told (" + strerror(error) + ")";
    }
    struct stat status;
    const int fd = named.empty() || named[0] != '/' ? -1 : Held(named, status);
    // The kernel's old encoding of a device number, as the loop device keeps it.
    const uint64_t encoded = info.lo_device;
    const unsigned wantMajor = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const unsigned wantMinor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    if (fd < 0 || major(status.st_dev) != wantMajor || minor(status.st_dev) != wantMinor ||
        status.st_ino != info.lo_inode) {
        if (fd >= 0) close(fd);
        judging.unexamined = true;
        return shown + " cannot be found (device " + Number(wantMajor, wantMinor) + ", inode " +
               std::to_string(info.lo_inode) + ")";
    }
    std::string writers = OtherWriters(fd, status);
    if (writers.empty()) {
        Remember(judging.seen, named, status);
        judging.files.emplace_back(status.st_dev, status.st_ino);
        if (S_ISREG(status.st_mode)) judging.medium = true;
        std::string why;
        if (Check(fd, why, &judging.seen, nullptr) != 0) writers = "lies where nothing is believed: " + why;
    }
    close(fd);
    return writers.empty() ? std::string() : shown + ": " + writers;
}

// Why the bytes of block device major:minor may be written by another user
// than root and the effective user: its node in /dev, and every device that
// holds its bytes, each judged alike: a partition's disk, the devices below
// it (a device mapper's or a RAID's "slaves"), a loop device's backing file.
// A device with no node in this /dev (a container's, a service's own) is
// one no user here can open: /sys alone tells what lies below it. What
// cannot be examined (no /sys) is refused. "" when no one.
std::string BlockWriters(unsigned major, unsigned minor, SJudging& judging, int depth)
{
    const std::string number = Number(major, minor);
    judging.unexamined = true; // until what is below is told
    if (depth > kMostDepth) return "on device " + number + ", below devices stacked too deep to be judged";
    const std::string sys = "/sys/dev/block/" + number;
    struct stat status;
    if (stat(sys.c_str(), &status) != 0)
        return "on device " + number + ", which cannot be examined ([" + sys + "]: " + strerror(errno) + ")";
    const std::string node = NodeOf(sys);
    if (node.empty()) return "on device " + number + ", whose node [" + sys + "/uevent] does not name";
    judging.unexamined = false;
    // A user-space block device answers whatever its daemon says.
    if (node.compare(0, 10, "/dev/ublkb") == 0) return "on [" + node + "], a device a process serves";
    bool noNode = false;
    if (stat(node.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            judging.unexamined = true;
            return "on [" + node + "], which cannot be examined (" + strerror(errno) + ")";
        }
        noNode = true;
        Remember(judging.seen, SSeen{node, 0, 0, {0, 0}});
    } else if (!S_ISBLK(status.st_mode) || status.st_rdev != makedev(major, minor)) {
        // Another item at its name: no user opens this device by it.
        noNode = true;
        Remember(judging.seen, node, status);
    }
    std::string writers;
    if (!noNode) {
        writers = NodeWriters(node, judging, status);
        if (!writers.empty()) return "on " + writers;
        if (!S_ISBLK(status.st_mode) || status.st_rdev != makedev(major, minor)) {
            judging.unexamined = true;
            return "on [" + node + "], which is not the device " + number;
        }
    }
    judging.devices.push_back(makedev(major, minor));
    std::string text;
    if (ReadBounded(sys + "/removable", kMostSysBytes, text) == 0 && text == "1\n") judging.medium = true;
    if (ReadBounded(sys + "/partition", kMostSysBytes, text) == 0) {
        // Whoever may write the disk writes its partitions.
        unsigned diskMajor = 0, diskMinor = 0;
        if (!DeviceNumber(sys + "/../dev", diskMajor, diskMinor)) {
            judging.unexamined = true;
            return "on [" + node + "], a partition whose disk cannot be told";
        }
        return BlockWriters(diskMajor, diskMinor, judging, depth + 1);
    }
    const int backing = ReadBounded(sys + "/loop/backing_file", kMostSysBytes, text);
    if (backing != ENOENT) {
        writers = LoopWriters(backing, text, node, noNode, judging);
        if (!writers.empty()) return "on [" + node + "], " + writers;
    }
    DIR* below = opendir((sys + "/slaves").c_str());
    if (below == nullptr) {
        judging.unexamined = true;
        return "on [" + node + "], whose devices below cannot be told (" + std::string(strerror(errno)) + ")";
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(below))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(below);
    for (const std::string& name : names) {
        unsigned belowMajor = 0, belowMinor = 0;
        if (!DeviceNumber(sys + "/slaves/" + name + "/dev", belowMajor, belowMinor)) {
            judging.unexamined = true;
            return "on [" + node + "], over device " + name + ", which cannot be told";
        }
        writers = BlockWriters(belowMajor, belowMinor, judging, depth + 1);
        if (!writers.empty()) return "on [" + node + "], " + writers;
    }
    return std::string();
}

// The member devices of the btrfs whose folder in /sys/fs/btrfs is folder
// (every one told, or false), and whether source is among them.
bool MembersIn(const std::string& folder, dev_t source, std::vector<std::pair<unsigned, unsigned>>& members,
               bool& holds)
{
    DIR* devices = opendir((folder + "/devices").c_str());
    if (devices == nullptr) return false;
    bool told = true;
    holds = false;
    members.clear();
    while (struct dirent* entry = readdir(devices)) {
        if (entry->d_name[0] == '.') continue;
        unsigned major = 0, minor = 0;
        told = told && DeviceNumber(folder + "/devices/" + entry->d_name + "/dev", major, minor);
        members.emplace_back(major, minor);
        holds = holds || makedev(major, minor) == source;
    }
    closedir(devices);
    return told && !members.empty();
}

const char* const kBtrfsFolders = "/sys/fs/btrfs";

// The folder in /sys/fs/btrfs of the btrfs that fd (of a folder or a
// regular file) lies on, as the kernel answers (BTRFS_IOC_FS_INFO): "" where
// it does not.
std::string BtrfsFolderOf(int fd)
{
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)))
        return std::string();
    // An O_PATH descriptor takes no ioctl: the same file opened again.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const int readable = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (readable < 0) return std::string();
    struct btrfs_ioctl_fs_info_args info;
    memset(&info, 0, sizeof info);
    const bool told = ioctl(readable, BTRFS_IOC_FS_INFO, &info) == 0;
    close(readable);
    if (!told) return std::string();
    char id[40];
    const unsigned char* u = info.fsid;
    snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
             u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return std::string(kBtrfsFolders) + "/" + id;
}

// The member devices of a btrfs: of the one in folder where the kernel
// named it, else of the one /sys lists its source (a member when mounted)
// among. false with why where they cannot be found.
bool BtrfsMembers(const std::string& folder, dev_t source, std::vector<std::pair<unsigned, unsigned>>& members,
                  std::string& why)
{
    bool holds = false;
    if (!folder.empty()) {
        if (MembersIn(folder, source, members, holds)) return true;
        why = "[" + folder + "/devices] cannot be read";
        return false;
    }
    if (source == 0) {
        why = "its source is no device";
        return false;
    }
    DIR* listing = opendir(kBtrfsFolders);
    if (listing == nullptr) {
        why = std::string("[") + kBtrfsFolders + "]: " + strerror(errno);
        return false;
    }
    std::vector<std::string> ids;
    while (struct dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.' && strcmp(entry->d_name, "features") != 0) ids.push_back(entry->d_name);
    closedir(listing);
    int found = 0;
    std::vector<std::pair<unsigned, unsigned>> numbers;
    for (const std::string& id : ids) {
        const std::string one = std::string(kBtrfsFolders) + "/" + id;
        const bool told = MembersIn(one, source, numbers, holds);
        if (!holds) continue;
        if (!told) {
            why = "a member in [" + one + "/devices] cannot be told";
            return false;
        }
        ++found;
        members = numbers;
    }
    if (found != 1) why = found == 0 ? std::string("no file system of [") + kBtrfsFolders + "] holds its source" : "its source is in two";
    return found == 1;
}

// Why an overlay's bytes may be another user's: a layer that is not reached
// from "/" by the rule of FXTrustedPath, or lies where nothing is believed.
std::string LayerWriters(const SMount& mount, SJudging& judging)
{
    const std::vector<std::string> layers = FXMountTable::OverlayLayers(mount.options);
    judging.unexamined = true;
    if (layers.empty()) return "whose layers its options do not name";
    for (const std::string& layer : layers) {
        std::string why;
        const int fd = FXTrustedPath::OpenFolder(layer, &why);
        if (fd < 0) return "whose layer [" + layer + "] cannot be judged: " + why;
        bool medium = false;
        const int error = Check(fd, why, &judging.seen, &medium);
        close(fd);
        if (error != 0) {
            judging.unexamined = error != EPERM;
            return "whose layer [" + layer + "] lies where nothing is believed: " + why;
        }
        // Its links are the layer's.
        judging.medium = judging.medium || medium;
    }
    judging.unexamined = false;
    return std::string();
}

// Why the bytes of mount's file system may be another user's, by what holds
// them: "" where every device below it is proven root's, or only the kernel
// or a server holds them.
std::string HolderWriters(const SMount& mount, SJudging& judging)
{
    // A FUSE daemon that serves a device (fuseblk: ntfs-3g of a stick)
    // serves its bytes: the device is judged as any file system's is, and
    // may be a medium.
    const bool servesDevice = mount.type == "fuseblk" && mount.major != 0;
    if ((IsFuse(mount.type) && !servesDevice) || IsKernels(mount.type) || IsNetworks(mount.type)) return std::string();
    if (mount.type == "overlay") return LayerWriters(mount, judging);
    std::string writers;
    struct stat source;
    const bool named = !mount.source.empty() && mount.source[0] == '/';
    const bool sourceHeld = named && stat(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode);
    if (mount.major != 0) {
        writers = BlockWriters(mount.major, mount.minor, judging, 0);
    } else if (mount.type == "btrfs") {
        // Its device number is none of its devices': they are found by its
        // source among the file systems /sys lists.
        std::vector<std::pair<unsigned, unsigned>> members;
        std::string why;
        const std::string folder = mount.id == judging.heldMount ? BtrfsFolderOf(judging.held) : std::string();
        if (!BtrfsMembers(folder, sourceHeld ? source.st_rdev : 0, members, why)) {
            judging.unexamined = true;
            return "whose member devices cannot be found: " + why;
        }
        for (const auto& member : members) {
            writers = BlockWriters(member.first, member.second, judging, 0);
            if (!writers.empty()) break;
        }
    } else {
        judging.unexamined = true;
        return "on device " + Number(mount.major, mount.minor) + ", of a kind that cannot be examined";
    }
    if (!writers.empty()) return writers;
    // The source may name another node of a device that holds it (one made
    // elsewhere, as "owner" lines take).
    if (sourceHeld && std::find(judging.devices.begin(), judging.devices.end(), source.st_rdev) != judging.devices.end()) {
        struct stat status;
        writers = NodeWriters(mount.source, judging, status);
        if (!writers.empty()) return "on " + writers;
    }
    return std::string();
}

// The fstab line that lets users mount mount's file system, or mount one at
// its point: why, or "". A line names it by its source, a device that holds
// its bytes, or the backing file of a loop device below it; a line whose
// device cannot be told (no /dev/disk) may name any.
std::string ListedForUsers(const SMount& mount, const SJudging& judging)
{
    for (const SListed& line : judging.userLines) {
        const std::string shown = "that an fstab line ([" + line.spec + "] at [" + line.point + "]) lets users mount";
        if (FXMountTable::ServedAt(line.point, mount.point)) return shown + " at its point";
        // A user mounts where the line says, and no user moves a mount: a
        // file system only the kernel holds is theirs only at that point.
        if (IsKernels(mount.type)) continue;
        if (line.spec == mount.source) return shown;
        if (!judging.lookAtDevices || (judging.devices.empty() && judging.files.empty())) continue;
        std::string path = line.spec;
        for (const char* tag : {"UUID", "LABEL", "PARTUUID", "PARTLABEL"}) {
            const std::string prefix = std::string(tag) + "=";
            if (line.spec.compare(0, prefix.size(), prefix) != 0) continue;
            std::string folder = "/dev/disk/by-" + std::string(tag);
            std::transform(folder.begin(), folder.end(), folder.begin(), ::tolower);
            struct stat status;
            if (stat(folder.c_str(), &status) != 0) return shown + ", whose device [" + folder + "] cannot tell";
            std::string value = line.spec.substr(prefix.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            path = folder + "/" + value;
        }
        if (path.empty() || path[0] != '/') continue;
        struct stat status;
        if (stat(path.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return shown + ", whose [" + path + "] cannot be examined (" + strerror(errno) + ")";
        }
        if (S_ISBLK(status.st_mode) &&
            std::find(judging.devices.begin(), judging.devices.end(), status.st_rdev) != judging.devices.end())
            return shown;
        if (S_ISREG(status.st_mode) && std::find(judging.files.begin(), judging.files.end(),
                                                 std::make_pair(status.st_dev, status.st_ino)) != judging.files.end())
            return shown;
    }
    return std::string();
}

// The judgement of the mount of id and the mounts above it. The mount that
// holds the item is judged for its bytes and its links; a mount above only
// for what it can change of the walk to it (its mounter, a writer proven
// another's), not for what could not be examined of bytes it does not
// hold. The file system of the process's own root is believed whatever it
// is: a user who could write it runs the restore already.
// medium: whether the holder's links are not to be followed out of it.
int Judge(SJudging& judging, unsigned long long id, std::string& why, bool* medium = nullptr)
{
    if (medium != nullptr) *medium = false;
    const auto& mounts = judging.mounts;
    auto found = mounts.find(id);
    if (found == mounts.end()) {
        // A chroot's table leaves out the mount that holds its root.
        if (IsOwn(judging, id)) return 0;
        why = "its file system (mount " + std::to_string(id) + ") is not mounted here any more";
        return EPERM;
    }
    // A chain longer than the table is a loop of a broken table.
    for (size_t depth = 0; found != mounts.end() && depth <= mounts.size(); ++depth) {
        const SMount& mount = found->second;
        const bool holder = depth == 0;
        const std::string shown = "[" + mount.point + "] is a file system (" + mount.type + ") ";
        if (IsOwn(judging, mount)) {
            // Believed, and what lies above it is the administrator's too.
            break;
        }
        if (judging.lookAtDevices && IsVouched(mount, judging.vouched)) {
            judging.vouchedUsed.push_back(Number(mount.major, mount.minor) + " at [" + mount.point + "]");
            if (mount.parent == found->first) break;
            found = mounts.find(mount.parent);
            continue;
        }
        if (IsFuse(mount.type)) {
            unsigned long long user = 0;
            if (!MountingUser(mount.options, user)) {
                why = shown + "whose mounter its mount table entry does not name";
                return EPERM;
            }
            if (user > 0xffffffffULL || !FXTrustedPath::IsTrustedUser(static_cast<unsigned>(user))) {
                why = shown + "that user " + std::to_string(user) + " mounted, whose daemon answers for everything in it";
                return EPERM;
            }
        }
        const std::string user = RecordedOtherUser(judging.records, found->first, mount.point);
        if (!user.empty()) {
            why = shown + "that mount(8) mounted for user " + user + ", who may write its bytes";
            return EPERM;
        }
        // Any other file system is believed only where its bytes are proven
        // root's (or the effective user's) alone.
        judging.devices.clear();
        judging.files.clear();
        judging.unexamined = false;
        judging.medium = false;
        std::string writers = judging.lookAtDevices ? HolderWriters(mount, judging) : std::string();
        // A tmpfs or a volume below a disk that cannot be examined holds
        // none of its bytes.
        if (!holder && judging.unexamined) writers.clear();
        const bool wayOut = !writers.empty() && judging.unexamined;
        if (writers.empty()) writers = ListedForUsers(mount, judging);
        if (!writers.empty()) {
            why = shown + writers + (wayOut ? WayOut(mount) : std::string());
            return EPERM;
        }
        if (holder && medium != nullptr) *medium = judging.medium;
        if (mount.parent == found->first) break;
        found = mounts.find(mount.parent);
    }
    return 0;
}

// The lines of an fstab text that let users mount.
std::vector<SListed> UserLines(const std::string& fstab)
{
    std::vector<SListed> lines;
    for (SListed& line : FXMountTable::ParsedFstab(fstab))
        if (LetsUsersMount(line.options)) lines.push_back(std::move(line));
    return lines;
}

void Fill(SJudging& judging, const std::string& table, const std::string& utab, const std::string& fstab)
{
    for (SMount& mount : FXMountTable::Parsed(table)) {
        const unsigned long long id = mount.id;
        judging.mounts[id] = std::move(mount);
    }
    judging.records = FXMountTable::ParsedUtab(utab);
    judging.userLines = UserLines(fstab);
}

// The mount id of fd that mountinfo shows: statx, else /proc/self/fdinfo.
int MountId(int fd, unsigned long long& id)
{
    struct statx status;
    if (statx(fd, "", kStatxFlags, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID) != 0) {
        id = status.stx_mnt_id;
        return 0;
    }
    const std::string name = "/proc/self/fdinfo/" + std::to_string(fd);
    int info = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) return errno;
    std::string text;
    const bool read = FXMountTable::ReadWhole(info, text);
    close(info);
    const size_t at = text.find("mnt_id:");
    if (!read || at == std::string::npos) return EINVAL;
    id = strtoull(text.c_str() + at + 7, nullptr, 10);
    return 0;
}

// An answer kept: "" for believed, with what it believed (shared: every
// check takes the answer out of the map, and most find it holding), whether
// its links stay inside it, and the administrator's vouching it rests on
// (the setting as read, and the mounts it believed), or that a refusal was
// given under.
struct SAnswer {
    std::string why;
    std::shared_ptr<const std::vector<SSeen>> seen;
    // Whether every one of seen is watched (SKnown::watch), and the count of
    // changes the watch had reported when it was judged.
    bool watched = false;
    unsigned long long verified = 0;
    bool medium = false;
    std::string setting;
    std::shared_ptr<const std::vector<std::string>> vouched;
    // The job it was judged in (g_job): a refusal holds for that job, so
    // that what an administrator mended since (a node, a sysfs, a mode)
    // is seen by the next.
    unsigned long long job = 0;
};

// The answers known, by key: a unique mount id (kept for the process's
// life), or a mount id (kept while the table is unchanged).
struct SKnown {
    std::mutex lock;
    std::unordered_map<unsigned long long, SAnswer> byUnique; // guarded by lock
    std::unordered_map<unsigned long long, SAnswer> byId;     // guarded by lock
    int table = -1;                                           // guarded by lock: the table polled for changes
    pid_t tableOf = 0;                                        // guarded by lock: the process that opened it
    // The mounts the administrator vouched for, as last said, by the job
    // they were said in.
    std::unordered_map<std::string, unsigned long long> said; // guarded by lock
    // A watch of the nodes and files beliefs rest on, and of the folders
    // that hold their names (a change of owner, mode or ACL, a name made,
    // moved or removed), so that a check of a kept belief looks at them
    // again only after it reported something: one read, not a stat of
    // each (nor is a backing file's ctime, which every write through its
    // loop device moves, taken for a change).
    int watch = -1;                            // guarded by lock
    pid_t watchOf = 0;                         // guarded by lock: the process that made it
    unsigned long long changes = 0;            // guarded by lock: reports read (or watches lost)
    std::unordered_set<std::string> watching;  // guarded by lock: "path device inode" of each watched
};

SKnown& Known()
{
    static SKnown* known = new SKnown; // never destroyed: used until the process ends
    return *known;
}

// Whether the kernel gives unique mount ids: unknown (-1), yes (1), no (0).
std::atomic<int> g_unique{-1};
// The job now (FXMountInfo::NewJob): a vouching is said once in each.
std::atomic<unsigned long long> g_job{0};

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

// The watches at most: a service's mounts come and go.
constexpr size_t kMostWatched = 1024;

// The count of changes the watch has reported, after reading what it has
// (called with known.lock held). A watch of another process (inherited)
// is left for a new one: everything kept is looked at again.
unsigned long long Changes(SKnown& known)
{
    if (known.watch >= 0 && known.watchOf != FXProcessState::OwnPid()) {
        close(known.watch);
        known.watch = -1;
        known.watching.clear();
        ++known.changes;
    }
    if (known.watch < 0) return known.changes;
    alignas(struct inotify_event) char events[4096];
    ssize_t got;
    while ((got = read(known.watch, events, sizeof events)) > 0) {
        ++known.changes;
        // A watch the kernel took away (its item freed, its file system
        // gone), or one whose report was lost, is made again: a file made
        // again at its name may have its identity.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            struct inotify_event event;
            memcpy(&event, events + at, sizeof event);
            if ((event.mask & (IN_IGNORED | IN_Q_OVERFLOW)) != 0) known.watching.clear();
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ++known.changes;
    return known.changes;
}

// Watches each of seen and the folder of its name: false where one cannot
// be watched (called with known.lock held).
bool Watch(SKnown& known, const std::vector<SSeen>& seen)
{
    // What is reported first: a watch taken away is known before it is
    // counted as held.
    if (known.watch >= 0) Changes(known);
    if (known.watch < 0) {
        known.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        known.watchOf = FXProcessState::OwnPid();
        known.watching.clear();
        if (known.watch < 0) return false;
    }
    for (const SSeen& item : seen) {
        const std::string key = item.path + " " + std::to_string(item.device) + " " + std::to_string(item.inode);
        if (known.watching.count(key) != 0) continue;
        if (known.watching.size() >= kMostWatched) return false;
        const size_t slash = item.path.rfind('/');
        const std::string folder = slash == std::string::npos || slash == 0 ? "/" : item.path.substr(0, slash);
        if (inotify_add_watch(known.watch, folder.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0)
            return false;
        if ((item.device != 0 || item.inode != 0) &&
            inotify_add_watch(known.watch, item.path.c_str(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
            return false;
        known.watching.insert(key);
    }
    return true;
}

int Decide(int fd, unsigned long long id, std::string& why, SAnswer& answer);

// The same identities, in the same order.
bool SameItems(const std::vector<SSeen>& one, const std::vector<SSeen>& other)
{
    if (one.size() != other.size()) return false;
    for (size_t k = 0; k < one.size(); ++k)
        if (one[k].path != other[k].path || one[k].device != other[k].device || one[k].inode != other[k].inode)
            return false;
    return true;
}

// A new belief's nodes and files watched, then judged once more: a change
// between the first judgement and the watch is in the second, one after
// the watch is reported. The answer is the second; watched where it rests
// on what the watch follows.
int Watched(SKnown& known, int fd, unsigned long long id, std::string& why, SAnswer& answer)
{
    if (!answer.why.empty() || answer.seen->empty()) return answer.why.empty() ? 0 : EPERM;
    unsigned long long changes = 0;
    {
        std::lock_guard<std::mutex> hold(known.lock);
        if (!Watch(known, *answer.seen)) return 0;
        changes = Changes(known);
    }
    SAnswer again;
    const int error = Decide(fd, id, why, again);
    if (error != 0 && error != EPERM) return error;
    again.watched = error == 0 && SameItems(*again.seen, *answer.seen);
    again.verified = changes;
    answer = again;
    return error;
}

// The mount of the process's own root, and its file system. (Not the one
// its program came from where that is another: in a container the program
// may lie on the machine's disk, which holds more than the program.)
void OwnMounts(SJudging& judging)
{
    struct statx status;
    if (statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0) return;
    if ((status.stx_mask & STATX_MNT_ID) != 0) judging.own.push_back(status.stx_mnt_id);
    judging.ownDevices.push_back(makedev(status.stx_dev_major, status.stx_dev_minor));
    // The table gives every mount of a btrfs its file system's number, and
    // "/" the number of its subvolume: a bind of the root's btrfs shows the
    // first.
    const auto found = (status.stx_mask & STATX_MNT_ID) != 0 ? judging.mounts.find(status.stx_mnt_id)
                                                               : judging.mounts.end();
    if (found != judging.mounts.end())
        judging.ownDevices.push_back(makedev(found->second.major, found->second.minor));
}

// The judgement of mount id, which fd lies on: 0 or EPERM with answer
// filled, else the errno of what could not be read (why says).
int Decide(int fd, unsigned long long id, std::string& why, SAnswer& answer)
{
    std::string table, utab, fstab;
    int error = FXMountTable::ReadTable(table);
    if (error != 0) {
        why = std::string("the mount table [") + kTable + "] cannot be read: " + strerror(error);
        return error;
    }
    for (const auto& record : {std::make_pair(kUtab, &utab), std::make_pair(kFstab, &fstab)}) {
        error = ReadBounded(record.first, kMostRecordBytes, *record.second);
        if (error != 0 && error != ENOENT) {
            why = std::string("[") + record.first + "], which says who may mount what, cannot be read: " +
                  strerror(error);
            return error;
        }
    }
    SJudging judging;
    Fill(judging, table, utab, fstab);
    judging.lookAtDevices = true;
    judging.held = fd;
    judging.heldMount = id;
    OwnMounts(judging);
    judging.vouched = VouchedSetting();
    error = Judge(judging, id, why, &answer.medium);
    if (error != 0 && error != EPERM) return error;
    answer.why = error == 0 ? std::string() : why;
    answer.seen = std::make_shared<const std::vector<SSeen>>(std::move(judging.seen));
    answer.setting = judging.vouched;
    answer.job = g_job.load(std::memory_order_relaxed);
    answer.vouched = std::make_shared<const std::vector<std::string>>(std::move(judging.vouchedUsed));
    return error;
}

// An answer found in known's map (by key), taken where it still holds:
// true with the answer in answer. A refusal, or a belief the
// administrator's setting gave, holds while the setting is as it was.
bool KeptAnswer(SKnown& known, std::unordered_map<unsigned long long, SAnswer>& map, unsigned long long key,
                SAnswer& answer, bool byId = false)
{
    unsigned long long changes = 0;
    {
        std::lock_guard<std::mutex> hold(known.lock);
        if (byId) ForgetIfTableChanged(known);
        auto found = map.find(key);
        if (found == map.end()) return false;
        answer = found->second;
        if (!answer.why.empty() && answer.job != g_job.load(std::memory_order_relaxed)) return false;
        if (answer.why.empty() && !answer.seen->empty()) changes = Changes(known);
    }
    if ((!answer.why.empty() || !answer.vouched->empty()) && VouchedSetting() != answer.setting) return false;
    if (!answer.why.empty() || answer.seen->empty()) return true;
    // What the watch reported may be anything of what the belief rests on:
    // it is judged again.
    if (answer.watched) return changes == answer.verified;
    return StillAsSeen(*answer.seen);
}

// The administrator's vouching the answer rests on, said once a job.
void SayVouched(SKnown& known, const SAnswer& answer)
{
    if (answer.vouched->empty()) return;
    const unsigned long long job = g_job.load(std::memory_order_relaxed) + 1;
    for (const std::string& mount : *answer.vouched) {
        {
            std::lock_guard<std::mutex> hold(known.lock);
            unsigned long long& at = known.said[mount];
            if (at == job) continue;
            at = job;
        }
        Say("The file system " + mount + " is believed as the administrator vouches for it (setting " +
            kVouchedSetting + " of section " + kSettingsSection + ")");
    }
}

int Answered(SKnown& known, const SAnswer& answer, std::string& why, std::vector<SSeen>* collect, bool* medium)
{
    SayVouched(known, answer);
    why = answer.why;
    if (medium != nullptr) *medium = answer.medium;
    if (collect != nullptr)
        for (const SSeen& one : *answer.seen) Remember(*collect, one);
    return why.empty() ? 0 : EPERM;
}

// CheckMounter, adding what the answer believed to collect (where given):
// a judgement that believes a mount by another (a loop device's backing
// file, an overlay's layer) looks at it again too.
int Check(int fd, std::string& why, std::vector<SSeen>* collect, bool* medium, const struct statx* made)
{
    if (medium != nullptr) *medium = false;
    if (t_depth >= kMostDepth) {
        why = "it lies below file systems stacked too deep to be judged";
        return EPERM;
    }
    struct SDeeper {
        SDeeper() { ++t_depth; }
        ~SDeeper() { --t_depth; }
    } deeper;
    SKnown& known = Known();
    SAnswer answer;
    if (g_unique.load(std::memory_order_relaxed) != 0) {
        // A FUSE daemon may refuse root even a status (no allow_other): the
        // mount id is then read from /proc, which asks no file system.
        struct statx status;
        const bool given = made != nullptr && (made->stx_mask & kStatxMntIdUnique) != 0;
        if (given) status = *made;
        const bool statted = given || statx(fd, "", kStatxFlags, kStatxMntIdUnique, &status) == 0;
        if (statted && (status.stx_mask & kStatxMntIdUnique) != 0) {
            g_unique.store(1, std::memory_order_relaxed);
            const unsigned long long unique = status.stx_mnt_id;
            if (KeptAnswer(known, known.byUnique, unique, answer)) return Answered(known, answer, why, collect, medium);
            // The descriptor holds its mount: its id stays its own while
            // the table is read.
            unsigned long long id = 0;
            int error = MountId(fd, id);
            if (error != 0) {
                why = std::string("its mount cannot be told: ") + strerror(error);
                return error;
            }
            answer = SAnswer();
            error = Decide(fd, id, why, answer);
            if (error == 0) error = Watched(known, fd, id, why, answer);
            if (error != 0 && error != EPERM) return error;
            {
                std::lock_guard<std::mutex> hold(known.lock);
                if (known.byUnique.size() >= kMostKept) known.byUnique.clear();
                known.byUnique[unique] = answer;
            }
            return Answered(known, answer, why, collect, medium);
        }
        if (statted) g_unique.store(0, std::memory_order_relaxed);
    }
    unsigned long long id = 0;
    int error = MountId(fd, id);
    if (error != 0) {
        why = std::string("its mount cannot be told: ") + strerror(error);
        return error;
    }
    if (KeptAnswer(known, known.byId, id, answer, true)) return Answered(known, answer, why, collect, medium);
    // The poll came before this read: a change after it is reported by the
    // next poll, which forgets what this read found.
    answer = SAnswer();
    error = Decide(fd, id, why, answer);
    if (error == 0) error = Watched(known, fd, id, why, answer);
    if (error != 0 && error != EPERM) return error;
    {
        std::lock_guard<std::mutex> hold(known.lock);
        if (known.table >= 0) {
            if (known.byId.size() >= kMostKept) known.byId.clear();
            known.byId[id] = answer;
        }
    }
    return Answered(known, answer, why, collect, medium);
}

} // namespace

namespace FXMountInfo {

int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why, const std::string& utab,
               const std::string& fstab)
{
    SJudging judging;
    Fill(judging, table, utab, fstab);
    return Judge(judging, mountId, why);
}

int CheckMounter(int fd, std::string& why, bool* linksStayInside) { return Check(fd, why, nullptr, linksStayInside); }

int CheckMounterOf(int fd, const struct statx& made, std::string& why, bool* linksStayInside)
{
    return Check(fd, why, nullptr, linksStayInside, &made);
}

void NewJob() { g_job.fetch_add(1, std::memory_order_relaxed); }

bool Vouches(const std::string& setting, const std::string& point, unsigned major, unsigned minor)
{
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    for (size_t pos = 0; pos <= setting.size();) {
        size_t end = setting.find(',', pos);
        if (end == std::string::npos) end = setting.size();
        std::string item = setting.substr(pos, end - pos);
        pos = end + 1;
        const size_t blank = item.find_first_not_of(" \t");
        item = blank == std::string::npos ? std::string() : item.substr(blank);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
        const size_t equals = item.rfind('=');
        if (equals == std::string::npos || item.substr(equals + 1) != device) continue;
        // Spelled as mountpoint(1) takes it: repeated slashes, "." and a
        // trailing "/" name the same folder; a ".." (whose start a link may
        // decide) or a relative point names none for sure.
        const std::string named = item.substr(0, equals);
        if (!named.empty() && named[0] == '/' && ("/" + named + "/").find("/../") == std::string::npos &&
            FXMountTable::ServedAt(named, point))
            return true;
    }
    return false;
}

void UseSettings(std::function<std::string(const char* section, const char* name)> read,
                 std::function<void(const std::string& text)> say)
{
    SSettings& settings = Settings();
    std::lock_guard<std::mutex> hold(settings.lock);
    settings.read = [read] { return read ? read(kSettingsSection, kVouchedSetting) : std::string(); };
    settings.say = std::move(say);
}

} // namespace FXMountInfo
