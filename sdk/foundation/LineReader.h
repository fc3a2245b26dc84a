// Reads a text file line by line, lines of any length, with the byte offset at
// which each line begins. The one place where work-file readers grow buffers.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class CLineReader {
public:
    CLineReader();
    ~CLineReader();
    CLineReader(const CLineReader&) = delete;
    CLineReader& operator=(const CLineReader&) = delete;

    CZuError Open(const std::string& path);
    // Reads from a stream the caller keeps open (not closed by the reader).
    void Attach(FILE* f, uint64_t offset);
    // The same, reading the stream in large blocks of the reader's own and
    // finding the lines in them, for a caller that reads only through this
    // reader from then on: the stream itself stands past the last block, so
    // its position and end-of-file indicator are the reader's (Offset,
    // IsAtEnd, ReadChar), and the caller attaches again after its own seek.
    void AttachBlocks(FILE* f, uint64_t offset);
    // The next byte (EOF at the end or on a read error), which moves Offset as
    // fgetc moves the stream.
    int ReadChar();
    // A read has run into the end of the file (the stream's end-of-file
    // indicator for a stream not read in blocks).
    bool IsAtEnd() const;
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    CZuError Seek(uint64_t offset);

    // The next line without its line feed (and without a carriage return
    // before it when stripCR). hadNewline tells whether the line ended in a
    // line feed (false for an unterminated last line). Win32 259 at the end.
    CZuError ReadLine(std::string& line, uint64_t* lineOffset = nullptr, bool* hadNewline = nullptr, bool stripCR = false);
    // The next line as ReadLine gives it, passing over torn lines of a file
    // that FXRegularFile::AppendWhole appends to (FXRegularFile::IsTornLine:
    // what a failed or killed append left, and an unterminated last line).
    CZuError ReadWholeLine(std::string& line, bool stripCR = false);
    // The next line as read, its line feed included when it has one, left in
    // the reader's own buffer: valid until the next read or Close. For
    // readers that parse the line where it lies. Win32 259 at the end.
    // kInPlacePadding readable bytes follow the line in the buffer, so that
    // a parser may read whole blocks past the last byte it wants.
    static const size_t kInPlacePadding = 16;
    CZuError ReadLineInPlace(const char*& data, size_t& length);
    uint64_t Offset() const { return m_offset; }

private:
    CZuError FillBlock();

    FILE* m_file;
    bool m_owned;
    uint64_t m_offset;
    char* m_buf;
    size_t m_cap;
    std::string m_path;
    // Block reads: the bytes read and not yet handed out are
    // m_buf[m_blockPos, m_blockEnd); m_blockEof once a read has met the end.
    bool m_blocks;
    bool m_blockEof;
    size_t m_blockPos;
    size_t m_blockEnd;
};
