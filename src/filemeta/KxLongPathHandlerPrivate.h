// The folders the long-path handler's read calls (stat_long, lstat_long,
// readlink_long, statfs_long, opendir_long, and open_long and fopen_long
// when they only read) act in: reached by descriptor, as the restore's
// steps reach theirs, and kept by each thread for its own next read calls,
// so that no thread's walk is another's and the working directory is never
// moved.
#pragma once

#include <string>

class CReadFolder {
public:
    // The folder dir (absolute, no trailing "/") that the read call on path
    // acts in, for the calling thread: a descriptor of the thread's own, not
    // to be closed, valid until the thread's next Reach; or -1 with errno.
    //
    // A folder is first reached as the writing calls reach theirs (from its
    // job's destination with no link below it, else from "/" by the rule of
    // FXTrustedPath: RestoreWalk::JobFolder); the thread then keeps it and
    // the folders it reaches below it, at most kKept of them, each below
    // the one before. A later call in one of them makes no walk, and one
    // below one of them walks only the rest, with no link followed (a link
    // there, or anything else in the way, takes the walk from the start
    // again, which says what stands there). The folders kept serve only calls
    // made for the caller they were reached for, as the kernel judges a
    // folder's search right (by the override of permission bits in the
    // effective capabilities, which searches every folder, else by ids: the
    // effective user and group, or those setfsuid and setfsgid set, and the
    // supplementary groups): a call for any other gives them up and walks
    // from the start, as that caller may (a caller with the override is
    // served by every folder kept, which it could reach itself, and those it
    // reaches then serve only callers with it). Each call asks the kernel
    // (a thread that holds the override, one system call; any other, four),
    // but on a thread that can change none of it: one permitted no
    // capability, whose real, effective, saved and file-system user are one
    // and so are its groups, asked once. A folder beside the last one
    // is reached through the folder that holds both, walked from the start and
    // kept, so that the next one beside it walks only from there. Below a job's
    // destination, only folders at or below it serve (the job walks from the
    // folder it holds, not by name from above). Like the working directory the
    // calls moved before, a kept folder serves while the thread reads there,
    // wherever the folder is moved meanwhile.
    static int Reach(const std::string& dir, const std::string& path);
    // The folders kept by every thread are given up: the calling thread's
    // at once, another's at its next Reach (or when it ends, which closes
    // them too).
    static void ForgetAll();

    static constexpr size_t kKept = 8;
};
