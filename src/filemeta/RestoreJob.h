// The restore jobs of the process: one per destination, each holding the
// folder it restores into and knowing by identity what it made or opened
// there.
//
// Which job a step takes: a step that names a destination (the data step's
// destination argument, CreateDirsIteratively_Long's, a destination given to
// OpenRestoredItem or SetRestoredTimes) takes that destination's job; any
// other step takes the job of the deepest destination named that holds the
// path it acts on, else the whole tree's ("/", walked from "/" by the rule of
// FXTrustedPath); where destinations nest (the whole tree's holding every
// other), the deepest of those whose job made or heard of the item at the
// path. So restores into several destinations at once, on several
// threads, each keep their own records, whatever the others name.
//
// Jobs are kept by destination and effective user: a job judges by the
// user that began it (root's items and that user's are the service's), so
// a step under another effective user (a forked child that runs as another
// user, a process that changed its effective user since) takes a job of
// that user's own, begun at the same destination (walked as that user
// walks) and knowing none of the items of the other.
//
// Lifetime: a job begins when its destination is first named (SetJobDestination,
// a step naming it, KxACL::Helper::setRestoreDestination; the whole tree's
// at its first step). A destination named again, by any call, is walked
// afresh: its job goes on only while the name leads to the folder it holds
// (one look at the name: the folder is held open, so a name that leads to
// its inode leads to it; for a data step into the folder its thread kept,
// one look at that folder's name, see Serving), else a new job begins at
// what it leads to now, walked by the rule, knowing none of the items of
// the last. A job ends with End(destination) (KxLongPathHandler::EndJob
// with the destination; the destination's jobs of every effective user)
// when no other stream of it is open (below); End() (EndJob(),
// SetJobDestination(""), and the end of the long-path handler every thread
// shares, ReleaseHandler) ends every job of the process. A step in flight
// keeps the job it began with (shared ownership) while another thread ends
// it.
//
// Destinations: "" (kNoDestination) names none (the job is found by the
// path). "/" names the whole tree (a restore in place), walked from "/".
// Any other absolute path is reached by the rule of FXTrustedPath and held:
// every step below it starts from that descriptor, with no link below it.
//
// What the job knows of an item (the rule its steps follow): an item is the
// job's when the job made it, opened it for its data, reached it as a folder
// of the restore, was told the caller wrote it (RecordWritten), or gave it
// away from root or the service user with its owner step where no other
// user could have put it there, at that name (a group changed, or another
// user's item given on, makes nothing the job's); a
// later step finds there the same file or refuses. The same file: device,
// inode, generation (FS_IOC_GETVERSION: ext4, xfs, btrfs) and birth
// time, read through Identify; or, for a file the job holds open (O_PATH;
// for reading where no other user can put anything at its name, so that its
// next steps take it from there), that file, whose inode no other file can
// take meanwhile. Where the file system keeps neither a generation nor a
// birth time, an item the job does not hold open cannot be told from a file
// made later in its freed inode: it is then taken as one the job does not
// know, and a step that would grant a right on it passes only where no other
// user could have put it there (in a folder the job made, that no other user
// can write, whoever owns the folders above: IsMadeFolder). An identity the
// job holds open under another name is not taken at this one, unless it is
// a second name of it (a hard link) and the step grants nothing.
//
// Records last for the job's life, one a path whichever thread made it (a
// newer one at the path replaces it for every thread): a folder with its
// name and identity (and, made, whether it lends its default ACL:
// MadeFolderLends); a file in 12 bytes (56 bits of a hash of its path and
// a 42-bit print of its identity, both keyed by a secret of the job's, so
// that no other user can choose a path or a file that meets another's), so
// a million files cost some 14 MB. An item counts as the job's at a path
// only where its identity prints as the one recorded there, and the record
// says how the job came to know it: a file's record also keeps what its
// owner step left (OwnerStep), and a file the job does not know that an
// owner step came to gets one saying only that (it is not the job's).
// Two paths whose
// hashes meet share one record: the later forgets the earlier's file
// (whose steps are then judged as on a file the job does not know: a
// refusal at worst), and a file of the job's recorded at one that stands at
// the other is taken as the job's there too, as a file it holds open under
// another name is not. The odds: 2^-56 for two given paths, some 2^-17 for
// a pair among a million files; a file's print meets another's at 2^-42.
//
// Held descriptors (files held open, the folder each thread's last data
// step wrote into, kept for that file's steps until the thread's next data
// step, and the folders the read calls keep, KxLongPathHandlerPrivate.h)
// stay within one budget for the process, shared by every job and thread:
// a quarter of the soft RLIMIT_NOFILE as read when the last job began (4 to
// 1024), the rest left to the caller and the steps in flight. Where it is
// full, the oldest held files of any job are given back first (a sixteenth
// of the budget at once); a thread's kept folders go when the thread ends,
// a job's held files when it ends. A step on a file no longer held is
// judged by its record.
//
// Streams: a restore that shares its destination with another (several
// threads restoring into one folder, each ending when its part is done)
// names it with Begin (SetJobDestination) on each stream's thread; End
// (EndJob(destination)) on that thread ends its stream, and the job only
// with the last one open. End(destination) on a thread that began no
// stream ends the job where no stream is open. A thread that ends closes
// its stream. Steps that name the destination, and the ACL helper's
// setRestoreDestination, join its job and begin no stream.
#pragma once

#include "foundation/FileIdentity.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CRestoreGrant;
class CRestoreJobPrivate;

class CRestoreJob {
public:
    static const char* const kNoDestination; // ""

    // How a step finds the item at a name.
    enum class EStanding {
        kJobs,                 // the job made, opened or reached this very item at this name
        kAnotherStands,        // the job's item at this name was another one: refused
        kJobsUnderAnotherName, // the item is one the job holds at another name
        kUnknown,              // the job holds no record of the item
    };
    // How the job came to know an item.
    enum EHow : unsigned char {
        kMade = 1,    // made by the library (a file, a folder)
        kOpened = 2,  // an existing file opened for its data, a folder reached
        kWritten = 4, // the caller wrote it and said so
    };

    // Whether reaching a folder makes what is missing of it.
    enum class EMissing { kMake, kLeave };

    // The identity of the file fd holds (any descriptor, O_PATH too) as
    // every job records and compares it: with its generation. 0, or -1 with
    // errno.
    static int Identify(int fd, FXFileIdentity& identity, struct stat* status = nullptr);
    // The same from a statx of fd the caller made (STATX_BASIC_STATS and
    // STATX_BTIME in its mask).
    static int Identify(int fd, const struct statx& made, FXFileIdentity& identity, struct stat* status);

    // Names destination for its job (made when missing, each folder made
    // recorded in created), walked afresh: the job goes on while the name
    // leads to the folder held, else a new one begins there; the calling
    // thread's stream of it begins, unless the call only joins it (stream
    // false: the ACL helper's setRestoreDestination, named for each file).
    // "" ends every job. 0, or -1 with errno (logged): EINVAL for a
    // relative path, ELOOP for a link another user could have made on the
    // way.
    static int Begin(const std::string& destination, std::map<std::string, bool>* created, bool stream = true);
    // Ends every job.
    static void End();
    // Ends the calling thread's stream of the job of destination (as it
    // would be named; "/" the whole tree's), and the job when no other
    // stream is open.
    static void End(const std::string& destination);
    // The job that serves path (absolute): the one whose destination is the
    // deepest that holds it, else the whole tree's, begun when there is none.
    static std::shared_ptr<CRestoreJob> Current(const std::string& path);
    // The job of destination as a step names it, walked afresh (made when
    // missing with kMake); with "" the job that serves path. Null with errno
    // when refused. keptFolder (a data step's): where the calling thread's
    // last data step in the job named kept its folder for an item beside
    // path (TakeKeptFolder), one look at the name of path's folder tells
    // both that the name leads to the folder kept and, as no other user
    // can change the names that lead there from the destination held, that
    // the destination's name leads to the folder held; only root or the
    // service user could have moved the kept folder itself into another
    // folder put at the destination's name, and the file is then made
    // where its path leads, in the job that holds the folder. The status
    // found is left in *keptFolder, or keptFolder->st_nlink 0 where no such
    // look was made.
    static std::shared_ptr<CRestoreJob> Serving(const std::string& destination, const std::string& path,
                                            EMissing missing, std::map<std::string, bool>* created,
                                            struct stat* keptFolder = nullptr);

    ~CRestoreJob();
    CRestoreJob(const CRestoreJob&) = delete;
    CRestoreJob& operator=(const CRestoreJob&) = delete;

    // Whether uid is root or the service user: the effective user the job
    // began with, whom a restore running as root acts as. Asked of the
    // kernel once a job, so that one job's steps judge by one answer.
    bool IsServiceUser(uid_t uid) const;

    // The destination ("" for the whole tree, walked from "/"), as paths
    // are compared with it: absolute, no trailing "/".
    const std::string& Destination() const;
    // Its held descriptor (O_PATH), -1 for the whole tree.
    int DestinationFd() const;
    const FXFileIdentity& DestinationIdentity() const;

    // Records the file (or link) at path (absolute, no trailing "/") for the
    // job's life, in place of what any thread recorded there.
    void Record(const std::string& path, const FXFileIdentity& identity, EHow how);
    // Holds the item the calling thread recorded last, at path, open from
    // fd, a descriptor of that very file, within the budget: while it is
    // held, no other file takes its inode.
    // With closedFolder (no other user can put anything at its name in the
    // folder the thread's data step kept for it) it is held open for
    // reading, so that its next steps take it from there (LendHeld).
    // readable: a descriptor of that same file open for reading, or -1;
    // the job takes it (held, or closed).
    void HoldOpen(const std::string& path, int fd, bool closedFolder = false, int readable = -1);
    // The descriptor, open for reading, that the job holds for the file at
    // path, when found (the status of what stands at the name now) is that
    // very file, lent to the caller until ReturnHeld: no thread closes it
    // meanwhile (one the job gives up while lent is closed at its last
    // return), and the caller neither closes it nor hands it on. identity
    // gets the job's record of it. -1 else.
    int LendHeld(const std::string& path, const struct stat& found, FXFileIdentity& identity) const;
    // Gives back a descriptor LendHeld lent.
    void ReturnHeld(int fd) const;
    // Records the folder at path for the job's life. lendsDefaultAcl (a
    // folder made): it kept the default ACL its folder lent it (see
    // MadeFolderLends).
    void RecordFolder(const std::string& path, const FXFileIdentity& identity, EHow how,
                      bool lendsDefaultAcl = false);
    // How the item found at path stands; otherName gets the name the job
    // holds it under for kJobsUnderAnotherName.
    EStanding Look(const std::string& path, const FXFileIdentity& identity, std::string* otherName = nullptr) const;
    // What the job recorded of path: 0 when nothing.
    unsigned HowKnown(const std::string& path) const;
    // What the folder at path lends what the job makes in it: a folder the
    // job did not make, what its owner chose (RestoreMadeItem says whose
    // the job keeps); one it made, the default ACL it kept at its making
    // from a folder that lent it one, and nothing once the backup's ACL step
    // reached it (ForgetLentDefaultAcl) or once it is found another user's,
    // here (serviceOwned false) or by a step that reached it
    // (ForgetDefaultAcl): its owner could have changed that ACL, so it lends
    // nothing from then on, whoever owns it later.
    enum class ELends { kNotMade, kNothing, kDefaultAcl };
    ELends MadeFolderLends(const std::string& path, bool serviceOwned);
    // The backup's ACL step reached the folder of identity (and the one
    // recorded at path): whatever default ACL it holds now is the backup's
    // for it, and it lends nothing.
    void ForgetLentDefaultAcl(const std::string& path, const FXFileIdentity& identity);
    // A folder found where no other user could have moved it, remembered
    // for the job's life (its chain of folders cannot change but by root).
    void RecordTrustedFolder(const FXFileIdentity& identity);
    bool IsTrustedFolder(const FXFileIdentity& identity) const;
    // Whether identity is a folder the job made, told from any made later in
    // its inode (by its identity, or held open as a kept folder): what
    // another user could put there, they could only where they may write it.
    bool IsMadeFolder(const FXFileIdentity& identity) const;
    // A link the job made or was told the caller made, remembered for the
    // job's life: its walks follow none of them (its target is the backup's
    // or the caller's, not the system's, whoever owns the link now). One
    // identity a link, kept to the job's end: what a job keeps grows with
    // its links as with its folders.
    void RecordLink(const FXFileIdentity& identity);
    bool IsJobsLink(const FXFileIdentity& identity) const;
    // The folder the calling thread's last data step wrote its item at path
    // into, kept for that item's next steps (they act on the item it made,
    // wherever the folder went): the job takes fd over; KeptFolder gives a
    // copy of the one kept for path by any thread, or -1. closedWay (its
    // identity): no other user can change the names that lead to it from
    // the destination (see TakeKeptFolder).
    // lacksDefaultAcl: the item made there took no ACL from the folder (it
    // had no default ACL then), known while the thread's next data steps
    // come to the folder kept (TakeKeptFolder) and no step reaches the
    // folder itself (ForgetDefaultAcl).
    void KeepFolder(const std::string& path, int fd, const FXFileIdentity* closedWay = nullptr,
                    bool lacksDefaultAcl = false);
    int KeptFolder(const std::string& path) const;
    // Whether a thread keeps a folder for path (KeptFolder would give one).
    bool KeepsFolderFor(const std::string& path) const;
    // The calling thread's own folder kept for path, not a copy: the job's,
    // valid until the thread's next data step. -1 when there is none.
    int MyKeptFolder(const std::string& path) const;
    // The folder the calling thread's last data step kept, handed back to
    // the caller (who keeps it again or closes it) when it was kept for an
    // item in dir with closedWay, and dir (below the destination) still
    // leads to that very folder, its last component no link: no other user
    // could have put a link higher up, so the next data step there walks no
    // more than that one look (its status now in status). Else -1.
    // *lacksDefaultAcl (when given): what KeepFolder was told of it.
    // looked: the status of dir's folder Serving found at its name (the
    // look is not made again).
    int TakeKeptFolder(const std::string& dir, FXFileIdentity& identity, struct stat& status,
                       bool* lacksDefaultAcl = nullptr, const struct stat* looked = nullptr);
    // A step reached the folder of identity: what any thread's kept folder
    // knew of its default ACL is forgotten (the step may give it one).
    // status (when given), the folder's as the step found it: another
    // user's folder made by the job lends nothing from then on (see
    // MadeFolderLends), whoever the step gives it to.
    void ForgetDefaultAcl(const FXFileIdentity& identity, const struct stat* status = nullptr);
    // Whether the temporaries another process of the library left in the
    // folder were looked for by this job; marks it looked at.
    bool FirstLookAtFolder(const FXFileIdentity& identity);
    // Whether dir is not the folder the calling thread's last data step
    // looked at (by name, for the look above); marks it the last.
    bool OtherFolderThanLast(const std::string& dir);

    // What the job knows of the owner step of the regular file at path,
    // found with identity (EOwnerStep bits; 0 for a file it knows nothing
    // of): whether an owner step succeeded on it, whether a user other than
    // root and its owner owned it since the job knew it, or a mode step let
    // others write it (their bytes may be in it), and whether the job made
    // it empty (its data step, a writing call that made or emptied it) or
    // was told the caller made and wrote it (RecordWritten): not a file a
    // writing call took as it stands.
    enum EOwnerStep : unsigned { kOwnerStepCame = 1, kOthersMayHaveWritten = 2, kJobMadeIt = 4 };
    unsigned OwnerStep(const std::string& path, const FXFileIdentity& identity) const;
    // An owner step succeeded on the regular file at path (identity), which
    // another user than root and its new owner owned where
    // othersMayHaveWritten; with givenAway (an item the job did not know,
    // given away from the service user by this step) it is the job's from
    // now on. What the job knows of a file it did not know makes it no more
    // the job's.
    void RecordOwnerStep(const std::string& path, const FXFileIdentity& identity, bool othersMayHaveWritten,
                         bool givenAway);
    // A mode step let users other than its owner write the regular file at
    // path (identity).
    void RecordOthersMayWrite(const std::string& path, const FXFileIdentity& identity);
    // Where set-id bits and capabilities wait for the owner step and go on
    // (RestoreGrant.h): the job's, for its life.
    CRestoreGrant& Grant() const;

    // The items recorded: folders and files.
    size_t RecordedItems() const;
    // The descriptors the job holds (files and kept folders, not its
    // destination).
    size_t HeldDescriptors() const;
    // The process's budget (see Lifetime) and what every job and the read
    // calls keep of it.
    static size_t DescriptorBudget();
    static size_t DescriptorsKept();

private:
    CRestoreJob();
    friend class CRestoreJobPrivate;
    std::unique_ptr<CRestoreJobPrivate> d;
};
