// Name escaping: every name without a NUL reads back as it was written, the
// escaped form holds none of the bytes a work-file line cannot carry, and
// decoding in place agrees with decoding into a copy.
#include "FuzzSupport.h"

#include "collect/EscapeFileName.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir();
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find('\0'));

    std::string escaped = escapeFileName(name.c_str());
    FUZZ_CHECK(escaped.find_first_of("\r\n|\x1a") == std::string::npos);
    FUZZ_CHECK(decodeFileName(escaped.c_str()) == name);

    // The input itself as an escaped name, however malformed.
    std::string decoded = decodeFileName(name.c_str());
    FUZZ_CHECK(decoded.size() <= name.size());
    std::string inPlace = name;
    bool changed = decodeEscapeChars(&inPlace[0]);
    FUZZ_CHECK(std::string(inPlace.c_str()) == decoded);
    FUZZ_CHECK(changed == (decoded != name));
    return 0;
}
