// Makes a call of the scan-database stand-in fail for a scope: the nth call
// of that name from now on, and count calls after it (-1: every later one).
// Every switch and count is reset at the end.
#pragma once

#include "scandb/ScanDBFaults.h"

#include <string>

namespace zutest {

class CScopedScanDBFault {
public:
    CScopedScanDBFault() { KxScanDBFaults::Reset(); }
    CScopedScanDBFault(const std::string& call, int64_t nth, int64_t count = 1)
    {
        KxScanDBFaults::Reset();
        KxScanDBFaults::Fail(call, nth, count);
    }
    ~CScopedScanDBFault() { KxScanDBFaults::Reset(); }
    CScopedScanDBFault(const CScopedScanDBFault&) = delete;
    CScopedScanDBFault& operator=(const CScopedScanDBFault&) = delete;
};

} // namespace zutest
