/*
 * Turns a line's pieces into a base record, whose constructor does the parsing.
 */
#include "dirchange/DirChangeItemBaseParser.h"

#include "dirchange/DirChangeItemBaseInfoImpl.h"
#include "foundation/MakeShared.h"

CZuError CDirChangeItemBaseParser::GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields)
{
    boost::shared_ptr<CDirChangeItemBaseInfoImpl> record = make_shared_nothrow<CDirChangeItemBaseInfoImpl>(fields);
    if (!record) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // Assigned only after the null check, so a failed allocation leaves the caller's record alone.
    info = record;
    return CZuError::Success();
}
