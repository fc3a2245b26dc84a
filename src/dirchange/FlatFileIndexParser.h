// The root of the record parsers: a new record from the "|"-separated pieces
// of a line (the name piece included; pieces without a known tag are passed
// over). Parsers are stateless. A derived parser makes its own record from
// the pieces, with Win32 14 when it cannot be allocated.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

class CFlatFileIndexParser {
public:
    CFlatFileIndexParser() {}
    virtual ~CFlatFileIndexParser() {}

    // No record at this level: success, info left as it was.
    virtual CZuError GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields);
};
