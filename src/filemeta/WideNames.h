// Names held as wide text one character per byte and back, whatever the
// locale: a conversion through the locale fails on bytes of 0x80 and above
// under "C" and would lose such names, or set the times of another folder.
#pragma once

#include <cstdint>
#include <string>

namespace filemeta {

// Through plain pointers: a byte stored through the string's own operator
// may alias its length, which is then read again for every character and
// keeps the loop from being vectorised (names of a thousand characters are
// converted several times for each folder).
inline std::wstring ToWide(const std::string& text)
{
    const size_t n = text.size();
    std::wstring wide(n, L'\0');
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    wchar_t* out = &wide[0];
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(in[i]);
    return wide;
}

inline std::string ToNarrow(const std::wstring& wide)
{
    const size_t n = wide.size();
    std::string text(n, '\0');
    const wchar_t* in = wide.data();
    char* out = &text[0];
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(in[i]);
        out[i] = c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return text;
}

} // namespace filemeta
