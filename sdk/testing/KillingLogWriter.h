// A log writer that ends its process by SIGKILL at its nth line (levels up to
// the one it is made with, 7 unless said), or, given a fragment, at the nth
// line holding it: a kill test puts it into a child and so kills it at each
// point that the code under test logs, one run per point. Meant for a forked
// child; nothing is undone.
#pragma once

#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <csignal>
#include <string>

namespace zutest {

class CKillingLogWriter : public CLogWriterInterface {
public:
    explicit CKillingLogWriter(int nth, const std::string& fragment = std::string(), int debugLevel = 7)
        : m_left(nth), m_fragment(fragment), m_debugLevel(debugLevel)
    {
    }
    // Puts such a writer in place for the rest of the process's life.
    static void Arm(int nth, int debugLevel = 7)
    {
        g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(nth, std::string(), debugLevel);
    }
    int GetDebugLevel() const override { return m_debugLevel; }
    unsigned GetDebugMask() const override { return 0xFFFFFFFFu; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string& text) override
    {
        if (!m_fragment.empty() && text.find(m_fragment) == std::string::npos) return;
        if (--m_left == 0) raise(SIGKILL);
    }

private:
    int m_left;
    std::string m_fragment;
    int m_debugLevel;
};

} // namespace zutest
