// Runs a test's step between an open of FXRegularFile::Open (OpenOwn too)
// and the look at what it opened, for a scope: the hook gets the path and
// the flags of each open that succeeded, on the opening thread.
#pragma once

#include "foundation/RegularFile.h"

#include <utility>

namespace zutest {

class CScopedAfterOpen {
public:
    explicit CScopedAfterOpen(FXRegularFileHook::Hook hook) { FXRegularFileHook::Set(std::move(hook)); }
    ~CScopedAfterOpen() { FXRegularFileHook::Set(nullptr); }
    CScopedAfterOpen(const CScopedAfterOpen&) = delete;
    CScopedAfterOpen& operator=(const CScopedAfterOpen&) = delete;
};

} // namespace zutest
