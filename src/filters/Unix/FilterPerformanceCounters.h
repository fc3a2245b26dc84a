// Performance counters are a feature of another platform: on this one the filter adds nothing,
// but the enumerator runs it all the same so the order of filters is kept.
#pragma once

#include "filters/EnumeratedFilters.h"

class CFilterPerformanceCounters : public CEnumeratedFilters {
public:
    CFilterPerformanceCounters() {}
    ~CFilterPerformanceCounters() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override { return CZuError::Success(); }
};
