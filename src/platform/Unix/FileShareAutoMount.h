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
// carry a credential: in log lines and error texts the whole value of every
// credential option (a name holding "pass" or "secret", a user name with a
// "%password", a value running on over doubled commas) is masked.
//
// All operations are static and may run on several threads at once.
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <string>
#include <vector>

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
    // process, is 0. A failed command is the errno-family error of its status;
    // one that does not end within its time limit is killed and ETIMEDOUT.
    static CZuError mount(const std::string& device, const std::string& mountFolder, const std::string& fsType,
                          const std::string& mountOptions, bool checkMountTable, FIX_MOUNT_OPTIONS forceReadOrWrite);

    // Unmounts the folder (at most five attempts, two seconds apart) and then
    // removes it when it is empty. "/" is refused (EINVAL). Whether umount
    // unmounted it is read from the mount table afterwards, whatever umount
    // answered. A folder that stays busy is EBUSY and stays mounted. An
    // umount that does not end within its time limit (a share whose server
    // does not answer) is killed, not tried again, and the share reported
    // stale (ESTALE); it is detached lazily where the setting allows (see
    // FileShareAutoMountPrivate::UnmountDidNotEnd).
    static CZuError unmount(const std::string& mountFolder);

    // Unmounts every mount whose folder begins with the prefix as a text (or
    // with the prefix whose parent is resolved), in mount-table order; goes on
    // after a failure, which it logs and reports as an event, and returns the
    // first failure. The test is on text; a prefix whose last name ends in a
    // job id (".../AutoMnt_2_7_12", getMountFilenamePrefix with the job id)
    // takes a folder only where its name goes on with "_" or ends there, so
    // never the folders of jobs 120 to 129. A prefix ending in "_" takes
    // every folder that begins with it.
    static CZuError unmountAllWithPrefix(const std::string& mountPathPrefix);

    // The mount-table entry of the folder, else the last entry of the device:
    // its folder, type and options through the three pointers (EINVAL when
    // one is null). ENOENT when neither is mounted; the outputs are untouched.
    static CZuError getMountDetail(const std::string& mountDevice, const std::string& realPathToBeMounted,
                                   std::string* mountedFolder, std::string* fsType, std::string* options);

    // Drops every item "ro" and "rw" of the list and appends the forced one;
    // a value other than FIX_MOUNT_RO and FIX_MOUNT_RW changes nothing.
    static void updateMountOptions(std::string& mountOptions, FIX_MOUNT_OPTIONS forceReadOrWrite);

    // Mount-folder names. The two ids print signed ("%ld"), the job id
    // unsigned; restore jobs (JOB_TYPE_RESTORE) get "AutoMntRestore_", every
    // other job type "AutoMnt_". A full name is five fields at "_", the job
    // id the fourth, so the share text must hold no "_" for the name to be
    // read back (a GUID text holds none).
    static std::string getMountFilenamePrefix(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId);
    static std::string getMountFilenamePrefix(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId, uint64_t jobId);
    static std::string getMountFilename(JOB_TYPE jobType, uint64_t firstId, uint64_t secondId, uint64_t jobId,
                                        const std::string& shareText);
    // True with the job id of a folder so named (its last name begins with
    // "AutoMnt", five fields, a non-zero fourth). Five fields with a fourth
    // that reads as 0 write 0 and answer false; any other name writes nothing.
    static bool getJobIdFromMountPath(const std::string& mountPath, uint64_t& jobId);

    // The two forms of a share path: scan form "/filer1/vol1/dir", mount
    // form "filer1:/vol1/dir"; "/filer1", "/filer1/", "filer1:" and
    // "filer1:/" name the filer's default share (isDefault). EINVAL for a
    // text that is neither, with the outputs but filerName and isDefault
    // untouched.
    static CZuError convertScanToMountFormat(const std::string& scanPath, std::string& mountPath,
                                             std::string& filerName, bool& isDefault);
    static CZuError convertMountToScanFormat(const std::string& mountPath, std::string& scanPath,
                                             std::string& filerName, bool& isDefault);
    // The mount forms of the shares that one content entry stands for,
    // appended to volumes (those appended before a failure stay). Whatever
    // follows the marker "[\t\t\t Duplicated for subclient #" is not part of
    // the entry. When the shares cannot be listed, only an entry that names a
    // whole filer goes on, as its default share.
    static CZuError getVolumesForSubclientContent(AUTO_MOUNT_VOL_TYPE volType, const std::string& content,
                                                  std::vector<std::string>& volumes, std::string& filerName,
                                                  bool& isDefault);

    // This library's file name for the platform's loader.
    static std::string getLibraryFullName();
    // The production-data mount folder of the type (1 "FileShareAutoMount",
    // any other "HarrowSnap"), registered with the platform on every call
    // together with this library and its uninstall cleanup entry point
    // (CleanupAutoMountShares or CleanupNativeMountShares); the platform's
    // answer as it stands.
    static std::string getMountFolder(int folderType);
    static std::string getMountFolder();

    // Appends the line "m:<a>:<b>:<c>:" and a line feed to the file (made
    // when missing). Nothing in the texts is escaped, so a text holding a
    // carriage return or a line feed is refused (1627) and nothing is
    // written. A file that cannot be opened, or a write or close that fails,
    // is 1627 with nothing written: the file is cut back to its size at the
    // open, so no part of a line stays.
    static CZuError updateFileShareConfigInfo(const std::string& fileName, const std::string& first,
                                              const std::string& second, const std::string& third);

private:
    FileShareAutoMount() = delete;
};

// The cleanups of leftover mounts that the client services look up by name
// in this library (dlsym). UnmountShares_OnTimer unmounts what jobs that no
// longer run left mounted in the share folders (type 1), sparing the mounts
// of running jobs, and always answers 0. The two uninstall cleanups unmount
// every mount directly inside the folders of their type (1 and 2), running
// jobs or not, then remove the emptied folders inside them; false when a
// step failed. Each runs on its caller's thread; every unmount holds
// "automount_mutex".
extern "C" {
int UnmountShares_OnTimer();
bool CleanupAutoMountShares();
bool CleanupNativeMountShares();
}
