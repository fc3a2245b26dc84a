/*
 * Ends the formatters' chain of base calls with a text they can append to.
 */
#include "dirchange/FlatFileIndexFormatter.h"

std::string CFlatFileIndexFormatter::GetFormattedData(const FVBasePtr& /*item*/) const
{
    return std::string();
}
