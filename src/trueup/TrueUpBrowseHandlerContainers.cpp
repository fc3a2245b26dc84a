#include "trueup/TrueUpBrowseHandlerPrivate.h"

#include "logging/LogWriter.h"

CZuError CTrueUpBrowseHandlerPrivate::CompareDirChangeContainers(const CTrueUpCompareOptionsPtr& /*options*/,
                                                                 const CTrueUpDifferenceCallbackPtr& /*callback*/,
                                                                 const CAbortOperationCheckPtr& /*abortCheck*/)
{
    // The container comparison comes with the content-container form.
    KXLOG(-1, "Not implemented");
    return FXErrorUtil::ErrorWin32(FXLOC, 50, "Not implemented");
}
