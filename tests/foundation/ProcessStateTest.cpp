#include "foundation/FileIdentity.h"
#include "foundation/ProcessState.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// A child that waits to be killed (or one forked by the test), and is
// reaped at the end whatever failed.
struct SChild {
    pid_t pid = -1;
    explicit SChild(pid_t forked) : pid(forked) {}
    SChild()
    {
        pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
    }
    ~SChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

// Waits (bounded) until the child is a zombie, without reaping it.
bool WaitForZombie(pid_t pid)
{
    for (int i = 0; i < 2000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        usleep(1000);
    }
    return false;
}

TEST(ProcessState, AZombieAnEndedProcessAndANewHolderOfTheIdAreGone)
{
    EXPECT_FALSE(FXProcessState::IsGone(getpid()));
    EXPECT_FALSE(FXProcessState::IsGone(getpid(), 1));
    EXPECT_TRUE(FXProcessState::IsGone(0));
    EXPECT_TRUE(FXProcessState::IsGone(-5));

    SChild child;
    ASSERT_GT(child.pid, 0);
    const uint64_t started = FXProcessState::StartTime(child.pid);
    EXPECT_NE(0u, started);
    EXPECT_FALSE(FXProcessState::IsGone(child.pid));
    EXPECT_FALSE(FXProcessState::IsGone(child.pid, started));
    // Another process started at another time holds the id now.
    EXPECT_TRUE(FXProcessState::IsGone(child.pid, started + 1));
    // init is another user's to signal only where we are not root; either way it runs.
    EXPECT_FALSE(FXProcessState::IsGone(1));

    ASSERT_EQ(0, kill(child.pid, SIGKILL));
    ASSERT_TRUE(WaitForZombie(child.pid));
    EXPECT_TRUE(FXProcessState::IsGone(child.pid)) << "a zombie runs no more code";
    EXPECT_TRUE(FXProcessState::IsGone(child.pid, started));
    siginfo_t info{};
    EXPECT_EQ(0, waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT))
        << "nothing was reaped";
    EXPECT_EQ(child.pid, info.si_pid);

    int status = 0;
    ASSERT_EQ(child.pid, waitpid(child.pid, &status, 0));
    const pid_t reaped = child.pid;
    child.pid = -1;
    EXPECT_TRUE(FXProcessState::IsGone(reaped, started));
    EXPECT_EQ(0u, FXProcessState::StartTime(reaped));
}

// The state letter of the process's /proc/<pid>/stat line (its leader's).
char StateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(") ");
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

void* PauseForEver(void*)
{
    for (;;) pause();
    return nullptr;
}

// A child whose main thread ends as pthread_exit ends it while another thread
// runs on: its stat line says "Z", and it lives until that thread ends.
// Before, it counted as gone at once.
TEST(ProcessState, AProcessWhoseMainThreadEndedLivesWhileAnotherThreadRuns)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &PauseForEver, nullptr) != 0) _exit(1);
        // What pthread_exit ends with, without unwinding through the test.
        syscall(SYS_exit, 0);
    }
    SChild child(pid);
    const uint64_t started = FXProcessState::StartTime(pid);
    bool leaderEnded = false;
    for (int i = 0; i < 2000 && !leaderEnded; ++i) {
        leaderEnded = StateOf(pid) == 'Z';
        if (!leaderEnded) usleep(1000);
    }
    ASSERT_TRUE(leaderEnded) << "the main thread never ended";
    EXPECT_FALSE(FXProcessState::IsGone(pid));
    EXPECT_FALSE(FXProcessState::IsGone(pid, started));
    EXPECT_TRUE(FXProcessState::IsGone(pid, started + 1)) << "the start time still tells another holder of the id";

    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(WaitForZombie(pid));
    EXPECT_TRUE(FXProcessState::IsGone(pid)) << "its last thread has ended";
    EXPECT_TRUE(FXProcessState::IsGone(pid, started));
}

// The count is the group's own field: a command name cannot spell one, the
// kernel escaping a line end in it; a status without one tells nothing.
TEST(ProcessState, TheThreadsCountIsReadFromItsOwnLineOnly)
{
    const struct {
        const char* name;
        std::string status;
        unsigned long threads;
    } cases[] = {
        {"two threads", "Name:\td\nState:\tZ (zombie)\nThreads:\t2\nSigQ:\t0/1\n", 2},
        {"the leader alone", "Name:\td\nThreads:\t1\n", 1},
        {"a name that spells the field", "Name:\tx\\nThreads:\t9\nThreads:\t3\n", 3},
        {"no field", "Name:\td\nState:\tS\n", 0},
        {"no number", "Name:\td\nThreads:\t\n", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FXProcessState::ThreadsOf(c.status), c.threads);
    }
}

// The process id kept for the process is never the parent's in a child,
// whichever way it was forked: fork (its handlers run) and a bare clone
// (none run), nor in a grandchild.
TEST(ProcessState, TheOwnIdIsTheChildsOwnAfterAnyFork)
{
    ASSERT_EQ(getpid(), FXProcessState::OwnPid());
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "a bare clone" : "fork");
        const auto forkOne = [bare]() -> pid_t {
            return bare ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr)) : fork();
        };
        pid_t child = forkOne();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool same = FXProcessState::OwnPid() == static_cast<pid_t>(syscall(SYS_getpid));
            pid_t grandchild = forkOne();
            if (grandchild == 0) _exit(FXProcessState::OwnPid() == static_cast<pid_t>(syscall(SYS_getpid)) ? 0 : 1);
            int status = 0;
            same = same && grandchild > 0 && waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
            _exit(same && FXProcessState::OwnPid() != getppid() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(getpid(), FXProcessState::OwnPid());
    }
}

TEST(FileIdentity, TheComparisonsTellAFileFromItsSuccessorAndFromItselfWritten)
{
    zutest::CTempDir dir;
    const std::string path = dir.Path() + "/f";
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    FXFileIdentity first;
    struct stat status;
    ASSERT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, first, &status));
    EXPECT_EQ(static_cast<uint64_t>(status.st_ino), first.inode);
    EXPECT_EQ(static_cast<uint64_t>(status.st_dev), first.device);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(getuid(), status.st_uid);

    FXFileIdentity again;
    ASSERT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, again));
    EXPECT_TRUE(again.SameFile(first));
    EXPECT_TRUE(again.SameUnchanged(first));

    ASSERT_EQ(1, write(fd, "x", 1));
    FXFileIdentity written;
    ASSERT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, written));
    EXPECT_TRUE(written.SameFile(first));
    EXPECT_FALSE(written.SameUnchanged(first)) << "its size changed";
    close(fd);

    // Another device is another file for SameFile only.
    FXFileIdentity moved = first;
    moved.device += 1;
    EXPECT_FALSE(moved.SameFile(first));
    EXPECT_TRUE(moved.SameFileInFolder(first));

    // The same inode number with another generation or birth time is the
    // next file made in the freed inode.
    FXFileIdentity reborn = first;
    reborn.generation += 1;
    EXPECT_FALSE(reborn.SameFile(first));
    reborn = first;
    reborn.born = true;
    reborn.bornSeconds = first.bornSeconds + 1;
    EXPECT_EQ(!first.born, reborn.SameFile(first)) << "a birth time counts only where both know one";

    EXPECT_FALSE(FXFileIdentity::FromStatus(status).born);
    EXPECT_EQ(first.inode, FXFileIdentity::FromStatus(status).inode);
}

} // namespace
