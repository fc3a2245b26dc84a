/*
 * Runs one GoogleTest test again in a forked child of the same program, on request in a mount
 * namespace of its own with a fresh tmpfs on /tmp, and judges the outcome by exit status and
 * captured output. The mount and image helpers answer "" on success, else the reason they could
 * not do it. RunScenario sets an environment flag that InPrivateTmp checks in the child, and
 * MountUsersOwnExt4 goes ahead only when that check holds, because it covers /etc/fstab and a
 * folder of /run or all of it.
 */
#include "testing/ScenarioProcess.h"

#include "testing/TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace zutest {

namespace {

// Exit status by which the child says that its namespace could not be set up; RunScenario turns it
// into a skip, not a failure.
const int kNamespaceUnavailable = 77;

[[noreturn]] void ChildFails(int status, const char* what)
{
    // Descriptor 2 is the pipe by now, so the parent gets this line and can use it as the skip
    // reason. errno is read here, so nothing may come between the failing call and this one.
    dprintf(2, "scenario: %s: %s\n", what, strerror(errno));
    _exit(status);
}

// The first folder below /tmp that holds this program ("" when it lies
// elsewhere).
std::string CheckoutUnderTmp()
{
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return std::string();
    std::string path(exe, static_cast<size_t>(length));
    const std::string tmp = "/tmp/";
    if (path.compare(0, tmp.size(), tmp) != 0) return std::string();
    // "/tmp/ci/build/tests" gives "ci"; a program directly in /tmp, such as "/tmp/tests", has no
    // folder to keep and gives "".
    size_t end = path.find('/', tmp.size());
    return end == std::string::npos ? std::string() : path.substr(tmp.size(), end - tmp.size());
}

// The last line of text that is not blank.
std::string LastLine(const std::string& text)
{
    size_t end = text.find_last_not_of(" \n");
    if (end == std::string::npos) return std::string();
    size_t begin = text.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end + 1 - begin);
}

// GoogleTest writes a skip as "<file>:<line>: Skipped", the reason's lines,
// a blank line and "[  SKIPPED ] <test>".
std::string ChildSkipReason(const std::string& output)
{
    const std::string marker = ": Skipped\n";
    size_t at = output.find(marker);
    if (at == std::string::npos) return "the scenario skipped without a reason: " + LastLine(output);
    size_t begin = at + marker.size();
    size_t end = output.find("[  SKIPPED ]", begin);
    std::string reason = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t last = reason.find_last_not_of(" \n");
    return last == std::string::npos ? std::string() : reason.substr(0, last + 1);
}

} // namespace

SScenarioResult RunScenario(const std::string& testName, const SScenarioOptions& options)
{
    SScenarioResult result;
    int pipeFds[2];
    // Both pipe ends close at exec, while the copies that dup2 makes as 1 and 2 stay open, so the
    // new program holds the pipe just through its outputs.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        result.output = "fork failed";
        return result;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        if (options.privateTmp) {
            if (unshare(CLONE_NEWNS) != 0) ChildFails(kNamespaceUnavailable, "unshare(CLONE_NEWNS)");
            // Mounts are often shared between namespaces, so without this the tmpfs below could
            // appear on the machine's own /tmp.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ChildFails(kNamespaceUnavailable, "making mounts private");
            // A checkout under /tmp (a CI clone) holds this program, its
            // libraries and the fixtures: that folder is bound again into the
            // new /tmp, through a handle of the old one taken before it is
            // covered.
            std::string keep = CheckoutUnderTmp();
            int oldTmp = keep.empty() ? -1 : open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (!keep.empty() && oldTmp < 0) ChildFails(kNamespaceUnavailable, "opening /tmp");
            if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) ChildFails(kNamespaceUnavailable, "tmpfs on /tmp");
            if (!keep.empty()) {
                std::string target = "/tmp/" + keep;
                // With keep "ci" and descriptor 5 this is "/proc/self/fd/5/ci", which leads to the
                // old folder although /tmp now shows the tmpfs.
                std::string source = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + keep;
                if (mkdir(target.c_str(), 0755) != 0) ChildFails(kNamespaceUnavailable, "making the checkout's folder");
                if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    ChildFails(kNamespaceUnavailable, "binding the checkout into /tmp");
                close(oldTmp);
            }
            setenv("ZUTEST_PRIVATE_TMP", "1", 1);
            // A TMPDIR below /tmp is covered now; the scenario's temporaries
            // go to its own tmpfs, which goes with the namespace.
            setenv("TMPDIR", "/tmp", 1);
        }
        // Set last, so that the caller's values win over the two above.
        for (const auto& variable : options.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        std::string filter = "--gtest_filter=" + testName;
        // The disabled-tests flag lets a scenario carry a DISABLED_ name, which keeps it out of
        // ordinary runs.
        const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests", filter.c_str(), nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        ChildFails(127, "execv");
    }
    // While the parent held a write end, read would never report the end of the output. Reading
    // comes before waitpid because a child that fills the pipe would otherwise block for good.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    bool exited = WIFEXITED(status);
    int code = exited ? WEXITSTATUS(status) : -1;
    const bool noNamespace = exited && code == kNamespaceUnavailable;
    result.skipped = noNamespace || result.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    if (noNamespace) {
        result.skipReason = std::string(kSkipNeedsMountNamespaces) + LastLine(result.output);
    } else if (result.skipped) {
        result.skipReason = ChildSkipReason(result.output);
    }
    // Exit status 0 is not enough: a skipped test ends with it too, and so can a filter that
    // matches no test, which prints "0 tests." instead.
    result.passed = exited && code == 0 && !result.skipped &&
                    result.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (!exited) result.output += "\n(the scenario ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return result;
}

bool InPrivateTmp()
{
    const char* flag = getenv("ZUTEST_PRIVATE_TMP");
    struct statfs fs;
    // Both are needed: the variable alone could have been set elsewhere, and a tmpfs alone may be
    // the machine's own /tmp.
    return flag != nullptr && strcmp(flag, "1") == 0 && statfs("/tmp", &fs) == 0 &&
           static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

namespace {

std::string MountExt4(const std::string& folder, const char* size, const std::vector<std::string>& options)
{
    if (geteuid() != 0) return std::string(kSkipNeedsRoot) + "a loop mount";
    // The image lies beside the folder, as "/tmp/a.img" for "/tmp/a". The folder must not exist
    // yet, since mkdir fails on one that does.
    const std::string image = folder + ".img";
    std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F"};
    mkfs.insert(mkfs.end(), options.begin(), options.end());
    mkfs.push_back(image);
    if (RunProgram({"truncate", "-s", size, image}) != 0 || RunProgram(mkfs) != 0) return "no mkfs.ext4";
    if (mkdir(folder.c_str(), 0755) != 0) return "cannot make " + folder;
    if (RunProgram({"mount", "-o", "loop", image, folder}) != 0)
        return std::string(kSkipNeedsLoopDevices) + "no loop device for a small ext4";
    return "";
}

} // namespace

std::string MountSmallExt4(const std::string& folder) { return MountExt4(folder, "16M", {}); }

// Has mount(8), run as the given user, mount an image that an fstab line with the user option
// permits. Unlike MountExt4 it needs the folder to exist. An imageOwner of -1 means the user. With
// recorded false mount(8) is ended early, so its exit status is ignored and the folder's device
// number alone decides.
std::string MountUsersOwnExt4(const std::string& folder, uid_t user, mode_t mode, const std::string& contents,
                              uid_t imageOwner, bool recorded)
{
    if (geteuid() != 0) return std::string(kSkipNeedsRoot) + "an fstab bound over /etc/fstab";
    if (!InPrivateTmp()) return "not in a scenario's private mount namespace";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv (util-linux)";
    // Kept across calls: each new fstab repeats the earlier lines, so that mounts made before stay
    // listed in the file bound last.
    static std::string lines;
    static bool recordKept = false;
    if (!recordKept) {
        // /run/mount need not exist: then all of /run is the namespace's.
        const char* record = access("/run/mount", F_OK) == 0 ? "/run/mount" : "/run";
        // Done once per process, since a second tmpfs would hide the records of earlier mounts.
        // The namespace separates mounts, not files, so without it mount(8) would write into the
        // machine's own folder.
        if (mount("tmpfs", record, "tmpfs", 0, "mode=755") != 0)
            return std::string(kSkipNeedsMountNamespaces) + "a tmpfs over " + record + ": " + strerror(errno);
        recordKept = true;
    }
    const std::string image = folder + ".img";
    std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F"};
    if (!contents.empty()) mkfs.insert(mkfs.end(), {"-d", contents});
    mkfs.push_back(image);
    if (RunProgram({"truncate", "-s", "16M", image}) != 0 || RunProgram(mkfs) != 0) return "no mkfs.ext4";
    const uid_t owner = imageOwner == static_cast<uid_t>(-1) ? user : imageOwner;
    if (chown(image.c_str(), owner, owner) != 0 || chmod(image.c_str(), mode) != 0)
        return "cannot give " + image + " to its user: " + strerror(errno);
    lines += image + " " + folder + " ext4 loop,user,noauto 0 0\n";
    char fstab[] = "/tmp/fstab-XXXXXX";
    const int fd = mkstemp(fstab);
    if (fd < 0) return std::string("mkstemp: ") + strerror(errno);
    close(fd);
    WriteFile(fstab, lines);
    if (chmod(fstab, 0644) != 0 || mount(fstab, "/etc/fstab", nullptr, MS_BIND, nullptr) != 0)
        return std::string(kSkipNeedsMountNamespaces) + "binding an fstab over /etc/fstab: " + strerror(errno);
    const std::string id = std::to_string(user);
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    struct stat before, after;
    // Taken before the command runs: a new file system on the folder shows as a changed st_dev.
    if (stat(folder.c_str(), &before) != 0) return "no folder " + folder;
    if (recorded) {
        command.insert(command.end(), {"mount", folder});
    } else {
        // mount(8) is ended by the limit when it writes its record, after
        // the mount (util-linux is already a dependency: no shell needed).
        command.insert(command.end(), {"/usr/bin/prlimit", "--fsize=0", "mount", folder});
    }
    const int status = RunProgram(command);
    if ((recorded && status != 0) || stat(folder.c_str(), &after) != 0 || after.st_dev == before.st_dev)
        return std::string(kSkipNeedsLoopDevices) + "mount(8) as user " + id + " of their own image at " + folder;
    return "";
}

// Inodes of 128 bytes have no room for the extra fields in which ext4 keeps the birth time.
std::string MountExt4WithoutBirthTimes(const std::string& folder) { return MountExt4(folder, "64M", {"-I", "128"}); }

std::string MakeImageOf(const std::string& image, const std::string& type, const std::string& contents)
{
    // The read-only ones are made from their contents whole.
    if (type == "squashfs" || type == "erofs") {
        std::string empty;
        if (contents.empty()) {
            empty = image + ".contents";
            if (mkdir(empty.c_str(), 0755) != 0) return "cannot make " + empty;
        }
        const std::string from = contents.empty() ? empty : contents;
        // -noappend makes mksquashfs replace an existing image instead of adding to it. The two
        // tools take image and source in opposite order.
        const int status = type == "squashfs" ? RunProgram({"mksquashfs", from, image, "-noappend", "-quiet"})
                                              : RunProgram({"mkfs.erofs", "--quiet", image, from});
        if (!empty.empty()) rmdir(empty.c_str());
        return status == 0 ? "" : "no mkfs for " + type;
    }
    const bool btrfs = type == "btrfs";
    std::vector<std::string> mkfs = {"mkfs." + type, "-q", btrfs ? "-f" : "-F"};
    if (!contents.empty()) mkfs.insert(mkfs.end(), {btrfs ? "--rootdir" : "-d", contents});
    mkfs.push_back(image);
    if (RunProgram({"truncate", "-s", btrfs ? "128M" : "16M", image}) != 0 || RunProgram(mkfs) != 0)
        return "no mkfs." + type;
    return "";
}

std::string AnswerOfChild(const std::function<std::string()>& body, unsigned seconds)
{
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(answer[0]);
        // A body that hangs is ended by SIGALRM and reported as a failure; 0 seconds sets no
        // limit.
        alarm(seconds);
        const std::string text = body();
        _exit(write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2);
    }
    close(answer[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(answer[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(answer[0]);
    int status = 0;
    // status is the raw wait status: exit code 2, the child's incomplete write, shows as 512, and
    // an end by SIGALRM as 14.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status) + ": " + text;
    return text;
}

std::string HexBytes(const std::string& text)
{
    std::istringstream in(text);
    std::string bytes, line;
    while (std::getline(in, line)) {
        // A comment needs "#" as the line's first character. Below, "0a ff" gives two bytes; a
        // word that is no hex number gives a zero byte, and a longer number keeps its low byte, so
        // "1ff" gives ff.
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) bytes += static_cast<char>(strtoul(word.c_str(), nullptr, 16));
    }
    return bytes;
}

std::string ReadHexFixture(const std::string& name) { return HexBytes(ReadFile(FixturePath(name))); }

} // namespace zutest
