// What the share mount commands share among themselves: the named mutex's
// name, the process-wide forcing switch, the building of the mount and umount
// argument vectors, the masking of credentials in what is logged, and the
// reading of an umount run's outcome.
#pragma once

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
};

// The credentials of one option list: the values of its items whose names
// hold "pass" or "secret" (any case). Mask() writes an option list with those
// values as "****"; Scrub() does the same to any text a command answered,
// which may repeat them.
class CMountOptionSecrets {
public:
    explicit CMountOptionSecrets(const std::string& options);
    static std::string Mask(const std::string& options);
    std::string Scrub(const std::string& text) const;

private:
    static bool IsSecretName(const std::string& name);
    std::vector<std::string> m_values;
};
