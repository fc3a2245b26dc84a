// File operations on paths longer than the system takes in one call: the
// handler reaches the file's folder by descriptor, in chunks as long as the
// system accepts (it cuts a path only where the system refuses it with
// ENAMETOOLONG), and makes the call on the last component relative to that
// descriptor. chdir_long alone moves the process's working directory there
// instead, keeping a descriptor of every folder it left.
//
// The handler is one process-wide object bound to the thread identity that
// made it (kxthread_get_main_thread_pid); calls from any other identity are
// refused. Paths are absolute.
//
// Threads: every file operation below may run on several threads of that
// identity at once, each answering for its caller's path: none moves the
// working directory or shares a walk with another thread (the read calls
// keep their folders per thread, see the read calls). chdir_long and
// JumpToDir move the one working directory of the process, for all its
// threads: their walk (the current path and the stack, m_walkLock) takes
// one call at a time, and the working directory is the last call's; only
// one thread may rely on it for relative paths, and nothing else in the
// process may change it while it does. FindCommonPath measures against
// that walk.
//
// The restore's steps (the data step, owner, mode, times, the writing calls,
// and the ACL helper and folder-time handler through the static calls) act
// within a restore job (filemeta/RestoreJob.h), one per destination (and
// effective user: a step under another takes a job of its own): a step
// that names a destination takes its job; any other takes the job whose
// destination is the deepest that holds the step's path, else the whole
// tree's. So several restores into several destinations, on several threads,
// keep their own records. A job begins when its destination is named
// (SetJobDestination, or the destination argument of openRestoreFile_long,
// CreateDirsIteratively_Long, OpenRestoredItem, SetRestoredTimes; with none
// named, at the first step, for the whole tree). Every call that names a
// destination walks it afresh: the job goes on while the name leads to the
// folder it holds, else a new job begins at what it leads to now. A job ends
// with EndJob(destination); EndJob(), SetJobDestination("") and
// ReleaseHandler end every job of the process: the handler is one for every
// thread, so a process that runs several restores at once releases it (and
// ends them all) when the last is done, and ends each before with its
// destination. Destinations are absolute paths; kNoDestination ("") names
// none (the job is found by the path); "/" names the whole tree, a restore
// in place. A walk from "/" follows a link only by the rule of FXTrustedPath
// (never one in a sticky folder others can write) and never a link of the
// job's own (symlink_long, RecordWrittenFile): its target is the backup's.
//
// The data step holds the file it made open (O_PATH; for reading in a
// folder where no other user can put anything, which its next steps then
// act on once its name is seen to lead to it) within one budget of kept
// descriptors for the process, taken from RLIMIT_NOFILE and shared by every
// job and the read calls (the oldest held file of any job given back
// first), and the job remembers every file it made, one record a path
// whichever thread made it, for its whole life: a file's owner, mode, ACL
// and time steps may come in any order after its data, on any thread. The
// writing calls hold and remember the file they open as the data step does.
// Every identity the job records or compares carries the generation (ext4,
// xfs, btrfs) and the birth time where the file system keeps them; where it
// keeps neither, an item the job does not hold open is judged as one it did
// not make (a step that would grant a right on it passes only where no other
// user could have put it there, as in a folder the job made that no other
// user can write). Folders are remembered for the job's life. A restore
// whose threads share a destination and end their parts each on its own
// names it with SetJobDestination on each of those threads: EndJob(destination)
// ends the job with the last of them (see filemeta/RestoreJob.h).
//
// The rule every step follows: no step gives any user a right over a file
// or folder (its data, its ownership, a set-id bit, a capability) that they
// did not have, unless the job can tell that the item is the one it is for:
// one it made or opened at that name (or was told the caller wrote,
// RecordWrittenFile), or one it finds where no other user could have moved
// it (each folder up from it root's or the service user's and writable by
// no one else, or sticky with the item root's, but for the item's own
// folder unless the item is a folder no one else can write). In a sticky
// folder others can write (/tmp) anyone may move a file of root's they can
// rename to a free name, so an in-place restore of such a file restores its
// data again: its steps then act on the file the data step made. A step its
// owner could have made on their own item (their ownership kept, no
// set-group-id bit for a group they are not in, no capability) passes on an
// item of theirs where it widens nothing (times, bits taken away); one that
// widens it (bits for its group or others, a set-id bit, an ACL entry that
// gives anyone a right, another group of theirs) passes only where no other
// user could have put it at its name (their own folders counting as root's),
// or where the job's own owner step gave it away from root or the service
// user: anyone who can write
// a folder can move a third user's file into it at a name of their backup.
// An item at a name where the job made another is refused whatever the
// step; an item the job holds under another name only takes what grants
// nothing. A regular file the job did not make that has another name takes
// no step (that name can lie anywhere) but what its owner, another user,
// could do themselves (no set-id bit), unless it lies where no other user
// could have put it, a sticky folder not counting. Nothing is made in,
// followed on or believed of a file system FXMountInfo does not believe: a
// FUSE file system that a user other than root or the service user mounted
// (its daemon answers for every owner and link there), one whose bytes
// another user could have written or chosen. A file its file system makes
// another user's (root squash) takes no data. Every refusal is EPERM, logged with what and
// why.
//
// What the restore makes takes nothing from its folder: an item it makes
// carries the rights its backup gives and no other. Everything that makes
// an item (the data step and the temporary it renames into place, the
// writing calls, RecordWrittenFile for the file the caller made, the
// folders the walks make) gives it, through its descriptor, before its
// first byte: no access or default ACL from its folder (a folder's default
// ACL would land on it, and the mode step, which widens the mask, would
// open it to whoever the folder's owner named there), unless the folder is
// root's or the service user's and the job did not make it (only they could
// have set it: an administrator's choice for the destination, which stays),
// or a folder of root's or the service user's that the job made and that
// took such a default ACL at its making, which it lends on to every level
// made below until the ACL helper's step reaches it (what the backup gives
// a folder is the backup's for that folder, not for what is made in it) or
// another user is found to own it; the job's own
// group where a set-group-id folder gave its own (an owner step that keeps
// the group, chown_long(path, 0, -1), would leave it that group's); no
// set-group-id bit on a folder made; owner-only permission bits until the
// mode step. An item that cannot be given so is given up (the step fails,
// logged; RecordWrittenFile: EPERM). symlink_long gives the link its owner
// and group as it makes it. See filemeta/RestoreMadeItem.h.
//
// The door each call takes (every call that changes an item passes one of
// them; none reaches the file system around it):
// - openRestoreFile_long: the data step (RestoreDataStep::Open), which makes
//   or replaces a file of the job's own, or resumes one by its own rule.
// - open_long, creat_long, truncate_long, fopen_long when they change the
//   file: RestoreDataStep::OpenForCall; a new or replacing file is the
//   job's, one taken as it stands passes RestoreMetadataStep::MayAct
//   (kData).
// - chown_long, chmod_long, lchown_long, utime_long, SetRestoredTimes, and
//   the ACL helper's ACL, attribute and capability steps: MayAct with what
//   the step would grant (lchown_long giving a link to root or the service
//   user: only the link the job made at that name).
// - symlink_long: RestoreMetadataStep::MakeLink, which makes a new link of
//   the job's own and changes nothing that stands at the name.
// - RecordWrittenFile: RestoreMetadataStep::RecordWritten (the file written,
//   at its name, of one name).
// - CreateDirsIteratively_Long, SetJobDestination: the job's walks
//   (RestoreWalk), which make folders of the job's own.
// - stat_long, lstat_long, readlink_long, statfs_long, opendir_long, and
//   open_long and fopen_long when they only read: change nothing.
#pragma once

#include "filemeta/RestoreJob.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <mutex>
#include <stack>
#include <string>
#include <utime.h>

class KxLongPathHandler {
public:
    // One chunk entered, and a descriptor of the folder it was entered from.
    struct WorkingPath {
        std::string path;
        int fd = -1;
    };

    // The handler, made on first use (by whichever thread asks first: threads
    // that ask at once get the same one); null in archive-index mode or for
    // another thread identity.
    static KxLongPathHandler* GetHandler();
    // Destroys the handler: the process goes back to the working directory it
    // had when the handler was made. Every restore job ends with it (see
    // above: the handler is every thread's).
    static void ReleaseHandler();
    static void setIsArchiveIndex(bool archiveIndex);
    static bool getIsArchiveIndex();

    // 0 when the working directory is dir; -1 or a positive errno otherwise.
    // Moves the process's working directory (see Threads above).
    int chdir_long(const std::string& dir);
    // The chunked walk from the present working directory.
    int JumpToDir(std::string path);
    int FindCommonPath(const std::string& target);
    // Makes every missing folder of path (mode 0700); 1 when all exist
    // afterwards, else 0. Each folder made is recorded in created (true).
    // The restore's destination is the job's (a destination named here is
    // named for the job, made when missing); below it the path is walked
    // one component at a time by descriptor and a link in the way fails the
    // call (ELOOP), so that no folder is made outside the destination. With
    // the whole tree as the job's ("/", or none named), or for a path
    // outside a destination not named here, the walk starts at "/" and
    // follows only the links FXTrustedPath allows. A folder made is the
    // job's until it ends; an existing one reached is the job's only where
    // no other user could have put it at its name (else each later step on
    // it is judged by what it would grant), and one the job holds at another
    // name, or found where the job knows another, is refused (EPERM,
    // logged). The working directory is never moved.
    static int CreateDirsIteratively_Long(char* path, std::map<std::string, bool>* created,
                                          const std::string& destination = CRestoreJob::kNoDestination);
    void StripTrailingSlash(const std::string& in, std::string& out);

    // The calls that write, empty, create or change a file (open_long with
    // O_WRONLY, O_RDWR, O_CREAT or O_TRUNC, creat_long, truncate_long,
    // fopen_long with "w", "a" or "+") reach its folder as the restore's
    // data step does, by descriptor, whatever the path's length: from the
    // job's destination with no link below it when the path lies there,
    // else from "/" by the rule of FXTrustedPath; never through a link at
    // the name (ELOOP). The working directory is not moved. They follow the
    // data step's rule. A missing file (O_CREAT) is made O_CREAT|O_EXCL
    // |O_NOFOLLOW as the job's, with the owner's bits of the caller's mode
    // alone (creat_long(path, 0640) makes 0600; fopen_long makes 0600): the
    // group's and others' bits, a set-id and the sticky bit are the mode
    // step's to grant, and a descriptor opened before it would read the
    // bytes written later. A truncating call (O_TRUNC, creat_long, "w") puts in
    // place of a regular file at the name a new file of the job's, as
    // openRestoreFile_long with truncate does (with the owner's bits of the
    // caller's mode, or 01600 without O_CREAT): what stood there keeps its
    // bytes. A call that
    // writes into the file as it stands (no O_TRUNC: "a", "r+", O_WRONLY or
    // O_RDWR alone, and truncate_long) takes only a regular file of one
    // name that is the job's own item at that name, or one that lies where
    // no other user could have moved it (a sticky folder others can write
    // not counting); anything else is refused (EPERM, logged with what and
    // why), as is a FIFO, a device or a folder at the name (EINVAL), so
    // that no call blocks. The file taken or made is recorded for the later
    // steps.
    //
    // The calls that only read (stat_long, lstat_long, readlink_long,
    // statfs_long, opendir_long, and open_long and fopen_long without those
    // flags or modes) reach the folder as the writing calls do (from the
    // job's destination with no link below it when the path lies there,
    // else from "/" by the rule of FXTrustedPath; a link on the way that
    // the walk may not follow fails the call, ELOOP, logged), then make the
    // call on the name with openat, fstatat, readlinkat, fdopendir and
    // their kind, following a link at the name as the system call of the
    // same name does (lstat_long and readlink_long take the link itself).
    // The working directory is not moved, and they may run on several threads
    // at once: each thread keeps the last folders its own read calls reached
    // (at most 8 descriptors, closed when the thread ends, or once the handler
    // is released: the releasing thread's at once, another thread's at its next
    // read call; see KxLongPathHandlerPrivate.h), for the caller they were
    // reached for (its override of permission bits, CAP_DAC_READ_SEARCH or
    // CAP_DAC_OVERRIDE, else its effective user and group, or those setfsuid
    // and setfsgid set, and its supplementary groups): a call for any other
    // gives them up and walks afresh, as that caller may (a folder kept for
    // root opens nothing behind another user's 0700 folder to nobody after
    // seteuid, nor to root once it gave up the override). A second call in
    // the same folder walks nothing, one below or beside it walks only from the
    // folder kept; as the working directory did before, a folder kept serves
    // while the thread reads there, wherever it was moved since.
    int open_long(const std::string& path, int flags);
    int open_long(const std::string& path, int flags, unsigned mode);
    int stat_long(const std::string& path, struct stat* status);
    int lstat_long(const std::string& path, struct stat* status);
    int creat_long(const std::string& path, unsigned mode);
    int truncate_long(const std::string& path, long length);
    FILE* fopen_long(const std::string& path, const char* mode);
    // A restore's owner and mode, on the restored item itself as
    // OpenRestoredItem reaches it, by its descriptor, by the rule above.
    // chmod_long and chown_long refuse a link at the name (ELOOP);
    // lchown_long acts only on a link (anything else: EPERM) and sets the
    // link's own owner. A link's owner is what the walks trust (a link of
    // root's or the service user's may be followed, another user's never),
    // so giving a link of another user's to root or the service user is a
    // grant: it takes only the link the job made at that name with
    // symlink_long (EPERM, logged, for any other, a link the caller made or
    // recorded with RecordWrittenFile included: a caller that goes on after
    // its own symlink failed must not make another user's link root's). Any
    // other owner passes on any link, as does one that changes nothing of
    // this (a link of root's the caller made itself given to root).
    // Set-id bits (and a capability the ACL helper gives) go on only after
    // an owner step that succeeded (filemeta/RestoreGrant.h): chmod_long
    // before chown_long gives the rest of the mode, whether the job made
    // the file or found it, and chown_long puts them on after its chown;
    // chmod_long after it gives them at once. They land only where no one
    // but its owner and root may write it (mode, ACL, one name, no other
    // user owning it in this job). The job's end gives nothing: a file
    // whose owner step fails, is refused or never comes keeps none
    // (logged, counted in RunAsWithheld). chown_long makes the job's
    // only an item it did not know that it gives away from root or the
    // service user (a group changed, another user's item given on, are
    // not).
    int chmod_long(const std::string& path, unsigned mode);
    int chown_long(const std::string& path, unsigned uid, unsigned gid);
    int lchown_long(const std::string& path, unsigned uid, unsigned gid);
    // Makes the link path leading to target (the restore's link step; the
    // target is written as it is given), owned by uid and gid as it is
    // made: at a temporary name beside it, given its owner there and only
    // then put at its name, so that no link whose target another user
    // chose is ever root's at a name a walk goes through, even when the
    // run stops before its owner step. The form without an owner makes a
    // link of the service's own (its effective user and group), which a
    // later job's walks by FXTrustedPath may follow: it is only for a link
    // the backup gives root or the service user. A link of anyone else's
    // must be made with the owner form: made without it and given its
    // owner by lchown_long after, it is the service's, with a target
    // another user's backup chose, until that call, and stays so where the
    // run stops between the two (a later job's restore in place follows
    // it). In path's folder reached as the steps reach an item's
    // (OpenRestoreFolder; not made when missing), by descriptor, whatever
    // the path's length, and recorded as the job's: lchown_long may give it
    // any owner, and no walk of the job follows it, wherever it is moved
    // (its target is the backup's). What stands at the name already is
    // left alone and nothing is recorded (EEXIST); a link found at either
    // name after it was made that is not the one made is another's (EPERM,
    // nothing recorded). The working directory is not moved. 0, or -1 with
    // errno.
    int symlink_long(const std::string& path, const std::string& target);
    int symlink_long(const std::string& path, const std::string& target, unsigned uid, unsigned gid);
    // Sets the times of the file at path as SetRestoredTimes does, from the
    // job's destination; the working directory is not moved.
    int utime_long(const std::string& path, const struct utimbuf* times);
    int readlink_long(const std::string& path, char* buffer, size_t size);
    int statfs_long(const std::string& path, struct statfs* status);
    DIR* opendir_long(const std::string& path);
    // Opens a file to restore (write-only, large-file), making missing
    // folders, which are recorded in created when given. A restore writes
    // into a tree that others may be able to write: its folder is reached
    // as for CreateDirsIteratively_Long (from the job's destination, which
    // a destination named here names, with no link below it; a file outside
    // a destination named is refused, EINVAL), and the data never goes into
    // a file another user owns. A new file is made O_CREAT|O_EXCL|O_NOFOLLOW
    // with mode 01600: the sticky bit, which no other user can put on a
    // file of root's, marks a file a run of the restore made and has not
    // finished, until the mode step sets the file's own mode. With truncate,
    // a regular file at the name (another user's, one with a second name) is
    // replaced by a new file of the restore's own, made at a temporary name
    // no other user can guess beside it and renamed over it: whoever holds
    // the old one open sees none of the new data. The first data step of a
    // job in a folder it did not make removes the temporaries there of a
    // restore process that is gone. Without truncate (a resumed restore) the
    // file at the name is taken only when an earlier run of this restore
    // left it there: the file this job made at that name, or a regular file
    // of one name of root's or the effective user's with the mark, where no
    // other user could have moved it (its folder and each above it, up to
    // the destination, root's or the effective user's and writable by no
    // one else); anything else is refused (EPERM, logged with why), so that
    // the caller restores the file whole. A link at the name (ELOOP), a
    // FIFO, a device or a folder (EINVAL) is refused without being opened.
    // The file's identity is recorded for the later steps, and its folder
    // kept for them (OpenRestoredItem). The folders are reached by
    // descriptor, never by chdir, so the working directory stays where it
    // is.
    int openRestoreFile_long(const std::string& path, std::map<std::string, bool>* created, bool truncate,
                             const std::string& destination = CRestoreJob::kNoDestination);

    // The folder of a restored item as the job's steps reach it (see
    // OpenRestoredItem, which also checks the item's identity): a
    // descriptor (O_PATH) of the folder that holds path's last component,
    // whose name (for the system calls) goes to name; for the destination
    // itself, its held descriptor and the name ".". Nothing is made. A
    // relative path is walked from the working directory, no link followed.
    // -1 with errno on failure. The caller closes the descriptor; no
    // handler is needed and the working directory is not moved.
    static int OpenRestoreFolder(const std::string& path, const std::string& destination, std::string& name);
    // Sets the access and modification times (now when times is null) of
    // the item at path, reached by OpenRestoredItem (destination as it
    // takes it); a link at its name gets nothing (ELOOP). It is the
    // folder-time step: a folder is opened at once, any other item after a
    // look. 0, or -1 with errno. Thread-safe.
    static int SetRestoredTimes(const std::string& path, const struct utimbuf* times,
                                const std::string& destination = CRestoreJob::kNoDestination);
    // Names the restore job of destination (see filemeta/RestoreJob.h):
    // reached by the rule of FXTrustedPath (made when missing, below its
    // deepest existing folder, mode 0700, each folder made recorded in
    // created when given), held open, and every later step of the job
    // starts from that one descriptor, never from the name again. Named
    // again, the destination is walked afresh: the job goes on while the
    // name leads to the folder held, else a new job begins at what it leads
    // to now. Another destination begins a job of its own beside it; ""
    // ends every job (EndJob()); "/" names the whole tree's. 0, or -1 with
    // errno (logged): a destination reached through a link another user
    // could have made is refused (ELOOP). Thread-safe; the jobs are the
    // process's, whichever handler or thread names them. The calling
    // thread's stream of the job begins (ended by EndJob(destination)).
    static int SetJobDestination(const std::string& destination, std::map<std::string, bool>* created = nullptr);
    // Ends every restore job of the process: their destinations are closed
    // and their records freed; the next step begins a new one.
    static void EndJob();
    // Ends the calling thread's stream of the job of destination (as
    // SetJobDestination names it; "/" the whole tree's), and the job alone
    // when no other thread's stream of it is open, for a restore that ends
    // while others go on.
    static void EndJob(const std::string& destination);
    // The files the restore jobs of the process left without the set-id
    // bits or file capability the backup gave them (their owner step
    // failed, was refused or never came; each logged with its path), since
    // the process began.
    static size_t RunAsWithheld();
    // Where the caller wrote an item's data itself (not through
    // openRestoreFile_long or the writing calls, which record what they
    // make): records the file written through fd as the job's item at path,
    // so that the owner, mode and ACL steps take it (a link given so, by an
    // O_PATH|O_NOFOLLOW descriptor, is one no walk of the job follows;
    // lchown_long gives it to root or the service user only as it would any
    // link the job did not make). The caller makes that file new,
    // openat(folder, name, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW, 0600) in the
    // folder the job reached (OpenRestoreFolder), never by opening what
    // stands at the name, and records it before its owner and mode steps:
    // the file recorded is one the restore made, and takes nothing from its
    // folder but what RestoreMadeItem.h lets it keep (an administrator's
    // default ACL): its inherited ACL and the folder's group are taken off, its
    // group's and others' bits cleared, through fd (for a FIFO or a device,
    // held O_PATH, through the kernel's link to it, never opened), before it is
    // recorded; EPERM, logged, when that fails. path must lead to that very
    // file now, the file must have no other name (a hard link, which can lie
    // outside the destination), and it must not be an item the job holds at
    // another name (EPERM, logged). 0, or -1 with errno.
    static int RecordWrittenFile(const std::string& path, int fd);
    // The restored item at path as the job's steps reach it. Its folder:
    // from the job's destination (destination, when not empty, names the
    // job first, but is never made) with no link below it when path lies
    // there, or the folder the item's data step kept; else (the whole tree,
    // or path outside the destination) from "/" by the rule of FXTrustedPath
    // down to the item's folder. Then the item itself, never through a link
    // at its name: opened O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_NOCTTY|O_CLOEXEC
    // when it is a regular file or folder that can be opened so (byPath
    // false), else O_PATH|O_NOFOLLOW (byPath true: a link, a FIFO, a device,
    // or what may not be read; the caller names it as DescriptorName(fd)).
    // An item the job recorded at this name must be the same file (device,
    // inode, generation, birth time): another file at the name is refused
    // (EPERM, logged "[path] is not the file this restore made: nothing is
    // applied"), touching nothing. Nothing is recorded: what the caller may
    // do with an item the job does not know is the rule's. -1 with errno on
    // failure; the caller closes the fd. Thread-safe.
    static int OpenRestoredItem(const std::string& path, const std::string& destination, bool& byPath);
    // The name /proc gives the open descriptor fd ("/proc/self/fd/N"), for
    // the calls that take only a path: a link of the kernel's own to the
    // very file the descriptor holds, which no path another user can change
    // resolves through (/proc must be mounted).
    static std::string DescriptorName(int fd);

private:
    KxLongPathHandler();
    ~KxLongPathHandler();
    KxLongPathHandler(const KxLongPathHandler&) = delete;
    KxLongPathHandler& operator=(const KxLongPathHandler&) = delete;

    // The read calls' steps before the call: identity, split, the folder.
    // The calling thread's descriptor of the folder (not to be closed; see
    // filemeta/KxLongPathHandlerPrivate.h), or -1 when refused; name is the
    // last component, for the system.
    int ReadFolder(const std::string& path, std::string& name) const;
    // fopen_long for a mode that only reads.
    FILE* OpenToRead(const std::string& path, const char* mode);
    // The file at path opened with flags (and mode, for a new one) for a
    // call that changes it, reached as open_long says.
    int OpenToChange(const std::string& path, int flags, unsigned mode);
    // The family's refusals without the chdir: identity, a path with a
    // folder part.
    bool Admitted(const std::string& path) const;
    // JumpToDir with m_walkLock held.
    int JumpToDirHeld(std::string path);
    // Takes the top entry off the stack and steps back to it (m_walkLock
    // held).
    void StepBack();
    bool IsAncestorOfTarget(const std::string& dir) const;

    char m_savedDirectory[1024];
    // Guards m_currentPath and m_stack: chdir_long's walk, one call at a
    // time whichever thread makes it.
    std::mutex m_walkLock;
    std::string m_currentPath;
    std::stack<WorkingPath> m_stack;

    static KxLongPathHandler* _instance; // guarded by a lock of GetHandler's and ReleaseHandler's
    // Read by the calls of any thread, written when the handler is made.
    static std::atomic<int> _my_threadid;
    static bool isArchiveIndex;
};
