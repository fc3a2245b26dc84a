// The root of the record formatters: the text of an item's tagged fields,
// written after its name. Formatters are stateless; one serves any number of
// lines and threads. A derived formatter calls its base first and appends
// its own fields after the base's text.
#pragma once

#include "foundation/FVBase.h"

#include <string>

class CFlatFileIndexFormatter {
public:
    CFlatFileIndexFormatter() {}
    virtual ~CFlatFileIndexFormatter() {}

    // No fields at this level: the empty text.
    virtual std::string GetFormattedData(const FVBasePtr& item) const;
};
