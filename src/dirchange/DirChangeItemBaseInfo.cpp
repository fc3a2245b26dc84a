/*
 * Picks the deleted tag out of a line's pieces.
 */
#include "dirchange/DirChangeItemBaseInfo.h"

#include "foundation/FXString.h"

CZuError CDirChangeItemBaseInfo::ParseFields(const std::vector<std::string>& fields)
{
    for (const std::string& field : fields) {
        // "<D>1" sets the flag, while "<D>0" or a bare "<D>" clears it.
        if (FXString::MatchLeftNoCase(field, "<D>")) SetIsDeleted(field.size() > 3 && field[3] == '1');
    }
    return CZuError::Success();
}
