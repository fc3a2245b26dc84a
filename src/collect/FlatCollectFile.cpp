#include "collect/FlatCollectFile.h"

#include "events/SendEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdio>

namespace {
const uint32_t kCollectFileEvent = 0x11000027;
const uint32_t kOpenFileEvent = 0x0600001E;
} // namespace

CFlatCollectFile::CFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode)
    : CProxyItemConsumer(consumerId), m_processedBytes(0), m_processedFolders(0), m_fileName(fileName)
{
    if (m_fileName.empty()) return;
    CZuError e = FXFile::kxfopen(m_file, m_fileName, mode.empty() ? "w" : mode.c_str());
    if (e.IsError())
        KXLOG(-1, "Failed to open output file '%s', error=%s", m_fileName.c_str(), e.AsString().c_str());
}

CFlatCollectFile::~CFlatCollectFile()
{
    if (!m_file.is_valid()) return;
    if (fclose(m_file.release()) != 0) {
        int err = errno;
        SendFileEvent(kCollectFileEvent);
        KXLOG(-1, "Unable to close collect file [%s]: %s", m_fileName.c_str(),
              FXErrorUtil::ErrorErrNo(FXLOC, err).AsString().c_str());
    }
}

void CFlatCollectFile::SendFileEvent(uint32_t eventId) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, eventId);
    event << m_fileName.c_str();
    ISendEventInterface::GetInstance()->SendEvent(event, 0);
}

CZuError CFlatCollectFile::CheckOpen(const FXCodeLocation& location)
{
    if (IsOpen()) return CZuError::Success();
    SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorWin32(location, 6, "File not open [%s]", m_fileName.c_str());
}

CZuError CFlatCollectFile::WriteLine(const char* data, size_t length)
{
    FILE* f = m_file.get();
    // One stream lock for the text and its line feed keeps the line whole.
    flockfile(f);
    bool ok = fwrite_unlocked(data, 1, length, f) == length && putc_unlocked('\n', f) != EOF;
    int err = errno;
    funlockfile(f);
    if (ok) return CZuError::Success();
    SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write to collect file [%s]", m_fileName.c_str());
}

CZuError CFlatCollectFile::Open(const std::string& mode)
{
    if (IsOpen()) {
        CZuError e = Close();
        if (e.IsError()) return e.Push(FXLOC);
    }
    if (mode.empty() || mode[0] != 'a') {
        m_processedItemsCount = 0;
        m_processedBytes = 0;
    }
    CZuError e = FXFile::kxfopen(m_file, m_fileName, mode.empty() ? "w" : mode.c_str());
    if (e.IsError()) {
        SendFileEvent(kOpenFileEvent);
        KXLOG(-1, "Failed to open output file '%s', error=%s", m_fileName.c_str(), e.AsString().c_str());
        return e.Push(FXLOC, "Failed to open output file '%s'", m_fileName.c_str());
    }
    return CZuError::Success();
}

CZuError CFlatCollectFile::Close()
{
    if (!m_file.is_valid()) return CZuError::Success();
    if (fclose(m_file.release()) == 0) return CZuError::Success();
    int err = errno;
    SendFileEvent(kCollectFileEvent);
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Unable to close collect file [%s]", m_fileName.c_str());
}

int64_t CFlatCollectFile::tellp()
{
    if (!IsOpen()) return 0;
    return static_cast<int64_t>(ftello(m_file.get()));
}

CZuError CFlatCollectFile::Process(CItemPtr item)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    std::string sourcePath;
    e = TranslateToSourcePath(item->GetFullyQualifiedItemName(), sourcePath);
    if (e.IsError()) return e.Push(FXLOC);
    e = WriteLine(sourcePath.data(), sourcePath.size());
    if (e.IsError()) return e.Push(FXLOC);
    ++m_processedItemsCount;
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
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC, "Can't read file [%s]", path.c_str());
        FXString::TrimRight(line, "\r\n");
        e = WriteLine(line.data(), line.size());
        if (e.IsError()) return e.Push(FXLOC);
        ++m_processedItemsCount;
    }
    return CZuError::Success();
}
