// Leaves a client's deduplication databases out of the backup: the root of
// its local deduplication database and every single-instance database folder.
// The only built-in filter with a name, so "-SingleInstanceDatabaseFiles"
// switches it off.
#pragma once

#include "filters/EnumeratedFilters.h"

class CFilterSingleInstanceDatabaseFiles : public CEnumeratedFilters {
public:
    CFilterSingleInstanceDatabaseFiles() {}
    // An empty client name means the platform's focus client.
    CFilterSingleInstanceDatabaseFiles(const std::string& clientName, bool calledFromService)
        : CEnumeratedFilters(clientName, calledFromService)
    {
    }
    ~CFilterSingleInstanceDatabaseFiles() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;
    std::string GetFilterName() const override { return "SingleInstanceDatabaseFiles"; }
};
