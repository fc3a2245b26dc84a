// Questions to the job manager of the central server about other jobs.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <string>

class CJobClientHelper {
public:
    // The sub-status and sub-state of a job as the job manager on that server
    // knows them. Both are filled only on success.
    static CZuError GetJobDispositionByJobId(const std::string& serverName, LONGLONG jobId, int& subStatus, int& subState);
    // When the job started; filled only on success.
    static CZuError GetJobStartTimeByJobId(const std::string& serverName, ULONGLONG jobId, CTimeStamp& startTime);
};
