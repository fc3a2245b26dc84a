/*
 * Turns the pieces of a flat line into a record by passing them whole to the record's own
 * constructor, which parses them.
 */
#include "trueup/TrueUpDirChangeParser.h"

#include "foundation/MakeShared.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"

CZuError CTrueUpDirChangeParser::GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields)
{
    CTrueUpDirChangeItemDataImplPtr record = make_shared_nothrow<CTrueUpDirChangeItemDataImpl>(fields);
    if (!record) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    info = record;
    return CZuError::Success();
}
