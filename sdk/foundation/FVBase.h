// The platform's polymorphic item-information base: per-item records that
// change tracking and true-up keep derive from it.
#pragma once

#include <boost/shared_ptr.hpp>

class FVBase {
public:
    virtual ~FVBase() {}
};
typedef boost::shared_ptr<FVBase> FVBasePtr;
