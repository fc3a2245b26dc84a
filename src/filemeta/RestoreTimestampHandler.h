// Folder times restored after the data: while a restore writes the data it
// hands each folder's times to Add (or AddLongpath for paths of 1024 bytes
// and more), which appends one record line to a timestamp file in the job's
// results folder; at the end Apply reads the files back, sets each folder's
// access and modification times, and reports every folder in the restore
// results ("<name>   [DATA]  ->  5" when set, status 16 when not).
//
// Names from the backup are refused (Win32 87) when they hold a line end or
// a "|" followed by a tag, since the record line carries them unescaped.
// A stop asked by the job manager ends the processing of a file with success:
// the remaining folders keep the times the restore left, and the result lines
// of that file stay unmerged in its result file. Serves one thread at a time.
//
// The result lines of one timestamp file reach the restore results once:
// beside the result file a mark "<result file>.merge" (this process's own
// regular file, else the merge fails with Win32 774) records which timestamp
// file, result file and target it belongs to (each by device, inode and
// generation), where the block began and whether it stands whole, or how
// many lines the caller's store took. A processing of the same file again
// replaces its block (or goes on after the lines taken); one of another file
// keeps it. The caller's store cannot take a line back: the count follows
// each put, written in place or, when that fails, with the whole mark
// written anew, and the processing fails only when neither can be written.
// So one window stays: a kill between a put and its count, or a count
// written neither way, puts that one line again at the retry. A processing
// merges only the result file it began itself, read back through its own
// descriptor (its lines go to it in chunks of 64 KiB, and all of them
// before the merge reads it or the processing ends early): one that another
// processing left is of a processing that did not end, whose lines the
// retry of its timestamp file writes again, so it is removed, never merged
// (a processing without lines of its own fails as one without a result
// file, Win32 2). A processing one
// of whose result lines could not be written fails (that line's error)
// before anything is merged. A processing succeeds only once its result file
// is removed and the folder synced, and only then does the mark go: a result
// file that cannot be removed, or a folder that cannot be synced, fails it
// (its errno), and the retry replaces its own block. The temporary of a mark
// that a killed merge left is removed once its process is gone, and one of
// this process (its rename and removal failed) once no write holds it.
//
// The mark keeps one entry per timestamp file whose processing has not
// ended, while that file stands wherever it lies (processed with
// Apply(path) from another folder, or renamed since): the settled entry of
// one deleted, or replaced by another file at its name, goes at the next
// merge, and the mark goes with its last entry. It is written within 64 KiB:
// a merge that would add an entry past that is refused before anything goes
// in (Win32 774, naming the timestamp files that wait), while the
// processings of those files go on and take theirs out. It is read up to
// 1 MiB, so that a larger one of an earlier version shrinks the same way, and
// never written past that. filemeta/TimestampMergeMark.h states the mark's
// entries and transitions.
//
// With no job-results folder (the store answers none), Add, AddLongpath and
// every Apply but that of one record fail with Win32 774, and nothing is
// written or read anywhere else.
//
// Every file of the handler's own (timestamp files, result file, mark,
// target) is opened as FXRegularFile::OpenOwn opens it: no link followed,
// no FIFO waited on, no file of another user's or of two names taken; a new
// one is made with O_EXCL. A result file begun anew replaces the one at its
// name. Apply() leaves a timestamp file that is not the caller's own alone
// (logged, not read, not deleted, not counted as a failure); the other
// Apply calls fail on it with Win32 774.
#pragma once

#include "filemeta/TimestampData.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

class KXJobCtrlClient;
class StoreResults;
class CRestoreTimestampHandlerPrivate;

class CRestoreTimestampHandler {
public:
    // A null results store makes the handler one of its own (a distributed
    // restore: its lines go to a framed block of their own).
    CRestoreTimestampHandler(unsigned long clientId, long long jobId, KXJobCtrlClient* jobControl, StoreResults* results);
    ~CRestoreTimestampHandler();

    CZuError Add(const CTimestampDataPtr& record);
    CZuError Add(const CTimestampDataPtr& record, int task);
    CZuError AddLongpath(const CTimestampDataPtr& record, int task);
    CZuError Close();

    // Every "FolderTimestamps*" file of the job-results folder, in listing
    // order; the first failure after all were tried.
    CZuError Apply();
    CZuError Apply(const std::string& path);
    CZuError Apply(const CTimestampDataPtr& record);
    CZuError Apply(int task);
    // The job's "LongPathTimestamps_J<job>.kxf" when it exists, and every
    // "LongPathTimestamps_<task>.kxf"; Win32 2 when there is none.
    CZuError ApplyLongpath();

private:
    boost::shared_ptr<CRestoreTimestampHandlerPrivate> d;
};
