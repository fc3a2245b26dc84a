// What ResultFile keeps to itself: the process's registry of writer threads
// (kept with the merge's lock, ResultFileMergeLock.h, as a forked child trims
// both), the reading of a part's name back into its writer, the checks of
// whether that writer still runs, the opening of the caller's own files, the
// merge marker and the merge itself.
#pragma once

#include "foundation/FileIdentity.h"
#include "foundation/ZuError.h"
#include "platform/Unix/ResultFileMarker.h"
#include "platform/Unix/ResultFileMergeLock.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The threads of this process that opened a part and have not ended. A thread
// enters when it opens a part and leaves through a hook that runs when it
// ends, so a thread id read out of a file name is only ever compared with the
// ids of live threads and is never handed to a thread call. A forked child
// starts with the registry of the thread that forked (the only thread it has).
class ResultFileWriterRegistry {
public:
    static void EnterCallingThread();
    static bool HoldsThread(uint64_t threadId);
    static uint64_t CallingThreadId();
};

// The writer of a part as its name tells it: "<pid>-<thread id>" after the
// result file's name and ".", both in decimal as the writers print them (no
// sign, no leading zero), the process id within 1..INT32_MAX (0 and values
// that wrap to -1 would make the probes reach other processes).
struct SResultFilePartWriter {
    std::string pidPiece;
    std::string threadPiece;
    pid_t pid = 0;
    uint64_t threadId = 0;
};

class ResultFilePrivate {
public:
    // "<pid>-<thread id>" exactly: true with the writer filled.
    static bool ReadWriter(const std::string& text, SResultFilePartWriter& writer);
    // The entry is named as a part of the result whose file name is base.
    static bool ReadPartName(const std::string& entryName, const std::string& base, SResultFilePartWriter& writer);

    // Digits only, no sign, no spaces, within the maximum; false otherwise.
    static bool ParseDecimal(const std::string& text, uint64_t maximum, uint64_t& value);

    // Another thread of this process that is still in the registry.
    static bool ThreadStillRuns(uint64_t threadId);

    // Opens a file of the caller's own where others may plant names: never
    // through a link, never blocking on a FIFO, created with mode 0600, and
    // only a regular file with one name that the caller's user owns. The
    // descriptor blocks again once open. -1 with errno: the open's own, or
    // EINVAL (no regular file), EMLINK (more than one name) or EPERM
    // (another owner). A file is never truncated here. st, when given, gets
    // what the open file was found to be.
    static int OpenOwnFile(const std::string& path, int flags, struct stat* st = nullptr);
    // The same test on a name without opening it (lstat). Only ENOENT
    // tells that nothing stands there: a look that fails otherwise (EIO,
    // ENOMEM, EOVERFLOW, ESTALE) is no answer, errno set.
    enum class ELook { Own, NotOwn, Gone, Failed };
    static ELook LookAtOwn(const std::string& path);

    // What a part or the result is now: FXFileIdentity::Read with the
    // generation. -1 with errno.
    static int IdentityOf(int fd, FXFileIdentity& identity, struct stat* st = nullptr);

    // Writes it all, or false with errno (EIO for a write of no bytes).
    static bool WriteAll(int fd, const char* data, size_t length);

    // The texts and names below are defined with the marker
    // (ResultFileMarker.cpp).
    static std::string FormatMarker(const SResultMergeMarker& marker);
    // False for anything but a whole marker of either version, and for one
    // that lists a part twice.
    static bool ParseMarker(const std::string& text, SResultMergeMarker& marker);

    // The names beside the result whose file name is base: a marker,
    // "<base>.merging.<16 hex digits>" (or "<base>.merging" of version 1),
    // and the temporary name a marker is written to first,
    // "<base>.merging.<16 other hex digits>.new" ("<base>.merging.new");
    // compact (see CompactNames): "<base>.m<12 hex digits>" and that name
    // and ".new".
    static bool IsMarkerName(const std::string& entryName, const std::string& base, bool compact = false);
    static bool IsMarkerTemporaryName(const std::string& entryName, const std::string& base, bool compact = false);
    // The whole text of a guard (CResultFileMergeLock), "ResultFile merge
    // guard" and a line end: no marker of any version.
    static const std::string& GuardText();
    // A marker's name drawn afresh, with the suffix (a temporary's, or none).
    static std::string DrawnMarkerName(const std::string& base, const char* suffix = "", bool compact = false);

    // The name of a run's claim on the result where the file system has no
    // locks: "<base>.merging.lock.<pid>.<start time>.<16 hex digits>", the
    // process id and start time (FXProcessState::StartTime) of the process
    // that holds it and a draw of its own. True with the holder filled when
    // the entry is named so.
    static std::string LockClaimName(const std::string& base, pid_t pid, uint64_t startTime, uint64_t draw);
    // The same of a fixed length, for a name whose claim of that form would
    // not fit: "<base>.merging.k" and 19 digits of 5 bits ("0"-"9", "a"-"v"):
    // 7 of the process id, 7 of the low 32 bits of its start time and 5 of a
    // draw of 25 bits.
    static std::string ShortLockClaimName(const std::string& base, pid_t pid, uint64_t startTime, uint64_t draw);
    // Either form. startMask, when given, gets the bits of the start time
    // that the name carries (all, or the low 32).
    static bool ReadLockClaimName(const std::string& entryName, const std::string& base, pid_t& pid,
                                  uint64_t& startTime, uint64_t* startMask = nullptr);

    // The most that the names the merge makes beside the result add to its
    // file name: a marker's temporary, and a claim of the fixed form.
    static constexpr size_t kMergeNameRoom = 29;
    // The longest file name the folder takes (NAME_MAX where it does not
    // tell a shorter one).
    static size_t NameMaxOf(const std::string& folder);
    // Every name the merges of the result make (room bytes added to its
    // file name at most) fits its folder, as a file name and as a whole
    // path.
    static bool MergeNamesFit(const std::string& resultPath, size_t room = kMergeNameRoom);
    // The result's file name (its whole path aside) leaves no room for
    // those names, as only an earlier version's writer may have written its
    // parts (openForWrite refuses it): its merges, which no earlier
    // version's run can claim, use the compact markers and temporaries
    // (kCompactNameRoom bytes at most) and no claim, under the result's
    // flock alone.
    static bool CompactNames(const std::string& resultPath);
    static constexpr size_t kCompactNameRoom = 18;
};

// One run of finalize (see ResultFile.h). Its lock is CResultFileMergeLock;
// its markers, and the ending of a merge that a marker records (Recover,
// DeleteParts, OnlyGrew and the marker's writing), are defined with the
// marker (ResultFileMarker.h).
class CResultFileMerge {
public:
    static constexpr size_t kCopyBufferSize = 65536;

    CResultFileMerge(const std::string& resultPath, bool append, CZuError& lastError);
    ~CResultFileMerge();
    CResultFileMerge(const CResultFileMerge&) = delete;
    CResultFileMerge& operator=(const CResultFileMerge&) = delete;
    bool Run();

private:
    // Run less the end of the run's lock.
    bool RunUnderLock();
    enum EAppend { APPENDED, APPEND_READ_FAILED, APPEND_WRITE_FAILED };
    enum EDelete { DELETED, GONE, NOT_OURS, DELETE_FAILED };

    // What one listing of the folder found: the caller's parts, every name
    // of a marker or of a marker's temporary, whoever's, and the caller's
    // claims on the result (see Claim) whose holders still run.
    struct SFolder {
        std::vector<std::string> writers;
        std::vector<std::string> markers;
        std::vector<std::string> temporaries;
        std::vector<std::string> claims;
    };

    std::string PathOf(const std::string& name) const;
    std::string PartName(const std::string& writer) const;
    std::string PartPath(const std::string& writer) const;
    // quiet: a second look, which does not log again what it leaves alone.
    // A claim of the caller's whose holder is gone is swept here. claimsOnly:
    // the parts are not looked at (the claim wait lists claims alone).
    bool ListFolder(SFolder& folder, bool quiet = false, bool claimsOnly = false);
    // Closes the result (see CResultFileMergeLock::CloseResult), untouched
    // unless this run cut or appended to it or wrote a marker.
    int CloseResult();
    // The caller's own marker of a killed or failed run, if there is one:
    // its parts are taken again or deleted, as its state says. Names that
    // are not the caller's are reported and left.
    bool Recover(const SFolder& folder);
    bool ReadMarker(int fd, const std::string& path, std::string& text);
    // A guard (see CResultFileMergeLock) that another run left: removed
    // while it is still the empty file read there.
    void SweepGuard(const std::string& path, uint64_t ino);
    // One pass: the parts whose writers have ended (all of them once the
    // deadline has passed) are merged; a pass that takes none pauses.
    bool TakeReady(std::vector<std::string>& waiting);
    // -1 when the part cannot be opened (remembered unless it is gone).
    int OpenPart(const std::string& writer);
    // The parts from the result's size at the marker on; the first part may
    // come open already (-1: opened here).
    bool Merge(uint64_t size, const std::vector<std::string>& writers, int firstPart, bool writeMarker);
    // Closes the part; on success its identity as it was read and synced.
    EAppend AppendPart(int part, const std::string& path, uint64_t& offset, FXFileIdentity& identity);
    // The merged parts, each only while its name still leads to the file
    // that was read. While a marker is ended (recovering), a name that leads
    // elsewhere is a later part and is merged as one, or only its bytes past
    // those merged when it is the same file grown (OnlyGrew); in the run that read
    // the part it means the part changed after it was read, and is
    // reported. A part that cannot be deleted stops the run with the marker
    // kept, so that the next run deletes it instead of merging it again.
    // A part that changed after it was read stops the run too, with the
    // marker kept: a later run then knows what of it the result holds.
    // recorded: the marker being ended (recovering), else null.
    bool DeleteParts(const std::vector<SResultMergePart>& parts, const SResultMergeMarker* recorded);
    // The name still leads to the file the part was (inode and generation),
    // which only grew past the recorded size, and the bytes that the merge
    // took from it are still those of the result (of inode resultIno) at
    // offset: then only its bytes past that size are to be merged (from).
    // GROWN_UNKNOWN (errno): a look or a read failed, so that neither is
    // known.
    enum EGrown { GROWN, GROWN_NOT, GROWN_UNKNOWN };
    EGrown OnlyGrew(const SResultMergePart& part, uint64_t resultIno, uint64_t offset, SResultMergePart& grown);
    // Every grown part whose new bytes are not appended yet, added to a
    // marker about to be written that does not list it: while taking as a
    // grown part to be taken from its offset, once merged as one of which
    // no byte past the offset was taken. So a failed append, or a part that
    // cannot be opened, leaves its offset to the next run.
    void CarryGrown(SResultMergeMarker& marker) const;
    // Deletes the name only when it is a regular file of the caller's with
    // one name, that isTheOne accepts (empty: any), and the name still leads
    // to the file that was checked; errno says why not.
    EDelete DeleteOwnFile(const std::string& path, const std::function<bool(int fd, const struct stat&)>& isTheOne);
    bool DeleteMarker();
    // After a failure once parts were merged and deleted: a "merged" marker
    // with no parts, so that the next run appends instead of emptying the
    // result. Best effort: the failure stands in any case.
    void KeepContinuation();
    // Also puts the position there. A failure is the run's error when
    // reported, else only logged (a failure that ends the run is already
    // reported, and the marker has the next run cut the result again).
    bool CutTo(uint64_t size, bool report = true);
    // placed: the marker's name now holds this marker (even when a later
    // step failed). The first marker of a run gets a name no one else has
    // used; later ones replace it, and only while it is still the one
    // written last.
    bool WriteMarker(const SResultMergeMarker& marker, bool& placed);
    bool SyncFolder();
    bool Fail(const CZuError& error);
    bool FailResultWrite(int err);
    // A look at a marker's name failed (errno): the merge it may record must
    // be ended before anything is touched, so the run stops.
    bool FailLook(const std::string& path);
    // A look at a part's name failed (errno): what stands there is not
    // known, so the part stays out of this run, which answers false.
    void RememberLook(const std::string& path);
    // The run's end once all it could do is done: false with the failure of
    // a part left out, if there is one.
    bool Complete();
    // A part that cannot be opened, read or deleted: reported when the run
    // ends, the other parts still merged.
    void Remember(const CZuError& error);

    const std::string m_resultPath;
    const std::string m_folder;
    const std::string m_base;
    // The compact names (ResultFilePrivate::CompactNames).
    const bool m_compact;
    const bool m_append;
    CZuError& m_lastError;
    CZuError m_partFailure;
    // m_resultWritten: this run cut or appended to the result.
    bool m_resultWritten;
    // The run's marker once it has one (its own, or the one it ends), and
    // the inode of the file written there last.
    std::string m_markerPath;
    uint64_t m_markerIno;
    // Once a marker exists the result was cut to where this run (or the run
    // it ends) began: later parts are appended whatever the mode.
    bool m_markerWritten;
    time_t m_deadline;
    // The parts that an earlier run merged and that grew since, by writer:
    // only their bytes from "from" on are merged. An entry stays until
    // those bytes are appended, so that every marker written meanwhile
    // carries it (CarryGrown).
    std::map<std::string, SResultMergePart> m_grown;
    // The recorded parts that a marker ended here could not end (a look at
    // one failed), and those after it, as recorded: listed first in every
    // marker written after, their writers not taken. Their bytes end at
    // m_carriedEnd, where the next set must begin.
    std::vector<SResultMergePart> m_carried;
    uint64_t m_carriedEnd;
    std::unique_ptr<char[]> m_buffer;
    // The run's lock, and the result open under it.
    CResultFileMergeLock m_lock;
};
