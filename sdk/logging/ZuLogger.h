// A log file of its own (beside the process's ordinary log): lines with the
// logger's prefix, rotated by size into numbered older versions.
//
// Line layout: "<pid> <thread id, hex> <MM/DD HH:MM:SS> <id> " and the text
// (a non-null text argument goes in front of the formatted message). When the
// file would grow past its size limit it is renamed to "<name>.1" (older
// versions move up one number, the oldest past the version count is removed)
// and a new file is started.
//
// Safe for use by several threads at once: one lock guards the file.
#pragma once

#include "foundation/ZuError.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

class CZuLogger {
public:
    static const int kDefaultMaxVersions = 5;
    static const unsigned long long kDefaultLogFileSize = 10ull * 1024 * 1024;

    CZuLogger();
    ~CZuLogger();
    CZuLogger(const CZuLogger&) = delete;
    CZuLogger& operator=(const CZuLogger&) = delete;

    // Opens "<folder>/<fileName>" (the name must not hold "/"); lines up to
    // the level are written; append keeps what the file holds, else it is
    // emptied; flushEachLine hands every line to the system at once.
    CZuError Initialize(const std::string& fileName, const std::string& folder, int debugLevel, bool append,
                        bool flushEachLine);
    bool IsInitialized() const;
    std::string GetFilePath() const;

    // A line of level -1 is always written, level L when the logger's level
    // reaches it. Nothing happens before Initialize succeeded.
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long id, const char* text,
                     const char* format, va_list ap);
    void LogMessage(int level, const char* function, unsigned int line, unsigned long long id, const char* text,
                    const char* format, ...) __attribute__((format(printf, 7, 8)));

    int GetDebugLevel() const;
    void SetDebugLevel(int level);
    // The number of older versions kept (0: none, the file is just emptied).
    void SetMaxVersions(int count);
    int GetMaxVersions() const;
    // 0: no limit.
    void SetLogFileSize(unsigned long long size);
    unsigned long long GetLogFileSize() const;
    // The first failure to write or rotate the file since Initialize.
    CZuError GetLastError() const;

private:
    // Under m_lock.
    void RotateIfNeeded(size_t lineSize);
    void Fail(const CZuError& e);

    mutable std::mutex m_lock;
    std::string m_path;
    FILE* m_file;
    int m_level;
    bool m_flushEachLine;
    int m_maxVersions;
    unsigned long long m_maxSize;
    unsigned long long m_size;
    CZuError m_lastError;
};
