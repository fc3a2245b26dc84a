#include "ProcessState.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <sys/mman.h>
#include <string>
#include <unistd.h>

namespace {

// The page that keeps the process's id: the kernel hands a child of a fork
// a page of zeros in its place (MADV_WIPEONFORK, Linux 4.14), whichever
// call forked it, so no handler of the C library's need run in the child.
// Null where it cannot be had: the id is then asked each time.
std::atomic<pid_t>* PidPage()
{
    static std::atomic<pid_t>* const page = [] {
        void* mapped = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return static_cast<std::atomic<pid_t>*>(nullptr);
        if (madvise(mapped, static_cast<size_t>(sysconf(_SC_PAGESIZE)), MADV_WIPEONFORK) != 0) {
            munmap(mapped, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
            return static_cast<std::atomic<pid_t>*>(nullptr);
        }
        return new (mapped) std::atomic<pid_t>(0);
    }();
    return page;
}

// What follows the command name in /proc/<pid>/stat, or false when the
// process has no entry.
bool ReadStat(pid_t pid, std::string& fields)
{
    const std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return FXProcessState::StatFields(text, fields);
}

// The text of /proc/<pid>/status, "" when the process has no entry.
std::string ReadStatus(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Whether a process whose stat line describes a zombie still runs: the line
// is the thread-group leader's, which ended (its main returned through
// pthread_exit) while other threads of the group may run on. The group
// counts its leader until the last of them has ended.
bool OtherThreadsRun(pid_t pid)
{
    const std::string text = ReadStatus(pid);
    // Its entry went with the last thread: reaped meanwhile.
    if (text.empty()) return false;
    const unsigned long threads = FXProcessState::ThreadsOf(text);
    // A status that does not tell: the process lives.
    return threads == 0 || threads > 1;
}

} // namespace

namespace FXProcessState {

pid_t OwnPid()
{
    std::atomic<pid_t>* page = PidPage();
    if (page == nullptr) return getpid();
    pid_t pid = page->load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        page->store(pid, std::memory_order_relaxed);
    }
    return pid;
}

unsigned long ThreadsOf(const std::string& status)
{
    const char kField[] = "\nThreads:";
    const size_t at = status.find(kField);
    if (at == std::string::npos) return 0;
    const char* digits = status.c_str() + at + strlen(kField);
    char* end = nullptr;
    const unsigned long threads = std::strtoul(digits, &end, 10);
    return end == digits ? 0 : threads;
}

bool StatFields(const char* text, std::string& fields)
{
    const char* close = strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return false;
    fields.assign(close + 2);
    return true;
}

// Field 22 is the 20th after the command name (state is field 3).
uint64_t StartTimeOf(const std::string& fields)
{
    size_t at = 0;
    for (int skipped = 0; skipped < 19; ++skipped) {
        at = fields.find(' ', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    return std::strtoull(fields.c_str() + at, nullptr, 10);
}

uint64_t StartTime(pid_t pid)
{
    std::string fields;
    if (pid <= 0 || !ReadStat(pid, fields)) return 0;
    return StartTimeOf(fields);
}

bool IsGone(pid_t pid, uint64_t startTime)
{
    if (pid <= 0) return true;
    if (pid == getpid()) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string fields;
    // No entry though signal 0 reached it: /proc is not mounted as this
    // process's (a container), so only the signal can tell.
    if (!ReadStat(pid, fields)) return false;
    if (!fields.empty() && (fields[0] == 'X' || (fields[0] == 'Z' && !OtherThreadsRun(pid)))) return true;
    if (startTime == 0) return false;
    // A line whose start time cannot be read tells nothing: the process lives.
    const uint64_t started = StartTimeOf(fields);
    return started != 0 && started != startTime;
}

} // namespace FXProcessState
