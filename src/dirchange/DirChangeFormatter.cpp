/*
 * Extends the base class's text with the full record's own tags, leaving out those at their
 * default so that a plain item's line stays short.
 */
#include "dirchange/DirChangeFormatter.h"

#include "dirchange/DirChangeItemData.h"
#include "foundation/FXString.h"

std::string CDirChangeFormatter::GetFormattedData(const FVBasePtr& item) const
{
    std::string text = CDirChangeItemBaseFormatter::GetFormattedData(item);
    const CDirChangeItemData* data = dynamic_cast<const CDirChangeItemData*>(item.get());
    if (data == nullptr) return text;
    // File id 26 gives "|<FID>0x000000000000001A"; the 0x prefix makes ParseFields read it back as
    // hexadecimal.
    if (data->GetFileId() != 0)
        text += FXString::Format("|<FID>0x%016llX", static_cast<unsigned long long>(data->GetFileId()));
    if (data->GetBackupFrequency() != 0) text += FXString::Format("|<BFQ>%d", static_cast<int>(data->GetBackupFrequency()));
    if (data->GetIsSelectiveSync()) text += "|<SELSYNC>";
    if (data->GetIsAddedToCollect()) text += "|<IS>1";
    return text;
}
