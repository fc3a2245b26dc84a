/*
 * Carries out file calls on paths that may be too long for one system call. Calls that read reach
 * the item's folder through CReadFolder and then act on the last name relative to that descriptor;
 * calls that change something are handed to the restore's data and metadata steps, together with
 * the job that serves the path where one is needed. Apart from these, chdir_long moves the working
 * directory piece by piece and keeps a stack of descriptors for the way back, under m_walkLock.
 * GetHandler must come first, as it makes the single instance and notes the id that many calls
 * compare with their own.
 */
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/KxLongPathHandlerPrivate.h"

#include "filemeta/RestoreDataStep.h"
#include "filemeta/RestoreJob.h"
#include "filemeta/RestoreGrant.h"
#include "filemeta/RestoreMetadataStep.h"
#include "filemeta/RestoreWalk.h"

#include "baseutil/KxThreadId.h"
#include "foundation/FileIdentity.h"
#include "foundation/SystemCall.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

using RestoreWalk::CloseKeepingErrno;
using RestoreWalk::IsBelow;
using RestoreWalk::RestBelow;
using RestoreWalk::WithoutTrailingSlash;

KxLongPathHandler* KxLongPathHandler::_instance = nullptr;
// The id noted when the instance was made. Atomic because ReadFolder, Admitted and
// openRestoreFile_long read it without the instance lock.
std::atomic<int> KxLongPathHandler::_my_threadid{0};
// While true, GetHandler answers null and makes no instance.
bool KxLongPathHandler::isArchiveIndex = false;

namespace {

// Holds the present directory as a descriptor, so that fchdir can return to it however long its
// path is.
int OpenHere() { return open(".", O_RDONLY | O_CLOEXEC); }

} // namespace

KxLongPathHandler::KxLongPathHandler()
{
    // An empty text means that the directory could not be read or its path does not fit in 1023
    // bytes; the destructor then does not go back.
    if (getcwd(m_savedDirectory, 1023) == nullptr) m_savedDirectory[0] = '\0';
}

KxLongPathHandler::~KxLongPathHandler()
{
    // Returns by the saved path in one step instead of unwinding the stack, whose descriptors then
    // only need closing.
    std::lock_guard<std::mutex> hold(m_walkLock);
    if (m_savedDirectory[0] != '\0' && chdir(m_savedDirectory) != 0) {
        // Nowhere better to go: the entries are closed all the same.
    }
    while (!m_stack.empty()) {
        if (m_stack.top().fd >= 0) close(m_stack.top().fd);
        m_stack.pop();
    }
}

namespace {

// Guards _instance: the handler is made by whichever thread asks first.
std::mutex& InstanceLock()
{
    // Local to the function, so it is constructed before its first use, even by another file's
    // static initialization.
    static std::mutex lock;
    return lock;
}

} // namespace

// Answers null for an archive index and for a caller whose id differs from the noted one, so
// callers must test the result. The instance is made even if the caller then gets null only by
// that comparison later.
KxLongPathHandler* KxLongPathHandler::GetHandler()
{
    if (isArchiveIndex) return nullptr;
    KxLongPathHandler* instance = nullptr;
    {
        std::lock_guard<std::mutex> hold(InstanceLock());
        if (_instance == nullptr) {
            _instance = new KxLongPathHandler();
            // Noted together with the creation, so an instance made after ReleaseHandler takes the
            // id anew.
            _my_threadid = kxthread_get_main_thread_pid();
        }
        instance = _instance;
    }
    return kxthread_get_main_thread_pid() == _my_threadid ? instance : nullptr;
}

// Ends the jobs and forgets the kept read folders before the instance goes, and does both outside
// the instance lock. Pointers handed out by GetHandler are invalid afterwards, and the destructor
// moves the working directory back. With no instance the delete does nothing.
void KxLongPathHandler::ReleaseHandler()
{
    CRestoreJob::End();
    CReadFolder::ForgetAll();
    std::lock_guard<std::mutex> hold(InstanceLock());
    delete _instance;
    _instance = nullptr;
}

void KxLongPathHandler::setIsArchiveIndex(bool archiveIndex) { isArchiveIndex = archiveIndex; }

bool KxLongPathHandler::getIsArchiveIndex() { return isArchiveIndex; }

// Writes out only when in ends in a slash, so callers set out to the path beforehand. One slash is
// removed: "/a/b/" gives "/a/b", "/a//" gives "/a/" and "/" gives an empty text.
void KxLongPathHandler::StripTrailingSlash(const std::string& in, std::string& out)
{
    size_t slash = in.rfind('/');
    if (slash != std::string::npos && slash + 1 == in.size()) out = in.substr(0, slash);
}

// Compares characters, not path components. The answer is the matched length if the whole current
// path matches or target ends inside it, else one less: from "/a/bc", target "/a/b" gives 4 and
// "/a/bd" gives 3. A difference in the first character gives -1.
int KxLongPathHandler::FindCommonPath(const std::string& target)
{
    std::lock_guard<std::mutex> hold(m_walkLock);
    size_t n = 0;
    while (n < m_currentPath.size() && n < target.size() && m_currentPath[n] == target[n]) ++n;
    if (n == m_currentPath.size()) return static_cast<int>(n);
    if (n < target.size()) return static_cast<int>(n) - 1;
    return static_cast<int>(n);
}

// Undoes the last piece that JumpToDirHeld went down. The caller holds m_walkLock and has made
// sure that the stack is not empty.
void KxLongPathHandler::StepBack()
{
    WorkingPath top = m_stack.top();
    m_stack.pop();
    if (fchdir(top.fd) != 0) {
        // The folder left behind is gone; the next walk starts from here.
    }
    close(top.fd);
    if (m_stack.empty()) {
        // With no entry left the position counts as unknown, and chdir_long starts again from the
        // full path.
        m_currentPath.clear();
    } else {
        // Cuts the piece and the slash before it: "/a/b/c" with the piece "b/c" loses 4 characters
        // and becomes "/a". The minimum keeps the subtraction from going below zero.
        m_currentPath.erase(m_currentPath.size() - std::min(m_currentPath.size(), top.path.size() + 1));
    }
}

// Takes the lock for callers from outside; chdir_long holds it already and must use JumpToDirHeld,
// since a std::mutex cannot be locked twice by one thread.
int KxLongPathHandler::JumpToDir(std::string path)
{
    std::lock_guard<std::mutex> hold(m_walkLock);
    return JumpToDirHeld(std::move(path));
}

// Goes down in pieces that chdir accepts, the caller holding m_walkLock. A path that is too long
// is cut at its last slash until a leading part works, and the rest is then walked relative to it.
// Failure gives the errno value, or -1 when no slash is left to cut, so callers test for non-zero.
// Pieces done before a failure stay on the stack, in step with the working directory.
int KxLongPathHandler::JumpToDirHeld(std::string path)
{
    while (!path.empty()) {
        // Opened before the move, as it is the way back; on success it belongs to the stack entry,
        // and on each failure it is closed here.
        int back = OpenHere();
        if (back < 0) return errno;
        std::string tried = path;
        for (;;) {
            if (chdir_utf(tried.c_str()) == 0) break;
            int error = errno;
            if (error != ENAMETOOLONG) {
                close(back);
                errno = error;
                return error;
            }
            size_t slash = tried.rfind('/');
            // A single name that is too long cannot be divided further.
            if (slash == std::string::npos || slash == 0) {
                close(back);
                errno = ENAMETOOLONG;
                return -1;
            }
            tried.erase(slash);
        }
        // An absolute piece replaces the noted position; a later piece is relative and extends it.
        if (tried[0] == '/') {
            m_currentPath = tried;
        } else {
            m_currentPath += "/" + tried;
        }
        m_stack.push(WorkingPath{tried, back});
        path = RestBelow(tried, path);
    }
    return 0;
}

// Moves by the shortest way the stack allows. With the pieces "/a" and "b" on it, "/a/c" takes one
// step back and one down; if "/a/b" was a single piece, the step back empties the stack and the
// full path is walked. m_currentPath is trusted without asking the system, so nothing else may
// change the working directory between calls.
int KxLongPathHandler::chdir_long(const std::string& dir)
{
    if (dir.empty()) return -1;
    std::lock_guard<std::mutex> hold(m_walkLock);
    if (dir == m_currentPath) return 0;
    if (m_currentPath.empty()) return JumpToDirHeld(dir);
    if (IsBelow(m_currentPath, dir)) return JumpToDirHeld(RestBelow(m_currentPath, dir));
    while (!m_stack.empty() && m_currentPath != dir && !IsBelow(m_currentPath, dir)) StepBack();
    if (m_currentPath.empty()) return JumpToDirHeld(dir);
    // Stepping back can end exactly at dir, with nothing left to go down.
    if (m_currentPath == dir) return 0;
    return JumpToDirHeld(RestBelow(m_currentPath, dir));
}

// Splits the path for the reading calls: "/a/b/" gives the folder "/a" and the name "b". A path
// without a slash, or directly below the root such as "/a", gives -1, as does a caller with
// another id. The descriptor stays with CReadFolder: the callers here use it and must not close
// it.
int KxLongPathHandler::ReadFolder(const std::string& path, std::string& name) const
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return -1;
    const std::string stripped = WithoutTrailingSlash(path);
    const size_t slash = stripped.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    name = utfToMbe(stripped.substr(slash + 1));
    return CReadFolder::Reach(stripped.substr(0, slash), stripped);
}

// Answers 1 when the folder is there and accepted, 0 for any refusal, unlike the calls below that
// use 0 and -1. The folder is reached or made first, then tested for entry, and then compared with
// what the job knows of it.
int KxLongPathHandler::CreateDirsIteratively_Long(char* path, std::map<std::string, bool>* created,
                                                  const std::string& destination)
{
    if (path == nullptr || *path == '\0') return 0;
    const std::string full = WithoutTrailingSlash(path); // the caller's buffer is only read
    if (full.empty() || full[0] != '/') {
        errno = EINVAL;
        return 0;
    }
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Serving(destination, full, CRestoreJob::EMissing::kMake, created);
    if (!job) return 0;
    // With a destination the walk is asked to refuse a path outside it; without one it may start
    // from the root.
    int fd = RestoreWalk::JobFolder(*job, full, RestoreWalk::EMissing::kMake, created, full,
                                    destination.empty() ? RestoreWalk::EOutside::kFromRoot
                                                        : RestoreWalk::EOutside::kRefused);
    if (fd < 0) return 0;
    // A folder root may not enter (a network file system that maps root to
    // another user, a FUSE daemon that says no) is no folder to restore in.
    if (faccessat(fd, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
        // Only these two errors refuse the folder; if the test fails for another reason the call
        // goes on.
        KXLOG(-1, "The folder [%s] cannot be entered: nothing is restored into it", full.c_str());
        CloseKeepingErrno(fd);
        return 0;
    }
    // A folder the walk did not make is taken as the job's only where no
    // other user could have put it at the name: elsewhere it may be a folder
    // of the job's moved from its own name, or anyone's, and each later step
    // on it is judged by what it would grant. One the job holds at another
    // name, or found where the job knows another, is refused.
    FXFileIdentity identity;
    struct stat status;
    // The destination itself and folders the job has noted as made need no comparison.
    if (full != job->Destination() && (job->HowKnown(full) & CRestoreJob::kMade) == 0) {
        // A folder that cannot be examined is not known to be the job's,
        // nor any folder's: no answer that it is there.
        if (CRestoreJob::Identify(fd, identity, &status) != 0) {
            KXLOG(-1, "The folder [%s] cannot be examined: %s", full.c_str(), FXErrorUtil::ErrNoText(errno).c_str());
            CloseKeepingErrno(fd);
            return 0;
        }
        std::string otherName;
        const CRestoreJob::EStanding standing = job->Look(full, identity, &otherName);
        if (standing == CRestoreJob::EStanding::kAnotherStands ||
            standing == CRestoreJob::EStanding::kJobsUnderAnotherName) {
            KXLOG(-1, "The folder [%s] is refused: %s: nothing is restored into it", full.c_str(),
                  otherName.empty() ? "it is not the folder this restore made or reached there"
                                    : ("it is the folder this restore made at [" + otherName + "]").c_str());
            // A plain close will do, as errno is set right after it.
            close(fd);
            errno = EPERM;
            return 0;
        }
        // Taken from the descriptor and not from the path's text, so it is the parent of the
        // folder really reached. If it cannot be opened the folder is not recorded, yet the call
        // still succeeds.
        int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (standing == CRestoreJob::EStanding::kUnknown && parent >= 0 &&
            RestoreWalk::LiesWhereNoOtherUserCouldMoveIt(*job, parent, status, RestoreWalk::ESticky::kTrusted))
            job->RecordFolder(full, identity, CRestoreJob::kOpened);
        if (parent >= 0) close(parent);
    }
    // The descriptor served the checks alone; later steps reach the folder again by its path.
    close(fd);
    return 1;
}

// Gives a descriptor of the folder that holds the item and puts the item's own name in name, or
// answers -1. An absolute or empty path goes through the job that serves it, and fails if there is
// none.
int KxLongPathHandler::OpenRestoreFolder(const std::string& path, const std::string& destination, std::string& name)
{
    const std::string stripped = WithoutTrailingSlash(path);
    if (stripped.empty() || stripped[0] == '/') {
        std::shared_ptr<CRestoreJob> job = CRestoreJob::Serving(destination, stripped, CRestoreJob::EMissing::kLeave, nullptr);
        return job ? RestoreWalk::ItemFolder(*job, stripped, name) : -1;
    }
    // A name relative to the working directory, where the caller stands:
    // the walk starts there, no link followed.
    size_t slash = stripped.rfind('/');
    // "a/b/c" gives the folder "a/b" and the name "c"; a bare "c" gives an empty folder, which is
    // the working directory itself.
    const std::string dir = slash == std::string::npos ? "" : stripped.substr(0, slash);
    const std::string last = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    // These name a folder already on the way, not an item within the one opened.
    if (last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return -1;
    int fd = RestoreWalk::WalkDown(here, "", dir, RestoreWalk::EMissing::kLeave, nullptr, ".", nullptr);
    CloseKeepingErrno(here);
    if (fd >= 0) name = utfToMbe(last);
    return fd;
}

int KxLongPathHandler::SetJobDestination(const std::string& destination, std::map<std::string, bool>* created)
{
    return CRestoreJob::Begin(destination, created);
}

void KxLongPathHandler::EndJob() { CRestoreJob::End(); }

void KxLongPathHandler::EndJob(const std::string& destination) { CRestoreJob::End(destination); }

size_t KxLongPathHandler::RunAsWithheld() { return CRestoreGrant::WithheldInProcess(); }

int KxLongPathHandler::RecordWrittenFile(const std::string& path, int fd)
{
    return RestoreMetadataStep::RecordWritten(path, fd);
}

int KxLongPathHandler::OpenRestoredItem(const std::string& path, const std::string& destination, bool& byPath)
{
    RestoreMetadataStep::CReachedItem item;
    item.mayShareHeld = false; // the caller may read it
    // Set before Reach, so the caller finds a defined value after a failure too.
    byPath = false;
    if (RestoreMetadataStep::Reach(path, destination, item) != 0) return -1;
    byPath = item.byPath;
    // Takes the descriptor out of item, which ends with this call, and leaves it to the caller.
    return item.Release();
}

std::string KxLongPathHandler::DescriptorName(int fd) { return RestoreWalk::DescriptorName(fd); }

// Differs from utime_long in that it names a destination and asks for a folder, where utime_long
// takes any kind of item and no destination.
int KxLongPathHandler::SetRestoredTimes(const std::string& path, const struct utimbuf* times,
                                        const std::string& destination)
{
    return RestoreMetadataStep::SetTimes(path, times, destination, RestoreMetadataStep::EKind::kFolder);
}

// Opens a file for its data, making the job if none serves the path. truncate chooses between
// writing the file whole and resuming it. A name directly below the root is refused, as in
// ReadFolder.
int KxLongPathHandler::openRestoreFile_long(const std::string& path, std::map<std::string, bool>* created, bool truncate,
                                            const std::string& destination)
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return -1;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    size_t slash = stripped.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    // Filled by Serving and read below, where a link count of 0 means that there is no kept folder
    // to pass on. Serving must therefore set st_nlink whenever it answers with a job.
    struct stat keptFolder;
    std::shared_ptr<CRestoreJob> job =
        CRestoreJob::Serving(destination, stripped, CRestoreJob::EMissing::kMake, created, &keptFolder);
    if (!job) return -1;
    return RestoreDataStep::Open(*job, stripped, created,
                                 truncate ? RestoreDataStep::EResume::kWhole : RestoreDataStep::EResume::kResume,
                                 destination, keptFolder.st_nlink != 0 ? &keptFolder : nullptr);
}

namespace {

// The calls that write, empty, create or change what they open.
bool Changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The open flags of an fopen mode that writes ("w", "a", "r+" and their
// forms), or 0 for one that only reads.
int ChangingFlags(const char* mode)
{
    // "rb" gives 0, "r+" gives O_RDWR, and "a+e" gives O_RDWR, O_CREAT, O_APPEND and O_CLOEXEC. A
    // null mode also gives 0, which sends fopen_long to OpenToRead, where it is refused.
    if (mode == nullptr || (std::strchr(mode, '+') == nullptr && *mode == 'r')) return 0;
    int flags = std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
    if (*mode == 'w') flags |= O_CREAT | O_TRUNC;
    if (*mode == 'a') flags |= O_CREAT | O_APPEND;
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
    return flags;
}

} // namespace

// The common way of open_long, creat_long, truncate_long and fopen_long to a file they may change.
// These calls carry no destination, so the job is looked up by the path alone.
int KxLongPathHandler::OpenToChange(const std::string& path, int flags, unsigned mode)
{
    if (!Admitted(path)) return -1;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Current(stripped);
    return RestoreDataStep::OpenForCall(*job, stripped, flags, mode);
}

// Passes 0 as the mode, so a caller that sets O_CREAT should use the form with three arguments.
int KxLongPathHandler::open_long(const std::string& path, int flags)
{
    if (Changes(flags)) return OpenToChange(path, flags, 0);
    std::string name;
    const int folder = ReadFolder(path, name);
    return folder < 0 ? -1 : openat(folder, name.c_str(), flags);
}

int KxLongPathHandler::open_long(const std::string& path, int flags, unsigned mode)
{
    if (Changes(flags)) return OpenToChange(path, flags, mode);
    std::string name;
    const int folder = ReadFolder(path, name);
    return folder < 0 ? -1 : openat(folder, name.c_str(), flags, static_cast<mode_t>(mode));
}

int KxLongPathHandler::stat_long(const std::string& path, struct stat* status)
{
    std::string name;
    const int folder = ReadFolder(path, name);
    // Flag 0 follows a link at the last name, as stat does; lstat_long below looks at the link
    // itself.
    return folder < 0 ? -1 : fstatat(folder, name.c_str(), status, 0);
}

int KxLongPathHandler::lstat_long(const std::string& path, struct stat* status)
{
    std::string name;
    const int folder = ReadFolder(path, name);
    return folder < 0 ? -1 : fstatat(folder, name.c_str(), status, AT_SYMLINK_NOFOLLOW);
}

int KxLongPathHandler::creat_long(const std::string& path, unsigned mode)
{
    return OpenToChange(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int KxLongPathHandler::truncate_long(const std::string& path, long length)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no reader. Without O_CREAT in the
    // flags, no new file is asked for.
    int fd = OpenToChange(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result = FXSystemCall::Ftruncate(fd, length);
    CloseKeepingErrno(fd);
    return result;
}

FILE* KxLongPathHandler::fopen_long(const std::string& path, const char* mode)
{
    const int flags = ChangingFlags(mode);
    if (flags == 0) return OpenToRead(path, mode);
    // Owner-only, as the data step's files, until the mode step.
    int fd = OpenToChange(path, flags, 0600);
    if (fd < 0) return nullptr;
    // fdopen neither creates nor empties a file, so those parts of the mode had to be in the flags
    // already. If it fails the descriptor is still this function's to close.
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) CloseKeepingErrno(fd);
    return file;
}

// The same conditions as in ReadFolder, without reaching the folder: "/a/b" passes, "/a" and "a"
// do not.
bool KxLongPathHandler::Admitted(const std::string& path) const
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return false;
    size_t slash = WithoutTrailingSlash(path).rfind('/');
    return slash != std::string::npos && slash != 0;
}

int KxLongPathHandler::chmod_long(const std::string& path, unsigned mode)
{
    return Admitted(path) ? RestoreMetadataStep::Chmod(path, mode) : -1;
}

int KxLongPathHandler::chown_long(const std::string& path, unsigned uid, unsigned gid)
{
    return Admitted(path) ? RestoreMetadataStep::Chown(path, uid, gid) : -1;
}

int KxLongPathHandler::lchown_long(const std::string& path, unsigned uid, unsigned gid)
{
    return Admitted(path) ? RestoreMetadataStep::LinkChown(path, uid, gid) : -1;
}

int KxLongPathHandler::symlink_long(const std::string& path, const std::string& target)
{
    // The largest unsigned value is the id that chown takes as "leave unchanged".
    return symlink_long(path, target, static_cast<unsigned>(-1), static_cast<unsigned>(-1));
}

int KxLongPathHandler::symlink_long(const std::string& path, const std::string& target, unsigned uid, unsigned gid)
{
    return Admitted(path) ? RestoreMetadataStep::MakeLink(path, target, uid, gid) : -1;
}

int KxLongPathHandler::utime_long(const std::string& path, const struct utimbuf* times)
{
    return Admitted(path) ? RestoreMetadataStep::SetTimes(path, times, CRestoreJob::kNoDestination,
                                                          RestoreMetadataStep::EKind::kAny)
                          : -1;
}

FILE* KxLongPathHandler::OpenToRead(const std::string& path, const char* mode)
{
    // Tested before strchr reads the mode below.
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string name;
    const int folder = ReadFolder(path, name);
    if (folder < 0) return nullptr;
    // As fopen opens for "r" and its forms.
    const int flags = O_RDONLY | (std::strchr(mode, 'e') != nullptr ? O_CLOEXEC : 0);
    const int fd = openat(folder, name.c_str(), flags);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) CloseKeepingErrno(fd);
    return file;
}

int KxLongPathHandler::readlink_long(const std::string& path, char* buffer, size_t size)
{
    std::string name;
    const int folder = ReadFolder(path, name);
    // As with readlink, the answer is the number of bytes and no NUL is added; an answer equal to
    // size may mean that the target was cut.
    return folder < 0 ? -1 : static_cast<int>(readlinkat(folder, name.c_str(), buffer, size));
}

int KxLongPathHandler::statfs_long(const std::string& path, struct statfs* status)
{
    std::string name;
    const int folder = ReadFolder(path, name);
    if (folder < 0) return -1;
    // statfs follows a link at the name, as the open does.
    const int item = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    if (item < 0) return -1;
    const int result = fstatfs(item, status);
    // Keeps the errno of a failed fstatfs for the caller.
    CloseKeepingErrno(item);
    return result;
}

DIR* KxLongPathHandler::opendir_long(const std::string& path)
{
    std::string name;
    const int folder = ReadFolder(path, name);
    if (folder < 0) return nullptr;
    // The flags opendir opens with.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // On success the listing owns the descriptor and closedir closes it; on failure it must be
    // closed here.
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) CloseKeepingErrno(fd);
    return listing;
}
