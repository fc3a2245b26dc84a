// Fails one system call made through FXSystemCall for a scope (the nth fsync,
// ftruncate, unlink, rmdir or rename of a file whose path contains a text),
// or records every such call in order, so that a test can see what a merge
// does when one step fails and in which order it makes its work durable.
// Everything armed or recorded is forgotten at the end of the scope.
#pragma once

#include "foundation/SystemCall.h"

#include <string>
#include <vector>

namespace zutest {

class CScopedSystemCallFault {
public:
    CScopedSystemCallFault() = default;
    CScopedSystemCallFault(ESystemCall call, int64_t nth, int err, const std::string& pathPart = std::string())
    {
        FXSystemCallFault::Fail(call, nth, err, pathPart);
    }
    ~CScopedSystemCallFault() { FXSystemCallFault::Reset(); }
    CScopedSystemCallFault(const CScopedSystemCallFault&) = delete;
    CScopedSystemCallFault& operator=(const CScopedSystemCallFault&) = delete;

    void Fail(ESystemCall call, int64_t nth, int err, const std::string& pathPart = std::string())
    {
        FXSystemCallFault::Fail(call, nth, err, pathPart);
    }
};

class CScopedSystemCallRecord {
public:
    CScopedSystemCallRecord() { FXSystemCallFault::Record(true); }
    ~CScopedSystemCallRecord() { FXSystemCallFault::Reset(); }
    CScopedSystemCallRecord(const CScopedSystemCallRecord&) = delete;
    CScopedSystemCallRecord& operator=(const CScopedSystemCallRecord&) = delete;

    std::vector<SSystemCallRecord> Calls() const { return FXSystemCallFault::Recorded(); }
};

} // namespace zutest
