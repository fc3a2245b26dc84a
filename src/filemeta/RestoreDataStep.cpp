#include "filemeta/RestoreDataStep.h"

#include "filemeta/RestoreMadeItem.h"
#include "filemeta/RestoreMetadataStep.h"
#include "filemeta/RestoreWalk.h"
#include "foundation/FileIdentity.h"
#include "foundation/ProcessState.h"
#include "foundation/RandomDraw.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

using RestoreWalk::CloseKeepingErrno;
using RestoreWalk::EMissing;

namespace RestoreDataStep {

namespace {

const char kTemporaryPrefix[] = ".fsscan-restore.";

// This process's start time, read again after a fork.
uint64_t OwnStartTime()
{
    thread_local pid_t s_pid = 0;
    thread_local uint64_t s_start = 0;
    const pid_t pid = FXProcessState::OwnPid();
    if (s_pid != pid) {
        s_start = FXProcessState::StartTime(pid);
        s_pid = pid;
    }
    return s_start;
}

// The digits at at, up to the next '.', as the names are printed: no sign,
// no blank, no leading zero, within maximum. at is left on the '.'.
bool ReadNumber(const char*& at, uint64_t maximum, uint64_t& value)
{
    const char* digit = at;
    uint64_t v = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        const uint64_t next = static_cast<uint64_t>(*digit - '0');
        if (v > (maximum - next) / 10) return false;
        v = v * 10 + next;
    }
    if (digit == at || *digit != '.' || (*at == '0' && digit - at > 1)) return false;
    at = digit;
    value = v;
    return true;
}

} // namespace

bool ParseTemporary(const char* name, pid_t& pid, uint64_t& start)
{
    if (strncmp(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) != 0) return false;
    const char* at = name + sizeof kTemporaryPrefix - 1;
    uint64_t id = 0;
    uint64_t started = 0;
    if (!ReadNumber(at, INT32_MAX, id) || id < 1 || !ReadNumber(++at, UINT64_MAX, started)) return false;
    ++at;
    for (int i = 0; i < 16; ++i, ++at)
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f'))) return false;
    if (*at != '\0') return false;
    pid = static_cast<pid_t>(id);
    start = started;
    return true;
}

std::string TemporaryNameOf(pid_t pid, uint64_t start, uint64_t random)
{
    char name[96];
    snprintf(name, sizeof name, "%s%d.%" PRIu64 ".%016" PRIx64, kTemporaryPrefix, static_cast<int>(pid), start,
             random);
    return name;
}

std::string TemporaryName()
{
    return TemporaryNameOf(FXProcessState::OwnPid(), OwnStartTime(), FXRandomDraw::Next());
}

void SweepStaleTemporaries(int folder)
{
    int readable = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return;
    DIR* listing = fdopendir(readable);
    if (listing == nullptr) {
        close(readable);
        return;
    }
    while (struct dirent* entry = readdir(listing)) {
        pid_t pid = 0;
        uint64_t start = 0;
        if (!ParseTemporary(entry->d_name, pid, start) || !FXProcessState::IsGone(pid, start)) continue;
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only what the library leaves at the rename: its own new file,
        // still empty, or its own link not yet given its owner and name
        // (symlink_long). Another user who can write the folder could put
        // something else at the name between the look and the removal, but
        // nothing they could not remove themselves.
        int notOwn = 0;
        const bool ownLink = S_ISLNK(status.st_mode) && status.st_uid == geteuid();
        if (!ownLink &&
            (!FXRegularFile::IsOwn(status, notOwn) || status.st_size != 0 || (status.st_mode & 07777) != kMadeMode))
            continue;
        if (FXSystemCall::UnlinkAt(folder, entry->d_name, 0) == 0)
            KXLOG(2, "Removed [%s], a temporary file a restore left when it stopped", entry->d_name);
    }
    closedir(listing);
}

namespace {

// A new file of the restore's own at a temporary name in folder, opened
// with flags and made with mode, readied by ready (0, or an errno value)
// and put over name: what stood there (another user's file, a second name
// of another file) keeps its content and whoever holds it open sees none of
// the new. 0, or an errno value.
template <typename FReady>
int ReplaceAtName(int folder, const std::string& name, int flags, unsigned mode, int& fd, const FReady& ready)
{
    std::string temporary;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = TemporaryName();
        fd = openat(folder, temporary.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int error = ready(fd);
    if (error == 0 && FXSystemCall::RenameAt(folder, temporary.c_str(), folder, name.c_str()) == 0) return 0;
    if (error == 0) error = errno;
    if (FXSystemCall::UnlinkAt(folder, temporary.c_str(), 0) != 0)
        KXLOG(-1, "The restore's temporary file [%s] beside [%s] is left: %s", temporary.c_str(), name.c_str(),
              FXErrorUtil::ErrNoText(errno).c_str());
    close(fd);
    fd = -1;
    return error;
}

// The file this call made at name in folder and refused at once, removed
// where the name still leads to it (identity); else left, and logged.
void RemoveMade(int folder, const std::string& name, const FXFileIdentity& identity)
{
    struct stat status;
    if (identity.inode != 0 && fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<uint64_t>(status.st_dev) == identity.device &&
        static_cast<uint64_t>(status.st_ino) == identity.inode && FXSystemCall::UnlinkAt(folder, name.c_str(), 0) == 0)
        return;
    KXLOG(-1, "The empty file [%s] the restore made and refused is left", name.c_str());
}

// How a call opens the file at a name: the data step's way, or a writing
// call's (open_long and the others) with the caller's flags and mode.
struct SOpening;
// Why the file opened at the name may not be taken as it stands, or "";
// kLoggedRefusal for a refusal the rule logged itself.
using FRefused = const char* (*)(CRestoreJob& job, const std::string& path, int folder, int fd,
                                 const SOpening& opening, FXFileIdentity& identity);
struct SOpening {
    int flags;                         // the descriptor's access and status flags (no O_CREAT, O_EXCL, O_TRUNC)
    unsigned mode;                     // a new file's
    bool make;                         // a missing file is made
    bool exclusive;                    // a file at the name is refused as it is (EEXIST)
    EResume resume;                    // kWhole: a regular file at the name is replaced; kResume: taken as judged
    FRefused refused;                  // the judge of kResume
    RestoreMetadataStep::EGrant grant; // what taking it as it stands would grant
};

const char kLoggedRefusal[] = "refused by the rule";

// A writing call takes the file at the name as the rule of every step has
// it (RestoreMetadataStep::MayAct).
const char* RefusedForCall(CRestoreJob& job, const std::string& path, int folder, int fd, const SOpening& opening,
                           FXFileIdentity& identity)
{
    return RestoreMetadataStep::MayWrite(job, path, folder, fd, opening.grant, identity) == 0 ? "" : kLoggedRefusal;
}

// A resumed restore goes on only in a file of root's or the effective
// user's with the mark of a file a run of the restore made and did not
// finish (when the job does not know it), and as a writing call would: the
// file this job made at this name, or one that lies where no other user
// could have moved it, of one name (so that it is the file made for this
// name, not one made for another).
const char* RefusedForResume(CRestoreJob& job, const std::string& path, int folder, int fd, const SOpening& opening,
                             FXFileIdentity& identity)
{
    struct stat status;
    if (CRestoreJob::Identify(fd, identity, &status) != 0) return "it cannot be examined";
    if (S_ISREG(status.st_mode) && !job.IsServiceUser(status.st_uid)) return "it belongs to another user";
    if ((status.st_mode & S_ISVTX) == 0 && job.Look(path, identity) == CRestoreJob::EStanding::kUnknown)
        return "no run of the restore left it unfinished";
    // As RefusedForCall, on the identity and status read here.
    return RestoreMetadataStep::MayWrite(job, path, folder, fd, opening.grant, identity, &status) == 0 ? ""
                                                                                                        : kLoggedRefusal;
}

// The file to restore at name in folder, made anew where nothing is there:
// with kWhole a regular file at the name is replaced by a new file of the
// restore's own; with kResume an existing one is taken only as the opening's
// judge allows. Anything else at the name is refused as it is: a link
// (ELOOP), a FIFO, a device or a folder (EINVAL). 0, or an errno value
// (ENOENT when what stood at the name went meanwhile); how tells whether the
// file was made.
int OpenAtName(CRestoreJob& job, const std::string& path, int folder, const struct stat* folderStatus,
               const std::string& name, const SOpening& opening, int& fd, FXFileIdentity& identity,
               CRestoreJob::EHow& how, const char*& why, bool* lacksDefaultAcl)
{
    how = CRestoreJob::kMade;
    // A file made takes nothing from its folder before its first byte (the
    // temporary before it is put at the name); it logs its own failure.
    // One refused is taken away, empty, where its name still leads to it:
    // another user's (a server that maps root to another) or one its file
    // system keeps open to others would hold whatever came next.
    bool refusedMade = false;
    auto ready = [&](int made) {
        struct stat status;
        if (CRestoreJob::Identify(made, identity, &status) != 0) return errno;
        // A file system may give what it makes another owner (a server that
        // maps root to another user, a "uid=" option): that user would read
        // and change every byte written to it.
        if (!job.IsServiceUser(status.st_uid)) {
            KXLOG(-1, "[%s] was made the file of user %u by its file system, who would read and change its data: "
                      "nothing is restored into it",
                  path.c_str(), static_cast<unsigned>(status.st_uid));
            why = kLoggedRefusal;
            refusedMade = true;
            return EPERM;
        }
        if (RestoreMadeItem::TakeNothingFromFolder(&job, folder, made, RestoreMadeItem::EItem::kFile, opening.mode,
                                                   path, folderStatus, &status, lacksDefaultAcl) == 0)
            return 0;
        why = kLoggedRefusal;
        refusedMade = true;
        return errno;
    };
    if (opening.make) {
        fd = openat(folder, name.c_str(), opening.flags | O_CREAT | O_EXCL | O_NOFOLLOW, opening.mode);
        if (fd >= 0) {
            const int error = ready(fd);
            if (error != 0) {
                if (refusedMade) RemoveMade(folder, name, identity);
                close(fd);
                fd = -1;
            }
            return error;
        }
        if (errno != EEXIST || opening.exclusive) return errno;
    }
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (opening.resume == EResume::kWhole) return ReplaceAtName(folder, name, opening.flags, opening.mode, fd, ready);
    how = CRestoreJob::kOpened;
    // Never blocking on a FIFO put at the name since the look.
    fd = openat(folder, name.c_str(), opening.flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    why = opening.refused(job, path, folder, fd, opening, identity);
    int flags = *why == '\0' ? fcntl(fd, F_GETFL) : -1;
    if (*why == '\0' && flags >= 0 &&
        ((opening.flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0))
        return 0;
    const int error = *why == '\0' ? errno : EPERM;
    close(fd);
    fd = -1;
    return error;
}

// Whether no other user can put anything at a name in the folder of
// status, where the effective user made a file: it is root's or the
// effective user's, and writable by no one else or sticky.
bool NoOtherUserPutsIn(const CRestoreJob& job, const struct stat& folder)
{
    return job.IsServiceUser(folder.st_uid) &&
           ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

// The file of identity, at name in folder, where no other user can put
// anything, opened for reading, or -1: whatever the name leads to is taken
// only when it is that file (the caller holds it open, so that no other has
// its inode). Opened by its name, which costs less than by the kernel's link
// to the descriptor; never blocking, nor taking a terminal.
int OpenForReading(int folder, const std::string& name, const FXFileIdentity& identity)
{
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_dev) == identity.device &&
        static_cast<uint64_t>(status.st_ino) == identity.inode)
        return fd;
    close(fd);
    return -1;
}

// The file at path in folder (the job's, reached for it) opened as opening
// says, recorded for the later steps and its folder kept for them (with
// closedWay, see CRestoreJob::TakeKeptFolder); -1 with errno (logged) and
// folder closed on failure. anotherFolder: the folder's identity where the
// thread's last data step was in another folder, else null.
int OpenInFolder(CRestoreJob& job, const std::string& path, int folder, const SOpening& opening, const char* shown,
                 const FXFileIdentity* anotherFolder, const FXFileIdentity* closedWay,
                 const struct stat* folderStatus = nullptr, bool lacksDefaultAcl = false)
{
    const size_t slash = path.rfind('/');
    // A folder the job did not make may hold what a run that was stopped
    // left: looked at once a job (the files of a folder come one after
    // another, so that a folder named as the last one was is not asked).
    if (anotherFolder != nullptr && job.FirstLookAtFolder(*anotherFolder)) SweepStaleTemporaries(folder);
    int fd = -1;
    int error = 0;
    FXFileIdentity identity;
    CRestoreJob::EHow how = CRestoreJob::kMade;
    const char* why = "";
    const std::string local = utfToMbe(path.substr(slash + 1));
    // What stood at the name and went since the look is looked at again.
    // What the folder is known to lack stays known where the file is
    // opened as it stands, and is learnt again where one is made.
    bool lacks = lacksDefaultAcl;
    for (int attempt = 0; attempt < 3; ++attempt) {
        lacks = lacksDefaultAcl;
        error = OpenAtName(job, path, folder, folderStatus, local, opening, fd, identity, how, why, &lacks);
        if (error != ENOENT || !opening.make) break;
    }
    if (error == 0) {
        job.Record(path, identity, how);
        const bool closedFolder = folderStatus != nullptr && NoOtherUserPutsIn(job, *folderStatus);
        job.KeepFolder(path, folder, closedWay, lacks);
        // Only a file whose folder the job kept is held for reading.
        const int readable =
            closedFolder && job.MyKeptFolder(path) == folder ? OpenForReading(folder, local, identity) : -1;
        job.HoldOpen(path, fd, closedFolder, readable);
        return fd;
    }
    close(folder);
    if (fd >= 0) close(fd);
    if (error == ELOOP)
        KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
              path.c_str(), shown);
    if (error == EINVAL)
        KXLOG(-1, "[%s] below the restore destination [%s] is not a regular file: nothing is restored into it",
              path.c_str(), shown);
    if (error == EPERM && why != kLoggedRefusal)
        KXLOG(-1,
              "[%s] below the restore destination [%s] is not a file an earlier run of this restore left: %s. "
              "Nothing is restored into it; restore it whole",
              path.c_str(), shown, why);
    errno = error;
    return -1;
}

} // namespace

int Open(CRestoreJob& job, const std::string& path, std::map<std::string, bool>* created, EResume resume,
         const std::string& shownDestination, const struct stat* keptFolder)
{
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const char* shown = shownDestination.empty() ? "/" : shownDestination.c_str();
    if (name == "..") {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(), shown);
        errno = EINVAL;
        return -1;
    }
    // The files of a folder come one after another: the next one in the
    // folder of the last goes into the folder kept for it, where no other
    // user can change the way there and its name still leads to it.
    const bool anotherFolder = job.OtherFolderThanLast(dir);
    FXFileIdentity kept;
    struct stat folderStatus;
    bool lacksDefaultAcl = false;
    int folder = anotherFolder ? -1 : job.TakeKeptFolder(dir, kept, folderStatus, &lacksDefaultAcl, keptFolder);
    const bool reused = folder >= 0;
    bool closedWay = reused;
    if (folder < 0)
        folder = RestoreWalk::JobFolder(job, dir, EMissing::kMake, created, path,
                                        shownDestination.empty() ? RestoreWalk::EOutside::kFromRoot
                                                                 : RestoreWalk::EOutside::kRefused);
    if (folder < 0) return -1;
    // The folder's identity and status, read once for all that asks.
    if (anotherFolder ? CRestoreJob::Identify(folder, kept, &folderStatus) != 0
                      : !reused && fstat(folder, &folderStatus) != 0) {
        CloseKeepingErrno(folder);
        return -1;
    }
    if (anotherFolder) closedWay = RestoreWalk::WayClosedToOthers(job, folder, kept, folderStatus);
    const SOpening opening{O_WRONLY | O_LARGEFILE | O_CLOEXEC, kMadeMode, true, false, resume, RefusedForResume,
                           RestoreMetadataStep::EGrant::kSomething};
    // Only the folder's owner (or root) gives it a default ACL: one of root's
    // or the service user's known to lack one still does.
    return OpenInFolder(job, path, folder, opening, shown, anotherFolder ? &kept : nullptr, closedWay ? &kept : nullptr,
                        &folderStatus, reused && lacksDefaultAcl && job.IsServiceUser(folderStatus.st_uid));
}

int OpenForCall(CRestoreJob& job, const std::string& path, int flags, unsigned mode)
{
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    const bool anotherFolder = job.OtherFolderThanLast(path.substr(0, slash));
    int folder = RestoreWalk::JobFolder(job, path.substr(0, slash), EMissing::kLeave, nullptr, path,
                                        RestoreWalk::EOutside::kFromRoot);
    if (folder < 0) return -1;
    const bool make = (flags & O_CREAT) != 0;
    // A read changes nothing; anything else is data the file takes.
    const bool reads = (flags & O_ACCMODE) == O_RDONLY && (flags & O_TRUNC) == 0;
    // Owner-only, as the data step's files, until the mode step: a
    // descriptor opened meanwhile would read the bytes written later.
    const SOpening opening{flags & ~(O_CREAT | O_EXCL | O_TRUNC),
                           make ? mode & 0700 : kMadeMode,
                           make,
                           make && (flags & O_EXCL) != 0,
                           (flags & O_TRUNC) != 0 ? EResume::kWhole : EResume::kResume,
                           RefusedForCall,
                           reads ? RestoreMetadataStep::EGrant::kNothing : RestoreMetadataStep::EGrant::kSomething};
    FXFileIdentity folderIdentity;
    const bool known = anotherFolder && CRestoreJob::Identify(folder, folderIdentity) == 0;
    const std::string& dest = job.Destination();
    return OpenInFolder(job, path, folder, opening, dest.empty() ? "/" : dest.c_str(),
                        known ? &folderIdentity : nullptr, nullptr);
}

} // namespace RestoreDataStep
