/*
 * Runs a Python FUSE daemon as a child process and waits until its mount shows in this process's
 * mount table. FuseSkipReason tells beforehand whether the machine can do it, and
 * LetUsersMountFuse prepares a private mount namespace for users other than root. The constructor
 * makes the log and output files, forks the daemon and polls, so a caller checks Mounted() before
 * using the folder. The destructor ends the daemon first, then removes the mount and the log.
 */
#include "testing/ClaimingFileSystem.h"

#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zutest {

namespace {

// The same interpreter is probed for fusepy and later runs the daemon, so the probe speaks for the
// real run.
const char* const kPython = "/usr/bin/python3";

// Whether folder is a mount point of this namespace: the fifth field of a
// line of /proc/self/mountinfo (blanks written as \040).
bool MountedAt(const std::string& folder)
{
    std::string escaped;
    for (char c : folder) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    const std::string table = ReadFile("/proc/self/mountinfo");
    for (size_t pos = 0; pos < table.size();) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        const std::string line = table.substr(pos, end - pos);
        pos = end + 1;
        size_t field = 0, at = 0;
        // Each pass moves at behind the next blank, so four passes reach the fifth field. In "36
        // 35 98:0 / /mnt rw" it goes 3, 6, 11, 13, and 13 is the start of /mnt. A line with too
        // few blanks ends at npos and is skipped.
        while (field < 4 && at != std::string::npos) {
            at = line.find(' ', at);
            if (at != std::string::npos) ++at;
            ++field;
        }
        if (at == std::string::npos) continue;
        // The blank after the field is compared too, so /tmp/a does not match a mount on /tmp/ab.
        if (line.compare(at, escaped.size() + 1, escaped + " ") == 0) return true;
    }
    return false;
}

} // namespace

std::string FuseSkipReason()
{
    struct stat status;
    if (stat("/dev/fuse", &status) != 0) return std::string(kSkipNeedsFuse) + "no /dev/fuse";
    if (access("/usr/bin/fusermount3", X_OK) != 0) return std::string(kSkipNeedsFuse) + "no fusermount3 (Debian fuse3)";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(kPython, kPython, "-c", "import fusepy", static_cast<char*>(nullptr));
        // _exit keeps the forked child from running the parent's exit handlers or flushing its
        // buffers a second time. The 127 makes a missing interpreter count like a failed import.
        _exit(127);
    }
    int code = 0;
    if (pid < 0 || waitpid(pid, &code, 0) != pid || !WIFEXITED(code) || WEXITSTATUS(code) != 0)
        return std::string(kSkipNeedsFuse) + "the system's Python has no fusepy (Debian python3-fusepy)";
    return "";
}

std::string LetUsersMountFuse(bool allowOther)
{
    // Without a private namespace the binds below would show to other processes, so nothing is
    // done then.
    if (!InPrivateTmp()) return "not in a scenario's private mount namespace";
    char folder[] = "/tmp/fuse-setup-XXXXXX";
    if (mkdtemp(folder) == nullptr) return std::string("mkdtemp: ") + strerror(errno);
    const std::string conf = std::string(folder) + "/fuse.conf";
    WriteFile(conf, allowOther ? "user_allow_other\n" : "# no user_allow_other\n");
    if (mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("binding a fuse.conf over /etc/fuse.conf: ") + strerror(errno);
    struct stat device;
    if (stat("/dev/fuse", &device) != 0) return std::string("/dev/fuse: ") + strerror(errno);
    const std::string node = std::string(folder) + "/fuse";
    // The umask cuts the mode given to mknod (0666 under 022 becomes 0644), so chmod sets it in
    // full. The device number is the real node's, so opening the new one reaches the same driver.
    if (mknod(node.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 || chmod(node.c_str(), 0666) != 0)
        return std::string("making a FUSE device node: ") + strerror(errno);
    if (mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0)
        return std::string("binding it over /dev/fuse: ") + strerror(errno);
    return "";
}

CClaimingFileSystem::CClaimingFileSystem(const std::string& folder, uid_t user, bool allowOther,
                                         const std::string& linkTarget, EMade made, const std::string& blockDevice)
    : m_folder(folder)
{
    char log[] = "/tmp/fuse-calls-XXXXXX";
    int fd = mkstemp(log);
    // mkstemp makes the file 0600 and owned by the caller, so it is handed to the daemon's user,
    // who could not write to it otherwise.
    if (fd < 0 || fchown(fd, user, user) != 0 || fchmod(fd, 0644) != 0) {
        m_why = std::string("the calls' log: ") + strerror(errno);
        if (fd >= 0) close(fd);
        return;
    }
    close(fd);
    m_log = log;
    char output[] = "/tmp/fuse-output-XXXXXX";
    int out = mkstemp(output);
    const std::string script = std::string(FSSCAN_SDK_TESTING_DIR) + "/root_claiming_fs.py";
    std::vector<std::string> argv;
    if (user != 0) {
        const std::string id = std::to_string(user);
        // setpriv changes the ids and then executes Python in the same process, so m_daemon is
        // still the pid to kill later.
        argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), {kPython, script});
    if (allowOther) argv.push_back("--allow-other");
    if (made == EMade::kNobodys) argv.push_back("--squash");
    if (made == EMade::kOpenToAll) argv.push_back("--open-made");
    if (!blockDevice.empty()) argv.insert(argv.end(), {"--blkdev", blockDevice});
    argv.insert(argv.end(), {folder, m_log, linkTarget});
    m_daemon = fork();
    if (m_daemon == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(&arg[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out >= 0) close(out);
    // At most 1000 rounds of 10 ms, about ten seconds; a daemon that ends early stops the wait at
    // once.
    for (int i = 0; i < 1000 && m_daemon > 0 && !m_mounted; ++i) {
        m_mounted = MountedAt(folder);
        if (m_mounted) break;
        if (waitpid(m_daemon, nullptr, WNOHANG) == m_daemon) {
            // The child has been reaped and its pid may be given out again, so the destructor must
            // not signal it.
            m_daemon = -1;
            break;
        }
        usleep(10000);
    }
    // Read before the file is unlinked; after a successful mount m_why stays empty.
    if (!m_mounted) m_why = ReadFile(output);
    unlink(output);
}

CClaimingFileSystem::~CClaimingFileSystem()
{
    if (m_daemon > 0) {
        kill(m_daemon, SIGKILL);
        waitpid(m_daemon, nullptr, 0);
    }
    // A killed daemon leaves its mount behind. MNT_DETACH takes it out of the tree even while
    // something still has a file open there.
    if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    if (!m_log.empty()) unlink(m_log.c_str());
}

std::string CClaimingFileSystem::Calls() const { return m_log.empty() ? std::string() : ReadFile(m_log); }

} // namespace zutest
