// Tests drive the index browse stand-in through its process-wide world; this
// scope starts it empty and empties it again at the end.
#pragma once

#include "index/IdxBrowseWorld.h"

namespace zutest {

class CScopedIdxBrowseWorld {
public:
    CScopedIdxBrowseWorld() { CIdxBrowseWorld::Get().Reset(); }
    ~CScopedIdxBrowseWorld() { CIdxBrowseWorld::Get().Reset(); }
    CScopedIdxBrowseWorld(const CScopedIdxBrowseWorld&) = delete;
    CScopedIdxBrowseWorld& operator=(const CScopedIdxBrowseWorld&) = delete;

    CIdxBrowseWorld& World() { return CIdxBrowseWorld::Get(); }
};

} // namespace zutest
