// Tests drive the indexing service and the archive manager through their
// process-wide worlds; this scope starts both empty and empties them again at
// the end.
#pragma once

#include "index/ArchiveManager.h"
#include "index/IndexingServiceWorld.h"

namespace zutest {

class CScopedIndexingService {
public:
    CScopedIndexingService() { Reset(); }
    ~CScopedIndexingService() { Reset(); }
    CScopedIndexingService(const CScopedIndexingService&) = delete;
    CScopedIndexingService& operator=(const CScopedIndexingService&) = delete;

    CIndexingServiceWorld& Indexing() { return CIndexingServiceWorld::Get(); }
    CArchiveManagerWorld& ArchiveManager() { return CArchiveManagerWorld::Get(); }

private:
    static void Reset()
    {
        CIndexingServiceWorld::Get().Reset();
        CArchiveManagerWorld::Get().Reset();
    }
};

} // namespace zutest
