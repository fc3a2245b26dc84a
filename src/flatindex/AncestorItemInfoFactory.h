// Makes the record of an ancestor folder that a write to the flat-file index
// adds because an item or folder below it is written. The base gives none;
// the true-up derives a factory that makes the ancestor's record from the
// item's.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CAncestorItemInfoFactory {
public:
    CAncestorItemInfoFactory() {}
    virtual ~CAncestorItemInfoFactory() {}

    // out receives the ancestor's record; item is the path whose write made
    // the ancestor necessary, itemInfo its record. The base empties out.
    virtual CZuError GetItemInfo(FVBasePtr& out, const std::string& ancestor, const std::string& item,
                                 const FVBasePtr& itemInfo);
};
typedef boost::shared_ptr<CAncestorItemInfoFactory> CAncestorItemInfoFactoryPtr;
