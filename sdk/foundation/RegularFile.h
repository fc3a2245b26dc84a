// Opening a work file at a name that others may have planted something at.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class FXRegularFile {
public:
    // Opens the path (flags, and mode where they create) without following a
    // link at its name and without waiting on a FIFO or device there, and
    // keeps it only when it is a regular file; the descriptor then blocks
    // again. The descriptor, or -1 with errno: EINVAL and status.st_mode of
    // what stands there when it is no regular file (st_mode 0 otherwise).
    static int Open(const std::string& path, int flags, mode_t mode, struct stat& status);

    // Open, keeping only a file of the caller's own: a regular file of one
    // name whose owner is the effective user. With O_CREAT a missing file is
    // made with O_EXCL (so a name planted between the look and the make is
    // never taken for a new file), and an existing one is opened as it is,
    // without O_TRUNC until it has passed the checks. -1 with errno: EINVAL
    // (no regular file; status.st_mode set), EMLINK (a second name), EPERM
    // (another owner; status set), or the open's own errno.
    static int OpenOwn(const std::string& path, int flags, mode_t mode, struct stat& status);

    // Whether status, of a file the caller opened, is a file of its own as
    // OpenOwn takes it; err gets the errno OpenOwn would answer.
    static bool IsOwn(const struct stat& status, int& err);

    // Appends the bytes whole to a file opened with O_APPEND, or none of
    // them: a write that ends early is followed by one of the rest, and a
    // failure cuts the file back (FXSystemCall::Ftruncate) to where the bytes
    // began, so that the next append is never glued to a torn one. 0, or the
    // errno of the failed write (EIO for one that answered none). tornLeft
    // (when given) says that a written part could not be taken out: the cut
    // failed, or another writer appended behind or between the parts, whose
    // bytes a cut would take too.
    static int AppendWhole(int fd, const void* data, size_t length, bool* tornLeft = nullptr);

    enum class ERemoveOwn {
        Removed, // it was the caller's own and is gone now
        Gone,    // nothing was there (or went meanwhile)
        NotOwn,  // something else stands there and stays: errno says what
        Failed,  // the unlink failed: errno
    };
    // Removes the file at path only when it is a file of the caller's own
    // (as OpenOwn takes it), isTheOne (when given) takes it, and the name
    // still leads to that very file at the unlink (made through
    // FXSystemCall): a file another user put there, or put there since, is
    // never removed. errno for NotOwn: OpenOwn's, or ESTALE for another file.
    static ERemoveOwn RemoveOwn(const std::string& path,
                                const std::function<bool(int fd, const struct stat& status)>& isTheOne = nullptr);
};

// A test's step between an open of Open (and so of OpenOwn) and the look at
// what it opened, driven by testing/RegularFileHook.h: the hook runs with the
// path and the flags after each open that succeeded, on the opening thread,
// so that a test can hold a run there while another acts on the file. Library
// code never sets it; unset it costs one relaxed load.
class FXRegularFileHook {
public:
    using Hook = std::function<void(const std::string& path, int flags)>;
    // An empty hook sets none.
    static void Set(Hook hook);
    static bool Active() { return s_active.load(std::memory_order_relaxed); }
    static void Run(const std::string& path, int flags);

private:
    static std::atomic<bool> s_active;
};
