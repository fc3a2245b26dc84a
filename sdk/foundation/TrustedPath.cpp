#include "foundation/TrustedPath.h"

#include "foundation/MountInfo.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// The kernel's own limit of links on one walk.
constexpr int kMaxLinks = 40;

std::string Shown(const std::vector<std::string>& reached, const std::string& name = std::string())
{
    std::string shown;
    for (const std::string& part : reached) shown += "/" + part;
    if (!name.empty()) shown += "/" + name;
    return shown.empty() ? "/" : shown;
}

// The mount id of the item fd holds, as the kernel keeps it (no file
// system is asked).
bool MountIdOf(int fd, unsigned long long& id)
{
    struct statx status;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0) return false;
    if ((status.stx_mask & STATX_MNT_ID) == 0) {
        errno = ENOSYS;
        return false;
    }
    id = status.stx_mnt_id;
    return true;
}

void PushFront(std::deque<std::string>& pending, const std::string& path)
{
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The walk, with the path of the folder it stands in when it stops (the
// folders as reached, links resolved), for the texts of the callers.
STrustedWalk WalkShowing(const std::string& path, const FXTrustedPath::FRefuseLink& refuse, std::string& reachedShown)
{
    STrustedWalk walk;
    auto fail = [&walk](int error, std::string why) {
        if (walk.fd >= 0) close(walk.fd);
        walk.fd = -1;
        walk.rest.clear();
        walk.error = error;
        walk.why = std::move(why);
        return walk;
    };
    if (path.empty() || path[0] != '/') return fail(EINVAL, "[" + path + "] is not an absolute path");
    // A path of folders only, the common case, needs no look at owners:
    // the kernel walks it in one call. A link, a missing folder or an older
    // kernel takes the walk below.
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    // Nothing is believed of a file system another user mounted: the folder
    // reached and every mount above it (which the kernel's walk crossed).
    std::string mounted;
    // Whether the file system the walk stands on is a medium whose links
    // are its maker's: one followed from there must lead inside its mount.
    bool medium = false;
    auto mountRefused = [&mounted, &medium](int fd, const std::string& shown) {
        const int error = FXMountInfo::CheckMounter(fd, mounted, &medium);
        if (error != 0 && (mounted.empty() || mounted[0] != '[')) mounted = "[" + shown + "]: " + mounted;
        return error;
    };
    walk.fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (walk.fd >= 0) {
        if (const int error = mountRefused(walk.fd, path)) return fail(error, mounted);
        reachedShown = path;
        return walk;
    }
    std::deque<std::string> pending;
    PushFront(pending, path);
    std::vector<std::string> reached;
    walk.fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walk.fd < 0) return fail(errno, "[/] cannot be opened");
    // The mount is looked at where the walk enters another file system
    // (its device changes), not at every folder.
    struct stat rootStatus;
    if (fstat(walk.fd, &rootStatus) != 0) return fail(errno, "[/] cannot be examined");
    if (const int error = mountRefused(walk.fd, "/")) return fail(error, mounted);
    const bool rootMedium = medium;
    dev_t device = rootStatus.st_dev;
    int links = 0;
    // A link followed on a medium: the mount it must lead to, the link (for
    // the log) and how many components of the walk lie past its target.
    bool confined = false;
    unsigned long long confinedMount = 0;
    std::string confinedLink;
    size_t confinedPast = 0;
    auto ledOut = [&] {
        unsigned long long id = 0;
        return !MountIdOf(walk.fd, id) || id != confinedMount;
    };
    auto ledOutWhy = [&] {
        return "[" + confinedLink + "] is a link on a medium whose content may have been made elsewhere, which leads "
               "out of its mount: its maker chose where it leads";
    };
    while (!pending.empty()) {
        if (confined && pending.size() <= confinedPast) {
            if (ledOut()) return fail(ELOOP, ledOutWhy());
            // The caller's names after the link lead down from where it
            // led (into a mount below too, judged on its own); a ".." of
            // theirs climbs from where its maker chose, so it stays inside.
            if (std::find(pending.begin(), pending.end(), "..") == pending.end()) confined = false;
        }
        const std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // The parent of the folder reached, never of a link's name: "/"
            // is its own parent.
            int parent = openat(walk.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (parent < 0) return fail(errno, "[" + Shown(reached) + "/..] cannot be opened");
            close(walk.fd);
            walk.fd = parent;
            if (!reached.empty()) reached.pop_back();
            struct stat above;
            if (fstat(walk.fd, &above) != 0) return fail(errno, "[" + Shown(reached) + "] cannot be examined");
            if (above.st_dev != device) {
                if (const int error = mountRefused(walk.fd, Shown(reached))) return fail(error, mounted);
                device = above.st_dev;
            }
            continue;
        }
        int next = openat(walk.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno != ENOENT) return fail(errno, "[" + Shown(reached, name) + "] cannot be opened");
            walk.rest = name;
            for (const std::string& more : pending) walk.rest += "/" + more;
            break;
        }
        struct stat status;
        if (fstat(next, &status) != 0) {
            int error = errno;
            close(next);
            return fail(error, "[" + Shown(reached, name) + "] cannot be examined");
        }
        if (S_ISDIR(status.st_mode)) {
            close(walk.fd);
            walk.fd = next;
            reached.push_back(name);
            if (status.st_dev != device) {
                if (const int error = mountRefused(walk.fd, Shown(reached))) return fail(error, mounted);
                device = status.st_dev;
            }
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            close(next);
            return fail(ENOTDIR, "[" + Shown(reached, name) + "] is not a folder");
        }
        struct stat folder;
        if (fstat(walk.fd, &folder) != 0) {
            int error = errno;
            close(next);
            return fail(error, "[" + Shown(reached) + "] cannot be examined");
        }
        if (!FXTrustedPath::MayFollow(status.st_uid, folder.st_uid, folder.st_mode)) {
            close(next);
            if (!FXTrustedPath::IsTrustedUser(status.st_uid))
                return fail(ELOOP, "[" + Shown(reached, name) + "] is a link of user " + std::to_string(status.st_uid));
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folder.st_mode & 07777));
            return fail(ELOOP, "[" + Shown(reached, name) + "] is a link in [" + Shown(reached) + "], a folder of user " +
                                   std::to_string(folder.st_uid) + " with mode " + mode +
                                   " that another user could have made or moved it in");
        }
        if (refuse) {
            const std::string why = refuse(next, status);
            if (!why.empty()) {
                close(next);
                return fail(ELOOP, "[" + Shown(reached, name) + "] " + why);
            }
        }
        if (++links > kMaxLinks) {
            close(next);
            return fail(ELOOP, "[" + Shown(reached, name) + "] is one link too many on the way to [" + path + "]");
        }
        std::vector<char> target(PATH_MAX + 1);
        ssize_t length = readlinkat(next, "", target.data(), target.size());
        int error = errno;
        close(next);
        if (length < 0) return fail(error, "[" + Shown(reached, name) + "] cannot be read");
        if (static_cast<size_t>(length) >= target.size())
            return fail(ENAMETOOLONG, "[" + Shown(reached, name) + "] leads to a path too long");
        const std::string to(target.data(), static_cast<size_t>(length));
        if (to.empty()) return fail(ENOENT, "[" + Shown(reached, name) + "] is an empty link");
        if (medium && !confined) {
            confined = MountIdOf(walk.fd, confinedMount);
            if (!confined) return fail(errno, "[" + Shown(reached) + "] cannot be examined");
            confinedLink = Shown(reached, name);
            confinedPast = pending.size();
        }
        if (to[0] == '/') {
            int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) return fail(errno, "[/] cannot be opened");
            close(walk.fd);
            walk.fd = root;
            reached.clear();
            device = rootStatus.st_dev;
            medium = rootMedium;
        }
        PushFront(pending, to);
    }
    // What is missing is made below the folder reached: inside the medium's
    // mount too.
    if (confined && ledOut()) return fail(ELOOP, ledOutWhy());
    reachedShown = Shown(reached);
    return walk;
}

} // namespace

namespace FXTrustedPath {

bool IsTrustedUser(unsigned user) { return user == 0 || user == static_cast<unsigned>(geteuid()); }

namespace {

bool WritableByNoOneElse(unsigned folderOwner, unsigned folderMode)
{
    return IsTrustedUser(folderOwner) && (folderMode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool OnlyTrustedMayRename(unsigned folderOwner, unsigned folderMode)
{
    // A sticky folder's owner may still rename or replace every name in it.
    return WritableByNoOneElse(folderOwner, folderMode) || (IsTrustedUser(folderOwner) && (folderMode & S_ISVTX) != 0);
}

bool MayFollow(unsigned linkOwner, unsigned folderOwner, unsigned folderMode)
{
    // Not OnlyTrustedMayRename: in a sticky folder others may still put a
    // link of root's at a free name, moved from a folder of their own.
    return IsTrustedUser(linkOwner) && WritableByNoOneElse(folderOwner, folderMode);
}

STrustedWalk Walk(const std::string& path, const FRefuseLink& refuse)
{
    std::string reached;
    return WalkShowing(path, refuse, reached);
}

int OpenFolder(const std::string& path, std::string* why)
{
    std::string reached;
    STrustedWalk walk = WalkShowing(path, nullptr, reached);
    if (walk.error == 0 && walk.rest.empty()) return walk.fd;
    if (walk.error == 0) {
        close(walk.fd);
        walk.error = ENOENT;
        const std::string missing = walk.rest.substr(0, walk.rest.find('/'));
        walk.why = "[" + (reached == "/" ? "" : reached) + "/" + missing + "] does not exist";
    }
    if (why != nullptr) *why = walk.why;
    errno = walk.error;
    return -1;
}

} // namespace FXTrustedPath
