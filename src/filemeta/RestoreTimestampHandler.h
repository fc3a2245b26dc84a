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
// file and target it belongs to, where the block began and whether it stands
// whole, or how many lines the caller's store took. A processing of the same
// file again replaces its block (or goes on after the lines taken); one of
// another file keeps it. A processing succeeds only once its result file and
// mark are removed and the folder is synced: a result file that cannot be
// removed fails it (its errno). Marks and targets are opened without
// following a link or waiting on a FIFO.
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
