// The results store of a test (jobresults/StoreResults.h) for a scope: every
// job's folder below a temporary root, or a folder the test names (a missing
// one too), and the restore results file where the test wants it. The whole
// store is reset at both ends.
#pragma once

#include "jobresults/StoreResults.h"
#include "testing/TestSupport.h"

#include <string>

namespace zutest {

class CScopedJobResults {
public:
    CScopedJobResults()
    {
        CJobResultsWorld::Reset();
        CJobResultsWorld::SetRoot(m_root.Path());
    }
    ~CScopedJobResults() { CJobResultsWorld::Reset(); }
    CScopedJobResults(const CScopedJobResults&) = delete;
    CScopedJobResults& operator=(const CScopedJobResults&) = delete;

    // The folder of a job while no folder is named.
    std::string JobFolder(long long jobId) const { return m_root.File("J" + std::to_string(jobId)); }
    CScopedJobResults& Directory(const std::string& dir)
    {
        CJobResultsWorld::SetDirectory(dir);
        return *this;
    }
    CScopedJobResults& RestoreResultsFile(const std::string& path)
    {
        CJobResultsWorld::SetRestoreResultsFile(path);
        return *this;
    }

private:
    CTempDir m_root;
};

} // namespace zutest
