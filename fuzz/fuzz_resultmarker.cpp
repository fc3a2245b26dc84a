// The merge marker beside a result file and the names of its parts: whatever
// the bytes, a marker is read whole or refused, and one that is read writes
// the same bytes again and reads back to the same marker; a part's name is
// taken only in its one spelling.
#include "FuzzSupport.h"

#include "platform/Unix/ResultFilePrivate.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    const std::string text(reinterpret_cast<const char*>(data), size);
    SResultMergeMarker marker;
    if (ResultFilePrivate::ParseMarker(text, marker)) {
        const std::string once = ResultFilePrivate::FormatMarker(marker);
        FUZZ_CHECK(once == text);
        SResultMergeMarker back;
        FUZZ_CHECK(ResultFilePrivate::ParseMarker(once, back));
        FUZZ_CHECK(back.merged == marker.merged && back.size == marker.size && back.writers == marker.writers);
        for (const std::string& w : marker.writers) {
            SResultFilePartWriter writer;
            FUZZ_CHECK(ResultFilePrivate::ReadWriter(w, writer));
        }
    }
    // The text as a directory entry beside result "out": a part only when it
    // is "out.<pid>-<thread id>" as a writer spells it.
    SResultFilePartWriter writer;
    if (ResultFilePrivate::ReadPartName(text, "out", writer)) {
        FUZZ_CHECK(text == "out." + std::to_string(writer.pid) + "-" + std::to_string(writer.threadId));
        FUZZ_CHECK(writer.pid > 0);
    }
    return 0;
}
