#include "baseutil/KxProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex& ProgramLock()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& ProgramPaths()
{
    static std::map<std::string, std::string> paths;
    return paths;
}

struct SPipe {
    int fd[2] = {-1, -1};
    SPipe() = default;
    SPipe(const SPipe&) = delete;
    SPipe& operator=(const SPipe&) = delete;
    ~SPipe()
    {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void CloseEnd(int end)
    {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
};

// Where a standard stream of the child goes.
const int kDevNull = -1;
const int kInherit = -2;

// Starts the program of argv with its standard input, output and error on
// the given descriptors (or kDevNull / kInherit). Every other descriptor is
// closed in the child, whatever its close-on-exec flag: a lock file or a
// pipe of this process must not live on in a helper that a command leaves
// behind.
int Spawn(const std::vector<std::string>& argvIn, int in, int out, int err, pid_t& pid, std::string& reason)
{
    std::vector<std::string> words(argvIn);
    words[0] = KxProcess::ProgramPath(words[0]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        reason = "cannot prepare the child";
        return -1;
    }
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        else if (sources[i] == kDevNull)
            posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with no signal blocked and SIGPIPE at its default,
    // whatever the calling thread has set up for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    bool hasPath = words[0].find('/') != std::string::npos;
    int rc = hasPath ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ)
                     : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        reason = "cannot run " + words[0] + ": " + strerror(rc);
        return rc;
    }
    return 0;
}

int StatusOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// SIGPIPE is blocked on the calling thread while it writes a child's input,
// so that a child that ends without reading it costs an EPIPE, not the
// process; a SIGPIPE raised meanwhile is taken back before the mask returns.
class CBlockSigPipe {
public:
    CBlockSigPipe()
    {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &m_old);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~CBlockSigPipe()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    CBlockSigPipe(const CBlockSigPipe&) = delete;
    CBlockSigPipe& operator=(const CBlockSigPipe&) = delete;

private:
    sigset_t m_old;
    bool m_wasPending;
};

// Reads what is there now; false once the stream is at its end or broken.
bool ReadSome(int fd, std::string& text, bool untilEmpty)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            if (!untilEmpty) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

void SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

std::string KxProcess::ProgramPath(const std::string& program)
{
    std::lock_guard<std::mutex> g(ProgramLock());
    auto it = ProgramPaths().find(program);
    return it == ProgramPaths().end() ? program : it->second;
}

void KxProcess::SetProgramPath(const std::string& program, const std::string& replacement)
{
    std::lock_guard<std::mutex> g(ProgramLock());
    ProgramPaths()[program] = replacement;
}

void KxProcess::ClearProgramPath(const std::string& program)
{
    std::lock_guard<std::mutex> g(ProgramLock());
    ProgramPaths().erase(program);
}

std::string KxProcess::QuoteArgument(const std::string& argument)
{
    bool plain = !argument.empty();
    for (char c : argument) {
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    strchr("_@%+=:,./-", c) != nullptr;
        if (!safe || c == '\0') {
            plain = false;
            break;
        }
    }
    if (plain) return argument;
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string KxProcess::DisplayForm(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += QuoteArgument(a);
    }
    return text;
}

int KxProcess::system(const std::string& command, std::string& output, std::string& errorOutput, int, bool)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= command.size()) {
        size_t end = command.find(' ', start);
        if (end == std::string::npos) end = command.size();
        if (end > start) words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return system(words, output, errorOutput, nullptr);
}

int KxProcess::system(const std::vector<std::string>& argv, std::string& output, std::string& errorOutput,
                      const std::string* standardInput)
{
    output.clear();
    errorOutput.clear();
    if (argv.empty() || argv[0].empty()) {
        errorOutput = "empty command";
        return 127;
    }
    SPipe out, err, in;
    if (!out.Open() || !err.Open() || (standardInput != nullptr && !in.Open())) {
        errorOutput = std::string("cannot make a pipe: ") + strerror(errno);
        return -1;
    }
    pid_t pid = -1;
    std::string reason;
    int rc = Spawn(argv, standardInput != nullptr ? in.fd[0] : kDevNull, out.fd[1], err.fd[1], pid, reason);
    if (rc != 0) {
        errorOutput = reason;
        return rc < 0 ? -1 : 127;
    }
    out.CloseEnd(1);
    err.CloseEnd(1);
    in.CloseEnd(0);

    CBlockSigPipe blockSigPipe;
    size_t written = 0;
    if (standardInput != nullptr) {
        SetNonBlocking(in.fd[1]);
        if (standardInput->empty()) in.CloseEnd(1);
    }
    // The child's end shows as its pidfd turning readable; without pidfds
    // (an old kernel) the loop looks every few milliseconds.
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false, reaped = false;
    int status = 0;
    while (!ended) {
        bool streamsOpen = out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0;
        if (!streamsOpen) break; // nothing left to carry: wait for the end below
        pollfd fds[4] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}, {pidFd, POLLIN, 0}};
        int n = ::poll(fds, 4, pidFd >= 0 ? -1 : 5);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        SPipe* readers[2] = {&out, &err};
        std::string* texts[2] = {&output, &errorOutput};
        for (int i = 0; i < 2; ++i) {
            if (readers[i]->fd[0] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (!ReadSome(readers[i]->fd[0], *texts[i], false)) readers[i]->CloseEnd(0);
        }
        if (in.fd[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t w = ::write(in.fd[1], standardInput->data() + written, standardInput->size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if ((w < 0 && errno != EINTR && errno != EAGAIN) || written == standardInput->size()) in.CloseEnd(1);
        }
        if (pidFd >= 0) {
            ended = (fds[3].revents & POLLIN) != 0;
        } else {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) ended = reaped = true;
        }
    }
    // The child is gone: what it wrote is in the pipes now. Read it and stop,
    // without waiting for an end that a process it left behind may hold off.
    for (SPipe* p : {&out, &err}) {
        if (p->fd[0] < 0) continue;
        SetNonBlocking(p->fd[0]);
        if (!ended) continue;
        ReadSome(p->fd[0], p == &out ? output : errorOutput, true);
    }
    if (!ended) {
        // Every stream reached its end (or poll failed) before the child did.
        for (SPipe* p : {&out, &err}) {
            if (p->fd[0] >= 0) ReadSome(p->fd[0], p == &out ? output : errorOutput, true);
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    if (!reaped) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
    }
    return StatusOf(status);
}

bool KxProcess::StartProcess(const char* const* argv, std::string& errorText, int)
{
    std::vector<std::string> words;
    for (const char* const* a = argv; a != nullptr && *a != nullptr; ++a) words.push_back(*a);
    if (words.empty() || words[0].empty()) {
        errorText = "empty command";
        return false;
    }
    pid_t pid = -1;
    int stream = m_silent ? kDevNull : kInherit;
    if (Spawn(words, kDevNull, stream, stream, pid, errorText) != 0) return false;
    m_childPid = pid;
    m_reaped = false;
    return true;
}

bool KxProcess::WaitForProcessToEnd(int& exitCode, std::string& text, int seconds)
{
    if (m_childPid <= 0 || m_reaped) {
        text = "no child process to wait for";
        return false;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long deadline = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
                         static_cast<long long>(seconds > 0 ? seconds : 0) * 1000;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(m_childPid, &status, WNOHANG);
        if (r == m_childPid) {
            m_reaped = true;
            exitCode = StatusOf(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            text = std::string("cannot wait for the child: ") + strerror(errno);
            return false;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline - (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) {
            text = "timedout";
            return false;
        }
        usleep(static_cast<useconds_t>(left < 10 ? left * 1000 : 10000));
    }
}
