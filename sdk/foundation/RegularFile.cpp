#include "foundation/RegularFile.h"

#include "foundation/SystemCall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

FXRegularFileHook::Hook& TheHook()
{
    static FXRegularFileHook::Hook hook;
    return hook;
}

} // namespace

std::atomic<bool> FXRegularFileHook::s_active{false};

void FXRegularFileHook::Set(Hook hook)
{
    std::lock_guard<std::mutex> guard(HookLock());
    s_active.store(static_cast<bool>(hook));
    TheHook() = std::move(hook);
}

void FXRegularFileHook::Run(const std::string& path, int flags)
{
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        hook = TheHook();
    }
    if (hook) hook(path, flags);
}

int FXRegularFile::Open(const std::string& path, int flags, mode_t mode, struct stat& status)
{
    std::memset(&status, 0, sizeof status);
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    if (FXRegularFileHook::Active()) FXRegularFileHook::Run(path, flags);
    struct stat found;
    int err = 0;
    if (::fstat(fd, &found) != 0) {
        err = errno;
    } else if (!S_ISREG(found.st_mode)) {
        status = found;
        err = EINVAL;
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err == 0) {
        status = found;
        return fd;
    }
    ::close(fd);
    errno = err;
    return -1;
}

int FXRegularFile::AppendWhole(int fd, const void* data, size_t length, bool* tornLeft)
{
    if (tornLeft != nullptr) *tornLeft = false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // Known once a write ends early (a whole one costs no more calls): where
    // the written parts begin and end, and whether they follow each other.
    off_t start = -1, end = -1;
    bool joined = true;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            struct stat status;
            if (done != 0 && (!joined || end < 0 || ::fstat(fd, &status) != 0 || status.st_size != end ||
                              FXSystemCall::Ftruncate(fd, start) != 0) &&
                tornLeft != nullptr)
                *tornLeft = true;
            errno = error;
            return error;
        }
        done += static_cast<size_t>(n);
        if (done == length && start < 0) break;
        // O_APPEND leaves the offset where the bytes just written end.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) {
            joined = false;
        } else if (start < 0) {
            start = at - n;
        } else if (at - n != end) {
            joined = false;
        }
        end = at;
    }
    return 0;
}

bool FXRegularFile::IsOwn(const struct stat& status, int& err)
{
    if (!S_ISREG(status.st_mode))
        err = EINVAL;
    else if (status.st_nlink != 1)
        err = EMLINK;
    else if (status.st_uid != ::geteuid())
        err = EPERM;
    else
        return true;
    return false;
}

int FXRegularFile::OpenOwn(const std::string& path, int flags, mode_t mode, struct stat& status)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~(O_TRUNC | O_EXCL);
    int fd = -1;
    if ((flags & O_CREAT) != 0) {
        fd = Open(path, flags | O_EXCL, mode, status);
        // Made here: nobody else's, and empty.
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    fd = Open(path, flags & ~O_CREAT, mode, status);
    if (fd < 0) return -1;
    int err = 0;
    if (IsOwn(status, err) && (!truncate || ::ftruncate(fd, 0) == 0)) {
        if (truncate) status.st_size = 0;
        return fd;
    }
    if (err == 0) err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

FXRegularFile::ERemoveOwn FXRegularFile::RemoveOwn(const std::string& path,
                                                   const std::function<bool(int, const struct stat&)>& isTheOne)
{
    struct stat held;
    const int fd = OpenOwn(path, O_RDONLY, 0, held);
    if (fd < 0) return errno == ENOENT ? ERemoveOwn::Gone : ERemoveOwn::NotOwn;
    struct stat named;
    ERemoveOwn outcome = ERemoveOwn::Removed;
    int err = 0;
    if ((isTheOne && !isTheOne(fd, held)) || ::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        // Not the file asked for, or swapped since it was opened.
        outcome = ERemoveOwn::NotOwn;
        err = ESTALE;
    } else if (FXSystemCall::Unlink(path.c_str()) != 0) {
        err = errno != 0 ? errno : EIO;
        outcome = err == ENOENT ? ERemoveOwn::Gone : ERemoveOwn::Failed;
    }
    ::close(fd);
    errno = err;
    return outcome;
}
