#include "baseutil/KxNamedMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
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

std::string KxNamedMutex::LockFilePathFor(const std::string& name)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(DirectoryLock());
        folder = DirectoryOverride();
    }
    if (folder.empty()) {
        const char* env = getenv("ZUSDK_LOCK_DIR");
        folder = env != nullptr && *env != '\0' ? env : "/tmp";
    }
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
    return folder + "/zusdk-namedmutex-" + escaped;
}

KxNamedMutex::KxNamedMutex(const std::string& name)
    : m_name(name), m_path(LockFilePathFor(name)), m_fd(-1), m_lockCnt(0)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_threadLock, &attr);
    pthread_mutexattr_destroy(&attr);
    // O_NOFOLLOW: a planted link cannot redirect the lock file.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
