/*
 * Writes lines tagged with the process name through a CZuLogger that the constructor creates and
 * the destructor deletes. The constructor can stop early and leave no logger, or one that is not
 * initialized. Both Log overloads therefore ask CanWrite first, then build the line and hand it to
 * WriteLine, which adds the stored log id.
 */
#include "jobstate/StatsLogWriter.h"

#include "config/PlatformAccessors.h"
#include "foundation/FXString.h"

CStatsLogWriter::CStatsLogWriter(const char* logFileName, long long& logId, const std::string& processName)
    : CZuLoggerWrapper(nullptr), m_processName(processName), m_logId(logId)
{
    const char* focus = KXPI_Focus::getFocus();
    if (focus == nullptr || *focus == '\0') {
        KXLOG(-1, "SetFocus is empty. Not initializing logger.");
        return;
    }
    // From here on HasLogger() is true even if a step below fails; CanWrite() also needs the
    // logger to be initialized.
    m_logger = new CZuLogger();
    if (m_logger->IsInitialized()) return;
    const char* folder = KXPI_EventManager::getLogFilesDirectory();
    if (folder == nullptr) {
        KXLOG(-1, "Failed to get log files directory. Not initializing logger.");
        return;
    }
    CZuError e = m_logger->Initialize(logFileName != nullptr ? logFileName : "", folder, 1, true, true);
    if (e.IsError()) KXLOG(-1, "CZuLogger::Initialize failed, error=%s", e.AsString().c_str());
}

// The pointer is still null when there was no focus, and delete accepts that.
CStatsLogWriter::~CStatsLogWriter() { delete m_logger; }

void CStatsLogWriter::SetNumberOfVersions(int count)
{
    if (m_logger != nullptr) m_logger->SetMaxVersions(count);
}

void CStatsLogWriter::SetLogFileSize(unsigned long long size)
{
    if (m_logger != nullptr) m_logger->SetLogFileSize(size);
}

bool CStatsLogWriter::CanWrite() const { return m_logger != nullptr && m_logger->IsInitialized(); }

void CStatsLogWriter::WriteLine(const std::string& line)
{
    if (g_ptrLogWriter->GetDebugLevel() > 4) KXLOG(5, "Writing %s", line.c_str());
    // The line is passed as an argument to "%s", so a percent sign in a path or reason is written
    // as it stands.
    LogMessage(0, __PRETTY_FUNCTION__, __LINE__, static_cast<unsigned long long>(m_logId), nullptr, "%s", line.c_str());
}

void CStatsLogWriter::Log(const std::string& text)
{
    if (!CanWrite() || text.empty()) return;
    WriteLine(FXString::Format("Process:[%s], ", m_processName.c_str()) + text);
}

void CStatsLogWriter::Log(const std::string& fullFilePath, const std::string& action, const std::string& reason,
                          const std::string& extra)
{
    if (!CanWrite()) return;
    // The extra text is optional and not checked. With an empty path and reason the log names
    // "FullFilePath is empty Reason is empty".
    if (fullFilePath.empty() || action.empty() || reason.empty()) {
        if (g_ptrLogWriter->GetDebugLevel() > 2) {
            std::string missing;
            if (fullFilePath.empty()) missing += "FullFilePath is empty";
            if (action.empty()) missing += " Action is empty";
            if (reason.empty()) missing += " Reason is empty";
            KXLOG(3, "Missing info %s, skipping", missing.c_str());
        }
        return;
    }
    std::string line = FXString::Format("Process:[%s], FilePath:[%s], Action:[%s], Reason:[%s]",
                                        m_processName.c_str(), fullFilePath.c_str(), action.c_str(), reason.c_str());
    if (!extra.empty()) line += ", " + extra;
    WriteLine(line);
}
