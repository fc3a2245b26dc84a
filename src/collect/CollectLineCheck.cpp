#include "collect/CollectLineCheck.h"

#include "collect/EscapeFileName.h"

CZuError CheckCollectLineName(const std::string& name)
{
    if (name.find_first_of("\r\n") == std::string::npos) return CZuError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "Name holds a line feed or carriage return and cannot be written to an unescaped line, "
                                   "name (escaped)=[%s]",
                                   escapeFileName(name.c_str()).c_str());
}
