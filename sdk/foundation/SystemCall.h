// The system calls that make a merge or a work file durable or remove what it
// leaves (fsync, ftruncate, unlink, rename and their descriptor forms), made
// through one place so that tests can fail one of them or see their order.
// Each does what the system call of its name does and answers the same way
// (-1 with errno on failure). Library code never asks for the faults or the
// record: the calls consult them, and when nothing is armed that costs one
// relaxed load.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum class ESystemCall {
    Fsync,     // fsync(fd)
    Ftruncate, // ftruncate(fd, length)
    Unlink,    // unlink(path), unlinkat(folder, name, 0)
    Rmdir,     // rmdir(path), unlinkat(folder, name, AT_REMOVEDIR)
    Rename,    // rename(from, to), renameat(...)
};

namespace FXSystemCall {
int Fsync(int fd);
int Ftruncate(int fd, off_t length);
int Unlink(const char* path);
int Rmdir(const char* path);
int UnlinkAt(int folder, const char* name, int flags);
int Rename(const char* from, const char* to);
int RenameAt(int fromFolder, const char* from, int toFolder, const char* to);
} // namespace FXSystemCall

// One call as the record saw it: the file it acted on (a descriptor's file
// as /proc/self/fd names it, a name below a folder descriptor joined to that
// folder's path), the second name of a rename, and what the call answered.
struct SSystemCallRecord {
    ESystemCall call;
    std::string path;
    std::string to;
    int result = 0; // 0, or the errno of a failed call
};

class FXSystemCallFault {
public:
    // The nth call (1: the next) of the kind on a file whose path contains
    // pathPart (empty: any) fails with err and does nothing, once. Several
    // faults may be armed at a time.
    static void Fail(ESystemCall call, int64_t nth, int err, const std::string& pathPart = std::string());
    // While on, every call made through FXSystemCall is recorded in order,
    // failed ones (injected or real) included.
    static void Record(bool on);
    static std::vector<SSystemCallRecord> Recorded();
    // Disarms every fault, stops the record and forgets it.
    static void Reset();

    static bool Active() { return s_active.load(std::memory_order_relaxed); }
    // Used by the calls: true (and err set) when this call is to fail.
    static bool Take(ESystemCall call, const std::string& path, int& err);
    static void Note(const SSystemCallRecord& record);

private:
    static std::atomic<bool> s_active;
};
