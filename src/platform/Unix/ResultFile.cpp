#include "platform/Unix/ResultFile.h"

#include "foundation/FXString.h"
#include "foundation/SystemCall.h"
#include "logging/LogWriter.h"
#include "platform/Unix/ResultFilePrivate.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const char* const kOpenForWriteFunction = "ResultFile::openForWrite";

char getHexDig(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return digits[value & 0xFu];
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
    // A part that its merge could not claim, mark or take would stay for
    // good: refused before it is written.
    if (!ResultFilePrivate::MergeNamesFit(m_resultPath)) {
        EvDebug().DebugLvl(-1, kOpenForWriteFunction, "the names the merge of '%s' makes do not fit its folder",
                           m_resultPath.c_str());
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Entered before the part exists, so that finalize never sees the part of
    // a live thread that it does not know about yet.
    ResultFileWriterRegistry::EnterCallingThread();
    // Emptied only once it is known to be the caller's own part, never a
    // file that a second name or a planted one leads to.
    const int fd = ResultFilePrivate::OpenOwnFile(partPath, O_WRONLY | O_CREAT | (m_append ? O_APPEND : 0));
    if (fd < 0) return nullptr;
    FILE* part = nullptr;
    if (m_append || FXSystemCall::Ftruncate(fd, 0) == 0) part = ::fdopen(fd, m_append ? "a" : "w");
    if (part == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return part;
}

bool ResultFile::finalize()
{
    CResultFileMerge merge(m_resultPath, m_append, m_lastError);
    return merge.Run();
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
