// The fourth built-in filter: every disk-library mount path and moved mount
// path configured on the instance becomes a folder filter, unless the
// instance's switch turns this filtering off.
#pragma once

#include "filters/EnumeratedFilters.h"

class CFilterVastelMagneticMountPaths : public CEnumeratedFilters {
public:
    explicit CFilterVastelMagneticMountPaths(const std::string& instanceName) : m_sInstanceName(instanceName) {}
    ~CFilterVastelMagneticMountPaths() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;

private:
    std::string m_sInstanceName;
};
