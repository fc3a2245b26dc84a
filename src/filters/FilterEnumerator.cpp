/*
 * Holds the job's context for the derived builders; its own Process() and LoadFilters succeed
 * without adding an entry.
 */
#include "filters/FilterEnumerator.h"

CFilterEnumerator::CFilterEnumerator(const std::string& instanceName, const std::string& clientName,
                                     unsigned int backupLevel, const std::string& jobResultsDir)
    : m_instanceName(instanceName), m_clientName(clientName), m_backupLevel(backupLevel), m_jobResultsDir(jobResultsDir)
{
}

CZuError CFilterEnumerator::Process() { return CZuError::Success(); }

CZuError CFilterEnumerator::Process(CBuiltInFilterManagerPtr manager)
{
    // Stored before Process() runs, so that an override can already use it; the shared pointer
    // keeps the manager alive meanwhile.
    m_manager = manager;
    CZuError err = Process();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CFilterEnumerator::LoadFilters(RawFileNameFilterSet&, RawFileNameFilterSet&) { return CZuError::Success(); }
