// Who besides root and the users a caller trusts may write a file's bytes:
// the one answer for what runs with another's rights (a set-id program, a
// file capability) and for the media a process trusts (a loop device's
// backing file, a mount's node). Judged from the file's owner, its mode and
// its access ACL, on the file a descriptor holds.
#pragma once

#include <sys/stat.h>

#include <string>

class FXOtherWriters {
public:
    // Whom the caller trusts with the bytes beside root.
    struct STrusted {
        bool (*user)(unsigned uid) = nullptr;   // users beside root (null: none)
        bool (*group)(unsigned gid) = nullptr;  // groups (null: none, root's neither)
        bool owner = false;                     // the file's owner, whoever it is (its final owner)
    };

    // Why a user the caller does not trust may write the file fd holds
    // (any descriptor, O_PATH too), of status, were its mode mode (its group
    // bits the mask of an ACL that has one; give the mode before and after
    // a change together to judge both): "" when no one. An ACL that cannot
    // be read, or one of another form (NFSv4's), is taken as letting them:
    // a look that fails is no answer.
    static std::string Of(int fd, const struct stat& status, unsigned mode, const STrusted& trusted);
};
