// Failure switches of the scan-database stand-in, one per call name (the
// KxScanDBImports member, e.g. "KxScanDBObjectInitialize"): the nth call from
// now on fails, and the count calls after it too (-1: every later one).
// Process-wide and thread-safe; tests arm them through
// zutest::CScopedScanDBFault (sdk/testing/ScanDBFault.h).
#pragma once

#include <cstdint>
#include <string>

class KxScanDBFaults {
public:
    static void Fail(const std::string& call, int64_t nth, int64_t count = 1);
    static void Reset();
    // Counts the call; true when it is to fail.
    static bool ShouldFail(const char* call);
    // Calls counted since the last Reset.
    static int64_t Calls(const std::string& call);
};
