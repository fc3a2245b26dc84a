// Reads a CDirChangeItemDataImpl from a line's pieces; the base of true-up's
// parser.
#pragma once

#include "dirchange/DirChangeItemBaseParser.h"

class CDirChangeParser : public CDirChangeItemBaseParser {
public:
    CDirChangeParser() {}
    ~CDirChangeParser() override {}

    // info := a new record read from the pieces; Win32 14 with info left as
    // it was when the record cannot be allocated.
    CZuError GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields) override;
};
