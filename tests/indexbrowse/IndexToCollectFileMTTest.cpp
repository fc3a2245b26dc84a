// The worker pool of the conversion, several threads at once. Holds of the
// index stand-in keep browses in flight together (condition variables with
// time-outs, no sleeps); a hold that times out fails the test.
#include "IndexBrowseTestSupport.h"

#include "baseutil/KxThread.h"
#include "foundation/FaultInjection.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/ThreadStartFault.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace indexbrowsetest;

namespace {

// An upper bound, not a delay: a hold ends as soon as its arrivals are there or it is released.
const int kHoldMilliseconds = 20000;

std::string VolumeName(int i) { return "/vol" + std::to_string(i); }

// The second name contains '|', which also separates the fields of a collect line, so the escaping
// is checked with every volume.
std::vector<std::string> FilesOf(int i)
{
    return {VolumeName(i) + "/a", VolumeName(i) + "/b|c", VolumeName(i) + "/d"};
}

// The lines expected for FilesOf(i): path, '|', size. The sizes 1, 2, 3 come from the position in
// the list that ScriptFiles gets, and a '|' within a path is written as %7C. For i = 2 the second
// line is "/vol2/b%7Cc|2". Change both functions together.
std::vector<std::string> LinesOf(int i)
{
    return {VolumeName(i) + "/a|1", VolumeName(i) + "/b%7Cc|2", VolumeName(i) + "/d|3"};
}

// n resources /vol0 .. /vol<n-1>, each answered with its own three files.
void AddVolumes(CResourceSet& set, CIdxBrowseWorld& world, int n)
{
    for (int i = 0; i < n; ++i) {
        // The index 10 + i also names the collect file, so each resource writes to a file of its
        // own. Adding in order of i lets Lines(i) find the file of volume i.
        set.Add(10 + i, VolumeName(i));
        ScriptFiles(world, VolumeName(i), FilesOf(i));
    }
}

// Gives the distinct threads that browsed; a thread that took several queries counts once.
std::set<std::thread::id> ThreadsOf(const std::vector<SIdxBrowseCall>& calls)
{
    std::set<std::thread::id> threads;
    for (const SIdxBrowseCall& call : calls) threads.insert(call.thread);
    return threads;
}

} // namespace

TEST(IndexToCollectFileMT, UpToThreeWorkersEachWritingOnlyItsOwnResourcesFile)
{
    struct Case {
        int resources;
        int workers;
    };
    // The worker count is the smaller of the resource count and 3. With 5 or 7 resources, workers
    // have to take further queries after their first; with none, no thread starts.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 3}, {7, 3}};
    // Repeated, so that the sanitizer sees the workers meet more than once.
    const size_t rounds = 3;
    // Three rounds of six cases make 18 runs, and run % 6 picks the case. Each run has a new
    // world, so the recorded calls and the peak start from nothing.
    for (size_t run = 0; run < rounds * (sizeof(cases) / sizeof(cases[0])); ++run) {
        const Case& c = cases[run % (sizeof(cases) / sizeof(cases[0]))];
        SCOPED_TRACE("run " + std::to_string(run) + ", resources " + std::to_string(c.resources));
        zutest::CScopedIdxBrowseWorld world;
        CResourceSet set;
        AddVolumes(set, world.World(), c.resources);
        // Every worker is in a browse at once before any goes on.
        world.World().HoldUntilArrived(c.workers, kHoldMilliseconds);

        // The counter runs on across runs and tests, so only the difference belongs to this run.
        int startsBefore = KxThread::StartsSucceeded();
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        CZuError e = conversion.Run();
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_FALSE(world.World().HoldTimedOut());

        EXPECT_EQ(c.workers, KxThread::StartsSucceeded() - startsBefore);
        std::vector<SIdxBrowseCall> calls = world.World().Calls();
        EXPECT_EQ(static_cast<size_t>(c.resources), calls.size());
        std::set<std::thread::id> threads = ThreadsOf(calls);
        // Because the first browses wait for each other, one thread cannot serve two of them, so
        // each worker is sure to appear here.
        EXPECT_EQ(static_cast<size_t>(c.workers), threads.size());
        EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
        // An exact match: the hold ensures that this many browses meet, and a higher peak would
        // mean more workers than allowed.
        EXPECT_EQ(c.workers, world.World().PeakInFlight());
        std::set<std::string> queryIds;
        for (const SIdxBrowseCall& call : calls) queryIds.insert(call.workerId);
        EXPECT_EQ(calls.size(), queryIds.size()); // seeds of one second differ by the index
        for (int i = 0; i < c.resources; ++i) EXPECT_EQ(LinesOf(i), set.Lines(i)) << VolumeName(i);
    }
}

TEST(IndexToCollectFileMT, OneFailingResourceLeavesTheOthersComplete)
{
    zutest::CScopedIdxBrowseWorld world;
    CResourceSet set;
    set.Add(10, VolumeName(0));
    set.Add(11, VolumeName(1));
    SIdxBrowseAnswer failing;
    failing.responses.push_back(SIdxBrowseAnswer::ProblemResponse(3, 55, "broken"));
    // Answers are routed by the component of the source path, so the order of scripting does not
    // matter between volumes; the order of set.Add does, because Lines goes by position.
    world.World().AddAnswer(ComponentOf(VolumeName(1)), failing);
    for (int i = 2; i < 5; ++i) {
        set.Add(10 + i, VolumeName(i));
        ScriptFiles(world.World(), VolumeName(i), FilesOf(i));
    }
    ScriptFiles(world.World(), VolumeName(0), FilesOf(0));
    // Three browses are in flight before any gets its answer, so a failure comes while other
    // workers are busy.
    world.World().HoldUntilArrived(3, kHoldMilliseconds);

    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    CZuError e = conversion.Run();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Fetch task failed")) << e.AsString();
    EXPECT_FALSE(world.World().HoldTimedOut());
    // The file of the failed resource was opened for writing but has no lines.
    EXPECT_EQ(std::vector<std::string>{}, set.Lines(1));
    // Five resources for three workers: the remaining queries are still carried out although one
    // failed.
    for (int i : {0, 2, 3, 4}) EXPECT_EQ(LinesOf(i), set.Lines(i)) << VolumeName(i);
}

TEST(IndexToCollectFileMT, ARetryOfOneQueryDoesNotChangeTheCriteriaOfTheOthers)
{
    zutest::CScopedIdxBrowseWorld world;
    CResourceSet set;
    for (int i = 0; i < 5; ++i) set.Add(10 + i, VolumeName(i));
    // /vol0 fails its first attempt and is found without the criterion.
    SIdxBrowseAnswer failing;
    failing.result = -1;
    // Has to be queued before ScriptFiles adds the good answer for the same component. The first
    // attempt then takes -1 and the retry the files.
    world.World().AddAnswer(ComponentOf(VolumeName(0)), failing);
    for (int i = 0; i < 5; ++i) ScriptFiles(world.World(), VolumeName(i), FilesOf(i));
    // The three first browses meet; /vol1 and /vol2 then wait until /vol0's
    // worker has retried and gone on to /vol3 and /vol4, whose requests are
    // built after the retry.
    world.World().HoldUntilArrived(3, kHoldMilliseconds);
    world.World().HoldComponent(ComponentOf(VolumeName(1)), kHoldMilliseconds);
    world.World().HoldComponent(ComponentOf(VolumeName(2)), kHoldMilliseconds);

    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    // Adds the second criterion to the requests. The retry drops it, which is why the counts below
    // are 2 and then 1.
    conversion.setChangeTimeReferenceTime(1700000000);
    CZuError e;
    // Run returns only after the held browses end, so it needs a thread of its own while this one
    // releases them. The result e is read after the join.
    std::thread runner([&] { e = conversion.Run(); });
    // Six arrivals: two for /vol0, one each for /vol1 to /vol4.
    bool arrived = world.World().WaitForArrivals(6, kHoldMilliseconds);
    world.World().Release(ComponentOf(VolumeName(1)));
    world.World().Release(ComponentOf(VolumeName(2)));
    runner.join();
    // Checked only after the releases and the join: leaving the test earlier would destroy a
    // joinable std::thread, which ends the whole program.
    ASSERT_TRUE(arrived);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    EXPECT_FALSE(world.World().HoldTimedOut());

    std::vector<SIdxBrowseCall> retried = world.World().CallsFor(ComponentOf(VolumeName(0)));
    ASSERT_EQ(2u, retried.size());
    EXPECT_EQ(2u, CriteriaCount(retried[0].request));
    EXPECT_EQ(1u, CriteriaCount(retried[1].request));
    for (int i = 1; i < 5; ++i) {
        std::vector<SIdxBrowseCall> calls = world.World().CallsFor(ComponentOf(VolumeName(i)));
        ASSERT_EQ(1u, calls.size()) << VolumeName(i);
        // For /vol3 and /vol4 this is the real check: a retry that altered shared criteria would
        // leave them with 1.
        EXPECT_EQ(2u, CriteriaCount(calls[0].request)) << VolumeName(i);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LinesOf(i), set.Lines(i)) << VolumeName(i);
}

TEST(IndexToCollectFileMT, EveryThreadStartFailingRunsEveryQueryOnTheCallersThread)
{
    zutest::CScopedIdxBrowseWorld world;
    CResourceSet set;
    AddVolumes(set, world.World(), 5);
    // Starts failing at the first start and does not stop, unlike a limited count such as (2, 2).
    zutest::CScopedThreadStartFault fault(1, -1);
    zutest::CCaptureLog log(0);

    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    CZuError e = conversion.Run();
    ASSERT_FALSE(e.IsError()) << e.AsString();
    std::vector<SIdxBrowseCall> calls = world.World().Calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, ThreadsOf(calls));
    int startFailures = 0;
    for (const std::string& text : log.Writer().Texts())
        if (text.find("KxThread::createThread failed:") != std::string::npos) ++startFailures;
    // Three starts are tried for five queries: a failed start does not keep the pool from trying
    // the next, and the caller's thread takes the queries once none has succeeded.
    EXPECT_EQ(3, startFailures);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LinesOf(i), set.Lines(i)) << VolumeName(i);
}

TEST(IndexToCollectFileMT, AWorkerThatCannotBeAllocatedEndsTheRunAfterTheStartedOnesAreJoined)
{
    zutest::CScopedIdxBrowseWorld world;
    CResourceSet set;
    // Answers without items: the started worker allocates nothing itself.
    for (int i = 0; i < 3; ++i) {
        set.Add(10 + i, VolumeName(i));
        SIdxBrowseAnswer empty;
        empty.responses.push_back(SIdxBrowseAnswer::GoodResponse({}));
        world.World().AddAnswer(ComponentOf(VolumeName(i)), empty);
    }
    {
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        // Set after Configure, so that the allocations of the setup are not counted. One
        // allocation passes and the next one fails.
        FXFaultInjection::FailAllocationAfter(1); // the second worker
        CZuError e = conversion.Run();
        // Switched off directly after Run, before the checks allocate anything themselves.
        FXFaultInjection::FailAllocationAfter(-1);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
        // The first worker's query ended before Run returned.
        EXPECT_EQ(0, world.World().InFlight());
        // One browse for three resources: the queries of the workers that never came to be are not
        // made up for on the caller's thread, unlike after a failed thread start.
        EXPECT_EQ(1u, world.World().Calls().size());
    }
}
