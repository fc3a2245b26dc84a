// The merge marker of a result file (see ResultFile.h for the bytes of its
// lines): how a merge survives its own death, and what the next run makes of
// what a run left. Every step below runs under the run's claim
// (ResultFileMergeLock.h), so only a marker of a run that has ended is ever
// read.
//
// The result is never replaced, only cut and appended to, so that it keeps
// its inode, owner and mode. Each set of parts taken at once goes through a
// marker "<result>.merging.<16 hex digits>", a name drawn afresh for the
// run's first marker; each marker is written to a temporary name of its own
// ("<marker>.new" style, drawn too), synced and renamed into place, the
// folder synced after (WriteMarker). A run's steps, and what a kill at each
// leaves for the next run:
//  0. (no marker) the run lists and locks; killed: nothing of the merge but
//     its claim (swept by the next run) and perhaps a temporary marker whose
//     rename never came (removed by the next run, which holds the claim).
//  1. "taking <size> <result inode>" with the result's size before the set
//     (0 for the first set of a run without the append flag) and the set's
//     writers (for a part that grew since an earlier merge, the file and the
//     offset its new bytes begin at);
//  2. the result cut to that size, the parts appended (each synced once
//     read to its end), the result synced; killed at 1 or 2: the next run
//     cuts the result back to the recorded size (only in the result file the
//     marker records, and only to a size it holds) and takes the set again;
//  3. "merged <size> <result inode>" with the size the result now has and
//     what each part was (inode, generation, size, last change);
//  4. those parts deleted, each only while its name leads to that very file
//     (a later part of the same name is merged as one; the same file grown
//     has only its new bytes merged, see OnlyGrew), the folder synced;
//     killed at 3 or 4: the next run deletes what of the set still stands and
//     never cuts the result;
//  5. the next set from 1, appending; once no part is left the marker is
//     deleted and the folder synced; killed at 5: the next run finds a
//     "merged" marker whose parts are gone, and appends.
// A recorded part that the run ending a marker cannot end (a look at it or
// its deletion fails) stays, and so does its record: it and the records
// after it lead every marker the run writes, a "taking" one too (as their
// merged lines), so that a later run ends them as a "merged" marker's
// parts, their bytes ending at the size they were recorded with; its
// writer is not taken, and a set of the run's that would begin elsewhere
// is left to the next run.
// A run that ends a marker goes on as the continuation of the run that wrote
// it: it appends whatever its own append flag, since that run had already
// emptied the result where that was asked. So every part's bytes end in the
// result once.
//
// Who removes a marker: only the run that wrote it, once its merge is done,
// or the run that ends it (the next one, under its claim). A run that fails
// keeps its marker: a failed write of the result leaves "taking" (the next
// run cuts back); a run that fails once "merged" is in place deletes the
// parts before it returns and keeps the marker, since the result then holds
// bytes of parts that are gone, which the next run must append to rather
// than empty. A run that fails after it deleted its marker (its folder sync,
// or its claim that cannot be removed) writes a continuation, a "merged"
// marker with no parts (KeepContinuation), for the same reason.
//
// What is trusted: a marker is the caller's own regular file with one name,
// read whole, listing no part twice, or nothing of this merge's; what
// another user leaves at a marker's name or a temporary's is reported and
// left, and never stops a merge. Two markers of the caller's own fail the
// run (EEXIST): they mean runs that did not take the lock. Every name the
// merge deletes passes the test its parts pass.
//
// A marker of version 1 ("<result>.merging", the writers only) "taking" is
// ended as before: nothing of it is deleted, and the result is cut only to
// a size it holds. One "merged" is refused, touching nothing: it cannot tell
// its parts from a later part of the same writer, so neither deleting the
// names nor merging them again can be done without losing or doubling bytes.
#pragma once

#include "foundation/FileIdentity.h"

#include <cstdint>
#include <string>
#include <vector>

struct SResultMergePart {
    std::string writer; // "<pid>-<thread id>"
    // Once merged (version 2), what the part was when the merge had read it
    // to its end and synced it (so that the disk holds the same after a
    // restart): inode, generation (0 where the file system keeps none), size
    // and last change, compared by SameUnchanged. A later file at the same
    // name that gets the freed inode number again gets another generation,
    // and a later change time unless it is made within the clock's tick.
    // The device is left out, as its number may change across the restart
    // after which a marker of a crash is ended, and every file of a merge
    // lies in the result's folder; the birth time is kept by no marker.
    FXFileIdentity identity;
    // A part that grew after an earlier run had merged it: its bytes before
    // this offset are in the result already. While taking, identity holds
    // only the inode and generation of the file those bytes came from; once
    // merged, the bytes from here to its size are the ones this run took.
    uint64_t from = 0;
    // While taking: a part that an earlier set merged and whose end (its
    // deletion, or the taking of what it grew by) could not be made sure
    // of, written as a merged marker's line, with identity whole, before the
    // set's writers. These parts' bytes lie one after the other, the last
    // ending at the marker's size; they are ended as a merged marker's parts
    // are, and never taken again.
    bool recorded = false;
};

// What a merge marker beside the result says: while a set of parts is being
// appended ("taking"), the result's size before the first of them; once they
// are all in the result and it is synced ("merged"), its size then, and what
// each part was when it was read. Version 2 also records the result's inode;
// version 1 (the parts' writers only) is still read, see above.
struct SResultMergeMarker {
    int version = 2;
    bool merged = false;
    uint64_t size = 0;
    uint64_t resultIno = 0;
    std::vector<SResultMergePart> parts;
};
