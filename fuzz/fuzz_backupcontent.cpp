// The cached copy of a subclient's content: a copy that reads is written
// again as a copy that reads back to the same content, and a copy that does
// not read never replaces a good one.
#include "FuzzSupport.h"

#include "content/SubclientContentAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = fuzzsupport::WorkFile("BackupContent.xml");
    const std::string copy = fuzzsupport::WorkFile("copy.xml");
    const std::string good = "<msg name=\"Dax_SubclientContentList\" family=\"22\" type=\"710\"/>";
    fuzzsupport::WriteBytes(file, data, size);
    CSubclientContentAPI api;
    std::string content;
    CZuError e = api.GetContentFromFile(file, content);
    FUZZ_CHECK(fuzzsupport::ReadBytes(file) == bytes);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: it must not replace a good copy
        fuzzsupport::WriteBytes(copy, reinterpret_cast<const uint8_t*>(good.data()), good.size());
        CZuError dumped = api.DumpToFile(copy, bytes);
        if (dumped.IsError()) FUZZ_CHECK(fuzzsupport::ReadBytes(copy) == good);
        dumped.IgnoreError(); // either answer; only a wiped copy is a fault
        return 0;
    }
    FUZZ_CHECK(!api.DumpToFile(copy, content).IsError());
    std::string again;
    FUZZ_CHECK(!api.GetContentFromFile(copy, again).IsError());
    FUZZ_CHECK(again == content);
    return 0;
}
