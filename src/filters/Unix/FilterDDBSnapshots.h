// The last built-in filter: the snapshot folders of deduplication databases,
// "DDB_SNAPSHOTS" two levels below the job-results folder of every active
// client of the machine, each as the folder filter
// "<real job-results folder>/*/*/DDB_SNAPSHOTS/**".
#pragma once

#include "filters/EnumeratedFilters.h"

class CFilterDDBSnapshots : public CEnumeratedFilters {
public:
    CFilterDDBSnapshots() {}
    ~CFilterDDBSnapshots() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;
};
