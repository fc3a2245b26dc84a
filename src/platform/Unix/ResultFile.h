// One result file written by many writers (threads of one process and child
// processes) without a shared handle: each writer writes a part of its own,
// "<result>.<pid>-<thread id>" beside the result file (the process id and
// the numeric pthread_t in decimal), and one party merges the parts into the
// result with finalize.
//
// The result's folder may be one that others can write to: the result and
// the parts are opened without following a link and without blocking on a
// FIFO, created with O_EXCL (a part, and every file the merge keeps beside
// the result, with mode 0600; the result with the mode that the process's
// umask leaves of 0666, as its readers expect), and used only when they are
// regular files with one name owned by the caller's user. A part planted
// under the caller's name, or a result that is not the caller's, fails the
// open (ELOOP, ENXIO, EINVAL for no regular file, EMLINK for a second name,
// EPERM for another owner) and is never written, emptied or read.
//
// An entry of the result's folder is a part only when its name is the
// result's whole file name, ".", a process id (1..INT32_MAX), "-" and a
// thread id (64 bits), both in decimal without sign or leading zero, and it
// is such a regular file of the caller's. Every other entry is left alone.
//
// finalize waits, at most 60 seconds after the merge began or after the last
// part was opened, for each part's writer to end, polling every 3 seconds:
// - a part of the calling thread is taken at once; one of another thread of
//   this process waits while that thread runs, which finalize knows only for
//   threads that opened their part through openForWrite (a thread counts as
//   running from its first openForWrite until it ends);
// - a part of another process waits while that process runs, as
//   FXProcessState::IsGone tells it: a zombie has ended, and nothing is
//   reaped, so the caller's children stay the caller's to wait for; a
//   process of another user (a signal-0 probe refused with EPERM) runs.
// A writer still writing when the deadline is reached loses what it writes
// after its part was taken. The parts ready at a pass are taken in the order
// of their names (byte order).
//
// The merge survives its own death: the parts taken at once are recorded
// first in a marker "<result>.merging.<16 hex digits>" (a name drawn afresh
// for the run, written under a temporary name of its own, synced and
// renamed into place), with the result's size before them and its inode;
// the result is cut to that size, the parts appended (each synced once read
// to its end), the result synced, the marker set to "merged" with the new
// size and, for each part, its inode, inode generation, size and last change
// as they were when it was read; the parts are deleted, and the marker when
// the run ends. A run that finds a marker of its own (a run killed, or one
// that failed) first ends that merge: a "taking" set is taken again from the
// recorded size (only in the result file it records), a "merged" set's parts
// are deleted where their names still lead to the files it records (a later
// part of the same name is merged as one, and the result is never cut); it
// then appends whatever its own append flag, since the run it ends had
// already emptied the result where that was asked. A recorded part whose
// name still leads to the same file (inode and generation) that has only
// grown since, and whose bytes that the merge took are still the result's
// where the marker puts them, has only its bytes past the recorded size
// merged (a part emptied in place and written anew beginning with the very
// bytes it held cannot be told from one that grew); every marker written
// after carries that offset until those bytes are appended and synced, a
// "merged" one as the grown part's line with <size> equal to <from> (none
// of its bytes past it taken) and a change time of 0.000000000, which no
// file has. So every part's bytes
// reach the result once, no part is torn, and the result is never replaced
// (it keeps its inode, owner and mode). The marker's lines:
//   "ResultFile merge 2",
//   "taking <size> <result inode>" or "merged <size> <result inode>",
//   one "<pid>-<thread id>" per part while taking, once merged
//   "<pid>-<thread id> <inode> <generation> <size> <ctime s>.<9 digits ns>",
//   for a grown part, taken from byte <from> (never 0) on, while taking
//   "<pid>-<thread id> <inode> <generation> <from>" and once merged the
//   merged line followed by " <from>",
//   while taking, before the writers, each part that an earlier set merged
//   and that the run could not end yet (below), as its merged line,
//   "end".
// A marker is trusted only when it is the caller's own regular file with one
// name, read whole, listing no part twice; whatever else stands at a
// marker's name or a temporary's, or at the earlier version's
// "<result>.merging" and "<result>.merging.new", is reported in the log and
// left: it is never deleted and never stops a merge. A marker of the earlier
// version ("ResultFile merge 1", writers only) is ended when "taking"; one
// "merged" fails finalize (EINVAL) with nothing touched until it is removed,
// as it cannot tell its parts from a later part of the same name.
// A part a marker records as merged that cannot be ended (its look or its
// deletion fails) holds back only itself: its record, and the records
// after it, whose bytes end where the marker's size puts them, lead every
// marker the run writes after; its writer is not taken, a set that would
// not begin where those bytes end waits for the next run, and the run
// answers false. A later run ends it as a "merged" marker's part once it
// can. An earlier version refuses (EINVAL) a "taking" marker listing one,
// touching nothing.
// The result file is opened when the run takes its lock (made when missing,
// mode 0666 less the umask, once the run holds its claim, or at a name with
// no claim in order to be locked) and emptied
// only once a part is open, unless the append flag is set; a run that made
// it, merged nothing into it and left no marker (one whose folder sync
// failed still records it) removes it again before it lets its claim go,
// and only while it is empty (another run may have merged into it between
// its making and the run's claim), so no part means no result file. So
// does a run whose look at the result it has just made fails: under its
// claim it removes the empty file of its own at the result's name.
//
// A part is deleted only once it was read to its end and the result synced,
// and only while its name leads to the file that was read (a regular file of
// the caller's with one name, unchanged since), so a part whose bytes are not
// all in the result stays on disk. A run that fails once the marker says
// "merged" deletes the parts before it returns. A run that fails once it has
// merged and deleted parts keeps its marker as a continuation (after a part
// it could not open or read, or one that changed after it was read, it
// stops there; after a failed sync of the folder once the marker is
// deleted, or a claim it cannot remove, it writes one anew), so that the
// next run adds to the result instead of emptying it, whatever its append
// flag.
//
// One run of finalize of a result at a time, whatever flock answers each
// run (ResultFileMergeLock.h holds the rules): a run that finds anything to
// merge claims the result before it reads a marker and holds the claim
// until it has closed the result. The claim is a file of the run's own,
// "<result>.merging.lock.<pid>.<start time>.<16 hex digits>" (the form the
// earlier versions read), or where that name would not fit the folder (as
// a file name or a whole path) "<result>.merging.k" and 19 digits of 5 bits
// ("0"-"9", "a"-"v": 7 of the pid, 7 of the low 32 bits of the start time,
// 5 of a draw of 25 bits), mode 0600, made with O_EXCL, which stands while
// its holder runs and is removed by its run, or by any run that lists it
// once its holder is gone; so a run killed leaves its claim until the next
// run of that result. A claim that cannot be looked at stands unless its
// name proves its holder gone, and is then passed over. A start time of 0
// (its holder could not read its own) is not told: the pid alone tells.
// The earlier versions see claims of the first form only: a run whose
// claim is of the fixed form keeps them off by a guard, a file of its own
// at a marker's name holding "ResultFile merge guard" and a line end, made
// once its claim holds and before it
// touches anything, which they refuse as a marker they cannot read
// (EINVAL, or EEXIST beside another marker), touching nothing; it stands
// until the run lets its claim go, and one a killed run left (whole, in
// part or empty, as a kill while it is made leaves it at its drawn name;
// no marker ever reads so) is removed by the next run of this version. As
// they make a missing result and lock it before they claim where flock
// works, such a run merges under the result's flock as well wherever flock
// works.
//
// No name the merge makes adds more than 29 bytes to the result's file name
// (a marker's temporary, a claim of the fixed form): openForWrite refuses
// (ENAMETOOLONG) a result whose name, or whole path, leaves no room for
// them, before any part is written, so that every part written can be
// merged. The parts an earlier version's writer left at such a file name
// (it did not refuse them) are merged all the same, under the result's
// flock alone, as no earlier version's run can claim a result of that
// name: with no claim, and the markers named "<result>.m<12 hex digits>"
// (their temporaries that name and ".new"), 18 bytes at most. The file
// name alone tells it, so that every spelling of the folder takes the same
// way; where flock answers no locks (ENOLCK, EOPNOTSUPP, ENOSYS), or where
// even those names would not fit (ENAMETOOLONG), and at a name that fits
// whose whole path leaves no room, such a run fails with nothing touched.
// Where flock works the
// runs first queue on an exclusive flock of the result itself (so that
// nothing another user makes stands in their way); where it answers ENOLCK,
// EOPNOTSUPP or ENOSYS again and again (as on an NFS mount whose client runs
// no lock service) the claim alone excludes. A child forked while a run
// holds the lock keeps no part of it. A result that others may read can be
// held locked by them. A second run waits, polling, at most
// "nResultFileLockWaitSeconds" of section "FileSystemAgent" (default 60,
// the writers' deadline), and then fails (EBUSY) with nothing touched; a
// run whose looks at the result's name keep failing tries again as often,
// makes nothing at that name and fails with the look's errno. A run
// that finds no part and no marker takes no lock and makes no file. The
// earlier versions' lock file, "<result>.lock", is no longer used, and
// whatever stands there is left alone.
//
// One object serves one thread at a time; openForWrite may be called on
// several threads at once, through one object or several.
#pragma once

#include "foundation/ZuError.h"

#include <cstdio>
#include <string>

class ResultFile {
public:
    // Touches no file.
    ResultFile(const char* resultPath, bool append);
    // Closes and deletes nothing.
    virtual ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // The calling thread's part as a stream of its own, for appending with
    // the append flag set, emptied otherwise; the caller writes and closes
    // it. A thread that opens it again gets the same part. Null when the part
    // cannot be opened or is not the caller's own (see above), with errno
    // telling why (ENAMETOOLONG, with no part made, for a result whose
    // merge names would not fit its folder). The argument has no effect.
    virtual FILE* openForWrite(bool unused);

    // Merges the parts into the result file as described above. True when
    // every part found is in the result; false with the last error set when
    // the folder cannot be listed to its end, the result file cannot be
    // opened (errno, "Failed to open source file %s"), a write, cut or sync
    // of it fails (errno, "Failed to write to output file %s"), the caller's
    // marker cannot be read, written or deleted, or does not fit the result
    // (errno; EINVAL for one that is no marker of either version, lists a
    // part twice, is an earlier version's "merged" one, or records another
    // result file or more bytes than the result holds; EEXIST for two of
    // them), the folder cannot be synced, no copy buffer can be had
    // (ENOMEM), or the result cannot be locked or claimed, or its lock had in
    // time (errno; EBUSY for another run holding it past the limit), or its
    // claim cannot be removed (errno, "Cannot remove the claim %s on %s").
    // A part that cannot be looked at ("Cannot look at part file %s"),
    // opened ("Failed to open part file %s") or read to its end ("Failed to
    // read part file %s") stays out of the result and fails the run once the
    // other parts are merged, and so does a marker's temporary of the
    // caller's that a killed run left and that cannot be removed; one that
    // changed after it was read is left ("Part file %s changed after it was
    // merged") and ends the run there, failed; one that is merged but cannot be
    // deleted ("Failed to delete part file %s") ends the run with the marker
    // kept, so that the next run deletes it; one that the marker of an
    // earlier run records so stays with its record, and the other parts
    // are merged. After a failure that leaves the
    // marker, the next finalize ends its merge first.
    virtual bool finalize();

    // The outcome of finalize's last step that stored one: success or the
    // failure it returned on.
    const CZuError& GetLastError() const { return m_lastError; }

private:
    std::string m_resultPath;
    bool m_append;
    CZuError m_lastError;
};

// The name with every carriage return, line feed and "%" as "%" and two
// upper-case hex digits (%0D, %0A, %25), so that it prints on one line; every
// other byte as it is ("|" and 0x1A too). Returns the output.
std::string& escapeFileNameToPrint(const std::string& input, std::string& output);
