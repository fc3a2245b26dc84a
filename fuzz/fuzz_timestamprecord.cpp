// The record of a timestamp file: whatever the line, it reads to a record or
// is refused, and a record whose names hold no "|" or line end writes a line
// that reads back to the same record and the same bytes.
#include "FuzzSupport.h"

#include "filemeta/TimestampData.h"

namespace {

bool Plain(const std::string& name) { return name.find_first_of("|\r\n") == std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    const std::string text(reinterpret_cast<const char*>(data), size);
    CTimestampData record;
    CZuError e = record.DeSerialize(text);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: only what is read is checked
        return 0;
    }
    std::string once;
    FUZZ_CHECK(!record.Serialize(once).IsError());
    if (!Plain(record.GetFileName()) || !Plain(record.GetReportingFileName()) || record.GetFileName().empty()) return 0;
    CTimestampData back;
    FUZZ_CHECK(!back.DeSerialize(once).IsError());
    FUZZ_CHECK(back.GetFileName() == record.GetFileName());
    FUZZ_CHECK(back.GetReportingFileName() == record.GetReportingFileName());
    FUZZ_CHECK(back.IsCreationTimeSet() == record.IsCreationTimeSet());
    FUZZ_CHECK(back.IsModifiedTimeSet() == record.IsModifiedTimeSet());
    FUZZ_CHECK(back.IsAccessTimeSet() == record.IsAccessTimeSet());
    std::string twice;
    FUZZ_CHECK(!back.Serialize(twice).IsError());
    FUZZ_CHECK(once == twice);
    return 0;
}
