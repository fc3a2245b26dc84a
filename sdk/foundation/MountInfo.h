// Whether a process running as root among other users may believe the file
// system that holds a descriptor, as it must know before it walks into a
// folder. The file system of the process's own root (what "/" is to it,
// whence its program and libraries were loaded; a bind of it too) is the
// administrator's by construction and believed whatever its type or
// layers: a user who could write it runs the process already. Any other file system is believed only where its
// bytes are proven root's (or the effective user's) alone:
// - a FUSE file system only where root or the effective user mounted it
//   (its "user_id=" option): its daemon answers whatever it likes (owners,
//   modes, link counts, where a link leads, what a write does); one that
//   serves a device ("fuseblk": ntfs-3g of a stick) is judged by that
//   device as below too;
// - a file system on devices only where every device that holds its bytes
//   is proven: the device the mount table gives (for a btrfs, every member
//   device /sys/fs/btrfs lists for its source), a partition's disk, every
//   device below a stacked one ("slaves" in /sys, to the bottom) and a loop
//   device's backing file (found by the identity the device gives) with the
//   mount that holds it; each node root's or group disk's, writable by no
//   other user or group through its mode or ACL. A device with no node in
//   this /dev is one no user here can open: /sys alone tells what lies
//   below it (a loop device's backing file it cannot tell: its name there
//   is the one of the namespace that set the device up);
// - an overlay only where each of its layers is believed, reached from "/";
// - file systems whose bytes only the kernel holds (tmpfs, proc, ...) and
//   network file systems, which answer for their server's users (the
//   restore's data step refuses a file such a server makes another's);
// and never one that mount(8) recorded as mounted for another user
// (/run/mount/utab), nor one an /etc/fstab line ("user", "users", "owner",
// "group") lets users mount, or mount at its point, whatever the record
// says. Whatever cannot be examined (no /sys, a device of an unknown kind,
// members that cannot be found, a record that cannot be read) is refused,
// its reason naming the way out: the administrator's setting
// "sVouchedMounts" of section "FileSystemAgent", read at each judgement,
// "POINT=MAJOR:MINOR" items parted by ",", believes the mount at POINT while
// its device is MAJOR:MINOR (as "mountpoint -d POINT" prints it), and the
// mounts above it; its use is logged once a job (NewJob).
// The mount is found by the descriptor's mount id (statx STATX_MNT_ID, else
// "mnt_id:" of /proc/self/fdinfo) in /proc/self/mountinfo. The mount that
// holds the item is judged for its bytes; every mount above it (its parents
// there: a walk from "/" crossed each) only for what could change the walk
// to it: its mounter, or a device or file that holds its bytes proven
// another user's, not what of it could not be examined.
// A medium whose content may have been made elsewhere (a removable device
// as /sys tells, an optical disc, a loop device over an image file) may be
// root's device, so data and metadata may go there; but its links are its
// maker's: the answer says so, and a walk follows none out of it.
//
// The answer is kept per mount: by the mount's unique id where the kernel
// gives one (never handed out again), else by its mount id only while the
// table has not changed since it was read (a mount id is given again once
// its mount is gone), as a poll of the open table tells. A kept belief
// follows the nodes and files it rests on: an inotify watch of each and of
// the folder of its name (a change of owner, mode or ACL, a name made, moved
// or removed) makes the next check judge again; where no watch can be had,
// each is looked at again (its identity and ctime, which such a change
// moves) before the answer is taken. A refusal holds for the job it was
// given in (NewJob: what an administrator mended since is seen by the
// next), and, like a belief the setting gave, while the setting is as it
// was. So a check of a mount seen
// before costs one statx and, where the belief rests on nodes, one read of
// the watch. Every call may run on any thread.
#pragma once

#include <functional>
#include <string>

struct statx;

namespace FXMountInfo {
// 0 when the file system of fd (any descriptor, O_PATH too) and every mount
// above it is believed (above); EPERM when one is not, or when fd's mount is
// not in the table (it was taken away); another errno when the mount cannot
// be told (no mount id, the table, mount(8)'s record or /etc/fstab
// unreadable). why says which, for the log, e.g. "[/srv/pub] is a file
// system (fuse.python3) that user 65534 mounted, whose daemon answers for
// everything in it".
// With linksStayInside given: whether fd's file system is a medium whose
// links a walk follows only where they stay inside its mount.
int CheckMounter(int fd, std::string& why, bool* linksStayInside = nullptr);
// The statx mask of the kernel's unique mount id (Linux 6.8), for a caller
// that asks for it in a look at fd of its own.
constexpr unsigned kUniqueMountIdMask = 0x00004000U;
// CheckMounter of fd, whose statx the caller made (kUniqueMountIdMask in
// its mask, AT_STATX_DONT_SYNC among its flags, so that no file system was
// asked): no look of its own where made holds the unique mount id.
int CheckMounterOf(int fd, const struct statx& made, std::string& why, bool* linksStayInside = nullptr);
// A restore job begins: the administrator's vouching is logged again in it,
// and a mount refused before is judged again.
void NewJob();
// Whether a value of "sVouchedMounts" vouches for the mount at point (as the
// kernel's table gives it, decoded) whose device is major:minor: an item
// "POINT=MAJOR:MINOR" (blanks around it ignored) whose POINT is absolute,
// has no "..", names point's folder and whose device is printed so.
bool Vouches(const std::string& setting, const std::string& point, unsigned major, unsigned minor);
// How the platform's settings are read (read(section, name): the value, ""
// when absent) and where the use of the administrator's vouching is said:
// the layers above this one own both. Until called, no mount is vouched for.
void UseSettings(std::function<std::string(const char* section, const char* name)> read,
                 std::function<void(const std::string& text)> say);
// The same judgement of the mount of id mountId in a table text of the
// /proc/self/mountinfo format, a text of mount(8)'s record and one of
// /etc/fstab (for tests of the formats: no cache, no device looked at, so
// that what only a device would refuse is believed).
int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why,
               const std::string& utab = std::string(), const std::string& fstab = std::string());
} // namespace FXMountInfo
