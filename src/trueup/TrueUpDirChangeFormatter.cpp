/*
 * Turns a true-up record into the tagged text of a flat line, appending to the base class's text
 * in a fixed order that leaves out some unset fields.
 */
#include "trueup/TrueUpDirChangeFormatter.h"

#include "foundation/FXString.h"
#include "trueup/TrueUpDirChangeItemData.h"

#include <boost/uuid/uuid_io.hpp>

std::string CTrueUpDirChangeFormatter::GetFormattedData(const FVBasePtr& item) const
{
    std::string text = CDirChangeFormatter::GetFormattedData(item);
    const CTrueUpDirChangeItemData* data = dynamic_cast<const CTrueUpDirChangeItemData*>(item.get());
    // The base text is already built here, so a record of another kind still gets its line.
    if (data == nullptr) return text;
    if (!data->GetLastWriteTime().IsClear())
        text += FXString::Format("|<LWT>%lld", data->GetLastWriteTime().AsUnixTime());
    text += FXString::Format("|<CTIME>%lld", data->GetChangeTime().AsUnixTime());
    text += FXString::Format("|<SIZE>%llu", static_cast<unsigned long long>(data->GetSize()));
    text += FXString::Format("|<SCF>%u", data->GetIsSubclientFile() ? 1u : 0u);
    // Only -1 counts as unset; a collect field of 0 is written as "|<CI>0".
    if (data->GetCollectField() != -1) text += FXString::Format("|<CI>%d", data->GetCollectField());
    if (!data->GetDataGuid().is_nil()) text += "|<SDG>" + boost::uuids::to_string(data->GetDataGuid());
    if (data->IsACLOnly()) text += "|<ACL>1";
    text += FXString::Format("|<STUB>%u", data->GetIsStub() ? 1u : 0u);
    return text;
}
