// The base of the builders of a backup's exclusion lists: the job's context,
// the built-in filter manager and the two results (filters, and filter
// exceptions: what stays in although a filter covers it). Process(manager)
// stores the manager and builds the results; runs on the caller's thread.
#pragma once

#include "filters/BuiltInFilterManager.h"
#include "foundation/ZuError.h"
#include "scanengine/FilterTerm.h"

#include <cstdint>
#include <string>

typedef uint32_t KXBkpLevel; // 1 is a full backup

class CFilterEnumerator {
public:
    CFilterEnumerator(const std::string& instanceName, const std::string& clientName, unsigned int backupLevel,
                      const std::string& jobResultsDir);
    CFilterEnumerator(const CFilterEnumerator&) = delete;
    CFilterEnumerator& operator=(const CFilterEnumerator&) = delete;
    virtual ~CFilterEnumerator() {}

    virtual CZuError Process();
    virtual CZuError Process(CBuiltInFilterManagerPtr manager);
    virtual CZuError LoadFilters(RawFileNameFilterSet& filters, RawFileNameFilterSet& exceptions);
    // Valid while the enumerator lives; the next Process() changes them.
    virtual const RawFileNameFilterSet& GetFilters() const { return m_filters; }
    virtual const RawFileNameFilterSet& GetFilterExceptions() const { return m_exceptions; }

    const std::string& GetInstanceName() const { return m_instanceName; }
    const std::string& GetClientName() const { return m_clientName; }
    KXBkpLevel GetBackupLevel() const { return m_backupLevel; }
    const std::string& GetJobResultsDir() const { return m_jobResultsDir; }

protected:
    std::string m_instanceName;
    std::string m_clientName;
    KXBkpLevel m_backupLevel;
    std::string m_jobResultsDir;
    CBuiltInFilterManagerPtr m_manager; // empty until Process(manager): every filter runs
    RawFileNameFilterSet m_filters;
    RawFileNameFilterSet m_exceptions;
};
