#include "filemeta/RestoreDataStep.h"

#include "filemeta/RestoreInheritedAcl.h"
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
    const pid_t pid = getpid();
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
    return TemporaryNameOf(getpid(), OwnStartTime(), FXRandomDraw::Next());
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
        // still empty. Another user who can write the folder could put
        // something else at the name between the look and the removal, but
        // nothing they could not remove themselves.
        int notOwn = 0;
        if (!FXRegularFile::IsOwn(status, notOwn) || status.st_size != 0 || (status.st_mode & 07777) != kMadeMode)
            continue;
        if (FXSystemCall::UnlinkAt(folder, entry->d_name, 0) == 0)
            KXLOG(2, "Removed [%s], a temporary file a restore left when it stopped", entry->d_name);
    }
    closedir(listing);
}

namespace {

// A new file of the restore's own at a temporary name in folder, put over
// name: what stood there (another user's file, a second name of another
// file) keeps its content and whoever holds it open sees none of the new.
// 0, or an errno value.
int ReplaceAtName(int folder, const std::string& name, int& fd)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC;
    std::string temporary;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = TemporaryName();
        fd = openat(folder, temporary.c_str(), flags, kMadeMode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (FXSystemCall::RenameAt(folder, temporary.c_str(), folder, name.c_str()) == 0) return 0;
    const int error = errno;
    if (FXSystemCall::UnlinkAt(folder, temporary.c_str(), 0) != 0)
        KXLOG(-1, "The restore's temporary file [%s] beside [%s] is left: %s", temporary.c_str(), name.c_str(),
              FXErrorUtil::ErrNoText(errno).c_str());
    close(fd);
    fd = -1;
    return error;
}

// Why a resumed restore may not go on in the file at the name, or "": a
// regular file of one name, root's or the effective user's, with the mark
// of a file a run of the restore made and did not finish, which this job
// made at this name or which lies where no other user could have moved it
// (so that it is the file made for this name, not one made for another).
const char* RefusedForResume(CRestoreJob& job, const std::string& path, int folder, int fd, FXFileIdentity& identity)
{
    struct stat status;
    if (FXFileIdentity::Read(fd, 0, identity, &status) != 0) return "it cannot be examined";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (status.st_nlink > 1) return "it has another name";
    if (!RestoreWalk::IsServiceUser(status.st_uid)) return "it belongs to another user";
    const CRestoreJob::EStanding standing = job.Look(path, identity);
    if (standing == CRestoreJob::EStanding::kJobs) return "";
    if (standing != CRestoreJob::EStanding::kUnknown) return "it is not the file this restore made at this name";
    if ((status.st_mode & S_ISVTX) == 0) return "no run of the restore left it unfinished";
    if (!RestoreWalk::LiesWhereNoOtherUserCouldMoveIt(job, folder, status, RestoreWalk::ESticky::kRefused))
        return "another user could have moved it there";
    return "";
}

// The file to restore at name in folder, made anew where nothing is there:
// a whole restore replaces a regular file at the name by a new file of the
// restore's own; a resumed one goes on in an existing one only as
// RefusedForResume allows. Anything else at the name is refused as it is:
// a link (ELOOP), a FIFO, a device or a folder (EINVAL). 0, or an errno
// value (ENOENT when what stood at the name went meanwhile); how tells
// whether the file was made.
int OpenAtName(CRestoreJob& job, const std::string& path, int folder, const std::string& name, EResume resume, int& fd,
               FXFileIdentity& identity, CRestoreJob::EHow& how, const char*& why)
{
    how = CRestoreJob::kMade;
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC, kMadeMode);
    if (fd >= 0) return FXFileIdentity::Read(fd, 0, identity) == 0 ? 0 : errno;
    if (errno != EEXIST) return errno;
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (resume == EResume::kWhole) {
        int error = ReplaceAtName(folder, name, fd);
        if (error == 0 && FXFileIdentity::Read(fd, 0, identity) != 0) error = errno;
        return error;
    }
    how = CRestoreJob::kOpened;
    // Never blocking on a FIFO put at the name since the look.
    fd = openat(folder, name.c_str(), O_WRONLY | O_LARGEFILE | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    why = RefusedForResume(job, path, folder, fd, identity);
    int flags = *why == '\0' ? fcntl(fd, F_GETFL) : -1;
    if (*why == '\0' && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return 0;
    const int error = *why == '\0' ? errno : EPERM;
    close(fd);
    fd = -1;
    return error;
}

} // namespace

int Open(CRestoreJob& job, const std::string& path, std::map<std::string, bool>* created, EResume resume,
         const std::string& shownDestination)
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
    int folder = RestoreWalk::JobFolder(job, dir, EMissing::kMake, created, path,
                                        shownDestination.empty() ? RestoreWalk::EOutside::kFromRoot
                                                                 : RestoreWalk::EOutside::kRefused);
    if (folder < 0) return -1;
    // A folder the job did not make may hold what a run that was stopped
    // left: looked at once a job (the files of a folder come one after
    // another, so that a folder named as the last one was is not asked).
    FXFileIdentity folderIdentity;
    if (job.OtherFolderThanLast(dir) && FXFileIdentity::Read(folder, 0, folderIdentity) == 0 &&
        job.FirstLookAtFolder(folderIdentity))
        SweepStaleTemporaries(folder);
    int fd = -1;
    int error = 0;
    FXFileIdentity identity;
    CRestoreJob::EHow how = CRestoreJob::kMade;
    const char* why = "";
    const std::string local = utfToMbe(name);
    // What stood at the name and went since the look is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        error = OpenAtName(job, path, folder, local, resume, fd, identity, how, why);
        if (error != ENOENT) break;
    }
    if (error == 0 && how == CRestoreJob::kMade &&
        RestoreInheritedAcl::Remove(folder, fd, RestoreInheritedAcl::EItem::kFile, kMadeMode, path) != 0) {
        CloseKeepingErrno(fd);
        CloseKeepingErrno(folder);
        return -1;
    }
    if (error == 0) {
        job.Record(path, identity, how);
        job.KeepFolder(path, folder);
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
    if (error == EPERM)
        KXLOG(-1,
              "[%s] below the restore destination [%s] is not a file an earlier run of this restore left: %s. "
              "Nothing is restored into it; restore it whole",
              path.c_str(), shown, why);
    errno = error;
    return -1;
}

} // namespace RestoreDataStep
