// The foundation's string: a CAutoMemory<char> buffer that holds the
// characters and a terminating zero, and the character count. c_str() is never
// null.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <cstring>
#include <string>

class CZuString {
public:
    CZuString();
    CZuString(const char* text); // null: the empty string
    CZuString(const char* text, uint64_t length);
    CZuString(const std::string& text);
    CZuString(const CZuString& other);
    ~CZuString();
    CZuString& operator=(const CZuString& other);
    CZuString& operator=(const char* text);

    // Appends length bytes of text (embedded zeros included). Win32 14 when
    // the buffer cannot grow; the string is then unchanged.
    CZuError Append(const char* text, uint64_t length);

    const char* c_str() const { return m_count == 0 ? "" : m_buffer.Ptr_const(); }
    operator const char*() const { return c_str(); }
    // A copy with the text appended; a null text gives an unchanged copy.
    CZuString operator+(const char* text) const
    {
        CZuString copy(*this);
        // An operator cannot report: a copy that cannot grow stays unchanged.
        if (text != nullptr) copy.Append(text, strlen(text)).IgnoreError();
        return copy;
    }

    uint64_t GetLength() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    std::string AsStdString() const { return std::string(c_str(), static_cast<size_t>(m_count)); }

private:
    CAutoMemory<char> m_buffer;
    uint64_t m_count;
};
