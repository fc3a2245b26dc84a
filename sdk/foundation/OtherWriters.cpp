/*
 * Tells whether someone outside the caller's trusted users and groups may write the file behind a
 * descriptor, as a reason text that is empty when none is found. The owner and the write bit for
 * others are judged first, then ACLs; the group bit of the mode counts only where the file has no
 * POSIX ACL. What cannot be read yields a reason too, so a failure is never taken for a yes.
 */
#include "foundation/OtherWriters.h"

#include "foundation/PosixAcl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool TrustsUser(const FXOtherWriters::STrusted& trusted, const struct stat& status, unsigned uid)
{
    // Without a predicate only root and, where the owner flag is set, the file's owner pass.
    return uid == 0 || (trusted.owner && uid == status.st_uid) || (trusted.user != nullptr && trusted.user(uid));
}

bool TrustsGroup(const FXOtherWriters::STrusted& trusted, unsigned gid)
{
    // Group 0 gets no exception here, unlike user 0 above.
    return trusted.group != nullptr && trusted.group(gid);
}

bool Absent(int error) { return error == ENODATA || error == EOPNOTSUPP || error == ENOTSUP; }

} // namespace

std::string FXOtherWriters::Of(int fd, const struct stat& status, unsigned mode, const STrusted& trusted)
{
    if (!TrustsUser(trusted, status, status.st_uid)) return "user " + std::to_string(status.st_uid) + " owns it";
    if ((mode & S_IWOTH) != 0) return "every user may write it";
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // Another form of ACL decides access whatever the mode says.
    char probe[1];
    // Size 0 asks only for the attribute's length, so nothing is written to the buffer.
    if (getxattr(name.c_str(), "system.nfs4_acl", probe, 0) >= 0)
        return "it has an ACL of another form, which may let another user write it";
    if (!Absent(errno))
        return std::string("its ACL of another form cannot be looked for (") + strerror(errno) +
               "), and it may let another user write it";
    // A 4-byte header and 64 entries of 8 bytes, 516 bytes in all; a longer ACL gives ERANGE and
    // is read again at its own size. If it grows between those two calls, the second read fails
    // and the error is reported below.
    unsigned char acl[4 + 8 * 64];
    std::vector<unsigned char> large;
    ssize_t size = getxattr(name.c_str(), "system.posix_acl_access", acl, sizeof acl);
    const unsigned char* value = acl;
    if (size < 0 && errno == ERANGE) {
        const ssize_t wanted = getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0);
        if (wanted > 0) {
            large.resize(static_cast<size_t>(wanted));
            size = getxattr(name.c_str(), "system.posix_acl_access", large.data(), large.size());
            value = large.data();
        }
    }
    if (size < 0 && !Absent(errno))
        return std::string("its ACL cannot be read (") + strerror(errno) + "), and it may let another user write it";
    if (size < 0) {
        if ((mode & S_IWGRP) != 0 && !TrustsGroup(trusted, status.st_gid))
            return "group " + std::to_string(status.st_gid) + " may write it";
        return std::string();
    }
    std::vector<FXPosixAcl::SEntry> entries;
    if (!FXPosixAcl::Entries(value, static_cast<size_t>(size), entries))
        return "its ACL cannot be read, and it may let another user write it";
    // The mask bounds every named entry and the group's; the group bits of
    // the mode given are the mask it has then.
    bool masked = false;
    unsigned mask = 07;
    // The mask is sought in a pass of its own, as named entries stand before it in the list.
    for (const FXPosixAcl::SEntry& entry : entries)
        if (entry.tag == FXPosixAcl::kMask) {
            masked = true;
            // Bits of either mask count: an ACL mask of 4 with mode 0664 gives 4 | 6 = 6, so a
            // named user's 6 still grants writing.
            mask = entry.permissions | ((mode >> 3) & 07);
        }
    for (const FXPosixAcl::SEntry& entry : entries) {
        const unsigned granted = entry.permissions & (masked ? mask : 07u);
        if ((granted & 02) == 0) continue;
        if (entry.tag == FXPosixAcl::kUser && !TrustsUser(trusted, status, entry.id))
            return "its ACL lets user " + std::to_string(entry.id) + " write it";
        const unsigned group = entry.tag == FXPosixAcl::kGroupObj ? status.st_gid : entry.id;
        if ((entry.tag == FXPosixAcl::kGroupObj || entry.tag == FXPosixAcl::kGroup) && !TrustsGroup(trusted, group))
            return "its ACL lets group " + std::to_string(group) + " write it";
    }
    return std::string();
}
