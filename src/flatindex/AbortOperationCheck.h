// Lets the caller of a long operation stop it: the operation asks IsAborted
// at its steps and ends with Win32 995 when the answer is true.
#pragma once

class CAbortOperationCheck {
public:
    CAbortOperationCheck() {}
    virtual ~CAbortOperationCheck() {}

    virtual bool IsAborted() { return false; }
};
