/*
 * Appends scan-error records to a file and reads them back through one stream. WriteMessage opens,
 * serializes, flushes and closes for each record; the two readers open, deserialize until a record
 * fails, and close. OpenFile has to come first, as it leaves the stream just past the version line
 * or at the end for appending. The record class calls back into the operators here, which throw,
 * and hands the failure back as a returned CZuError.
 */
#include "jobstate/ScanErrorFileHandler.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobstate/ScanErrorFileHandlerPrivate.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdlib>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kScanErrorFileName = "ScanError.kxf";
const UINT kVersion = 1;
const EvMessageType kPendingCauseMessageType = static_cast<EvMessageType>(300);

// A stream failure need not leave errno set; EIO then, so it stays an error.
int LastErrNo() { return errno != 0 ? errno : EIO; }

// The rank of a job status when the records are folded; 0: not ranked.
int Rank(UINT status)
{
    // The order is not numeric: 3 outranks 14, which outranks 1. An unlisted status gets 0, below
    // the starting status 1, so it never changes the result.
    switch (status) {
    case 1: return 1;
    case 14: return 2;
    case 3: return 3;
    default: return 0;
    }
}

} // namespace

CScanErrorFileHandler::CScanErrorFileHandler(const std::string& folder)
{
    std::string path = folder;
    // Append fails only for an empty component, which this is not.
    FXPath::Append(path, kScanErrorFileName).IgnoreError();
    m_private = boost::make_shared<CScanErrorFileHandlerPrivate>(path);
}

CScanErrorFileHandler::~CScanErrorFileHandler()
{
    // Copies share the stream; the last one closes it, as CloseFile would.
    if (m_private.use_count() == 1 && m_private->m_stream.is_open()) m_private->m_stream.close();
}

CZuError CScanErrorFileHandler::OpenFile(bool forReading)
{
    CScanErrorFileHandlerPrivate& d = *m_private;
    // A stream still open, perhaps through a copy of the handler, is closed first, so each opening
    // starts afresh.
    if (d.m_stream.is_open()) d.m_stream.close();
    errno = 0;
    if (forReading) {
        d.m_stream.open(d.m_filePath, std::ios::in | std::ios::binary);
        if (!d.m_stream.is_open())
            return FXErrorUtil::ErrorErrNo(FXLOC, LastErrNo(), "Open failed, FileName=%s", d.m_filePath.c_str());
        d.m_stream.clear();
        d.m_stream.seekg(0, std::ios::beg);
        std::string line;
        std::getline(d.m_stream, line);
        // getline sets eof when the line has no line feed, so an empty file and a lone "1" without
        // its line end both fail here.
        if (d.m_stream.bad() || d.m_stream.fail() || d.m_stream.eof()) {
            CZuError e = FXErrorUtil::ErrorErrNo(FXLOC, LastErrNo(), "Failed to read, FileName=%s", d.m_filePath.c_str());
            d.m_stream.close();
            return e;
        }
        // Removes the carriage return that getline leaves in front of the line feed.
        FXString::TrimWhiteSpace(line);
        char* end = nullptr;
        unsigned long version = std::strtoul(line.c_str(), &end, 10);
        // strtoul leaves end at the start when it finds no digits, which tells a bad line from a
        // real 0. Any number is accepted and only kept for getVersion.
        if (end == line.c_str()) {
            d.m_stream.close();
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Version line is not a number, FileName=%s, Line=[%s]",
                                           d.m_filePath.c_str(), line.c_str());
        }
        d.m_version = static_cast<UINT>(version);
        return CZuError::Success();
    }

    // Asked before the opening, which itself creates the file; afterwards it could no longer be
    // told whether the version line is due.
    bool exists = FXFile::Exists(d.m_filePath);
    d.m_version = kVersion;
    std::ios::openmode mode = std::ios::out | std::ios::binary | (exists ? std::ios::app : std::ios::trunc);
    d.m_stream.open(d.m_filePath, mode);
    if (!d.m_stream.is_open())
        return FXErrorUtil::ErrorErrNo(FXLOC, LastErrNo(), "Open failed, FileName=%s", d.m_filePath.c_str());
    d.m_stream.clear();
    // WriteMessage takes the start of its record from this position, so it must lie behind all
    // existing content. In a new file the version line "1\r\n" then moves it to 3.
    d.m_stream.seekp(0, std::ios::end);
    if (!exists) d.m_stream << kVersion << "\r\n";
    if (d.m_stream.bad() || d.m_stream.fail()) {
        CZuError e = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to write to backing file, Path=%s, error=%d",
                                             d.m_filePath.c_str(), errno);
        d.m_stream.close();
        return e;
    }
    return CZuError::Success();
}

// Does nothing on a closed stream and reports success whatever the close does, so write errors
// have to be found before this call.
CZuError CScanErrorFileHandler::CloseFile()
{
    if (m_private->m_stream.is_open()) m_private->m_stream.close();
    return CZuError::Success();
}

CScanErrorFileHandler& CScanErrorFileHandler::operator<<(const std::string& text)
{
    WriteLine(text);
    return *this;
}

CScanErrorFileHandler& CScanErrorFileHandler::operator<<(unsigned int value)
{
    WriteLine(value);
    return *this;
}

CScanErrorFileHandler& CScanErrorFileHandler::operator>>(std::string& text)
{
    ReadLine(text);
    return *this;
}

CScanErrorFileHandler& CScanErrorFileHandler::operator>>(unsigned int& value)
{
    ReadLine(value);
    return *this;
}

void CScanErrorFileHandler::WriteLine(const std::string& text)
{
    CScanErrorFileHandlerPrivate& d = *m_private;
    if (text.find_first_of("\r\n") != std::string::npos)
        throw FXErrorUtil::ErrorWin32(FXLOC, 87, "Line holds a line break, Path=%s", d.m_filePath.c_str());
    d.m_stream << text << "\r\n";
    if (d.m_stream.bad() || d.m_stream.fail())
        throw FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to write to backing file, Path=%s, error=%d",
                                      d.m_filePath.c_str(), errno);
}

// Goes through the text overload, so 14 is written as the characters "14" and a line end.
void CScanErrorFileHandler::WriteLine(const UINT& value) { WriteLine(std::to_string(value)); }

void CScanErrorFileHandler::ReadLine(std::string& text)
{
    CScanErrorFileHandlerPrivate& d = *m_private;
    errno = 0;
    std::getline(d.m_stream, text);
    // Tested before fail, because getline sets both at the end and the normal end would otherwise
    // look like a read error. A last line without its line feed also ends here, so a cut record is
    // not taken as complete.
    if (d.m_stream.eof()) throw FXErrorUtil::ErrorWin32(FXLOC, 259);
    if (d.m_stream.bad() || d.m_stream.fail())
        throw FXErrorUtil::ErrorErrNo(FXLOC, LastErrNo(), "Failed to read, FileName=%s", d.m_filePath.c_str());
    FXString::TrimRight(text, "\r\n");
}

void CScanErrorFileHandler::ReadLine(UINT& value)
{
    std::string line;
    ReadLine(line);
    // An exception from the conversion leaves value as it was.
    value = static_cast<UINT>(std::stoul(line, nullptr, 10));
}

UINT CScanErrorFileHandler::getVersion() const { return m_private->m_version; }

// Leaves the file closed on success and on failure alike.
CZuError CScanErrorFileHandler::WriteMessage(const CScanErrorFileData& record)
{
    CZuError e = OpenFile(false);
    if (e.IsError()) return e.Push(FXLOC);

    CScanErrorFileHandlerPrivate& d = *m_private;
    // Where this record starts, to cut a failed one off again.
    std::streamoff start = d.m_stream.tellp();
    e = record.Serialize(*this);
    if (!e.IsError()) {
        // The stream buffers: a short write shows only when it is flushed.
        d.m_stream.flush();
        if (d.m_stream.bad() || d.m_stream.fail())
            e = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to write to backing file, Path=%s, error=%d",
                                        d.m_filePath.c_str(), errno);
    }
    if (e.IsError()) {
        // Closed before the cut, because closing can still push buffered bytes into the file and
        // would put back part of the record.
        d.m_stream.close();
        // tellp gives -1 on a failed stream; there is no known start then, and nothing is cut. A
        // failed cut is added to the first error instead of replacing it.
        if (start >= 0 && ::truncate(d.m_filePath.c_str(), static_cast<off_t>(start)) != 0)
            e.Push(FXLOC, "The failed record could not be cut off again, Path=%s, error=%d", d.m_filePath.c_str(),
                   errno);
        return e.Push(FXLOC);
    }
    return CloseFile();
}

CZuError CScanErrorFileHandler::GetJobStatus(UINT& status)
{
    // A file without records gives 1. It is set before the opening, so the caller's value is
    // overwritten even when that fails.
    status = 1;
    CZuError e = OpenFile(true);
    if (e.IsError()) return e.Push(FXLOC);
    for (;;) {
        CScanErrorFileData record;
        // The failure that ends the records (the end of the file, a cut or
        // unreadable record) is the normal end of the fold.
        if (record.Deserialize(*this).IsError()) break;
        // Records 14, 3, 14 move the status from 1 to 14, then to 3, where it stays, since rank 2
        // is not above rank 3.
        if (Rank(record.m_jobStatus) > Rank(status)) status = record.m_jobStatus;
    }
    return CloseFile();
}

// Reads the file twice: once to send the records, then again in GetJobStatus to fold them. An
// error in the second pass comes after the causes have gone out.
CZuError CScanErrorFileHandler::ReadAndSendScanErrorJPR(KXJobStatus& status, KXBkpJobClient* client)
{
    if (client == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No backup-job client to send scan errors to");
    CZuError e = OpenFile(true);
    if (e.IsError()) return e.Push(FXLOC, "Error:%s", e.AsString().c_str());
    for (;;) {
        CScanErrorFileData record;
        // As in GetJobStatus, the failure that ends the records is no error.
        if (record.Deserialize(*this).IsError()) break;
        std::list<std::string> arguments;
        FXString::Split(record.m_arguments, "|", arguments);
        // The arguments go into the client ahead of the setPendingCause call for their message;
        // its result is ignored, so the loop goes on to the next record.
        for (const std::string& a : arguments) *client << a.c_str();
        (void)client->setPendingCause(static_cast<int>(record.m_messageId), nullptr, false, kPendingCauseMessageType,
                                      0, 0, 0, true, static_cast<JMGUIAlertColorLevel>(0),
                                      static_cast<JMPendingCauseFlags>(0), 0, 0);
    }
    CloseFile().IgnoreError(); // always success

    // GetJobStatus overwrites its argument even on failure, so a local takes the result and status
    // changes only on success.
    UINT folded = 1;
    e = GetJobStatus(folded);
    if (e.IsError())
        return e.Push(FXLOC, "Attempt to read Job status from ScanError file failed with error=[%s]",
                      e.AsString().c_str());
    status = static_cast<KXJobStatus>(folded);
    return CZuError::Success();
}
