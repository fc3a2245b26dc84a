// A restore's dummy path comes from the backup's index: whatever its bytes,
// both parsers either refuse it or give a file path whose every component is
// a real name, so that joined with the restore folder it stays inside it.
#include "FuzzSupport.h"

#include "contentindex/SolrUtils.h"

#include <string>

namespace {

// No component of the path is "." or "..".
bool StaysBelow(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string base = "/restore/base";

    RestoreFileDetail standAlone;
    bool skip = false;
    if (!standAlone.ParseDummyFilePath(path, skip).IsError() && !skip) {
        std::string joined;
        standAlone.GetCompleteFilePath(base, joined);
        FUZZ_CHECK(StaysBelow(standAlone.m_strFilePath));
        FUZZ_CHECK(joined.compare(0, base.size(), base) == 0);
    }

    RestoreCloudFileDetail cloud;
    skip = false;
    if (!cloud.ParseDummyFilePath(path, skip).IsError() && !skip) {
        std::string joined;
        cloud.GetInPlaceRestoreFilePath(base, joined);
        FUZZ_CHECK(StaysBelow(cloud.m_strShardFilePath));
        FUZZ_CHECK(joined.compare(0, base.size(), base) == 0);
    }
    return 0;
}
