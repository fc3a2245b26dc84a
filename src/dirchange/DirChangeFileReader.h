// Reads a previous directory-change file line by line for the trackers that
// load one: the optional "Version2" header, folder lines and file lines (a
// tab, then the name), each with the byte offsets around it. Every loader of
// the format reads it through this class, so that they agree on every line
// rule: a line ends at its first line feed or carriage return; a line that
// begins with a tab is a file line; any other line, the empty one included,
// is a folder line.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/LineReader.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <string>
#include <string_view>

class CDirChangeFileReader {
public:
    enum ELineKind { eFolderLine, eFileLine };

    CDirChangeFileReader() : m_first(true) {}
    CDirChangeFileReader(const CDirChangeFileReader&) = delete;
    CDirChangeFileReader& operator=(const CDirChangeFileReader&) = delete;

    // The caller pushes its own message on failure.
    CZuError Open(const std::string& fileName);
    // The same, reading from offset on (a line's start, or the middle of one
    // for a caller that skips it); a header is looked for only at offset 0.
    CZuError OpenAt(const std::string& fileName, uint64_t offset);

    // The next line after the header: its kind and text (the name alone for
    // a file line, the whole line for a folder line), the offset at which it
    // begins and the offset just after it. Win32 259 at the end of the file.
    CZuError Next(ELineKind& kind, std::string& text, uint64_t& lineStart, uint64_t& lineEnd);
    // The same without the offsets, the text left where it was read: valid
    // until the next read.
    CZuError Next(ELineKind& kind, std::string_view& text);
    // The same with the offset at which the line begins.
    CZuError Next(ELineKind& kind, std::string_view& text, uint64_t& lineStart) { return Read(kind, text, lineStart); }

    // Whether the last read reached the end of the file (and not an error).
    bool AtEnd() const;
    uint64_t Offset() const { return m_reader.Offset(); }

private:
    // The next line after the header; lineStart is the offset it begins at.
    CZuError Read(ELineKind& kind, std::string_view& text, uint64_t& lineStart);

    auto_fileptr m_file;
    CLineReader m_reader;
    bool m_first;
};
