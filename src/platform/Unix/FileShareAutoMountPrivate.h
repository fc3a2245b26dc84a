// What the share mount commands share among themselves: the named mutex's
// name, the process-wide forcing switch, the building of the mount and umount
// argument vectors, the masking of credentials in what is logged, and the
// reading of an umount run's outcome.
#pragma once

#include "foundation/ZuError.h"
#include "platform/Unix/FileShareAutoMount.h"

#include <functional>
#include <string>
#include <vector>


class FileShareAutoMountPrivate {
public:
    static const char* const kMutexName; // "automount_mutex"

    // FileSystemAgent/FixMountOptions as the first mount of the process read
    // it: 1 when absent, else its low 32 bits. Call with the mutex held.
    static int ForcingSwitch();

    static bool RunningAsRoot();
    // [sudo] program options... [--] operands...: the "--" only when an
    // operand begins with "-", so that no outside value is taken for an
    // option of the command.
    static std::vector<std::string> Command(const char* program, const std::vector<std::string>& options,
                                            const std::vector<std::string>& operands);

    enum EUnmountOutcome {
        UNMOUNTED,      // the folder is no mount point now: remove it
        NOT_MOUNTED,    // nothing was mounted there: keep the folder
        ATTEMPT_FAILED, // try again
    };
    // util-linux umount exits 32 both when it unmounted and when the target
    // is busy; only a text saying "busy" tells the failure apart.
    static EUnmountOutcome UnmountOutcome(int status, const std::string& output, const std::string& errorOutput);
    static bool SaysBusy(const std::string& output, const std::string& errorOutput);

    // What a failed mount command answered: its exit status (-1 when it had
    // none: not started, timed out, killed for its output) and the first
    // line of its standard error, credentials masked.
    struct SMountFailure {
        int status = -1;
        std::string reason;
    };
    // FileShareAutoMount::mount, telling the caller why a command failed.
    // With a target, mount is given that name (a folder the caller holds,
    // as /proc/<pid>/fd/<n>) taken as it stands, so that the share lands on
    // that folder whatever the folder's path leads to by then; the mount
    // table and the messages still know the folder by its path.
    static CZuError Mount(const std::string& device, const std::string& mountFolder, const std::string& fsType,
                          const std::string& mountOptions, bool checkMountTable,
                          FileShareAutoMount::FIX_MOUNT_OPTIONS forceReadOrWrite, SMountFailure* failure,
                          const std::string& target = std::string());
    // The name by which a child process reaches a folder this process holds:
    // the commands start with no descriptor but the standard three, so it is
    // this process's own entry, never /proc/self.
    static std::string HeldFolderName(int fd);

    // The folder with its parent's links resolved, the folder itself never
    // looked at (a hung share mounted there would block the look); the
    // folder as given when the parent cannot be resolved.
    static std::string RealPathByParent(const std::string& folder);
    // Whether the mount table names the folder (as given or by its
    // parent's real path); false when the table cannot be read.
    static bool StillMounted(const std::string& folder);
    // Whether a folder's last name is a mount-folder prefix that ends in a
    // job id ("AutoMnt_<a>_<b>_<job>" or the restore form: four fields at
    // "_", the last all digits).
    static bool EndsInJobId(const std::string& lastName);
    // Whether the folder begins with the prefix as a text; for a prefix that
    // ends in a job id, only where the name goes on with "_" or ends
    // there.
    static bool PrefixTakes(const std::string& folder, const std::string& prefix, bool prefixEndsInJobId);
    // rmdir of an unmounted folder; a failure other than ENOENT is logged.
    static void RemoveFolder(const std::string& folder);

    // What an unmount acts on: a folder by its path (FileShareAutoMount::
    // unmount), or one this process holds, which umount is given by its
    // /proc name taken as it stands (--no-canonicalize), so that it unmounts
    // what is mounted on that folder wherever it stands, never what its
    // path leads to by then.
    struct SUnmountTarget {
        std::string folder;                 // its path: the log and the errors
        std::string held;                   // "" by path, else the name umount is given
        std::function<bool()> stillMounted; // whether the mount table still shows the mount
        std::function<void()> removeFolder; // the folder's removal once unmounted
    };
    static SUnmountTarget ByPath(const std::string& folder);
    // At most five attempts two seconds apart, then the folder's removal
    // (see FileShareAutoMount::unmount).
    static CZuError Unmount(const SUnmountTarget& target);
    // The error of an unmount whose umount did not end: one that ran out of
    // time reports the share stale (ESTALE), after detaching it lazily when
    // FileSystemAgent/nLazyUnmountOnTimeout is not 0; one killed for its
    // output is EIO. The folder stays unless the detach took it.
    static CZuError UnmountDidNotEnd(const SUnmountTarget& target, const std::string& commandLine,
                                     const std::string& failure, bool timedOut);
    // The umount command for the target, with its options.
    static std::vector<std::string> UnmountCommand(const SUnmountTarget& target, std::vector<std::string> options);
};

// The credentials of one option list, read as the mount helpers read it:
// the value of an item whose name holds "pass" or "secret" (any case:
// password=, pass=, password2=, secret=), and the value of a user= or
// username= item that carries a password after a "%" (user%password,
// domain/user%password). A credential's value runs on over a doubled comma,
// mount.cifs's escape for a comma in a password ("password=a,,b" is the
// password "a,b"), and so over any run of commas longer than one.
// Items() splits a list so, Mask() writes it with every credential's whole
// value as "****"; Scrub() does the same to any text a command answered:
// the list's credential values in every form the helper may repeat them,
// and the value of any credential item the text itself shows (a helper
// quoting a line of a credentials file).
class CMountOptionSecrets {
public:
    explicit CMountOptionSecrets(const std::string& options);
    static std::string Mask(const std::string& options);
    std::string Scrub(const std::string& text) const;

    struct SItem {
        std::string text;
        bool credential = false; // its value (after the first "=") is a secret
    };
    static std::vector<SItem> Items(const std::string& options);

private:
    static bool IsCredential(const std::string& name, const std::string& value);
    std::vector<std::string> m_values;
};
