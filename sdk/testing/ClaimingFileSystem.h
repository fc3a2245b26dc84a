// A FUSE file system that claims every item is root's (root_claiming_fs.py:
// root:root, one name, a link "cfg" of root's to a folder outside it), run
// by root or by another user through fusermount3, for tests of what a walk
// believes of a file system another user mounted.
#pragma once

#include <sys/types.h>

#include <string>

namespace zutest {

// "" when FUSE can be used here (/dev/fuse, the system's Python with
// fusepy, fusermount3), else the reason to skip with (kSkipNeedsFuse and
// what is missing).
std::string FuseSkipReason();

// In a scenario's private mount namespace only (InPrivateTmp): lets users
// other than root mount FUSE, as a machine whose /etc/fuse.conf says
// "user_allow_other" (when allowOther) and whose /dev/fuse every user may
// open: a fuse.conf and a device node of the private /tmp bound over the
// machine's, which no other process sees. "" or what failed.
std::string LetUsersMountFuse(bool allowOther);

// What the file system makes of what is made in it.
enum class EMade {
    kAsAsked,  // root's, with the mode asked
    kNobodys,  // nobody's, as a server that maps root to nobody
    kOpenToAll // root's, files 0666 and folders 0777 whatever was asked, and
               // a change of mode answered done and not made (vfat or exfat
               // with "umask=000,quiet"); every access judged by the modes
};

class CClaimingFileSystem {
public:
    // Mounted on folder (which must exist) by user (0: root, directly;
    // else through fusermount3, as that user), with allow_other when asked;
    // "cfg" leads to linkTarget; what is made there is as made says; with
    // blockDevice given (root only), a "fuseblk" of that device, as ntfs-3g
    // mounts a stick. Mounted() tells whether it came up.
    CClaimingFileSystem(const std::string& folder, uid_t user, bool allowOther, const std::string& linkTarget,
                        EMade made = EMade::kAsAsked, const std::string& blockDevice = std::string());
    // Ends the daemon and takes the mount away.
    ~CClaimingFileSystem();
    CClaimingFileSystem(const CClaimingFileSystem&) = delete;
    CClaimingFileSystem& operator=(const CClaimingFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    // What the daemon was asked to change, a line a call ("create /x").
    std::string Calls() const;
    // The daemon's output when it did not come up.
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder;
    std::string m_log;
    pid_t m_daemon = -1;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace zutest
