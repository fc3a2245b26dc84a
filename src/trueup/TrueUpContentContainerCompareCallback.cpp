/*
 * Turns the events of a container comparison into reports of deleted, new and changed items.
 * Entries found only in index 1 are reported as deleted, files found only in index 2 as new, and
 * files in both go to the rules, which decide whether they count as changed. Folders are reported
 * only when deleted. The receiver, abort check and options are shared pointers kept from
 * construction, and an error from a report is returned to the comparison.
 */
#include "trueup/TrueUpContentContainerCompareCallback.h"

#include "trueup/TrueUpDifferenceRules.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"

namespace {

// The caller passes its own location, so the Win32 50 error names the override that was called and
// not this helper.
CZuError NotSupported(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 50, "Not supported");
}

} // namespace

CTrueUpContentContainerCompareCallback::CTrueUpContentContainerCompareCallback(
    const CTrueUpDifferenceCallbackPtr& callback, const CAbortOperationCheckPtr& abortCheck,
    const CTrueUpCompareOptionsPtr& options)
    : m_ptrCallback(callback), m_ptrAbortCheck(abortCheck), m_ptrOptions(options)
{
}

bool CTrueUpContentContainerCompareCallback::IsAborted()
{
    // Without an abort check the comparison is never aborted from here.
    return m_ptrAbortCheck && m_ptrAbortCheck->IsAborted();
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInIndex1(const std::string&, const std::string&)
{
    return NotSupported(FXLOC);
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInIndex1(const std::string& path, const std::string&, bool&)
{
    // The last argument tells the rules that this is a folder; the file form below passes false.
    // The recursion flag is left as the comparison set it.
    CZuError e = CTrueUpDifferenceRules::ReportDeleted(m_ptrCallback, m_ptrOptions, path, true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerCompareCallback::OnFileInIndex1(const std::string& path, const std::string&,
                                                                const std::string&, const std::string&)
{
    // A deleted file is reported with size 0: its metadata is not read.
    CZuError e = CTrueUpDifferenceRules::ReportDeleted(m_ptrCallback, m_ptrOptions, path, false);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInIndex2(const std::string&, const std::string&)
{
    return NotSupported(FXLOC);
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInIndex2(const std::string&, const std::string&, bool&)
{
    // A new folder gives no report of its own; its files are reported when they arrive at
    // OnFileInIndex2.
    return CZuError::Success();
}

CZuError CTrueUpContentContainerCompareCallback::OnFileInIndex2(const std::string& path, const std::string&,
                                                                const std::string&, const std::string& metadata2)
{
    // Tested before the metadata is read, so a system state entry with an unreadable document is
    // skipped without an error.
    if (CTrueUpDifferenceRules::IsSystemStatePath(path)) return CZuError::Success();
    CTrueUpDirChangeItemDataImplPtr current;
    CZuError e = CTrueUpDirChangeItemDataImpl::FromXml(current, metadata2);
    // The rules get a bare pointer; the local shared pointer owns the record until the call
    // returns.
    if (!e.IsError()) e = CTrueUpDifferenceRules::ReportNew(m_ptrCallback, m_ptrOptions, path, current.get());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInBothIndexes(const std::string&, const std::string&,
                                                                       const std::string&)
{
    return NotSupported(FXLOC);
}

CZuError CTrueUpContentContainerCompareCallback::OnFolderInBothIndexes(const std::string&, const std::string&,
                                                                       const std::string&, bool&)
{
    // Folders present on both sides are not compared, so a difference in their metadata goes
    // unreported.
    return CZuError::Success();
}

CZuError CTrueUpContentContainerCompareCallback::OnFileInBothIndexes(const std::string& path, const std::string&,
                                                                     const std::string&, const std::string& metadata1,
                                                                     const std::string& metadata2)
{
    if (CTrueUpDifferenceRules::IsSystemStatePath(path)) return CZuError::Success();
    CTrueUpDirChangeItemDataImplPtr previous;
    CTrueUpDirChangeItemDataImplPtr current;
    // Index 1 supplies the previous record and index 2 the current one, and ReportChanged takes
    // them in that order. If the first does not read, the second is not tried and nothing is
    // reported.
    CZuError e = CTrueUpDirChangeItemDataImpl::FromXml(previous, metadata1);
    if (!e.IsError()) e = CTrueUpDirChangeItemDataImpl::FromXml(current, metadata2);
    if (!e.IsError())
        e = CTrueUpDifferenceRules::ReportChanged(m_ptrCallback, m_ptrOptions, path, previous.get(), current.get());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
