// The restore's metadata steps (owner, mode, times, ACLs and attributes) on
// the item a job's data step made, reached by descriptor, and the rule that
// judges a step on an item the job did not make: by what it would grant.
#pragma once

#include "filemeta/RestoreJob.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utime.h>

namespace RestoreMetadataStep {

// An item as a step reached it: its descriptor and folder (closed with the
// object), its status and identity, and how the job knows it.
class CReachedItem {
public:
    CReachedItem() = default;
    ~CReachedItem();
    CReachedItem(const CReachedItem&) = delete;
    CReachedItem& operator=(const CReachedItem&) = delete;
    // Gives the descriptor to the caller, who closes it (a copy of one the
    // job lent).
    int Release();

    std::string path;
    int fd = -1;
    int folder = -1;
    bool folderBorrowed = false; // the job's kept folder: not closed here
    bool lent = false;           // fd is the job's held file, lent (CRestoreJob::LendHeld): given back here
    // Set before Reach: false for a descriptor of its own (its offset not
    // shared with the file a data step holds for reading).
    bool mayShareHeld = true;
    bool byPath = false; // an O_PATH descriptor: a link, a FIFO, a device, what may not be read
    struct stat status = {};
    FXFileIdentity identity;
    CRestoreJob::EStanding standing = CRestoreJob::EStanding::kUnknown;
    std::string otherName; // for kJobsUnderAnotherName
    std::shared_ptr<CRestoreJob> job;
};

// The item at path (absolute) as the job's steps reach it (see
// KxLongPathHandler::OpenRestoredItem). 0, or -1 with errno: EPERM for
// another item at a name the job made one at (logged "[path] is not the
// file this restore made: nothing is applied").
// What a step expects at the name: a folder (the folder-time step) is
// opened at once, without a look first; anything else there is then
// reached as any item is, at the cost of the failed open.
enum class EKind { kAny, kFolder };
int Reach(const std::string& path, const std::string& destination, CReachedItem& item, EKind expected = EKind::kAny);

// The steps, as the rule names them; kRootAttributes: the attributes only
// root sets (security.*, trusted.*); kData: a writing call's data going into
// a file that stands at the name.
enum class EStep { kOwner, kMode, kLinkOwner, kTimes, kAttributes, kCapability, kRootAttributes, kData };
// Whether a step would give any user a right over the item they did not
// have: its data, its ownership, a set-id bit, a capability (kSomething);
// or, on another user's item, what its owner could give on their own but
// that widens access to it (kWidens: bits for its group or others, a
// set-id bit, an ACL entry or attribute that gives anyone a right, another
// group of theirs).
enum class EGrant { kNothing, kWidens, kSomething };

// The one decision every step that changes an item passes (what the data
// step and the writing calls make or replace is the job's own). 0 when the
// step may act on the item: the job's own item at this name (one it made,
// opened, was told of, or gave away from root or the service user where no
// other user could have put it), or a step that grants nothing (times, bits taken away), or (an
// item the job does not hold at another name) one found where no other
// user could have moved it, a sticky folder others can write not counting
// as such but for a folder of root's that no one else can write (which no
// one else can move): anyone may move a file of root's that they can
// rename (one left in their home) to a free name there, so an in-place
// restore of a file that stands in such a folder (/tmp) restores its data
// again, and its steps then act on the file the job made. A step that
// widens another user's item (kWidens) passes by the same rule, their own
// folders counting as root's: anyone who can write a folder may move a
// file of theirs into it (alice's file, in a folder that nobody can write,
// renamed to a name of nobody's backup), and a step they could have made
// themselves would then open it to nobody. A regular file the job does not
// know that has another name is refused whatever the step, unless it lies
// where no other user could have put it (a sticky folder not counting):
// that name can lie anywhere, outside the destination too; but a step that
// grants nothing on another user's file (times, bits taken away, their own
// owner) passes whatever its other names. The data of a writing call
// (kData) takes only a regular file of one name, the job's own at this
// name or one that lies where no other user could have moved it, a sticky
// folder not counting as such (anyone may move a file of root's into one).
// Else EPERM, logged with what was refused and why (LastRefusal()). A
// link's owner that grants takes only a link the job made at this name.
int MayAct(CReachedItem& item, EStep step, EGrant grant);
// MayAct for the data of a writing call on the file open at fd, found at
// path in the job's folder folder (neither is taken over); identity gets
// the file's. Where status is given, the caller read fd's identity (into
// identity) and status already.
int MayWrite(CRestoreJob& job, const std::string& path, int folder, int fd, EGrant grant, FXFileIdentity& identity,
             const struct stat* status = nullptr);
// The text of the last refusal of this thread.
const std::string& LastRefusal();

// What each step of job grants on the item.
EGrant OwnerGrant(const CRestoreJob& job, const struct stat& status, unsigned uid, unsigned gid);
EGrant ModeGrant(const CRestoreJob& job, const struct stat& status, unsigned mode);
// A link's owner is what the walks of FXTrustedPath trust: another user's
// link made root's or the service user's is a grant.
EGrant LinkOwnerGrant(const CRestoreJob& job, const struct stat& status, unsigned uid);
// ACLs and attributes: another user could set them on their own item;
// widens: the step gives anyone a right over it (see EGrant).
EGrant AttributesGrant(const CRestoreJob& job, const struct stat& status, bool widens);

// The refusal of step on item for why: logged, kept for LastRefusal();
// EPERM in errno and returned.
int Refuse(const CReachedItem& item, EStep step, const std::string& why);
// What the mode step grants: ModeGrant, and a set-id bit on a file with
// another name, which can lie anywhere and runs as its owner or group too.
EGrant ModeStepGrant(const CRestoreJob& job, const struct stat& status, unsigned mode);
// The mode and the file capability put on the item through its descriptor
// (no rule asked: RestoreGrant's calls). 0, or -1 with errno.
int SetMode(const CReachedItem& item, unsigned mode);
int SetCapability(const CReachedItem& item, const std::string& value);

// The steps themselves, by descriptor. 0, or -1 with errno.
// Set-id bits and capabilities go on only as RestoreGrant has them: a mode
// step before the owner step gives a regular file the rest of its mode and
// the set-id bits it adds wait for that step, whether the job made the
// file or found it; after it they go on at once, where the bytes are no
// one's but root's and the owner's.
int Chmod(const std::string& path, unsigned mode);
// The kernel takes a file's set-id bits and capability off at a chown: the
// owner step puts on what the job kept for the file (RestoreGrant), through
// its descriptor; one that fails or is refused gives what waited for it
// nothing. It makes the job's only an item the job did not know that it
// gives away from root or the service user.
int Chown(const std::string& path, unsigned uid, unsigned gid);
int LinkChown(const std::string& path, unsigned uid, unsigned gid);
// Makes the link at path leading to target, owned by uid and gid (-1: the
// effective user's, group's), in its folder as the writing calls reach it,
// and records it as the job's (see KxLongPathHandler::symlink_long).
int MakeLink(const std::string& path, const std::string& target, unsigned uid, unsigned gid);
int SetTimes(const std::string& path, const struct utimbuf* times, const std::string& destination, EKind expected);
// The file the caller wrote the data of path through, recorded for the job
// (see KxLongPathHandler::RecordWrittenFile).
int RecordWritten(const std::string& path, int fd);

} // namespace RestoreMetadataStep
