#include "platform/Unix/ResultFileMergeLock.h"

#include "config/PlatformInfo.h"
#include "foundation/ProcessState.h"
#include "foundation/RandomDraw.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"
#include "platform/Unix/ResultFilePrivate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a forked child must not inherit as it stands: the writer threads of
// this process (the child keeps only the thread that forked, the one thread
// it has) and the descriptors of the results whose flock a run of this
// process holds (a child's copy would share the lock with the run and keep
// it for as long as the child lives, so the child closes its copies at
// once); and the claims that runs of this process hold where there are no
// locks (the child holds none). The lock is held across fork, so that the
// child never inherits it held by a thread that does not exist there, and a
// descriptor is opened and closed under it, so that no fork ever sees one
// that is not listed yet or no longer is.
class CForkRegistry {
public:
    static CForkRegistry& Instance()
    {
        // Never destroyed: threads may still end, and leave, while the
        // process runs its exit handlers.
        static CForkRegistry* s_registry = new CForkRegistry();
        return *s_registry;
    }

    void EnterThread(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.insert(id);
    }
    void LeaveThread(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.erase(id);
    }
    bool HoldsThread(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads.count(id) != 0;
    }

    // The caller's own regular file at path, made (made set) when missing
    // and create is asked, with the mode that the process's umask leaves of 0666, as readers of
    // the result expect it. A run that made one only to lock it may remove
    // it between the two opens: then it is made again.
    // maybeMade: the create failed in a way that may have left the file it
    // made (its look at it failed), which the caller then removes.
    int OpenHeld(const std::string& path, int flags, bool create, struct stat& st, bool& made, bool& maybeMade)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int fd = -1;
        maybeMade = false;
        made = false;
        if (!create) {
            fd = FXRegularFile::OpenOwn(path, flags & ~O_CREAT, 0, st);
            if (fd >= 0) m_fds.insert(fd);
            return fd;
        }
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            made = false;
            fd = FXRegularFile::Open(path, flags | O_CREAT | O_EXCL, 0666, st);
            if (fd >= 0)
                made = true;
            else if (errno == EEXIST)
                fd = FXRegularFile::OpenOwn(path, flags & ~O_CREAT, 0, st);
            else if (errno != ENOENT)
                maybeMade = true;
            if (fd < 0 && errno != ENOENT) break;
        }
        if (fd >= 0) m_fds.insert(fd);
        return fd;
    }
    int CloseHeld(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fds.erase(fd);
        return ::close(fd);
    }

    // A claim by its file name, which holds a draw of its own: the runs of
    // one result may spell its folder differently ("dir", "dir/.").
    void EnterClaim(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_claims.insert(name);
    }
    void LeaveClaim(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_claims.erase(name);
    }
    bool HoldsClaim(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_claims.count(name) != 0;
    }

private:
    CForkRegistry() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    static void BeforeFork() { Instance().m_lock.lock(); }
    static void AfterForkInParent() { Instance().m_lock.unlock(); }
    static void AfterForkInChild()
    {
        CForkRegistry& registry = Instance();
        const uint64_t self = ResultFileWriterRegistry::CallingThreadId();
        const bool entered = registry.m_threads.count(self) != 0;
        registry.m_threads.clear();
        if (entered) registry.m_threads.insert(self);
        for (const int fd : registry.m_fds) ::close(fd);
        registry.m_fds.clear();
        registry.m_claims.clear();
        registry.m_lock.unlock();
    }

    std::mutex m_lock;
    std::set<uint64_t> m_threads;
    std::set<int> m_fds;
    std::set<std::string> m_claims;
};

// Runs when its thread ends (pthread_exit, a return from the thread's
// function, or exit on the main thread) and takes the thread out again.
struct SThreadExitHook {
    bool entered = false;
    uint64_t id = 0;
    ~SThreadExitHook()
    {
        if (entered) CForkRegistry::Instance().LeaveThread(id);
    }
};
thread_local SThreadExitHook t_exitHook;

} // namespace

void ResultFileWriterRegistry::EnterCallingThread()
{
    if (t_exitHook.entered) return;
    t_exitHook.id = CallingThreadId();
    CForkRegistry::Instance().EnterThread(t_exitHook.id);
    t_exitHook.entered = true;
}

bool ResultFileWriterRegistry::HoldsThread(uint64_t threadId) { return CForkRegistry::Instance().HoldsThread(threadId); }

uint64_t ResultFileWriterRegistry::CallingThreadId() { return static_cast<uint64_t>(pthread_self()); }

namespace {

const char* const kFinalizeFunction = "ResultFile::finalize";
// A run waits for the run that holds the result's lock as long as it would
// wait for a part's writer, unless the setting says otherwise.
const char* const kLockWaitSetting = "nResultFileLockWaitSeconds";
const uint64_t kLockWaitSeconds = 60;
const long kLockPollMilliseconds = 20;
// Tries at removing a run's claim before the run fails for it.
const int kClaimRemovals = 3;
// Answers of no locks in a row before a run goes on without the flock.
const int kNoLockAnswers = 3;
// Names are drawn again when one is taken; a few draws only ever meet a name
// someone planted on purpose.
const int kNameDraws = 8;

int LastErrno() { return errno != 0 ? errno : EIO; }

// What flock answers where the file system keeps no locks.
bool NoLocks(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

void PauseMilliseconds(long milliseconds)
{
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// flock's answer: 0, or its errno. One answer of no locks is no proof of a
// file system without them (the kernel may be out of lock records, or an
// NFS client's lock service away for a moment): it is asked again, apart,
// before that answer stands.
int FlockAnswer(int fd, int operation)
{
    for (int answers = 1;; ++answers) {
        if (::flock(fd, operation) == 0) return 0;
        const int err = LastErrno();
        if (err == EINTR) {
            --answers;
            continue;
        }
        if (!NoLocks(err) || answers >= kNoLockAnswers) return err;
        PauseMilliseconds(kLockPollMilliseconds);
    }
}

// The holder of the claim of that file name still runs: for a claim of
// this process (the same id and start time), while a run of it holds the
// claim.
// startMask: the bits of the start time that the name carries.
// A start time of 0 is one its holder could not read: not told, in either
// form, so that only the process id tells.
bool ClaimHolderRuns(pid_t pid, uint64_t startTime, uint64_t startMask, const std::string& name)
{
    if (pid == getpid())
        return (startTime == 0 || startTime == (FXProcessState::StartTime(pid) & startMask)) &&
               CForkRegistry::Instance().HoldsClaim(name);
    if (startMask == UINT64_MAX || startTime == 0) return !FXProcessState::IsGone(pid, startTime);
    if (FXProcessState::IsGone(pid)) return false;
    // A start time that cannot be read is no proof of another process.
    const uint64_t now = FXProcessState::StartTime(pid);
    return now == 0 || (now & startMask) == startTime;
}

// The empty file this run made and holds open (held), removed at path only
// while it is still as made and the name still leads to it. Where the look
// at the name fails, a descriptor opened at the name now tells where it
// leads, as the look would have just before the unlink: so a name whose
// looks fail while its descriptors answer keeps no file of the run's.
FXRegularFile::ERemoveOwn RemoveHeld(int held, const std::string& path, const FXFileIdentity& made)
{
    const auto asMade = [&made](const struct stat& st) {
        return st.st_size == 0 && FXFileIdentity::FromStatus(st).SameUnchanged(made);
    };
    const FXRegularFile::ERemoveOwn removed =
        FXRegularFile::RemoveOwn(path, [&asMade](int, const struct stat& st) { return asMade(st); });
    if (removed != FXRegularFile::ERemoveOwn::Failed) return removed;
    const int lookErr = LastErrno();
    struct stat own;
    if (held < 0 || ::fstat(held, &own) != 0 || !asMade(own)) {
        errno = lookErr;
        return removed;
    }
    const int named = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (named < 0) {
        if (errno == ENOENT) return FXRegularFile::ERemoveOwn::Gone;
        errno = lookErr;
        return removed;
    }
    struct stat there;
    FXRegularFile::ERemoveOwn outcome = FXRegularFile::ERemoveOwn::Removed;
    int err = 0;
    if (::fstat(named, &there) != 0) {
        outcome = FXRegularFile::ERemoveOwn::Failed;
        err = lookErr;
    } else if (there.st_dev != own.st_dev || there.st_ino != own.st_ino) {
        outcome = FXRegularFile::ERemoveOwn::NotOwn;
        err = ESTALE;
    } else if (FXSystemCall::Unlink(path.c_str()) != 0) {
        err = LastErrno();
        outcome = err == ENOENT ? FXRegularFile::ERemoveOwn::Gone : FXRegularFile::ERemoveOwn::Failed;
    }
    ::close(named);
    errno = err;
    return outcome;
}

} // namespace

CResultFileMergeLock::CResultFileMergeLock(const std::string& resultPath, const std::string& folder,
                                           const std::string& base, CZuError& lastError, ClaimLister listClaims)
    : m_resultPath(resultPath),
      m_folder(folder),
      m_base(base),
      m_compact(ResultFilePrivate::CompactNames(resultPath)),
      m_lastError(lastError),
      m_listClaims(std::move(listClaims)),
      m_result(-1),
      m_resultIno(0),
      m_resultDevice(0),
      m_claimed(false),
      m_resultMade(false),
      m_resultMaybeMade(false)
{
}

CResultFileMergeLock::~CResultFileMergeLock()
{
    (void)CloseResult(false);
    (void)Release(false);
}

std::string CResultFileMergeLock::PathOf(const std::string& name) const
{
    if (m_folder.empty()) return name;
    std::string path = m_folder;
    (void)CZuPath::Append(path, name); // never fails
    return path;
}

bool CResultFileMergeLock::Fail(const CZuError& error)
{
    m_lastError = error;
    return false;
}

CResultFileMergeLock::EClaim CResultFileMergeLock::ReadClaim(const std::string& entryName, const std::string& base,
                                                             const std::string& path)
{
    pid_t holder = 0;
    uint64_t holderStart = 0;
    uint64_t startMask = 0;
    if (!ResultFilePrivate::ReadLockClaimName(entryName, base, holder, holderStart, &startMask))
        return EClaim::NotAClaim;
    switch (ResultFilePrivate::LookAtOwn(path)) {
    case ResultFilePrivate::ELook::Own:
        break;
    case ResultFilePrivate::ELook::NotOwn:
        return EClaim::NotOurs;
    case ResultFilePrivate::ELook::Gone:
        return EClaim::Gone;
    case ResultFilePrivate::ELook::Failed:
        // What a look that fails hides may be a live claim: taken for
        // none, two runs would hold at once where there are no locks. A
        // holder that its name proves gone holds nothing, whatever stands
        // there: passed over, and swept once it can be looked at.
        if (ClaimHolderRuns(holder, holderStart, startMask, entryName)) return EClaim::Stands;
        EvDebug().DebugLvl(0, kFinalizeFunction, "the claim '%s' of a run that has ended cannot be looked at, passed over",
                           path.c_str());
        return EClaim::Gone;
    }
    return ClaimHolderRuns(holder, holderStart, startMask, entryName) ? EClaim::Stands : EClaim::Ended;
}

bool CResultFileMergeLock::Take()
{
    EvDebug debug;
    uint64_t seconds = kLockWaitSeconds;
    if (KXPlatformInfo::getNumber("FileSystemAgent", kLockWaitSetting, &seconds) != 0 && seconds > 86400)
        seconds = 86400;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool told = false;
    for (;;) {
        if (m_result < 0) {
            // A missing result is made only under the claim, so that a run
            // that cannot have it leaves none; the claim alone excludes
            // then, as where there are no locks. A name that cannot be
            // looked at is no missing one: nothing is made at it, and the
            // look is tried again.
            struct stat there;
            if (::lstat(m_resultPath.c_str(), &there) != 0) {
                if (errno != ENOENT) {
                    if (!LookAgain(start, seconds, LastErrno())) return false;
                    continue;
                }
                if (!m_compact) {
                    const EHeld held = ClaimAndOpen(start, seconds);
                    if (held != EHeld::Queue) return held == EHeld::Held;
                    continue;
                }
            }
            // Only a result that stands is opened to be locked (one gone
            // since the look is looked at again), unless the flock is all
            // there is.
            if (!OpenResult(m_compact)) {
                if (LastErrno() == ENOENT && !m_compact) continue;
                return false;
            }
        }
        // Each run opens the result anew: flock then queues the runs of
        // other threads of this process as well as those of other processes.
        const int err = FlockAnswer(m_result, LOCK_EX | LOCK_NB);
        if (err == 0) {
            // While this run waited, the run before it may have removed a
            // result it made and never wrote, or its caller taken the result
            // away: a lock on a file no longer at the name queues no one.
            int lookErr = 0;
            const ENamed named = ResultNamed(lookErr);
            if (named == ENamed::Same && m_compact) {
                m_claimed = true;
                return true;
            }
            if (named == ENamed::Same) {
                const EHeld held = ClaimAndOpen(start, seconds);
                if (held != EHeld::Queue) return held == EHeld::Held;
                continue;
            }
            // A look that fails tells neither: the file stays open, locked,
            // and is looked at again.
            if (named == ENamed::Unknown) {
                if (!LookAgain(start, seconds, lookErr)) {
                    RemoveMadeResult();
                    return false;
                }
                continue;
            }
            (void)CloseResult(false);
            if (TimedOut(start, seconds, std::string())) return false;
            continue;
        }
        // No locks, as far as flock tells it: the claim alone excludes, and
        // where there is none, nothing does.
        if (NoLocks(err) && m_compact) {
            RemoveMadeResult();
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err,
                                                "Cannot lock the result %s for its merge: its name leaves no room for "
                                                "a claim",
                                                m_resultPath.c_str()));
        }
        if (NoLocks(err)) {
            const EHeld held = ClaimAndOpen(start, seconds);
            if (held != EHeld::Queue) return held == EHeld::Held;
            continue;
        }
        if (err != EWOULDBLOCK)
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot lock the result %s for its merge", m_resultPath.c_str()));
        if (TimedOut(start, seconds, std::string())) return false;
        if (!told) {
            debug.DebugLvl(0, kFinalizeFunction, "waiting for the merge lock on '%s'", m_resultPath.c_str());
            told = true;
        }
        PauseMilliseconds(kLockPollMilliseconds);
    }
}

CResultFileMergeLock::EHeld CResultFileMergeLock::ClaimAndOpen(const struct timespec& start, uint64_t seconds)
{
    for (;;) {
        if (!Claim(start, seconds)) return EHeld::Failed;
        // The claim's holder before this run may have removed a result it
        // made and never wrote while this run waited: the result is opened
        // again, made when missing, now that no other run merges.
        if (m_result >= 0 && ResultStillNamed()) return EHeld::Held;
        (void)CloseResult(false);
        if (!OpenResult(true)) {
            if (m_resultMaybeMade) RemoveUnseenResult();
            return EHeld::Failed;
        }
        // An earlier version's run where flock works makes a missing result
        // and locks it before it claims; refused by the guard, it takes that
        // file away again while it is still empty, whatever this run began
        // in it. So a guarded run holds the result it opens here under its
        // flock too, where flock works: held by another, it steps back and
        // queues on it.
        if (!m_guardPath.empty()) {
            int err = 0;
            do
                err = ::flock(m_result, LOCK_EX | LOCK_NB) == 0 ? 0 : LastErrno();
            while (err == EINTR);
            if (err == EWOULDBLOCK) {
                (void)CloseResult(true);
                return Release(true) ? EHeld::Queue : EHeld::Failed;
            }
            if (err != 0 && !NoLocks(err)) {
                (void)CloseResult(true);
                (void)Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot lock the result %s for its merge",
                                                   m_resultPath.c_str()));
                return EHeld::Failed;
            }
        }
        if (m_guardPath.empty() || m_resultMade) return EHeld::Held;
        // A run of an earlier version that claimed after this run's listing
        // may have made the result it found missing: refused by the guard,
        // it removes that file again, and this run would merge into a file
        // of no name. Such a run's claim stands until it has removed it, so
        // once no other claim stands and the name still leads to the file
        // open, it is no such run's.
        std::vector<std::string> others;
        if (!OtherClaims(others)) return EHeld::Failed;
        if (others.empty() && ResultStillNamed()) return EHeld::Held;
        (void)CloseResult(false);
        if (!Release(true)) return EHeld::Failed;
        PauseMilliseconds(1 + static_cast<long>(FXRandomDraw::Next() % static_cast<uint64_t>(kLockPollMilliseconds)));
        if (TimedOut(start, seconds, std::string())) return EHeld::Failed;
    }
}

void CResultFileMergeLock::RemoveUnseenResult()
{
    // Under the claim no other run makes the result or merges into it: an
    // empty file of the caller's own there is the one this run's create
    // made before its look at it failed.
    EvDebug debug;
    debug.DebugLvl(4, kFinalizeFunction, "removing '%s', which this run may have made and could not look at",
                   m_resultPath.c_str());
    if (FXRegularFile::RemoveOwn(m_resultPath, [](int, const struct stat& st) { return st.st_size == 0; }) ==
        FXRegularFile::ERemoveOwn::Failed)
        debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", m_resultPath.c_str(), LastErrno());
    m_resultMaybeMade = false;
}

bool CResultFileMergeLock::TimedOut(const struct timespec& start, uint64_t seconds, const std::string& heldBy)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited < static_cast<int64_t>(seconds) * 1000) return false;
    Fail(FXErrorUtil::ErrorErrNo(FXLOC, EBUSY, "Another merge of %s holds it%s: not had within %llu seconds, "
                                               "nothing was touched",
                                 m_resultPath.c_str(), heldBy.c_str(), static_cast<unsigned long long>(seconds)));
    return true;
}

bool CResultFileMergeLock::OpenResult(bool create)
{
    struct stat st;
    bool made = false;
    m_result =
        CForkRegistry::Instance().OpenHeld(m_resultPath, O_WRONLY | O_CLOEXEC, create, st, made, m_resultMaybeMade);
    if (m_result < 0)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to open source file %s", m_resultPath.c_str()));
    // The file that the markers record: the merge never replaces it.
    m_resultIno = static_cast<uint64_t>(st.st_ino);
    m_resultDevice = static_cast<uint64_t>(st.st_dev);
    m_resultMade = made;
    m_made = FXFileIdentity::FromStatus(st);
    return true;
}

CResultFileMergeLock::ENamed CResultFileMergeLock::ResultNamed(int& lookErr) const
{
    struct stat named;
    if (::lstat(m_resultPath.c_str(), &named) != 0) {
        if (errno == ENOENT) return ENamed::Elsewhere;
        lookErr = LastErrno();
        return ENamed::Unknown;
    }
    return static_cast<uint64_t>(named.st_ino) == m_resultIno && static_cast<uint64_t>(named.st_dev) == m_resultDevice
               ? ENamed::Same
               : ENamed::Elsewhere;
}

bool CResultFileMergeLock::ResultStillNamed() const
{
    int lookErr = 0;
    return ResultNamed(lookErr) == ENamed::Same;
}

bool CResultFileMergeLock::LookAgain(const struct timespec& start, uint64_t seconds, int err)
{
    if (TimedOut(start, seconds, std::string())) {
        EvDebug().DebugLvl(-1, kFinalizeFunction, "cannot look at the file '%s' errno:%d", m_resultPath.c_str(), err);
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err,
                                            "Cannot look at the result %s: its merge was not begun within %llu "
                                            "seconds, nothing was touched",
                                            m_resultPath.c_str(), static_cast<unsigned long long>(seconds)));
    }
    PauseMilliseconds(kLockPollMilliseconds);
    return true;
}

void CResultFileMergeLock::RemoveMadeResult()
{
    if (m_result < 0 || !m_resultMade) return;
    // The file this run made, still empty, under its flock: no run merges
    // into it before it is let go. Its name cannot be looked at: where a
    // descriptor opened at it cannot be looked at either, the file stays as
    // a result merged into by none, which the next run takes as it is.
    const CZuError failure = m_lastError;
    if (RemoveHeld(m_result, m_resultPath, m_made) == FXRegularFile::ERemoveOwn::Failed)
        EvDebug().DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", m_resultPath.c_str(),
                           LastErrno());
    m_lastError = failure;
}

int CResultFileMergeLock::CloseResult(bool untouched)
{
    if (m_result < 0) return 0;
    // Made only to be locked, and still empty as it was made. What the
    // run read of it right after it made it is no proof that no run merged
    // into it: another run may have opened it, locked it and merged into it
    // before that look, so that it records the other run's bytes. Removed
    // only while the claim is held, or another run could be merging into it
    // unnamed.
    if (m_claimed && m_resultMade && untouched && m_made.size == 0) {
        EvDebug().DebugLvl(4, kFinalizeFunction, "removing '%s', made only to be locked", m_resultPath.c_str());
        (void)RemoveHeld(m_result, m_resultPath, m_made);
    }
    const int closed = CForkRegistry::Instance().CloseHeld(m_result);
    m_result = -1;
    m_resultMade = false;
    return closed;
}

bool CResultFileMergeLock::Claim(const struct timespec& start, uint64_t seconds)
{
    EvDebug debug;
    const pid_t self = getpid();
    const uint64_t startTime = FXProcessState::StartTime(self);
    const size_t nameMax = ResultFilePrivate::NameMaxOf(m_folder);
    debug.DebugLvl(4, kFinalizeFunction, "claiming '%s' for its merge", m_resultPath.c_str());
    bool told = false;
    for (;;) {
        // Listed as held before it exists, so that no run of this process
        // takes it for one whose run has ended.
        std::string name;
        std::string path;
        int fd = -1;
        bool fixed = false;
        for (int draw = 0; draw < kNameDraws && fd < 0; ++draw) {
            // The form the earlier versions read, where it fits, so that
            // their runs step back from it too; else the form of a fixed
            // length, which every name a part is written for leaves room
            // for.
            const uint64_t drawn = FXRandomDraw::Next();
            name = ResultFilePrivate::LockClaimName(m_base, self, startTime, drawn);
            path = PathOf(name);
            fixed = name.size() > nameMax || path.size() >= PATH_MAX;
            if (fixed) {
                name = ResultFilePrivate::ShortLockClaimName(m_base, self, startTime, drawn);
                path = PathOf(name);
            }
            CForkRegistry::Instance().EnterClaim(name);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) CForkRegistry::Instance().LeaveClaim(name);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0)
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Cannot claim %s for its merge by %s",
                                                m_resultPath.c_str(), path.c_str()));
        ::close(fd);
        m_claimPath = path;
        std::vector<std::string> others;
        if (!OtherClaims(others)) return false;
        // A claim of the fixed form is one the earlier versions cannot see,
        // and a run of theirs whose claim fits beside it would take this
        // run's marker for a killed run's. Before the run touches anything
        // it puts a guard where they look for markers, which they refuse,
        // and lists again: a run of theirs that claimed before the guard
        // stood is listed now, and one that claims later meets it.
        if (others.empty() && fixed && !(MakeGuard() && OtherClaims(others))) {
            (void)Release(false);
            return false;
        }
        if (others.empty()) {
            m_claimed = true;
            return true;
        }
        if (!Release(true)) return false;
        if (!told) {
            debug.DebugLvl(0, kFinalizeFunction, "waiting for the merge lock '%s'", others.front().c_str());
            told = true;
        }
        for (;;) {
            others.erase(std::remove_if(others.begin(), others.end(),
                                        [this](const std::string& other) {
                                            return ReadClaim(CZuPath::GetBaseName(other), m_base, other) != EClaim::Stands;
                                        }),
                         others.end());
            if (others.empty()) break;
            if (TimedOut(start, seconds, " (" + others.front() + ")")) return false;
            PauseMilliseconds(kLockPollMilliseconds);
        }
        // Two runs that stepped back from each other try again apart.
        PauseMilliseconds(1 + static_cast<long>(FXRandomDraw::Next() % static_cast<uint64_t>(kLockPollMilliseconds)));
        if (TimedOut(start, seconds, std::string())) return false;
    }
}

bool CResultFileMergeLock::OtherClaims(std::vector<std::string>& others)
{
    others.clear();
    std::vector<std::string> stand;
    if (!m_listClaims(stand)) {
        (void)Release(false);
        return false;
    }
    for (const std::string& name : stand)
        if (PathOf(name) != m_claimPath) others.push_back(PathOf(name));
    return true;
}

bool CResultFileMergeLock::MakeGuard()
{
    // No marker of any version, which the earlier versions refuse, touching
    // nothing, as long as it stands. Synced, so that a crash leaves no
    // empty marker, which every version refuses.
    std::string path;
    int fd = -1;
    for (int draw = 0; draw < kNameDraws && fd < 0; ++draw) {
        path = PathOf(ResultFilePrivate::DrawnMarkerName(m_base));
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0) m_guardPath = path;
    const std::string& text = ResultFilePrivate::GuardText();
    const bool written =
        fd >= 0 && ResultFilePrivate::WriteAll(fd, text.data(), text.size()) && FXSystemCall::Fsync(fd) == 0;
    const int err = LastErrno();
    if (fd >= 0) ::close(fd);
    if (!written)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot claim %s for its merge by %s", m_resultPath.c_str(),
                                            path.c_str()));
    EvDebug().DebugLvl(4, kFinalizeFunction, "guarding the merge of '%s' by '%s'", m_resultPath.c_str(), path.c_str());
    return true;
}

bool CResultFileMergeLock::Release(bool report, const std::function<void()>& beforeLetGo)
{
    if (m_claimPath.empty()) return true;
    // A claim left behind while this process runs makes the runs of other
    // processes wait for it until their limit, and a guard left behind
    // makes the earlier versions' runs refuse the result until a run of
    // this version sweeps it: tried again before the run gives up. What
    // stands there that is not the caller's own is no claim to anyone
    // (NotOwn). The guard goes first: it stands only under the claim.
    const std::function<bool(int, const struct stat&)> isGuard = [](int, const struct stat& st) {
        return static_cast<size_t>(st.st_size) <= ResultFilePrivate::GuardText().size();
    };
    std::string stays;
    int err = 0;
    for (std::string* held : {&m_guardPath, &m_claimPath}) {
        if (held->empty()) continue;
        FXRegularFile::ERemoveOwn deleted = FXRegularFile::ERemoveOwn::Failed;
        for (int attempt = 0; attempt < kClaimRemovals && deleted == FXRegularFile::ERemoveOwn::Failed; ++attempt) {
            if (attempt > 0) PauseMilliseconds(kLockPollMilliseconds);
            deleted = FXRegularFile::RemoveOwn(*held, held == &m_guardPath ? isGuard : nullptr);
        }
        if (deleted != FXRegularFile::ERemoveOwn::Failed || !stays.empty()) continue;
        err = LastErrno();
        stays = *held;
        EvDebug().DebugLvl(-1, kFinalizeFunction, "failed to delete the claim '%s' errno:%d", held->c_str(), err);
    }
    // Written while the claim still holds.
    if (!stays.empty() && beforeLetGo) beforeLetGo();
    // Swept by the next run of this process that lists it, once it is no
    // longer listed as held.
    CForkRegistry::Instance().LeaveClaim(CZuPath::GetBaseName(m_claimPath));
    m_claimPath.clear();
    m_guardPath.clear();
    m_claimed = false;
    if (stays.empty()) return true;
    if (!report) return false;
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err,
                                        "Cannot remove the claim %s on %s: the runs of other processes wait for it "
                                        "while this one runs",
                                        stays.c_str(), m_resultPath.c_str()));
}
