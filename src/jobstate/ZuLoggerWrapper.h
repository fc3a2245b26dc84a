// A CZuLogger standing where a log writer is expected: lines given to the
// log-writer interface go to that logger's file.
#pragma once

#include "logging/LogWriterWrapperBase.h"
#include "logging/ZuLogger.h"

#include <cstdarg>

class CZuLoggerWrapper : public CLogWriterWrapperBase {
public:
    // Not owned; may be null, and then every message is ignored.
    explicit CZuLoggerWrapper(CZuLogger* logger) : m_logger(logger) {}
    ~CZuLoggerWrapper() override {}

    void LogMessage(int level, const char* function, unsigned int line, unsigned long long id, const char* text,
                    const char* format, ...) __attribute__((format(printf, 7, 8)));
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long id, const char* text,
                     const char* format, va_list ap);
    void RefreshConfiguration() override {}
    int GetDebugLevel() const override;
    void SetDebugLevel(int level) override;

protected:
    void WriteLogLine(int level, const char* function, unsigned line, const std::string& text) override;

    CZuLogger* m_logger;
};
