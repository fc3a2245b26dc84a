/*
 * Adds the deleted mark after the text of the flat file index, and before any tags a derived
 * formatter appends to the result.
 */
#include "dirchange/DirChangeItemBaseFormatter.h"

#include "dirchange/DirChangeItemBaseInfo.h"
#include "foundation/FXString.h"

std::string CDirChangeItemBaseFormatter::GetFormattedData(const FVBasePtr& item) const
{
    std::string text = CFlatFileIndexFormatter::GetFormattedData(item);
    const CDirChangeItemBaseInfo* info = dynamic_cast<const CDirChangeItemBaseInfo*>(item.get());
    if (info != nullptr && info->GetIsDeleted()) text += FXString::Format("|<D>%d", 1);
    return text;
}
