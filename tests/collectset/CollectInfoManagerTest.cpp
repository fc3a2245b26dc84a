/*
 * Tests how collect files are handed out to reader threads and how a stopped job continues. Most
 * of the work goes through one manager: collects are added singly or from a collect-info message,
 * drawn by context or type, and marked done. The threaded tests let many threads draw from a
 * manager and record offsets in a restart map. To resume, a new manager is populated from the same
 * message, given the saved offsets by collect id, and only then asked for collects; the offsets
 * must be in place before the first draw, or finished collects would go out again.
 */
#include "collectset/CollectFileManager.h"
#include "collectset/RestartMapFileHandler.h"
#include "testing/TestSupport.h"

#include "CollectSetBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace csbuild;

namespace {

// Each manager here is given this value as its mark for a finished collect. It is negative, so it
// cannot be mistaken for a real offset, and it differs from the -1 that Reset leaves.
const long kDone = -2;

// The defaults give a regular collect at offset 0, waiting for the thread pool, so a test spells
// out only what differs.
CollectFileInfo Record(int id, const std::string& name, FSBCollectFileType type = FSB_COLLECT_FILE_REGULAR,
                       long long offset = 0, CollectProcessingContext ctx = COLLECT_CONTEXT_IN_THREAD_POOL)
{
    CollectFileInfo r;
    EXPECT_TRUE(r.Initialize(id, name, type, offset, ctx, CollectFileInfo::TO_BE_PROCESSED));
    return r;
}

} // namespace

// Initialize refuses a negative id, an empty name or a missing context, and the record then stays
// invalid. Reset also makes a record invalid but keeps the pass number. The start offset tells the
// two states apart: 0 in a new record, -1 after Reset.
TEST(CollectFileInfo, InitializeResetAndMetadataLine)
{
    CollectFileInfo r;
    EXPECT_EQ(r.GetCollectStartOffset(), 0);
    EXPECT_FALSE(r.Initialize(-1, "/a", FSB_COLLECT_FILE_REGULAR, 0, COLLECT_CONTEXT_IN_THREAD_POOL, CollectFileInfo::TO_BE_PROCESSED));
    EXPECT_FALSE(r.Initialize(1, "", FSB_COLLECT_FILE_REGULAR, 0, COLLECT_CONTEXT_IN_THREAD_POOL, CollectFileInfo::TO_BE_PROCESSED));
    EXPECT_FALSE(r.Initialize(1, "/a", FSB_COLLECT_FILE_REGULAR, 0, COLLECT_CONTEXT_NONE, CollectFileInfo::TO_BE_PROCESSED));
    EXPECT_FALSE(r.IsValidCollect());

    CollectFileInfo m = Record(3, "/jr/NumColTot3.kxf");
    EXPECT_EQ(m.PrintCollectMetadata(),
              "[Id] 3 [Name] /jr/NumColTot3.kxf [Start Offset] 0 [Type] 1 [ProcessingContent] 2 [State] 1");
    CollectFileInfo fe = Record(4, "/jr/x.kxf", FSB_COLLECT_FILE_EXTENT_ELIGIBLE);
    EXPECT_NE(fe.PrintCollectMetadata().find("[Type] 2048"), std::string::npos);
    fe.SetPassNum(9);
    fe.Reset();
    EXPECT_EQ(fe.GetPassNum(), 9u);
    EXPECT_EQ(fe.GetCollectStartOffset(), -1);
    EXPECT_FALSE(fe.IsValidCollect());
}

// A collect added with the done offset counts as belonging to the pool but is never handed out.
// That gives 2 in the pool, 1 unfinished and 1 unassigned.
TEST(CollectInfoManager, DoneOffsetMarksFinishedCollects)
{
    CollectInfoManager m(kDone, 0);
    ASSERT_TRUE(m.AddCollect(Record(0, "/jr/a", FSB_COLLECT_FILE_REGULAR, kDone)));
    ASSERT_TRUE(m.AddCollect(Record(1, "/jr/b")));
    EXPECT_EQ(m.GetInThreadPoolCollectCount(), 2);
    EXPECT_EQ(m.GetUnfinishedInThreadPoolCollectCount(), 1);
    EXPECT_EQ(m.GetUnassignedCollectCount(), 1);

    CollectFileInfo got;
    ASSERT_TRUE(m.GetNextCollectToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
    EXPECT_EQ(got.GetCollectId(), 1);
    EXPECT_EQ(got.GetCollectState(), CollectFileInfo::BEING_PROCESSED);
    EXPECT_EQ(m.GetInProcessingCollectCount(), 1);
    // Collect 1 is still being processed, not done, yet it must not be drawn again.
    EXPECT_FALSE(m.GetNextCollectToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
    EXPECT_TRUE(m.MarkCollectDone(1));
    EXPECT_TRUE(m.IsAllNumColsOfTypeAreProcessed(FSB_COLLECT_FILE_REGULAR));
    EXPECT_FALSE(m.MarkCollectDone(7));
}

TEST(CollectInfoManager, IndexLookupsPatternsAndNumbers)
{
    CollectInfoManager m(kDone, 0);
    ASSERT_TRUE(m.AddCollect(Record(0, "/jr/NumColTot2.kxf")));
    ASSERT_TRUE(m.AddCollect(Record(1, "/jr/NumColTot10.kxf")));
    CollectFileInfo f;
    // The pattern is found at the end of the full path, ignoring case. The next one also ends in
    // the file's name but is longer than the whole path, so it cannot match.
    EXPECT_TRUE(m.SearchForCollectByPattern("numcoltot10.KXF", f));
    EXPECT_EQ(f.GetCollectId(), 1);
    EXPECT_FALSE(m.SearchForCollectByPattern("/a/very/long/pattern/NumColTot10.kxf", f));

    ULONG highest = 0;
    EXPECT_FALSE(m.GetMaxCollectNumIndexUsed(FSB_COLLECT_FILE_REGULAR, "/jr/NumColTot", highest).IsError());
    // The numbers are compared as numbers; as text, "2" would sort above "10".
    EXPECT_EQ(highest, 10u);
    ASSERT_TRUE(m.AddCollect(Record(2, "/jr/phantomCollect.kxf")));
    // One regular collect whose name does not fit the prefix makes the whole query fail; it is not
    // skipped.
    EXPECT_TRUE(FXErrorUtil::IsWin32(m.GetMaxCollectNumIndexUsed(FSB_COLLECT_FILE_REGULAR, "/jr/NumColTot", highest), 774));

    // Two types under one id: the map keeps the second record, the index both.
    ASSERT_TRUE(m.AddCollect(Record(5, "/jr/t", FSB_COLLECT_FILE_REGULAR)));
    ASSERT_TRUE(m.AddCollect(Record(5, "/jr/t", FSB_COLLECT_FILE_EXTENT_ELIGIBLE)));
    std::vector<int> changed;
    // Id 5 is reached through the index for regular collects although the map now holds its
    // file-extent record. It is changed and reported once.
    EXPECT_FALSE(m.ChangeCollectProcessingContextOfAllFilesOfType(FSB_COLLECT_FILE_REGULAR, COLLECT_CONTEXT_POST_THREAD_POOL, &changed)
                     .IsError());
    EXPECT_EQ(changed, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_TRUE(m.IsPostThreadPoolCollect(5));
    std::vector<std::string> names;
    m.GetAllPostThreadPoolCollectNames(names);
    EXPECT_EQ(names.size(), 4u);

    EXPECT_TRUE(m.RemoveCollect(Record(1, "/jr/NumColTot10.kxf")));
    EXPECT_FALSE(m.IsCollectIdPresent(1));
    changed.clear();
    EXPECT_FALSE(m.ChangeCollectProcessingContextOfAllFilesOfType(FSB_COLLECT_FILE_REGULAR, COLLECT_CONTEXT_IN_THREAD_POOL, &changed).IsError());
    // Removing collect 1 must clear it from the index by type as well, or its id would turn up
    // here again.
    EXPECT_EQ(changed, (std::vector<int>{0, 2, 5}));
}

TEST(CollectInfoManager, TypedRoutesAndTheirGuards)
{
    CollectInfoManager m(kDone, 0);
    CollectFileInfo got;
    EXPECT_FALSE(m.GetNextCollectOfTypeToProcess(got, COLLECT_CONTEXT_PRE_THREAD_POOL, FSB_COLLECT_FILE_OTHER));
    EXPECT_FALSE(m.GetNextCollectOfTypeToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, FSB_COLLECT_FILE_EXTENT_ELIGIBLE));

    DiskSpec d{"D", false, {{"V", {{"r1"}, {"fe1", FileScan::CollectFileType_FileExtentEligible}}}}};
    FileScan::CollectInfo info = Build({d});
    std::string dir = "/jr";
    std::vector<std::string> names;
    m.PopulateFromCollectInfo(info, dir, names);
    EXPECT_EQ(names, (std::vector<std::string>{"/jr/r1", "/jr/fe1"}));
    // Population files the file-extent collect for the time before the thread pool, so it is asked
    // for in that context. Its parent group is the volume, V.
    ASSERT_TRUE(m.GetNextCollectOfTypeToProcess(got, COLLECT_CONTEXT_PRE_THREAD_POOL, FSB_COLLECT_FILE_EXTENT_ELIGIBLE));
    EXPECT_EQ(got.GetCollectName(), "/jr/fe1");
    EXPECT_EQ(got.GetParentGrpName(), "V");

    // The regular collect through the assigner; the file-extent one is taken.
    ASSERT_TRUE(m.GetNextCollectToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
    EXPECT_EQ(got.GetCollectName(), "/jr/r1");
    EXPECT_FALSE(m.GetNextCollectToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, "/jr/r1"));
}

// Collects can be drawn by type or through the assigner, and both routes share the state of each
// record. The first collect is taken by type, so the assigner has to step over it and give the
// second, then nothing.
TEST(CollectInfoManager, NoCollectGoesToTwoThreadsAcrossRoutes)
{
    // The typed route does not tell the assigner; the assigner must not hand
    // the same collect out again.
    CollectInfoManager m(kDone, 0);
    FileScan::CollectInfo info = Build({SimpleDisk("D", false, 2)});
    std::string dir = "/jr";
    std::vector<std::string> names;
    m.PopulateFromCollectInfo(info, dir, names);
    CollectFileInfo a, b, c;
    ASSERT_TRUE(m.GetNextCollectOfTypeToProcess(a, FSB_COLLECT_FILE_REGULAR));
    EXPECT_EQ(a.GetCollectName(), "/jr/D/1");
    ASSERT_TRUE(m.GetNextCollectToProcess(b, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
    EXPECT_EQ(b.GetCollectName(), "/jr/D/2");
    EXPECT_FALSE(m.GetNextCollectToProcess(c, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
}

TEST(CollectInfoManager, FailedRegistrationKeepsIdsAligned)
{
    CollectInfoManager m(kDone, 0);
    // The folder is empty too, so the middle collect has no name at all and cannot be registered.
    // Its id is used up all the same: "c" gets id 2, its position in the list of names, and
    // drawing passes over the gap.
    DiskSpec d{"D", false, {{"V", {{"a"}, {""}, {"c"}}}}};
    FileScan::CollectInfo info = Build({d});
    std::string dir = "";
    std::vector<std::string> names;
    m.PopulateFromCollectInfo(info, dir, names);
    EXPECT_EQ(names.size(), 3u);
    std::string name;
    ASSERT_TRUE(m.GetCollectFileNameById(2, name));
    EXPECT_EQ(name, "c");
    EXPECT_FALSE(m.IsCollectIdPresent(1));
    std::vector<std::string> handed;
    CollectFileInfo got;
    while (m.GetNextCollectToProcess(got, COLLECT_CONTEXT_IN_THREAD_POOL, "")) handed.push_back(got.GetCollectName());
    EXPECT_EQ(handed, (std::vector<std::string>{"a", "c"}));
}

// A record that was never initialized is an invalid parameter (87), and a group that does not
// exist is "not found" (1168). On that failure the caller's record keeps its id 9; on success the
// manager replaces it with an id of its own.
TEST(CollectInfoManager, AddCollectToGroupRefusesInvalidRecords)
{
    zutest::CTempDir tmp;
    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(tmp.Path(), true, true).IsError());
    CollectInfoManager m(kDone, 0);
    FileScan::CollectInfo info = Build({SimpleDisk("D", false, 1)});
    std::string dir = "/jr";
    std::vector<std::string> names;
    m.PopulateFromCollectInfo(map, info, dir, names);

    CollectFileInfo empty;
    EXPECT_TRUE(FXErrorUtil::IsWin32(m.AddCollectToGroup(map, "Dv", empty), 87));
    CollectFileInfo unknown = Record(9, "/jr/new");
    EXPECT_TRUE(FXErrorUtil::IsWin32(m.AddCollectToGroup(map, "nogroup", unknown), 1168));
    EXPECT_EQ(unknown.GetCollectId(), 9);
    CollectFileInfo added = Record(9, "/jr/new");
    ASSERT_FALSE(m.AddCollectToGroup(map, "dv", added).IsError());
    EXPECT_TRUE(m.IsCollectIdPresent(added.GetCollectId()));
    EXPECT_NE(added.GetCollectId(), 9);
}

namespace {

// Each thread draws collects, reports offsets through the restart map and
// finishes them, stopping when told or when nothing is left.
struct Job {
    // The manager is called without a lock, as its own locking is what the threads put to the
    // test.
    CollectInfoManager* manager;
    CRestartMapFileHandler* map;
    std::mutex mapLock; // the restart map has no lock of its own
    std::mutex seenLock;
    std::map<std::string, int> handedOut;
    std::map<std::string, long long> startOffsets;
    std::atomic<int> budget{1 << 30};

    void Run()
    {
        std::string previous;
        for (;;) {
            // fetch_sub returns the value before the subtraction, so a budget of 120 lets exactly
            // 120 draws through, over all threads together. The default is too large to run out
            // here.
            if (budget.fetch_sub(1) <= 0) return;
            CollectFileInfo info;
            if (!manager->GetNextCollectToProcess(info, COLLECT_CONTEXT_IN_THREAD_POOL, previous)) return;
            {
                std::lock_guard<std::mutex> g(seenLock);
                ++handedOut[info.GetCollectName()];
                startOffsets[info.GetCollectName()] = info.GetCollectStartOffset();
            }
            {
                // Not held together with seenLock, so the two locks cannot deadlock.
                std::lock_guard<std::mutex> g(mapLock);
                EXPECT_FALSE(map->UpdateRestartOffset(info.GetCollectName(), 100).IsError());
            }
            manager->SetCollectFileStartIndexById(info.GetCollectId(), 100);
            manager->MarkCollectDone(info.GetCollectId());
            {
                std::lock_guard<std::mutex> g(mapLock);
                // The map gets the done mark only after the manager has finished the collect,
                // replacing the offset of 100. A resumed job recognizes the collect by it.
                EXPECT_FALSE(map->UpdateRestartOffset(info.GetCollectName(), kDone).IsError());
            }
            // The next draw is told which collect this thread had before.
            previous = info.GetCollectName();
        }
    }
};

// The component adds two collects to those of the disks, so 40 disks of 75 give 3002 and 6 disks
// of 50 give 302.
FileScan::CollectInfo ManyCollects(int disks, int perDisk)
{
    std::vector<DiskSpec> specs;
    for (int d = 0; d < disks; ++d) specs.push_back(SimpleDisk("disk" + std::to_string(d), d % 3 == 0, perDisk));
    return Build(specs, {{"comp", true, {{"comp/1"}, {"comp/2"}}}});
}

// All threads are joined before this returns, so callers can read the job's maps without taking
// its locks.
void RunThreads(Job& job, int n)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&job] { job.Run(); });
    for (std::thread& t : threads) t.join();
}

} // namespace

TEST(CollectInfoManagerMT, SixteenThreadsDrawEveryCollectExactlyOnce)
{
    zutest::CTempDir tmp;
    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(tmp.Path(), true, true).IsError());
    CollectInfoManager manager(kDone, 0);
    FileScan::CollectInfo info = ManyCollects(40, 75); // 3002 collects
    std::string dir = tmp.Path();
    std::vector<std::string> names;
    manager.PopulateFromCollectInfo(map, info, dir, names);
    ASSERT_EQ(names.size(), 3002u);

    Job job;
    job.manager = &manager;
    job.map = &map;
    RunThreads(job, 16);

    // As many different names as were populated, each counted once, means that none was missed and
    // none was drawn twice.
    EXPECT_EQ(job.handedOut.size(), names.size());
    for (const auto& h : job.handedOut) EXPECT_EQ(h.second, 1) << h.first;
    EXPECT_EQ(manager.GetUnfinishedInThreadPoolCollectCount(), 0);
    EXPECT_TRUE(manager.IsAllNumColsOfTypeAreProcessed(FSB_COLLECT_FILE_REGULAR));
}

TEST(CollectInfoManagerMT, StoppedJobResumesWithExactlyTheUnfinishedCollects)
{
    zutest::CTempDir tmp;
    std::string dir = tmp.Path();
    FileScan::CollectInfo info = ManyCollects(6, 50); // 302 collects
    std::set<std::string> finishedFirst;
    std::string inFlight;
    {
        CRestartMapFileHandler map;
        ASSERT_FALSE(map.Init(dir, true, true).IsError());
        CollectInfoManager manager(kDone, 0);
        std::vector<std::string> names;
        manager.PopulateFromCollectInfo(map, info, dir, names);
        Job job;
        job.manager = &manager;
        job.map = &map;
        // Stops the first run early: 120 of the 302 collects are finished and 182 are left.
        job.budget = 120;
        RunThreads(job, 8);
        for (const auto& h : job.handedOut) finishedFirst.insert(h.first);
        // One more collect is being read when the job stops: its offset is
        // recorded, it is not finished.
        CollectFileInfo last;
        ASSERT_TRUE(manager.GetNextCollectToProcess(last, COLLECT_CONTEXT_IN_THREAD_POOL, ""));
        inFlight = last.GetCollectName();
        EXPECT_FALSE(map.UpdateRestartOffset(inFlight, 4096).IsError());
        // The file is all that passes from the first run to the second; the map and the manager
        // end with this block.
        ASSERT_FALSE(map.FlushToFile().IsError());
    }
    ASSERT_EQ(finishedFirst.size(), 120u);

    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(dir, true, false).IsError());
    CollectInfoManager manager(kDone, 0);
    std::vector<std::string> names;
    // The same message in the same order gives each collect the id it had before. The loop below
    // depends on that, since saved entries are applied by id alone.
    manager.PopulateFromCollectInfo(map, info, dir, names);
    std::vector<std::pair<unsigned int, CRestartMapFileEntry> > entries;
    ASSERT_FALSE(map.PopulateEntries(entries).IsError());
    // Other negative offsets are passed over, which leaves the collect at the start offset it was
    // populated with.
    for (const auto& e : entries)
        if (e.second.m_llRestartOffset >= 0 || e.second.m_llRestartOffset == kDone)
            manager.SetCollectFileStartIndexById(static_cast<int>(e.first), e.second.m_llRestartOffset);

    Job job;
    job.manager = &manager;
    job.map = &map;
    RunThreads(job, 8);
    // The second run must draw the remaining 182, among them the collect that was in flight.
    EXPECT_EQ(job.handedOut.size() + finishedFirst.size(), 302u);
    for (const auto& h : job.handedOut) {
        EXPECT_EQ(h.second, 1) << h.first;
        EXPECT_EQ(finishedFirst.count(h.first), 0u) << h.first;
    }
    // The collect in flight continues from its saved offset and does not start again at 0.
    EXPECT_EQ(job.startOffsets[inFlight], 4096);
}
