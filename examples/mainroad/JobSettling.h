// How the main road keeps job state from one job to the next, in the
// job-state file "JobState.xml" of the job-results folder:
//
//   at the start of job N, the jobs recorded before it are settled: one whose
//   backup completed (its "BackupComplete.kxf" marker) is successful, and its
//   directory change, written under a temporary name, gets the final name
//   "DirChange.kxf"; one that was stopped part-way and never resumed failed,
//   and is never taken as the baseline of a later job;
//   the baseline of job N is the last successful job;
//   job N is recorded as pending, with its directory change under the
//   temporary name "DirChange.pending.kxf" of its own folder.
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

class CJobSettling {
public:
    static const char* const StateFileName;      // "JobState.xml"
    static const char* const TempDirChangeName;  // "DirChange.pending.kxf"
    static const char* const FinalDirChangeName; // "DirChange.kxf"
    static const char* const CompleteMarkerName; // "BackupComplete.kxf"

    // Settles the jobs recorded before job jobNumber (one line of summary
    // each, "job 3: ...") and gives the folder of the last successful job,
    // "" when there is none.
    static CZuError SettleEarlierJobs(const std::string& jobResultsDir, int jobNumber, std::string& baselineJobDir,
                                      std::vector<std::string>& summary);
    // Records the job as pending; dirChangePath is where the job writes its
    // directory change.
    static CZuError RecordPendingJob(const std::string& jobResultsDir, int jobNumber, const std::string& jobDir,
                                     std::string& dirChangePath);
    // The job's backup read every collect file to its end.
    static CZuError MarkBackupComplete(const std::string& jobDir);
};
