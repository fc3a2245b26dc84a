// Builds the built-in exclusion lists of one backup: runs the nine built-in
// filters in their fixed order under the job's built-in filter manager and
// merges the filters and exceptions of each that succeeds. A filter that
// fails is logged and contributes nothing; the others still run.
#pragma once

#include "filters/EnumeratedFilters.h"
#include "filters/FilterEnumerator.h"

#include <boost/shared_ptr.hpp>

#include <vector>

class CSystemFilterEnumerator : public CFilterEnumerator {
public:
    CSystemFilterEnumerator(const std::string& instanceName, const std::string& clientName, KXBkpLevel backupLevel,
                            const std::string& jobResultsDir, unsigned long callerValue, bool laptop,
                            bool productFolderFlag, bool flagA);
    // Without an instance name.
    CSystemFilterEnumerator(const std::string& clientName, KXBkpLevel backupLevel, const std::string& jobResultsDir,
                            unsigned long callerValue, bool laptop, bool productFolderFlag, bool flagA, bool flagG);
    // Short: no instance or job-results folder, a full backup.
    CSystemFilterEnumerator(const std::string& clientName, bool flagD, bool flagE, bool flagF);
    // With the snapshot mounts: the files-not-to-backup filter then also
    // excludes the registered snapshot mount folders.
    CSystemFilterEnumerator(const std::string& instanceName, const std::string& clientName, KXBkpLevel backupLevel,
                            const std::string& jobResultsDir, unsigned long callerValue, bool filterSnapMounts,
                            bool laptop, bool productFolderFlag, bool flagA);
    ~CSystemFilterEnumerator() override {}

    using CFilterEnumerator::Process; // the manager-taking form stays visible
    CZuError Process() override;
    CZuError LoadFilters(RawFileNameFilterSet& filters, RawFileNameFilterSet& exceptions) override;
    // The place for filters loaded only on request; adds none.
    virtual CZuError LoadOptionalFilters(RawFileNameFilterSet& filters, RawFileNameFilterSet& exceptions);
    // Empties the vector: no filter is offered this way.
    void GetSystemFilters(std::vector<boost::shared_ptr<CEnumeratedFilters>>& filters) const { filters.clear(); }

    bool IsLaptop() const { return m_bLaptop; }
    bool IsFilterSnapMounts() const { return m_bFilterSnapMounts; }

private:
    // Stored, not read: the caller value and flags A, D, E, F and G.
    [[maybe_unused]] uint64_t m_callerValue = 0;
    [[maybe_unused]] bool m_bFlagA = false;
    bool m_bLaptop = false;
    bool m_bProductFolderFlag = false;
    [[maybe_unused]] bool m_bFlagD = false;
    [[maybe_unused]] bool m_bFlagE = false;
    [[maybe_unused]] bool m_bFlagF = false;
    [[maybe_unused]] bool m_bFlagG = true;
    bool m_bFilterSnapMounts = false;
};
