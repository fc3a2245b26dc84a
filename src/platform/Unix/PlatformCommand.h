// The commands that the platform integration runs (mount, umount,
// ccontrol, csession; df is the stale check's own timed child): started as
// a child with StartProcess, waited for with WaitForProcessToEnd for the
// kind's time limit, in the C locale (LC_ALL=C, so that the texts their
// callers read are the untranslated ones), their outputs kept up to the
// process runner's bound. A command still running at its limit is killed
// with its process group; one that cannot die at once (stuck in the kernel)
// is reaped later by the runner, so the caller is never held.
//
// The limits are settings of section "FileSystemAgent", read at each run,
// in seconds; a value below 1 counts as 1:
//   nMountCommandTimeout    mount    150 (above mount.nfs's own two minutes
//                                        of retries, so its answer comes first)
//   nUmountCommandTimeout   umount    60 (one attempt)
//   nCcontrolCommandTimeout ccontrol  60
//   nCsessionCommandTimeout csession 300 (a freeze waits for the write daemon)
#pragma once

#include <string>
#include <vector>

class CPlatformCommand {
public:
    enum EKind { KIND_MOUNT, KIND_UMOUNT, KIND_CCONTROL, KIND_CSESSION };

    struct SResult {
        bool started = false;
        bool timedOut = false;  // killed at its time limit
        bool overLimit = false; // killed for writing more than the runner keeps
        int status = -1;        // the exit status once it ended (127: it could not start), else -1
        int limitSeconds = 0;
        std::string output, errorOutput; // a command that could not start: the reason as its error output
        std::string failure;             // why there is no exit status, else ""
        bool Ended() const { return failure.empty(); }
        // The first line of the standard error, else of the failure.
        std::string Reason() const;
    };

    static int TimeLimit(EKind kind);
    static SResult Run(EKind kind, const std::vector<std::string>& argv, const std::string* standardInput = nullptr);
    static std::string FirstLine(const std::string& text);

private:
    CPlatformCommand() = delete;
};
