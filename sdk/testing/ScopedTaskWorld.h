// Resets the task world (events/EvTask.h) when it is made and again when it
// goes, so that a test starts with no task models and leaves none behind.
#pragma once

#include "events/EvTask.h"

namespace zutest {

class CScopedTaskWorld {
public:
    CScopedTaskWorld() { CTaskWorld::Get().Reset(); }
    ~CScopedTaskWorld() { CTaskWorld::Get().Reset(); }
    CScopedTaskWorld(const CScopedTaskWorld&) = delete;
    CScopedTaskWorld& operator=(const CScopedTaskWorld&) = delete;

    CTaskWorld& World() { return CTaskWorld::Get(); }
};

} // namespace zutest
