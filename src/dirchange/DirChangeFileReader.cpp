/*
 * Reads a directory-change file line by line and sorts each line into folder or file by its
 * leading TAB. A caller opens it at the start or at a byte offset, then calls either form of Next;
 * both go through Read, which skips a version header. The stream and the first-line flag carry the
 * state between calls, so opening must come first.
 */
#include "dirchange/DirChangeFileReader.h"

#include "foundation/FXPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

CZuError CDirChangeFileReader::Open(const std::string& fileName) { return OpenAt(fileName, 0); }

CZuError CDirChangeFileReader::OpenAt(const std::string& fileName, uint64_t offset)
{
    CZuError e = FXFile::kxfopen(m_file, fileName, "rb");
    if (e.IsError()) return e.Push(FXLOC);
    if (offset != 0 && fseeko(m_file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot seek in [%s]", fileName.c_str());
    // Only this reader reads the stream: it may take it in large blocks.
    m_reader.AttachBlocks(m_file.get(), offset);
    // Only a read from byte 0 can meet the header; after a seek, "Version2" is an ordinary folder
    // line.
    m_first = offset == 0;
    return CZuError::Success();
}

CZuError CDirChangeFileReader::Next(ELineKind& kind, std::string& text, uint64_t& lineStart, uint64_t& lineEnd)
{
    std::string_view view;
    CZuError e = Read(kind, view, lineStart);
    if (e.IsError()) return e;
    // Taken after the read, so it counts the line feed and any skipped header.
    lineEnd = m_reader.Offset();
    text.assign(view.data(), view.size());
    return CZuError::Success();
}

CZuError CDirChangeFileReader::Next(ELineKind& kind, std::string_view& text)
{
    uint64_t lineStart = 0;
    return Read(kind, text, lineStart);
}

CZuError CDirChangeFileReader::Read(ELineKind& kind, std::string_view& text, uint64_t& lineStart)
{
    for (;;) {
        // Taken again on each pass: after a skipped header the start is 9, not 0.
        lineStart = m_reader.Offset();
        const char* data = nullptr;
        size_t length = 0;
        CZuError e = m_reader.ReadLineInPlace(data, length);
        if (e.IsError()) return e;
        const bool hadNewline = length > 0 && data[length - 1] == '\n';
        if (hadNewline) --length;
        if (m_first) {
            m_first = false;
            if (hadNewline && length == 8 && std::memcmp(data, "Version2", 8) == 0) continue;
        }
        // The text after the TAB of a file line, cut at its first carriage
        // return.
        const size_t start = length > 0 && data[0] == '\t' ? 1 : 0;
        kind = start == 1 ? eFileLine : eFolderLine;
        const char* begin = data + start;
        const void* cr = length > start ? std::memchr(begin, '\r', length - start) : nullptr;
        // "\ta.txt\r\n" gives a file line with text "a.txt"; an empty line gives a folder line
        // with empty text.
        text = std::string_view(begin, cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : length - start);
        return CZuError::Success();
    }
}

// False before a file is opened.
bool CDirChangeFileReader::AtEnd() const { return m_file.get() != nullptr && m_reader.IsAtEnd(); }
