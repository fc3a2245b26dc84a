// Points the job-info metadata store at a folder for a scope and resets it
// (root, faults, recorded calls) when it is made and again when it goes.
#pragma once

#include "jobinfo/JobInfoStoreWorld.h"

#include <string>

namespace zutest {

class CScopedJobInfoStore {
public:
    explicit CScopedJobInfoStore(const std::string& root)
    {
        CJobInfoStoreWorld::Get().Reset();
        CJobInfoStoreWorld::Get().SetRoot(root);
    }
    ~CScopedJobInfoStore() { CJobInfoStoreWorld::Get().Reset(); }
    CScopedJobInfoStore(const CScopedJobInfoStore&) = delete;
    CScopedJobInfoStore& operator=(const CScopedJobInfoStore&) = delete;

    CJobInfoStoreWorld& World() { return CJobInfoStoreWorld::Get(); }
};

} // namespace zutest
