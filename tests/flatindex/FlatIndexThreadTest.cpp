// Threads that share one index: folder writes, item reads and queries at
// once; every block stays whole and every item is read back.
#include "FlatIndexTestSupport.h"

#include <thread>
#include <vector>

namespace {

TEST(FlatFileIndexMT, ThreadsShareOneIndex)
{
    zutest::CTempDir dir;
    CPathCacheFlatFileIndexPtr index = fitest::MakeIndex();
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    index->AddSurface("/t");
    index->SetDirchangeCacheCapacity(3);
    const int kThreads = 4;
    const int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; index can go
        // by reference, as the threads are joined before it goes away.
        threads.emplace_back([&index, t] {
            std::string folder = "/t/" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                // A new name each round, so a folder ends with 50 items and a lost or torn write
                // shows up in the counts below.
                FlatFileIndexFileItemMap items{{"i" + std::to_string(r), CFlatFileIndexFileItem()}};
                EXPECT_FALSE(index->AddCurrentFolder(folder, FXLOC, "", items, CAncestorItemInfoFactoryPtr()).IsError());
                FlatFileItemMapPtr read;
                // Reads the neighbour's folder while it may be being written (thread 3 reads
                // /t/0), so just the success of the read can be checked.
                EXPECT_FALSE(index->GetCurrentItems("/t/" + std::to_string((t + 1) % 4), read).IsError());
                EXPECT_TRUE(index->IsWritten(folder, BDirChangeItemFlags::DIRCHANGE_WRITTEN));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // A second index sees what reached the file, while the first may answer from its cache; both
    // must give 50 items.
    CPathCacheFlatFileIndexPtr reloaded = fitest::MakeIndex();
    ASSERT_FALSE(reloaded->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    for (int t = 0; t < kThreads; ++t) {
        FlatFileItemMapPtr items;
        ASSERT_FALSE(reloaded->GetCurrentItems("/t/" + std::to_string(t), items).IsError());
        EXPECT_EQ(items->size(), static_cast<size_t>(kRounds));
        FlatFileItemMapPtr live;
        ASSERT_FALSE(index->GetCurrentItems("/t/" + std::to_string(t), live).IsError());
        EXPECT_EQ(live->size(), static_cast<size_t>(kRounds)) << "no cached map went stale";
    }
}

} // namespace
