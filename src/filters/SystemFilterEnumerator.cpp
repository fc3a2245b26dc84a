/*
 * Builds the job's exclusion lists by running a fixed row of built-in filters and merging what
 * each one yields. Process() empties both results, then LoadFilters makes, runs and merges one
 * filter after another under the manager that the base class stored. A filter that fails is logged
 * and left out, so the others still count. The constructors differ in which parts of the context
 * and which flags the caller supplies.
 */
#include "filters/SystemFilterEnumerator.h"

#include "filters/FilterSingleInstanceDatabaseFiles.h"
#include "filters/Unix/FilterApplicationSpecificFiles.h"
#include "filters/Unix/FilterDDBSnapshots.h"
#include "filters/Unix/FilterFilesNotToBackup.h"
#include "filters/Unix/FilterFoldersAtMountHomeNotToBackup.h"
#include "filters/Unix/FilterPerformanceCounters.h"
#include "filters/Unix/FilterSystemProtectedFiles.h"
#include "filters/Unix/FilterVastelFolders.h"
#include "filters/Unix/FilterVastelMagneticMountPaths.h"
#include "logging/LogWriter.h"

#include <functional>

CSystemFilterEnumerator::CSystemFilterEnumerator(const std::string& instanceName, const std::string& clientName,
                                                 KXBkpLevel backupLevel, const std::string& jobResultsDir,
                                                 unsigned long callerValue, bool laptop, bool productFolderFlag,
                                                 bool flagA)
    : CFilterEnumerator(instanceName, clientName, backupLevel, jobResultsDir), m_callerValue(callerValue),
      m_bFlagA(flagA), m_bLaptop(laptop), m_bProductFolderFlag(productFolderFlag)
{
}

// This form takes no instance name, so the filters that are built with one receive an empty
// string.
CSystemFilterEnumerator::CSystemFilterEnumerator(const std::string& clientName, KXBkpLevel backupLevel,
                                                 const std::string& jobResultsDir, unsigned long callerValue,
                                                 bool laptop, bool productFolderFlag, bool flagA, bool flagG)
    : CFilterEnumerator("", clientName, backupLevel, jobResultsDir), m_callerValue(callerValue), m_bFlagA(flagA),
      m_bLaptop(laptop), m_bProductFolderFlag(productFolderFlag), m_bFlagG(flagG)
{
}

// The context is fixed here: level 1, a full backup, with no instance name and no job results
// folder.
CSystemFilterEnumerator::CSystemFilterEnumerator(const std::string& clientName, bool flagD, bool flagE, bool flagF)
    : CFilterEnumerator("", clientName, 1, ""), m_bFlagD(flagD), m_bFlagE(flagE), m_bFlagF(flagF)
{
}

// The snapshot-mount flag comes before the laptop flag, so the sixth argument differs in meaning
// from that of the eight-argument form with an instance name. All of them are bool, and a mix-up
// compiles silently.
CSystemFilterEnumerator::CSystemFilterEnumerator(const std::string& instanceName, const std::string& clientName,
                                                 KXBkpLevel backupLevel, const std::string& jobResultsDir,
                                                 unsigned long callerValue, bool filterSnapMounts, bool laptop,
                                                 bool productFolderFlag, bool flagA)
    : CFilterEnumerator(instanceName, clientName, backupLevel, jobResultsDir), m_callerValue(callerValue),
      m_bFlagA(flagA), m_bLaptop(laptop), m_bProductFolderFlag(productFolderFlag), m_bFilterSnapMounts(filterSnapMounts)
{
}

CZuError CSystemFilterEnumerator::Process()
{
    KXDEBUG_FUNCTION();
    // The loaders only add entries, so without clearing, a second run would keep those of the
    // first.
    m_filters.clear();
    m_exceptions.clear();
    CZuError err = LoadFilters(m_filters, m_exceptions);
    if (err.IsError()) return err.Push(FXLOC, "LoadFilters failed");
    err = LoadOptionalFilters(m_filters, m_exceptions);
    if (err.IsError()) return err.Push(FXLOC, "LoadOptionalFilters failed");
    KXLOG(0, "%llu filters, %llu filter exceptions", static_cast<unsigned long long>(m_filters.size()),
          static_cast<unsigned long long>(m_exceptions.size()));
    return CZuError::Success();
}

namespace {

// How one step reports itself: the line of a failure (with the error's text)
// at its level, and the line before a successful step's merge, if any.
struct SFilterStep {
    // Makes the filter only when its step comes up; the caller must take ownership of the returned
    // pointer.
    std::function<CEnumeratedFilters*()> make;
    int failureLevel;
    // Used as a printf format, so it must hold exactly one %s, for the error's text.
    const char* failureLine;
    // Printed as plain text, not as a format; null means that a success is not logged.
    const char* successLine;
};

} // namespace

CZuError CSystemFilterEnumerator::LoadFilters(RawFileNameFilterSet& filters, RawFileNameFilterSet& exceptions)
{
    KXDEBUG_FUNCTION();
    // The lambdas capture this but are called only within this function, so they cannot outlive
    // the object.
    const SFilterStep steps[] = {
        {[this] { return new CFilterFilesNotToBackup(m_bFilterSnapMounts); }, -1,
         "Process(FilesNotToBackup) failed, error=%s", nullptr},
        {[] { return new CFilterFoldersAtMountHomeNotToBackup(); }, -1,
         "Process(FoldersAtMountHome) failed, error=%s", nullptr},
        {[this] {
             return new CFilterVastelFolders(m_instanceName, m_clientName, m_backupLevel, m_jobResultsDir, m_bLaptop,
                                             m_bProductFolderFlag);
         },
         -1, "Process(VastelFolders) failed, error=%s", nullptr},
        {[this] { return new CFilterVastelMagneticMountPaths(m_instanceName); }, -1,
         "Process(VastelMagneticMountPaths) failed, error=%s", nullptr},
        {[] { return new CFilterPerformanceCounters(); }, -1, "Process(PerformanceCounters) failed, error=%s", nullptr},
        {[] { return new CFilterSingleInstanceDatabaseFiles(); }, -1,
         "Process(SingleInstanceDatabaseFiles) failed, error=%s", nullptr},
        {[] { return new CFilterSystemProtectedFiles(); }, -1, "Process(SystemProtectedFiles) failed, error=%s",
         nullptr},
        {[this] { return new CFilterApplicationSpecificFiles(m_clientName); }, 2, "Process(ApplicationSpeficicFiles)[%s]",
         "Loading Application specific filters"},
        {[] { return new CFilterDDBSnapshots(); }, 2, "Process(DDBSanpshots)[%s]", "Loading DDB Snapshot filter"},
    };
    boost::shared_ptr<CEnumeratedFilters> filter;
    for (const SFilterStep& step : steps) {
        // The new filter is made before reset frees the previous one, so two exist for a moment;
        // the last is freed on return.
        filter.reset(step.make());
        // A filter that the manager ignores also returns success, with empty sets, so the merge
        // below changes nothing.
        CZuError err = filter->Process(m_manager);
        if (err.IsError()) {
            KXLOG(step.failureLevel, step.failureLine, err.AsString().c_str());
            // Skipping the merge drops everything the failed filter had already added, so its
            // entries are never used in part. The failure stays in the log and does not reach the
            // return value.
            continue;
        }
        if (step.successLine != nullptr) KXLOG(0, "%s", step.successLine);
        filter->GetFilters(filters).IgnoreError();         // copying out never fails
        filter->GetFilterExceptions(exceptions).IgnoreError();
    }
    return CZuError::Success();
}

CZuError CSystemFilterEnumerator::LoadOptionalFilters(RawFileNameFilterSet&, RawFileNameFilterSet&)
{
    // Adds nothing, so with this version the totals that Process() logs come from LoadFilters
    // alone.
    return CZuError::Success();
}
