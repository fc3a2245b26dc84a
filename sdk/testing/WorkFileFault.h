// Makes one step of the work files (FXWorkFile) fail for a scope: the nth time
// a work file whose target path contains pathPart reaches the step, it fails
// with errno err. Every armed work-file fault is turned off at the end.
#pragma once

#include "foundation/FaultInjection.h"

#include <string>

namespace zutest {

class CScopedWorkFileFault {
public:
    CScopedWorkFileFault(EWorkFileStep step, int64_t nth, int err, const std::string& pathPart = std::string())
    {
        FXFaultInjection::FailWorkFileStep(step, nth, err, pathPart);
    }
    ~CScopedWorkFileFault() { FXFaultInjection::ResetWorkFileFaults(); }
    CScopedWorkFileFault(const CScopedWorkFileFault&) = delete;
    CScopedWorkFileFault& operator=(const CScopedWorkFileFault&) = delete;
};

} // namespace zutest
