#include "filemeta/KxLongPathHandler.h"

#include "baseutil/KxThreadId.h"
#include "foundation/SystemCall.h"
#include "foundation/TrustedPath.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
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

// The destination the handler keeps, as the metadata steps of a restore ask
// for it from whichever thread applies them.
std::mutex g_keptLock;
bool g_kept = false;
std::string g_keptDestination;

void Keep(bool kept, const std::string& destination)
{
    std::lock_guard<std::mutex> lock(g_keptLock);
    g_kept = kept;
    g_keptDestination = destination;
}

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

bool SameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
// at a time, making what is missing when create. With follow the names are
// resolved as the system does (the destination the job names is trusted);
// without it no link is followed and a ".." is refused, so the walk cannot
// leave the tree below from. A new descriptor of dir, or -1 with errno
// (ELOOP where a link stands in the way, logged unless quiet).
int WalkDown(int at, const std::string& from, const std::string& dir, bool follow, bool create,
             std::map<std::string, bool>* created, const std::string& destination, bool quiet = false)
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
        if (!follow && component == "..") {
            if (!quiet)
                KXLOG(-1, "The restore path [%s] climbs out of its folder below the restore destination [%s]",
                      dir.c_str(), shownDestination);
            errno = EINVAL;
            return -1;
        }
        components.emplace_back(component, utfToMbe(component));
    }
    if (!follow) {
        // Where every folder is there and no link stands in the way, the
        // kernel walks it in one call; anything else (a link, a missing
        // folder, a name too long, an older kernel) takes the walk below,
        // which says what stood in the way.
        int fd = OpenBeneath(at, rest);
        if (fd >= 0) return fd;
    }
    int current = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -1;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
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
            if (!follow && fstatat(current, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                if (!quiet)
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

// WalkDown from at, a descriptor of the walk's own that it closes: -1 with
// errno when at is -1 (the errno of its open) or the walk fails.
int WalkDownFrom(int at, const std::string& from, const std::string& dir, bool follow, bool create,
                 std::map<std::string, bool>* created, const std::string& destination)
{
    if (at < 0) return -1;
    int fd = WalkDown(at, from, dir, follow, create, created, destination);
    CloseKeepingErrno(at);
    return fd;
}

// A descriptor of the destination, made when missing (with create); -1
// with errno.
int OpenDestination(const std::string& destination, std::map<std::string, bool>* created, bool create = true)
{
    // Trusted and resolved as the system resolves it, the destination is
    // opened in one call where it stands: every metadata step of a restore
    // starts here. The walk makes what is missing and takes a name longer
    // than the system takes in one.
    const std::string name = destination.empty() ? "/" : utfToMbe(destination);
    int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    return WalkDownFrom(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "", destination, true, create, created,
                        destination);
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

// A file opened to be restored into must be a regular file of one name: a
// FIFO or device would block or act, and a second name would carry the data
// into another file. O_NONBLOCK is taken off again. 0, or an errno value.
int CheckRestoreFile(int fd, bool truncate)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (status.st_nlink > 1) return EMLINK;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    // Emptied only now: O_TRUNC would have cut whatever the name led to.
    if (truncate && FXSystemCall::Ftruncate(fd, 0) != 0) return errno;
    return 0;
}


// The restore job this process runs: its destination, held open from the
// moment it is named, and the identity of the items its steps made or
// reached, so that a later step acts on the same file or on none.
struct SIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

class CRestoreJob {
public:
    // The most recent items kept: the metadata steps of an item follow its
    // data step closely, and an item forgotten is recorded again at its
    // next reach.
    static constexpr size_t kRecorded = 4096;

    // The held destination ("" for "/") and its descriptor, null when no
    // job is named: the descriptor stays open while a step uses it, even
    // when another thread names a new destination meanwhile.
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
    int Check(const std::string& path, const struct stat& status, bool ownTheUnrecorded)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_items.find(path);
        if (found != m_items.end()) {
            const SIdentity& known = found->second.first;
            return known.device == status.st_dev && known.inode == status.st_ino ? 0 : ESTALE;
        }
        if (ownTheUnrecorded && status.st_uid != 0 && status.st_uid != geteuid()) return ESTALE;
        RecordLocked(path, status);
        return 0;
    }

    // Records what the library itself opened or made at path.
    void Record(const std::string& path, const struct stat& status)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        RecordLocked(path, status);
    }

private:
    void RecordLocked(const std::string& path, const struct stat& status)
    {
        auto found = m_items.find(path);
        if (found != m_items.end()) {
            found->second.first = SIdentity{status.st_dev, status.st_ino};
            m_order.splice(m_order.end(), m_order, found->second.second);
            return;
        }
        m_order.push_back(path);
        m_items.emplace(path, std::make_pair(SIdentity{status.st_dev, status.st_ino}, std::prev(m_order.end())));
        if (m_items.size() > kRecorded) {
            m_items.erase(m_order.front());
            m_order.pop_front();
        }
    }

    // Guards every member; never held across a walk of a step.
    std::mutex m_lock;
    std::string m_name;
    std::shared_ptr<const int> m_fd;
    std::list<std::string> m_order; // oldest first
    std::unordered_map<std::string, std::pair<SIdentity, std::list<std::string>::iterator>> m_items;
};

CRestoreJob g_job;

int CRestoreJob::Name(const std::string& destination, bool create, std::map<std::string, bool>* created)
{
    if (destination.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_name.clear();
        m_fd.reset();
        m_items.clear();
        m_order.clear();
        return 0;
    }
    std::string dest;
    if (!NormalDestination(destination, dest)) {
        KXLOG(-1, "The restore destination [%s] is not an absolute path", destination.c_str());
        errno = EINVAL;
        return -1;
    }
    // Held across the walk: two names given at once end as one of them,
    // whole, and a step waits for the destination it is to use.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd && m_name == dest) return 0;
    const std::string shown = dest.empty() ? "/" : dest;
    STrustedWalk walk = FXTrustedPath::Walk(shown);
    if (walk.error != 0) {
        KXLOG(-1, "The restore destination [%s] cannot be reached: %s", shown.c_str(), walk.why.c_str());
        errno = walk.error;
        return -1;
    }
    int fd = walk.fd;
    if (!walk.rest.empty()) {
        if (!create) {
            close(fd);
            KXLOG(-1, "The restore destination [%s] does not exist", shown.c_str());
            errno = ENOENT;
            return -1;
        }
        // What is made is named as the job names it where the missing part
        // is the end of that name; made through a link, it is not recorded.
        const bool named = dest.size() > walk.rest.size() &&
                           dest.compare(dest.size() - walk.rest.size(), walk.rest.size(), walk.rest) == 0 &&
                           dest[dest.size() - walk.rest.size() - 1] == '/';
        const std::string from = named ? dest.substr(0, dest.size() - walk.rest.size() - 1) : std::string();
        fd = WalkDown(walk.fd, from, from + "/" + walk.rest, false, true, named ? created : nullptr, shown);
        CloseKeepingErrno(walk.fd);
        if (fd < 0) {
            int error = errno;
            KXLOG(-1, "The restore destination [%s] cannot be made: %s", shown.c_str(), FXErrorUtil::ErrNoText(error).c_str());
            errno = error;
            return -1;
        }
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
    DropRestoreFolders();
}

void KxLongPathHandler::DropRestoreFolders()
{
    if (m_restoreFolderFd >= 0) close(m_restoreFolderFd);
    if (m_restoreDestinationFd >= 0) close(m_restoreDestinationFd);
    m_restoreFolderFd = m_restoreDestinationFd = -1;
    m_restoreFolder.clear();
    m_restoreDestination.clear();
    Keep(false, "");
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
    const std::string full = path; // the caller's buffer is only read
    std::string dest;
    if (!NormalDestination(destination, dest) || !WithinDestination(dest, full)) {
        errno = EINVAL;
        return 0;
    }
    int fd = WalkDownFrom(OpenDestination(dest, created), dest, full, false, true, created, dest);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int KxLongPathHandler::RestoreFolder(const std::string& destination, const std::string& dir,
                                     std::map<std::string, bool>* created)
{
    if (m_restoreDestinationFd < 0 || m_restoreDestination != destination) {
        DropRestoreFolders();
        m_restoreDestinationFd = OpenDestination(destination, created);
        if (m_restoreDestinationFd < 0) return -1;
        m_restoreDestination = destination;
        Keep(true, destination);
    }
    // Asking whether the kept folder still stands at its name walks to it:
    // the file's own folder is walked from the destination, and the kept one
    // only starts the walk to a folder below it.
    bool fromLast = m_restoreFolderFd >= 0 && IsBelow(m_restoreFolder, dir) && KeptFolderStands();
    int fd = fromLast ? WalkDown(m_restoreFolderFd, m_restoreFolder, dir, false, true, created, destination)
                      : WalkDown(m_restoreDestinationFd, destination, dir, false, true, created, destination);
    if (fd < 0) return -1;
    if (m_restoreFolderFd >= 0) close(m_restoreFolderFd);
    m_restoreFolderFd = fd;
    m_restoreFolder = dir;
    return fd;
}

bool KxLongPathHandler::KeptFolderStands() const
{
    // Moved away since, with a link or another folder put at its name, the
    // kept folder would take the next file outside the destination.
    int fd = WalkDown(m_restoreDestinationFd, m_restoreDestination, m_restoreFolder, false, false, nullptr,
                      m_restoreDestination, true);
    if (fd < 0) return false;
    bool same = SameFile(fd, m_restoreFolderFd);
    close(fd);
    return same;
}

std::string KxLongPathHandler::DestinationFor(const std::string& path)
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return "";
    std::lock_guard<std::mutex> lock(g_keptLock);
    if (!g_kept) return "";
    return path == g_keptDestination || IsBelow(g_keptDestination, path) ? g_keptDestination : "";
}

int KxLongPathHandler::OpenRestoreFolder(const std::string& path, const std::string& destination, std::string& name)
{
    const std::string stripped = WithoutTrailingSlash(path);
    std::string dest;
    if (destination.empty()) {
        dest = DestinationFor(stripped);
    } else if (!NormalDestination(destination, dest)) {
        errno = EINVAL;
        return -1;
    }
    size_t slash = stripped.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : stripped.substr(0, slash);
    const std::string last = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    if (stripped == dest) {
        // The destination itself, as the job names it (through a link too):
        // named from within.
        int fd = OpenDestination(dest, nullptr, false);
        if (fd >= 0) name = ".";
        return fd;
    }
    // A name relative to the working directory, where the caller stands:
    // the walk starts there.
    const bool relative = stripped[0] != '/';
    if (!relative && !WithinDestination(dest, dir)) {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(),
              dest.empty() ? "/" : dest.c_str());
        errno = EINVAL;
        return -1;
    }
    int fd = relative ? WalkDownFrom(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), "", dir, false, false, nullptr, ".")
                      : WalkDownFrom(OpenDestination(dest, nullptr, false), dest, dir, false, false, nullptr, dest);
    if (fd >= 0) name = utfToMbe(last);
    return fd;
}

namespace {

// Makes call(folder, name) on the file at path as the restore reaches it
// (OpenRestoreFolder); its result, with its errno.
template <typename Call>
int OnRestored(const std::string& path, const std::string& destination, Call call)
{
    std::string name;
    int folder = KxLongPathHandler::OpenRestoreFolder(path, destination, name);
    if (folder < 0) return -1;
    int result = call(folder, name);
    CloseKeepingErrno(folder);
    return result;
}

// The mode of the file an O_PATH descriptor holds. fchmod refuses such a
// descriptor; fchmodat2 (Linux 6.6, the same number on every architecture)
// takes it with AT_EMPTY_PATH. An older kernel has only the descriptor's
// /proc name.
int ChmodDescriptor(int fd, mode_t mode)
{
    constexpr long kFchmodat2 = 452;
    if (syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOSYS) return -1;
    return chmod(KxLongPathHandler::DescriptorName(fd).c_str(), mode);
}

// Makes call(fd) on an O_PATH descriptor of the file name in folder itself:
// a link there gets nothing (ELOOP), neither its target nor itself, since
// what was restored there is no longer at its name.
template <typename Call>
int OnNotALink(int folder, const std::string& name, Call call)
{
    int fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    int result = -1;
    if (fstat(fd, &status) != 0) {
        // errno says why
    } else if (S_ISLNK(status.st_mode)) {
        errno = ELOOP;
    } else {
        result = call(fd);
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
    size_t slash = stripped.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : stripped.substr(0, slash);
    const std::string last = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    if (stripped.empty() || stripped[0] != '/' || last.empty() || last == "." || last == "..") {
        KXLOG(-1, "The restore path [%s] names no item", path.c_str());
        errno = EINVAL;
        return -1;
    }
    // A step that names the destination names it for the job: the same name
    // keeps the descriptor held. It is never made here: a metadata step
    // follows the data step that made it.
    if (!destination.empty() && g_job.Name(destination, false, nullptr) != 0) return -1;
    std::string dest;
    std::shared_ptr<const int> destFd;
    g_job.Held(dest, destFd);
    int folder = -1;
    std::string name = utfToMbe(last);
    if (destFd && stripped == dest) {
        folder = fcntl(*destFd, F_DUPFD_CLOEXEC, 0);
        name = ".";
    } else if (destFd && WithinDestination(dest, dir)) {
        folder = WalkDown(*destFd, dest, dir, false, false, nullptr, dest);
    } else {
        // No destination for this item: the walk from "/" follows only the
        // links that no other user could have made.
        std::string why;
        folder = FXTrustedPath::OpenFolder(dir.empty() ? "/" : dir, &why);
        if (folder < 0 && errno == ELOOP) {
            KXLOG(-1, "The restore path [%s] is not reached: %s", path.c_str(), why.c_str());
            errno = ELOOP;
        }
    }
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
    int error = fstat(fd, &status) != 0 ? errno : name == "." ? 0 : g_job.Check(stripped, status, ownTheUnrecorded);
    if (error == 0) return fd;
    close(fd);
    if (error == ESTALE)
        KXLOG(-1, "[%s] is not the file this restore made: nothing is applied", path.c_str());
    errno = error;
    return -1;
}

std::string KxLongPathHandler::DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int KxLongPathHandler::SetRestoredTimes(const std::string& path, const struct utimbuf* times,
                                        const std::string& destination)
{
    struct timespec pair[2];
    if (times != nullptr) ToTimespec(times, pair);
    return OnRestored(path, destination, [&](int folder, const std::string& name) {
        return OnNotALink(folder, name, [&](int) {
            // A link swapped in since the look keeps its target's times.
            return utimensat(folder, name.c_str(), times != nullptr ? pair : nullptr, AT_SYMLINK_NOFOLLOW);
        });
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
    std::string dir = stripped.substr(0, slash);
    std::string name = stripped.substr(slash + 1);
    std::string dest;
    if (!NormalDestination(destination, dest) || !WithinDestination(dest, dir) || name == "..") {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(), destination.c_str());
        errno = EINVAL;
        return -1;
    }
    // Never blocking on a FIFO planted at the name; never cutting the file
    // before it is known to be the name's own (CheckRestoreFile).
    const int flags = O_WRONLY | O_CREAT | O_LARGEFILE | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0;; ++attempt) {
        // Kept descriptors of folders removed since make the walk (and the
        // making of what is missing) start again from the destination's name.
        bool kept = m_restoreDestinationFd >= 0 && m_restoreDestination == dest;
        int folder = RestoreFolder(dest, dir, created);
        int fd = folder >= 0 ? openat(folder, utfToMbe(name).c_str(), flags, 0600) : -1;
        int error = fd >= 0 ? CheckRestoreFile(fd, truncate) : errno;
        if (fd >= 0 && error == 0) return fd;
        if (fd >= 0) close(fd);
        if (folder >= 0 && error == ELOOP)
            KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
                  stripped.c_str(), destination.c_str());
        if (folder >= 0 && (error == ENXIO || error == EINVAL))
            KXLOG(-1, "[%s] below the restore destination [%s] is not a regular file: nothing is restored into it",
                  stripped.c_str(), destination.c_str());
        if (folder >= 0 && error == EMLINK)
            KXLOG(-1, "[%s] below the restore destination [%s] has another name: nothing is restored through it",
                  stripped.c_str(), destination.c_str());
        if (error != ENOENT || !kept || attempt > 0) {
            errno = error;
            return -1;
        }
        DropRestoreFolders();
    }
}

int KxLongPathHandler::open_long(const std::string& path, int flags)
{
    std::string name;
    return Enter(path, name) ? open_utf(name.c_str(), flags) : -1;
}

int KxLongPathHandler::open_long(const std::string& path, int flags, unsigned mode)
{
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
    std::string name;
    return Enter(path, name) ? creat_utf(name.c_str(), mode) : -1;
}

int KxLongPathHandler::truncate_long(const std::string& path, long length)
{
    std::string name;
    return Enter(path, name) ? truncate_utf(name.c_str(), length) : -1;
}

FILE* KxLongPathHandler::fopen_long(const std::string& path, const char* mode)
{
    std::string name;
    return Enter(path, name) ? fopen_utf(name.c_str(), mode) : nullptr;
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
    return OnRestored(path, "", [mode](int folder, const std::string& name) {
        return OnNotALink(folder, name, [mode](int fd) { return ChmodDescriptor(fd, mode); });
    });
}

int KxLongPathHandler::chown_long(const std::string& path, unsigned uid, unsigned gid)
{
    if (!Admitted(path)) return -1;
    return OnRestored(path, "", [uid, gid](int folder, const std::string& name) {
        return OnNotALink(folder, name, [uid, gid](int fd) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); });
    });
}

int KxLongPathHandler::lchown_long(const std::string& path, unsigned uid, unsigned gid)
{
    if (!Admitted(path)) return -1;
    return OnRestored(path, "", [uid, gid](int folder, const std::string& name) {
        return fchownat(folder, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW); // a link is its own
    });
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
