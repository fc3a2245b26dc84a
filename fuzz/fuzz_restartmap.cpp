// The restart map in both versions: a map that loads is written as version 1
// and reads back with the same paths and offsets in the same order; written
// again from there it reads back with the same ids and the same bytes.
#include "FuzzSupport.h"

#include "collectset/RestartMapFileHandler.h"

namespace {

typedef std::vector<std::pair<unsigned int, CRestartMapFileEntry>> Entries;

bool Load(bool full, Entries& entries, std::string* path = nullptr)
{
    CRestartMapFileHandler handler;
    if (handler.Init(fuzzsupport::WorkDir(), full, false).IsError()) return false;
    entries.clear();
    FUZZ_CHECK(!handler.PopulateEntries(entries).IsError());
    if (path != nullptr) *path = handler.GetRestartMapFilePath();
    FUZZ_CHECK(!handler.FlushToFile().IsError());
    return true;
}

bool SameRecords(const Entries& a, const Entries& b, bool sameIds)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (sameIds && a[i].first != b[i].first) return false;
        if (a[i].second.m_strCollectFilePath != b[i].second.m_strCollectFilePath) return false;
        if (a[i].second.m_llRestartOffset != b[i].second.m_llRestartOffset) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool full : {true, false}) {
        const std::string file =
            fuzzsupport::WorkFile(full ? CRestartMapFileHandler::s_szFullFileName : CRestartMapFileHandler::s_szIncrementalFileName);
        fuzzsupport::WriteBytes(file, data, size);
        Entries loaded, first, second;
        // Each Load writes the map it read back as version 1.
        if (!Load(full, loaded)) continue;
        FUZZ_CHECK(Load(full, first));
        FUZZ_CHECK(SameRecords(loaded, first, false));
        const std::string bytes = fuzzsupport::ReadBytes(file);
        FUZZ_CHECK(Load(full, second));
        FUZZ_CHECK(SameRecords(first, second, true));
        FUZZ_CHECK(fuzzsupport::ReadBytes(file) == bytes);
    }
    return 0;
}
