#include "filemeta/KxLongPathHandler.h"

#include "baseutil/KxThreadId.h"
#include "foundation/UtfPath.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

KxLongPathHandler* KxLongPathHandler::_instance = nullptr;
int KxLongPathHandler::_my_threadid = 0;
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
// (ELOOP where a link stands in the way).
int WalkDown(int at, const std::string& from, const std::string& dir, bool follow, bool create,
             std::map<std::string, bool>* created, const std::string& destination)
{
    std::vector<std::pair<std::string, std::string>> components; // as given, and for the system
    const std::string rest = RestBelow(from, dir);
    for (size_t pos = 0; pos < rest.size();) {
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        std::string component = rest.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (!follow && component == "..") {
            KXLOG(-1, "The restore path [%s] climbs out of its folder below the restore destination [%s]", dir.c_str(),
                  destination.empty() ? "/" : destination.c_str());
            errno = EINVAL;
            return -1;
        }
        components.emplace_back(component, utfToMbe(component));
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
                KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
                      sofar.c_str(), destination.empty() ? "/" : destination.c_str());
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

// A descriptor of the destination, made when missing; -1 with errno.
int OpenDestination(const std::string& destination, std::map<std::string, bool>* created)
{
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    int fd = WalkDown(root, "", destination, true, true, created, destination);
    int error = errno;
    close(root);
    errno = error;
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
    int top = OpenDestination(dest, created);
    if (top < 0) return 0;
    int fd = WalkDown(top, dest, full, false, true, created, dest);
    int error = errno;
    close(top);
    if (fd < 0) {
        errno = error;
        return 0;
    }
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
    }
    if (m_restoreFolderFd >= 0 && m_restoreFolder == dir) return m_restoreFolderFd;
    bool fromLast = m_restoreFolderFd >= 0 && IsBelow(m_restoreFolder, dir);
    int fd = fromLast ? WalkDown(m_restoreFolderFd, m_restoreFolder, dir, false, true, created, destination)
                      : WalkDown(m_restoreDestinationFd, destination, dir, false, true, created, destination);
    if (fd < 0) return -1;
    if (m_restoreFolderFd >= 0) close(m_restoreFolderFd);
    m_restoreFolderFd = fd;
    m_restoreFolder = dir;
    return fd;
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
    const int flags = O_WRONLY | O_CREAT | O_LARGEFILE | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    for (int attempt = 0;; ++attempt) {
        // Kept descriptors of folders removed since make the walk (and the
        // making of what is missing) start again from the destination's name.
        bool kept = m_restoreDestinationFd >= 0 && m_restoreDestination == dest;
        int folder = RestoreFolder(dest, dir, created);
        int fd = folder >= 0 ? openat(folder, utfToMbe(name).c_str(), flags, 0600) : -1;
        if (fd >= 0) return fd;
        int error = errno;
        if (folder >= 0 && error == ELOOP)
            KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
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

int KxLongPathHandler::chmod_long(const std::string& path, unsigned mode)
{
    std::string name;
    return Enter(path, name) ? chmod_utf(name.c_str(), mode) : -1;
}

int KxLongPathHandler::chown_long(const std::string& path, unsigned uid, unsigned gid)
{
    std::string name;
    return Enter(path, name) ? chown_utf(name.c_str(), uid, gid) : -1;
}

int KxLongPathHandler::lchown_long(const std::string& path, unsigned uid, unsigned gid)
{
    std::string name;
    return Enter(path, name) ? lchown_utf(name.c_str(), uid, gid) : -1;
}

int KxLongPathHandler::utime_long(const std::string& path, const struct utimbuf* times)
{
    std::string name;
    if (!Enter(path, name)) return -1;
    // A link planted at the name keeps its target's times untouched.
    struct timespec pair[2];
    if (times != nullptr) ToTimespec(times, pair);
    return utimensat(AT_FDCWD, utfToMbe(name).c_str(), times != nullptr ? pair : nullptr, AT_SYMLINK_NOFOLLOW);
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
