// The true-up tags after an item's name in a flat directory-change line:
// whatever the pieces hold, the parser reads a record or refuses, and the
// record it reads writes a line that reads back to the same record.
#include "FuzzSupport.h"

#include "foundation/FXString.h"
#include "trueup/TrueUpDirChangeFormatter.h"
#include "trueup/TrueUpDirChangeParser.h"

namespace {

// The pieces the flat-file index hands the parser for the text after a name.
bool ParseAndFormat(const std::string& text, std::string& formatted)
{
    std::vector<std::string> pieces;
    FXString::Split("\tname" + text, "|", pieces);
    FVBasePtr info;
    CZuError e = CTrueUpDirChangeParser().GetItemInfo(info, pieces);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: only what is read is checked
        return false;
    }
    formatted = CTrueUpDirChangeFormatter().GetFormattedData(info);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    std::string once;
    if (!ParseAndFormat(std::string(reinterpret_cast<const char*>(data), size), once)) return 0;
    std::string twice;
    FUZZ_CHECK(ParseAndFormat(once, twice));
    FUZZ_CHECK(once == twice);
    return 0;
}
