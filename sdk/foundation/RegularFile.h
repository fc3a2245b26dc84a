// Opening a work file at a name that others may have planted something at.
#pragma once

#include <atomic>
#include <cerrno>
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
    // Whether a failed OpenOwn of a name that stands answered that the
    // file there is none of the caller's own (not a regular file of one
    // name and its owner, a link, one it may not read): any other answer
    // (EIO, ENOMEM, ESTALE, EMFILE...) tells nothing about what is there.
    static bool IsNotOwnAnswer(int err)
    {
        return err == EINVAL || err == EMLINK || err == EPERM || err == ELOOP || err == EACCES || err == ENXIO;
    }

    // Appends the bytes, lines each ended by a line end, to a file opened
    // with O_APPEND (and for reading too, O_RDWR: the look at its last byte
    // below reads it) that other writers may append to as well. The file is
    // never cut: a cut would take a line another writer appended meanwhile,
    // and a writer killed before its cut leaves its part anyway. A line whose
    // write ended early or failed stays as a torn line instead, which every
    // append after it (this writer's or another's) ends with kTornLineMark and
    // a line end before its own bytes, in the same write, when the file does
    // not end with a line end; readers pass over torn lines (IsTornLine). So
    // the lines written before, and every line of a call that answered 0,
    // read back whole, whatever was killed or failed. A write that ends early
    // leaves its whole lines as they stand and writes the rest again from the
    // start of its torn line, a few times at most. A line that, in the moment
    // between the look and the write, lands behind another writer's fresh
    // torn part is written once more after it (the two parts read as one line
    // that is no line of either). 0, or the errno of the failed write (EIO
    // for one that answered none, or for writes that kept ending early), or
    // of the lseek when it cannot tell where bytes written whole landed (they
    // stay as written, whole or glued to a torn part before them). The
    // whole lines written before a failure stay: bytes of several lines suit
    // a file whose lines are read only once every append to it succeeded.
    // tornLeft (when given) says that a torn part of these bytes stays in the
    // file. An append most often makes three calls: a read where this
    // thread's last append through fd ended (a guess at the end of the file,
    // which the read checks), the write and an lseek to learn where it
    // landed. Any thread may call it.
    static int AppendWhole(int fd, const void* data, size_t length, bool* tornLeft = nullptr);

    // Where the last AppendWhole through one descriptor that answered 0
    // ended, its last byte a line end (-1: not known). The owner of the
    // descriptor keeps it beside it, Forget()s it whenever it closes or
    // replaces that descriptor, and lets one thread at a time use it.
    // unplaced: the last call failed only as it could not tell where its
    // bytes, all written whole, landed (they stand, as written, and must
    // not be written again).
    struct SAppendEnd {
        off_t end = -1;
        bool unplaced = false;
        void Forget() { end = -1; }
    };
    // AppendWhole as above, for a caller that keeps what its appends
    // through fd learnt and has just read the file's status through fd
    // (sizeNow its st_size; -1 when it has none). A file as long as the last
    // whole append left it still ends with that append's line end (a file
    // that others append to is never cut), so the append makes no look
    // before its write: two calls, the write and the lseek, of which the
    // lseek tells, as above, whether another writer's torn part came
    // between the status read and the write. A file of any other size is
    // looked at as above. last is set again when the call answers 0, else
    // forgotten.
    static int AppendWhole(int fd, const void* data, size_t length, bool* tornLeft, SAppendEnd& last, off_t sizeNow);

    // What ends a torn line before its line end: a byte no line of text
    // holds. The line end that AppendWhole puts after a torn part comes after
    // it in the same write, so a torn line ends with it however little of
    // that write stands (one or more of it when a mending write was torn
    // too).
    static constexpr char kTornLineMark = '\0';
    // Whether a line of a file that AppendWhole appends to is torn: the line
    // as read without its line end, and whether a line end followed it. A
    // line ending with kTornLineMark is, and so is a last line with no line
    // end (an append that failed, was killed, or is still being written):
    // every line AppendWhole writes whole ends with a line end and holds no
    // kTornLineMark.
    static bool IsTornLine(const char* line, size_t length, bool ended)
    {
        return !ended || (length > 0 && line[length - 1] == kTornLineMark);
    }
    static bool IsTornLine(const std::string& line, bool ended) { return IsTornLine(line.data(), line.size(), ended); }

    enum class ERemoveOwn {
        Removed, // it was the caller's own and is gone now
        Gone,    // nothing was there (or went meanwhile)
        NotOwn,  // something else stands there and stays: errno says what
        Failed,  // the look at it or the unlink failed: errno
    };
    // Removes the file at path only when it is a file of the caller's own
    // (as OpenOwn takes it), isTheOne (when given) takes it, and the name
    // still leads to that very file at the unlink (made through
    // FXSystemCall): a file another user put there, or put there since, is
    // never removed. errno for NotOwn: OpenOwn's (IsNotOwnAnswer), or ESTALE
    // for another file. A look that fails otherwise (the open, or the look
    // at the name before the unlink) is no answer: Failed.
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
