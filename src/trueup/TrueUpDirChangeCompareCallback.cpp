/*
 * Adapts the flat-file index comparison to the difference rules. Entries only in index 1 go out as
 * deleted, items only in index 2 as new, and items in both as possibly changed; the folder
 * overloads for index 2 and for both indexes just return success. Records arrive as generic
 * pointers and are cast before the rules read them. An error from the rules goes back to the index
 * with a location added.
 */
#include "trueup/TrueUpDirChangeCompareCallback.h"

#include "foundation/FXString.h"
#include "trueup/TrueUpDifferenceRules.h"

namespace {

// The true-up record of an entry, or null for data of another kind.
const CTrueUpDirChangeItemData* Record(const FVBasePtr& info)
{
    // The cast yields null for a null pointer as well, and the rules take null as an entry without
    // data. The result is borrowed from the shared pointer and must not outlive it.
    return dynamic_cast<const CTrueUpDirChangeItemData*>(info.get());
}

} // namespace

// The pointers are stored unchecked; the rules test the callback and the options anew at each
// report.
CTrueUpDirChangeCompareCallback::CTrueUpDirChangeCompareCallback(const CTrueUpDifferenceCallbackPtr& callback,
                                                                 const CAbortOperationCheckPtr& abortCheck,
                                                                 const CTrueUpCompareOptionsPtr& options)
    : m_ptrCallback(callback), m_ptrAbortCheck(abortCheck), m_ptrOptions(options)
{
}

bool CTrueUpDirChangeCompareCallback::IsAborted()
{
    // The pointer is tested first, so an empty check is not dereferenced and reads as not aborted.
    return m_ptrAbortCheck && m_ptrAbortCheck->IsAborted();
}

CZuError CTrueUpDirChangeCompareCallback::OnInIndex1(const std::string& path, const CacheNodePtr& /*node*/)
{
    // The last argument alone separates this from the item overload; it ends up in the
    // difference's folder flag.
    CZuError e = CTrueUpDifferenceRules::ReportDeleted(m_ptrCallback, m_ptrOptions, path, true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpDirChangeCompareCallback::OnInIndex1(const std::string& path, const std::string& /*folder*/,
                                                     const std::string& /*name*/, const FVBasePtr& /*info*/)
{
    CZuError e = CTrueUpDifferenceRules::ReportDeleted(m_ptrCallback, m_ptrOptions, path, false);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpDirChangeCompareCallback::OnInIndex2(const std::string& /*path*/, const CacheNodePtr& /*node*/)
{
    // The items inside such a folder count through the item overload, which reports them as new.
    return CZuError::Success();
}

CZuError CTrueUpDirChangeCompareCallback::OnInIndex2(const std::string& path, const std::string& /*folder*/,
                                                     const std::string& /*name*/, const FVBasePtr& info)
{
    CZuError e = CTrueUpDifferenceRules::ReportNew(m_ptrCallback, m_ptrOptions, path, Record(info));
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpDirChangeCompareCallback::OnInBothIndexes(const std::string& /*path*/, const CacheNodePtr& /*node1*/,
                                                          const CacheNodePtr& /*node2*/)
{
    return CZuError::Success();
}

CZuError CTrueUpDirChangeCompareCallback::OnInBothIndexes(const std::string& path, const std::string& /*folder*/,
                                                          const std::string& /*name*/, const FVBasePtr& info1,
                                                          const FVBasePtr& info2)
{
    // Mail stores (".pst") in both are never reported by the flat form; the
    // container form compares them.
    if (FXString::MatchRightNoCase(path, ".pst")) return CZuError::Success();
    // Order matters: index 1 holds the previous values and index 2 the current ones, and several
    // rules treat the two sides differently.
    CZuError e = CTrueUpDifferenceRules::ReportChanged(m_ptrCallback, m_ptrOptions, path, Record(info1), Record(info2));
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
