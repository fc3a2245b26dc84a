// Names held as wide text one character per byte and back, whatever the
// locale: a conversion through the locale fails on bytes of 0x80 and above
// under "C" and would lose such names, or set the times of another folder.
#pragma once

#include <string>

namespace filemeta {

inline std::wstring ToWide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

inline std::string ToNarrow(const std::wstring& wide)
{
    std::string text(wide.size(), '\0');
    for (size_t i = 0; i < wide.size(); ++i) text[i] = wide[i] >= 0 && wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
    return text;
}

} // namespace filemeta
