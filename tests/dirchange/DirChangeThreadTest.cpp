// Several scan threads sharing one tracker.
#include "DirChangeTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using dctest::FlagsOf;

namespace {

const int kThreads = 4;
const int kFolders = 40;
const int kFiles = 25;

std::string FolderOf(int thread, int folder) { return "/t" + std::to_string(thread) + "/d" + std::to_string(folder); }

// What one scan thread does: report its folders and files, ask about each
// item before and after, and mark some as written; a shared folder is
// reported by every thread.
void ScanPart(CDirChange& tracker, int thread, std::atomic<int>& wrongAnswers)
{
    for (int d = 0; d < kFolders; ++d) {
        std::string folder = FolderOf(thread, d);
        if (!tracker.IsItemInPreviousJob(folder + "/old", BDirChangeItemFlags::PD_FILE)) ++wrongAnswers;
        EXPECT_FALSE(tracker.AddItem(folder, BDirChangeItemFlags(0x110u), "", FVBasePtr()).IsError());
        EXPECT_FALSE(tracker.AddItem("/shared", BDirChangeItemFlags(0x10u), "", FVBasePtr()).IsError());
        // Every other folder's files as the main road hands them over: all
        // looked up in one run, then all recorded through what was found.
        // The previous job's file is found and marked through its node.
        std::vector<CDirChange::CFoundItem> found(kFiles);
        if (d % 2 == 1) {
            CDirChange::CItemRun run(tracker);
            CDirChange::CFoundItem old;
            BDirChangeItemFlags flags;
            if (run.FindItem(folder + "/old", flags, old) != EPathCacheResult::PATHCACHE_RESULT_SELF || old.IsEmpty())
                ++wrongAnswers;
            for (int f = 0; f < kFiles; ++f) run.FindItem(folder + "/f" + std::to_string(f), flags, found[f]);
            EXPECT_FALSE(run.AddFoundItem(folder + "/old", BDirChangeItemFlags(0x1000u), old).IsError());
        }
        CDirChange::CItemRun run(tracker);
        for (int f = 0; f < kFiles; ++f) {
            std::string file = folder + "/f" + std::to_string(f);
            BDirChangeItemFlags flags(f % 2 == 0 ? 0x330u : 0x30u);
            EXPECT_FALSE((d % 2 == 1 ? run.AddFoundItem(file, flags, found[f])
                                     : tracker.AddCurrentItem(file, flags, "", FVBasePtr()))
                             .IsError());
            if (!tracker.IsItemInCurrentDirChange(file, BDirChangeItemFlags::CD_FILE)) ++wrongAnswers;
        }
        EXPECT_FALSE(tracker.SetWritten(folder, BDirChangeItemFlags::COLLECT_WRITTEN).IsError());
        if (!tracker.IsWritten(folder, BDirChangeItemFlags::COLLECT_WRITTEN)) ++wrongAnswers;
    }
}

TEST(DirChangeMT, SharedTrackerKeepsEveryItem)
{
    zutest::CTempDir dir;
    std::string previous;
    for (int t = 0; t < kThreads; ++t)
        for (int d = 0; d < kFolders; ++d) previous += FolderOf(t, d) + "\n\told\n";
    zutest::WriteFile(dir.File("prev.kxf"), previous);

    CDirChange shared;
    shared.SetIncludeFiles(true);
    ASSERT_FALSE(shared.LoadFile(dir.File("prev.kxf"), nullptr).IsError());
    std::atomic<int> wrongAnswers(0);
    std::atomic<bool> stop(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(ScanPart, std::ref(shared), t, std::ref(wrongAnswers));
    // Outputs may be written while the scan runs; they see a consistent tree.
    std::thread writer([&] {
        int round = 0;
        while (!stop.load()) {
            LONGLONG count = 0;
            EXPECT_FALSE(shared.WriteCurrentCollectFile(dir.File("busy.kxf"), count).IsError());
            shared.GetMemoryUsed();
            if (++round > 50) break;
        }
    });
    for (std::thread& t : threads) t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(wrongAnswers.load(), 0);

    // The same items reported by one thread give the same outputs.
    CDirChange single;
    single.SetIncludeFiles(true);
    ASSERT_FALSE(single.LoadFile(dir.File("prev.kxf"), nullptr).IsError());
    std::atomic<int> unused(0);
    for (int t = 0; t < kThreads; ++t) ScanPart(single, t, unused);

    for (CDirChange* tracker : {&shared, &single}) {
        ASSERT_FALSE(tracker->IdentifyIntermediateNodes().IsError());
        LONGLONG count = 0;
        std::string name = tracker == &shared ? "shared" : "single";
        ASSERT_FALSE(tracker->WriteCurrentDirChangeFile(dir.File(name + "_dc.kxf")).IsError());
        ASSERT_FALSE(tracker->WriteCurrentCollectFile(dir.File(name + "_col.kxf"), count).IsError());
        EXPECT_EQ(count, kThreads * kFolders * (1 + (kFiles + 1) / 2));
    }
    EXPECT_EQ(zutest::ReadFile(dir.File("shared_dc.kxf")), zutest::ReadFile(dir.File("single_dc.kxf")));
    EXPECT_EQ(zutest::ReadFile(dir.File("shared_col.kxf")), zutest::ReadFile(dir.File("single_col.kxf")));
    EXPECT_EQ(dctest::DeletedText(shared, true), dctest::DeletedText(single, true));
    EXPECT_EQ(FlagsOf(shared, FolderOf(3, 7)), 0x1111u);
    EXPECT_EQ(FlagsOf(shared, "/shared"), 0x10u);
}

} // namespace
