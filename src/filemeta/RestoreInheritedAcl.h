// What a new item of the restore's inherits from its folder: a folder's
// default ACL becomes the access ACL (and, for a folder, the default ACL) of
// each item made in it, and the mode step, which widens the mask, would then
// open the item to whoever the folder's owner named there. An item the
// restore makes carries the rights its backup gives and no other: right
// after it is made, before its first byte, what it inherited is removed
// through its descriptor, unless the folder is root's or the service
// user's (only they could have set that ACL: an administrator's choice for
// the destination, which stays).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace RestoreInheritedAcl {

// What was made: a file (its descriptor open for writing) or a folder (any
// descriptor, O_PATH included).
enum class EItem { kFile, kFolder };

// Removes the access ACL (and a folder's default ACL) that the item held
// by item, just made in the folder held by folder (any descriptor), took
// from that folder, unless the folder is root's or the service user's. The
// item then gets the mode it would have had without them: made, less the
// process's umask (the kernel applies none where a default ACL is
// inherited). 0, or -1 with errno (logged with path): the item then keeps
// what it inherited, with the mask it was made with (no right beyond the
// owner's for the data step's mode), and the caller gives it up.
// folderStatus, when given, is the folder's status as the caller's step
// read it.
int Remove(int folder, int item, EItem kind, mode_t made, const std::string& path,
           const struct stat* folderStatus = nullptr);

} // namespace RestoreInheritedAcl
