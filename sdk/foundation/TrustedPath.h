// Folders reached from "/" the way a process running as root among other
// users may follow them: one component at a time, O_NOFOLLOW; a link is
// followed only when no other user could have made it or moved it where it
// stands: the link and the folder holding it belong to root or the effective
// user and that folder is writable by no one else (group/other write bits
// clear). A sticky folder others can write does not do: they may move a link
// of root's in from a folder of their own (the kernel's protected-links rule
// lets root follow its own link there, and mode bits cannot tell who put it
// there). ".." and "." resolve on the folder reached (as the kernel does), a
// link's target is walked by the same rule (absolute: from "/"), at most 40
// links. A caller may refuse more links (its own: ones whose target it did
// not choose). Nor does a walk enter a file system that FXMountInfo::
// CheckMounter does not believe (asked where the walk enters another file
// system and of the folder reached): a FUSE file system another user
// mounted reports any owner, mode or link it likes, and one whose bytes
// another user could have written holds whatever they wrote; such a walk
// ends with EPERM. A link on a medium whose content may have been made
// elsewhere (FXMountInfo::CheckMounter's linksStayInside: a removable
// device, a loop device over an image) is its maker's, whoever owns it
// there: the walk it leads must end inside that mount, else ELOOP.
//
// Nothing is cached but what FXMountInfo keeps of each mount: every call
// walks afresh and may run on any thread.
#pragma once

#include <functional>
#include <string>

struct stat;

struct STrustedWalk {
    int fd = -1;      // O_PATH|O_DIRECTORY|O_CLOEXEC descriptor of the deepest folder reached (caller closes)
    std::string rest; // the components of path below it that do not exist ("" when path was reached whole), joined by "/"
    int error = 0;    // 0, or errno: ELOOP a link refused by the rule, ENOTDIR something else than a folder in the way,
                      // EPERM a file system not believed, ...
    std::string why;  // for the log when error != 0: what stood where, e.g. "[/home/u] is a link of user 65534"
};

namespace FXTrustedPath {
// A caller's refusal of a link the rule would follow, asked with the link's
// O_PATH descriptor and status: why it is refused (e.g. "is a link this
// restore made"), or "" to follow it.
using FRefuseLink = std::function<std::string(int linkFd, const struct stat& status)>;
// Walks path (absolute) as far as it exists. error != 0 only for what stands
// in the way (never for a missing component, which goes to rest); fd is -1
// then. A relative path is EINVAL. A link refuse answers for is ELOOP, its
// why "[link] " and the answer.
STrustedWalk Walk(const std::string& path, const FRefuseLink& refuse = nullptr);
// The folder at path, which must exist whole: its descriptor, or -1 with
// errno (why filled when given; ENOENT names the first missing component).
int OpenFolder(const std::string& path, std::string* why = nullptr);
// Whether user is root or the effective user: the only users whose links
// and folders the rule trusts.
bool IsTrustedUser(unsigned user);
// Whether no user but root and the effective user can rename, replace or
// remove a name of root's or the effective user's in a folder of owner
// folderOwner and mode folderMode (in a sticky folder others may add names
// of their own, never take one): it answers for a name the caller knows to
// be its own, never for who put what it finds at a name (see MayFollow).
bool OnlyTrustedMayRename(unsigned folderOwner, unsigned folderMode);
// Whether a link with owner linkOwner in a folder of owner folderOwner and
// mode folderMode may be followed by the rule above: no other user could
// have put it there, so a sticky folder others can write never does.
bool MayFollow(unsigned linkOwner, unsigned folderOwner, unsigned folderMode);
} // namespace FXTrustedPath
