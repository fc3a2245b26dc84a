#include "filemeta/KxLongPathHandler.h"

#include "baseutil/KxThreadId.h"
#include "foundation/SystemCall.h"
#include "foundation/TrustedPath.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

KxLongPathHandler* KxLongPathHandler::_instance = nullptr;
std::atomic<int> KxLongPathHandler::_my_threadid{0};
bool KxLongPathHandler::isArchiveIndex = false;

namespace {

// dir lies below ancestor, at a "/" boundary.
bool IsBelow(const std::string& ancestor, const std::string& dir)
{
    return dir.size() > ancestor.size() && dir.compare(0, ancestor.size(), ancestor) == 0 && dir[ancestor.size()] == '/';
}

// The rest of dir below ancestor, without the "/" that joins them (nor the
// "/" of a doubled separator, which would make the rest absolute).
std::string RestBelow(const std::string& ancestor, const std::string& dir)
{
    size_t start = ancestor.size();
    while (start < dir.size() && dir[start] == '/') ++start;
    return dir.substr(start);
}

int OpenHere() { return open(".", O_RDONLY | O_CLOEXEC); }

// A descriptor of the folder rest (relative) below the folder at, reached
// without following any link and without leaving at; -1 when the kernel
// cannot walk it so (a link, a missing folder, no openat2).
int OpenBeneath(int at, const std::string& rest)
{
    if (rest.empty()) return fcntl(at, F_DUPFD_CLOEXEC, 0);
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, at, utfToMbe(rest).c_str(), &how, sizeof how));
}

// The destination as compared with paths: absolute, no trailing "/"; "/"
// itself becomes the empty text, below which every absolute path lies.
bool NormalDestination(const std::string& given, std::string& out)
{
    if (given.empty() || given[0] != '/') return false;
    out = given;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return true;
}

bool WithinDestination(const std::string& destination, const std::string& dir)
{
    return dir == destination || IsBelow(destination, dir);
}

void Record(std::map<std::string, bool>* created, const std::string& made)
{
    if (created != nullptr) (*created)[made] = true;
}

// Walks from the folder at (whose path is from) down to dir, one component
// at a time, making what is missing when create, never following a link
// and refusing a "..", so that the walk cannot leave the tree below from. A
// new descriptor of dir, or -1 with errno (ELOOP where a link stands in the
// way, logged).
int WalkDown(int at, const std::string& from, const std::string& dir, bool create,
             std::map<std::string, bool>* created, const std::string& destination)
{
    const char* shownDestination = destination.empty() ? "/" : destination.c_str();
    std::vector<std::pair<std::string, std::string>> components; // as given, and for the system
    const std::string rest = RestBelow(from, dir);
    for (size_t pos = 0; pos < rest.size();) {
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        std::string component = rest.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            KXLOG(-1, "The restore path [%s] climbs out of its folder below the restore destination [%s]", dir.c_str(),
                  shownDestination);
            errno = EINVAL;
            return -1;
        }
        components.emplace_back(component, utfToMbe(component));
    }
    // Where every folder is there and no link stands in the way, the kernel
    // walks it in one call; anything else (a link, a missing folder, a name
    // too long, an older kernel) takes the walk below, which says what stood
    // in the way.
    int fd = OpenBeneath(at, rest);
    if (fd >= 0) return fd;
    int current = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -1;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    std::string sofar = from;
    for (const auto& named : components) {
        const std::string& component = named.second;
        sofar += "/" + named.first;
        int error = 0;
        int next = openat(current, component.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(current, component.c_str(), 0700) == 0) {
                Record(created, sofar);
            } else if (errno != EEXIST) {
                error = errno;
            }
            if (error == 0) next = openat(current, component.c_str(), flags);
        }
        if (next < 0) {
            if (error == 0) error = errno;
            struct stat status;
            if (fstatat(current, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
                      sofar.c_str(), shownDestination);
                error = ELOOP;
            }
            close(current);
            errno = error;
            return -1;
        }
        close(current);
        current = next;
    }
    return current;
}

// Closes fd without losing the errno of what failed before.
void CloseKeepingErrno(int fd)
{
    int error = errno;
    close(fd);
    errno = error;
}

// The folder at dir reached from "/" by the rule of FXTrustedPath, what is
// missing made below the deepest folder there (with create, recorded in
// created; not beyond a link, which would make it where the link points). -1 with errno, what stood in the way logged as what (the restore
// path, the restore destination) named path cannot be reached.
int ReachByRule(const std::string& dir, bool create, std::map<std::string, bool>* created, const char* what,
                const std::string& path)
{
    const std::string shown = dir.empty() ? "/" : dir;
    STrustedWalk walk = FXTrustedPath::Walk(shown);
    if (walk.error != 0) {
        // A refused link is named as a link below a destination is.
        const size_t end = walk.why.find("] is a link");
        if (walk.error == ELOOP && !walk.why.empty() && walk.why[0] == '[' && end != std::string::npos)
            KXLOG(-1, "A link stands at [%s] on the way to [%s]: nothing is restored through it (%s)",
                  walk.why.substr(1, end - 1).c_str(), path.c_str(), walk.why.c_str());
        else
            KXLOG(-1, "%s [%s] cannot be reached: %s", what, path.c_str(), walk.why.c_str());
        errno = walk.error;
        return -1;
    }
    if (walk.rest.empty()) return walk.fd;
    if (!create) {
        close(walk.fd);
        errno = ENOENT;
        return -1;
    }
    const std::string& rest = walk.rest;
    const bool named = dir.size() > rest.size() && dir.compare(dir.size() - rest.size(), rest.size(), rest) == 0 &&
                       dir[dir.size() - rest.size() - 1] == '/';
    if (!named) {
        // A link that leads nowhere yet: what the job names is not made at
        // the place it happens to point to.
        close(walk.fd);
        KXLOG(-1, "%s [%s] leads through a link to a folder that does not exist: nothing is made", what, path.c_str());
        errno = ENOENT;
        return -1;
    }
    const std::string from = dir.substr(0, dir.size() - rest.size() - 1);
    int fd = WalkDown(walk.fd, from, dir, true, created, from);
    CloseKeepingErrno(walk.fd);
    return fd;
}

// utime's pair as utimensat takes it.
void ToTimespec(const struct utimbuf* times, struct timespec out[2])
{
    out[0].tv_sec = times->actime;
    out[0].tv_nsec = 0;
    out[1].tv_sec = times->modtime;
    out[1].tv_nsec = 0;
}

// The path without one trailing "/".
std::string WithoutTrailingSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// A file that a resumed restore goes on writing must be a regular file of
// one name that root or the effective user owns: a FIFO or device would
// block or act, a second name would carry the data into another file, and
// another user's file is theirs to read. O_NONBLOCK is taken off again. 0,
// or an errno value.
int CheckResumedFile(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (status.st_nlink > 1) return EMLINK;
    if (status.st_uid != 0 && status.st_uid != geteuid()) return EPERM;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

// The restore job this process runs: its destination, held open from the
// moment it is named, and the identity of the items its steps made or
// reached, so that a later step acts on the same file or on none.
//
// Device and inode alone do not tell a file from its successor: ext4 gives
// a new file the inode number freed a moment before, so another user who
// can write the folder could delete what the restore made and put a file of
// theirs at the same name and number. The birth time (where the file system
// keeps one) tells them apart.
struct SIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool born = false;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;

    bool Same(const SIdentity& other) const
    {
        return device == other.device && inode == other.inode &&
               (!born || !other.born || (bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds));
    }
};

// The status of the file fd holds (an O_PATH descriptor too) and its
// identity, in one call: statx where the kernel has it, fstat else. 0, or -1
// with errno.
int Identify(int fd, struct stat& status, SIdentity& identity)
{
    struct statx extended;
    memset(&extended, 0, sizeof extended);
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &extended) != 0) {
        if (errno != ENOSYS) return -1;
        if (fstat(fd, &status) != 0) return -1;
        identity = SIdentity{status.st_dev, status.st_ino};
        return 0;
    }
    memset(&status, 0, sizeof status);
    status.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    status.st_ino = extended.stx_ino;
    status.st_mode = extended.stx_mode;
    status.st_nlink = extended.stx_nlink;
    status.st_uid = extended.stx_uid;
    status.st_gid = extended.stx_gid;
    status.st_size = static_cast<off_t>(extended.stx_size);
    identity = SIdentity{status.st_dev, status.st_ino};
    if ((extended.stx_mask & STATX_BTIME) != 0) {
        identity.born = true;
        identity.bornSeconds = extended.stx_btime.tv_sec;
        identity.bornNanoseconds = extended.stx_btime.tv_nsec;
    }
    return 0;
}

class CRestoreJob {
public:
    // The most recent items kept: the metadata steps of an item follow its
    // data step closely, and an item forgotten is recorded again at its
    // next reach.
    static constexpr size_t kRecorded = 4096;

    // The held destination and its descriptor, null when no job is named:
    // the descriptor stays open while a step uses it, even when another
    // thread names a new destination meanwhile.
    void Held(std::string& name, std::shared_ptr<const int>& fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        name = m_name;
        fd = m_fd;
    }

    // Names the job's destination (see KxLongPathHandler::SetJobDestination).
    int Name(const std::string& destination, bool create, std::map<std::string, bool>* created);

    // Records the item at path, or checks it against what was recorded: 0,
    // or ESTALE for another file at the name. With ownTheUnrecorded, an
    // item not recorded before must be root's or the effective user's.
    int Check(const std::string& path, const struct stat& status, const SIdentity& identity, bool ownTheUnrecorded)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_items.find(path);
        if (found != m_items.end()) return found->second.first.Same(identity) ? 0 : ESTALE;
        if (ownTheUnrecorded && status.st_uid != 0 && status.st_uid != geteuid()) return ESTALE;
        RecordLocked(path, identity);
        return 0;
    }

    // Records what the library itself opened or made at path.
    void Record(const std::string& path, const SIdentity& identity)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        RecordLocked(path, identity);
    }

private:
    void RecordLocked(const std::string& path, const SIdentity& identity)
    {
        auto found = m_items.find(path);
        if (found != m_items.end()) {
            found->second.first = identity;
            m_order.splice(m_order.end(), m_order, found->second.second);
            return;
        }
        m_order.push_back(path);
        m_items.emplace(path, std::make_pair(identity, std::prev(m_order.end())));
        if (m_items.size() > kRecorded) {
            m_items.erase(m_order.front());
            m_order.pop_front();
        }
    }

    // Guards every member; held across no walk but the destination's own
    // (Name).
    std::mutex m_lock;
    std::string m_name;
    std::shared_ptr<const int> m_fd;
    std::list<std::string> m_order; // oldest first
    std::unordered_map<std::string, std::pair<SIdentity, std::list<std::string>::iterator>> m_items;
};

CRestoreJob g_job;

int CRestoreJob::Name(const std::string& destination, bool create, std::map<std::string, bool>* created)
{
    std::string dest;
    if (!destination.empty() && !NormalDestination(destination, dest)) {
        KXLOG(-1, "The restore destination [%s] is not an absolute path", destination.c_str());
        errno = EINVAL;
        return -1;
    }
    if (dest.empty()) {
        // "/" names no destination, as "" does: a restore in place walks
        // from "/" by the rule of trusted links, as every step without one.
        std::lock_guard<std::mutex> lock(m_lock);
        m_name.clear();
        m_fd.reset();
        m_items.clear();
        m_order.clear();
        return 0;
    }
    // Held across the walk: two names given at once end as one of them,
    // whole, and a step waits for the destination it is to use.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd && m_name == dest) return 0;
    int fd = ReachByRule(dest, create, created, "The restore destination", destination);
    if (fd < 0) {
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR)
            KXLOG(-1, "The restore destination [%s] cannot be %s: %s", destination.c_str(), create ? "made" : "reached",
                  FXErrorUtil::ErrNoText(error).c_str());
        errno = error;
        return -1;
    }
    m_fd = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        close(*held);
        delete held;
    });
    m_name = dest;
    m_items.clear();
    m_order.clear();
    return 0;
}

// The folder at dir, for a step of the job: from the job's destination,
// with no link below it, where dir lies there (destination, when named, is
// named for the job first: "/" and "" name none); else from "/" by the rule
// of FXTrustedPath, but not for a destination named that dir lies outside
// (EINVAL). What is missing is made with create. -1 with errno, logged.
int JobFolder(const std::string& dir, const std::string& destination, bool create, std::map<std::string, bool>* created,
              const std::string& path)
{
    std::string named;
    if (!destination.empty() && !NormalDestination(destination, named)) {
        KXLOG(-1, "The restore destination [%s] is not an absolute path", destination.c_str());
        errno = EINVAL;
        return -1;
    }
    if (!named.empty() && g_job.Name(named, create, created) != 0) return -1;
    std::string dest;
    std::shared_ptr<const int> destFd;
    g_job.Held(dest, destFd);
    if (destFd && WithinDestination(dest, dir)) return WalkDown(*destFd, dest, dir, create, created, dest);
    if (!named.empty()) {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(), destination.c_str());
        errno = EINVAL;
        return -1;
    }
    return ReachByRule(dir, create, created, "The restore path", path);
}

// The folder that holds path's item and the item's name in it (path
// absolute, without a trailing "/"): for the destination itself, its held
// descriptor and ".". -1 with errno.
int ItemFolder(const std::string& path, const std::string& destination, std::string& name)
{
    size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        KXLOG(-1, "The restore path [%s] names no item", path.c_str());
        errno = EINVAL;
        return -1;
    }
    std::string named;
    if (NormalDestination(destination, named) && !named.empty() && g_job.Name(named, false, nullptr) != 0) return -1;
    std::string dest;
    std::shared_ptr<const int> destFd;
    g_job.Held(dest, destFd);
    if (destFd && path == dest) {
        name = ".";
        return fcntl(*destFd, F_DUPFD_CLOEXEC, 0);
    }
    int folder = JobFolder(path.substr(0, slash), destination, false, nullptr, path);
    if (folder >= 0) name = utfToMbe(last);
    return folder;
}

// A temporary name of the restore's own in a folder, whatever the length of
// the name it is to replace.
std::string TemporaryName()
{
    static std::atomic<unsigned> s_count{0};
    return ".fsscan-restore." + std::to_string(getpid()) + "." + std::to_string(++s_count);
}

// A new file of the restore's own at a temporary name in folder, put over
// name: what stood there (another user's file, a second name of another
// file) keeps its content and whoever holds it open sees none of the new.
// 0, or an errno value.
int ReplaceAtName(int folder, const std::string& name, int& fd)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_LARGEFILE | O_NOFOLLOW;
    std::string temporary;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = TemporaryName();
        fd = openat(folder, temporary.c_str(), flags, 0600);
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

// The file to restore at name in folder, made anew where nothing is there:
// with truncate a new file of the restore's own replaces a regular file at
// the name; without it a resumed restore goes on in an existing one
// (CheckResumedFile). Anything else at the name is refused as it is: a link
// (ELOOP), a FIFO, a device or a folder (EINVAL). 0, or an errno value
// (ENOENT when what stood at the name went meanwhile).
int OpenAtName(int folder, const std::string& name, bool truncate, int& fd)
{
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_LARGEFILE | O_NOFOLLOW, 0600);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (truncate) return ReplaceAtName(folder, name, fd);
    // Never blocking on a FIFO put at the name since the look.
    fd = openat(folder, name.c_str(), O_WRONLY | O_LARGEFILE | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    int error = CheckResumedFile(fd);
    if (error != 0) {
        close(fd);
        fd = -1;
    }
    return error;
}

} // namespace

KxLongPathHandler::KxLongPathHandler()
{
    if (getcwd(m_savedDirectory, 1023) == nullptr) m_savedDirectory[0] = '\0';
}

KxLongPathHandler::~KxLongPathHandler()
{
    if (m_savedDirectory[0] != '\0' && chdir(m_savedDirectory) != 0) {
        // Nowhere better to go: the entries are closed all the same.
    }
    while (!m_stack.empty()) {
        if (m_stack.top().fd >= 0) close(m_stack.top().fd);
        m_stack.pop();
    }
}

KxLongPathHandler* KxLongPathHandler::GetHandler()
{
    if (isArchiveIndex) return nullptr;
    if (_instance == nullptr) {
        _instance = new KxLongPathHandler();
        _my_threadid = kxthread_get_main_thread_pid();
    }
    return kxthread_get_main_thread_pid() == _my_threadid ? _instance : nullptr;
}

void KxLongPathHandler::ReleaseHandler()
{
    delete _instance;
    _instance = nullptr;
}

void KxLongPathHandler::setIsArchiveIndex(bool archiveIndex) { isArchiveIndex = archiveIndex; }

bool KxLongPathHandler::getIsArchiveIndex() { return isArchiveIndex; }

void KxLongPathHandler::StripTrailingSlash(const std::string& in, std::string& out)
{
    size_t slash = in.rfind('/');
    if (slash != std::string::npos && slash + 1 == in.size()) out = in.substr(0, slash);
}

int KxLongPathHandler::FindCommonPath(const std::string& target)
{
    size_t n = 0;
    while (n < m_currentPath.size() && n < target.size() && m_currentPath[n] == target[n]) ++n;
    if (n == m_currentPath.size()) return static_cast<int>(n);
    if (n < target.size()) return static_cast<int>(n) - 1;
    return static_cast<int>(n);
}

void KxLongPathHandler::StepBack()
{
    WorkingPath top = m_stack.top();
    m_stack.pop();
    if (fchdir(top.fd) != 0) {
        // The folder left behind is gone; the next walk starts from here.
    }
    close(top.fd);
    if (m_stack.empty()) {
        m_currentPath.clear();
    } else {
        m_currentPath.erase(m_currentPath.size() - std::min(m_currentPath.size(), top.path.size() + 1));
    }
}

int KxLongPathHandler::JumpToDir(std::string path)
{
    while (!path.empty()) {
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
            if (slash == std::string::npos || slash == 0) {
                close(back);
                errno = ENAMETOOLONG;
                return -1;
            }
            tried.erase(slash);
        }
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

int KxLongPathHandler::chdir_long(const std::string& dir)
{
    if (dir.empty()) return -1;
    if (dir == m_currentPath) return 0;
    if (m_currentPath.empty()) return JumpToDir(dir);
    if (IsBelow(m_currentPath, dir)) return JumpToDir(RestBelow(m_currentPath, dir));
    while (!m_stack.empty() && m_currentPath != dir && !IsBelow(m_currentPath, dir)) StepBack();
    if (m_currentPath.empty()) return JumpToDir(dir);
    if (m_currentPath == dir) return 0;
    return JumpToDir(RestBelow(m_currentPath, dir));
}

bool KxLongPathHandler::Enter(const std::string& path, std::string& name)
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return false;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    size_t slash = stripped.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    name = stripped.substr(slash + 1);
    return chdir_long(stripped.substr(0, slash)) == 0;
}

int KxLongPathHandler::CreateDirsIteratively_Long(char* path, std::map<std::string, bool>* created,
                                                  const std::string& destination)
{
    if (path == nullptr || *path == '\0') return 0;
    const std::string full = WithoutTrailingSlash(path); // the caller's buffer is only read
    if (full.empty() || full[0] != '/') {
        errno = EINVAL;
        return 0;
    }
    int fd = JobFolder(full, destination, true, created, full);
    if (fd < 0) return 0;
    struct stat status;
    SIdentity identity;
    if (Identify(fd, status, identity) == 0) g_job.Record(full, identity);
    close(fd);
    return 1;
}

int KxLongPathHandler::OpenRestoreFolder(const std::string& path, const std::string& destination, std::string& name)
{
    const std::string stripped = WithoutTrailingSlash(path);
    if (stripped.empty() || stripped[0] == '/') return ItemFolder(stripped, destination, name);
    // A name relative to the working directory, where the caller stands:
    // the walk starts there, no link followed.
    size_t slash = stripped.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : stripped.substr(0, slash);
    const std::string last = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    if (last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return -1;
    int fd = WalkDown(here, "", dir, false, nullptr, ".");
    CloseKeepingErrno(here);
    if (fd >= 0) name = utfToMbe(last);
    return fd;
}

namespace {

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
    if (chmod(KxLongPathHandler::DescriptorName(fd).c_str(), mode) != 0) return -1;
    // The same change allowed through /proc: the EPERM was a filter's.
    if (known == kFchmodat2Unknown) g_fchmodat2.store(kFchmodat2Refused, std::memory_order_relaxed);
    return 0;
}

// Makes call(fd, byPath, status) on the restored item at path
// (OpenRestoredItem; a first reach must find it root's or the effective
// user's when ownTheUnrecorded); a link there gets nothing (ELOOP) unless
// linkToo, since what was restored at a link's name is the link itself
// only for the calls that act on links. Its result, with its errno.
template <typename Call>
int OnRestoredItem(const std::string& path, const std::string& destination, bool ownTheUnrecorded, bool linkToo,
                   Call call)
{
    bool byPath = false;
    int fd = KxLongPathHandler::OpenRestoredItem(path, destination, byPath, ownTheUnrecorded);
    if (fd < 0) return -1;
    struct stat status;
    int result = -1;
    if (fstat(fd, &status) != 0) {
        // errno says why
    } else if (S_ISLNK(status.st_mode) && !linkToo) {
        errno = ELOOP;
    } else {
        result = call(fd, byPath);
    }
    CloseKeepingErrno(fd);
    return result;
}

} // namespace

int KxLongPathHandler::SetJobDestination(const std::string& destination, std::map<std::string, bool>* created)
{
    return g_job.Name(destination, true, created);
}

int KxLongPathHandler::OpenRestoredItem(const std::string& path, const std::string& destination, bool& byPath,
                                        bool ownTheUnrecorded)
{
    byPath = false;
    const std::string stripped = WithoutTrailingSlash(path);
    if (stripped.empty() || stripped[0] != '/') {
        KXLOG(-1, "The restore path [%s] names no item", path.c_str());
        errno = EINVAL;
        return -1;
    }
    std::string name;
    int folder = ItemFolder(stripped, destination, name);
    if (folder < 0) return -1;
    struct stat status;
    int fd = -1;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
            fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        // What cannot be read (or was swapped since the look) is held
        // without being opened.
        if (fd < 0) {
            fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            byPath = true;
        }
    }
    CloseKeepingErrno(folder);
    if (fd < 0) return -1;
    // The destination itself is the descriptor held: its identity is known.
    SIdentity identity;
    int error = Identify(fd, status, identity) != 0 ? errno
                : name == "."                      ? 0
                                                   : g_job.Check(stripped, status, identity, ownTheUnrecorded);
    if (error == 0) return fd;
    close(fd);
    if (error == ESTALE) KXLOG(-1, "[%s] is not the file this restore made: nothing is applied", path.c_str());
    errno = error;
    return -1;
}

std::string KxLongPathHandler::DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int KxLongPathHandler::SetRestoredTimes(const std::string& path, const struct utimbuf* times,
                                        const std::string& destination)
{
    struct timespec pair[2];
    if (times != nullptr) ToTimespec(times, pair);
    const struct timespec* given = times != nullptr ? pair : nullptr;
    // Folders' times are set at the end of a job, long after they were made
    // and given to their owners: an item no longer recorded is taken as it
    // is reached.
    return OnRestoredItem(path, destination, false, false, [given](int fd, bool byPath) {
        return byPath ? utimensat(AT_FDCWD, DescriptorName(fd).c_str(), given, 0) : futimens(fd, given);
    });
}

int KxLongPathHandler::openRestoreFile_long(const std::string& path, std::map<std::string, bool>* created, bool truncate,
                                            const std::string& destination)
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return -1;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    size_t slash = stripped.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    const std::string dir = stripped.substr(0, slash);
    const std::string name = stripped.substr(slash + 1);
    if (name == "..") {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(), destination.c_str());
        errno = EINVAL;
        return -1;
    }
    int folder = JobFolder(dir, destination, true, created, stripped);
    if (folder < 0) return -1;
    int fd = -1;
    int error = 0;
    // What stood at the name and went since the look is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        error = OpenAtName(folder, utfToMbe(name), truncate, fd);
        if (error != ENOENT) break;
    }
    close(folder);
    struct stat status;
    SIdentity identity;
    if (error == 0 && Identify(fd, status, identity) != 0) {
        error = errno;
        close(fd);
    }
    if (error == 0) {
        g_job.Record(stripped, identity);
        return fd;
    }
    const char* shownDestination = destination.empty() ? "/" : destination.c_str();
    if (error == ELOOP)
        KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
              stripped.c_str(), shownDestination);
    if (error == EINVAL)
        KXLOG(-1, "[%s] below the restore destination [%s] is not a regular file: nothing is restored into it",
              stripped.c_str(), shownDestination);
    if (error == EMLINK)
        KXLOG(-1, "[%s] below the restore destination [%s] has another name: nothing is restored through it",
              stripped.c_str(), shownDestination);
    if (error == EPERM)
        KXLOG(-1, "[%s] below the restore destination [%s] belongs to another user: nothing is restored into it",
              stripped.c_str(), shownDestination);
    errno = error;
    return -1;
}

namespace {

// The calls that write, empty, create or change what they open.
bool Changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The open flags of an fopen mode that writes ("w", "a", "r+" and their
// forms), or 0 for one that only reads.
int ChangingFlags(const char* mode)
{
    if (mode == nullptr || (std::strchr(mode, '+') == nullptr && *mode == 'r')) return 0;
    int flags = std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
    if (*mode == 'w') flags |= O_CREAT | O_TRUNC;
    if (*mode == 'a') flags |= O_CREAT | O_APPEND;
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
    return flags;
}

} // namespace

int KxLongPathHandler::OpenToChange(const std::string& path, int flags, unsigned mode)
{
    if (!Admitted(path)) return -1;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    const size_t slash = stripped.rfind('/');
    const std::string name = stripped.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    int folder = JobFolder(stripped.substr(0, slash), "", false, nullptr, stripped);
    if (folder < 0) return -1;
    int fd = openat(folder, utfToMbe(name).c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0 && errno == ELOOP)
        KXLOG(-1, "A link stands at [%s]: nothing is written through it", stripped.c_str());
    CloseKeepingErrno(folder);
    return fd;
}

int KxLongPathHandler::open_long(const std::string& path, int flags)
{
    if (Changes(flags)) return OpenToChange(path, flags, 0);
    std::string name;
    return Enter(path, name) ? open_utf(name.c_str(), flags) : -1;
}

int KxLongPathHandler::open_long(const std::string& path, int flags, unsigned mode)
{
    if (Changes(flags)) return OpenToChange(path, flags, mode);
    std::string name;
    return Enter(path, name) ? open_utf(name.c_str(), flags, mode) : -1;
}

int KxLongPathHandler::stat_long(const std::string& path, struct stat* status)
{
    std::string name;
    return Enter(path, name) ? stat_utf(name.c_str(), status) : -1;
}

int KxLongPathHandler::lstat_long(const std::string& path, struct stat* status)
{
    std::string name;
    return Enter(path, name) ? lstat_utf(name.c_str(), status) : -1;
}

int KxLongPathHandler::creat_long(const std::string& path, unsigned mode)
{
    return OpenToChange(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int KxLongPathHandler::truncate_long(const std::string& path, long length)
{
    int fd = OpenToChange(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result = FXSystemCall::Ftruncate(fd, length);
    CloseKeepingErrno(fd);
    return result;
}

FILE* KxLongPathHandler::fopen_long(const std::string& path, const char* mode)
{
    const int flags = ChangingFlags(mode);
    if (flags == 0) {
        std::string name;
        return Enter(path, name) ? fopen_utf(name.c_str(), mode) : nullptr;
    }
    int fd = OpenToChange(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) CloseKeepingErrno(fd);
    return file;
}

bool KxLongPathHandler::Admitted(const std::string& path) const
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return false;
    size_t slash = WithoutTrailingSlash(path).rfind('/');
    return slash != std::string::npos && slash != 0;
}

int KxLongPathHandler::chmod_long(const std::string& path, unsigned mode)
{
    if (!Admitted(path)) return -1;
    return OnRestoredItem(path, "", true, false, [mode](int fd, bool byPath) {
        return byPath ? ChmodDescriptor(fd, mode) : fchmod(fd, mode);
    });
}

int KxLongPathHandler::chown_long(const std::string& path, unsigned uid, unsigned gid)
{
    if (!Admitted(path)) return -1;
    return OnRestoredItem(path, "", true, false,
                          [uid, gid](int fd, bool) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); });
}

int KxLongPathHandler::lchown_long(const std::string& path, unsigned uid, unsigned gid)
{
    if (!Admitted(path)) return -1;
    // A link is its own: AT_EMPTY_PATH on its O_PATH descriptor sets the
    // link's owner, not its target's.
    return OnRestoredItem(path, "", true, true,
                          [uid, gid](int fd, bool) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); });
}

int KxLongPathHandler::utime_long(const std::string& path, const struct utimbuf* times)
{
    return Admitted(path) ? SetRestoredTimes(path, times) : -1;
}

int KxLongPathHandler::readlink_long(const std::string& path, char* buffer, size_t size)
{
    std::string name;
    return Enter(path, name) ? static_cast<int>(readlink_utf(name.c_str(), buffer, size)) : -1;
}

int KxLongPathHandler::statfs_long(const std::string& path, struct statfs* status)
{
    std::string name;
    return Enter(path, name) ? statfs_utf(name.c_str(), status) : -1;
}

DIR* KxLongPathHandler::opendir_long(const std::string& path)
{
    std::string name;
    return Enter(path, name) ? opendir_utf(name.c_str()) : nullptr;
}
