// The directory-change tracker's load: a previous file that loads holds every
// plain folder and file of its lines as an item of the previous job, and
// what the tracker writes of them reads back. The load with its lines read
// ahead on a second thread, the load in parts on several threads (cut
// anywhere the input allows), and the outputs split over threads, give what
// the load and the walks on one thread give, byte for byte. So does the input
// planted between two lines of one deep folder, which every cut leaves in two
// parts, loaded on a stack too small for a join that takes a frame a level.
#include "FuzzSupport.h"
#include "DirChangeLines.h"

#include "dirchange/DirChange.h"
#include "dirchange/DirChangePrivate.h"

#include <cstdint>
#include <functional>
#include <pthread.h>

namespace {

enum ELoad { eOneThread, eReadAhead, eInParts };

// Whether the load succeeded, then the deleted items and the current
// directory change as written (split over threads but for eOneThread).
std::string LoadAndWrite(const std::string& file, ELoad load)
{
    const bool split = load != eOneThread;
    SDirChangeSplit::s_minNodes.store(split ? 1 : SIZE_MAX);
    SDirChangeSplit::s_minReadAheadBytes.store(load == eReadAhead ? 1 : UINT64_MAX);
    SDirChangeSplit::s_minLoadPartBytes.store(load == eInParts ? 1 : UINT64_MAX);
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    if (tracker.LoadFile(file, nullptr).IsError()) return "refused";
    FUZZ_CHECK(!tracker.IdentifyIntermediateNodes().IsError());
    const std::string deleted = fuzzsupport::WorkFile(split ? "deleted-split.kxf" : "deleted.kxf");
    FILE* out = fopen(deleted.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(!tracker.WriteDeletedItems(out, false).IsError());
    fclose(out);
    const std::string current = fuzzsupport::WorkFile(split ? "current-split.kxf" : "current.kxf");
    FUZZ_CHECK(!tracker.WriteCurrentDirChangeFile(current).IsError());
    return "loaded\n" + fuzzsupport::ReadBytes(deleted) + "\n--\n" + fuzzsupport::ReadBytes(current);
}

// More components than a stack of kSmallStack holds frames of a walk that
// recurses, few enough to keep the run fast.
const int kDeepComponents = 1000;
const size_t kSmallStack = 128 * 1024;

// The input between two equal lines of a folder kDeepComponents deep: the
// first cut, at half the bytes or before, comes after the first line and at
// the second at the latest, so that the folder stands in two parts.
std::string PlantDeep(const std::string& input)
{
    std::string deep;
    for (int i = 0; i < kDeepComponents; ++i) deep += "/d";
    std::string text = deep + "/\n\tf\n" + input;
    if (!input.empty() && input.back() != '\n') text += '\n';
    return text + deep + "/\n\tg\n";
}

void* RunTask(void* task)
{
    (*static_cast<std::function<void()>*>(task))();
    return nullptr;
}

void RunOnSmallStack(std::function<void()> task)
{
    pthread_attr_t attributes;
    FUZZ_CHECK(pthread_attr_init(&attributes) == 0);
    FUZZ_CHECK(pthread_attr_setstacksize(&attributes, kSmallStack) == 0);
    pthread_t thread;
    FUZZ_CHECK(pthread_create(&thread, &attributes, RunTask, &task) == 0);
    pthread_attr_destroy(&attributes);
    FUZZ_CHECK(pthread_join(thread, nullptr) == 0);
}

} // namespace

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

    const std::string oneThread = LoadAndWrite(file, eOneThread);
    FUZZ_CHECK(LoadAndWrite(file, eReadAhead) == oneThread);
    FUZZ_CHECK(LoadAndWrite(file, eInParts) == oneThread);

    const std::string deepFile = fuzzsupport::WorkFile("deep.kxf");
    const std::string deep = PlantDeep(content);
    fuzzsupport::WriteBytes(deepFile, reinterpret_cast<const uint8_t*>(deep.data()), deep.size());
    RunOnSmallStack([&] { FUZZ_CHECK(LoadAndWrite(deepFile, eInParts) == LoadAndWrite(deepFile, eOneThread)); });
    return 0;
}
