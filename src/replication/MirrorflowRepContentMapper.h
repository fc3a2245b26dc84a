// The replication's path mapper: a ContentMapper that its user fills pair by
// pair (host path, proxy path) and then asks to translate paths from one side
// to the other, with the base's rule: the first pair, in ascending byte order
// of the proxy path, whose side begins the path at a whole component. The map
// is keyed by the proxy path, so a second pair of one proxy path replaces the
// first.
//
// Threads: as ContentMapper; filling must not overlap translations.
#pragma once

#include "content/ContentMapper.h"
#include "foundation/ZuError.h"

#include <string>

class CMirrorflowRepContentMapper : public ContentMapper {
public:
    CMirrorflowRepContentMapper();
    ~CMirrorflowRepContentMapper() override;

    // Turns mapping on; until then every translation fails.
    CZuError Initialize();
    // Maps proxyPath to hostPath (the number is not used); always 0.
    virtual int AddContentMapEntry(const std::string& hostPath, const std::string& proxyPath, unsigned int unused);
};
