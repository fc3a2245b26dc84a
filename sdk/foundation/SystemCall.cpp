/*
 * Makes each system call directly while nothing is armed or recorded. Otherwise the wrapper works
 * out the path first and hands the call to Run, which either takes an armed fault or makes the
 * call, then notes the outcome. Faults, records and the recording flag share one state behind a
 * mutex. The atomic flag only mirrors that state, so each change to it stores the flag again under
 * the same lock.
 */
#include "foundation/SystemCall.h"

#include "foundation/NthCallFaultsT.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct SState {
    std::mutex lock;
    CNthCallFaultsT<ESystemCall> faults;
    bool recording = false;
    std::vector<SSystemCallRecord> records;
};

// Built on first use, so a call made while other globals are still being constructed finds it
// ready.
SState& State()
{
    static SState state;
    return state;
}

// Asks /proc for the name behind the descriptor; empty when that link cannot be read.
std::string DescriptorPath(int fd)
{
    if (fd == AT_FDCWD) return ".";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) return std::string();
    // readlink writes no NUL, so the length it returns ends the string.
    return std::string(target, static_cast<size_t>(n));
}

std::string Below(int folder, const char* name)
{
    // An absolute name makes the kernel ignore the folder, so it is kept as it is. With the folder
    // open on /tmp/a, "b" becomes "/tmp/a/b"; with AT_FDCWD it becomes "./b".
    if (name != nullptr && name[0] == '/') return name;
    return DescriptorPath(folder) + "/" + (name != nullptr ? name : "");
}

// Runs one call: an armed fault for its path fails it untouched, else the
// call itself; either way the record sees it while recording.
template <typename Call>
int Run(ESystemCall kind, const std::string& path, const std::string& to, Call call)
{
    int err = 0;
    int result;
    if (FXSystemCallFault::Take(kind, path, err)) {
        result = -1;
    } else {
        result = call();
        // errno is saved at once, before the copying and locking below can change it.
        err = result == 0 ? 0 : errno;
    }
    SSystemCallRecord record;
    record.call = kind;
    record.path = path;
    record.to = to;
    record.result = err;
    FXSystemCallFault::Note(record);
    // Set last, since noting the record may have changed errno; a success leaves it 0.
    errno = err;
    return result;
}

} // namespace

std::atomic<bool> FXSystemCallFault::s_active{false};

namespace FXSystemCall {

int Fsync(int fd)
{
    if (!FXSystemCallFault::Active()) return ::fsync(fd);
    return Run(ESystemCall::Fsync, DescriptorPath(fd), std::string(), [&] { return ::fsync(fd); });
}

int Ftruncate(int fd, off_t length)
{
    if (!FXSystemCallFault::Active()) return ::ftruncate(fd, length);
    return Run(ESystemCall::Ftruncate, DescriptorPath(fd), std::string(), [&] { return ::ftruncate(fd, length); });
}

int Unlink(const char* path)
{
    if (!FXSystemCallFault::Active()) return ::unlink(path);
    return Run(ESystemCall::Unlink, path, std::string(), [&] { return ::unlink(path); });
}

int Rmdir(const char* path)
{
    if (!FXSystemCallFault::Active()) return ::rmdir(path);
    return Run(ESystemCall::Rmdir, path, std::string(), [&] { return ::rmdir(path); });
}

int UnlinkAt(int folder, const char* name, int flags)
{
    if (!FXSystemCallFault::Active()) return ::unlinkat(folder, name, flags);
    // The flag decides the kind, so a fault armed for Rmdir meets both rmdir and this form.
    ESystemCall kind = (flags & AT_REMOVEDIR) != 0 ? ESystemCall::Rmdir : ESystemCall::Unlink;
    return Run(kind, Below(folder, name), std::string(), [&] { return ::unlinkat(folder, name, flags); });
}

int Rename(const char* from, const char* to)
{
    if (!FXSystemCallFault::Active()) return ::rename(from, to);
    return Run(ESystemCall::Rename, from, to, [&] { return ::rename(from, to); });
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (!FXSystemCallFault::Active()) return ::renameat(fromFolder, from, toFolder, to);
    return Run(ESystemCall::Rename, Below(fromFolder, from), Below(toFolder, to),
               [&] { return ::renameat(fromFolder, from, toFolder, to); });
}

} // namespace FXSystemCall

void FXSystemCallFault::Fail(ESystemCall call, int64_t nth, int err, const std::string& pathPart)
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.faults.Add(call, nth, err, pathPart);
    s_active.store(state.recording || !state.faults.Empty());
}

void FXSystemCallFault::Record(bool on)
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Turning the record off keeps what it holds, and turning it on again appends; Reset is what
    // empties it.
    state.recording = on;
    s_active.store(on || !state.faults.Empty());
}

std::vector<SSystemCallRecord> FXSystemCallFault::Recorded()
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.records;
}

void FXSystemCallFault::Reset()
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.faults.Clear();
    state.recording = false;
    state.records.clear();
    s_active.store(false);
}

bool FXSystemCallFault::Take(ESystemCall call, const std::string& path, int& err)
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const bool taken = state.faults.Take(call, path, err);
    // Taking the last fault sends later calls back to the direct path, unless recording is on.
    s_active.store(state.recording || !state.faults.Empty());
    return taken;
}

void FXSystemCallFault::Note(const SSystemCallRecord& record)
{
    SState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Calls also come here when only a fault is armed, so the flag is tested again under the lock.
    if (state.recording) state.records.push_back(record);
}
