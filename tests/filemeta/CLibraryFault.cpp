#include "CLibraryFault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zutest {

struct SArmedCLibraryFault {
    SCLibraryFault fault;
    int seen = 0, hits = 0;
};

struct SArmedCLibraryStep {
    std::string pathPart;
    int nth = 0;
    std::function<void()> step;
    int seen = 0;
    bool ran = false;
};

} // namespace zutest

namespace {

using zutest::SArmedCLibraryFault;
using zutest::SArmedCLibraryStep;

// The faults and steps armed now, each by its scope: several at a time, of
// other calls or files.
struct SFaults {
    std::mutex lock;
    std::atomic<int> armed{0};
    std::vector<SArmedCLibraryFault*> list;
    std::vector<SArmedCLibraryStep*> steps;
};

// Set while a step runs on this thread: its calls pass as they are.
thread_local bool t_inStep = false;

SFaults& Faults()
{
    static SFaults faults;
    return faults;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

enum class EAnswer { Pass, Fail, Short };

// What this call does: pass on, fail (errno set) or write short (length
// lowered).
EAnswer Decide(zutest::ECLibraryCall call, const std::string& path, size_t* length)
{
    if (t_inStep) return EAnswer::Pass;
    SFaults& all = Faults();
    std::lock_guard<std::mutex> hold(all.lock);
    for (SArmedCLibraryFault* f : all.list) {
        const zutest::SCLibraryFault& c = f->fault;
        if (c.call != call || path.find(c.pathPart) == std::string::npos) continue;
        ++f->seen;
        if (f->seen < c.nth || (c.count != 0 && f->seen >= c.nth + c.count)) continue;
        ++f->hits;
        if (length != nullptr && f->hits <= c.shortCalls) {
            if (*length > c.shortTo) *length = c.shortTo;
            return EAnswer::Short;
        }
        errno = c.error;
        return EAnswer::Fail;
    }
    return EAnswer::Pass;
}

bool Armed() { return Faults().armed.load(std::memory_order_relaxed) != 0; }

// One point (a call's entry or exit) on the file at path: runs the step
// whose point it is, outside the lock, errno kept.
void Point(const std::string& path)
{
    if (t_inStep) return;
    std::function<void()> step;
    {
        SFaults& all = Faults();
        std::lock_guard<std::mutex> hold(all.lock);
        for (SArmedCLibraryStep* s : all.steps) {
            if (path.find(s->pathPart) == std::string::npos || ++s->seen != s->nth) continue;
            s->ran = true;
            step = s->step;
        }
    }
    if (!step) return;
    const int saved = errno;
    t_inStep = true;
    step();
    t_inStep = false;
    errno = saved;
}

// A call with a point at its entry and at its exit, when anything is armed.
template <typename Call>
auto WithPoints(int fd, Call call) -> decltype(call())
{
    if (!Armed() || fd < 0) return call();
    const std::string path = PathOf(fd);
    Point(path);
    const auto result = call();
    Point(path);
    return result;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t length)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd <= 2) return next(fd, data, length);
    return WithPoints(fd, [&]() -> ssize_t {
        if (Armed() && Decide(zutest::ECLibraryCall::Write, PathOf(fd), &length) == EAnswer::Fail) return -1;
        return next(fd, data, length);
    });
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t at)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return WithPoints(fd, [&]() -> ssize_t {
        if (Armed() && Decide(zutest::ECLibraryCall::Pwrite, PathOf(fd), &length) == EAnswer::Fail) return -1;
        return next(fd, data, length, at);
    });
}

extern "C" ssize_t pread(int fd, void* data, size_t length, off_t at)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return WithPoints(fd, [&] { return next(fd, data, length, at); });
}

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    static const auto next = Next<off_t (*)(int, off_t, int)>("lseek");
    return WithPoints(fd, [&]() -> off_t {
        if (Armed() && Decide(zutest::ECLibraryCall::Lseek, PathOf(fd), nullptr) == EAnswer::Fail) return -1;
        return next(fd, offset, whence);
    });
}

extern "C" int fstat(int fd, struct stat* status)
{
    static const auto next = Next<int (*)(int, struct stat*)>("fstat");
    return WithPoints(fd, [&] { return next(fd, status); });
}

extern "C" int ftruncate(int fd, off_t length)
{
    static const auto next = Next<int (*)(int, off_t)>("ftruncate");
    return WithPoints(fd, [&] { return next(fd, length); });
}

// The sanitizers' own mmap, where one is linked in: it keeps their shadow of
// the new mapping right, which the C library's alone would not.
extern "C" void* __interceptor_mmap(void*, size_t, int, int, int, off_t) __attribute__((weak));

extern "C" void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset)
{
    static const auto next = __interceptor_mmap != nullptr ? __interceptor_mmap
                                                           : Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (Armed() && fd >= 0 && Decide(zutest::ECLibraryCall::Mmap, PathOf(fd), nullptr) == EAnswer::Fail) return MAP_FAILED;
    return next(at, length, protection, flags, fd, offset);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    if (Armed() && Decide(zutest::ECLibraryCall::Rename, from, nullptr) == EAnswer::Fail) return -1;
    return next(from, to);
}

extern "C" int unlink(const char* path)
{
    static const auto next = Next<int (*)(const char*)>("unlink");
    if (Armed() && Decide(zutest::ECLibraryCall::Unlink, path, nullptr) == EAnswer::Fail) return -1;
    return next(path);
}

extern "C" int flock(int fd, int operation)
{
    static const auto next = Next<int (*)(int, int)>("flock");
    if (Armed() && Decide(zutest::ECLibraryCall::Flock, PathOf(fd), nullptr) == EAnswer::Fail) return -1;
    return next(fd, operation);
}

namespace {

// The mode an open passes on: only O_CREAT and O_TMPFILE carry one.
mode_t ModeOf(int flags, va_list& rest)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

// The path a call relative to a folder's descriptor acts on; the folder's
// own for an empty one (AT_EMPTY_PATH).
std::string PathAt(int folder, const char* path)
{
    if (path[0] == '\0' && folder != AT_FDCWD) return PathOf(folder);
    return path[0] == '/' || folder == AT_FDCWD ? std::string(path) : PathOf(folder) + "/" + path;
}

bool FailsAt(zutest::ECLibraryCall call, int folder, const char* path)
{
    if (!Armed() || path == nullptr) return false;
    return Decide(call, PathAt(folder, path), nullptr) == EAnswer::Fail;
}

bool OpenFails(int folder, const char* path) { return FailsAt(zutest::ECLibraryCall::Open, folder, path); }

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    if (OpenFails(AT_FDCWD, path)) return -1;
    return next(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    if (OpenFails(folder, path)) return -1;
    return next(folder, path, flags, mode);
}

// The same calls under their large-file names (one call on 64-bit systems).
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

// The file a handle names is known only once it is open: an open that a
// fault takes is closed again, and fails as the fault says.
extern "C" int open_by_handle_at(int mount, struct file_handle* handle, int flags)
{
    static const auto next = Next<int (*)(int, struct file_handle*, int)>("open_by_handle_at");
    const int fd = next(mount, handle, flags);
    if (fd < 0 || !Armed() || Decide(zutest::ECLibraryCall::Open, PathOf(fd), nullptr) != EAnswer::Fail) return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

namespace {

// The C library's fstatat under the name of the status type: lstat and
// fstatat under either name go on there, each failed by its own fault.
template <typename Status>
int LookAt(const char* name, zutest::ECLibraryCall call, int folder, const char* path, Status* status, int flags)
{
    static const auto next = Next<int (*)(int, const char*, Status*, int)>(name);
    if (FailsAt(call, folder, path)) return -1;
    return next(folder, path, status, flags);
}

} // namespace

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    return LookAt("fstatat", zutest::ECLibraryCall::Fstatat, folder, path, status, flags);
}

extern "C" int fstatat64(int folder, const char* path, struct stat64* status, int flags)
{
    return LookAt("fstatat64", zutest::ECLibraryCall::Fstatat, folder, path, status, flags);
}

// An lstat is fstatat of the same path without following a link.
extern "C" int lstat(const char* path, struct stat* status)
{
    return LookAt("fstatat", zutest::ECLibraryCall::Lstat, AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}

extern "C" int lstat64(const char* path, struct stat64* status)
{
    return LookAt("fstatat64", zutest::ECLibraryCall::Lstat, AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status)
{
    static const auto next = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    if (FailsAt(zutest::ECLibraryCall::Statx, folder, path)) return -1;
    return next(folder, path, flags, mask, status);
}

namespace zutest {

CScopedCLibraryFault::CScopedCLibraryFault(const SCLibraryFault& fault) : m_armed(new SArmedCLibraryFault)
{
    m_armed->fault = fault;
    SFaults& all = Faults();
    std::lock_guard<std::mutex> hold(all.lock);
    all.list.push_back(m_armed);
    ++all.armed;
}

CScopedCLibraryFault::~CScopedCLibraryFault()
{
    SFaults& all = Faults();
    {
        std::lock_guard<std::mutex> hold(all.lock);
        all.list.erase(std::find(all.list.begin(), all.list.end(), m_armed));
        --all.armed;
    }
    delete m_armed;
}

int CScopedCLibraryFault::Hits() const
{
    std::lock_guard<std::mutex> hold(Faults().lock);
    return m_armed->hits;
}

CScopedCLibraryStep::CScopedCLibraryStep(const std::string& pathPart, int nth, std::function<void()> step)
    : m_armed(new SArmedCLibraryStep)
{
    m_armed->pathPart = pathPart;
    m_armed->nth = nth;
    m_armed->step = std::move(step);
    SFaults& all = Faults();
    std::lock_guard<std::mutex> hold(all.lock);
    all.steps.push_back(m_armed);
    ++all.armed;
}

CScopedCLibraryStep::~CScopedCLibraryStep()
{
    SFaults& all = Faults();
    {
        std::lock_guard<std::mutex> hold(all.lock);
        all.steps.erase(std::find(all.steps.begin(), all.steps.end(), m_armed));
        --all.armed;
    }
    delete m_armed;
}

bool CScopedCLibraryStep::Ran() const
{
    std::lock_guard<std::mutex> hold(Faults().lock);
    return m_armed->ran;
}

} // namespace zutest
