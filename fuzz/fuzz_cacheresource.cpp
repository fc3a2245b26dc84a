// The Caché resource file (8 bytes of length, then the instance list's
// text): whatever the bytes, the file is read or refused, and a list it
// reads is written to a file that reads back to the same list, byte for
// byte once serialized.
#include "FuzzSupport.h"

#include "platform/Unix/CacheDBMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WorkFile("resource");
    fuzzsupport::WriteBytes(path, data, size);
    CacheDBMgr read;
    CZuError e = read.ReadCacheDBResourceFile(path);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: only what is read is checked
        return 0;
    }
    std::string once;
    FUZZ_CHECK(read.serialize(once, false) == eCNMsgSuccess);
    const std::string copy = fuzzsupport::WorkFile("resource-copy");
    FUZZ_CHECK(!read.WriteCacheDBResourceFile(copy).IsError());
    CacheDBMgr back;
    FUZZ_CHECK(!back.ReadCacheDBResourceFile(copy).IsError());
    std::string twice;
    FUZZ_CHECK(back.serialize(twice, false) == eCNMsgSuccess);
    FUZZ_CHECK(once == twice);
    return 0;
}
