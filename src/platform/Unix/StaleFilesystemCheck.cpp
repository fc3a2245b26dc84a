#include "platform/Unix/StaleFilesystemCheck.h"

#include "baseutil/KxProcess.h"
#include "config/MountPathInfo.h"
#include "config/PlatformInfo.h"
#include "events/SendEvent.h"
#include "foundation/FXFolder.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "foundation/ProcessState.h"
#include "logging/LogWriter.h"
#include "scanengine/FilterTerm.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int CStaleFilesystemCheck::m_iStaleCheckTimeout = 60;

namespace {

bool ReadProcessIdText(const std::string& text, int& pid);

const char* const kSection = "FileSystemAgent";
const char* const kTimeoutName = "nStaleCheckTimeout";
const char* const kStaleListName = "sStaleNFS";
// Beside it, records "<pid>,<start time>|": when each remembered df started
// (field 22 of /proc/<pid>/stat, clock ticks since boot), so that a process
// that later got the same id is not taken for it.
const char* const kStartTimesName = "sStaleNFSStartTimes";

// The start times remembered, by process id; a record that does not read is dropped.
std::map<int, unsigned long long> ReadStartTimes()
{
    std::map<int, unsigned long long> times;
    std::string text;
    KXPlatformInfo::getString(kSection, kStartTimesName, &text);
    std::vector<std::string> pieces;
    FXString::Split(text, "|", pieces, 0);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        size_t comma = pieces[i].find(',');
        if (comma == std::string::npos) continue;
        int pid = 0;
        const std::string value = pieces[i].substr(comma + 1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!ReadProcessIdText(pieces[i].substr(0, comma), pid)) continue;
        // 0 is no start time (StartTime's answer when it cannot be read).
        const unsigned long long startTime = strtoull(value.c_str(), nullptr, 10);
        if (startTime != 0) times[pid] = startTime;
    }
    return times;
}

// A remembered process id: decimal digits only, 1 to INT32_MAX.
bool ReadProcessIdText(const std::string& text, int& pid)
{
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT32_MAX) return false;
    pid = static_cast<int>(value);
    return true;
}

// Whether the remembered df of the id still runs: FXProcessState's answer,
// in which a zombie, whoever's child it is, has ended. A df of this process
// that could not die at once is its runner's to reap (so that no other
// waiter takes an id the runner may meet again); an ended child of this
// process of the id that the runner does not hold is reaped here, and a
// process of another parent is left to its own (waitpid fails for it and
// changes nothing).
bool ProcessLives(int pid)
{
    KxProcess::ReapLeftChildren();
    if (!KxProcess::IsLeftToReap(pid)) {
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
    return !FXProcessState::IsGone(pid);
}

// Whether the process runs a program named "df". Its name as the kernel
// keeps it (the last name of what it executed) is read, never its command
// line: reading that waits on the process's memory, which a process stuck in
// a file system may hold.
bool RunsDf(int pid)
{
    FILE* f = fopen(FXString::Format("/proc/%d/comm", pid).c_str(), "re");
    if (f == nullptr) return false;
    char name[64] = {};
    const bool read = fgets(name, sizeof(name), f) != nullptr;
    fclose(f);
    return read && strcmp(name, "df\n") == 0;
}

// A remembered df whose start time is known is that df only while the
// process of its id started then; one remembered without a start time (by an
// older version) only while the process of its id is a df: any other process
// that got the id since would keep a healthy mount stale for as long as it
// lives.
bool SameProcess(int pid, const std::map<int, unsigned long long>& startTimes)
{
    auto known = startTimes.find(pid);
    if (known == startTimes.end()) {
        if (RunsDf(pid)) return true;
        KXLOG(0, "Process %d is not the df remembered without a start time (it is no df)", pid);
        return false;
    }
    if (FXProcessState::IsGone(pid, known->second)) {
        KXLOG(0, "Process %d is not the df remembered (it started at %llu, the df at %llu)", pid,
              static_cast<unsigned long long>(FXProcessState::StartTime(pid)), known->second);
        return false;
    }
    return true;
}

// A mount point that would not read back as itself from the list.
bool FitsTheList(const std::string& mountPoint) { return mountPoint.find_first_of(",|") == std::string::npos; }

} // namespace

void CStaleFilesystemCheck::ReadStaleTimeoutRegistry()
{
    static std::once_flag s_read;
    std::call_once(s_read, [] {
        uint64_t value = 60;
        if (KXPlatformInfo::getNumber(kSection, kTimeoutName, &value) != 0) {
            m_iStaleCheckTimeout = static_cast<int>(static_cast<uint32_t>(value));
            KXLOG(0,
                  "Registry key [%s]=[%d] is present in Filesystem Agent and Stale Check timeout is "
                  "increased/decreased from 60s to %ds",
                  kTimeoutName, m_iStaleCheckTimeout, m_iStaleCheckTimeout);
        }
    });
}

CZuError CStaleFilesystemCheck::IsStaleFS(const std::string& mountPoint, std::string& staleList)
{
    ReadStaleTimeoutRegistry();
    const int timeout = m_iStaleCheckTimeout;
    KxProcess process;
    process.SetSilence(true);
    // A mount point that begins with "-" would be read as an option of df.
    const char* argv[] = {"df", mountPoint.c_str(), nullptr, nullptr};
    if (!mountPoint.empty() && mountPoint[0] == '-') {
        argv[1] = "--";
        argv[2] = mountPoint.c_str();
    }
    std::string startError;
    if (!process.StartProcess(argv, startError, 0))
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Command failed to start. Failed to df %s .err %s ",
                                       mountPoint.c_str(), startError.c_str());
    const int pid = process.GetChildPid();
    int exitCode = 0;
    std::string waitText;
    bool ended = false;
    for (int i = 0; i < timeout && !ended; ++i) {
        ended = process.WaitForProcessToEnd(exitCode, waitText, 1);
        if (!ended && waitText != "timedout") break;
    }
    if (!ended && (timeout <= 0 || waitText == "timedout")) {
        KXLOG(-1, "df for %s taking more time than %d seconds. ", mountPoint.c_str(), timeout);
        if (::kill(pid, SIGKILL) != 0) {
            const int e = errno;
            KXLOG(0, "Failed to kill process(%d) with : %s error", pid, FXErrorUtil::ErrNoText(e).c_str());
        }
        // A second to die; one stuck in the file system is reaped later.
        if (!process.KillChild(1000) && !FXProcessState::IsGone(pid)) {
            KXLOG(-1, "Failed to kill 'df' with process id %d", pid);
            if (FitsTheList(mountPoint))
                staleList += FXString::Format("%d,%s|", pid, mountPoint.c_str());
            else
                KXLOG(0, "Mount point [%s] holds \",\" or \"|\", not remembered", mountPoint.c_str());
        }
        return FXErrorUtil::ErrorErrNo(FXLOC, ESTALE, "Stale Mount Point");
    }
    if (exitCode == 0) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Command failed. Failed to df %s. err %s.", mountPoint.c_str(),
                                   waitText.c_str());
}

CZuError CStaleFilesystemCheck::CheckStaleFS(const std::string& mountPoint, bool& isStale)
{
    if (mountPoint == "/") return CZuError::Success();
    ReadStaleTimeoutRegistry();
    std::string oldList;
    KXPlatformInfo::getString(kSection, kStaleListName, &oldList); // absent: no records
    std::string newList;
    const std::map<int, unsigned long long> startTimes = ReadStartTimes();
    // The start times of the records kept, and of one that the df below adds.
    std::string newTimes;
    auto keepStartTime = [&](int pid) {
        auto known = startTimes.find(pid);
        if (known != startTimes.end()) newTimes += FXString::Format("%d,%llu|", pid, known->second);
    };
    if (!oldList.empty()) {
        std::vector<std::string> pieces;
        FXString::Split(oldList, "|", pieces, 0);
        bool remembered = false;
        // The piece after the last "|" is no record.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            std::vector<std::string> fields;
            FXString::Split(pieces[i], ",", fields, 0);
            int pid = 0;
            if (fields.size() != 2 || !ReadProcessIdText(fields[0], pid)) {
                KXLOG(0, "Splits not done properly.. Ignoring it... ");
                continue;
            }
            if (fields[1] == mountPoint) {
                if (!ProcessLives(pid) || !SameProcess(pid, startTimes)) {
                    KXLOG(0, "Process for %s with %s is not alive", mountPoint.c_str(), fields[0].c_str());
                    continue;
                }
                remembered = true;
                KXLOG(0, "Process for %s with %s is still alive", mountPoint.c_str(), fields[0].c_str());
            }
            newList += FXString::Format("%s,%s|", fields[0].c_str(), fields[1].c_str());
            keepStartTime(pid);
        }
        if (remembered) {
            isStale = true;
            return CZuError::Success();
        }
    }
    const size_t carried = newList.size();
    CZuError result = IsStaleFS(mountPoint, newList);
    isStale = FXErrorUtil::IsErrNo(result, ESTALE);
    // A record the df added: the df is still there, its start time readable.
    int addedPid = 0;
    if (newList.size() > carried && ReadProcessIdText(newList.substr(carried, newList.find(',', carried) - carried), addedPid)) {
        const unsigned long long startTime = FXProcessState::StartTime(addedPid);
        if (startTime != 0) newTimes += FXString::Format("%d,%llu|", addedPid, startTime);
    }
    KXPlatformInfo::setString(kSection, kStaleListName, newList);
    KXPlatformInfo::setString(kSection, kStartTimesName, newTimes);
    return CZuError::Success();
}

namespace {

// Steps of the content check between fetching and releasing the volume list.
CZuError CheckContent(const std::string& contentPath, const std::vector<KxMntTab::Entry>& volumes, bool& contentStale,
                      bool& subMountsTested, std::vector<KxMntTab::Entry>& staleList)
{
    std::string testPath = contentPath;
    if (CFilterTerm::IsWildcardItem(contentPath)) {
        boost::shared_ptr<CFilterTerm> term = make_shared_nothrow<CFilterTerm>(BFilterTermOptions(FILTER_CASE_DEFAULT));
        if (!term) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        CZuError err = term->LoadRaw(contentPath);
        if (err.IsError())
            return err.Push(FXLOC, "LoadRaw failed for wildcard scan path, ScanPath=%s", contentPath.c_str());
        const std::string prefix = term->GetFilterPrefix();
        if (!prefix.empty()) {
            testPath = prefix;
            KXLOG(0, "Using filter prefix for wildcard scan path volume identification, ScanPath=%s, Prefix=%s",
                  contentPath.c_str(), prefix.c_str());
        } else {
            testPath = "/";
        }
    }
    bool stale = false;
    CStaleFilesystemCheck::CheckStaleFS(testPath, stale).IgnoreError(); // always success: the answer is the flag
    if (!stale) {
        KXLOG(0, "ScanContent - '%s' ", contentPath.c_str());
        for (const KxMntTab::Entry& volume : volumes) {
            if (!FXPath::IsDescendantOf(volume.m_dir, testPath, false)) continue;
            KXLOG(3, "Mount point %s is descendant of %s ", volume.m_dir.c_str(), contentPath.c_str());
            bool volumeStale = false;
            CStaleFilesystemCheck::CheckStaleFS(volume.m_dir, volumeStale).IgnoreError();
            if (volumeStale) staleList.push_back(volume);
        }
        MountPathInfo::SetStaleFSList(staleList);
        subMountsTested = true;
        return CZuError::Success();
    }
    KXLOG(0, "ScanContent - '%s' is Stale", contentPath.c_str());
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, 0x1100005c);
    event << contentPath.c_str();
    // The event is a report to the user; a sender that fails changes nothing of the check.
    ISendEventInterface::GetInstance()->SendEvent(event, 0).IgnoreError();
    contentStale = true;
    for (const KxMntTab::Entry& volume : volumes) {
        if (!FXPath::IsAncestorOf(volume.m_dir, testPath, true)) continue;
        KXLOG(0, "Pushing %s in stale list", volume.m_dir.c_str());
        staleList.push_back(volume);
        break;
    }
    MountPathInfo::SetStaleFSList(staleList);
    return CZuError::Success();
}

} // namespace

CZuError CStaleFilesystemCheck::ProcessContentForStaleMounts(const std::string& contentPath, bool& contentStale,
                                                             bool& subMountsTested,
                                                             std::vector<KxMntTab::Entry>& staleList)
{
    ReadStaleTimeoutRegistry();
    std::vector<KxMntTab::Entry> volumes;
    // A list that cannot be fetched does not stop the check; its error is
    // the result at the end.
    CZuError volumeError = FXFolder::getLogicalVolumeList(volumes, nullptr);
    CZuError result = CheckContent(contentPath, volumes, contentStale, subMountsTested, staleList);
    FXFolder::resetLogicalVolumeList().IgnoreError();
    if (result.IsError()) return result;
    if (volumeError.IsError()) return volumeError.Push(FXLOC);
    return CZuError::Success();
}
