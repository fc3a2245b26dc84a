/*
 * Writes lines to a work file opened in place and counts the items, bytes and folders they stand
 * for. Process, RawWriteItem and RawAppendFile each pass CheckOpen, then WriteLine, and raise
 * counts only after a write succeeded. A failed write goes through WriteFailed, which sends the
 * event; Close and the destructor ask Failed() so that the same failure is not sent twice. CutBack
 * joins Close, a truncate by name and Open("a") to take the file back to an earlier position.
 */
#include "collect/FlatCollectFile.h"

#include "events/SendEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
const uint32_t kCollectFileEvent = 0x11000027;
const uint32_t kOpenFileEvent = 0x0600001E;
} // namespace

CFlatCollectFile::CFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode)
    : CProxyItemConsumer(consumerId), m_processedBytes(0), m_processedFolders(0), m_fileName(fileName)
{
    // With an empty name the object stays closed, and a write then gets error 6 from CheckOpen.
    if (m_fileName.empty()) return;
    CZuError e = m_file.OpenInPlace(m_fileName, mode.empty() ? "w" : mode.c_str());
    if (e.IsError())
        KXLOG(-1, "Failed to open output file '%s', error=%s", m_fileName.c_str(), e.AsString().c_str());
}

CFlatCollectFile::~CFlatCollectFile()
{
    if (!m_file.IsOpen()) return;
    // A failed write told the user already; only a new failure is sent.
    const bool told = m_file.Failed();
    // Failed() has to be read before Commit, or a failure of Commit itself could not be told from
    // an earlier one.
    CZuError e = m_file.Commit();
    if (e.IsError()) {
        if (!told) SendFileEvent(kCollectFileEvent);
        KXLOG(-1, "Unable to close collect file [%s]: %s", m_fileName.c_str(), e.AsString().c_str());
    }
}

void CFlatCollectFile::SendFileEvent(uint32_t eventId) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, eventId);
    event << m_fileName.c_str();
    // Telling the user is best effort: the caller reports its own error.
    ISendEventInterface::GetInstance()->SendEvent(event, 0).IgnoreError();
}

// location comes from the calling method, so the error names the write that was refused and not
// this helper.
CZuError CFlatCollectFile::CheckOpen(const FXCodeLocation& location)
{
    if (IsOpen()) return CZuError::Success();
    SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorWin32(location, 6, "File not open [%s]", m_fileName.c_str());
}

CZuError CFlatCollectFile::WriteLine(const char* data, size_t length)
{
    CZuError e = m_file.WriteLine(data, length);
    return e.IsError() ? WriteFailed(e) : e;
}

CZuError CFlatCollectFile::WriteTerminatedLine(const char* data, size_t length)
{
    CZuError e = m_file.Write(data, length);
    return e.IsError() ? WriteFailed(e) : e;
}

// Turns the work file's error into an errno error that names the file, and keeps the original as
// its cause.
CZuError CFlatCollectFile::WriteFailed(const CZuError& e)
{
    SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to write to collect file [%s]", m_fileName.c_str())
        .PushCause(FXLOC, e);
}

CZuError CFlatCollectFile::Open(const std::string& mode)
{
    if (IsOpen()) {
        CZuError e = Close();
        if (e.IsError()) return e.Push(FXLOC);
    }
    // An empty mode counts as "w" and so resets too. The reset comes before the open, so the
    // counts are zero even when that open fails. Appending keeps them, which CutBack relies on.
    if (mode.empty() || mode[0] != 'a') {
        m_processedItemsCount = 0;
        m_processedBytes = 0;
    }
    CZuError e = m_file.OpenInPlace(m_fileName, mode.empty() ? "w" : mode.c_str());
    if (e.IsError()) {
        SendFileEvent(kOpenFileEvent);
        KXLOG(-1, "Failed to open output file '%s', error=%s", m_fileName.c_str(), e.AsString().c_str());
        return e.Push(FXLOC, "Failed to open output file '%s'", m_fileName.c_str());
    }
    return CZuError::Success();
}

CZuError CFlatCollectFile::Close()
{
    // Closing a closed file succeeds, so CutBack can call this without a test of its own.
    if (!m_file.IsOpen()) return CZuError::Success();
    // An earlier failed write is returned again (the file lacks its line),
    // but the user was told of it then.
    const bool told = m_file.Failed();
    CZuError e = m_file.Commit();
    if (!e.IsError()) return e;
    if (!told) SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Unable to close collect file [%s]", m_fileName.c_str())
        .PushCause(FXLOC, e);
}

int64_t CFlatCollectFile::tellp()
{
    if (!IsOpen()) return 0;
    uint64_t offset = 0;
    // The stream's position cannot be lost while it is open; -1 as ftello gives.
    if (m_file.Tell(offset).IsError()) return -1;
    return static_cast<int64_t>(offset);
}

CZuError CFlatCollectFile::CutBack(int64_t length, uint64_t items, uint64_t bytes)
{
    // Close comes first because buffered lines would otherwise reach the file after the cut.
    // Example: tellp gave 120 at 3 items and 900 bytes, and two more lines followed; CutBack(120,
    // 3, 900) flushes them, shortens the file to 120 bytes and restores 3 and 900.
    CZuError e = Close();
    if (e.IsError()) return e.Push(FXLOC);
    CZuError cut;
    if (::truncate(m_fileName.c_str(), static_cast<off_t>(length)) != 0) {
        SendFileEvent(kCollectFileEvent);
        cut = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to cut collect file [%s] back to %lld bytes",
                                      m_fileName.c_str(), static_cast<long long>(length));
    }
    // Open again either way: the file stays usable, whole as it was when
    // the cut failed.
    e = Open("a");
    // Returning here leaves the counts alone, so they still match the uncut file.
    if (cut.IsError()) {
        e.IgnoreError(); // the cut's failure is the one to report
        return cut;
    }
    if (e.IsError()) return e.Push(FXLOC);
    m_processedItemsCount = items;
    m_processedBytes = bytes;
    return CZuError::Success();
}

CZuError CFlatCollectFile::Process(CItemPtr item)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    std::string sourcePath;
    // The path is translated before anything is written, so a failure here leaves neither a line
    // nor a count.
    e = TranslateToSourcePath(item->GetFullyQualifiedItemName(), sourcePath);
    if (e.IsError()) return e.Push(FXLOC);
    e = WriteLine(sourcePath.data(), sourcePath.size());
    if (e.IsError()) return e.Push(FXLOC);
    ++m_processedItemsCount;
    // Adds the size of the item, not of its line: a 30-character path to a 5000-byte file adds
    // 5000.
    m_processedBytes += item->GetFileSize();
    if (item->IsFolder()) ++m_processedFolders;
    return CZuError::Success();
}

CZuError CFlatCollectFile::RawWriteItem(const std::string& line, uint64_t size)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    e = WriteLine(line.data(), line.size());
    if (e.IsError()) return e.Push(FXLOC);
    ++m_processedItemsCount;
    m_processedBytes += size;
    return CZuError::Success();
}

// Copies line by line and raises only the item count, since no sizes are known here. Lines copied
// before an error stay in the file and stay counted.
CZuError CFlatCollectFile::RawAppendFile(const std::string& path)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    CLineReader reader;
    e = reader.Open(path);
    if (e.IsError()) return e.Push(FXLOC, "Can't open file [%s] for reading", path.c_str());
    std::string line;
    for (;;) {
        e = reader.ReadLine(line);
        // 259 is the normal end of the file and must be tested before IsError, which would report
        // it as a failed read.
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC, "Can't read file [%s]", path.c_str());
        // WriteLine adds the line feed again, so "a\r\n" is stored as "a\n", and a last line
        // without an ending gets one. An empty line is still written and counted.
        FXString::TrimRight(line, "\r\n");
        e = WriteLine(line.data(), line.size());
        if (e.IsError()) return e.Push(FXLOC);
        ++m_processedItemsCount;
    }
    return CZuError::Success();
}
