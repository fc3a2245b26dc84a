#include "trueup/TrueUpBrowseHandlerPrivate.h"

#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "scancontainers/CompareContentContainers.h"
#include "scanengine/Bag.h"
#include "trueup/TrueUpContentContainerCompareCallback.h"

CZuError CTrueUpBrowseHandlerPrivate::CompareDirChangeContainers(const CTrueUpCompareOptionsPtr& options,
                                                                 const CTrueUpDifferenceCallbackPtr& callback,
                                                                 const CAbortOperationCheckPtr& abortCheck)
{
    CTrueUpContentContainerCompareCallbackPtr compare =
        make_shared_nothrow<CTrueUpContentContainerCompareCallback>(callback, abortCheck, options);
    if (!compare) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    boost::shared_ptr<CBag> bag = make_shared_nothrow<CBag>();
    if (!bag) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // A folder that the index holds and the scan did not find is one
    // deletion, not one per file below it.
    bag->Write(TZ::CCompareContentContainers::idRecurseDeletedFolders, false);
    KXLOG(1, "Opened DirChange containers for comparison, TrueUpContainerName=[%s], ComparisonContainerName=[%s]",
          m_strTrueUpDirChangeContainerName.c_str(), m_strComparisonDirChangeContainerName.c_str());
    TZ::CCompareContentContainers comparison(m_strComparisonDirChangeContainerName, m_strTrueUpDirChangeContainerName,
                                             compare);
    // The bag holds only a flag of the right type: it always reads.
    comparison.SetConfigurationBag(bag).IgnoreError();
    CZuError e = comparison.CompareDatabases();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
