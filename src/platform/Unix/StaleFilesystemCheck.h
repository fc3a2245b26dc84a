// Whether the file system of a path still answers, before a scan walks into
// it: a stale network mount blocks every call on it. The test is a `df` of
// the path as a child process, granted nStaleCheckTimeout one-second waits
// (section "FileSystemAgent", 60 when absent, read once per process): one
// that does not end in time is killed and the mount point is stale. A `df`
// that survives SIGKILL is stuck in the file system itself; it is
// remembered in the setting sStaleNFS as records "<pid>,<mount point>|", and
// while it lives its mount point counts as stale at once, without another
// `df` that would hang as well.
//
// Only an all-digit process id from 1 to 2147483647 counts in a record; any
// other record is dropped when the list is next written (an id of 0 or
// below would make the liveness test address a process group). A mount
// point holding "," or "|" is never written into the list, since it would
// not read back as itself. Whether a remembered `df` still runs is
// FXProcessState's answer, in which a zombie has ended whoever's child it
// is; a `df` of this process that ended is reaped here all the same.
// Beside sStaleNFS, whose records stay as they are, the setting
// sStaleNFSStartTimes keeps "<pid>,<start time>|" for each remembered `df`
// (field 22 of /proc/<pid>/stat): a live process of that id that started
// at another time is not that `df`, and its record is dropped. A record
// without a start time (written before the start times were kept) counts
// only while the process of its id is a `df` (/proc/<pid>/comm), and is
// dropped otherwise. A `df` that survives SIGKILL
// is left to the process runner to reap once it can end.
//
// Static members only. No lock is taken: the read-modify-write of sStaleNFS
// is not serialised, and the last writer's list stands. A test blocks its
// caller for up to the time-out plus one second.
#pragma once

#include "config/KxMntTab.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

class CStaleFilesystemCheck {
public:
    // The number of one-second waits a `df` is granted.
    static int m_iStaleCheckTimeout;

    // Reads nStaleCheckTimeout into m_iStaleCheckTimeout, the first time only.
    static void ReadStaleTimeoutRegistry();
    // The timed `df`: success, ESTALE "Stale Mount Point" (a record may be
    // appended to staleList), or EINVAL when it cannot start or fails.
    static CZuError IsStaleFS(const std::string& mountPoint, std::string& staleList);
    // Always success: the answer is isStale, written only when the question
    // is decided ("/" is never stale and leaves it alone). Reads sStaleNFS
    // and writes it back after every `df`.
    static CZuError CheckStaleFS(const std::string& mountPoint, bool& isStale);
    // Tests the file system of a content path (a wildcard path by its
    // literal leading folders, "/" when it has none) and, when it answers,
    // every mount point below it; appends the entries of stale mounts to
    // staleList and hands the list to MountPathInfo. A stale content path is
    // reported with the event 0x1100005c and sets contentStale; otherwise
    // subMountsTested is set. The flags are only ever set to true. The
    // result is the failure of a wildcard path, else the volume list's.
    static CZuError ProcessContentForStaleMounts(const std::string& contentPath, bool& contentStale,
                                                 bool& subMountsTested, std::vector<KxMntTab::Entry>& staleList);

private:
    CStaleFilesystemCheck() = delete;
};
