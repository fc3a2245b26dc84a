// A process in which every file lock fails, as where the file system is
// mounted without a lock service (an NFS client that runs no lock daemon,
// common in containers): flock and the lock commands of fcntl answer the
// errno given (ENOLCK unless said), by a seccomp filter that stays for the
// rest of the process's life and is inherited by its children. Meant for a
// forked child. Every other call, fcntl's other commands too, runs as
// before.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zutest {

// True once flock on a file answers err.
inline bool RefuseFileLocks(int err = ENOLCK)
{
    // The low word of fcntl's command (the second argument).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const unsigned commandWord = offsetof(struct seccomp_data, args[1]);
#else
    const unsigned commandWord = offsetof(struct seccomp_data, args[1]) + 4;
#endif
    const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, commandWord),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_GETLK, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLKW, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_GETLK, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return false;
    char name[] = "/tmp/zutest-lockfault-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    unlink(name);
    const bool refused = flock(fd, LOCK_EX | LOCK_NB) == -1 && errno == err;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    const bool fcntlRefused = fcntl(fd, F_SETLK, &range) == -1 && errno == err;
    const bool others = fcntl(fd, F_GETFL) >= 0;
    close(fd);
    return refused && fcntlRefused && others;
}

} // namespace zutest
