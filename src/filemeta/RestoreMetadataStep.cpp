#include "filemeta/RestoreMetadataStep.h"

#include "filemeta/RestoreDataStep.h"
#include "filemeta/RestoreGrant.h"
#include "filemeta/RestoreMadeItem.h"
#include "filemeta/RestoreWalk.h"
#include "foundation/SystemCall.h"
#include "foundation/UtfPath.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using RestoreWalk::CloseKeepingErrno;
using RestoreWalk::DescriptorName;

namespace RestoreMetadataStep {

namespace {

thread_local std::string t_lastRefusal;

// An owner or group of a chown that stays as it is.
constexpr unsigned kKeptId = static_cast<unsigned>(-1);

// Whether the user uid belongs to the group gid (their own group, or one
// the group database lists them in).
bool IsMember(uid_t uid, gid_t gid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (entry.pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

const char* StepName(EStep step)
{
    switch (step) {
    case EStep::kOwner: return "The owner";
    case EStep::kMode: return "The mode";
    case EStep::kLinkOwner: return "The link's owner";
    case EStep::kTimes: return "The times";
    case EStep::kAttributes: return "The ACLs and attributes";
    case EStep::kCapability: return "The file capability";
    case EStep::kRootAttributes: return "The security and trusted attributes";
    case EStep::kData: return "The data";
    }
    return "The step";
}

// Whether fchmodat2 serves this process: not known yet, answering, or not
// (an older kernel, or a container's system-call filter older than the call
// that answers EPERM for it).
enum EFchmodat2 { kFchmodat2Unknown, kFchmodat2Works, kFchmodat2Refused };
std::atomic<int> g_fchmodat2{kFchmodat2Unknown};

// The mode of the file an O_PATH descriptor holds. fchmod refuses such a
// descriptor; fchmodat2 (Linux 6.6, the same number on every architecture)
// takes it with AT_EMPTY_PATH. Where it is missing or filtered, the
// descriptor's /proc name serves; an EPERM of a call that answered before
// is the file's own, and so is one that recurs through the /proc name.
int ChmodDescriptor(int fd, mode_t mode)
{
    constexpr long kFchmodat2 = 452;
    const int known = g_fchmodat2.load(std::memory_order_relaxed);
    if (known != kFchmodat2Refused) {
        if (syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) {
            if (known == kFchmodat2Unknown) g_fchmodat2.store(kFchmodat2Works, std::memory_order_relaxed);
            return 0;
        }
        if (errno == ENOSYS) {
            g_fchmodat2.store(kFchmodat2Refused, std::memory_order_relaxed);
        } else if (errno != EPERM || known == kFchmodat2Works) {
            return -1;
        }
    }
    // The /proc name is the descriptor's magic link: it leads to the file
    // the descriptor holds, whatever now stands at the item's name, and the
    // step refuses links before it comes here.
    if (chmod(DescriptorName(fd).c_str(), mode) != 0) return -1;
    // The same change allowed through /proc: the EPERM was a filter's.
    if (known == kFchmodat2Unknown) g_fchmodat2.store(kFchmodat2Refused, std::memory_order_relaxed);
    return 0;
}

// Makes call(item) on the item at path when the step may act on it (grant
// says what it would give, from the item's status); a link gets nothing
// (ELOOP) but from kLinkOwner, what acts on links only. Its result, with its
// errno.
// refused (when given) learns of an item reached that the step may not
// act on.
template <typename Grant, typename Call>
int OnItem(const std::string& path, const std::string& destination, EStep step, Grant grant, Call call,
           EKind expected = EKind::kAny, void (*refused)(CReachedItem& item) = nullptr)
{
    CReachedItem item;
    if (Reach(path, destination, item, expected) != 0) return -1;
    const bool link = S_ISLNK(item.status.st_mode);
    if (link && step != EStep::kLinkOwner) {
        errno = ELOOP;
        return -1;
    }
    if (!link && step == EStep::kLinkOwner) {
        t_lastRefusal = "The link's owner of [" + path + "] is refused: it is not a link: nothing is applied";
        KXLOG(-1, "%s", t_lastRefusal.c_str());
        errno = EPERM;
        return -1;
    }
    // What the step grants decides nothing on the job's own item but a
    // link's owner: it is not asked (a set-group-id bit asks the group
    // database).
    const bool asked = item.standing != CRestoreJob::EStanding::kJobs || step == EStep::kLinkOwner;
    if (MayAct(item, step, asked ? grant(*item.job, item.status) : EGrant::kNothing) != 0) {
        if (refused != nullptr) refused(item);
        return -1;
    }
    return call(item);
}

} // namespace

CReachedItem::~CReachedItem()
{
    if (fd >= 0 && lent) job->ReturnHeld(fd);
    else if (fd >= 0) close(fd);
    if (folder >= 0 && !folderBorrowed) close(folder);
}

int CReachedItem::Release()
{
    int given = fd;
    if (fd >= 0 && lent) {
        given = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        job->ReturnHeld(fd);
        lent = false;
    }
    fd = -1;
    return given;
}

const std::string& LastRefusal() { return t_lastRefusal; }

int Refuse(const CReachedItem& item, EStep step, const std::string& why)
{
    t_lastRefusal = std::string(StepName(step)) + " of [" + item.path + "] is refused: " + why + ": nothing is applied";
    KXLOG(-1, "%s", t_lastRefusal.c_str());
    errno = EPERM;
    return EPERM;
}

int Reach(const std::string& path, const std::string& destination, CReachedItem& item, EKind expected)
{
    const std::string stripped = RestoreWalk::WithoutTrailingSlash(path);
    if (stripped.empty() || stripped[0] != '/') {
        KXLOG(-1, "The restore path [%s] names no item", path.c_str());
        errno = EINVAL;
        return -1;
    }
    item.path = stripped;
    item.job = CRestoreJob::Serving(destination, stripped, CRestoreJob::EMissing::kLeave, nullptr);
    if (!item.job) return -1;
    std::string name;
    // O_DIRECTORY refuses anything but a folder before it is opened, so no
    // device is opened and no FIFO waited on; the look is then not needed.
    // A file system another user mounted at the name is refused at once.
    const int folderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // A folder the job reaches from "/" (no destination of its own, no data
    // step's folder kept for it) is opened in the one walk that reaches its
    // folder; the folder itself is then not needed (a time step grants
    // nothing).
    const size_t slash = stripped.rfind('/');
    const std::string last = stripped.substr(slash + 1);
    bool identified = false; // item.identity and item.status read already
    if (expected == EKind::kFolder && item.job->DestinationFd() < 0 && !last.empty() && last != "." && last != ".." &&
        !item.job->KeepsFolderFor(stripped)) {
        name = utfToMbe(last);
        item.fd = RestoreWalk::OpenFolderFromRoot(stripped.substr(0, slash) + "/" + name, folderFlags, &item.identity,
                                                  &item.status, &identified);
    }
    bool refused = false;
    if (item.fd < 0) {
        item.folder = RestoreWalk::ItemFolder(*item.job, stripped, name, &item.folderBorrowed);
        if (item.folder < 0) return -1;
        if (expected == EKind::kFolder)
            item.fd = RestoreWalk::OpenEntry(item.folder, name.c_str(), folderFlags, stripped, &refused);
    }
    // The file a data step holds open for reading is taken from there when
    // it is what stands at the name.
    bool held = false;
    if (item.fd < 0 && !refused && fstatat(item.folder, name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(item.status.st_mode) && item.mayShareHeld) {
            item.fd = item.job->LendHeld(stripped, item.status, item.identity);
            held = item.lent = item.fd >= 0;
        }
        if (item.fd < 0 && (S_ISREG(item.status.st_mode) || S_ISDIR(item.status.st_mode)))
            item.fd = RestoreWalk::OpenEntry(item.folder, name.c_str(),
                                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, stripped,
                                             &refused);
        // What cannot be read (or was swapped since the look) is held
        // without being opened.
        if (item.fd < 0 && !refused) {
            item.fd = RestoreWalk::OpenEntry(item.folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, stripped,
                                             &refused);
            item.byPath = true;
        }
    }
    if (refused) {
        t_lastRefusal = "[" + path + "] lies on a file system another user mounted: nothing is applied";
        errno = EPERM;
    }
    if (item.fd < 0) return -1;
    if (!held && !identified && CRestoreJob::Identify(item.fd, item.identity, &item.status) != 0) return -1;
    // A step on a folder may give it a default ACL: the data steps into it
    // look at what they make again.
    if (S_ISDIR(item.status.st_mode)) item.job->ForgetDefaultAcl(item.identity, &item.status);
    // The destination itself is the descriptor held: the job's own; so is
    // the file the job lent, found at its name as recorded (what Look would
    // answer from the same record and held file).
    item.standing = name == "." || held ? CRestoreJob::EStanding::kJobs
                                        : item.job->Look(stripped, item.identity, &item.otherName);
    // Whom a file's group or other bits (an ACL's mask among them) let
    // write it as a step finds it may have written what a later set-id or
    // capability step would run, however a step narrows it before that.
    if (item.standing != CRestoreJob::EStanding::kAnotherStands && S_ISREG(item.status.st_mode) &&
        (item.status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        item.job->RecordOthersMayWrite(stripped, item.identity);
    if (item.standing != CRestoreJob::EStanding::kAnotherStands) return 0;
    t_lastRefusal = "[" + path + "] is not the file this restore made: nothing is applied";
    KXLOG(-1, "%s", t_lastRefusal.c_str());
    errno = EPERM;
    return -1;
}

EGrant OwnerGrant(const CRestoreJob& job, const struct stat& status, unsigned uid, unsigned gid)
{
    if (uid != kKeptId && uid != status.st_uid) return EGrant::kSomething;
    if (gid == kKeptId || gid == status.st_gid) return EGrant::kNothing;
    // Their own item into a group of theirs: what they could do themselves,
    // which gives that group's members the group's rights.
    return !job.IsServiceUser(status.st_uid) && IsMember(status.st_uid, gid) ? EGrant::kWidens : EGrant::kSomething;
}

EGrant ModeGrant(const CRestoreJob& job, const struct stat& status, unsigned mode)
{
    const unsigned old = status.st_mode & 07777;
    // A folder's sticky bit taken away lets others rename what they do not
    // own.
    const bool unstuck = S_ISDIR(status.st_mode) && (old & S_ISVTX) != 0 && (mode & S_ISVTX) == 0;
    if (!job.IsServiceUser(status.st_uid)) {
        // Any mode of their own item but a set-group-id bit for a group
        // they are not in; bits for the group or others, or a set-id bit,
        // widen it (the owner's own bits give no one else anything).
        const bool newGroupBit = (mode & S_ISGID) != 0 && (old & S_ISGID) == 0;
        if (newGroupBit && !IsMember(status.st_uid, status.st_gid)) return EGrant::kSomething;
        const bool widens = (mode & ~old & (S_ISUID | S_ISGID | 077)) != 0 || unstuck;
        return widens ? EGrant::kWidens : EGrant::kNothing;
    }
    // On root's item only bits taken away.
    const bool added = (mode & 07777 & ~old) != 0;
    return added || unstuck ? EGrant::kSomething : EGrant::kNothing;
}

EGrant LinkOwnerGrant(const CRestoreJob& job, const struct stat& status, unsigned uid)
{
    return uid != kKeptId && !job.IsServiceUser(status.st_uid) && job.IsServiceUser(uid) ? EGrant::kSomething
                                                                                 : EGrant::kNothing;
}

EGrant AttributesGrant(const CRestoreJob& job, const struct stat& status, bool widens)
{
    if (job.IsServiceUser(status.st_uid)) return EGrant::kSomething;
    return widens ? EGrant::kWidens : EGrant::kNothing;
}

namespace {

// Whether the item the job made at name is still there: the item reached at
// another name is then a second name of it (a hard link), not the item
// moved away from its own.
bool StillAtItsName(CRestoreJob& job, const std::string& name, const FXFileIdentity& identity)
{
    std::string last;
    int folder = RestoreWalk::ItemFolder(job, name, last);
    if (folder < 0) return false;
    int fd = openat(folder, last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    if (fd < 0) return false;
    FXFileIdentity found;
    const bool same = CRestoreJob::Identify(fd, found) == 0 && found.SameFile(identity);
    close(fd);
    return same;
}

} // namespace

int MayAct(CReachedItem& item, EStep step, EGrant grant)
{
    using EStanding = CRestoreJob::EStanding;
    // Where a link stands says nothing of who chose its target: only a
    // link the job made at this name becomes one the walks may follow.
    if (step == EStep::kLinkOwner && grant != EGrant::kNothing) {
        if (item.standing == EStanding::kJobs && (item.job->HowKnown(item.path) & CRestoreJob::kMade) != 0) return 0;
        return Refuse(item, step,
                      "this restore did not make the link, and root's or the service's link is followed where that "
                      "of user " +
                          std::to_string(item.status.st_uid) + " is not");
    }
    const bool data = step == EStep::kData;
    if (data && !S_ISREG(item.status.st_mode)) return Refuse(item, step, "it is not a regular file");
    // A file's other name can lie anywhere, outside the destination too:
    // the file is the one for this name only where no other user could have
    // put this one (a sticky folder not counting: anyone may make a name of
    // root's file in one).
    // Unless the step gives nothing the item's owner, another user, could
    // not give it themselves: whatever its other names, they own it.
    const bool secondName = S_ISREG(item.status.st_mode) && item.status.st_nlink > 1;
    if (secondName && data) return Refuse(item, step, "it has another name, which can lie anywhere");
    const bool ownersOwn = !item.job->IsServiceUser(item.status.st_uid) && grant == EGrant::kNothing;
    // What widens another user's item passes where no one but they (or
    // root) could have put it at this name: their folders count as root's.
    const bool ownersFolders = grant == EGrant::kWidens;
    if (secondName && item.standing == EStanding::kUnknown && !ownersOwn &&
        !RestoreWalk::LiesWhereNoOtherUserCouldMoveIt(*item.job, item.folder, item.status, RestoreWalk::ESticky::kRefused,
                                                      ownersFolders))
        return Refuse(item, step,
                      "this restore did not make it, and it has another name, which can lie anywhere, where another "
                      "user could have put this one");
    if (item.standing == EStanding::kJobs) return 0;
    // An item of the job's moved here from its own name takes nothing at
    // this one; a second name of it only what grants nothing.
    if (item.standing == EStanding::kJobsUnderAnotherName &&
        (grant != EGrant::kNothing || !StillAtItsName(*item.job, item.otherName, item.identity)))
        return Refuse(item, step, "it is the item this restore made at [" + item.otherName + "]");
    if (grant == EGrant::kNothing) return 0;
    // Not a sticky folder others can write either: anyone may move a file
    // of root's they can rename (one left in their home) to a free name
    // there, and nothing of it says so. A folder moves to another only with
    // the right to write it (its ".." changes): one that no one else can
    // write is root's own in a sticky folder of root's.
    const bool closedFolder = S_ISDIR(item.status.st_mode) && (item.status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (RestoreWalk::LiesWhereNoOtherUserCouldMoveIt(*item.job, item.folder, item.status,
                                                     closedFolder && !data ? RestoreWalk::ESticky::kTrusted
                                                                           : RestoreWalk::ESticky::kRefused,
                                                     ownersFolders))
        return 0;
    if (data)
        return Refuse(item, step,
                      "it is not the file this restore made at this name, and another user could have moved it there");
    return Refuse(item, step,
                  item.job->IsServiceUser(item.status.st_uid)
                      ? "this restore did not make it, another user could have put it there, and the step would "
                        "give a right over it"
                      : "this restore did not make it, it belongs to user " + std::to_string(item.status.st_uid) +
                            (grant == EGrant::kWidens
                                 ? ", another user could have put it there, and the step would widen access to it"
                                 : ", and the step would give a right over it that they could not give "
                                   "themselves"));
}

int MayWrite(CRestoreJob& job, const std::string& path, int folder, int fd, EGrant grant, FXFileIdentity& identity,
             const struct stat* status)
{
    CReachedItem item;
    if (status != nullptr) {
        item.identity = identity;
        item.status = *status;
    } else if (CRestoreJob::Identify(fd, item.identity, &item.status) != 0) {
        return -1;
    }
    item.path = path;
    // The caller holds the job for the call: the item only points to it.
    item.job = std::shared_ptr<CRestoreJob>(std::shared_ptr<CRestoreJob>(), &job);
    item.fd = fd;
    item.folder = folder;
    item.standing = job.Look(path, item.identity, &item.otherName);
    const int refused = MayAct(item, EStep::kData, grant);
    // Both descriptors stay the caller's.
    item.fd = -1;
    item.folder = -1;
    identity = item.identity;
    return refused == 0 ? 0 : -1;
}

// What the mode step grants: ModeGrant, and a set-id bit on a file with
// another name, which can lie anywhere and runs as its owner or group too.
EGrant ModeStepGrant(const CRestoreJob& job, const struct stat& status, unsigned mode)
{
    const bool setId = (mode & (S_ISUID | S_ISGID)) != 0;
    if (setId && S_ISREG(status.st_mode) && status.st_nlink > 1) return EGrant::kSomething;
    return ModeGrant(job, status, mode);
}

int SetMode(const CReachedItem& item, unsigned mode)
{
    return item.byPath ? ChmodDescriptor(item.fd, mode) : fchmod(item.fd, mode);
}

int SetCapability(const CReachedItem& item, const std::string& value)
{
    constexpr const char* kCapabilityName = "security.capability";
    return item.byPath ? setxattr(DescriptorName(item.fd).c_str(), kCapabilityName, value.data(), value.size(), 0)
                       : fsetxattr(item.fd, kCapabilityName, value.data(), value.size(), 0);
}

int Chmod(const std::string& path, unsigned mode)
{
    return OnItem(
        path, CRestoreJob::kNoDestination, EStep::kMode,
        [mode](const CRestoreJob& job, const struct stat& status) { return ModeStepGrant(job, status, mode); },
        [mode](CReachedItem& item) { return CRestoreGrant::ModeStep(item, mode); });
}

int Chown(const std::string& path, unsigned uid, unsigned gid)
{
    return OnItem(
        path, CRestoreJob::kNoDestination, EStep::kOwner,
        [uid, gid](const CRestoreJob& job, const struct stat& status) { return OwnerGrant(job, status, uid, gid); },
        [uid, gid](CReachedItem& item) {
            const struct stat before = item.status;
            // The owner it has already: a chown would still take the
            // set-id bits and the capability off what is found there.
            const bool changes =
                (uid != kKeptId && uid != before.st_uid) || (gid != kKeptId && gid != before.st_gid);
            if (changes && fchownat(item.fd, "", uid, gid, AT_EMPTY_PATH) != 0) {
                const int error = errno;
                CRestoreGrant::OwnerStepFailed(item, "its owner step failed");
                errno = error;
                return -1;
            }
            const uid_t owner = uid == kKeptId ? before.st_uid : uid;
            const bool fromService = item.job->IsServiceUser(before.st_uid);
            // Only an item the job did not know that this step gave away
            // from the service user becomes the job's (so that the steps
            // that widen it take it as they take what the job made): a
            // group changed, or another user's item given on, is not.
            const bool givenAway = changes && item.standing == CRestoreJob::EStanding::kUnknown && fromService &&
                                   !item.job->IsServiceUser(owner);
            if (S_ISDIR(before.st_mode)) {
                if (givenAway) item.job->RecordFolder(item.path, item.identity, CRestoreJob::kOpened);
                return 0;
            }
            if (!S_ISREG(before.st_mode)) {
                if (givenAway) item.job->Record(item.path, item.identity, CRestoreJob::kOpened);
                return 0;
            }
            if (item.standing == CRestoreJob::EStanding::kJobsUnderAnotherName) return 0;
            // A user other than root and the new owner who owned it may
            // have written what would run as that owner.
            item.job->RecordOwnerStep(item.path, item.identity, !fromService && before.st_uid != owner, givenAway);
            if (givenAway) item.standing = CRestoreJob::EStanding::kJobs;
            return CRestoreGrant::AfterOwnerStep(item, before);
        },
        EKind::kAny, [](CReachedItem& item) { CRestoreGrant::OwnerStepFailed(item, "its owner step was refused"); });
}

int LinkChown(const std::string& path, unsigned uid, unsigned gid)
{
    // AT_EMPTY_PATH on its O_PATH descriptor sets the link's own owner, not
    // its target's.
    return OnItem(
        path, CRestoreJob::kNoDestination, EStep::kLinkOwner,
        [uid](const CRestoreJob& job, const struct stat& status) { return LinkOwnerGrant(job, status, uid); },
        [uid, gid](CReachedItem& item) { return fchownat(item.fd, "", uid, gid, AT_EMPTY_PATH); });
}

int MakeLink(const std::string& path, const std::string& target, unsigned uid, unsigned gid)
{
    const std::string stripped = RestoreWalk::WithoutTrailingSlash(path);
    if (stripped.empty() || stripped[0] != '/' || target.empty()) {
        KXLOG(-1, "The restore path [%s] names no link to make", path.c_str());
        errno = EINVAL;
        return -1;
    }
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Current(stripped);
    std::string name;
    int folder = RestoreWalk::ItemFolder(*job, stripped, name);
    if (folder < 0) return -1;
    // Made at a name of its own and given its owner there, then put at its
    // name: no link whose target another user chose is ever root's at a
    // name a walk goes through, even when the run stops between two calls.
    std::string temporary;
    int made = -1;
    for (int attempt = 0; made != 0 && attempt < 16; ++attempt) {
        temporary = RestoreDataStep::TemporaryName();
        made = symlinkat(utfToMbe(target).c_str(), folder, temporary.c_str());
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) {
        CloseKeepingErrno(folder);
        return -1;
    }
    int fd = openat(folder, temporary.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    FXFileIdentity identity;
    struct stat status;
    int error = fd < 0 || CRestoreJob::Identify(fd, identity, &status) != 0 ? errno : 0;
    // Another user may have put their own link at either name since, where
    // they can write the folder: it is not the one made.
    const bool ours = error == 0 && S_ISLNK(status.st_mode) && job->IsServiceUser(status.st_uid);
    if (error == 0 && !ours) error = EPERM;
    if (ours && fchownat(fd, "", uid == kKeptId ? geteuid() : uid, gid == kKeptId ? getegid() : gid,
                         AT_EMPTY_PATH) != 0)
        error = errno;
    // What stands at the name already is someone's: the job makes no claim
    // on it (EEXIST).
    bool named = false;
    if (error == 0) {
        named = renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0;
        // A file system that cannot rename without replacing: a second name,
        // which leaves alone what stands there too.
        if (!named && (errno == EINVAL || errno == ENOSYS))
            named = linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0;
        if (!named) error = errno;
    }
    struct stat found;
    if (named && (fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || found.st_dev != status.st_dev ||
                  found.st_ino != status.st_ino))
        error = EPERM;
    // Only the made link is taken off its temporary name (a second name of
    // it, or one left where it could not be named); what another user put
    // there they can remove themselves.
    if (ours && (!named || found.st_nlink > 1 || error != 0)) {
        struct stat left;
        if (fstatat(folder, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && left.st_dev == status.st_dev &&
            left.st_ino == status.st_ino)
            FXSystemCall::UnlinkAt(folder, temporary.c_str(), 0);
    }
    if (fd >= 0) close(fd);
    CloseKeepingErrno(folder);
    if (error == EPERM) {
        t_lastRefusal = "[" + stripped + "] is not the link this restore made: nothing is recorded";
        KXLOG(-1, "%s", t_lastRefusal.c_str());
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    job->Record(stripped, identity, CRestoreJob::kMade);
    job->RecordLink(identity);
    return 0;
}

int SetTimes(const std::string& path, const struct utimbuf* times, const std::string& destination, EKind expected)
{
    struct timespec pair[2];
    if (times != nullptr) {
        pair[0].tv_sec = times->actime;
        pair[0].tv_nsec = 0;
        pair[1].tv_sec = times->modtime;
        pair[1].tv_nsec = 0;
    }
    const struct timespec* given = times != nullptr ? pair : nullptr;
    // Times give no one a right: an item the job does not know takes them
    // as it is found; one where the job made another takes none.
    return OnItem(
        path, destination, EStep::kTimes, [](const CRestoreJob&, const struct stat&) { return EGrant::kNothing; },
        [given](CReachedItem& item) {
            return item.byPath ? utimensat(AT_FDCWD, DescriptorName(item.fd).c_str(), given, 0) : futimens(item.fd, given);
        },
        expected);
}

int RecordWritten(const std::string& path, int fd)
{
    FXFileIdentity written;
    struct stat status;
    if (fd < 0 || CRestoreJob::Identify(fd, written, &status) != 0) {
        if (fd < 0) errno = EBADF;
        return -1;
    }
    CReachedItem item;
    if (Reach(path, CRestoreJob::kNoDestination, item) != 0) return -1;
    // The name must still lead to the file written, no other item of the
    // job's may be taken for it, and it may have no other name: a file made
    // as the header says has none, and another name of it can lie outside
    // the destination.
    const bool same = item.identity.SameFile(written);
    const bool secondName = same && S_ISREG(item.status.st_mode) && item.status.st_nlink > 1;
    if (!same || item.standing == CRestoreJob::EStanding::kJobsUnderAnotherName || secondName) {
        t_lastRefusal = "[" + item.path + "] " +
                        (secondName ? "has another name, which can lie anywhere"
                                    : "is not the file written through the descriptor given" +
                                          (item.otherName.empty()
                                               ? std::string()
                                               : ": it is the item this restore made at [" + item.otherName + "]")) +
                        ": nothing is recorded";
        KXLOG(-1, "%s", t_lastRefusal.c_str());
        errno = EPERM;
        return -1;
    }
    // The caller's item is one the restore made: it takes nothing from its
    // folder before the job takes it as its own (a FIFO's or a device's
    // backup holds no ACL where it had none, so no later step would take
    // an inherited one off).
    const RestoreMadeItem::EItem kind = S_ISDIR(status.st_mode)   ? RestoreMadeItem::EItem::kFolder
                                        : S_ISREG(status.st_mode) ? RestoreMadeItem::EItem::kFileByPath
                                                                  : RestoreMadeItem::EItem::kSpecial;
    if (!S_ISLNK(status.st_mode) &&
        RestoreMadeItem::TakeNothingFromFolder(item.job.get(), item.folder, fd, kind, status.st_mode & 07777,
                                               item.path, nullptr, &status) != 0) {
        t_lastRefusal = "[" + item.path + "] keeps what it took from its folder: nothing is recorded";
        KXLOG(-1, "%s", t_lastRefusal.c_str());
        errno = EPERM;
        return -1;
    }
    item.job->Record(item.path, written, CRestoreJob::kWritten);
    item.job->HoldOpen(item.path, fd);
    if (S_ISLNK(status.st_mode)) item.job->RecordLink(written);
    return 0;
}

} // namespace RestoreMetadataStep
