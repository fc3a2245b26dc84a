// What the current job keeps of the previous job below a folder it could not
// read: every previous item it has not reported, none it has.
#include "FlatIndexTestSupport.h"

using fitest::CurrentItems;
using fitest::MakeIndex;
typedef BDirChangeItemFlags F;

namespace {

bool IsCurrentFolder(CPathCacheFlatFileIndex& index, const std::string& path)
{
    EPathCacheResult result;
    CPathCacheScanDataPtr data;
    index.GetFolderData(path, result, data).IgnoreError(); // a lookup: always success
    return result == EPathCacheResult::PATHCACHE_RESULT_SELF && data && data->IsAnySet(F::CURRENT_JOB_MASK);
}

TEST(FlatIndexKeepPreviousItems, KeepsWhatTheCurrentJobDidNotReport)
{
    zutest::CTempDir dir;
    // /r/u could not be read: /r/u/a stays, /r/u/sub and its x too; /r/u/b
    // was reported again and /r/u/t is now a folder; /r/other is left alone.
    zutest::WriteFile(dir.File("p.kxf"), "/r/\n\tlone\n/r/u/\n\ta\n\tb\n\tt\n/r/u/sub/\n\tx\n/r/other/\n\to\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    FlatFileIndexFileItemMap reported{{"b", CFlatFileIndexFileItem()}};
    ASSERT_FALSE(index->AddCurrentFolder("/r/u", FXLOC, "", reported, CAncestorItemInfoFactoryPtr()).IsError());
    ASSERT_FALSE(index->AddCurrentItem("/r/u/t", BDirChangeItemFlags(F::CURRENTDIRCHANGE), "", FVBasePtr()).IsError());

    ASSERT_FALSE(index->KeepPreviousItems("/r/u").IsError());
    EXPECT_EQ(CurrentItems(*index, "/r/u"), "a,b");
    EXPECT_EQ(CurrentItems(*index, "/r/u/sub"), "x");
    EXPECT_TRUE(IsCurrentFolder(*index, "/r/u/sub"));
    EXPECT_EQ(CurrentItems(*index, "/r/other"), "");
    EXPECT_FALSE(IsCurrentFolder(*index, "/r/other"));

    // An entry: a file of its folder; a path in neither file changes nothing.
    ASSERT_FALSE(index->KeepPreviousItems("/r/lone").IsError());
    EXPECT_EQ(CurrentItems(*index, "/r"), "lone");
    ASSERT_FALSE(index->KeepPreviousItems("/nowhere/at/all").IsError());
    EXPECT_EQ(CurrentItems(*index, "/nowhere/at"), "");
}

} // namespace
