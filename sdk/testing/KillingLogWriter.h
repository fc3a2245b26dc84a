// A log writer that ends its process by SIGKILL at its nth line (levels up to
// 7): a kill test puts it into a child and so kills it at each point that the
// code under test logs, one run per point.
#pragma once

#include "logging/LogWriter.h"

#include <csignal>
#include <string>

namespace zutest {

class CKillingLogWriter : public CLogWriterInterface {
public:
    explicit CKillingLogWriter(int nth) : m_left(nth) {}
    int GetDebugLevel() const override { return 7; }
    unsigned GetDebugMask() const override { return 0xFFFFFFFFu; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string&) override
    {
        if (--m_left == 0) raise(SIGKILL);
    }

private:
    int m_left;
};

} // namespace zutest
