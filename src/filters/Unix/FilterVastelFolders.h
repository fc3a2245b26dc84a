// Keeps the product's own working folders out of the backup: the certificates
// folder under the base home, the job-control folder, "/vasteltmp" and the log
// folders of every instance (filters on a laptop, exceptions otherwise). With
// product-directory filtering on, or on a laptop, also the home, job-results
// and index-cache folders of every instance; otherwise three exceptions keep
// the job's own temporary work files in its results folder.
#pragma once

#include "filters/EnumeratedFilters.h"

#include <cstdint>

class CFilterVastelFolders : public CEnumeratedFilters {
public:
    CFilterVastelFolders(const std::string& instanceName, const std::string& clientName, unsigned int backupLevel,
                         const std::string& jobResultsDir, bool laptop, bool productFolderFlag);
    ~CFilterVastelFolders() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;

private:
    std::string m_sInstanceName;
    std::string m_sClientName;  // stored, not read
    uint32_t m_nBackupLevel;    // 1 is a full backup
    std::string m_sJobResultsDir;
    bool m_bLaptop;
    [[maybe_unused]] bool m_bProductFolderFlag;  // stored, not read
};
