// Tests drive the job-manager stand-in through its process-wide world; this
// scope starts it empty and empties it again at the end.
#pragma once

#include "jobclient/JobManagerWorld.h"

namespace zutest {

class CScopedJobManager {
public:
    CScopedJobManager() { CJobManagerWorld::Get().Reset(); }
    ~CScopedJobManager() { CJobManagerWorld::Get().Reset(); }
    CScopedJobManager(const CScopedJobManager&) = delete;
    CScopedJobManager& operator=(const CScopedJobManager&) = delete;

    CJobManagerWorld& World() { return CJobManagerWorld::Get(); }
};

} // namespace zutest
