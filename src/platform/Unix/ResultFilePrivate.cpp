#include "platform/Unix/ResultFilePrivate.h"

#include "foundation/FXString.h"
#include "foundation/ZuDirectory.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class CWriterRegistry {
public:
    static CWriterRegistry& Instance()
    {
        // Never destroyed: threads may still end, and leave, while the
        // process runs its exit handlers.
        static CWriterRegistry* s_registry = new CWriterRegistry();
        return *s_registry;
    }

    void Enter(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.insert(id);
    }
    void Leave(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.erase(id);
    }
    bool Holds(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads.count(id) != 0;
    }

private:
    CWriterRegistry() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    // The lock is held across fork, so the child never inherits it held by a
    // thread that does not exist there; the child keeps only the forking
    // thread, the one thread it has.
    static void BeforeFork() { Instance().m_lock.lock(); }
    static void AfterForkInParent() { Instance().m_lock.unlock(); }
    static void AfterForkInChild()
    {
        CWriterRegistry& registry = Instance();
        const uint64_t self = ResultFileWriterRegistry::CallingThreadId();
        const bool entered = registry.m_threads.count(self) != 0;
        registry.m_threads.clear();
        if (entered) registry.m_threads.insert(self);
        registry.m_lock.unlock();
    }

    std::mutex m_lock;
    std::set<uint64_t> m_threads;
};

// Runs when its thread ends (pthread_exit, a return from the thread's
// function, or exit on the main thread) and takes the thread out again.
struct SThreadExitHook {
    bool entered = false;
    uint64_t id = 0;
    ~SThreadExitHook()
    {
        if (entered) CWriterRegistry::Instance().Leave(id);
    }
};
thread_local SThreadExitHook t_exitHook;

} // namespace

void ResultFileWriterRegistry::EnterCallingThread()
{
    if (t_exitHook.entered) return;
    t_exitHook.id = CallingThreadId();
    CWriterRegistry::Instance().Enter(t_exitHook.id);
    t_exitHook.entered = true;
}

bool ResultFileWriterRegistry::HoldsThread(uint64_t threadId) { return CWriterRegistry::Instance().Holds(threadId); }

uint64_t ResultFileWriterRegistry::CallingThreadId() { return static_cast<uint64_t>(pthread_self()); }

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
const size_t kCopyBufferSize = 65536;
const time_t kWriterDeadlineSeconds = 60;
const unsigned kPassPauseSeconds = 3;
const char* const kMarkerHeader = "ResultFile merge 1";
const char* const kMarkerTaking = "taking ";
const char* const kMarkerMerged = "merged ";
const char* const kMarkerEnd = "end";
// Far more than any folder's parts need; a bigger marker is no marker of ours.
const size_t kMarkerMaxBytes = size_t(64) << 20;

int LastErrno() { return errno != 0 ? errno : EIO; }

bool WriteAll(int fd, const char* data, size_t length)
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

// A process that has ended and waits for its parent to collect it, as the
// process table tells it. One whose state cannot be read counts as alive.
bool IsZombie(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // The command name in parentheses may hold anything; the state follows
    // its last ")".
    const char* close = strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return false;
    return close[2] == 'Z' || close[2] == 'X';
}

bool OwnRegular(const struct stat& st, int& err)
{
    if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_nlink != 1)
        err = EMLINK;
    else if (st.st_uid != geteuid())
        err = EPERM;
    else
        return true;
    return false;
}

} // namespace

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

bool ResultFilePrivate::ProcessStillRuns(pid_t pid)
{
    if (pid == getpid()) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != -1 || errno != ECHILD) return true;
    return !IsZombie(pid);
}

bool ResultFilePrivate::ThreadStillRuns(uint64_t threadId)
{
    if (threadId == ResultFileWriterRegistry::CallingThreadId()) return false;
    return ResultFileWriterRegistry::HoldsThread(threadId);
}

int ResultFilePrivate::OpenOwnFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = LastErrno();
    } else if (OwnRegular(st, err)) {
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) err = LastErrno();
    }
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

bool ResultFilePrivate::IsOwnRegularFile(const std::string& path)
{
    struct stat st;
    int err = 0;
    return ::lstat(path.c_str(), &st) == 0 && OwnRegular(st, err);
}

std::string ResultFilePrivate::FormatMarker(const SResultMergeMarker& marker)
{
    std::string text = std::string(kMarkerHeader) + "\n" + (marker.merged ? kMarkerMerged : kMarkerTaking) +
                       std::to_string(marker.size) + "\n";
    for (const std::string& writer : marker.writers) text += writer + "\n";
    return text + kMarkerEnd + "\n";
}

bool ResultFilePrivate::ParseMarker(const std::string& text, SResultMergeMarker& marker)
{
    if (text.empty() || text.back() != '\n') return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 3 || lines.front() != kMarkerHeader || lines.back() != kMarkerEnd) return false;
    SResultMergeMarker read;
    const std::string& state = lines[1];
    const size_t stateLength = strlen(kMarkerTaking);
    if (state.compare(0, stateLength, kMarkerTaking) == 0)
        read.merged = false;
    else if (state.compare(0, stateLength, kMarkerMerged) == 0)
        read.merged = true;
    else
        return false;
    if (!ParseDecimal(state.substr(stateLength), UINT64_MAX, read.size)) return false;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        SResultFilePartWriter writer;
        if (!ReadWriter(lines[i], writer)) return false;
        read.writers.push_back(lines[i]);
    }
    marker = read;
    return true;
}

// --- The merge --------------------------------------------------------------
//
// The result is never replaced, only cut and appended to, so that it keeps
// its inode, owner and mode. Each set of parts taken at once goes through the
// marker "<result>.merging", which is written to "<result>.merging.new",
// synced and renamed into place (the folder synced after):
//  1. "taking" with the result's size before the set (0 for the first set of
//     a run without the append flag) and the set's writers;
//  2. the result cut to that size, the parts appended, the result synced;
//  3. "merged" with the size the result now has and the parts it holds;
//  4. those parts deleted, the folder synced;
// and the marker itself deleted only when the run ends. A run that dies at
// any step leaves the marker: the next run cuts the result back to a
// "taking" size and takes the set again, or deletes a "merged" set's parts,
// and then goes on as a continuation of that run (appending, whatever its
// own mode), so every part's bytes end in the result once. A failed write
// of the result ends the same way: the marker stays for the next run.

CResultFileMerge::CResultFileMerge(const std::string& resultPath, bool append, CZuError& lastError)
    : m_resultPath(resultPath),
      m_folder(CZuPath::GetParent(resultPath)),
      m_base(CZuPath::GetBaseName(resultPath)),
      m_markerPath(resultPath + ".merging"),
      m_append(append),
      m_lastError(lastError),
      m_partFailure(CZuError::Success()),
      m_result(-1),
      m_markerWritten(false),
      m_deadline(0)
{
}

CResultFileMerge::~CResultFileMerge()
{
    if (m_result >= 0) ::close(m_result);
}

std::string CResultFileMerge::PartName(const std::string& writer) const { return m_base + "." + writer; }

std::string CResultFileMerge::PartPath(const std::string& writer) const
{
    if (m_folder.empty()) return PartName(writer);
    std::string path = m_folder;
    (void)CZuPath::Append(path, PartName(writer)); // never fails
    return path;
}

bool CResultFileMerge::Fail(const CZuError& error)
{
    m_lastError = error;
    return false;
}

void CResultFileMerge::Remember(const CZuError& error) { m_partFailure = error; }

bool CResultFileMerge::Run()
{
    EvDebug debug;
    if (!Recover()) return false;
    std::vector<std::string> waiting;
    if (!ListParts(waiting)) return false;
    if (waiting.empty() && !m_markerWritten) {
        debug.DebugLvl(0, kFinalizeFunction, "complete");
        return true;
    }
    m_deadline = time(nullptr) + kWriterDeadlineSeconds;
    while (!waiting.empty())
        if (!TakeReady(waiting)) return false;

    if (m_markerWritten) {
        debug.DebugLvl(4, kFinalizeFunction, "deleting the merge marker '%s'", m_markerPath.c_str());
        if (::unlink(m_markerPath.c_str()) != 0 && errno != ENOENT)
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to delete the merge marker %s",
                                                m_markerPath.c_str()));
        if (!SyncFolder()) return false;
    }
    if (m_result >= 0) {
        const int closed = ::close(m_result);
        m_result = -1;
        if (closed != 0) return FailResultWrite(LastErrno());
    }
    if (m_partFailure.IsError()) return Fail(m_partFailure);
    debug.DebugLvl(0, kFinalizeFunction, "complete");
    return true;
}

bool CResultFileMerge::Recover()
{
    EvDebug debug;
    const int fd = ResultFilePrivate::OpenOwnFile(m_markerPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Cannot read the merge marker %s", m_markerPath.c_str()));
        // What a run that died before its first rename left, if anything.
        (void)::unlink((m_markerPath + ".new").c_str());
        return true;
    }
    std::string text;
    int err = 0;
    for (;;) {
        char block[4096];
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = LastErrno();
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() > kMarkerMaxBytes) {
            err = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (err != 0)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot read the merge marker %s", m_markerPath.c_str()));
    SResultMergeMarker marker;
    if (!ResultFilePrivate::ParseMarker(text, marker))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Unreadable merge marker %s", m_markerPath.c_str()));
    // A result that is gone is made again only where the marker asks for
    // none of its bytes.
    if (!OpenResult(marker.size == 0)) return false;
    struct stat st;
    if (::fstat(m_result, &st) != 0) return FailResultWrite(LastErrno());
    if (static_cast<uint64_t>(st.st_size) < marker.size)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "The result %s is shorter than its merge marker %s records",
                                            m_resultPath.c_str(), m_markerPath.c_str()));
    m_markerWritten = true;
    debug.DebugLvl(0, kFinalizeFunction, "ending the merge that '%s' records", m_markerPath.c_str());
    if (!marker.merged) return Merge(marker.size, marker.writers, -1, false);
    if (static_cast<uint64_t>(st.st_size) > marker.size && !CutTo(marker.size)) return false;
    return DeleteParts(marker.writers);
}

bool CResultFileMerge::ListParts(std::vector<std::string>& writers)
{
    EvDebug debug;
    // The name is compared byte for byte: a wildcard pattern made of it
    // would let a "*" or "?" in it reach the parts of other results.
    CZuDirectory listing;
    m_lastError = listing.Open(m_folder.empty() ? "." : m_folder);
    if (m_lastError.IsError()) return false;
    for (;;) {
        SZuDirEntry entry;
        CZuError step = listing.GetEntry(entry);
        if (FXErrorUtil::IsWin32(step, 18)) {
            m_lastError = CZuError::Success();
            break;
        }
        m_lastError = step;
        if (step.IsError()) break; // kept as the last error; the parts found so far are merged
        const std::string name = entry.m_name.c_str();
        SResultFilePartWriter writer;
        if (!ResultFilePrivate::ReadPartName(name, m_base, writer)) continue;
        const std::string writerText = writer.pidPiece + "-" + writer.threadPiece;
        if (!ResultFilePrivate::IsOwnRegularFile(PartPath(writerText))) {
            debug.DebugLvl(0, kFinalizeFunction, "file '%s' is no regular file of ours with one name, left as it is",
                           name.c_str());
            continue;
        }
        writers.push_back(writerText);
    }
    listing.Close();
    std::sort(writers.begin(), writers.end());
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
            running = ResultFilePrivate::ProcessStillRuns(writer.pid);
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

    // The result is opened, and cut, only once a part is open: a part that
    // cannot be read leaves the result as it was.
    int first = -1;
    size_t at = 0;
    while (at < ready.size() && (first = OpenPart(ready[at])) < 0) ++at;
    if (first < 0) return true;
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(at));
    if (!OpenResult()) {
        ::close(first);
        return false;
    }
    struct stat st;
    if (::fstat(m_result, &st) != 0) {
        ::close(first);
        return FailResultWrite(LastErrno());
    }
    const uint64_t size = m_append || m_markerWritten ? static_cast<uint64_t>(st.st_size) : 0;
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
    if (!m_buffer) m_buffer.reset(new (std::nothrow) char[kCopyBufferSize]);
    if (!m_buffer) {
        if (firstPart >= 0) ::close(firstPart);
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "No copy buffer to merge the parts of %s", m_resultPath.c_str()));
    }
    SResultMergeMarker marker;
    marker.size = size;
    marker.writers = writers;
    if (writeMarker && !WriteMarker(marker)) {
        if (firstPart >= 0) ::close(firstPart);
        return false;
    }
    m_markerWritten = true;
    if (!CutTo(size)) {
        if (firstPart >= 0) ::close(firstPart);
        return false;
    }
    uint64_t offset = size;
    marker.merged = true;
    marker.writers.clear();
    for (size_t i = 0; i < writers.size(); ++i) {
        const int part = i == 0 && firstPart >= 0 ? firstPart : OpenPart(writers[i]);
        if (part < 0) continue;
        const EAppend appended = AppendPart(part, PartPath(writers[i]), offset);
        if (appended == APPEND_WRITE_FAILED) {
            CutTo(size, false); // the marker has the next run cut it too
            return false;
        }
        if (appended == APPENDED) marker.writers.push_back(writers[i]);
    }
    debug.DebugLvl(4, kFinalizeFunction, "syncing '%s'", m_resultPath.c_str());
    if (::fsync(m_result) != 0) {
        const int err = LastErrno();
        CutTo(size, false);
        return FailResultWrite(err);
    }
    marker.size = offset;
    if (!WriteMarker(marker)) return false;
    return DeleteParts(marker.writers);
}

CResultFileMerge::EAppend CResultFileMerge::AppendPart(int part, const std::string& path, uint64_t& offset)
{
    EvDebug debug;
    const uint64_t start = offset;
    debug.DebugLvl(4, kFinalizeFunction, "appending '%s' at byte %llu", path.c_str(),
                   static_cast<unsigned long long>(start));
    for (;;) {
        const ssize_t got = ::read(part, m_buffer.get(), kCopyBufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = LastErrno();
            ::close(part);
            debug.DebugLvl(-1, kFinalizeFunction, "failed to read the file '%s' errno:%d", path.c_str(), err);
            // The part stays for a later run; what of it reached the result goes.
            if (!CutTo(start)) return APPEND_WRITE_FAILED;
            offset = start;
            Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read part file %s", path.c_str()));
            return APPEND_READ_FAILED;
        }
        if (got == 0) break;
        debug.DebugLvl(5, kFinalizeFunction, "writing %lld bytes to '%s'", static_cast<long long>(got),
                       m_resultPath.c_str());
        if (!WriteAll(m_result, m_buffer.get(), static_cast<size_t>(got))) {
            const int err = LastErrno();
            ::close(part);
            FailResultWrite(err);
            return APPEND_WRITE_FAILED;
        }
        offset += static_cast<uint64_t>(got);
    }
    ::close(part);
    return APPENDED;
}

bool CResultFileMerge::DeleteParts(const std::vector<std::string>& writers)
{
    EvDebug debug;
    for (const std::string& writer : writers) {
        const std::string path = PartPath(writer);
        debug.DebugLvl(4, kFinalizeFunction, "deleting part '%s'", path.c_str());
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        // Its bytes are in the result: a later run would merge it again.
        const int err = LastErrno();
        debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", path.c_str(), err);
        Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to delete part file %s", path.c_str()));
    }
    return SyncFolder();
}

bool CResultFileMerge::OpenResult(bool create)
{
    if (m_result >= 0) return true;
    m_result = ResultFilePrivate::OpenOwnFile(m_resultPath, O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0));
    if (m_result >= 0) return true;
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to open source file %s", m_resultPath.c_str()));
}

bool CResultFileMerge::CutTo(uint64_t size, bool report)
{
    EvDebug debug;
    debug.DebugLvl(4, kFinalizeFunction, "cutting '%s' back to %llu bytes", m_resultPath.c_str(),
                   static_cast<unsigned long long>(size));
    if (::ftruncate(m_result, static_cast<off_t>(size)) == 0 &&
        ::lseek(m_result, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size))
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

bool CResultFileMerge::WriteMarker(const SResultMergeMarker& marker)
{
    EvDebug debug;
    const std::string text = ResultFilePrivate::FormatMarker(marker);
    const std::string temporary = m_markerPath + ".new";
    debug.DebugLvl(4, kFinalizeFunction, "writing the merge marker '%s': %s %llu, %zu parts", m_markerPath.c_str(),
                   marker.merged ? "merged" : "taking", static_cast<unsigned long long>(marker.size),
                   marker.writers.size());
    // Never through a name that another user left: created anew, or not at all.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to write the merge marker %s", temporary.c_str()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to write the merge marker %s", temporary.c_str()));
    bool ok = WriteAll(fd, text.data(), text.size());
    if (ok) {
        debug.DebugLvl(5, kFinalizeFunction, "syncing '%s'", temporary.c_str());
        ok = ::fsync(fd) == 0;
    }
    int err = ok ? 0 : LastErrno();
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = LastErrno();
    }
    if (ok) {
        debug.DebugLvl(4, kFinalizeFunction, "renaming '%s' to '%s'", temporary.c_str(), m_markerPath.c_str());
        ok = ::rename(temporary.c_str(), m_markerPath.c_str()) == 0;
        if (!ok) err = LastErrno();
    }
    if (!ok) {
        (void)::unlink(temporary.c_str());
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write the merge marker %s", m_markerPath.c_str()));
    }
    return SyncFolder();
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
        if (::fsync(fd) != 0 && errno != EINVAL) err = LastErrno();
        ::close(fd);
    }
    if (err == 0) return true;
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to sync the folder %s", folder.c_str()));
}
