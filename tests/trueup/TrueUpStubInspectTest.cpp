// Stub inspection: the shared options, the callback's abort test and
// handlers, and how each handler's counts reach the options.
#include "trueup/TrueUpInspectCallback.h"
#include "trueup/Unix/TrueupUnixInspectHandler.h"

#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The second argument of CItem is the folder flag.
CItemPtr FileItem(const std::string& path) { return CItemPtr(new CItem(path, false)); }

// A handler whose evaluation is scripted by the item's name.
class CScriptedHandler : public CTrueUpInspectHandler {
public:
    CZuError BasicEvaluation(CItemPtr item, bool& include, std::string& reason) override
    {
        const std::string& name = item->GetItemFullPath();
        // The bad test comes first, so a name holding both words fails instead of being included.
        if (name.find("bad") != std::string::npos) return FXErrorUtil::ErrorWin32(FXLOC, 13, "cannot read");
        if (name.find("stub") != std::string::npos) {
            include = true;
            reason = "scripted";
        }
        // For any other name the two outputs are left untouched. The item then stays out of the
        // qualified count only because the handler starts include at false for each item.
        return CZuError::Success();
    }
};

} // namespace

TEST(TrueUpInspectOptions, LookupsAndCounters)
{
    CTrueUpInspectOptions options;
    options.SetSubClientBackupSetmap({{7, 70}, {8, 80}});
    EXPECT_EQ(options.GetBackupSetID(7), 70u);
    // An unknown subclient yields 0 and not an error, so 0 cannot serve as a real backup set id in
    // this map.
    EXPECT_EQ(options.GetBackupSetID(9), 0u);
    // No writer was registered for this backup set, and the lookup answers with a null pointer
    // that callers have to test.
    EXPECT_EQ(options.GetStubGUIDWriterForBackupSet(70), CTrueUpStubGUIDInfoFilePtr());
    options.AddItemsInspected(5);
    options.AddItemsInspected(2);
    options.AddItemsQualified(1);
    EXPECT_EQ(options.GetItemsInspected(), 7);
    EXPECT_EQ(options.GetItemsQualified(), 1);
}

TEST(TrueUpInspectCallback, AbortFollowsTheOptionsAndEachVolumeGetsANewHandler)
{
    CTrueUpInspectCallback callback;
    // Without options there is nothing that could ask for a stop, so the callback reports not
    // aborted instead of dereferencing null.
    EXPECT_FALSE(callback.IsAborted());
    boost::shared_ptr<CTrueUpInspectOptions> options(new CTrueUpInspectOptions());
    callback.SetOptions(options);
    EXPECT_FALSE(callback.IsAborted());
    options->SetTerminateScan();
    EXPECT_TRUE(callback.IsAborted());

    zutest::CCaptureLog log(3);
    COutputHandlerPtr first, second;
    ASSERT_FALSE(callback.GetOutputHandler("/vol1", first).IsError());
    // The same volume is asked for twice on purpose: handlers are not cached by volume name, and
    // each call gives a separate object with its own counts.
    ASSERT_FALSE(callback.GetOutputHandler("/vol1", second).IsError());
    EXPECT_TRUE(log.Writer().Contains("SourceVolumeName=[/vol1]"));
    ASSERT_NE(dynamic_cast<CTrueUpUnixInspectHandler*>(first.get()), nullptr);
    EXPECT_NE(first, second);
    // Both count into the callback's options.
    ASSERT_FALSE(first->OnItem(FileItem("/vol1/a")).IsError());
    // Dropping the last reference destroys the handler, and its destructor hands the one counted
    // item to the shared options. Until then the options do not have it.
    first.reset();
    EXPECT_EQ(options->GetItemsInspected(), 1);

    COutputHandlerPtr none;
    // The next allocation is made to fail, so creating the handler gives Win32 error 14 and leaves
    // the output pointer null. The check that follows is an EXPECT, so Reset is reached even if it
    // fails and later tests do not inherit the fault.
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(callback.GetOutputHandler("/vol2", none), 14));
    FXFaultInjection::Reset();
    EXPECT_FALSE(none);
}

TEST(TrueUpUnixInspectHandler, EvaluatesEveryItemIncludesNoneAndLogsFilesOnly)
{
    zutest::CCaptureLog log(5);
    boost::shared_ptr<CTrueUpInspectOptions> options(new CTrueUpInspectOptions());
    {
        // The inner scope ends the handler's life without a call to Complete, so the totals
        // checked after it must come from the destructor.
        CTrueUpUnixInspectHandler handler;
        handler.SetOptions(options);
        EXPECT_FALSE(handler.Initialize().IsError());
        ASSERT_FALSE(handler.OnItem(CItemPtr(new CItem("/v/folder", true))).IsError());
        ASSERT_FALSE(handler.OnItem(FileItem("/v/folder/file")).IsError());
        // The folder and the file both count as evaluated, although the log has a line for the
        // file alone.
        EXPECT_EQ(handler.GetItemsEvaluated(), 2);
        EXPECT_EQ(handler.GetItemsIncluded(), 0);
        EXPECT_FALSE(handler.IsOstrelStub(FileItem("/v/folder/file")));
        EXPECT_FALSE(handler.WriteToOutputFile(FileItem("/v/folder/file")).IsError());
        EXPECT_EQ(options->GetItemsInspected(), 0); // not before it completes
    }
    EXPECT_EQ(options->GetItemsInspected(), 2);
    EXPECT_EQ(options->GetItemsQualified(), 0);
    EXPECT_TRUE(log.Writer().Contains("File /v/folder/file is not a ostrel stub"));
    // The searched text does not match the file's own line, because there the path goes on with
    // /file after /v/folder.
    EXPECT_FALSE(log.Writer().Contains("File /v/folder is not"));
    EXPECT_TRUE(log.Writer().Contains("2 items evaluated"));
    for (const zutest::LoggedLine& line : log.Writer().Lines())
        if (line.text == "2 items evaluated") {
            // The summary has to be logged at level 0, not merely somewhere within the captured
            // range.
            EXPECT_EQ(line.level, 0);
        }
}

TEST(TrueUpInspectHandler, CountsReachTheOptionsOnceHoweverItCompletes)
{
    boost::shared_ptr<CTrueUpInspectOptions> options(new CTrueUpInspectOptions());
    {
        CScriptedHandler handler;
        handler.SetOptions(options);
        zutest::CCaptureLog log(0);
        ASSERT_FALSE(handler.OnItem(FileItem("/v/stub1")).IsError());
        CZuError e = handler.OnItem(FileItem("/v/bad"));
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
        EXPECT_NE(e.AsString().find("BasicEvaluation failed, Item=[/v/bad]"), std::string::npos) << e.AsString();
        ASSERT_FALSE(handler.OnItem(FileItem("/v/plain")).IsError()); // a failure does not stop the handler
        EXPECT_TRUE(log.Writer().Contains("Included, Item=[/v/stub1], Reason=[scripted]"));

        ASSERT_FALSE(handler.Complete().IsError());
        // The first call already handed the counts over, so the second has nothing left to add.
        // Otherwise the totals would read 6 and 2 instead of 3 and 1.
        ASSERT_FALSE(handler.Complete().IsError());
        // The item whose evaluation failed is included in the three inspected ones, but not in the
        // qualified ones.
        EXPECT_EQ(options->GetItemsInspected(), 3);
        EXPECT_EQ(options->GetItemsQualified(), 1);
        // An item after the end still counts, once.
        ASSERT_FALSE(handler.OnItem(FileItem("/v/stub2")).IsError());
        // No further Complete was called. Once the handler has completed, an item's counts go to
        // the options during OnItem itself.
        EXPECT_EQ(options->GetItemsInspected(), 4);
        EXPECT_EQ(options->GetItemsQualified(), 2);
    }
    EXPECT_EQ(options->GetItemsInspected(), 4); // the destructor adds nothing more
    EXPECT_EQ(options->GetItemsQualified(), 2);

    // Without options there is nowhere to count: nothing breaks, and the
    // counts go to options given later.
    CScriptedHandler orphan;
    ASSERT_FALSE(orphan.OnItem(FileItem("/v/a")).IsError());
    // The handler must keep its count of one when it completes with nowhere to put it. The later
    // Complete, after SetOptions, then delivers it: 4 + 1 = 5.
    ASSERT_FALSE(orphan.Complete().IsError());
    orphan.SetOptions(options);
    ASSERT_FALSE(orphan.Complete().IsError());
    EXPECT_EQ(options->GetItemsInspected(), 5);
}

// Items and Complete calls of one handler arrive from several threads at once:
// every item is counted into the options exactly once.
TEST(TrueUpInspectHandlerMT, CompleteRacingItemsLosesAndDoublesNothing)
{
    const int kThreads = 6;
    // This has to be a multiple of 10, because the expected number of qualified items is computed
    // as a tenth of the total: 6 * 400 = 2400 items, of which 240 are stubs.
    const int kItems = 400;
    for (int round = 0; round < 5; ++round) {
        boost::shared_ptr<CTrueUpInspectOptions> options(new CTrueUpInspectOptions());
        boost::shared_ptr<CScriptedHandler> handler(new CScriptedHandler());
        handler->SetOptions(options);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([handler, t] {
                for (int i = 0; i < kItems; ++i) {
                    // Each tenth item, starting with 0, gets a name that the scripted handler
                    // includes, such as /v/t0/stub0, while the next is /v/t0/f1.
                    std::string name = "/v/t" + std::to_string(t) + (i % 10 == 0 ? "/stub" : "/f") + std::to_string(i);
                    handler->OnItem(FileItem(name)).IgnoreError(); // never fails: no "bad" name
                }
            });
        }
        // These two calls land at arbitrary points among the items. Items counted before the first
        // Complete are handed over by it, and later ones go to the options directly, so the total
        // is full without a final Complete.
        for (int c = 0; c < 2; ++c)
            threads.emplace_back([handler, options] {
                handler->Complete().IgnoreError(); // only adds to counters
                options->GetItemsInspected();
            });
        // Joining comes before the totals are read, and it also means that the threads have
        // released their copies of the handler.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(options->GetItemsInspected(), kThreads * kItems);
        EXPECT_EQ(options->GetItemsQualified(), kThreads * kItems / 10);
        // This drops the last reference and runs the destructor, which must not add the already
        // delivered counts again.
        handler.reset();
        EXPECT_EQ(options->GetItemsInspected(), kThreads * kItems);
    }
}
