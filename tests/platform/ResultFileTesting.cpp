/*
 * Supports result-file tests with inspection of files on disk, log counting and forked children.
 * Name lookups build on one another: a folder is listed, narrowed to merge files, then to the
 * single marker. Child runs report over a pipe as a string, where empty means success, so a body
 * can state its own failure without using test assertions in the child. Running as nobody adds a
 * privilege drop to that same path, and the shared folder is owned by the same user that such a
 * child becomes.
 */
#include "ResultFileTesting.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace resultfiletest {

bool Exists(const std::string& path)
{
    // lstat looks at the name itself, so a dangling symbolic link still counts as existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat StatOf(const std::string& path)
{
    struct stat st;
    memset(&st, 0, sizeof(st));
    // Inode 0 tells callers that the lookup failed.
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

std::string PartOf(const std::string& result, pid_t pid, unsigned long long thread)
{
    return result + "." + std::to_string(static_cast<long long>(pid)) + "-" + std::to_string(thread);
}

bool WritePart(ResultFile& file, const std::string& text)
{
    FILE* part = file.openForWrite(false);
    if (part == nullptr) return false;
    // fclose comes first in the return expression, so the stream is closed even after a short
    // write, and an error while flushing also counts as failure.
    bool ok = fwrite(text.data(), 1, text.size(), part) == text.size();
    return fclose(part) == 0 && ok;
}

std::vector<std::string> NamesIn(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (dir == nullptr) return names;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MergeFilesOf(const std::string& result)
{
    // For "/tmp/a/out" this searches "/tmp/a" for names starting with "out.merging"; a bare "out"
    // searches the current folder.
    const size_t slash = result.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : result.substr(0, slash);
    return NamesIn(folder, result.substr(slash == std::string::npos ? 0 : slash + 1) + ".merging");
}

std::string MarkerOf(const std::string& result)
{
    std::vector<std::string> markers;
    for (const std::string& name : MergeFilesOf(result))
        if ((name.size() < 4 || name.compare(name.size() - 4, 4, ".new") != 0) &&
            name.find(".merging.lock.") == std::string::npos && name.find(".merging.k") == std::string::npos)
            markers.push_back(name);
    // The expectation is not fatal: with several markers the test fails but still gets the first
    // in sorted order.
    EXPECT_GE(1u, markers.size());
    if (markers.empty()) return std::string();
    const size_t slash = result.rfind('/');
    return (slash == std::string::npos ? std::string() : result.substr(0, slash + 1)) + markers.front();
}

std::string IdentityText(const std::string& path)
{
    const struct stat st = StatOf(path);
    long generation = 0;
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOFOLLOW refuses a
    // link, matching the lstat above. Where the open or the ioctl fails, the generation reads as
    // 0.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
        close(fd);
    }
    char nanoseconds[16];
    // Nine padded digits keep the fraction exact: 5 ns becomes "000000005".
    snprintf(nanoseconds, sizeof(nanoseconds), "%09ld", static_cast<long>(st.st_ctim.tv_nsec));
    return std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " + std::to_string(static_cast<uint32_t>(generation)) + " " +
           std::to_string(static_cast<long long>(st.st_size)) + " " +
           std::to_string(static_cast<long long>(st.st_ctim.tv_sec)) + "." + nanoseconds;
}

size_t LinesWith(const zutest::CCapturingLogWriter& log, const std::string& fragment)
{
    size_t n = 0;
    for (const std::string& text : log.Texts()) n += text.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

pid_t EndedPid()
{
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (pid == 0) _exit(0);
    int status = 0;
    // Until it is reaped, a zombie would still hold the process id.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return pid;
}

std::string InChild(const std::function<std::string()>& body, unsigned boundSeconds)
{
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(answer[0]);
        // Set in the child because fork does not pass on a pending alarm.
        alarm(boundSeconds);
        const std::string text = body();
        size_t done = 0;
        // A pipe may accept only part of a long text, so the rest is sent in further rounds.
        while (done < text.size()) {
            ssize_t n = write(answer[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(2);
            done += static_cast<size_t>(n);
        }
        _exit(text.empty() ? 0 : 1);
    }
    // The parent must drop its write end, or read would never see end of file. Reading to the end
    // before waitpid also keeps a child with a long answer from blocking on a full pipe.
    close(answer[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(answer[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(answer[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "child lost";
    if (WIFSIGNALED(status))
        return "child ended by signal " + std::to_string(WTERMSIG(status)) +
               (WTERMSIG(status) == SIGALRM ? " (its time bound)" : "") + (text.empty() ? "" : ": " + text);
    // Text takes precedence over the status: a body returning "x" exits with 1 and yields "x",
    // while a silent exit with 3 yields "child exit status 3".
    if (WEXITSTATUS(status) != 0 && text.empty()) return "child exit status " + std::to_string(WEXITSTATUS(status));
    return text;
}

bool NobodyIds(uid_t& uid, gid_t& gid)
{
    const struct passwd* user = getpwnam("nobody");
    if (user == nullptr) return false;
    uid = user->pw_uid;
    const struct group* group = getgrnam("nogroup");
    gid = group != nullptr ? group->gr_gid : user->pw_gid;
    return true;
}

bool BecomeNobody()
{
    uid_t uid;
    gid_t gid;
    if (!NobodyIds(uid, gid)) return false;
    // Groups go first, since changing them needs the privilege that setresuid gives up. Setting
    // real, effective and saved ids together leaves no id to switch back to.
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

std::string AsNobody(const std::function<std::string()>& body, unsigned boundSeconds)
{
    return InChild(
        [&body]() -> std::string {
            if (!BecomeNobody()) return std::string("cannot become nobody: ") + strerror(errno);
            return body();
        },
        boundSeconds);
}

CSharedFolder::CSharedFolder()
{
    uid_t uid;
    gid_t gid;
    if (geteuid() != 0) {
        m_missing = "a second user's files need root to be made";
        return;
    }
    if (!NobodyIds(uid, gid)) {
        m_missing = "the system has no user nobody";
        return;
    }
    // The path stays empty on the earlier returns, so check Missing() before using File().
    m_path = m_base.File("shared");
    // The final chmod sets the exact mode, which mkdir could not do because the umask applies to
    // it.
    if (chmod(m_base.Path().c_str(), 0755) != 0 || mkdir(m_path.c_str(), 0700) != 0 ||
        chown(m_path.c_str(), uid, gid) != 0 || chmod(m_path.c_str(), 01777) != 0)
        m_missing = std::string("cannot make the shared folder: ") + strerror(errno);
}

} // namespace resultfiletest
