/*
 * Passes messages and the debug level on to one CZuLogger; the variadic LogMessage goes through
 * LogMessageV, which holds the null check for both.
 */
#include "jobstate/ZuLoggerWrapper.h"

void CZuLoggerWrapper::LogMessage(int level, const char* function, unsigned int line, unsigned long long id,
                                  const char* text, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    LogMessageV(level, function, line, id, text, format, ap);
    va_end(ap);
}

void CZuLoggerWrapper::LogMessageV(int level, const char* function, unsigned int line, unsigned long long id,
                                   const char* text, const char* format, va_list ap)
{
    if (m_logger != nullptr) m_logger->LogMessageV(level, function, line, id, text, format, ap);
}

// Without a logger the level reads as 0, whatever SetDebugLevel was given.
int CZuLoggerWrapper::GetDebugLevel() const { return m_logger != nullptr ? m_logger->GetDebugLevel() : 0; }

void CZuLoggerWrapper::SetDebugLevel(int level)
{
    if (m_logger != nullptr) m_logger->SetDebugLevel(level);
}

void CZuLoggerWrapper::WriteLogLine(int level, const char* function, unsigned line, const std::string& text)
{
    // The text goes in as the argument of "%s", so a percent sign in it is printed and not read as
    // a conversion.
    if (m_logger != nullptr) m_logger->LogMessage(level, function, line, 0, nullptr, "%s", text.c_str());
}
