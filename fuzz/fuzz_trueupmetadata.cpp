// The metadata document of a true-up content-container entry: whatever the
// text, it reads to a record or is refused, and a record it reads writes a
// document that reads back to the same record and the same bytes.
#include "FuzzSupport.h"

#include "trueup/TrueUpDirChangeItemDataImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    const std::string text(reinterpret_cast<const char*>(data), size);
    CTrueUpDirChangeItemDataImplPtr record;
    CZuError e = CTrueUpDirChangeItemDataImpl::FromXml(record, text);
    if (e.IsError() || !record) {
        e.IgnoreError(); // refused input: only what is read is checked
        return 0;
    }
    for (bool folder : {false, true}) {
        std::string once;
        FUZZ_CHECK(!CTrueUpDirChangeItemDataImpl::AsXml(record, once, folder).IsError());
        CTrueUpDirChangeItemDataImplPtr back;
        FUZZ_CHECK(!CTrueUpDirChangeItemDataImpl::FromXml(back, once).IsError() && back);
        std::string twice;
        FUZZ_CHECK(!CTrueUpDirChangeItemDataImpl::AsXml(back, twice, folder).IsError());
        FUZZ_CHECK(once == twice);
    }
    return 0;
}
