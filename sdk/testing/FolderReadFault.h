// Makes the scanner's read of a folder's entries fail for a scope: the nth
// read of a folder whose path contains pathPart fails with errno err. Every
// armed fault is turned off at the end.
#pragma once

#include "foundation/FaultInjection.h"

#include <string>

namespace zutest {

class CScopedFolderReadFault {
public:
    CScopedFolderReadFault(int64_t nth, int err, const std::string& pathPart = std::string())
    {
        FXFaultInjection::FailFolderRead(nth, err, pathPart);
    }
    ~CScopedFolderReadFault() { FXFaultInjection::ResetWorkFileFaults(); }
    CScopedFolderReadFault(const CScopedFolderReadFault&) = delete;
    CScopedFolderReadFault& operator=(const CScopedFolderReadFault&) = delete;
};

} // namespace zutest
