/*
 * Writes stamped lines to one log file and, when the next line would pass the size limit, moves
 * the file to numbered versions and starts a new one. Initialize must succeed first; until then
 * lines are dropped. One lock guards the state, and LogMessageV holds it while it calls
 * RotateIfNeeded and Fail, which must not take it again. Write failures do not reach the logging
 * caller: the first is kept for GetLastError.
 */
#include "logging/ZuLogger.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

CZuLogger::CZuLogger()
    : m_file(nullptr), m_level(0), m_flushEachLine(false), m_maxVersions(kDefaultMaxVersions),
      m_maxSize(kDefaultLogFileSize), m_size(0)
{
}

CZuLogger::~CZuLogger()
{
    if (m_file != nullptr) fclose(m_file);
}

CZuError CZuLogger::Initialize(const std::string& fileName, const std::string& folder, int debugLevel, bool append,
                               bool flushEachLine)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file != nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Logger already initialized, Path=%s", m_path.c_str());
    // The name must be a single path component: "a/b" and ".." are refused, so the file stays
    // directly in the folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Log file name must name a file in the folder, Name=[%s]",
                                       fileName.c_str());
    std::string path = folder;
    CZuError e = FXPath::Append(path, fileName);
    if (e.IsError()) return e.Push(FXLOC);
    FILE* f = fopen(path.c_str(), append ? "ab" : "wb");
    if (f == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open log file, Path=%s", path.c_str());
    struct stat st;
    // What an appended file already holds counts toward the limit: a file of 900 bytes starts at
    // 900.
    m_size = fstat(fileno(f), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    // Members change only once the file is open, so a failed call can simply be repeated.
    m_file = f;
    m_path = path;
    m_level = debugLevel;
    m_flushEachLine = flushEachLine;
    return CZuError::Success();
}

bool CZuLogger::IsInitialized() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file != nullptr;
}

std::string CZuLogger::GetFilePath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

void CZuLogger::Fail(const CZuError& e)
{
    // Later failures often follow from the first, so the first is the one kept.
    if (!m_lastError.IsError()) m_lastError = e;
}

void CZuLogger::RotateIfNeeded(size_t lineSize)
{
    // A limit of 0 turns rotation off. With limit 100 and 80 bytes written, a line of 20 still
    // fits and one of 21 rotates. An empty file is never rotated, so a line longer than the limit
    // is written whole.
    if (m_maxSize == 0 || m_size == 0 || m_size + lineSize <= m_maxSize) return;
    fclose(m_file);
    m_file = nullptr;
    if (m_maxVersions > 0) {
        std::string oldest = m_path + "." + std::to_string(m_maxVersions);
        ::unlink(oldest.c_str());
        // Highest number first, so no rename overwrites a version not yet moved. With 3 versions:
        // .3 is deleted, .2 becomes .3, .1 becomes .2, then the log becomes .1.
        for (int n = m_maxVersions - 1; n >= 1; --n) {
            std::string from = m_path + "." + std::to_string(n);
            std::string to = m_path + "." + std::to_string(n + 1);
            ::rename(from.c_str(), to.c_str()); // a version that does not exist yet is no failure
        }
        if (::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0)
            Fail(FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot rotate log file, Path=%s", m_path.c_str()));
    }
    // With no versions kept, this open is what empties the old log.
    m_file = fopen(m_path.c_str(), "wb");
    m_size = 0;
    if (m_file == nullptr) Fail(FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot reopen log file, Path=%s", m_path.c_str()));
}

void CZuLogger::LogMessageV(int level, const char*, unsigned int, unsigned long long id, const char* text,
                            const char* format, va_list ap)
{
    // Formatting is done before the lock is taken, so other threads wait only for the write
    // itself. The prefix is joined on as plain text, never read as a format.
    std::string message = format != nullptr ? FXString::FormatV(format, ap) : std::string();
    if (text != nullptr) message = std::string(text) + message;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S", &local);
    std::string out = FXString::Format("%d %lx %s %llu ", static_cast<int>(getpid()),
                                       static_cast<unsigned long>(pthread_self()), stamp, id) +
                      message + "\n";

    std::lock_guard<std::mutex> hold(m_lock);
    // Negative levels always pass; level 2 with m_level 1 is dropped.
    if (m_file == nullptr || (level >= 0 && m_level < level)) return;
    RotateIfNeeded(out.size());
    // The rotation may have failed to reopen the file.
    if (m_file == nullptr) return;
    if (fwrite(out.data(), 1, out.size(), m_file) != out.size() || (m_flushEachLine && fflush(m_file) != 0))
        Fail(FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot write log file, Path=%s", m_path.c_str()));
    m_size += out.size();
}

void CZuLogger::LogMessage(int level, const char* function, unsigned int line, unsigned long long id, const char* text,
                           const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    LogMessageV(level, function, line, id, text, format, ap);
    va_end(ap);
}

int CZuLogger::GetDebugLevel() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_level;
}

void CZuLogger::SetDebugLevel(int level)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Initialize sets the level as well, so a level set before it is overwritten.
    m_level = level;
}

void CZuLogger::SetMaxVersions(int count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A negative count is taken as 0: no old versions are kept.
    m_maxVersions = count < 0 ? 0 : count;
}

int CZuLogger::GetMaxVersions() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxVersions;
}

void CZuLogger::SetLogFileSize(unsigned long long size)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxSize = size;
}

unsigned long long CZuLogger::GetLogFileSize() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxSize;
}

CZuError CZuLogger::GetLastError() const
{
    // Errors that Initialize returns are not recorded here.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastError.Copy();
}
