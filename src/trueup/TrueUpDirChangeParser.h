// Reads the true-up record of a flat directory-change line: one parser serves
// both backing files of a true-up comparison. Stateless.
#pragma once

#include "dirchange/DirChangeParser.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDirChangeParser : public CDirChangeParser {
public:
    CTrueUpDirChangeParser() {}
    ~CTrueUpDirChangeParser() override {}

    // info := a new CTrueUpDirChangeItemDataImpl read from the pieces (the
    // base parsers are not asked); Win32 14 with info left as it was when the
    // record cannot be allocated.
    CZuError GetItemInfo(FVBasePtr& info, const std::vector<std::string>& fields) override;
};
typedef boost::shared_ptr<CTrueUpDirChangeParser> CTrueUpDirChangeParserPtr;
