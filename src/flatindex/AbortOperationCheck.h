// Lets the caller of a long operation stop it: the operation asks IsAborted
// at its steps and ends with Win32 995 when the answer is true.
#pragma once

#include <boost/shared_ptr.hpp>

class CAbortOperationCheck {
public:
    CAbortOperationCheck() {}
    virtual ~CAbortOperationCheck() {}

    virtual bool IsAborted() { return false; }
};
typedef boost::shared_ptr<CAbortOperationCheck> CAbortOperationCheckPtr;
