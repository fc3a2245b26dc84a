#include "platform/Unix/ResultFile.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXString.h"
#include "foundation/ZuDirectory.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"
#include "platform/Unix/ResultFilePrivate.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kOpenForWriteFunction = "ResultFile::openForWrite";
const char* const kFinalizeFunction = "ResultFile::finalize";
const uint64_t kCopyBufferSize = 65536;
const time_t kWriterDeadlineSeconds = 60;
const unsigned kPassPauseSeconds = 3;

char getHexDig(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return digits[value & 0xFu];
}

enum EPartOpen { PART_OPEN, PART_NOT_OPENED, PART_NOT_REGULAR };

// Never through a link, and never blocking on a FIFO planted under a part's
// name: only a regular file is read into the result.
EPartOpen OpenPart(const std::string& path, FILE*& part)
{
    part = nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return PART_NOT_OPENED;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return PART_NOT_OPENED;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return PART_NOT_REGULAR;
    }
    part = ::fdopen(fd, "r");
    if (part == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return PART_NOT_OPENED;
    }
    return PART_OPEN;
}

} // namespace

ResultFile::ResultFile(const char* resultPath, bool append)
    : m_resultPath(resultPath != nullptr ? resultPath : ""), m_append(append), m_lastError(CZuError::Success())
{
}

ResultFile::~ResultFile() {}

FILE* ResultFile::openForWrite(bool)
{
    const std::string partPath =
        m_resultPath + FXString::Format(".%lu-%lu", static_cast<unsigned long>(getpid()),
                                        static_cast<unsigned long>(pthread_self()));
    EvDebug().Debug(kOpenForWriteFunction, "opening file '%s'", partPath.c_str());
    // Entered before the part exists, so that finalize never sees the part of
    // a live thread that it does not know about yet.
    ResultFileWriterRegistry::EnterCallingThread();
    const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | (m_append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return nullptr;
    FILE* part = ::fdopen(fd, m_append ? "a" : "w");
    if (part == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return part;
}

bool ResultFile::finalize()
{
    EvDebug debug;
    const std::string folder = CZuPath::GetParent(m_resultPath);
    const std::string partPrefix = CZuPath::GetBaseName(m_resultPath) + ".";

    // The name's prefix is compared byte for byte: a wildcard pattern made of
    // the name would let a "*" or "?" in it reach the parts of other results.
    std::vector<std::string> parts;
    CZuDirectory listing;
    m_lastError = listing.Open(folder.empty() ? "." : folder);
    if (m_lastError.IsError()) return false;
    for (;;) {
        SZuDirEntry entry;
        CZuError step = listing.GetEntry(entry);
        if (FXErrorUtil::IsWin32(step, 18)) {
            m_lastError = CZuError::Success();
            break;
        }
        m_lastError = step;
        if (step.IsError()) break; // kept as the last error; the parts found so far are merged
        const std::string name = entry.m_name.c_str();
        if (!FXString::MatchLeft(name, partPrefix)) continue;
        SResultFilePartWriter writer;
        if (ResultFilePrivate::ReadPartName(name, writer)) parts.push_back(name);
    }
    listing.Close();
    if (parts.empty()) {
        debug.DebugLvl(0, kFinalizeFunction, "complete");
        return true;
    }

    CAutoMemory<char> buffer(kCopyBufferSize, true);
    if (buffer.Ptr() == nullptr) {
        m_lastError = FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "No copy buffer to merge the parts of %s",
                                              m_resultPath.c_str());
        return false;
    }

    const pid_t self = getpid();
    time_t deadline = time(nullptr) + kWriterDeadlineSeconds;
    FILE* result = nullptr;
    // A failed write, flush or close of the result: the streams go, the part
    // being copied and every later part stay on disk.
    auto failResultWrite = [&](FILE* part, int err) {
        debug.DebugLvl(-1, kFinalizeFunction, "failed to write to the file '%s' errno:%d", m_resultPath.c_str(), err);
        if (part != nullptr) fclose(part);
        if (result != nullptr) fclose(result);
        m_lastError = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write to output file %s", m_resultPath.c_str());
        return false;
    };

    while (!parts.empty()) {
        bool tookOne = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string partName = parts[i];
            SResultFilePartWriter writer;
            ResultFilePrivate::ReadPartName(partName, writer);
            debug.DebugLvl(3, kFinalizeFunction, "for '%s' pid(%s)=%ld pthread(%s)=%ld", partName.c_str(),
                           writer.pidPiece.c_str(), static_cast<long>(writer.pid), writer.threadPiece.c_str(),
                           static_cast<long>(writer.threadId));
            if (writer.known && writer.pid != self) {
                if (ResultFilePrivate::ProcessStillRuns(writer.pid)) {
                    debug.DebugLvl(0, kFinalizeFunction, "process for file '%s' with pid(%s)=%ld is still running",
                                   partName.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
                    if (time(nullptr) < deadline) continue;
                    debug.DebugLvl(0, kFinalizeFunction, "will process open file '%s' with pid(%s)=%ld",
                                   partName.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
                }
            } else if (writer.known && ResultFilePrivate::ThreadStillRuns(writer.threadId)) {
                debug.DebugLvl(0, kFinalizeFunction, "thread for file '%s' with pid(%s)=%ld is still running",
                               partName.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
                if (time(nullptr) < deadline) continue;
                debug.DebugLvl(0, kFinalizeFunction, "will process open file '%s' with pid(%s)=%ld",
                               partName.c_str(), writer.pidPiece.c_str(), static_cast<long>(writer.pid));
            }

            if (result == nullptr) {
                result = fopen(m_resultPath.c_str(), m_append ? "a" : "w");
                if (result == nullptr) {
                    m_lastError = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to open source file %s",
                                                          m_resultPath.c_str());
                    return false;
                }
            }
            std::string partPath = folder;
            (void)CZuPath::Append(partPath, partName); // never fails
            debug.DebugLvl(0, kFinalizeFunction, "processing file '%s'", partPath.c_str());
            FILE* part = nullptr;
            const EPartOpen opened = OpenPart(partPath, part);
            if (opened != PART_OPEN) {
                if (opened == PART_NOT_REGULAR)
                    debug.DebugLvl(0, kFinalizeFunction, "file '%s' is no regular file, left as it is", partPath.c_str());
                else if (errno != ENOENT)
                    debug.DebugLvl(0, kFinalizeFunction, "failed to open file '%s' errno:%d", partPath.c_str(), errno);
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
                tookOne = true;
                break;
            }

            deadline = time(nullptr) + kWriterDeadlineSeconds;
            for (;;) {
                const size_t got = fread(buffer.Ptr(), 1, kCopyBufferSize, part);
                if (got > 0 && fwrite(buffer.Ptr(), 1, got, result) < got) return failResultWrite(part, errno);
                if (got == kCopyBufferSize) continue;
                if (ferror(part)) {
                    const int err = errno;
                    debug.DebugLvl(-1, kFinalizeFunction, "failed to read the file '%s' errno:%d", partPath.c_str(), err);
                    fclose(part);
                    // The read error is what the caller hears; the close of
                    // the result is still checked into the log.
                    if (fclose(result) != 0)
                        debug.DebugLvl(-1, kFinalizeFunction, "failed to write to the file '%s' errno:%d",
                                       m_resultPath.c_str(), errno);
                    m_lastError = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read part file %s", partPath.c_str());
                    return false;
                }
                if (feof(part)) break;
            }
            // The part's bytes must have left the stream's buffer before the
            // part goes: a full disk shows here, not in fwrite.
            if (fflush(result) != 0) return failResultWrite(part, errno);
            fclose(part);
            if (::unlink(partPath.c_str()) != 0) // a part that cannot be deleted is merged again by a later run
                debug.DebugLvl(0, kFinalizeFunction, "failed to delete file '%s' errno:%d", partPath.c_str(), errno);
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
            tookOne = true;
            break;
        }
        if (!tookOne && !parts.empty()) sleep(kPassPauseSeconds);
    }

    if (result != nullptr && fclose(result) != 0) {
        result = nullptr;
        return failResultWrite(nullptr, errno);
    }
    debug.DebugLvl(0, kFinalizeFunction, "complete");
    return true;
}

std::string& escapeFileNameToPrint(const std::string& input, std::string& output)
{
    output.clear();
    if (output.capacity() < 2 * input.size()) output.reserve(2 * input.size());
    for (const char c : input) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0x0D || byte == 0x0A || byte == '%') {
            output += '%';
            output += getHexDig(byte >> 4);
            output += getHexDig(byte);
        } else {
            output += c;
        }
    }
    return output;
}
