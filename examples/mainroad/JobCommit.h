// The main road's commit of a job whose backup was stopped part-way and that
// the job manager then ended early: instead of resuming it, the items its
// backup had not read are gathered into the job's commit collect file
// "Commit_J<N>_Collect.kxf" (beside a copy of its directory change), and the
// next job backs those items up.
//
// The main road plays the client components around the commit: from the
// job's restart map it writes the restart-offset file the commit reads
// ("restartMapTot"/"restartMapInc": collect id and offset, -1 when nothing is
// left, 0 when all is) and gives each collect file the name the commit looks
// for ("CollectTot<id>.kxf"/"CollectInc<id>.kxf", a hard link), and, as the
// job manager, keeps the job's restart string ("-o id|offset@...").
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

struct SCommitReport {
    std::string commitFile;     // the commit collect file
    std::string dirChangeCopy;  // the commit copy of the directory change
    std::vector<std::string> items; // the committed job's unread lines, in file order
};

class CJobCommit {
public:
    // Commits the job in jobDir (a job folder "job<N>") and reads the items
    // back as the next job would back them up.
    static CZuError CommitStoppedJob(const std::string& jobDir, SCommitReport& report);
};
