// The folder item cache, the tree's update policy, surfaces, dumps and the
// rewrite of the current file into one block per folder.
#include "FlatIndexTestSupport.h"

#include "flatindex/PathCacheFlatFileIndexPrivate.h"
#include "foundation/FXPath.h"

#include "testing/FileSizeLimit.h"
#include "testing/WorkFileFault.h"

#include <sys/stat.h>
#include <unistd.h>

using fitest::CurrentItems;
using fitest::FileItems;
using fitest::MakeIndex;
using fitest::Node;

namespace {

// A current file of n folders /f0 .. /f<n-1> with the given number of items.
std::string Folders(int n, int items)
{
    std::string text;
    // Folders(2, 1) gives "/f0/\n\ti0\n/f1/\n\ti0\n": a folder line ends in a slash and its item
    // lines start with a tab.
    for (int f = 0; f < n; ++f) {
        text += "/f" + std::to_string(f) + "/\n";
        for (int i = 0; i < items; ++i) text += "\ti" + std::to_string(i) + "\n";
    }
    return text;
}

class CacheTest : public ::testing::Test {
protected:
    void Load(CPathCacheFlatFileIndexPrivate& engine, const std::string& text)
    {
        zutest::WriteFile(dir.File("c.kxf"), text);
        ASSERT_FALSE(engine.LoadFromCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    }
    // Returns the shared pointer itself, so a test can tell a cached map from a newly read one by
    // comparing pointers.
    FlatFileItemMapPtr Get(CPathCacheFlatFileIndexPrivate& engine, const std::string& folder)
    {
        FlatFileItemMapPtr items;
        EXPECT_FALSE(engine.GetCurrentItems(folder, items).IsError());
        return items;
    }

    zutest::CTempDir dir;
};

// The size is tested against the capacity before the new map goes in, so capacity 2 lets a third
// map stay: at /f2 the cache holds 2, which is not above 2. At /f3 it holds 3, one map is dropped
// and the size is 3 again. The hit on /f0 has renewed it, which leaves /f1 as the oldest.
TEST_F(CacheTest, CapacityIsTestedBeforeAnInsert)
{
    CPathCacheFlatFileIndexPrivate engine;
    Load(engine, Folders(4, 1));
    engine.SetDirchangeCacheCapacity(2);
    FlatFileItemMapPtr first = Get(engine, "/f0");
    Get(engine, "/f1");
    Get(engine, "/f2");
    EXPECT_EQ(engine.m_ptrDirChangeCache->size(), 3u);
    EXPECT_EQ(Get(engine, "/f0"), first) << "a hit shares the cached map";
    Get(engine, "/f3"); // evicts /f1, the least recently used
    EXPECT_EQ(engine.m_ptrDirChangeCache->size(), 3u);
    EXPECT_TRUE(engine.m_ptrDirChangeCache->Contains(DirChangeCacheKey("/f0", DIRCHANGE_SOURCE_CURRENT)));
    EXPECT_FALSE(engine.m_ptrDirChangeCache->Contains(DirChangeCacheKey("/f1", DIRCHANGE_SOURCE_CURRENT)));
    EXPECT_EQ(engine.m_nDirChangeCacheFileCount, 3u);
    // Lowering the capacity trims at once and down to the capacity itself, without the extra map
    // that an insert allows.
    engine.SetDirchangeCacheCapacity(1);
    EXPECT_EQ(engine.m_ptrDirChangeCache->size(), 1u);
    ASSERT_FALSE(engine.ClearCache().IsError());
    EXPECT_EQ(engine.m_nDirChangeCacheFileCount, 0u);
    // The variable first still holds the old map, so the newly read one cannot land at the same
    // address and the pointers must differ.
    EXPECT_NE(Get(engine, "/f0"), first) << "read again after the clear";
}

// With 8 items per folder and a limit of 10, /f2 arrives at 16 items, which is over the limit, yet
// two maps are kept and the count goes to 24. At /f3 there are three maps, so /f0 is dropped (24 -
// 8 = 16), eviction stops at two maps, and the insert brings 24 back.
TEST_F(CacheTest, TheItemLimitNeverEvictsBelowTwoMaps)
{
    zutest::CScopedSettings settings;
    // The setting and the log capture come before the engine, because its constructor reads the
    // limit and logs the change.
    settings.Set("FileSystemAgent", "nDirChangeCacheMaxFiles", "10");
    zutest::CCaptureLog log(0);
    CPathCacheFlatFileIndexPrivate engine;
    EXPECT_TRUE(log.Writer().Contains("Changing the dirchange cache max files limit : [1000000] -> [10]"));
    EXPECT_EQ(engine.m_nDirChangeCacheCapacity, 2000u);
    Load(engine, Folders(4, 8));
    Get(engine, "/f0");
    Get(engine, "/f1");
    Get(engine, "/f2");
    EXPECT_EQ(engine.m_ptrDirChangeCache->size(), 3u);
    EXPECT_EQ(engine.m_nDirChangeCacheFileCount, 24u);
    Get(engine, "/f3");
    EXPECT_EQ(engine.m_ptrDirChangeCache->size(), 3u);
    EXPECT_EQ(engine.m_nDirChangeCacheFileCount, 24u);
    EXPECT_FALSE(engine.m_ptrDirChangeCache->Contains(DirChangeCacheKey("/f0", DIRCHANGE_SOURCE_CURRENT)));
}

TEST_F(CacheTest, KeysAreTheFolderAsAskedAndTheSource)
{
    std::equal_to<DirChangeCacheKey> equal;
    std::hash<DirChangeCacheKey> hash;
    DirChangeCacheKey current("/a/b", DIRCHANGE_SOURCE_CURRENT);
    EXPECT_TRUE(equal(current, DirChangeCacheKey("/a/b", DIRCHANGE_SOURCE_CURRENT)));
    EXPECT_FALSE(equal(current, DirChangeCacheKey("/a/b", DIRCHANGE_SOURCE_PREVIOUS)));
    EXPECT_FALSE(equal(current, DirChangeCacheKey("/a/B", DIRCHANGE_SOURCE_CURRENT)));
    EXPECT_FALSE(equal(current, DirChangeCacheKey("/a/b/", DIRCHANGE_SOURCE_CURRENT)));
    // h = 5h + byte over "ab" is 5 * 97 + 98 = 583; then combined with 1.
    uint64_t seed = 583;
    // The whole right side uses the old seed: 1 + 0x9e3779b9 + 583 * 64 + 583 / 4 = 0x9E380C0B,
    // and that XOR 583 (0x247) gives 0x9E380E4C.
    seed ^= 1 + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
    EXPECT_EQ(hash(DirChangeCacheKey("ab", DIRCHANGE_SOURCE_PREVIOUS)), static_cast<size_t>(seed));
}

TEST_F(CacheTest, ALoaderFailureCachesNothing)
{
    // The loader fills the value for a key that is not cached. Its error goes to the caller as it
    // is, and no entry is left behind that could be taken for a loaded value.
    FSLRUCache<int, int> cache(
        2, [](const int& key, int& value) -> CZuError {
            if (key < 0) return FXErrorUtil::ErrorWin32(FXLOC, 87);
            value = key * 10;
            return CZuError::Success();
        },
        nullptr, nullptr, nullptr);
    int value = 0;
    EXPECT_TRUE(FXErrorUtil::IsWin32(cache.Get(-1, value), 87));
    EXPECT_EQ(cache.size(), 0u);
    ASSERT_FALSE(cache.Get(4, value).IsError());
    EXPECT_EQ(value, 40);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(FlatIndexTree, AddedItemsMergeByTheIndexPolicy)
{
    struct Case {
        unsigned int before;
        unsigned int added;
        unsigned int after;
    };
    // The flags are joined, except that 0x40 does not stand beside 0x10: 0x1 + 0x40 gives 0x41,
    // 0x10 + 0x40 stays 0x10, and 0x50 + 0x2000 ends as 0x2010, without the 0x40 it started with.
    const Case cases[] = {
        {0x10, 0x40, 0x10},
        {0x1, 0x40, 0x41},
        {0x50, 0x2000, 0x2010},
        {0x40, 0x40, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FXString::Format("0x%X + 0x%X", c.before, c.added));
        CPathCacheFlatFileIndex index;
        ASSERT_FALSE(index.AddCurrentItem("/a", BDirChangeItemFlags(c.before), "", FVBasePtr()).IsError());
        ASSERT_FALSE(index.AddItem("/a", BDirChangeItemFlags(c.added), "", FVBasePtr()).IsError());
        EXPECT_EQ(Node(index, "/a"), FXString::Format("0x%X", c.after));
    }
    CPathCacheFlatFileIndex index;
    ASSERT_FALSE(index.AddCurrentItem("/a/f", BDirChangeItemFlags(0x30), "f", FVBasePtr()).IsError());
    EXPECT_EQ(Node(index, "/a/f"), "none") << "files are not kept without IncludeFiles";
    index.SetIncludeFiles(true);
    ASSERT_FALSE(index.AddCurrentItem("/a/f", BDirChangeItemFlags(0x30), "f", FVBasePtr()).IsError());
    EXPECT_EQ(Node(index, "/a/f"), "0x30");
    // SetWritten makes the node when the path is unknown. The flag belongs to that path alone: a
    // folder below it is not reported as written.
    ASSERT_FALSE(index.SetWritten("/new", BDirChangeItemFlags::COLLECT_WRITTEN).IsError());
    EXPECT_EQ(Node(index, "/new"), "0x1000");
    EXPECT_TRUE(index.IsWritten("/new", BDirChangeItemFlags::COLLECT_WRITTEN));
    EXPECT_FALSE(index.IsWritten("/new/below", BDirChangeItemFlags::COLLECT_WRITTEN));
}

TEST(FlatIndexTree, SurfacesRecordTheAncestorsOfAContentRoot)
{
    CPathCacheFlatFileIndex index;
    index.AddSurface("/a/b/");
    index.AddSurface("plain");
    EXPECT_EQ(Node(index, ""), "0x2000");
    EXPECT_EQ(Node(index, "/a"), "none");
    zutest::CTempDir dir;
    index.SetItemInfoFormatter(fitest::Formatter());
    ASSERT_FALSE(index.SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    // Writing /a/b/c first writes each ancestor as a line of its own, from the top down; with no
    // items given, the result is three folder lines.
    ASSERT_FALSE(index.AddCurrentFolder("/a/b/c", FXLOC, "", FileItems({}), CAncestorItemInfoFactoryPtr()).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "/a/\n/a/b/\n/a/b/c/\n")
        << "/a has value 1 and is written like any ancestor; the root stops the walk";
}

// Strokes of '=' mark a node with data, '-' one without, such as b, which exists as a parent. The
// closing count leaves out the root: a, b and c give 3. Addresses are printed in decimal, so 0x20
// shows as 32.
TEST(FlatIndexTree, TheDumpShowsFlagsAndBlocksPerNode)
{
    CFlatFileIndexTree tree;
    CPathCacheScanDataPtr data = boost::make_shared<CPathCacheScanData>();
    data->m_flags = BDirChangeItemFlags(0x11);
    data->AddPreviousOffsetAddress(5).IgnoreError();
    data->AddCurrentOffsetAddress(0x20).IgnoreError();
    ASSERT_FALSE(tree.Insert("/a", data).IsError());
    ASSERT_FALSE(tree.Insert("/a/b/c", boost::make_shared<CPathCacheScanData>()).IsError());
    boost::shared_ptr<zutest::CStringLineWriter> writer = boost::make_shared<zutest::CStringLineWriter>();
    tree.DumpDiagnosticData(writer, "FlatFileIndex");
    std::vector<std::string> expected = {
        "FlatFileIndex: |-- /",
        "FlatFileIndex: |==|== a    " + BDirChangeItemFlags::AsString(0x11) + " (P: 5) (C: 32)",
        "FlatFileIndex: |--|--|-- b",
        "FlatFileIndex: |==|==|==|== c    " + BDirChangeItemFlags::AsString(0),
        "FlatFileIndex 3 items",
    };
    EXPECT_EQ(writer->lines, expected);
    // Bit 63 marks an address in the previous file and is taken off to get the offset, so
    // 0x8000000000000010 gives 0x10, that is 16.
    EXPECT_EQ(CPathCacheScanData::GetAddressOfOffsetAddress(0x8000000000000010ULL), 16u);
    EXPECT_TRUE(CPathCacheScanData::IsPreviousOffsetAddress(0x8000000000000010ULL));
    EXPECT_TRUE(CPathCacheScanData::IsCurrentOffsetAddress(0x10));
}

// Two addresses stay in place; a longer list moves out and keeps its order
// through every growth and a cut.
TEST(FlatIndexTree, AFolderKeepsEveryBlockAddressInOrder)
{
    CPathCacheScanData data;
    std::vector<unsigned long long> expected;
    for (unsigned long long a = 1; a <= 9; ++a) {
        // Odd values go in as current and even ones as previous addresses, so a slip in order or
        // in bit 63 shows up: 2 is stored as 0x8000000000000002. The list is compared after each
        // step, as it outgrows its two places at the third.
        ASSERT_FALSE((a % 2 == 0 ? data.AddPreviousOffsetAddress(a) : data.AddCurrentOffsetAddress(a)).IsError());
        expected.push_back(a % 2 == 0 ? (a | CPathCacheScanData::kPreviousBit) : a);
        const COffsetAddressList& list = data.GetOffsetAddressList();
        EXPECT_EQ(std::vector<unsigned long long>(list.begin(), list.end()), expected) << a;
    }
    data.GetOffsetAddressList().Truncate(3);
    expected.resize(3);
    const COffsetAddressList& list = data.GetOffsetAddressList();
    EXPECT_EQ(std::vector<unsigned long long>(list.begin(), list.end()), expected);
    EXPECT_FALSE(data.GetCurrentInfo()) << "no record until one is set";
}

// A folder's data by its own field names: the flags, one block address per
// folder line (bit 63 set for the previous file) and the folder's own
// records of each file.
TEST(FlatIndexTree, AFolderNodeHoldsItsFieldsByName)
{
    CPathCacheScanData fresh;
    EXPECT_EQ(static_cast<unsigned int>(fresh.m_flags), 0u);
    EXPECT_TRUE(fresh.m_offsetAddressList.empty());
    EXPECT_EQ(&fresh.GetOffsetAddressList(), &fresh.m_offsetAddressList);
    EXPECT_FALSE(fresh.m_previousItemInfo);
    EXPECT_FALSE(fresh.m_currentItemInfo);

    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("p.kxf"), "/a/|<IS>1\n\tx\n");
    zutest::WriteFile(dir.File("c.kxf"), "/b/\n/a/|<IS>1\n\ty\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    EPathCacheResult result;
    CPathCacheScanDataPtr data;
    ASSERT_FALSE(index->GetFolderData("/a", result, data).IsError());
    ASSERT_TRUE(data);
    EXPECT_EQ(static_cast<unsigned int>(data->m_flags), 0x2011u);
    // An address is the byte offset just after the folder line. "/a/|<IS>1\n" is 10 bytes, so the
    // previous block starts at 10; in the current file the 4 bytes of "/b/\n" come before it,
    // giving 14.
    EXPECT_EQ(std::vector<unsigned long long>(data->m_offsetAddressList.begin(), data->m_offsetAddressList.end()),
              (std::vector<unsigned long long>{10 | CPathCacheScanData::kPreviousBit, 14}));
    EXPECT_TRUE(data->m_previousItemInfo);
    EXPECT_TRUE(data->m_currentItemInfo);
    EXPECT_NE(data->m_previousItemInfo.get(), data->m_currentItemInfo.get());
    data->m_currentItemInfo.reset();
    EXPECT_FALSE(data->GetCurrentInfo()) << "the accessor reads the field";
}

TEST(FlatIndexTree, DumpCountsNodesAndPreviousItems)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("p.kxf"), "/a/\n\tx\n\ty\n/a/b/c/\n\tz\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    zutest::CCaptureLog log(1);
    index->Dump();
    // The items are x, y and z; a parent without data counts as a node but adds no items. An empty
    // index still has its root, hence the 1 below.
    EXPECT_TRUE(log.Writer().Contains("4 nodes, 3 items")) << "root, /a, /a/b (a parent only), /a/b/c";
    CPathCacheFlatFileIndex empty;
    empty.Dump();
    EXPECT_TRUE(log.Writer().Contains("1 nodes, 0 items"));
}

// Folds the blocks of each folder into one, in name order. For /a, x from the first block is
// removed by the later <D>1 line and w stays; /d, whose last line has <D>1, is left out; /e stays
// as an empty folder. /old is in the previous file alone and is not written.
TEST(FlatIndexRewrite, OneBlockPerFolderOfTheCurrentJob)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("p.kxf"), "/old/\n\tp\n");
    zutest::WriteFile(dir.File("job.kxf"),
                      "/a/|<FID>0x0000000000000009\n\tx\n/a/b/c/\n\ty\n/a/\n\tw|<FID>0x0000000000000001\n\tx|<D>1\n"
                      "/d/\n\tq\n/d/|<D>1\n/e/\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    index->SetEncodeCurrentDirChange(false); // the rewrite escapes all the same
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("job.kxf"), nullptr).IsError());
    index->AddSurface("/n%");
    // Added after loading, so the rewrite has to cover blocks written in this run as well as those
    // read at the start.
    ASSERT_FALSE(index->AddCurrentFolder("/n%", FXLOC, "", FileItems({{"r%", 0}}), CAncestorItemInfoFactoryPtr()).IsError());
    ASSERT_FALSE(index->UpdateCurrentDirChangeFile().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("job.kxf")),
              "/a/\n\tw|<FID>0x0000000000000001\n/a/b/c/\n\ty\n/e/\n/n%25/\n\tr%25\n")
        << "the later line of /a without fields replaced its record";
    EXPECT_FALSE(FXFile::Exists(dir.File("jobTemp.kxf")));
}

TEST(FlatIndexRewrite, AFailedRewriteLeavesTheCurrentFile)
{
    zutest::CTempDir dir;
    // x is there twice on purpose: a rewrite that went through would leave one, so the same text
    // afterwards proves that the file was not replaced.
    zutest::WriteFile(dir.File("job.kxf"), "/a/\n\tx\n\tx\n");
    ::mkdir(dir.File("jobTemp.kxf").c_str(), 0700);
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("job.kxf"), nullptr).IsError());
    // A directory already has the temporary name, so opening it for writing fails with EISDIR
    // before there is any output.
    CZuError e = index->UpdateCurrentDirChangeFile();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    EXPECT_EQ(zutest::ReadFile(dir.File("job.kxf")), "/a/\n\tx\n\tx\n");

    ::rmdir(dir.File("jobTemp.kxf").c_str());
    {
        // 4 bytes is just the length of "/a/\n", so the output cannot be completed. The inner
        // scope ends the limit before the checks.
        CScopedFileSizeLimit limit(4);
        e = index->UpdateCurrentDirChangeFile();
    }
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
    EXPECT_EQ(zutest::ReadFile(dir.File("job.kxf")), "/a/\n\tx\n\tx\n");
    // The temporary file may remain, with what reached it.
    if (FXFile::Exists(dir.File("jobTemp.kxf"))) {
        const std::string kept = zutest::ReadFile(dir.File("jobTemp.kxf"));
        // What was written must be a prefix of the full 7 bytes; a longer file fails too, since
        // substr stops at the end of the expected text.
        EXPECT_EQ(std::string("/a/\n\tx\n").substr(0, kept.size()), kept);
    }
}

TEST(FlatIndexRewrite, AFailedRenameKeepsTheCompleteTemporaryFile)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("job.kxf"), "/a/\n\tx\n/b/\n\ty\n/a/\n\tw\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("job.kxf"), nullptr).IsError());
    CZuError e;
    {
        // The rename comes after the temporary file is complete, so a failure at this step leaves
        // the old file whole and the merged content, with w before x in /a, next to it.
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 1, EXDEV, "job.kxf");
        e = index->UpdateCurrentDirChangeFile();
    }
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EXDEV)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed to rename file [" + dir.File("jobTemp.kxf") + "] to [" + dir.File("job.kxf") + "]"),
              std::string::npos)
        << e.AsString();
    EXPECT_EQ(zutest::ReadFile(dir.File("job.kxf")), "/a/\n\tx\n/b/\n\ty\n/a/\n\tw\n");
    EXPECT_EQ(zutest::ReadFile(dir.File("jobTemp.kxf")), "/a/\n\tw\n\tx\n/b/\n\ty\n");
}

} // namespace
