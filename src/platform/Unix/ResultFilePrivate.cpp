#include "platform/Unix/ResultFilePrivate.h"

#include "foundation/FXString.h"
#include "foundation/ProcessState.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/ZuDirectory.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

bool ResultFilePrivate::ParseDecimal(const std::string& text, uint64_t maximum, uint64_t& value)
{
    // A leading zero is never printed by the writers: "01" names no writer.
    if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (maximum - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

namespace {

const char* const kFinalizeFunction = "ResultFile::finalize";
const time_t kWriterDeadlineSeconds = 60;
const unsigned kPassPauseSeconds = 3;

int LastErrno() { return errno != 0 ? errno : EIO; }

} // namespace

bool ResultFilePrivate::WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ResultFilePrivate::ReadWriter(const std::string& text, SResultFilePartWriter& writer)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    const std::string pidPiece = text.substr(0, dash);
    const std::string threadPiece = text.substr(dash + 1);
    uint64_t pid = 0;
    uint64_t thread = 0;
    if (!ParseDecimal(pidPiece, INT32_MAX, pid) || pid < 1 || !ParseDecimal(threadPiece, UINT64_MAX, thread))
        return false;
    writer = SResultFilePartWriter();
    writer.pidPiece = pidPiece;
    writer.threadPiece = threadPiece;
    writer.pid = static_cast<pid_t>(pid);
    writer.threadId = thread;
    return true;
}

bool ResultFilePrivate::ReadPartName(const std::string& entryName, const std::string& base, SResultFilePartWriter& writer)
{
    if (entryName.size() <= base.size() + 1 || entryName.compare(0, base.size(), base) != 0 ||
        entryName[base.size()] != '.')
        return false;
    return ReadWriter(entryName.substr(base.size() + 1), writer);
}

bool ResultFilePrivate::ThreadStillRuns(uint64_t threadId)
{
    if (threadId == ResultFileWriterRegistry::CallingThreadId()) return false;
    return ResultFileWriterRegistry::HoldsThread(threadId);
}

int ResultFilePrivate::OpenOwnFile(const std::string& path, int flags, struct stat* st)
{
    struct stat found;
    const int fd = FXRegularFile::OpenOwn(path, flags, 0600, found);
    if (fd >= 0 && st != nullptr) *st = found;
    return fd;
}

ResultFilePrivate::ELook ResultFilePrivate::LookAtOwn(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return ELook::Gone;
        if (errno == 0) errno = EIO;
        return ELook::Failed;
    }
    int err = 0;
    return FXRegularFile::IsOwn(st, err) ? ELook::Own : ELook::NotOwn;
}

int ResultFilePrivate::IdentityOf(int fd, FXFileIdentity& identity, struct stat* st)
{
    return FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, identity, st);
}

// --- The merge --------------------------------------------------------------
//
// Its steps, and what the next run makes of a run that died at each, are
// the marker's (ResultFileMarker.h); its lock is CResultFileMergeLock's.

CResultFileMerge::CResultFileMerge(const std::string& resultPath, bool append, CZuError& lastError)
    : m_resultPath(resultPath),
      m_folder(CZuPath::GetParent(resultPath)),
      m_base(CZuPath::GetBaseName(resultPath)),
      m_compact(ResultFilePrivate::CompactNames(resultPath)),
      m_append(append),
      m_lastError(lastError),
      m_partFailure(CZuError::Success()),
      m_resultWritten(false),
      m_markerIno(0),
      m_markerWritten(false),
      m_deadline(0),
      m_carriedEnd(0),
      m_lock(resultPath, m_folder, m_base, lastError, [this](std::vector<std::string>& claims) {
          SFolder folder;
          if (!ListFolder(folder, true, true)) return false;
          claims = folder.claims;
          return true;
      })
{
}

CResultFileMerge::~CResultFileMerge()
{
    (void)CloseResult();
    (void)m_lock.Release(false);
}

std::string CResultFileMerge::PathOf(const std::string& name) const
{
    if (m_folder.empty()) return name;
    std::string path = m_folder;
    (void)CZuPath::Append(path, name); // never fails
    return path;
}

std::string CResultFileMerge::PartName(const std::string& writer) const { return m_base + "." + writer; }

std::string CResultFileMerge::PartPath(const std::string& writer) const { return PathOf(PartName(writer)); }

bool CResultFileMerge::Fail(const CZuError& error)
{
    m_lastError = error;
    return false;
}

void CResultFileMerge::Remember(const CZuError& error) { m_partFailure = error; }

bool CResultFileMerge::FailLook(const std::string& path)
{
    const int err = LastErrno();
    EvDebug().DebugLvl(-1, kFinalizeFunction, "cannot look at the file '%s' errno:%d", path.c_str(), err);
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot look at the file %s: the merge of %s stops there",
                                        path.c_str(), m_resultPath.c_str()));
}

void CResultFileMerge::RememberLook(const std::string& path)
{
    const int err = LastErrno();
    EvDebug().DebugLvl(-1, kFinalizeFunction, "cannot look at the file '%s' errno:%d", path.c_str(), err);
    Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot look at part file %s: it stays out of %s", path.c_str(),
                                     m_resultPath.c_str()));
}

bool CResultFileMerge::Run()
{
    m_partFailure = CZuError::Success();
    const bool merged = RunUnderLock();
    // The claim goes only once the result is closed: the whole run is under
    // it. A run that answers true leaves no claim that others wait for.
    (void)CloseResult();
    // A merge that is done fails when its claim stays: the next run must
    // then add to the result, whatever its append flag.
    return m_lock.Release(merged, merged && m_markerWritten ? std::function<void()>([this] { KeepContinuation(); })
                                                            : nullptr) &&
           merged;
}

int CResultFileMerge::CloseResult() { return m_lock.CloseResult(!m_resultWritten && !m_markerWritten); }

bool CResultFileMerge::RunUnderLock()
{
    SFolder folder;
    if (!ListFolder(folder)) return false;
    // Nothing of this result's merges: no lock is taken and no file made.
    // A part that could not be looked at stays for a later run.
    if (folder.writers.empty() && folder.markers.empty() && folder.temporaries.empty()) return Complete();
    // A part at a name where even the compact names do not fit cannot be
    // merged: left as it is.
    if (m_compact && !ResultFilePrivate::MergeNamesFit(m_resultPath, ResultFilePrivate::kCompactNameRoom))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, ENAMETOOLONG, "The names the merge of %s makes do not fit its folder",
                                            m_resultPath.c_str()));
    // What the folder holds once no other run of this result can change it.
    if (!m_lock.Take()) return false;
    folder = SFolder();
    m_partFailure = CZuError::Success();
    if (!ListFolder(folder, true)) return false;
    if (!Recover(folder)) return false;
    // Less the parts that a merge ended there took or deleted, whose writers
    // are not to be waited for; without one, the listing's test stands.
    std::vector<std::string> waiting;
    if (!m_markerWritten)
        waiting = folder.writers;
    else
        for (const std::string& writer : folder.writers) {
            if (std::any_of(m_carried.begin(), m_carried.end(),
                            [&writer](const SResultMergePart& part) { return part.writer == writer; }))
                continue;
            const ResultFilePrivate::ELook look = ResultFilePrivate::LookAtOwn(PartPath(writer));
            if (look == ResultFilePrivate::ELook::Failed) RememberLook(PartPath(writer));
            if (look == ResultFilePrivate::ELook::Own) waiting.push_back(writer);
        }
    if (waiting.empty() && !m_markerWritten) return Complete();
    m_deadline = time(nullptr) + kWriterDeadlineSeconds;
    while (!waiting.empty())
        if (!TakeReady(waiting)) return false;
    // A grown part this run could not take at all: the marker keeps where
    // its new bytes begin.
    // A look that fails keeps the marker as well: the part may still stand.
    for (const auto& pending : m_grown) {
        struct stat st;
        const std::string path = PartPath(pending.first);
        if (m_partFailure.IsError()) break;
        if (::lstat(path.c_str(), &st) == 0)
            Remember(FXErrorUtil::ErrorErrNo(FXLOC, EAGAIN, "Part file %s grew after it was merged and was not taken",
                                             path.c_str()));
        else if (errno != ENOENT)
            Remember(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Cannot look at part file %s, which grew after it was "
                                                                 "merged",
                                             path.c_str()));
    }

    // A part left out of the result keeps the marker too: the next run,
    // whatever its append flag, adds that part after what this one merged.
    if (m_markerWritten && !m_partFailure.IsError() && !DeleteMarker()) return false;
    if (m_lock.Result() >= 0 && CloseResult() != 0) return FailResultWrite(LastErrno());
    return Complete();
}

bool CResultFileMerge::Complete()
{
    if (m_partFailure.IsError()) return Fail(m_partFailure);
    EvDebug().DebugLvl(0, kFinalizeFunction, "complete");
    return true;
}

bool CResultFileMerge::ListFolder(SFolder& folder, bool quiet, bool claimsOnly)
{
    EvDebug debug;
    // The name is compared byte for byte: a wildcard pattern made of it
    // would let a "*" or "?" in it reach the parts of other results.
    CZuDirectory listing;
    m_lastError = listing.Open(m_folder.empty() ? "." : m_folder);
    if (m_lastError.IsError()) return false;
    std::vector<std::string> ended;
    for (;;) {
        SZuDirEntry entry;
        CZuError step = listing.GetEntry(entry);
        if (FXErrorUtil::IsWin32(step, 18)) {
            m_lastError = CZuError::Success();
            break;
        }
        // A listing that breaks off may have missed a marker, whose merge
        // must be ended before anything else is touched.
        if (step.IsError()) return Fail(step);
        const std::string name = entry.m_name.c_str();
        if (ResultFilePrivate::IsMarkerName(name, m_base, m_compact)) {
            folder.markers.push_back(name);
            continue;
        }
        if (ResultFilePrivate::IsMarkerTemporaryName(name, m_base, m_compact)) {
            folder.temporaries.push_back(name);
            continue;
        }
        const std::string path = PathOf(name);
        const CResultFileMergeLock::EClaim claim = CResultFileMergeLock::ReadClaim(name, m_base, path);
        if (claim != CResultFileMergeLock::EClaim::NotAClaim) {
            // A claim that cannot be looked at stands (ReadClaim).
            if (claim == CResultFileMergeLock::EClaim::NotOurs && !quiet)
                debug.DebugLvl(0, kFinalizeFunction, "'%s' is no claim of ours, left as it is", name.c_str());
            else if (claim == CResultFileMergeLock::EClaim::Stands)
                folder.claims.push_back(name);
            else if (claim == CResultFileMergeLock::EClaim::Ended)
                ended.push_back(path);
            continue;
        }
        // The claim wait asks for claims alone, on every poll.
        if (claimsOnly) continue;
        SResultFilePartWriter writer;
        if (!ResultFilePrivate::ReadPartName(name, m_base, writer)) continue;
        const std::string writerText = writer.pidPiece + "-" + writer.threadPiece;
        const ResultFilePrivate::ELook look = ResultFilePrivate::LookAtOwn(PartPath(writerText));
        // A part whose look fails may be one of ours: it holds back only
        // itself. The run merges the others and answers false, and keeps its
        // marker, so that the next run, whatever its append flag, adds the
        // part after them.
        if (look == ResultFilePrivate::ELook::Failed) {
            RememberLook(PartPath(writerText));
            continue;
        }
        if (look == ResultFilePrivate::ELook::Gone) continue; // went since it was listed
        if (look == ResultFilePrivate::ELook::NotOwn) {
            if (!quiet)
                debug.DebugLvl(0, kFinalizeFunction, "file '%s' is no regular file of ours with one name, left as it is",
                           name.c_str());
            continue;
        }
        folder.writers.push_back(writerText);
    }
    listing.Close();
    std::sort(folder.writers.begin(), folder.writers.end());
    // Its name was drawn by a process that is gone, or by a run of this one
    // that has ended: no one else makes a file of that name again.
    for (const std::string& path : ended) {
        debug.DebugLvl(0, kFinalizeFunction, "removing the claim '%s' of a run that has ended", path.c_str());
        if (DeleteOwnFile(path, nullptr) == DELETE_FAILED)
            debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", path.c_str(), LastErrno());
    }
    return true;
}

bool CResultFileMerge::TakeReady(std::vector<std::string>& waiting)
{
    EvDebug debug;
    const pid_t self = getpid();
    std::vector<std::string> ready;
    std::vector<std::string> still;
    for (const std::string& writerText : waiting) {
        SResultFilePartWriter writer;
        (void)ResultFilePrivate::ReadWriter(writerText, writer); // read when listed
        const std::string name = PartName(writerText);
        debug.DebugLvl(3, kFinalizeFunction, "for '%s' pid(%s)=%ld pthread(%s)=%ld", name.c_str(),
                       writer.pidPiece.c_str(), static_cast<long>(writer.pid), writer.threadPiece.c_str(),
                       static_cast<long>(writer.threadId));
        bool running = false;
        if (writer.pid != self) {
            running = !FXProcessState::IsGone(writer.pid);
            if (running)
                debug.DebugLvl(0, kFinalizeFunction, "process for file '%s' with pid(%s)=%ld is still running",
                               name.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
        } else {
            running = ResultFilePrivate::ThreadStillRuns(writer.threadId);
            if (running)
                debug.DebugLvl(0, kFinalizeFunction, "thread for file '%s' with pid(%s)=%ld is still running",
                               name.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
        }
        if (running) {
            if (time(nullptr) < m_deadline) {
                still.push_back(writerText);
                continue;
            }
            debug.DebugLvl(0, kFinalizeFunction, "will process open file '%s' with pid(%s)=%ld", name.c_str(),
                           writer.pidPiece.c_str(), static_cast<long>(writer.pid));
        }
        ready.push_back(writerText);
    }
    waiting.swap(still);
    if (ready.empty()) {
        if (!waiting.empty()) sleep(kPassPauseSeconds);
        return true;
    }

    // The result is cut only once a part is open: a part that cannot be
    // read leaves the result as it was.
    int first = -1;
    size_t at = 0;
    while (at < ready.size() && (first = OpenPart(ready[at])) < 0) ++at;
    if (first < 0) return true;
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(at));
    struct stat st;
    if (::fstat(m_lock.Result(), &st) != 0) {
        ::close(first);
        return FailResultWrite(LastErrno());
    }
    const uint64_t size = m_append || m_markerWritten ? static_cast<uint64_t>(st.st_size) : 0;
    // The carried records' bytes must end where the set begins: a later set
    // of the run waits for the next run.
    if (!m_carried.empty() && size != m_carriedEnd) {
        ::close(first);
        debug.DebugLvl(0, kFinalizeFunction, "the parts ready are left to the next run of '%s'", m_resultPath.c_str());
        return true;
    }
    return Merge(size, ready, first, true);
}

int CResultFileMerge::OpenPart(const std::string& writer)
{
    EvDebug debug;
    const std::string path = PartPath(writer);
    debug.DebugLvl(0, kFinalizeFunction, "processing file '%s'", path.c_str());
    const int fd = ResultFilePrivate::OpenOwnFile(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        m_deadline = time(nullptr) + kWriterDeadlineSeconds;
        return fd;
    }
    const int err = LastErrno();
    if (err != ENOENT) {
        debug.DebugLvl(0, kFinalizeFunction, "failed to open file '%s' errno:%d", path.c_str(), err);
        Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open part file %s", path.c_str()));
    }
    return -1;
}

bool CResultFileMerge::Merge(uint64_t size, const std::vector<std::string>& writers, int firstPart, bool writeMarker)
{
    EvDebug debug;
    auto closeFirst = [&firstPart] {
        if (firstPart >= 0) ::close(firstPart);
        firstPart = -1;
    };
    if (!m_buffer) m_buffer.reset(new (std::nothrow) char[kCopyBufferSize]);
    if (!m_buffer) {
        closeFirst();
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "No copy buffer to merge the parts of %s", m_resultPath.c_str()));
    }
    SResultMergeMarker marker;
    marker.size = size;
    marker.resultIno = m_lock.ResultIno();
    for (const std::string& writer : writers) {
        const auto grown = m_grown.find(writer);
        marker.parts.push_back(grown != m_grown.end() ? grown->second : SResultMergePart{writer, FXFileIdentity(), 0});
    }
    bool placed = false;
    if (writeMarker && !WriteMarker(marker, placed)) {
        closeFirst();
        // A marker that stands (only the folder's sync failed) records the
        // result: the result is the next run's to cut, never to remove.
        if (placed) m_markerWritten = true;
        return false;
    }
    m_markerWritten = true;
    if (!CutTo(size)) {
        closeFirst();
        return false;
    }
    uint64_t offset = size;
    marker.merged = true;
    marker.parts.clear();
    for (size_t i = 0; i < writers.size(); ++i) {
        int part = i == 0 && firstPart >= 0 ? firstPart : OpenPart(writers[i]);
        // A grown part not appended keeps its entry, and with it its offset
        // in every marker written after (CarryGrown).
        if (part < 0) continue;
        const std::string path = PartPath(writers[i]);
        SResultMergePart merged{writers[i], FXFileIdentity(), 0};
        const auto grown = m_grown.find(writers[i]);
        if (grown != m_grown.end()) {
            // Only while it is still the file whose first bytes were merged
            // and holds them all; any other file there is a later part.
            const uint64_t from = grown->second.from;
            FXFileIdentity now;
            if (ResultFilePrivate::IdentityOf(part, now) != 0 ||
                (now.SameFileInFolder(grown->second.identity) && now.size >= from &&
                 ::lseek(part, static_cast<off_t>(from), SEEK_SET) != static_cast<off_t>(from))) {
                const int err = LastErrno();
                ::close(part);
                debug.DebugLvl(-1, kFinalizeFunction, "failed to read the file '%s' errno:%d", path.c_str(), err);
                Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read part file %s", path.c_str()));
                continue;
            }
            if (now.SameFileInFolder(grown->second.identity) && now.size >= from)
                merged.from = from;
            else
                m_grown.erase(grown);
        }
        const EAppend appended = AppendPart(part, path, offset, merged.identity);
        if (appended == APPEND_WRITE_FAILED) {
            CutTo(size, false); // the marker has the next run cut it too
            return false;
        }
        if (appended != APPENDED) continue;
        marker.parts.push_back(merged);
        m_grown.erase(writers[i]);
    }
    debug.DebugLvl(4, kFinalizeFunction, "syncing '%s'", m_resultPath.c_str());
    if (FXSystemCall::Fsync(m_lock.Result()) != 0) {
        const int err = LastErrno();
        CutTo(size, false);
        return FailResultWrite(err);
    }
    marker.size = offset;
    if (!WriteMarker(marker, placed)) {
        // Still "taking": the parts stay, and the result goes back to where
        // it was, as the next run would make it.
        if (!placed) {
            CutTo(size, false);
            return false;
        }
        // "merged" stands: parts left now would be ended by the next run
        // only while unchanged, and a writer may have written to its part
        // again by then.
        const CZuError failure = m_lastError;
        (void)DeleteParts(marker.parts, nullptr);
        return Fail(failure);
    }
    return DeleteParts(marker.parts, nullptr);
}

CResultFileMerge::EAppend CResultFileMerge::AppendPart(int part, const std::string& path, uint64_t& offset,
                                                       FXFileIdentity& identity)
{
    EvDebug debug;
    const uint64_t start = offset;
    debug.DebugLvl(4, kFinalizeFunction, "appending '%s' at byte %llu", path.c_str(),
                   static_cast<unsigned long long>(start));
    int readErr = 0;
    for (;;) {
        const ssize_t got = ::read(part, m_buffer.get(), kCopyBufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readErr = LastErrno();
            break;
        }
        if (got == 0) break;
        debug.DebugLvl(5, kFinalizeFunction, "writing %lld bytes to '%s'", static_cast<long long>(got),
                       m_resultPath.c_str());
        if (!ResultFilePrivate::WriteAll(m_lock.Result(), m_buffer.get(), static_cast<size_t>(got))) {
            const int err = LastErrno();
            ::close(part);
            FailResultWrite(err);
            return APPEND_WRITE_FAILED;
        }
        offset += static_cast<uint64_t>(got);
    }
    // Synced so that what the marker records of the part is what the disk
    // holds after a restart, when the part is ended by its identity.
    if (readErr == 0 && FXSystemCall::Fsync(part) != 0) readErr = LastErrno();
    if (readErr == 0 && ResultFilePrivate::IdentityOf(part, identity) != 0) readErr = LastErrno();
    ::close(part);
    if (readErr == 0) return APPENDED;
    debug.DebugLvl(-1, kFinalizeFunction, "failed to read the file '%s' errno:%d", path.c_str(), readErr);
    // The part stays for a later run; what of it reached the result goes.
    if (!CutTo(start)) return APPEND_WRITE_FAILED;
    offset = start;
    Remember(FXErrorUtil::ErrorErrNo(FXLOC, readErr, "Failed to read part file %s", path.c_str()));
    return APPEND_READ_FAILED;
}

CResultFileMerge::EDelete CResultFileMerge::DeleteOwnFile(const std::string& path,
                                                          const std::function<bool(int, const struct stat&)>& isTheOne)
{
    switch (FXRegularFile::RemoveOwn(path, isTheOne)) {
    case FXRegularFile::ERemoveOwn::Removed:
        return DELETED;
    case FXRegularFile::ERemoveOwn::Gone:
        return GONE;
    case FXRegularFile::ERemoveOwn::NotOwn:
        return NOT_OURS;
    case FXRegularFile::ERemoveOwn::Failed:
        break;
    }
    return DELETE_FAILED;
}

bool CResultFileMerge::CutTo(uint64_t size, bool report)
{
    EvDebug debug;
    debug.DebugLvl(4, kFinalizeFunction, "cutting '%s' back to %llu bytes", m_resultPath.c_str(),
                   static_cast<unsigned long long>(size));
    m_resultWritten = true;
    if (FXSystemCall::Ftruncate(m_lock.Result(), static_cast<off_t>(size)) == 0 &&
        ::lseek(m_lock.Result(), static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size))
        return true;
    const int err = LastErrno();
    if (!report) {
        debug.DebugLvl(-1, kFinalizeFunction, "failed to cut '%s' back errno:%d", m_resultPath.c_str(), err);
        return false;
    }
    return FailResultWrite(err);
}

bool CResultFileMerge::FailResultWrite(int err)
{
    EvDebug().DebugLvl(-1, kFinalizeFunction, "failed to write to the file '%s' errno:%d", m_resultPath.c_str(), err);
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write to output file %s", m_resultPath.c_str()));
}

bool CResultFileMerge::SyncFolder()
{
    EvDebug debug;
    const std::string folder = m_folder.empty() ? "." : m_folder;
    debug.DebugLvl(5, kFinalizeFunction, "syncing the folder '%s'", folder.c_str());
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = fd < 0 ? LastErrno() : 0;
    if (fd >= 0) {
        // A file system that cannot sync folders has nothing to lose there.
        if (FXSystemCall::Fsync(fd) != 0 && errno != EINVAL) err = LastErrno();
        ::close(fd);
    }
    if (err == 0) return true;
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to sync the folder %s", folder.c_str()));
}
