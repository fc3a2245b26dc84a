// The exclusion of the merges of one result file (see ResultFile.h): one run
// of finalize at a time merges into it, whatever flock answers each run, and
// a forked child keeps no part of a run's lock. Also the process's registry
// of what a forked child must trim (the writer threads, the results whose
// flock a run holds, the claims its runs hold).
//
// A run's lock, step by step (CResultFileMergeLock::Take):
//  1. Where the result stands and its folder answers flock: the result is
//     opened and an exclusive flock is taken on that descriptor, polled
//     while another run holds it.
//     The flock only queues the runs of that file system, so that they do
//     not step back from each other's claims; it excludes no one by itself.
//     A flock on a file that the name no longer leads to (the run before
//     removed the result it made, or the caller took it away) is let go and
//     the result opened again. flock answering ENOLCK, EOPNOTSUPP or ENOSYS
//     is asked again a few times, apart (the kernel out of lock records, or
//     an NFS client's lock service away for a moment, answer so too); when
//     it answers so each time the run goes on without it. Where the result
//     is missing, it is made (mode 0666 less the umask) only under the claim
//     (step 3), which alone excludes then, so that a run that cannot have
//     it leaves none.
//  2. The claim, which every run takes: the run makes an empty file of its
//     own, "<result>.merging.lock.<pid>.<start time>.<16 hex digits>", or
//     the fixed form "<result>.merging.k<19 digits>" where that does not fit
//     the folder (ResultFilePrivate::ShortLockClaimName) (mode
//     0600, O_EXCL; its name is entered in the registry first, so that no run
//     of this process takes it for one whose run has ended), then lists the
//     folder. With no other claim of the caller's own whose holder still runs
//     beside it, the run holds it. Else it removes its claim, waits until
//     those claims are gone, pauses a moment drawn at random (two runs that
//     claimed at once both step back) and claims again. One run never holds
//     while another does, as each lists the folder only once its own claim
//     stands; a run never waits for a flock while it holds a claim, so no two
//     runs wait for each other.
//     A claim of the fixed form is one the earlier versions cannot see (they
//     read the first form only), and where a run of theirs fits its own
//     claim beside it, it would take this run's marker for a killed run's
//     and end it. So a run whose claim is of the fixed form, once its
//     listing finds no other, makes a guard, a file of its own at a marker's
//     name drawn afresh ("<result>.merging.<16 hex digits>") that holds
//     "ResultFile merge guard" and a line end, synced, and
//     lists again: a run of theirs that claimed before the guard stood is
//     seen then (the run steps back, removing its guard), and one that
//     claims later meets the guard, which they refuse as a marker they
//     cannot read (EINVAL; beside another marker, two markers, EEXIST),
//     touching nothing. The guard stands until the run's claim goes (it is
//     removed first); one that a killed run left is removed by the next run
//     of this version that holds the claim.
//  3. Under the claim the result is opened again, made when missing, when its
//     name no longer leads to the file open (the claim's holder before may
//     have removed a result it made and never wrote). A guarded run that
//     finds the result made by another (a refused earlier run may have made
//     it, and removes it as its own) holds it only once no other claim
//     stands and the name still leads to it; else it steps back. Where
//     flock works, an earlier run makes a missing result and locks it
//     before it claims: so a guarded run that opens the result here also
//     takes its flock (without waiting), and where another holds it, steps
//     back and queues on it (step 1).
// A result whose name leaves no room for the claims and markers
// (ResultFilePrivate::CompactNames; only an earlier version's writer left
// parts there, and no earlier version's run can claim it) takes step 1
// alone, the result made when missing in order to be locked, and its flock
// is the lock; where flock answers no locks the run fails with nothing
// touched.
// Waiting in steps 1 and 2 together lasts at most "nResultFileLockWaitSeconds"
// of section "FileSystemAgent" (default 60); then the run fails (EBUSY)
// having touched nothing.
//
// What a claim means and who removes it: a claim stands while its holder
// runs, that is while the process of that id and start time runs
// (FXProcessState::IsGone), and for a claim of this process, told by its file
// name however the folder is spelled, while a run of this process holds it
// (the registry). Its run removes it when it ends, after the result is closed
// (the whole run is under it), trying again a few times; a claim whose
// holder is gone is removed by any run that lists it. What another user puts
// at a claim's name is not the caller's and counts for nothing; a claim's
// name whose look fails counts as a claim that stands, unless the holder its
// name tells is gone (for the fixed form, the process of that id started at
// another time in the low 32 bits, or there is none), which needs no look:
// it is passed over, and swept by a run that can look at it.
// Every wait of steps 1 and 2 (a flock held elsewhere, a flock on a file the
// name no longer leads to, a claim that stands) keeps the one limit, and so
// do the tries at a result's name whose look fails: nothing is made at such
// a name, the tries pause as the waits for the flock do, and at the limit
// the run fails with the look's errno.
//
// What a kill leaves: the kernel lets the flock go with the process; a claim
// stays until the next run of the result lists it (its holder is gone), and
// so does a guard; a result made only to be locked stays, empty, where the
// run was killed before it closed it. A run that fails keeps nothing: its
// claim and guard go (the run fails when it cannot remove them, as the runs
// of other processes would wait for them while this one runs), and a result
// it made and never wrote goes under its claim, also when its look at the
// file it had just made failed; a run that cannot have its claim has made
// none. A result it made and holds open is removed only while it is as
// made and its name leads to it, which, where the look at the name fails,
// a descriptor opened at the name tells; where that cannot be looked at
// either, the empty result stays.
//
// One object serves one run, on one thread.
#pragma once

#include "foundation/FileIdentity.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class CResultFileMergeLock {
public:
    // One listing of the result's folder: the names of the caller's own
    // claims whose holders still run (ReadClaim). False when the folder
    // cannot be listed to its end, with the run's error set.
    using ClaimLister = std::function<bool(std::vector<std::string>& liveClaims)>;

    // lastError: the run's error, which the failures set.
    CResultFileMergeLock(const std::string& resultPath, const std::string& folder, const std::string& base,
                         CZuError& lastError, ClaimLister listClaims);
    // Closes the result (removing nothing) and removes the claim.
    ~CResultFileMergeLock();
    CResultFileMergeLock(const CResultFileMergeLock&) = delete;
    CResultFileMergeLock& operator=(const CResultFileMergeLock&) = delete;

    // Steps 1 to 3 above; true once the run holds its claim with the result
    // open (and, where it works, flocked).
    bool Take();

    // The result, open from Take on (-1 before and once closed), as it was
    // when opened: the file that the markers record, which the merge never
    // replaces.
    int Result() const { return m_result; }
    uint64_t ResultIno() const { return m_resultIno; }
    // The result was made by this run, to lock it.
    bool ResultMade() const { return m_resultMade; }

    // Closes the result, and with it the flock. A result this run made only
    // to lock it, still as empty as it was made, is removed first when
    // untouched (the run neither cut nor appended to it, nor wrote a marker
    // recording it), and only while the claim is held. The close's answer.
    int CloseResult(bool untouched);
    // Removes the run's claim, if it holds one, trying again a few times:
    // false when it stays (reported as the run's error when asked). Before
    // a claim that stays is let go, beforeLetGo runs while it still holds.
    bool Release(bool report, const std::function<void()>& beforeLetGo = nullptr);

    // What an entry of the result's folder is to the claims: no claim's
    // name, a name of one that is not the caller's own regular file (counts
    // for nothing), one gone since it was listed, one whose holder still
    // runs, one whose holder is gone (to be swept). One whose look fails
    // (an errno other than ENOENT) stands, unless its name proves its holder
    // gone (Gone then): the run steps back from it and looks again within
    // its limit.
    enum class EClaim { NotAClaim, NotOurs, Gone, Stands, Ended };
    static EClaim ReadClaim(const std::string& entryName, const std::string& base, const std::string& path);

    // The guard of a run whose claim is of the fixed form (see above), ""
    // when it has none.
    const std::string& GuardPath() const { return m_guardPath; }

private:
    // Claims and opens the result under the claim: held, failed, or stepped
    // back to queue on the result's flock (Take's loop).
    enum class EHeld { Held, Failed, Queue };
    EHeld ClaimAndOpen(const struct timespec& start, uint64_t seconds);
    // Under the claim: the empty file of the caller's own at the result's
    // name that this run's create may have made before its look at it
    // failed (m_resultMaybeMade).
    void RemoveUnseenResult();
    bool Claim(const struct timespec& start, uint64_t seconds);
    // The claims that stand beside the run's own, by path; false (the claim
    // released) when the folder cannot be listed.
    bool OtherClaims(std::vector<std::string>& others);
    // The guard of a claim of the fixed form: a file of the run's own at a
    // marker's name drawn afresh, holding ResultFilePrivate::GuardText.
    bool MakeGuard();
    bool TimedOut(const struct timespec& start, uint64_t seconds, const std::string& heldBy);
    // Through the registry of what a forked child must close; made when
    // missing if create is asked (else ENOENT).
    bool OpenResult(bool create);
    // Whether the result's name leads to the file open: Unknown when the
    // look fails (lookErr its errno).
    enum class ENamed { Same, Elsewhere, Unknown };
    ENamed ResultNamed(int& lookErr) const;
    bool ResultStillNamed() const;
    // After a look at the result's name failed with err: a pause as between
    // the tries for its flock, or, once the limit is reached, false with
    // that errno as the run's error.
    bool LookAgain(const struct timespec& start, uint64_t seconds, int err);
    // The result this run made and holds open, while still as made: removed
    // before a run that fails lets it go.
    void RemoveMadeResult();
    std::string PathOf(const std::string& name) const;
    bool Fail(const CZuError& error);

    const std::string m_resultPath;
    const std::string m_folder;
    const std::string m_base;
    // No claim: the result's flock alone (ResultFilePrivate::CompactNames).
    const bool m_compact;
    CZuError& m_lastError;
    const ClaimLister m_listClaims;
    int m_result;
    uint64_t m_resultIno;
    uint64_t m_resultDevice;
    // The run holds its claim (m_claimPath, set from its making on).
    bool m_claimed;
    std::string m_claimPath;
    std::string m_guardPath;
    // The result was made by this run, as m_made tells it. m_resultMaybeMade:
    // the last open of the result failed after its create may have made it.
    bool m_resultMade;
    bool m_resultMaybeMade;
    FXFileIdentity m_made;
};
