// An LD_PRELOAD shim over the attribute and flag calls, for refusals that a
// test machine's file systems do not make. Steered by the environment:
//   ZUTEST_LISTXATTR_ERRNO=N      llistxattr, listxattr and flistxattr fail
//                                 with N
//   ZUTEST_SETXATTR_EPERM=NAMES   lsetxattr/setxattr/fsetxattr of each NAME
//                                 (a list joined by ",") fail with EPERM
//   ZUTEST_SELINUX_LEVEL=LEVEL    "security.selinux" is refused (EINVAL)
//                                 unless its text has four fields and ends
//                                 with ":LEVEL"
//   ZUTEST_SETFLAGS_ERRNO=N       ioctl FS_IOC_SETFLAGS fails with N
//   ZUTEST_SHIM_LOG=FILE          each *setxattr that gets through
//                                 and each FS_IOC_SETFLAGS word is appended
//                                 to FILE as "name=<bytes>\n" or
//                                 "setflags=0x<hex>\n"
//   ZUTEST_SWAP_PATH=PATH         right after the first lstat of PATH, its
//   ZUTEST_SWAP_TO=TARGET         first open with O_PATH (also as a name
//                                 below a /proc/self/fd/N), or its first
//                                 openat (or openat2 through syscall) below a
//                                 folder's descriptor ("." the folder
//                                 itself), whatever the flags, PATH
//                                 is renamed to PATH.orig and a link to
//                                 TARGET takes its place (once for each
//                                 PATH): a link swapped in between a
//                                 restore's check and its use
// Everything else goes to the next definition (the C library's).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <sys/types.h>

namespace {

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Log(const std::string& line)
{
    const char* file = getenv("ZUTEST_SHIM_LOG");
    if (file == nullptr) return;
    FILE* out = fopen(file, "a");
    if (out == nullptr) return;
    fwrite(line.data(), 1, line.size(), out);
    fclose(out);
}

// 0 when the attribute may be set, else the errno of its refusal.
int Refusal(const char* name, const void* value, size_t size)
{
    const char* eperm = getenv("ZUTEST_SETXATTR_EPERM");
    if (eperm != nullptr) {
        std::string list = std::string(",") + eperm + ",";
        if (list.find(std::string(",") + name + ",") != std::string::npos) return EPERM;
    }
    const char* level = getenv("ZUTEST_SELINUX_LEVEL");
    if (level != nullptr && strcmp(name, "security.selinux") == 0) {
        std::string text(static_cast<const char*>(value), size);
        text = text.substr(0, strnlen(text.c_str(), text.size()));
        std::string suffix = std::string(":") + level;
        size_t colons = 0;
        for (char c : text) colons += c == ':' ? 1 : 0;
        if (colons < 3 || text.size() < suffix.size() ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
            return EINVAL;
    }
    return 0;
}

// A name below a pinned folder ("/proc/self/fd/N/rest") as the folder's own
// path and the rest; any other path as it is.
std::string Named(const char* path)
{
    const char prefix[] = "/proc/self/fd/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0) return path;
    const char* rest = strchr(path + sizeof prefix - 1, '/');
    if (rest == nullptr) rest = path + strlen(path);
    std::string link(path, rest);
    char folder[4096];
    ssize_t n = readlink(link.c_str(), folder, sizeof folder - 1);
    if (n <= 0) return path;
    return std::string(folder, n) + rest;
}

// The swap of ZUTEST_SWAP_PATH for a link, after a successful call on it.
void SwapAfter(const char* path, bool succeeded)
{
    const char* swap = getenv("ZUTEST_SWAP_PATH");
    const char* to = getenv("ZUTEST_SWAP_TO");
    if (!succeeded || swap == nullptr || to == nullptr || path == nullptr || Named(path) != swap) return;
    static std::string done;
    if (done == swap) return;
    done = swap;
    std::string kept = std::string(swap) + ".orig";
    if (rename(swap, kept.c_str()) == 0) symlink(to, swap);
}

} // namespace

extern "C" int lstat(const char* path, struct stat* status)
{
    static auto next = Next<int (*)(const char*, struct stat*)>("lstat");
    int result = next(path, status);
    SwapAfter(path, result == 0);
    return result;
}

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    static auto next = Next<int (*)(const char*, int, ...)>("open");
    int fd = next(path, flags, mode);
    SwapAfter(path, fd >= 0 && (flags & O_PATH) != 0);
    return fd;
}

// On this platform open64 is open.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int openat(int folder, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    int fd = next(folder, name, flags, mode);
    if (fd >= 0 && folder >= 0 && name[0] != '/') {
        std::string below = "/proc/self/fd/" + std::to_string(folder);
        SwapAfter((strcmp(name, ".") == 0 ? below : below + "/" + name).c_str(), true);
    }
    return fd;
}

extern "C" int openat64(int folder, const char* name, int flags, ...) __attribute__((alias("openat")));

// The C library has no openat2: callers make it through syscall, whose six
// arguments are passed on as they came; a call of fewer leaves the last of
// them unread by the kernel, and the sanitizer is not asked about reading
// them past the caller's.
extern "C" __attribute__((no_sanitize("address"))) long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long args[6];
    for (long& arg : args) arg = va_arg(ap, long);
    va_end(ap);
    static auto next = Next<long (*)(long, ...)>("syscall");
    const long result = next(number, args[0], args[1], args[2], args[3], args[4], args[5]);
    const int folder = static_cast<int>(args[0]);
    const char* name = reinterpret_cast<const char*>(args[1]);
    if (number == SYS_openat2 && result >= 0 && folder >= 0 && name != nullptr && name[0] != '/') {
        const int error = errno;
        std::string below = "/proc/self/fd/" + std::to_string(folder);
        SwapAfter((strcmp(name, ".") == 0 ? below : below + "/" + name).c_str(), true);
        errno = error;
    }
    return result;
}

namespace {

// The listing fault of ZUTEST_LISTXATTR_ERRNO: true with errno set.
bool ListingFails()
{
    const char* error = getenv("ZUTEST_LISTXATTR_ERRNO");
    if (error == nullptr) return false;
    errno = atoi(error);
    return true;
}

} // namespace

extern "C" ssize_t llistxattr(const char* path, char* list, size_t size)
{
    if (ListingFails()) return -1;
    static auto next = Next<ssize_t (*)(const char*, char*, size_t)>("llistxattr");
    return next(path, list, size);
}

extern "C" ssize_t listxattr(const char* path, char* list, size_t size)
{
    if (ListingFails()) return -1;
    static auto next = Next<ssize_t (*)(const char*, char*, size_t)>("listxattr");
    return next(path, list, size);
}

extern "C" ssize_t flistxattr(int fd, char* list, size_t size)
{
    if (ListingFails()) return -1;
    static auto next = Next<ssize_t (*)(int, char*, size_t)>("flistxattr");
    return next(fd, list, size);
}

namespace {

// Whether a set is refused (errno set); one let through is logged.
bool Refused(const char* name, const void* value, size_t size)
{
    if (int error = Refusal(name, value, size)) {
        errno = error;
        return true;
    }
    Log(std::string(name) + "=" + std::string(static_cast<const char*>(value), size) + "\n");
    return false;
}

} // namespace

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    if (Refused(name, value, size)) return -1;
    static auto next = Next<int (*)(const char*, const char*, const void*, size_t, int)>("lsetxattr");
    return next(path, name, value, size, flags);
}

extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    if (Refused(name, value, size)) return -1;
    static auto next = Next<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr");
    return next(path, name, value, size, flags);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (Refused(name, value, size)) return -1;
    static auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return next(fd, name, value, size, flags);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    if (request == FS_IOC_SETFLAGS) {
        char line[64];
        snprintf(line, sizeof line, "setflags=0x%X\n", *static_cast<unsigned*>(argument));
        Log(line);
        if (const char* error = getenv("ZUTEST_SETFLAGS_ERRNO")) {
            errno = atoi(error);
            return -1;
        }
    }
    static auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
    return next(fd, request, argument);
}
