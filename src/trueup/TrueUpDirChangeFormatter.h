// Writes a true-up record's tagged fields after an item's name in a flat
// directory-change line: the base fields, then "|<LWT>" (when not clear),
// "|<CTIME>", "|<SIZE>", "|<SCF>", "|<CI>" (when not -1), "|<SDG>" (when not
// nil, lower case), "|<ACL>1" (when set) and "|<STUB>". Times are Unix
// seconds cut toward zero; a clear change time writes 0 and a filled time the
// largest signed 64-bit number. Stateless; one object serves any number of
// lines and threads.
#pragma once

#include "dirchange/DirChangeFormatter.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDirChangeFormatter : public CDirChangeFormatter {
public:
    CTrueUpDirChangeFormatter() {}
    ~CTrueUpDirChangeFormatter() override {}

    // A record that is not a true-up record (null included) gives the base
    // text only.
    std::string GetFormattedData(const FVBasePtr& item) const override;
};
typedef boost::shared_ptr<CTrueUpDirChangeFormatter> CTrueUpDirChangeFormatterPtr;
