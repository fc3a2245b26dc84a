/*
 * Copies five values of an added item's record into a new record for one of its ancestor folders.
 * They are read through the abstract interface, so the source may be of any class that implements
 * it.
 */
#include "trueup/TrueUpDirChangeItemInfoFactory.h"

#include "foundation/MakeShared.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"

CZuError CTrueUpDirChangeItemInfoFactory::GetItemInfo(FVBasePtr& out, const std::string& ancestor,
                                                      const std::string& item, const FVBasePtr& itemInfo)
{
    // Casting a null pointer yields null, so an absent record and one of another type end in the
    // same error.
    const CTrueUpDirChangeItemData* data = dynamic_cast<const CTrueUpDirChangeItemData*>(itemInfo.get());
    if (data == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to obtain valid ItemInfo data, AncestorPath=[%s], OriginalPath=[%s]",
                                       ancestor.c_str(), item.c_str());
    out = make_shared_nothrow<CTrueUpDirChangeItemDataImpl>(data->GetLastWriteTime(), data->GetChangeTime(),
                                                            data->GetSize(), data->GetIsAddedToCollect(),
                                                            data->GetIsSubclientFile());
    if (!out) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return CZuError::Success();
}
