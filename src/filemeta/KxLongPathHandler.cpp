#include "filemeta/KxLongPathHandler.h"

#include "baseutil/KxThreadId.h"
#include "foundation/UtfPath.h"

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

int KxLongPathHandler::CreateDirsIteratively_Long(char* path, std::map<std::string, bool>* created)
{
    if (path == nullptr || *path == '\0') return 0;
    const std::string full = path; // the caller's buffer is only read
    auto record = [created](const std::string& made) {
        if (created != nullptr) (*created)[made] = true;
    };
    std::string found = full;
    for (;;) {
        if (mkdir_utf(found.c_str(), 0700) == 0) {
            record(found);
            break;
        }
        int error = errno;
        struct stat status;
        if (error == EEXIST || stat_utf(found.c_str(), &status) == 0) {
            if (stat_utf(found.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) break;
            return 0;
        }
        if (error != ENOENT && error != ENAMETOOLONG) return 0;
        size_t slash = found.rfind('/');
        if (slash == std::string::npos || slash == 0) return 0;
        found.erase(slash);
    }
    std::vector<std::string> components;
    for (size_t at = found.size(); at < full.size();) {
        size_t next = full.find('/', at);
        if (next == std::string::npos) next = full.size();
        if (next > at) components.push_back(full.substr(at, next - at));
        at = next + 1;
    }
    if (components.empty()) return 1;
    int back = OpenHere();
    if (back < 0) return 0;
    auto finish = [back](int result) {
        int error = errno;
        if (fchdir(back) != 0) {
            // The folder the call started in is gone.
        }
        close(back);
        errno = error;
        return result;
    };
    if (chdir_utf(found.c_str()) != 0) return finish(0);
    std::string sofar = found;
    for (size_t i = 0; i < components.size(); ++i) {
        sofar += "/" + components[i];
        if (mkdir_utf(components[i].c_str(), 0700) == 0) {
            record(sofar);
        } else if (errno != EEXIST) {
            return finish(0);
        }
        if (i + 1 < components.size() && chdir_utf(components[i].c_str()) != 0) return finish(0);
    }
    return finish(1);
}

int KxLongPathHandler::openRestoreFile_long(const std::string& path, std::map<std::string, bool>* created, bool truncate)
{
    if (kxthread_get_main_thread_pid() != _my_threadid) return -1;
    std::string stripped = path;
    StripTrailingSlash(path, stripped);
    size_t slash = stripped.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    std::string dir = stripped.substr(0, slash);
    std::string name = stripped.substr(slash + 1);
    int flags = O_WRONLY | O_CREAT | O_LARGEFILE | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    int result = chdir_long(dir);
    if (result != 0) {
        if (result != ENOENT) return -1;
        std::vector<char> buffer(dir.begin(), dir.end());
        buffer.push_back('\0');
        if (CreateDirsIteratively_Long(buffer.data(), created) == 0) return -1;
        if (chdir_long(dir) != 0) return -1;
    }
    return open_utf(name.c_str(), flags, 0600);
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
    return Enter(path, name) ? utime_utf(name.c_str(), times) : -1;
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
