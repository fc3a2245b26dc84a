/*
 * Runs child programs directly from argument vectors and looks after them until they are reaped.
 * StartProcess makes the pipes, has Spawn start the child and keeps this process's pipe ends.
 * WaitForProcessToEnd then moves input and output through one poll loop until the child ends, the
 * time is up or a stream passes its limit. The static system calls wrap that pair for one command.
 * A killed child that does not die within its grace goes on a process-wide list, which
 * StartProcess clears first; that list and the program replacements each have their own mutex.
 */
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

// Held for each access to ProgramPaths, which threads starting children read while another may be
// changing it.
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

// Where a standard stream of the child goes.
const int kDevNull = -1;
// Matches neither branch in Spawn, so no file action is added and the child keeps this process's
// own stream.
const int kInherit = -2;

// Starts the program of argv with its standard input, output and error on
// the given descriptors (or kDevNull / kInherit). Every other descriptor is
// closed in the child, whatever its close-on-exec flag: a lock file or a
// pipe of this process must not live on in a helper that a command leaves
// behind.
int Spawn(const std::vector<std::string>& argvIn, int in, int out, int err,
          const std::vector<std::pair<std::string, std::string>>& environment, pid_t& pid, std::string& reason)
{
    // The pointer arrays built below point into these strings, so words and variables must not
    // change before the spawn call. The caller guarantees a first word.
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
    // Must come after the actions above: they still need the pipe ends, which this closes in the
    // child once they are copied onto 0 to 2.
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
    // A group of its own, so that a time-out can end the helpers it starts too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // This process's environment with the caller's variables set over it.
    std::vector<std::string> variables;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Comparing the "=" as well keeps longer names apart: for LANG the five characters "LANG="
        // are compared, so "LANGUAGE=de" stays. Dropping the old entry leaves the child with one
        // value per name.
        for (const auto& v : environment) replaced = replaced || entry.compare(0, v.first.size() + 1, v.first + "=") == 0;
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& v : environment) variables.push_back(v.first + "=" + v.second);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);

    bool hasPath = words[0].find('/') != std::string::npos;
    int rc = hasPath ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                     : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn calls return the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        reason = "cannot run " + words[0] + ": " + strerror(rc);
        return rc;
    }
    return 0;
}

// Folds a wait status into one number: exit(3) gives 3, death by SIGKILL (9) gives 137.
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
        // Remembers a SIGPIPE that was pending before, so that the destructor leaves that one in
        // place and takes back only one raised during the block.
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
            // A zero time makes sigtimedwait take the pending signal or return at once. It must
            // run before the old mask is restored, or the signal would be delivered then.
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

// Reads what is there now, keeping at most limit bytes in text; false once
// the stream is at its end or broken. overLimit is set when more came.
bool ReadSome(int fd, std::string& text, bool untilEmpty, size_t limit, bool& overLimit)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            // With a limit of 100000 and two reads of 65536 bytes, the first is kept whole and the
            // second has room for 34464, so overLimit is set. Exactly 100000 bytes do not count as
            // over.
            size_t room = limit > text.size() ? limit - text.size() : 0;
            size_t kept = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
            text.append(buffer, kept);
            if (kept < static_cast<size_t>(n)) {
                overLimit = true;
                return true;
            }
            // With untilEmpty the loop ends only at EAGAIN, the end of the stream or the limit, so
            // the descriptor must be non-blocking. Without it one successful read is enough, and
            // the caller's poll loop gets its turn.
            if (!untilEmpty) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Empty but still open: some process holds the write end, so the stream is not at its end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

void SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Setting -1 makes a second close harmless, and poll skips negative descriptors, so a closed
// stream drops out of the wait by itself.
void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The monotonic clock keeps deadlines right when the system time is changed.
long long NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Killed children that could not die at once: reaped by a later start.
std::mutex& LeftLock()
{
    static std::mutex m;
    return m;
}
std::vector<pid_t>& LeftChildren()
{
    static std::vector<pid_t> pids;
    return pids;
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

// Quotes only where needed: an empty argument becomes '' so that it stays visible, and it's
// becomes 'it'\''s', closing the quotes around an escaped quote.
std::string KxProcess::QuoteArgument(const std::string& argument)
{
    bool plain = !argument.empty();
    for (char c : argument) {
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    strchr("_@%+=:,./-", c) != nullptr;
        // strchr also finds the terminating zero of its list, so a zero byte would pass as plain
        // without the second test.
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
    // Runs of blanks give empty stretches, which are skipped: "a  b" yields "a" and "b". A command
    // without words reaches StartProcess as an empty vector and ends as status 127.
    while (start <= command.size()) {
        size_t end = command.find(' ', start);
        if (end == std::string::npos) end = command.size();
        if (end > start) words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return system(words, output, errorOutput, nullptr);
}

KxProcess::~KxProcess() { ClosePipes(); }

void KxProcess::ClosePipes()
{
    for (int* fd : {&m_out[0], &m_out[1], &m_err[0], &m_err[1], &m_in[0], &m_in[1], &m_pidFd}) CloseFd(*fd);
}

// Replaces the value of a name already set, so m_environment holds a name once. The variables stay
// for later starts of the same object.
void KxProcess::SetEnvironment(const std::string& name, const std::string& value)
{
    for (auto& v : m_environment) {
        if (v.first == name) {
            v.second = value;
            return;
        }
    }
    m_environment.emplace_back(name, value);
}

int KxProcess::system(const std::vector<std::string>& argv, std::string& output, std::string& errorOutput,
                      const std::string* standardInput)
{
    output.clear();
    errorOutput.clear();
    KxProcess process;
    process.SetCaptureOutput(true);
    if (standardInput != nullptr) process.SetStandardInput(*standardInput);
    std::string reason;
    if (!process.StartProcess(argv, reason)) {
        // The choice rests on the wording of the reasons set in StartProcess and Spawn; changing
        // those texts changes the status returned here.
        errorOutput = reason;
        // A program that cannot be run is 127; no pipe or no child at all, -1.
        return reason.compare(0, 13, "cannot make a") == 0 || reason == "cannot prepare the child" ? -1 : 127;
    }
    int exitCode = -1;
    std::string text;
    bool ended = false;
    // A time-out leaves the child and its pipes untouched, so the wait is simply repeated; a
    // command may run for longer than an hour.
    for (;;) {
        ended = process.WaitForProcessToEnd(exitCode, text, 3600);
        if (ended || text != "timedout") break;
    }
    // Taken before the result is looked at, so the bytes kept reach the caller after a passed
    // limit too.
    output.swap(process.m_output);
    errorOutput.swap(process.m_errorOutput);
    if (ended) return exitCode;
    if (process.OutputLimitExceeded()) {
        errorOutput = text + "\n" + errorOutput;
        return kStatusOutputLimit;
    }
    errorOutput = text;
    return -1;
}

bool KxProcess::StartProcess(const char* const* argv, std::string& errorText, int)
{
    std::vector<std::string> words;
    for (const char* const* a = argv; a != nullptr && *a != nullptr; ++a) words.push_back(*a);
    return StartProcess(words, errorText);
}

bool KxProcess::StartProcess(const std::vector<std::string>& words, std::string& errorText)
{
    // Clears what an earlier run left in this object. Settings such as capture, input text and
    // environment are kept and apply again.
    ReapLeftChildren();
    ClosePipes();
    m_output.clear();
    m_errorOutput.clear();
    m_overLimit = false;
    m_inputWritten = 0;
    if (words.empty() || words[0].empty()) {
        errorText = "empty command";
        return false;
    }
    // If the second pipe fails, the first is already open; ClosePipes closes whichever ends were
    // made.
    if (m_capture && (::pipe2(m_out, O_CLOEXEC) != 0 || ::pipe2(m_err, O_CLOEXEC) != 0)) {
        errorText = std::string("cannot make a pipe: ") + strerror(errno);
        ClosePipes();
        return false;
    }
    if (m_hasInput && ::pipe2(m_in, O_CLOEXEC) != 0) {
        errorText = std::string("cannot make a pipe: ") + strerror(errno);
        ClosePipes();
        return false;
    }
    pid_t pid = -1;
    const int stream = m_silent ? kDevNull : kInherit;
    const int in = m_hasInput ? m_in[0] : kDevNull;
    const int out = m_capture ? m_out[1] : stream;
    const int err = m_capture ? m_err[1] : stream;
    if (Spawn(words, in, out, err, m_environment, pid, errorText) != 0) {
        ClosePipes();
        return false;
    }
    // The child has its own copies now. While this process kept the write ends, the output streams
    // would never reach their end, and with the read end of the input open a write would not fail
    // after the child has gone.
    CloseFd(m_out[1]);
    CloseFd(m_err[1]);
    CloseFd(m_in[0]);
    // WaitForProcessToEnd reads both streams when poll reports anything at all, so an idle one
    // must answer EAGAIN instead of blocking. The child's ends are separate and stay blocking.
    for (int fd : {m_out[0], m_err[0], m_in[1]}) {
        if (fd >= 0) SetNonBlocking(fd);
    }
    // With nothing to write, closing at once gives the child the end of its input.
    if (m_hasInput && m_input.empty()) CloseFd(m_in[1]);
    // The child's end shows as its pidfd turning readable; without pidfds
    // (an old kernel) the wait looks every few milliseconds.
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    m_childPid = pid;
    m_reaped = false;
    return true;
}

// Reads both streams even when the first passes the limit; a stream at its end is closed and so
// leaves the poll set.
bool KxProcess::ReadStreams(bool untilEmpty)
{
    int* fds[2] = {&m_out[0], &m_err[0]};
    std::string* texts[2] = {&m_output, &m_errorOutput};
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0) continue;
        if (!ReadSome(*fds[i], *texts[i], untilEmpty, m_outputLimit, m_overLimit)) CloseFd(*fds[i]);
    }
    return !m_overLimit;
}

// Without block, false can simply mean that the child still runs. After a failed waitpid errno is
// left for the caller, which builds its message from it.
bool KxProcess::Reaped(int& exitCode, bool block)
{
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(m_childPid, &status, block ? 0 : WNOHANG);
        if (r == m_childPid) {
            m_reaped = true;
            exitCode = StatusOf(status);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

bool KxProcess::WaitForProcessToEnd(int& exitCode, std::string& text, int seconds)
{
    if (m_childPid <= 0 || m_reaped) {
        text = "no child process to wait for";
        return false;
    }
    // Zero or negative seconds give a deadline of now: one pass over the streams and the child's
    // state, then "timedout".
    const long long deadline = NowMs() + static_cast<long long>(seconds > 0 ? seconds : 0) * 1000;
    CBlockSigPipe blockSigPipe;
    for (;;) {
        // Rebuilt on each pass because streams close along the way.
        pollfd fds[4] = {{m_out[0], POLLIN, 0}, {m_err[0], POLLIN, 0}, {m_in[1], POLLOUT, 0}, {m_pidFd, POLLIN, 0}};
        long long left = deadline - NowMs();
        int wait = static_cast<int>(left < 0 ? 0 : left);
        if (m_pidFd < 0 && wait > 10) wait = 10;
        int n = ::poll(fds, 4, wait);
        // An interrupted poll is no failure; the pass goes on to the checks below.
        if (n < 0 && errno != EINTR) {
            text = std::string("cannot wait for the child: ") + strerror(errno);
            return false;
        }
        if (n > 0) {
            ReadStreams(false);
            // POLLERR shows that the reader is gone; the write then fails with EPIPE and the input
            // is closed, while the wait for the child goes on.
            if (m_in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                ssize_t w = ::write(m_in[1], m_input.data() + m_inputWritten, m_input.size() - m_inputWritten);
                if (w > 0) m_inputWritten += static_cast<size_t>(w);
                // Closing after the last byte is what tells the child that its input has ended.
                if ((w < 0 && errno != EINTR && errno != EAGAIN) || m_inputWritten == m_input.size()) CloseFd(m_in[1]);
            }
        }
        if (m_overLimit) {
            KillChild(1000);
            text = "output limit of " + std::to_string(m_outputLimit) +
                   " bytes a stream passed: the command was killed";
            return false;
        }
        bool ended = m_pidFd >= 0 ? (fds[3].revents & POLLIN) != 0 : false;
        if (ended || m_pidFd < 0) {
            // The child is gone: what it wrote is in the pipes now. Read it
            // and stop, without waiting for an end that a process it left
            // behind may hold off.
            if (Reaped(exitCode, ended)) {
                ReadStreams(true);
                ClosePipes();
                if (m_overLimit) {
                    text = "output limit of " + std::to_string(m_outputLimit) +
                           " bytes a stream passed: the command was killed";
                    return false;
                }
                return true;
            }
            if (ended) {
                text = std::string("cannot wait for the child: ") + strerror(errno);
                return false;
            }
        }
        // Checked last, so a child that has ended by the deadline is still reported as ended.
        // Nothing is closed here: a later call carries on with the same child.
        if (NowMs() >= deadline) {
            text = "timedout";
            return false;
        }
    }
}

bool KxProcess::KillChild(int graceMilliseconds)
{
    // A reaped id may belong to another process by now, and kill with 0 would hit this process's
    // own group, so neither may get past here.
    if (m_childPid <= 0 || m_reaped) return true;
    // The negative id addresses the whole group the child leads; the child alone is the fallback.
    if (::kill(-m_childPid, SIGKILL) != 0) ::kill(m_childPid, SIGKILL);
    const long long deadline = NowMs() + graceMilliseconds;
    int exitCode = 0;
    // Tries to reap before looking at the time, so even a grace of 0 makes one attempt; after that
    // it looks every 5 ms.
    for (;;) {
        if (Reaped(exitCode, false)) {
            ClosePipes();
            return true;
        }
        if (NowMs() >= deadline) break;
        usleep(5000);
    }
    {
        std::lock_guard<std::mutex> g(LeftLock());
        LeftChildren().push_back(m_childPid);
    }
    // Handed over: this object must not wait for an id the later reaping may free.
    m_reaped = true;
    ClosePipes();
    return false;
}

void KxProcess::ReapLeftChildren()
{
    std::lock_guard<std::mutex> g(LeftLock());
    std::vector<pid_t>& pids = LeftChildren();
    for (size_t i = 0; i < pids.size();) {
        int status = 0;
        pid_t r = ::waitpid(pids[i], &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the entry goes too. After an
        // erase the next id moves into place i, so i advances only when an entry stays.
        if (r == pids[i] || (r < 0 && errno == ECHILD))
            pids.erase(pids.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

// Looks at the list only and reaps nothing: a child that has ended still counts until
// ReapLeftChildren runs.
bool KxProcess::IsLeftToReap(int pid)
{
    std::lock_guard<std::mutex> g(LeftLock());
    for (pid_t p : LeftChildren())
        if (p == pid) return true;
    return false;
}
