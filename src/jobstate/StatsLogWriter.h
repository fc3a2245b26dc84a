// The statistics log of a process: a log file of its own in the platform's
// log-files folder, one line per file acted on (path, action, reason) or per
// free text, each tagged with the process name. Whether it writes is settled
// once, by the constructor: with no process focus, no log-files folder or a
// logger that cannot start, every Log does nothing (the reason goes to the
// process log). Takes no lock of its own; the logger locks its file.
#pragma once

#include "jobstate/ZuLoggerWrapper.h"

#include <string>

class CStatsLogWriter : public CZuLoggerWrapper {
public:
    CStatsLogWriter(const char* logFileName, long long& logId, const std::string& processName);
    ~CStatsLogWriter() override;
    CStatsLogWriter(const CStatsLogWriter&) = delete;
    CStatsLogWriter& operator=(const CStatsLogWriter&) = delete;

    // Without these calls the logger's own defaults apply.
    void SetNumberOfVersions(int count);
    void SetLogFileSize(unsigned long long size);

    // "Process:[<name>], <text>"; an empty text writes nothing.
    void Log(const std::string& text);
    // "Process:[<name>], FilePath:[..], Action:[..], Reason:[..]" and ", <extra>"
    // when there is one; a line missing its path, action or reason is dropped.
    void Log(const std::string& fullFilePath, const std::string& action, const std::string& reason,
             const std::string& extra);

    bool HasLogger() const { return m_logger != nullptr; }

private:
    bool CanWrite() const;
    void WriteLine(const std::string& line);

    std::string m_processName;
    long long m_logId;
};
