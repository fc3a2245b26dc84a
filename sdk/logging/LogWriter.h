// The process-wide log writer and the small logging helpers around it.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdarg>
#include <string>

class CLogWriterInterface {
public:
    virtual ~CLogWriterInterface() {}
    virtual int GetDebugLevel() const = 0;
    virtual unsigned GetDebugMask() const = 0;
    // Formats and hands over one line; the level test is the caller's. The
    // job id names the job a line is about (0 for none); this writer drops it.
    void LogMessage(int level, const char* function, unsigned line, long long jobId, const char* tag, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    void LogMessageV(int level, const char* function, unsigned line, const char* format, va_list ap);

protected:
    virtual void WriteLogLine(int level, const char* function, unsigned line, const std::string& text) = 0;
};

typedef boost::shared_ptr<CLogWriterInterface> CLogWriterInterfacePtr;

// The slot of the process-wide writer. It is read and replaced atomically, so
// that a writer may be put in or taken out (tests capture lines this way)
// while other threads log: each use holds the writer it read until the end of
// its statement, and a replaced writer lives on while a use still holds it.
class CLogWriterSlot {
public:
    explicit CLogWriterSlot(const CLogWriterInterfacePtr& writer) : m_writer(writer) {}
    CLogWriterSlot(const CLogWriterSlot&) = delete;
    CLogWriterSlot& operator=(const CLogWriterSlot&) = delete;

    CLogWriterInterfacePtr Load() const { return boost::atomic_load(&m_writer); }
    // Puts the writer in and returns the one it replaced.
    CLogWriterInterfacePtr Exchange(const CLogWriterInterfacePtr& writer) { return boost::atomic_exchange(&m_writer, writer); }

    operator CLogWriterInterfacePtr() const { return Load(); }
    CLogWriterInterfacePtr operator->() const { return Load(); }
    CLogWriterSlot& operator=(const CLogWriterInterfacePtr& writer)
    {
        boost::atomic_store(&m_writer, writer);
        return *this;
    }
    void reset(CLogWriterInterface* writer) { *this = CLogWriterInterfacePtr(writer); }

private:
    CLogWriterInterfacePtr m_writer;
};

// Always set; callers do not test it. Tests replace it and put it back.
extern CLogWriterSlot g_ptrLogWriter;

// The default writer: lines to stderr up to a level (FSSCAN_LOG_LEVEL, else 0).
class CStderrLogWriter : public CLogWriterInterface {
public:
    CStderrLogWriter(int level, unsigned mask) : m_level(level), m_mask(mask) {}
    int GetDebugLevel() const override { return m_level; }
    unsigned GetDebugMask() const override { return m_mask; }

protected:
    void WriteLogLine(int level, const char* function, unsigned line, const std::string& text) override;

private:
    int m_level;
    unsigned m_mask;
};

// A line of level -1 goes out without a test; level L only when the writer's
// level reaches L.
#define KXLOG(level, ...)                                                                           \
    do {                                                                                            \
        int kxlog_level_ = (level);                                                                 \
        if (kxlog_level_ < 0 || g_ptrLogWriter->GetDebugLevel() >= kxlog_level_)                    \
            g_ptrLogWriter->LogMessage(kxlog_level_, __PRETTY_FUNCTION__, __LINE__, 0, nullptr, __VA_ARGS__); \
    } while (0)

// The same, also requiring a bit of the writer's debug mask.
#define KXLOG_MASK(mask, level, ...)                                                                \
    do {                                                                                            \
        int kxlog_level_ = (level);                                                                 \
        if (g_ptrLogWriter->GetDebugLevel() >= kxlog_level_ && (g_ptrLogWriter->GetDebugMask() & (mask)) != 0) \
            g_ptrLogWriter->LogMessage(kxlog_level_, __PRETTY_FUNCTION__, __LINE__, 0, nullptr, __VA_ARGS__); \
    } while (0)

// Traces a scope's entry and exit at level 2.
class KXDebugFunction {
public:
    KXDebugFunction(const CLogWriterInterfacePtr& writer, int level, const char* function, unsigned line, int, int,
                    unsigned mask, const char* format);
    ~KXDebugFunction();
    KXDebugFunction(const KXDebugFunction&) = delete;
    KXDebugFunction& operator=(const KXDebugFunction&) = delete;

private:
    CLogWriterInterfacePtr m_writer;
    int m_level;
    const char* m_function;
    unsigned m_line;
};

// Made only when the writer's level is at least 1.
#define KXDEBUG_FUNCTION()                                                                          \
    boost::shared_ptr<KXDebugFunction> kxdebug_function_scope_(                                     \
        g_ptrLogWriter->GetDebugLevel() >= 1                                                        \
            ? new KXDebugFunction(g_ptrLogWriter, 2, __PRETTY_FUNCTION__, __LINE__, 1, 0, 0xFFFFFFFFu, nullptr) \
            : nullptr)

// A debug-log handle of a class's own; it writes through the process's writer.
class EvDebug {
public:
    explicit EvDebug(void* fileInstance = nullptr) { (void)fileInstance; }
    int getDebugLevel() const { return g_ptrLogWriter->GetDebugLevel(); }
    void Debug(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // An error line: written at level -1, whatever the writer's level.
    void Error(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A line of the given level: written when the level is negative or the
    // writer's level reaches it (as KXLOG).
    void DebugLvl(int level, const char* function, const char* format, ...) __attribute__((format(printf, 4, 5)));
};

// A sink of text lines for diagnostic dumps.
class CLineWriter {
public:
    virtual ~CLineWriter() {}
    CZuError WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    virtual CZuError WriteText(const std::string& line) = 0;
};
typedef boost::shared_ptr<CLineWriter> CLineWriterPtr;

// Writes each line to a log writer at level 0, from the given location.
class CLogWriterLineWriter : public CLineWriter {
public:
    CLogWriterLineWriter(const CLogWriterInterfacePtr& writer, const FXCodeLocation& location)
        : m_writer(writer), m_location(location) {}

protected:
    CZuError WriteText(const std::string& line) override;

private:
    CLogWriterInterfacePtr m_writer;
    FXCodeLocation m_location;
};
