// Mounting NAS shares on local folders for the length of a job, and
// unmounting them again, with the system's mount and umount commands.
//
// Every mount and unmount of every process of the installation is serialised
// by the named mutex "automount_mutex": a mount holds it from its start to
// its return, an unmount through all its attempts, pauses and the removal of
// the folder. The commands are started from argument vectors (through sudo
// when the process does not run as root), so a filer, share, option list or
// folder is always exactly one argument; an operand that begins with "-" is
// put after "--", so that it is never read as an option. The option list may
// carry a credential: in log lines and error texts the value of every option
// whose name holds "pass" or "secret" is masked.
//
// All operations are static and may run on several threads at once.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class FileShareAutoMount {
public:
    enum FIX_MOUNT_OPTIONS : int {
        FIX_MOUNT_NONE = 0, // the caller's options unchanged
        FIX_MOUNT_RO = 1,   // the option list ends with "ro"
        FIX_MOUNT_RW = 2,   // the option list ends with "rw"
    };
    // Any value other than JOB_TYPE_RESTORE names the folders of a backup.
    enum JOB_TYPE : int {
        JOB_TYPE_RESTORE = 3,
    };
    // The only kind of volume the operations accept.
    enum AUTO_MOUNT_VOL_TYPE : int {
        AUTO_MOUNT_VOL_NAS_SHARE = 0,
    };

    // Mounts the device on the folder. The type and the options (comma-
    // separated) may be empty, and then are not passed. With checkMountTable,
    // a folder that is already a mount point (of this device or of another)
    // is success without running a command. The forcing is applied unless
    // the configuration value FileSystemAgent/FixMountOptions, read once per
    // process, is 0. A failed command is the errno-family error of its status.
    static CZuError mount(const std::string& device, const std::string& mountFolder, const std::string& fsType,
                          const std::string& mountOptions, bool checkMountTable, FIX_MOUNT_OPTIONS forceReadOrWrite);

    // Unmounts the folder (at most five attempts, two seconds apart) and then
    // removes it when it is empty. "/" is refused (EINVAL). A folder that
    // stays busy is EBUSY and stays mounted.
    static CZuError unmount(const std::string& mountFolder);

    // Unmounts every mount whose folder begins with the prefix as a text (or
    // with the prefix whose parent is resolved), in mount-table order; goes on
    // after a failure, which it logs and reports as an event, and returns the
    // first failure.
    static CZuError unmountAllWithPrefix(const std::string& mountPathPrefix);

    // The mount-table entry of the folder, else the last entry of the device:
    // its folder, type and options through the three pointers (EINVAL when
    // one is null). ENOENT when neither is mounted; the outputs are untouched.
    static CZuError getMountDetail(const std::string& mountDevice, const std::string& realPathToBeMounted,
                                   std::string* mountedFolder, std::string* fsType, std::string* options);

    // Drops every item "ro" and "rw" of the list and appends the forced one;
    // a value other than FIX_MOUNT_RO and FIX_MOUNT_RW changes nothing.
    static void updateMountOptions(std::string& mountOptions, FIX_MOUNT_OPTIONS forceReadOrWrite);

private:
    FileShareAutoMount() = delete;
};
