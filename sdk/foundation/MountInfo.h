// Who mounted the file system that holds a descriptor, as a process running
// as root among other users must know it before it walks into a folder: a
// FUSE file system answers whatever its daemon says (owners, modes, link
// counts, where a link leads, what a write does), so one that a user other
// than root or the effective user mounted (its "user_id=" option) is no
// place to make, follow or believe anything. Nor is any file system whose
// bytes such a user may write: one on a block device whose node they may
// write (its owner, mode and ACL), on a loop device whose backing file they
// may write (found by the identity the device gives; refused where it
// cannot be found), or one that mount(8), which is setuid and so leaves the
// kernel's table naming root, recorded as mounted for them
// (/run/mount/utab, "user=" of a "user" or "owner" line of /etc/fstab).
// What stays believed: file systems whose bytes only root (or the effective
// user) controls, and a network file system, which answers for its
// server's users. The mount is found by the
// descriptor's mount id (statx STATX_MNT_ID, else "mnt_id:" of
// /proc/self/fdinfo) in /proc/self/mountinfo, it and every mount it lies
// below (its parents there): a walk from "/" crossed each of them.
//
// The answer is kept per mount, as judged when the mount was first seen (a
// device node's or backing file's rights are root's to change): by the
// mount's unique id where the kernel
// gives one (never handed out again), else by its mount id only while the
// table has not changed since it was read (a mount id is given again once
// its mount is gone), as a poll of the open table tells. So a check of a
// mount seen before costs one statx. Every call may run on any thread.
#pragma once

#include <string>

namespace FXMountInfo {
// 0 when the file system of fd (any descriptor, O_PATH too) and every mount
// above it is one whose bytes only root or the effective user controls, or
// a FUSE file system one of them mounted; EPERM when one is a FUSE file
// system another user mounted, or one whose table entry names no mounter,
// or a file system another user mounted or may write the bytes of (above),
// or when fd's mount is not in the table (it was taken away); another errno
// when the mount cannot be told (no mount id, the table or mount(8)'s
// record unreadable). why says which, for the log, e.g. "[/srv/pub] is a
// file system (fuse.python3) that user 65534 mounted, whose daemon answers
// for everything in it".
int CheckMounter(int fd, std::string& why);
// The same judgement of the mount of id mountId in a table text of the
// /proc/self/mountinfo format and a text of mount(8)'s record (for tests of
// the formats: no cache, no device looked at).
int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why,
               const std::string& utab = std::string());
} // namespace FXMountInfo
