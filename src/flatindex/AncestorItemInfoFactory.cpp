/*
 * Default ancestor factory: succeeds with an empty record, so nothing stale stays in out.
 */
#include "flatindex/AncestorItemInfoFactory.h"

CZuError CAncestorItemInfoFactory::GetItemInfo(FVBasePtr& out, const std::string& /*ancestor*/,
                                               const std::string& /*item*/, const FVBasePtr& /*itemInfo*/)
{
    out.reset();
    return CZuError::Success();
}
