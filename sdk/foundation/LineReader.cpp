#include "foundation/LineReader.h"

#include "foundation/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace {
// Large enough that the system's read cost is spread over many lines, small
// enough to stay in the cache while its lines are parsed.
const size_t kBlockSize = 128 * 1024;
} // namespace

CLineReader::CLineReader()
    : m_file(nullptr),
      m_owned(false),
      m_offset(0),
      m_buf(nullptr),
      m_cap(0),
      m_blocks(false),
      m_blockEof(false),
      m_blockPos(0),
      m_blockEnd(0)
{
}

CLineReader::~CLineReader()
{
    Close();
    free(m_buf);
}

CZuError CLineReader::Open(const std::string& path)
{
    Close();
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to open file [%s]", path.c_str());
    m_file = f;
    m_owned = true;
    m_offset = 0;
    m_path = path;
    return CZuError::Success();
}

void CLineReader::Attach(FILE* f, uint64_t offset)
{
    Close();
    m_file = f;
    m_owned = false;
    m_offset = offset;
}

void CLineReader::AttachBlocks(FILE* f, uint64_t offset)
{
    Attach(f, offset);
    m_blocks = true;
}

bool CLineReader::IsAtEnd() const
{
    if (m_file == nullptr) return false;
    return m_blocks ? m_blockEof : feof(m_file) != 0;
}

// Keeps the bytes not yet handed out, moved to the front, and reads the next
// block after them; the buffer grows while one line fills it.
CZuError CLineReader::FillBlock()
{
    const size_t kept = m_blockEnd - m_blockPos;
    if (m_blockPos > 0) {
        memmove(m_buf, m_buf + m_blockPos, kept);
        m_blockPos = 0;
        m_blockEnd = kept;
    }
    if (m_cap < kept + kBlockSize + kInPlacePadding) {
        const size_t cap = std::max(kept + kBlockSize + kInPlacePadding, m_cap * 2);
        char* grown = static_cast<char*>(realloc(m_buf, cap));
        if (grown == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "Failed to read file [%s]", m_path.c_str());
        m_buf = grown;
        m_cap = cap;
    }
    errno = 0;
    const size_t n = fread(m_buf + m_blockEnd, 1, m_cap - kInPlacePadding - m_blockEnd, m_file);
    m_blockEnd += n;
    memset(m_buf + m_blockEnd, 0, kInPlacePadding);
    if (n == 0) {
        if (ferror(m_file)) {
            int err = errno != 0 ? errno : EIO;
            clearerr(m_file);
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read file [%s]", m_path.c_str());
        }
        m_blockEof = true;
    }
    return CZuError::Success();
}

int CLineReader::ReadChar()
{
    if (m_file == nullptr) return EOF;
    if (!m_blocks) {
        const int c = fgetc(m_file);
        if (c != EOF) ++m_offset;
        return c;
    }
    if (m_blockPos == m_blockEnd && !m_blockEof) {
        // fgetc reports a failed read only through its result and the
        // stream's error indicator, which a block read has cleared already.
        CZuError e = FillBlock();
        if (e.IsError()) return EOF;
    }
    if (m_blockPos == m_blockEnd) return EOF;
    ++m_offset;
    return static_cast<unsigned char>(m_buf[m_blockPos++]);
}

void CLineReader::Close()
{
    if (m_file != nullptr && m_owned) fclose(m_file);
    m_file = nullptr;
    m_owned = false;
    m_blocks = false;
    m_blockEof = false;
    m_blockPos = 0;
    m_blockEnd = 0;
}

CZuError CLineReader::Seek(uint64_t offset)
{
    if (m_file == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fseeko failed, offset=%llu", static_cast<unsigned long long>(offset));
    m_offset = offset;
    m_blockEof = false;
    m_blockPos = 0;
    m_blockEnd = 0;
    return CZuError::Success();
}

CZuError CLineReader::ReadLineInPlace(const char*& data, size_t& length)
{
    if (m_blocks) {
        // The usual case first: the whole line is in the block already.
        const char* begin = m_buf + m_blockPos;
        size_t available = m_blockEnd - m_blockPos;
        const void* nl = available > 0 ? memchr(begin, '\n', available) : nullptr;
        if (nl != nullptr) {
            length = static_cast<size_t>(static_cast<const char*>(nl) - begin) + 1;
            data = begin;
            m_blockPos += length;
            m_offset += length;
            return CZuError::Success();
        }
        // Further blocks until the line feed or the end of the file; the
        // first `searched` bytes hold no line feed.
        size_t searched = available;
        for (;;) {
            if (!m_blockEof) {
                CZuError e = FillBlock();
                if (e.IsError()) return e;
            }
            begin = m_buf + m_blockPos;
            available = m_blockEnd - m_blockPos;
            nl = searched < available ? memchr(begin + searched, '\n', available - searched) : nullptr;
            if (nl != nullptr || (m_blockEof && available > 0)) {
                // An unterminated last line ends at the end of the file.
                length = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - begin) + 1 : available;
                data = begin;
                m_blockPos += length;
                m_offset += length;
                return CZuError::Success();
            }
            if (m_blockEof) return FXErrorUtil::ErrorWin32(FXLOC, 259);
            searched = available;
        }
    }
    if (m_file == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    errno = 0;
    ssize_t n = getline(&m_buf, &m_cap, m_file);
    if (n < 0) {
        if (ferror(m_file)) {
            int err = errno != 0 ? errno : EIO;
            clearerr(m_file);
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read file [%s]", m_path.c_str());
        }
        return FXErrorUtil::ErrorWin32(FXLOC, 259);
    }
    m_offset += static_cast<uint64_t>(n);
    const size_t used = static_cast<size_t>(n) + kInPlacePadding;
    if (m_cap < used) {
        // Grown as getline grows it, by doubling: rarely, once lines stop
        // getting longer. getline keeps using the larger buffer.
        const size_t cap = std::max(used, m_cap * 2);
        char* grown = static_cast<char*>(realloc(m_buf, cap));
        if (grown == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "Failed to read file [%s]", m_path.c_str());
        m_buf = grown;
        m_cap = cap;
    }
    memset(m_buf + n, 0, kInPlacePadding);
    data = m_buf;
    length = static_cast<size_t>(n);
    return CZuError::Success();
}

CZuError CLineReader::ReadLine(std::string& line, uint64_t* lineOffset, bool* hadNewline, bool stripCR)
{
    const uint64_t offset = m_offset;
    const char* data = nullptr;
    size_t len = 0;
    CZuError e = ReadLineInPlace(data, len);
    if (e.IsError()) return e;
    if (lineOffset != nullptr) *lineOffset = offset;
    bool nl = len > 0 && data[len - 1] == '\n';
    if (nl) --len;
    if (stripCR && len > 0 && data[len - 1] == '\r') --len;
    line.assign(data, len);
    if (hadNewline != nullptr) *hadNewline = nl;
    return CZuError::Success();
}

CZuError CLineReader::ReadWholeLine(std::string& line, bool stripCR)
{
    for (;;) {
        bool ended = false;
        CZuError e = ReadLine(line, nullptr, &ended, false);
        if (e.IsError()) return e;
        if (FXRegularFile::IsTornLine(line, ended)) continue;
        if (stripCR && !line.empty() && line.back() == '\r') line.pop_back();
        return CZuError::Success();
    }
}
