/*
 * Formats printf-style calls into text and hands each line to a virtual WriteLogLine, which in the
 * default writer prints to stderr. LogMessage leads to LogMessageV and neither tests the level;
 * that is left to their callers. EvDebug writes through the shared slot, while the scope tracer
 * and the line writer use the writer they were given.
 */
#include "logging/LogWriter.h"

#include "foundation/FXString.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
CLogWriterInterfacePtr MakeDefaultWriter()
{
    // Read once, while statics are initialized: a later change of the variable has no effect. Text
    // that is no number gives 0.
    int level = 0;
    if (const char* env = getenv("FSSCAN_LOG_LEVEL")) level = atoi(env);
    return CLogWriterInterfacePtr(new CStderrLogWriter(level, 0xFFFFFFFFu));
}
} // namespace

CLogWriterSlot g_ptrLogWriter(MakeDefaultWriter());

void CLogWriterInterface::LogMessage(int level, const char* function, unsigned line, long long, const char*, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    LogMessageV(level, function, line, format, ap);
    va_end(ap);
}

void CLogWriterInterface::LogMessageV(int level, const char* function, unsigned line, const char* format, va_list ap)
{
    WriteLogLine(level, function != nullptr ? function : "", line, FXString::FormatV(format, ap));
}

void CStderrLogWriter::WriteLogLine(int level, const char* function, unsigned line, const std::string& text)
{
    // Shared by all instances, since they all write to the same stderr.
    static std::mutex s_out;
    std::lock_guard<std::mutex> guard(s_out);
    fprintf(stderr, "%d %s:%u %s\n", level, function, line, text.c_str());
}

KXDebugFunction::KXDebugFunction(const CLogWriterInterfacePtr& writer, int level, const char* function, unsigned line,
                                 int, int, unsigned, const char*)
    : m_writer(writer), m_level(level), m_function(function), m_line(line)
{
    // Both trace lines go to the writer kept here, even if the slot changes meanwhile. The name is
    // a bare pointer and must outlive the object.
    if (m_writer && m_writer->GetDebugLevel() >= m_level) m_writer->LogMessage(m_level, m_function, m_line, 0, nullptr, "Entering");
}

KXDebugFunction::~KXDebugFunction()
{
    if (m_writer && m_writer->GetDebugLevel() >= m_level) m_writer->LogMessage(m_level, m_function, m_line, 0, nullptr, "Leaving");
}

void EvDebug::Debug(const char* function, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_ptrLogWriter->LogMessageV(0, function, 0, format, ap);
    va_end(ap);
}

void EvDebug::Error(const char* function, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_ptrLogWriter->LogMessageV(-1, function, 0, format, ap);
    va_end(ap);
}

void EvDebug::DebugLvl(int level, const char* function, const char* format, ...)
{
    // One copy serves the level test and the write, so a swap in between cannot split them.
    CLogWriterInterfacePtr writer = g_ptrLogWriter;
    if (level >= 0 && writer->GetDebugLevel() < level) return;
    va_list ap;
    va_start(ap, format);
    writer->LogMessageV(level, function, 0, format, ap);
    va_end(ap);
}

CZuError CLineWriter::WriteLine(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = FXString::FormatV(format, ap);
    va_end(ap);
    return WriteText(s);
}

CZuError CLogWriterLineWriter::WriteText(const std::string& line)
{
    // Passed as an argument, so a percent sign in the text is not read as a format.
    if (m_writer) m_writer->LogMessage(0, m_location.GetFunction(), static_cast<unsigned>(m_location.GetLine()), 0, nullptr, "%s", line.c_str());
    return CZuError::Success();
}
