// Reads a CDirChangeItemBaseInfoImpl from a line's pieces.
#pragma once

#include "dirchange/FlatFileIndexParser.h"

class CDirChangeItemBaseParser : public CFlatFileIndexParser {
public:
    CDirChangeItemBaseParser() {}
    ~CDirChangeItemBaseParser() override {}

    // info := a new record read from the pieces; Win32 14 with info left as
    // it was when the record cannot be allocated.
    CZuError GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields) override;
};
