/*
 * Replaces the base parser's record with the full one, so that the remaining tags are read too.
 */
#include "dirchange/DirChangeParser.h"

#include "dirchange/DirChangeItemDataImpl.h"
#include "foundation/MakeShared.h"

CZuError CDirChangeParser::GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields)
{
    boost::shared_ptr<CDirChangeItemDataImpl> record = make_shared_nothrow<CDirChangeItemDataImpl>(fields);
    if (!record) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // Reached only with a record in hand.
    info = record;
    return CZuError::Success();
}
