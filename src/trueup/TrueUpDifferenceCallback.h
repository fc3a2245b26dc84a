// The caller's receiver of true-up differences. The comparison calls it on
// the caller's thread, one difference at a time, in walk order. Success lets
// the comparison go on; an error stops it and becomes its result, except that
// in the flat form an answer of Win32 50 (not supported) only switches that
// kind of report off for the rest of the walk.
#pragma once

#include "foundation/ZuError.h"
#include "trueup/TrueUpDifferenceItem.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDifferenceCallback {
public:
    virtual ~CTrueUpDifferenceCallback() {}

    // Only in the Comparison DirChange.
    virtual CZuError OnNewItem(const CTrueUpDifferenceItemPtr& item) = 0;
    // In both, and the rules qualify it.
    virtual CZuError OnChangedItem(const CTrueUpDifferenceItemPtr& item) = 0;
    // Only in the TrueUp DirChange.
    virtual CZuError OnDeletedItem(const CTrueUpDifferenceItemPtr& item) = 0;
};
typedef boost::shared_ptr<CTrueUpDifferenceCallback> CTrueUpDifferenceCallbackPtr;
