// The flat-file index's record of one buffered item: where the decision
// about it was taken, why it is written, and its directory-change record.
// A plain value, copied as a whole.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/ZuError.h"

#include <string>

class CFlatFileIndexFileItem {
public:
    CFlatFileIndexFileItem() {}
    CFlatFileIndexFileItem(const FXCodeLocation& location, const std::string& reason)
        : m_location(location), m_reason(reason)
    {
    }
    CFlatFileIndexFileItem(const FXCodeLocation& location, const std::string& reason, FVBasePtr info)
        : m_location(location), m_reason(reason), m_info(info)
    {
    }

    FXCodeLocation m_location;
    std::string m_reason;
    FVBasePtr m_info;
};
