/*
 * Collects a filter's entries in two sets and hands out copies of them. Process(manager) is the
 * gate: it checks the filter's name with the manager and then calls the virtual Process(), whose
 * override feeds the sets. The typed add operations all end in the virtual AddFilter or
 * AddFilterException, so overriding one of these two also affects the typed forms. The getters
 * copy whatever has been added so far, so they belong after Process.
 */
#include "filters/EnumeratedFilters.h"

#include "logging/LogWriter.h"

CEnumeratedFilters::CEnumeratedFilters() : m_useGetLongPathName(true), m_calledFromService(false) {}

CEnumeratedFilters::CEnumeratedFilters(const std::string& clientName, bool calledFromService)
    : m_useGetLongPathName(true), m_clientName(clientName), m_calledFromService(calledFromService)
{
}

CEnumeratedFilters::~CEnumeratedFilters() {}

CZuError CEnumeratedFilters::Process() { return CZuError::Success(); }

CZuError CEnumeratedFilters::Process(CBuiltInFilterManagerPtr manager)
{
    std::string name = GetFilterName();
    // Without a manager, or without a name, a filter cannot be switched off. An ignored filter
    // reports success and adds nothing, so callers need no special case for it.
    if (manager && !name.empty() && manager->IsFilterIgnored(name)) {
        KXLOG(2, "Filter ignored, FilterName=[%s]", name.c_str());
        return CZuError::Success();
    }
    KXLOG(2, "Filter allowed, FilterName=[%s]", name.c_str());
    // Dispatches to the derived override. Entries added before a failure stay in the sets, so the
    // caller must decide whether to read them.
    CZuError err = Process();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CEnumeratedFilters::GetFilters(std::list<std::string>& filters)
{
    filters.insert(filters.end(), m_filters.begin(), m_filters.end());
    return CZuError::Success();
}

CZuError CEnumeratedFilters::GetFilters(RawFileNameFilterSet& filters)
{
    filters.insert(m_filters.begin(), m_filters.end());
    return CZuError::Success();
}

CZuError CEnumeratedFilters::GetFilterExceptions(std::list<std::string>& exceptions)
{
    exceptions.insert(exceptions.end(), m_exceptions.begin(), m_exceptions.end());
    return CZuError::Success();
}

CZuError CEnumeratedFilters::GetFilterExceptions(RawFileNameFilterSet& exceptions)
{
    exceptions.insert(m_exceptions.begin(), m_exceptions.end());
    return CZuError::Success();
}

std::string CEnumeratedFilters::GetFilterName() const { return std::string(); }

CZuError CEnumeratedFilters::AddFilter(const std::string& path)
{
    // Success rather than an error, so that one blank name does not end a Process() that returns
    // on the first failed add.
    if (path.empty()) return CZuError::Success();
    m_filters.insert(path);
    KXLOG(5, "Filter=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError CEnumeratedFilters::AddFilterException(const std::string& path)
{
    if (path.empty()) return CZuError::Success();
    m_exceptions.insert(path);
    KXLOG(5, "Exception=[%s]", path.c_str());
    return CZuError::Success();
}

namespace {

// The typed forms differ only in which list they feed; the error keeps the
// typed caller's location.
CZuError Typed(CZuError err, const FXCodeLocation& location)
{
    if (err.IsError()) return err.Push(location);
    return CZuError::Success();
}

} // namespace

CZuError CEnumeratedFilters::AddFileFilter(const std::string& path) { return Typed(AddFilter(path), FXLOC); }
CZuError CEnumeratedFilters::AddFolderFilter(const std::string& path) { return Typed(AddFilter(path), FXLOC); }
CZuError CEnumeratedFilters::AddWildcardFilter(const std::string& pattern) { return Typed(AddFilter(pattern), FXLOC); }

CZuError CEnumeratedFilters::AddFileFilterException(const std::string& path)
{
    return Typed(AddFilterException(path), FXLOC);
}

CZuError CEnumeratedFilters::AddFolderFilterException(const std::string& path)
{
    return Typed(AddFilterException(path), FXLOC);
}

CZuError CEnumeratedFilters::AddWildcardFilterException(const std::string& pattern)
{
    return Typed(AddFilterException(pattern), FXLOC);
}

bool CEnumeratedFilters::IsFilterApplicable(CBuiltInFilterManagerPtr) { return true; }

void CEnumeratedFilters::SetUseGetLongPathName(bool use)
{
    // An unchanged value returns early, so the log shows real changes only: a first call with true
    // logs nothing, because both constructors start with true.
    if (use == m_useGetLongPathName) return;
    m_useGetLongPathName = use;
    KXLOG(2, "UseGetLongPathName=[%u]", use ? 1u : 0u);
}
