// The base of log writers that wrap another logger: the names and the debug
// mask that the platform's writers keep, over the log-writer interface.
#pragma once

#include "logging/LogWriter.h"

#include <string>

class CLogWriterWrapperBase : public CLogWriterInterface {
public:
    CLogWriterWrapperBase() : m_mask(0) {}
    ~CLogWriterWrapperBase() override {}

    virtual CZuError Initialize() { return CZuError::Success(); }
    virtual void SetLogAppName(const char* name) { m_appName = name != nullptr ? name : ""; }
    virtual void SetLogFileName(const char* name) { m_fileName = name != nullptr ? name : ""; }
    virtual void RefreshConfiguration() = 0;
    virtual void SetDebugLevel(int level) = 0;
    unsigned GetDebugMask() const override { return m_mask; }
    virtual void SetDebugMask(unsigned mask) { m_mask = mask; }
    // Whether the writer keeps a per-thread state; these wrappers do not.
    virtual bool GetThreadAttachment() const { return false; }

protected:
    std::string m_appName;
    std::string m_fileName;
    unsigned m_mask;
};
