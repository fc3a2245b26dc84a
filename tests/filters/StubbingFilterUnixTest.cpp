/*
 * Tests the filter that decides which files must not be stubbed, and the reason text it gives with
 * each answer. Initialize finds the block size, if needed, and builds the pattern set from
 * built-in patterns, folders of the installation, configured patterns and exceptions. IsFiltered
 * then judges an item by its mark, its size and that set, so it gives useful answers only after a
 * successful Initialize. The last tests cover a failed first call, repeated calls and calls from
 * several threads.
 */
#include "filters/Unix/StubbingFilterUnix.h"

#include "testing/InstallationTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <thread>
#include <vector>

namespace {

// Builds the item in memory from a path and a size; nothing has to exist on disk under that path.
CItemPtr File(const std::string& path, uint64_t size)
{
    CItemPtr item(new CItem(path, false));
    item->SetFileSize(size);
    return item;
}

// The installation as the platform would describe it, plus configured
// patterns and exceptions.
struct SInstallation {
    zutest::CScopedInstallation installation;
    zutest::CScopedSettings settings;
    // Supplies five folders from different places: temp, home and index cache from the instance,
    // the log folder and the job results from settings. "client1" must be the same in the
    // index-cache key, the focus name and the job-results setting, or the folders of that client
    // are not found.
    SInstallation(const std::string& patterns, const std::string& exceptions)
    {
        SInstallationInstance instance;
        instance.vastelTempDirectory = "/inst/tmp";
        instance.vastelDirectory = "/inst/home";
        instance.indexCacheDirectories["client1"] = "/inst/ic";
        installation.World().DefineInstance(instance);
        settings.Set("EventManager", "dLOGDIR", "/inst/log")
            .Set("Focus", "sClientName", "client1")
            .Set("JobResultsDirectory", "client1", "/inst/jr")
            .Set("FileSystemAgent", "sSTUB_PRUNE_PATTERNS", patterns)
            .Set("FileSystemAgent", "sSTUB_PRUNE_EXCEPTIONS", exceptions);
    }
};

TEST(StubbingFilterUnix, EveryAnswerHasItsReason)
{
    SInstallation installation("/data/cold/**", "/data/cold/hot/**");
    CStubbingFilterUnix filter("/no/such/folder", 4096, true, false);
    ASSERT_FALSE(filter.Initialize().IsError()); // a given block size needs no statvfs

    // The size limit is exclusive: 4095 is skipped at a block size of 4096, and 4096 goes on to
    // the patterns. Near misses mark the borders of the patterns: /usr2 is not below /usr, run.shx
    // does not end in .sh, and /inst/home2 is not /inst/home. The .DATACLASS_ pattern takes what
    // lies below such a folder but not the name itself. A plain folder such as /inst/tmp covers
    // its contents, and an exception wins over the pattern around it.
    struct SCase {
        const char* path;
        uint64_t size;
        bool skipped;
        const char* reason;
    } cases[] = {
        {"/data/f", 100, true, "Skipping File[/data/f] smaller than file system block size (100<=4096)"},
        {"/data/f", 4095, true, "Skipping File[/data/f] smaller than file system block size (4095<=4096)"},
        {"/data/f", 4096, false, "[/data/f] does not match any stub filters"},
        {"/usr/bin/tool", 40960, true, "Skipping File[/usr/bin/tool] filtered by stub filters"},
        {"/usr2/f", 40960, false, "[/usr2/f] does not match any stub filters"},
        {"/home/u/libx.so.1", 8192, true, "Skipping File[/home/u/libx.so.1] filtered by stub filters"},
        {"/run.sh", 8192, true, "Skipping File[/run.sh] filtered by stub filters"},
        {"/home/u/run.shx", 8192, false, "[/home/u/run.shx] does not match any stub filters"},
        {"/home/.DATACLASS_x/a/f", 8192, true, "Skipping File[/home/.DATACLASS_x/a/f] filtered by stub filters"},
        {"/home/.DATACLASS_x", 8192, false, "[/home/.DATACLASS_x] does not match any stub filters"},
        {"/inst/tmp/work", 8192, true, "Skipping File[/inst/tmp/work] filtered by stub filters"},
        {"/inst/jr/job1/f", 8192, true, "Skipping File[/inst/jr/job1/f] filtered by stub filters"},
        {"/inst/ic/f", 8192, true, "Skipping File[/inst/ic/f] filtered by stub filters"},
        {"/inst/home2/f", 8192, false, "[/inst/home2/f] does not match any stub filters"},
        {"/data/cold/f", 8192, true, "Skipping File[/data/cold/f] filtered by stub filters"},
        {"/data/cold/hot/f", 8192, false, "[/data/cold/hot/f] does not match any stub filters"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size));
        // The old text must be replaced even when the answer is false, since that answer has a
        // reason too.
        std::string reason = "stale";
        EXPECT_EQ(c.skipped, filter.IsFiltered(File(c.path, c.size), reason));
        EXPECT_EQ(c.reason, reason);
    }
}

TEST(StubbingFilterUnix, SizeTestOffAndMigrationAssistantMark)
{
    zutest::CScopedSettings settings;
    // The third argument switches the size test off, so even a file of 1 byte is judged by the
    // patterns alone; the fourth makes the filter look for the mark.
    CStubbingFilterUnix filter("/", -1, false, true);
    ASSERT_FALSE(filter.Initialize().IsError());
    EXPECT_EQ(-1, filter.FSBlockSize()); // the size test is off: no statvfs

    std::string reason;
    CItemPtr small = File("/home/u/f", 1);
    EXPECT_FALSE(filter.IsFiltered(small, reason));
    EXPECT_EQ("[/home/u/f] does not match any stub filters", reason);

    // The same item as before, now marked: only the mark can have changed the answer, and it
    // brings a reason text of its own.
    small->GetItemBag()->Write(SXBagId::idMigrationAssistant, true);
    EXPECT_TRUE(filter.IsFiltered(small, reason));
    EXPECT_EQ("Skipping Migration Assistant file[/home/u/f]", reason);

    // A mistyped mark cannot be read and counts as not marked.
    CItemPtr mistyped = File("/home/u/g", 1);
    mistyped->GetItemBag()->Write(SXBagId::idMigrationAssistant, "yes");
    EXPECT_FALSE(filter.IsFiltered(mistyped, reason));
}

TEST(StubbingFilterUnix, BuildsTheSetInOrderWithItsStates)
{
    // The two spaces between the patterns must not produce an empty entry; the count below would
    // then be one higher.
    SInstallation installation("/p1  /p2", "/e1");
    zutest::CCaptureLog log;
    CStubbingFilterUnix filter("/", 512, true, false);
    ASSERT_FALSE(filter.Initialize().IsError());

    const auto& items = filter.StubFilters()->Items();
    // 29 built-in patterns, 5 folders of the installation, then 2 configured patterns and 1
    // exception, 37 in all. The built-in ones take the indexes 0 to 28, so the rest starts at 29.
    ASSERT_EQ(29u + 5u + 3u, items.size());
    EXPECT_EQ("/usr/**", items[0].first);
    EXPECT_EQ("/lib64/**", items[9].first);
    EXPECT_EQ("/**/*.so.*", items[19].first);
    EXPECT_EQ("/**/.DATACLASS_*/**/", items[28].first);
    const char* rest[] = {"/inst/tmp", "/inst/home", "/inst/log", "/inst/jr", "/inst/ic", "/p1", "/p2", "/e1"};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(rest[i]);
        EXPECT_EQ(rest[i], items[29 + i].first);
        // Index 7 is "/e1", the only exception and the last entry; everything before it has the
        // ordinary state.
        EXPECT_EQ(i < 7 ? FILTER_NODE_STATE : FILTER_NODE_STATE_EXCEPTION, items[29 + i].second);
    }
    for (size_t i = 0; i < 29; ++i) EXPECT_EQ(FILTER_NODE_STATE, items[i].second);
    EXPECT_TRUE(log.Writer().Contains("Adding [/p2] to stub filters"));
    EXPECT_TRUE(log.Writer().Contains("Adding [/e1] to stub filter exception"));
}

TEST(StubbingFilterUnix, NoFocusClientAndAnExceptionAlone)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sSTUB_PRUNE_EXCEPTIONS", "/usr/keep/**");
    CStubbingFilterUnix filter("/", 512, true, false);
    ASSERT_FALSE(filter.Initialize().IsError());
    const auto& items = filter.StubFilters()->Items();
    // Without an installation and a focus client none of the five folders is added and Initialize
    // still succeeds: 29 built-in patterns and the exception make 30.
    ASSERT_EQ(30u, items.size());
    EXPECT_EQ(FILTER_NODE_STATE_EXCEPTION, items.back().second);
    std::string reason;
    EXPECT_FALSE(filter.IsFiltered(File("/usr/keep/f", 8192), reason));
    EXPECT_TRUE(filter.IsFiltered(File("/usr/other/f", 8192), reason));
}

TEST(StubbingFilterUnix, FindsTheBlockSizeOnceAndRetriesAfterAFailure)
{
    zutest::CTempDir dir;
    std::string fsPath = dir.File("fs");
    zutest::CScopedSettings settings;
    // No block size is given, so Initialize has to ask the file system, and it cannot while the
    // folder does not exist.
    CStubbingFilterUnix filter(fsPath);

    CZuError err = filter.Initialize();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_NE(std::string::npos, err.AsString().find("GetFSBlockSize failed"));
    EXPECT_FALSE(filter.StubFilters());
    std::string reason;
    // After the failure the call must cope with the missing set. The file is tiny and lies below
    // /usr, so either test would have skipped it had it been ready.
    EXPECT_FALSE(filter.IsFiltered(File("/usr/bin/tool", 1), reason)); // no size, no set yet

    ASSERT_EQ(0, mkdir(fsPath.c_str(), 0700));
    ASSERT_FALSE(filter.Initialize().IsError());
    struct statvfs64 info;
    ASSERT_EQ(0, statvfs64(fsPath.c_str(), &info));
    // The fragment size counts, and f_bsize stands in only when the file system reports 0 for it.
    EXPECT_EQ(static_cast<int>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize), filter.FSBlockSize());
    // Holding the first set keeps it alive, so the equality below cannot come from a new set at a
    // reused address.
    boost::shared_ptr<CFilterSet> built = filter.StubFilters();

    // A second call neither asks the file system again nor rebuilds the set.
    ASSERT_EQ(0, rmdir(fsPath.c_str()));
    // Both changes would show: asking the file system again would fail on the removed folder, and
    // a rebuilt set would filter /data/f. At 1048576 bytes the size test is not expected to
    // decide.
    settings.Set("FileSystemAgent", "sSTUB_PRUNE_PATTERNS", "/data/**");
    ASSERT_FALSE(filter.Initialize().IsError());
    EXPECT_EQ(built, filter.StubFilters());
    EXPECT_FALSE(filter.IsFiltered(File("/data/f", 1 << 20), reason));
}

TEST(StubbingFilterUnixMT, InstancesInitializeAtOnce)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sSTUB_PRUNE_PATTERNS", "/data/**");
    std::vector<std::unique_ptr<CStubbingFilterUnix>> filters;
    for (int i = 0; i < 4; ++i) filters.emplace_back(new CStubbingFilterUnix("/"));
    std::vector<std::thread> threads;
    // One int per thread, sized before the threads start, so each thread writes only its own
    // element. A vector<bool> would pack several results into shared storage.
    std::vector<int> failed(8, 0);
    // Eight threads share four filters: threads 0 and 4 both initialize filter 0, so calls on one
    // object overlap as well as calls on different ones. t is captured by value because the loop
    // goes on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { failed[t] = filters[t % 4]->Initialize().IsError() ? 1 : 0; });
    // The results and the filters are read only after every thread has ended.
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(0, failed[t]);
    for (auto& filter : filters) {
        std::string reason;
        // Each filter must have picked up the configured pattern, whichever of its two threads
        // built the set.
        EXPECT_TRUE(filter->IsFiltered(File("/data/f", 1 << 20), reason));
    }
}

} // namespace
