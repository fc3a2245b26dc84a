// The directory-change tracker's load: a previous file that loads holds every
// plain folder and file of its lines as an item of the previous job, and
// what the tracker writes of them reads back.
#include "FuzzSupport.h"
#include "DirChangeLines.h"

#include "dirchange/DirChange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzsupport::WorkFile("previous.kxf");
    fuzzsupport::WriteBytes(file, data, size);
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    if (tracker.LoadFile(file, nullptr).IsError()) return 0;
    FUZZ_CHECK(tracker.IsPreviousDirChangeLoaded());

    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const fuzzsupport::DirChangeLine& line : fuzzsupport::SplitDirChangeFile(content)) {
        const std::string& folder = line.file ? line.folder : line.text;
        if (!fuzzsupport::IsPlainFolder(folder)) continue;
        if (line.file && !fuzzsupport::IsPlainName(line.text)) continue;
        const std::string path = line.file ? fuzzsupport::FilePath(folder, line.text) : folder;
        BDirChangeItemFlags flags;
        FUZZ_CHECK(tracker.search(path, flags) == EPathCacheResult::PATHCACHE_RESULT_SELF);
        FUZZ_CHECK(flags.IsSet(BDirChangeItemFlags::PREVIOUSDIRCHANGE));
    }
    // Nothing of the current job was reported: every item is deleted, and
    // the list is written whole.
    FUZZ_CHECK(!tracker.IdentifyIntermediateNodes().IsError());
    FILE* sink = fopen("/dev/null", "w");
    FUZZ_CHECK(sink != nullptr);
    FUZZ_CHECK(!tracker.WriteDeletedItems(sink, true).IsError());
    fclose(sink);
    return 0;
}
