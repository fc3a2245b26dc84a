#include "foundation/LineReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

CLineReader::CLineReader() : m_file(nullptr), m_owned(false), m_offset(0), m_buf(nullptr), m_cap(0) {}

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

void CLineReader::Close()
{
    if (m_file != nullptr && m_owned) fclose(m_file);
    m_file = nullptr;
    m_owned = false;
}

CZuError CLineReader::Seek(uint64_t offset)
{
    if (m_file == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fseeko failed, offset=%llu", static_cast<unsigned long long>(offset));
    m_offset = offset;
    return CZuError::Success();
}

CZuError CLineReader::ReadLineInPlace(const char*& data, size_t& length)
{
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
    bool nl = len > 0 && m_buf[len - 1] == '\n';
    if (nl) --len;
    if (stripCR && len > 0 && m_buf[len - 1] == '\r') --len;
    line.assign(m_buf, len);
    if (hadNewline != nullptr) *hadNewline = nl;
    return CZuError::Success();
}
