// What the restore makes takes nothing from its folder. A new item carries
// the rights its backup gives and no other, yet the kernel hands it what its
// folder holds: a folder's default ACL becomes the item's access ACL (and a
// new folder's default ACL), which the mode step, widening the mask, would
// open to whoever the folder's owner named there; a set-group-id folder
// gives the item its own group, which an owner step that keeps the group
// (chown_long(path, 0, -1)) and the mode step then open to that group, and a
// new folder its set-group-id bit, which hands that group on below.
//
// So everything that makes an item (the data step and the temporary it
// renames into place, the writing calls, RecordWrittenFile for the file,
// FIFO or device the caller made, the folders the walks make) applies one
// rule, through the item's descriptor, right after it is made and before
// its first byte:
// - no access ACL and, for a folder, no default ACL taken from the folder,
//   unless the folder lends its default ACL: one of root's or the service
//   user's that the job did not make (only they could have set that ACL
//   there: an administrator's choice for the destination, which stays), or
//   one the job made, root's or the service user's, that kept at its making
//   the default ACL such a folder lent it (so the administrator's reaches
//   every level the job makes below), until the backup's ACL step reaches
//   it: its default ACL is then the backup's for that folder, not for what
//   the restore makes in it. A folder the job made lends nothing once it is
//   found another user's (its owner could have changed the ACL), nor where
//   its folder lent it nothing;
// - the job's own group (the process's effective group) where the folder
//   gave another;
// - no set-group-id bit on a folder made;
// - owner-only permission bits until the mode step: the mode it was made
//   with, less the umask where the kernel applied none (it applies none
//   where a default ACL is inherited), less every bit for the group and
//   others.
// A FIFO or a device follows it as a file does (never opened: see EItem):
// the backup holds no ACL block of one that had none, so no ACL step would
// take off what it inherited. A link takes none of this from its
// folder that matters (no ACL, its mode unused); symlink_long gives it its
// owner and group as it is made.
#pragma once

#include "filemeta/RestoreJob.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace RestoreMadeItem {

// What was made: a regular file (a descriptor open for reading or writing,
// or any descriptor of it, O_PATH included, with kFileByPath), a folder
// (any descriptor, O_PATH included), or a FIFO or a device (any
// descriptor, O_PATH included: it is never opened, which could wait for a
// writer or act on the device; its calls name it by the kernel's link to
// the descriptor's inode).
enum class EItem { kFile, kFileByPath, kFolder, kSpecial };

// Makes the item held by item, just made at path (absolute, no trailing
// "/") in the folder held by folder (any descriptor), take nothing from that
// folder, as the rule above says. made: the mode it was made with.
// folderStatus, itemStatus, when given, are their status as the caller's
// step read them (after the item was made); job, when given, is the job
// that made the item (without one, no folder counts as made by a job). 0,
// or -1 with errno (logged with path): the item then keeps what it took,
// with the owner-only mode it was made with, and the caller gives it up;
// EPERM where its file system keeps what the group or others may do
// however it is changed (a mode, or an ACL it answers removed: vfat or
// exfat with "umask=000,quiet"), so that the caller removes it before
// anything is put in it.
// May run on several threads at once (the umask is read, never changed).
// lacksDefaultAcl (a file's, when given): true on entry where the folder is
// known to hold no default ACL (CRestoreJob::KeepFolder: the file made
// before it there took none, the folder is root's or the service user's,
// who alone could have given it one since, and no step of the job reached
// it since), so the file took no ACL from it and is not looked at for one;
// on return, whether the file holds none from the folder.
// keptLent (a folder's, when given): on return, whether the item keeps a
// default ACL its folder lent it, which a folder made then lends on
// (CRestoreJob::RecordFolder); one look at it, where its folder lends.
int TakeNothingFromFolder(CRestoreJob* job, int folder, int item, EItem kind, mode_t made, const std::string& path,
                          const struct stat* folderStatus = nullptr, const struct stat* itemStatus = nullptr,
                          bool* lacksDefaultAcl = nullptr, bool* keptLent = nullptr);

} // namespace RestoreMadeItem
