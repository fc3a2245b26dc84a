#include "foundation/ZuString.h"

#include <cstring>

CZuString::CZuString() : m_buffer(0, true), m_count(0) {}

CZuString::CZuString(const char* text) : CZuString()
{
    // A constructor cannot report: a buffer that cannot grow leaves the
    // string empty, which its length tells.
    if (text != nullptr) Append(text, strlen(text)).IgnoreError();
}

CZuString::CZuString(const char* text, uint64_t length) : CZuString() { Append(text, length).IgnoreError(); } // as above

CZuString::CZuString(const std::string& text) : CZuString() { Append(text.data(), text.size()).IgnoreError(); } // as above

CZuString::CZuString(const CZuString& other) : CZuString() { Append(other.c_str(), other.m_count).IgnoreError(); } // as above

CZuString::~CZuString() {}

CZuString& CZuString::operator=(const CZuString& other)
{
    if (this != &other) {
        CZuString copy(other);
        m_buffer.Swap(copy.m_buffer);
        std::swap(m_count, copy.m_count);
    }
    return *this;
}

CZuString& CZuString::operator=(const char* text)
{
    CZuString copy(text);
    m_buffer.Swap(copy.m_buffer);
    std::swap(m_count, copy.m_count);
    return *this;
}

CZuError CZuString::Append(const char* text, uint64_t length)
{
    if (text == nullptr || length == 0) return CZuError::Success();
    uint64_t needed = m_count + length + 1;
    if (needed <= m_count) return FXErrorUtil::ErrorWin32(FXLOC, 14, "String too long");
    if (needed <= m_buffer.Capacity()) {
        char* p = m_buffer.Allocate(needed); // fits: same buffer, contents kept
        memmove(p + m_count, text, length);
        p[m_count + length] = '\0';
        m_count += length;
        return CZuError::Success();
    }
    // Grow into a new buffer first: the text may point into the old one.
    uint64_t capacity = m_buffer.Capacity() * 2;
    if (capacity < needed) capacity = needed;
    CAutoMemory<char> grown(capacity, true);
    char* p = grown.Ptr();
    if (p == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Not enough memory for a string of %llu bytes",
                                                     static_cast<unsigned long long>(needed));
    grown.Allocate(needed);
    if (m_count != 0) memcpy(p, m_buffer.Ptr_const(), m_count);
    memcpy(p + m_count, text, length);
    p[m_count + length] = '\0';
    m_buffer.Swap(grown);
    m_count += length;
    return CZuError::Success();
}
