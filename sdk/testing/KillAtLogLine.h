// For kill tests: the process's log writer is replaced by one that ends the
// process by SIGKILL as it is handed its nth line (every level, every mask),
// so that a child dies at each step its code logs. Meant for a forked child;
// nothing is undone.
#pragma once

#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <csignal>
#include <string>

namespace zutest {

class CKillAtLogLine : public CLogWriterInterface {
public:
    // Puts the writer in place for the rest of the process's life.
    static void Arm(int nth) { g_ptrLogWriter = boost::make_shared<CKillAtLogLine>(nth); }

    explicit CKillAtLogLine(int nth) : m_remaining(nth) {}
    int GetDebugLevel() const override { return 10; }
    unsigned GetDebugMask() const override { return ~0u; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string&) override
    {
        if (m_remaining-- == 1) raise(SIGKILL);
    }

private:
    int m_remaining;
};

} // namespace zutest
