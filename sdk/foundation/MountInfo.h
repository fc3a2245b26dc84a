// Who mounted the file system that holds a descriptor, as a process running
// as root among other users must know it before it walks into a folder: a
// FUSE file system answers whatever its daemon says (owners, modes, link
// counts, where a link leads, what a write does), so one that a user other
// than root or the effective user mounted (its "user_id=" option) is no
// place to make, follow or believe anything. The mount is found by the
// descriptor's mount id (statx STATX_MNT_ID, else "mnt_id:" of
// /proc/self/fdinfo) in /proc/self/mountinfo, it and every mount it lies
// below (its parents there): a walk from "/" crossed each of them.
//
// The answer is kept per mount: by the mount's unique id where the kernel
// gives one (never handed out again), else by its mount id only while the
// table has not changed since it was read (a mount id is given again once
// its mount is gone), as a poll of the open table tells. So a check of a
// mount seen before costs one statx. Every call may run on any thread.
#pragma once

#include <string>

namespace FXMountInfo {
// 0 when the file system of fd (any descriptor, O_PATH too) and every mount
// above it was mounted by root or the effective user, or is no FUSE file
// system; EPERM when one is a FUSE file system another user mounted, or one
// whose table entry names no mounter, or when fd's mount is not in the
// table (it was taken away); another errno when the mount cannot be told
// (no mount id, the table unreadable). why says which, for the log, e.g.
// "[/srv/pub] is a file system (fuse.python3) that user 65534 mounted,
// whose daemon answers for everything in it".
int CheckMounter(int fd, std::string& why);
// The same judgement of the mount of id mountId in a table text of the
// /proc/self/mountinfo format (for tests of the format: no cache).
int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why);
} // namespace FXMountInfo
