#include "collect/CollectLineCheck.h"

#include "collect/EscapeFileName.h"

#include <cstring>

CZuError CheckCollectLineName(const std::string& name)
{
    // Two memchr passes: find_first_of over a two-character set calls memchr
    // once per byte of the name, and this check runs for every scanned item.
    if (std::memchr(name.data(), '\n', name.size()) == nullptr && std::memchr(name.data(), '\r', name.size()) == nullptr)
        return CZuError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "Name holds a line feed or carriage return and cannot be written to an unescaped line, "
                                   "name (escaped)=[%s]",
                                   escapeFileName(name.c_str()).c_str());
}
