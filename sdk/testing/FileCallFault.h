// Makes one Windows-style file call of FXFile fail for a scope: the nth
// create, write, short write or read on a file whose path contains pathPart.
// Every armed file-call fault is turned off at the end.
#pragma once

#include "foundation/FileCallFault.h"

#include <string>

namespace zutest {

class CScopedFileCallFault {
public:
    CScopedFileCallFault(EFileCall call, int64_t nth, int err, const std::string& pathPart = std::string())
    {
        FXFileCallFault::Fail(call, nth, err, pathPart);
    }
    ~CScopedFileCallFault() { FXFileCallFault::Reset(); }
    CScopedFileCallFault(const CScopedFileCallFault&) = delete;
    CScopedFileCallFault& operator=(const CScopedFileCallFault&) = delete;
};

} // namespace zutest
