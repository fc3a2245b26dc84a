// Makes thread starts fail for a scope: the nth start from now on and the
// count after it (-1: every start) fail with EAGAIN; the scope's end disarms
// the fault.
#pragma once

#include "baseutil/KxThread.h"

namespace zutest {

class CScopedThreadStartFault {
public:
    CScopedThreadStartFault(int nth, int count = 1) { KxThread::FailStarts(nth, count); }
    ~CScopedThreadStartFault() { KxThread::FailStarts(0, 0); }
    CScopedThreadStartFault(const CScopedThreadStartFault&) = delete;
    CScopedThreadStartFault& operator=(const CScopedThreadStartFault&) = delete;
};

} // namespace zutest
