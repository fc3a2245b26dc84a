#include "collect/CollectLineCheck.h"

#include "collect/EscapeFileName.h"
#include "foundation/ByteScan.h"

CZuError CheckCollectLineName(const std::string& name)
{
    // One pass over the name: this check runs for every scanned item.
    if (!FXByteScan::ContainsAnyOf(name, '\n', '\r', '\r')) return CZuError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "Name holds a line feed or carriage return and cannot be written to an unescaped line, "
                                   "name (escaped)=[%s]",
                                   escapeFileName(name.c_str()).c_str());
}
