// What a stub filter offers its callers: it is initialised once, then asked
// about every scanned file whether stubbing skips it, and why.
#pragma once

#include "foundation/ZuError.h"
#include "scanengine/Item.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CStubbingFilterInterface {
public:
    CStubbingFilterInterface() {}
    virtual ~CStubbingFilterInterface();

    // Prepares the filter before the first question.
    virtual CZuError Initialize() = 0;
    // True when the item is skipped; reason says why on either answer.
    virtual bool IsFiltered(boost::shared_ptr<CItem> item, std::string& reason) = 0;
};
