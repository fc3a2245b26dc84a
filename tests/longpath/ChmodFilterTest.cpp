// chmod_long where a container's system-call filter, older than fchmodat2,
// answers EPERM for it.
#include "LongPathTesting.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace {

// This process's fchmodat2 (452 on every architecture) answers EPERM.
bool FilterFchmodat2()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 &&
           syscall(452, -1, "", 0, AT_EMPTY_PATH) == -1 && errno == EPERM; // EBADF unfiltered
}

class ChmodFilterTest : public lptest::RestoreTreeTest {};

// Root's chmod_long sets the mode of what is held by O_PATH (a FIFO) and of
// a regular file; nobody's on root's FIFO still fails with EPERM.
TEST_F(ChmodFilterTest, ModesAreSetWhereAFilterRefusesFchmodat2)
{
    const std::string dest = Folder("dest");
    const std::string fifo = At("dest/fifo"), rootsFifo = At("dest/roots"), file = File("dest/file", "x");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(rootsFifo.c_str(), 0600));
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (!FilterFchmodat2()) _exit(3);
        KxLongPathHandler::ReleaseHandler(); // the parent's is bound to the parent
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        if (handler == nullptr || KxLongPathHandler::SetJobDestination(dest) != 0) _exit(4);
        if (handler->chmod_long(fifo, 0640) != 0 || handler->chmod_long(file, 0604) != 0) _exit(5);
        struct stat status;
        if (stat(fifo.c_str(), &status) != 0 || (status.st_mode & 07777) != 0640) _exit(6);
        if (stat(file.c_str(), &status) != 0 || (status.st_mode & 07777) != 0604) _exit(7);
        if (!lptest::BecomeNobody()) _exit(8);
        errno = 0;
        if (handler->chmod_long(rootsFifo, 0666) != -1 || errno != EPERM) _exit(9);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0600u, lptest::StatOf(rootsFifo).st_mode & 07777);
}

} // namespace
