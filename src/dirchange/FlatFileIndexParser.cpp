/*
 * Accepts the pieces of any line and makes no record, so a null info stays null.
 */
#include "dirchange/FlatFileIndexParser.h"

CZuError CFlatFileIndexParser::GetItemInfo(FVBasePtr& /*info*/, const std::vector<std::string>& /*fields*/)
{
    return CZuError::Success();
}
