#include "foundation/RegularFile.h"

#include "foundation/SystemCall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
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

// Writes of one AppendWhole at most: one that ends early or lands behind
// another writer's torn part is followed by another, but a disk that keeps
// taking only a few bytes of each never takes the line whole.
const int kRounds = 4;

ssize_t ReadAt(int fd, char* into, size_t length, off_t at)
{
    ssize_t n;
    do
        n = ::pread(fd, into, length, at);
    while (n < 0 && errno == EINTR);
    return n;
}

// Whether the byte before at is a line end: true at the start of the file
// and when it cannot be read (nothing known to mend).
bool LineEndBefore(int fd, off_t at)
{
    if (at <= 0) return true;
    char c = '\n';
    return ReadAt(fd, &c, 1, at - 1) != 1 || c == '\n';
}

// Where the last appends of this thread through a few descriptors ended: a
// guess at where the file ends now, which the look at its end reads to
// check (a guess of another file, or one that others appended behind, costs
// the look one call more), so that a look most often takes one call.
struct SLastEnd {
    int fd = -1;
    off_t end = -1;
};
thread_local SLastEnd t_lastEnds[4];
thread_local unsigned t_nextLastEnd = 0;

void RememberEnd(int fd, off_t end)
{
    for (SLastEnd& e : t_lastEnds)
        if (e.fd == fd) {
            e.end = end;
            return;
        }
    t_lastEnds[t_nextLastEnd++ % 4] = SLastEnd{fd, end};
}

// Where the file ends (end; -1 when unknown), and whether it ends with a
// line end (or is empty, or cannot be read: nothing known to mend).
bool EndsWithLineEnd(int fd, off_t& end)
{
    for (const SLastEnd& e : t_lastEnds) {
        if (e.fd != fd || e.end <= 0) continue;
        // Two bytes asked for, one had: the file ends right after it.
        char two[2];
        if (ReadAt(fd, two, 2, e.end - 1) == 1) {
            end = e.end;
            return two[0] == '\n';
        }
        break;
    }
    end = ::lseek(fd, 0, SEEK_END);
    return end <= 0 || LineEndBefore(fd, end);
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
    SAppendEnd unknown;
    return AppendWhole(fd, data, length, tornLeft, unknown, -1);
}

int FXRegularFile::AppendWhole(int fd, const void* data, size_t length, bool* tornLeft, SAppendEnd& last, off_t sizeNow)
{
    if (tornLeft != nullptr) *tornLeft = false;
    // Known only until this call writes: set again when it ends whole.
    const off_t known = last.end;
    last.end = -1;
    last.unplaced = false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0; // of the bytes, those that stand in the file as whole lines
    int rounds = 0;
    std::string mended; // the mark and the line end, and the bytes to write after them
    while (done < length) {
        const char* out = bytes + done;
        size_t count = length - done;
        size_t lead = 0;
        off_t fileEnd = -1;
        // A file as long as the last whole append through this descriptor
        // left it ends with that append's line end (a file that others
        // append to is never cut): no look before the write. Where the write
        // landed tells whether it came right after that line end.
        const bool blind = rounds == 0 && known > 0 && sizeNow == known;
        const bool mend = !blind && !EndsWithLineEnd(fd, fileEnd);
        if (mend) {
            mended.assign({kTornLineMark, '\n'});
            mended.append(out, count);
            out = mended.data();
            count = mended.size();
            lead = 2;
        }
        ssize_t n;
        do
            n = ::write(fd, out, count);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            errno = error;
            return error;
        }
        const size_t wrote = static_cast<size_t>(n);
        // O_APPEND leaves the offset where these bytes end: asked after a
        // short write too, where another writer's torn part may have come
        // between the look and the write as well.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // Whole bytes whose place is not known may follow a line end or
        // another writer's torn part: written again they could stand twice,
        // taken as whole they could be glued to that part. Neither is an
        // answer of 0, and bytes written cannot be taken back: the append
        // fails. After a mark they stand whole wherever they landed.
        if (at < 0 && wrote == count && !mend) {
            const int error = errno != 0 ? errno : EIO;
            last.unplaced = true;
            errno = error;
            return error;
        }
        // Whether the bytes follow a line end: after a mark, or where the
        // look found one and nothing came between, or where the byte before
        // them is one. Not knowing where a short write landed, its lines go
        // again.
        const bool afterLineEnd =
            mend || (at >= 0 && (at - n == (blind ? known : fileEnd) || LineEndBefore(fd, at - n)));
        if (wrote == count) {
            if (at >= 0) RememberEnd(fd, at);
            if (afterLineEnd) {
                if (out[count - 1] == '\n') last.end = at;
                return 0;
            }
            // The look (or the status read) and the write were two calls: a
            // torn part another writer left between them holds the first
            // line of these bytes, which is written again; the lines after
            // it stand whole.
            const void* eol = std::memchr(out, '\n', count);
            bytes = out;
            length = eol != nullptr ? static_cast<size_t>(static_cast<const char*>(eol) - out) + 1 : count;
            done = 0;
        } else if (wrote > lead && afterLineEnd) {
            // Its whole lines stand; the rest goes again from the start of
            // the torn line, after its mark. (Behind another writer's torn
            // part none stands whole: all go again.)
            const char* written = bytes + done;
            for (size_t i = wrote - lead; i > 0; --i)
                if (written[i - 1] == '\n') {
                    done += i;
                    break;
                }
        }
        if (tornLeft != nullptr) *tornLeft = true;
        if (++rounds == kRounds) {
            errno = EIO;
            return EIO;
        }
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
    if (fd < 0) {
        if (errno == ENOENT) return ERemoveOwn::Gone;
        return IsNotOwnAnswer(errno) ? ERemoveOwn::NotOwn : ERemoveOwn::Failed;
    }
    struct stat named;
    ERemoveOwn outcome = ERemoveOwn::Removed;
    int err = 0;
    const bool theOne = !isTheOne || isTheOne(fd, held);
    const int looked = theOne ? ::lstat(path.c_str(), &named) : 0;
    if (looked != 0) {
        err = errno != 0 ? errno : EIO;
        outcome = err == ENOENT ? ERemoveOwn::Gone : ERemoveOwn::Failed;
    } else if (!theOne || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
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
