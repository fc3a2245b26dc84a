// One entry of a folder listing (CZuDirectory::GetEntry fills it): the
// entry's name without the folder.
#pragma once

#include "foundation/ZuString.h"

struct SZuDirEntry {
    SZuDirEntry() {}
    ~SZuDirEntry() {}

    CZuString m_name;
};
