/*
 * Asks the content mapper for the host path, or copies the path when there is none.
 */
#include "collect/ProxyItemConsumer.h"

CZuError CProxyItemConsumer::TranslateToSourcePath(const std::string& path, std::string& sourcePath)
{
    if (!m_contentMapper) {
        sourcePath = path;
        return CZuError::Success();
    }
    // The mapper reports success as 0.
    if (m_contentMapper->MakeHostPathFromProxyPath(path, sourcePath) == 0) return CZuError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to convert proxy path to host path, LocalFolder=%s", path.c_str());
}
