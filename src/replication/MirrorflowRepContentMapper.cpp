/*
 * Fills the proxy-to-host map and turns mapping on; adding a pair does not look at the flag, so
 * the two steps may come in either order.
 */
#include "replication/MirrorflowRepContentMapper.h"

CMirrorflowRepContentMapper::CMirrorflowRepContentMapper() {}

CMirrorflowRepContentMapper::~CMirrorflowRepContentMapper() {}

CZuError CMirrorflowRepContentMapper::Initialize()
{
    mEnabled = true;
    return CZuError::Success();
}

int CMirrorflowRepContentMapper::AddContentMapEntry(const std::string& hostPath, const std::string& proxyPath,
                                                    unsigned int unused)
{
    (void)unused;
    mProxyToHostMap[proxyPath] = hostPath;
    return 0;
}
