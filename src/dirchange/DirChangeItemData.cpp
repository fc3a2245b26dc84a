/*
 * Reads the full record's tags in a second pass over the pieces, after the base class has taken
 * the deleted tag from them.
 */
#include "dirchange/DirChangeItemData.h"

#include "foundation/FXString.h"

CZuError CDirChangeItemData::ParseFields(const std::vector<std::string>& fields)
{
    CZuError e = CDirChangeItemBaseInfo::ParseFields(fields);
    if (e.IsError()) return e.Push(FXLOC);
    for (const std::string& field : fields) {
        if (FXString::MatchLeftNoCase(field, "<FID>")) {
            // The 5 skips the tag itself; base 0 reads "0x1F" as 31 and "010" as octal 8.
            SetFileId(_strtoui64(field.c_str() + 5, nullptr, 0));
        } else if (FXString::MatchLeftNoCase(field, "<BFQ>")) {
            // Read as 64 bits and then cut: 4294967298 becomes 2.
            int64_t value = _strtoi64(field.c_str() + 5, nullptr, 0);
            SetBackupFrequency(static_cast<eDirChangeItemBackupFrequency>(static_cast<int32_t>(value)));
        } else if (FXString::MatchLeftNoCase(field, "<SELSYNC>")) {
            SetIsSelectiveSync(true);
        } else if (FXString::MatchLeftNoCase(field, "<IS>")) {
            SetIsAddedToCollect(field.size() > 4 && field[4] == '1');
        }
    }
    return CZuError::Success();
}
