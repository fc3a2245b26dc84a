#include "baseutil/KxProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    ~SPipe()
    {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    void CloseEnd(int end)
    {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
};

// Reads both streams until the child closes them, so that neither pipe can
// fill up and stall the child.
void Drain(SPipe& out, SPipe& err, std::string& output, std::string& errorOutput)
{
    char buffer[4096];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        SPipe* pipes[2] = {&out, &err};
        std::string* texts[2] = {&output, &errorOutput};
        for (int i = 0; i < 2; ++i) {
            if (pipes[i]->fd[0] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = ::read(pipes[i]->fd[0], buffer, sizeof(buffer));
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipes[i]->CloseEnd(0);
            }
        }
    }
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
    if (words.empty()) {
        errorOutput = "empty command";
        return 127;
    }
    words[0] = ProgramPath(words[0]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    SPipe out, err;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    bool hasPath = words[0].find('/') != std::string::npos;
    int rc = hasPath ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                     : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errorOutput = "cannot run " + words[0] + ": " + strerror(rc);
        return 127;
    }
    out.CloseEnd(1);
    err.CloseEnd(1);
    Drain(out, err, output, errorOutput);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
