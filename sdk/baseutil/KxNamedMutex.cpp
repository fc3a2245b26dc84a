#include "baseutil/KxNamedMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <cstring>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex& DirectoryLock()
{
    static std::mutex m;
    return m;
}
std::string& DirectoryOverride()
{
    static std::string s;
    return s;
}

long long NowMicros()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

bool IsPlain(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// FNV-1a: stable across processes, unlike std::hash.
unsigned long long NameHash(const std::string& s)
{
    unsigned long long h = 14695981039346656037ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

void KxNamedMutex::SetLockDirectory(const std::string& folder)
{
    std::lock_guard<std::mutex> g(DirectoryLock());
    DirectoryOverride() = folder;
}

std::string KxNamedMutex::DefaultLockDirectory()
{
    const char* base = getenv("ZUSDK_BASE_DIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/opt/zusdk/Base") + "/Locks";
}

namespace {

// The folder of the lock files; `chosen` tells a folder a test or the
// environment named (trusted as given) from the default one (checked).
std::string LockFolder(bool& chosen)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(DirectoryLock());
        folder = DirectoryOverride();
    }
    if (folder.empty()) {
        const char* env = getenv("ZUSDK_LOCK_DIR");
        if (env != nullptr && *env != '\0') folder = env;
    }
    chosen = !folder.empty();
    return chosen ? folder : KxNamedMutex::DefaultLockDirectory();
}

std::string LockFileName(const std::string& name)
{
    // The platform's thread library sits below the foundation, so it formats
    // with snprintf rather than FXString.
    std::string escaped;
    char hex[4];
    for (char c : name) {
        if (IsPlain(c) && c != '%') {
            escaped += c;
        } else {
            snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    // Keep the file name within the file system's limit; the hash keeps long
    // names apart.
    if (escaped.size() > 160) {
        char hash[20];
        snprintf(hash, sizeof hash, "~%016llx", NameHash(name));
        escaped = escaped.substr(0, 140) + hash;
    }
    return "zusdk-namedmutex-" + escaped;
}

std::string ErrnoText(const char* what, const std::string& path, int error)
{
    return std::string(what) + " [" + path + "]: " + strerror(error);
}

// Makes the default folder and those above it; the folder itself is made
// 0700, so that only this user can put a file into it.
void MakeLockFolder(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        (void)::mkdir(folder.substr(0, slash).c_str(), 0755); // an existing one is what we want; the open below checks
    (void)::mkdir(folder.c_str(), 0700);
}

} // namespace

std::string KxNamedMutex::LockFilePathFor(const std::string& name)
{
    bool chosen = false;
    return LockFolder(chosen) + "/" + LockFileName(name);
}

KxNamedMutex::KxNamedMutex(const std::string& name)
    : m_name(name), m_path(LockFilePathFor(name)), m_fd(-1), m_lockCnt(0)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_threadLock, &attr);
    pthread_mutexattr_destroy(&attr);
    OpenLockFile();
}

void KxNamedMutex::OpenLockFile()
{
    bool chosen = false;
    std::string folder = LockFolder(chosen);
    if (!chosen) MakeLockFolder(folder);
    // The default folder is reached without following a link at its end and
    // must be this user's own, writable by nobody else.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (chosen ? 0 : O_NOFOLLOW));
    if (dirFd < 0) {
        m_openError = ErrnoText("Cannot open the lock folder", folder, errno);
        return;
    }
    struct stat st;
    if (!chosen && (::fstat(dirFd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0)) {
        m_openError = "The lock folder [" + folder + "] is not this user's own folder closed to others";
        ::close(dirFd);
        return;
    }
    // O_NOFOLLOW: a planted link cannot redirect the lock file; O_NONBLOCK: a
    // planted pipe cannot hold the open.
    int fd = ::openat(dirFd, LockFileName(m_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    int openErrno = errno;
    ::close(dirFd);
    if (fd < 0) {
        m_openError = ErrnoText("Cannot open the lock file", m_path, openErrno);
        return;
    }
    // Another user's file would let that user hold the mutex for ever.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        m_openError = "The lock file [" + m_path + "] is not a regular file of this user";
        ::close(fd);
        return;
    }
    m_fd = fd;
}

KxNamedMutex::~KxNamedMutex()
{
    while (getLockCnt() > 0 && unlock()) {
    }
    if (m_fd >= 0) ::close(m_fd); // also drops a file lock left by another thread
    pthread_mutex_destroy(&m_threadLock);
}

bool KxNamedMutex::lock() { return lock(-1); }

bool KxNamedMutex::TakeFileLock(bool wait, long long deadlineMicros)
{
    if (m_fd < 0) return false;
    for (;;) {
        if (::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        long long left = deadlineMicros - NowMicros();
        if (left <= 0) return false;
        usleep(static_cast<useconds_t>(left < 1000 ? left : 1000));
    }
}

bool KxNamedMutex::lock(long long waitMilliseconds)
{
    bool wait = waitMilliseconds < 0;
    long long deadline = wait ? 0 : NowMicros() + (waitMilliseconds > 1000000000LL ? 1000000000LL : waitMilliseconds) * 1000;
    int rc;
    if (wait) {
        rc = pthread_mutex_lock(&m_threadLock);
    } else if (waitMilliseconds == 0) {
        rc = pthread_mutex_trylock(&m_threadLock);
    } else {
        struct timespec abs;
        clock_gettime(CLOCK_REALTIME, &abs);
        long long ns = abs.tv_nsec + (waitMilliseconds % 1000) * 1000000LL;
        abs.tv_sec += static_cast<time_t>(waitMilliseconds / 1000 + ns / 1000000000LL);
        abs.tv_nsec = static_cast<long>(ns % 1000000000LL);
        rc = pthread_mutex_timedlock(&m_threadLock, &abs);
    }
    if (rc != 0) return false;
    if (getLockCnt() == 0 && !TakeFileLock(wait, deadline)) {
        pthread_mutex_unlock(&m_threadLock);
        return false;
    }
    m_lockCnt.fetch_add(1);
    return true;
}

bool KxNamedMutex::unlock()
{
    // A try succeeds only for the holder (the lock is recursive) or when no
    // thread holds it; the count tells the two apart.
    if (pthread_mutex_trylock(&m_threadLock) != 0) return false;
    if (getLockCnt() <= 0) {
        pthread_mutex_unlock(&m_threadLock);
        return false;
    }
    if (m_lockCnt.fetch_sub(1) == 1 && m_fd >= 0) ::flock(m_fd, LOCK_UN);
    pthread_mutex_unlock(&m_threadLock);
    pthread_mutex_unlock(&m_threadLock);
    return true;
}
