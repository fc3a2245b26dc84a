// The base of every built-in exclusion filter. A filter's Process() adds
// filters (what the backup leaves out) and filter exceptions (what stays in
// although a filter covers it) through the add operations below; the system
// filter enumerator runs it under the job's built-in filter manager and merges
// both sets. The kind of an entry (file, folder, wildcard) is only which add
// operation was called: every entry is stored as its own text, verbatim.
// A filter is made, processed and read on one thread; it takes no lock.
#pragma once

#include "filters/BuiltInFilterManager.h"
#include "foundation/ZuError.h"
#include "scanengine/FilterTerm.h"

#include <list>
#include <string>

class CEnumeratedFilters {
public:
    CEnumeratedFilters();
    // The client whose data the filter concerns ("" the process's own) and
    // whether the caller runs as a service.
    CEnumeratedFilters(const std::string& clientName, bool calledFromService);
    CEnumeratedFilters(const CEnumeratedFilters&) = delete;
    CEnumeratedFilters& operator=(const CEnumeratedFilters&) = delete;
    virtual ~CEnumeratedFilters();

    // Adds the filter's entries; the base adds none.
    virtual CZuError Process();
    // Runs Process() unless the manager switches the filter off by its name.
    virtual CZuError Process(CBuiltInFilterManagerPtr manager);
    // Append to a list (not cleared, repeats possible) or merge into a set.
    virtual CZuError GetFilters(std::list<std::string>& filters);
    virtual CZuError GetFilters(RawFileNameFilterSet& filters);
    virtual CZuError GetFilterExceptions(std::list<std::string>& exceptions);
    virtual CZuError GetFilterExceptions(RawFileNameFilterSet& exceptions);
    // Only a filter with a name can be switched off; the base has none.
    virtual std::string GetFilterName() const;
    // An empty entry is ignored.
    virtual CZuError AddFilter(const std::string& path);
    virtual CZuError AddFileFilter(const std::string& path);
    virtual CZuError AddFolderFilter(const std::string& path);
    virtual CZuError AddWildcardFilter(const std::string& pattern);
    virtual CZuError AddFilterException(const std::string& path);
    virtual CZuError AddFileFilterException(const std::string& path);
    virtual CZuError AddFolderFilterException(const std::string& path);
    virtual CZuError AddWildcardFilterException(const std::string& pattern);
    // A hook for a filter to declare itself inapplicable; nothing asks it yet.
    virtual bool IsFilterApplicable(CBuiltInFilterManagerPtr manager);

    // Stored only: nothing here reads it.
    void SetUseGetLongPathName(bool use);
    std::string GetClientName() const { return m_clientName; }
    bool IsCalledFromService() const { return m_calledFromService; }

private:
    bool m_useGetLongPathName;
    RawFileNameFilterSet m_filters;
    RawFileNameFilterSet m_exceptions;
    std::string m_clientName;
    bool m_calledFromService;
};
