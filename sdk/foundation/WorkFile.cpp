/*
 * Carries one output from a stdio stream to its final name and remembers the first error on the
 * way. Each way of opening first abandons what the writer still held, then sets the target, the
 * mode flags and the stream; Commit or Close ends the cycle, after which the object can be opened
 * again. Failures in writing, flushing, syncing, closing or renaming pass through Fail into
 * m_error, and Sticky reports them to later calls. The list of held temporaries is shared by the
 * writers of the process and has its own mutex.
 */
#include "foundation/WorkFile.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/FaultInjection.h"
#include "foundation/SystemCall.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>

namespace {

// The errno that a failed call left, or EIO where it left none.
int LastErrno()
{
    return errno != 0 ? errno : EIO;
}

// The temporaries of CreateExclusive that writers of this process hold, by
// process id and number: a sweep of their folder must leave them alone. The
// id is kept so that a forked child never takes its parent's for its own.
struct SHeldTemporaries {
    std::mutex lock;
    std::set<std::pair<pid_t, unsigned long long>> held;
};

SHeldTemporaries& Held()
{
    static SHeldTemporaries* held = new SHeldTemporaries; // outlives every writer, static ones too
    return *held;
}

void Hold(unsigned long long number)
{
    std::lock_guard<std::mutex> hold(Held().lock);
    Held().held.insert(std::make_pair(::getpid(), number));
}

void Release(unsigned long long number)
{
    std::lock_guard<std::mutex> hold(Held().lock);
    // In a forked child this pair carries the child's pid, so a writer inherited from the parent
    // erases nothing here.
    Held().held.erase(std::make_pair(::getpid(), number));
}

} // namespace

FXWorkFile::FXWorkFile()
    : m_inPlace(false), m_attached(false), m_keepTemporary(false), m_throughSeam(false), m_held(0), m_written(0)
{
}

bool FXWorkFile::HeldByAWrite(const std::string& path)
{
    // "<target>.tmp.<pid>.<n>": the last two numbers of the name.
    const size_t dot = path.rfind('.');
    // Searching from dot - 1 is why a dot at 0 is refused first: the subtraction would wrap round.
    // For "/d/a.tmp.12.7" dot is 11 and tmp is 4, so the pid is the 2 characters from 9, "12", and
    // the number is "7".
    const size_t tmp = dot == std::string::npos || dot == 0 ? std::string::npos : path.rfind(".tmp.", dot - 1);
    // A slash after the match means that ".tmp." stood in a folder's name, not in the file's.
    if (tmp == std::string::npos || path.find('/', tmp) != std::string::npos) return false;
    const std::string pid = path.substr(tmp + 5, dot - tmp - 5), number = path.substr(dot + 1);
    // The digits are checked before the conversion because strtol and strtoull would also take
    // leading blanks and a sign. Twenty digits are what the largest 64-bit number needs.
    if (pid.empty() || number.empty() || pid.size() > 10 || number.size() > 20 ||
        pid.find_first_not_of("0123456789") != std::string::npos || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto key = std::make_pair(static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)),
                                    std::strtoull(number.c_str(), nullptr, 10));
    if (key.first != ::getpid()) return false;
    std::lock_guard<std::mutex> hold(Held().lock);
    return Held().held.count(key) != 0;
}

FXWorkFile::~FXWorkFile() { Abandon(); }

// Lets a test fail one step: on true, err holds the errno to report as if the call itself had
// failed. The question names m_target, so the opening methods set that before they ask.
bool FXWorkFile::Injected(int step, int& err) const
{
    return FXFaultInjection::ShouldFailWorkFileStep(static_cast<EWorkFileStep>(step), m_target, err);
}

// What comes back is a copy of the recorded error, which is an earlier one if this failure was not
// the first.
CZuError FXWorkFile::Fail(CZuError error)
{
    if (!m_error.IsError()) m_error = error;
    return m_error.Copy();
}

// The context is pushed onto a copy, so repeated refused writes leave the recorded error as it
// was.
CZuError FXWorkFile::Sticky() const
{
    CZuError e = m_error.Copy();
    return e.Push(FXLOC, "an earlier write failed, file=[%s]", m_target.c_str());
}

// Expects the former file to be abandoned already. A failed open is returned but not recorded in
// m_error, so Failed() still answers false and the caller must look at the result.
CZuError FXWorkFile::Open(const std::string& path, const char* mode)
{
    m_error = CZuError::Success();
    m_written = 0;
    int err = 0;
    if (Injected(static_cast<int>(EWorkFileStep::Open), err))
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "fopen failed, file=[%s], mode=%s", path.c_str(), mode);
    CZuError e = FXFile::kxfopen(m_file, path, mode);
    return e.IsError() ? e.Push(FXLOC) : e;
}

CZuError FXWorkFile::Create(const std::string& target, const std::string& temporaryPath)
{
    Abandon();
    m_target = target;
    m_inPlace = false;
    const std::string temporary = temporaryPath.empty() ? target + ".tmp" : temporaryPath;
    CZuError e = Open(temporary, "wb");
    if (e.IsError()) return e.Push(FXLOC);
    // Set only once the open has succeeded, so that Abandon does not remove a file this writer
    // never opened.
    m_temporary = temporary;
    return CZuError::Success();
}

CZuError FXWorkFile::CreateExclusive(const std::string& target)
{
    Abandon();
    m_target = target;
    m_inPlace = false;
    m_error = CZuError::Success();
    m_written = 0;
    static std::atomic<unsigned long long> s_counter{0};
    int err = 0;
    if (Injected(static_cast<int>(EWorkFileStep::Open), err))
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "open failed, file=[%s.tmp]", target.c_str());
    // A name taken already (a leftover of a process that had this pid, or
    // one planted there) is never reused: the next counter is tried.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The counter is shared by all writers and threads. Counting up before use makes 1 the
        // first number, which keeps 0 free to mean "none" in m_held. With pid 812 the first
        // temporary of "/out/list" is "/out/list.tmp.812.1".
        const unsigned long long number = ++s_counter;
        const std::string temporary =
            FXString::Format("%s.tmp.%ld.%llu", target.c_str(), static_cast<long>(::getpid()), number);
        // Held before it exists: a sweep that lists the folder between the
        // open and the first write never takes it for a leftover.
        Hold(number);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = LastErrno();
            Release(number);
            // Only a taken name is worth another try; any other errno, such as a missing folder,
            // would meet the next name as well.
            if (err == EEXIST) continue;
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "open failed, file=[%s]", temporary.c_str());
        }
        FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr) {
            // Saved at once, because close and unlink below may overwrite errno.
            err = LastErrno();
            ::close(fd);
            ::unlink(temporary.c_str());
            Release(number);
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "fdopen failed, file=[%s]", temporary.c_str());
        }
        m_file.reset(stream);
        m_temporary = temporary;
        m_throughSeam = true;
        m_held = number;
        return CZuError::Success();
    }
    return FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "no free temporary name beside [%s]", target.c_str());
}

CZuError FXWorkFile::OpenInPlace(const std::string& path, const char* mode)
{
    Abandon();
    m_target = path;
    // m_temporary is empty after Abandon and stays so in place, so no later failure removes the
    // target.
    m_inPlace = true;
    CZuError e = Open(path, mode);
    return e.IsError() ? e.Push(FXLOC) : e;
}

void FXWorkFile::Attach(FILE* stream, const std::string& name)
{
    Abandon();
    m_target = name;
    m_inPlace = true;
    // Makes the next Abandon let go of the stream instead of closing it, so it must be set
    // whenever m_file holds a stream that belongs to the caller.
    m_attached = true;
    m_error = CZuError::Success();
    m_written = 0;
    m_file.reset(stream);
}

CZuError FXWorkFile::Write(const char* data, size_t length)
{
    if (m_error.IsError()) return Sticky();
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    int err = 0;
    // Asked here, not through Injected: a call across the library per line
    // cost as much as the check.
    if (FXFaultInjection::ShouldFailWorkFileStep(EWorkFileStep::Write, m_target, err))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "fwrite failed, file=[%s]", m_target.c_str()));
    // Cleared so that LastErrno does not report a value left by some earlier call: a short write
    // that sets no errno becomes EIO.
    errno = 0;
    if (length != 0 && fwrite_unlocked(data, 1, length, m_file.get()) != length)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fwrite failed, file=[%s]", m_target.c_str()));
    m_written += length;
    return CZuError::Success();
}

// Write has already checked for a recorded error and an open stream, so the line feed can go
// straight out. "abc" adds 3 to m_written and then 1; if only the line feed fails, the 3 stay
// counted but the error sticks.
CZuError FXWorkFile::WriteLine(const char* data, size_t length)
{
    CZuError e = Write(data, length);
    if (e.IsError()) return e;
    errno = 0;
    if (putc_unlocked('\n', m_file.get()) == EOF)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fwrite failed, file=[%s]", m_target.c_str()));
    ++m_written;
    return CZuError::Success();
}

CZuError FXWorkFile::Flush()
{
    if (m_error.IsError()) return Sticky();
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    int err = 0;
    if (Injected(static_cast<int>(EWorkFileStep::Flush), err))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "fflush failed, file=[%s]", m_target.c_str()));
    errno = 0;
    // ferror also catches a failure from before this call, for instance one the owner of an
    // attached stream caused, when fflush has nothing left to write and returns 0.
    if (fflush(m_file.get()) != 0 || ferror(m_file.get()))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fflush failed, file=[%s]", m_target.c_str()));
    return CZuError::Success();
}

// A failure here is not recorded in m_error, since it loses no data, and offset is then left
// unchanged. The position includes bytes still in the stream's buffer.
CZuError FXWorkFile::Tell(uint64_t& offset) const
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    off_t position = ftello(m_file.get());
    if (position < 0) return FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "ftell failed, file=[%s]", m_target.c_str());
    offset = static_cast<uint64_t>(position);
    return CZuError::Success();
}

CZuError FXWorkFile::SyncFolder()
{
    std::string folder;
    std::string name;
    FXPath::SplitParentPath(m_target, folder, name).IgnoreError(); // never fails
    // A target without a folder part is renamed within the current folder, so that is the one to
    // sync.
    if (folder.empty()) folder = ".";
    int err = 0;
    if (Injected(static_cast<int>(EWorkFileStep::SyncFolder), err))
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "fsync of folder failed, folder=[%s]", folder.c_str());
    auto_handle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || (m_throughSeam ? FXSystemCall::Fsync(dir.get()) : ::fsync(dir.get())) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fsync of folder failed, folder=[%s]", folder.c_str());
    return CZuError::Success();
}

// Every step runs only if those before it succeeded, and the order carries the guarantee: the data
// is synced and the stream closed while the old target still stands, so a late write error is
// known before the rename replaces anything.
CZuError FXWorkFile::Commit()
{
    // With an error recorded the call goes on even without a stream, so that a second Commit
    // reports the first failure and not "File not open".
    if (!m_file.is_valid() && !m_error.IsError()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    CZuError e = Flush();
    if (m_attached) {
        Abandon();
        return e.IsError() ? e.Push(FXLOC) : e;
    }
    int err = 0;
    if (!e.IsError()) {
        const std::string& written = m_inPlace ? m_target : m_temporary;
        // EINVAL and EROFS, which fsync gives for files that do not support syncing, are forgiven
        // only in place. For a temporary they count as failures, since it is about to replace the
        // target.
        if (Injected(static_cast<int>(EWorkFileStep::Sync), err)) {
            e = Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "fsync failed, file=[%s]", written.c_str()));
        } else if ((m_throughSeam ? FXSystemCall::Fsync(fileno(m_file.get())) : ::fsync(fileno(m_file.get()))) != 0 &&
                   !(m_inPlace && (errno == EINVAL || errno == EROFS))) {
            e = Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fsync failed, file=[%s]", written.c_str()));
        }
    }
    if (!e.IsError()) e = CloseStream();
    if (!e.IsError() && !m_inPlace) {
        if (Injected(static_cast<int>(EWorkFileStep::Rename), err)) {
            e = Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "rename failed, from=[%s], to=[%s]", m_temporary.c_str(),
                                             m_target.c_str()));
        } else if (m_throughSeam) {
            if (FXSystemCall::Rename(m_temporary.c_str(), m_target.c_str()) != 0)
                e = Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "rename failed, from=[%s], to=[%s]",
                                                 m_temporary.c_str(), m_target.c_str()));
        } else {
            e = CZuUTFOSAPI::rename(m_temporary, m_target);
            if (e.IsError()) e = Fail(e.Push(FXLOC));
        }
        if (!e.IsError()) {
            m_temporary.clear(); // it is the target now: nothing to remove
            if (m_held != 0) Release(m_held);
            m_held = 0;
            // A failure here comes after the rename: the target already holds the new content,
            // though the error is reported. Abandon then finds m_temporary empty and removes
            // nothing.
            e = SyncFolder();
            if (e.IsError()) e = Fail(e.Push(FXLOC));
        }
    }
    if (e.IsError()) {
        // Abandon leaves m_target and m_error alone, so the message can still name the file and
        // later calls still get the first failure.
        Abandon();
        return e.Push(FXLOC, "Commit failed, file=[%s]", m_target.c_str());
    }
    return CZuError::Success();
}

CZuError FXWorkFile::CloseStream()
{
    errno = 0;
    // Released before the close because fclose ends the stream even when it fails; m_file must not
    // close it a second time.
    bool closed = fclose(m_file.release()) == 0;
    int err = 0;
    // Asked after the real fclose, unlike at the other steps, so that an injected failure leaks no
    // stream.
    if (Injected(static_cast<int>(EWorkFileStep::Close), err)) {
        closed = false;
        errno = err;
    }
    if (closed) return CZuError::Success();
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "fclose failed, file=[%s]", m_target.c_str()));
}

CZuError FXWorkFile::Close()
{
    if (!m_inPlace || m_attached) return Commit();
    if (!m_file.is_valid() && !m_error.IsError()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    CZuError e = Flush();
    if (!e.IsError()) e = CloseStream();
    // Closes the stream if the flush failed; after CloseStream there is nothing left to close.
    Abandon();
    return e.IsError() ? e.Push(FXLOC) : e;
}

void FXWorkFile::Abandon()
{
    // Must come before the reset below, which would otherwise close the caller's stream.
    if (m_attached) m_file.release();
    m_attached = false;
    // Closing hands what the stream still buffers to the file, which a kept
    // temporary file needs.
    m_file.reset(nullptr);
    // Otherwise nothing of a temporary file is worth keeping, and a leftover
    // one is truncated by the next Create anyway. One of a name of its own
    // that cannot be removed is left to the next sweep of its folder, which
    // takes it once no write holds it.
    if (!m_temporary.empty() && !m_keepTemporary) {
        if (m_throughSeam)
            FXSystemCall::Unlink(m_temporary.c_str());
        else
            FXFile::RemoveFile(m_temporary).IgnoreError();
    }
    // Given up only after the removal was tried, so a sweep does not take the file while this
    // writer is still at it. m_keepTemporary is not reset here: once asked for, it holds for every
    // later file of this writer.
    if (m_held != 0) Release(m_held);
    m_held = 0;
    m_throughSeam = false;
    m_temporary.clear();
}
