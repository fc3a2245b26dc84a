// The questions a scan and the true-up ask the flat-file index.
#include "FlatIndexTestSupport.h"

using fitest::MakeIndex;
typedef BDirChangeItemFlags F;

namespace {

// Every test starts from a previous file and a current file loaded from disk, plus three additions
// made through the index, so each kind of folder is present once. A failed ASSERT in SetUp keeps
// the test body from running. The index is declared after the directory, so it is destroyed before
// it.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zutest::WriteFile(dir.File("p.kxf"), "/p/\n\tf\n");
        // The two files of /c differ on purpose: f carries a field and g none, which the detailed
        // query tells apart. /c/d has no items but is still a folder of the current job.
        zutest::WriteFile(dir.File("c.kxf"), "/c/\n\tf|<IS>1\n\tg\n/c/d/\n");
        index = MakeIndex();
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
        // /k only in the collect; /w written only; /x/y/z below an intermediate /x/y.
        ASSERT_FALSE(index->AddCurrentItem("/k", BDirChangeItemFlags(0x100), "", FVBasePtr()).IsError());
        ASSERT_FALSE(index->SetWritten("/w", F::DIRCHANGE_WRITTEN).IsError());
        ASSERT_FALSE(index->AddCurrentItem("/x/y/z", BDirChangeItemFlags(0x10), "", FVBasePtr()).IsError());
    }

    zutest::CTempDir dir;
    CPathCacheFlatFileIndexPtr index;
};

TEST_F(QueryTest, FoldersAndFilesWithoutIncludeFiles)
{
    // A non-zero start value shows a call that clears flags as well as one that sets them.
    BDirChangeItemFlags flags(0x1234);
    struct Case {
        const char* name;
        bool answer;
        bool expected;
    };
    // The calls run while the array is filled. IncludeFiles is still off, so a previous file is
    // answered by its folder: /p/none is true because /p is known, though only f is listed there,
    // and /q/f is false because /q is not.
    const Case cases[] = {
        {"previous folder", index->IsItemInPreviousJob("/p", F::PREVIOUSDIRCHANGE), true},
        {"previous file answers from its folder", index->IsItemInPreviousJob("/p/none", F::PD_FILE), true},
        {"previous file of an unknown folder", index->IsItemInPreviousJob("/q/f", F::PD_FILE), false},
        {"previous file, flags form", index->IsItemInPreviousJob("/p/f", flags, F::PD_FILE), true},
        {"current folder", index->IsItemInCurrentDirChange("/c", F::CURRENTDIRCHANGE), true},
        {"a file is not asked", index->IsItemInCurrentDirChange("/c/f", F::CD_FILE), false},
        {"an intermediate folder answers nothing", index->IsItemInCurrentDirChange("/x/y", F::CURRENTDIRCHANGE), false},
        {"nor through a higher ancestor", index->IsItemInCurrentDirChange("/c/d/e", F::CURRENTDIRCHANGE), false},
        {"written only is not in the directory change", index->IsItemInCurrentDirChange("/w", F::CURRENTDIRCHANGE),
         false},
        {"collect folder", index->IsItemInCurrentCollect("/k", F::CURRENTCOLLECT), true},
        {"collect folder, flags form", index->IsItemInCurrentCollect("/k", flags, F::CURRENTCOLLECT), true},
        {"collect file without IncludeFiles", index->IsItemInCurrentCollect("/k/f", F::CC_FILE), false},
        {"files are always eligible", index->IsItemEligibleForCurrentCollect("/nowhere/f", F::CD_FILE), true},
        {"a current folder is eligible", index->IsItemEligibleForCurrentCollect("/c", flags, F::CURRENTDIRCHANGE), true},
        {"an unknown folder is not", index->IsItemEligibleForCurrentCollect("/q", F::CURRENTDIRCHANGE), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, c.expected) << c.name;
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x1234u) << "the flags argument is never changed";
}

TEST_F(QueryTest, FilesWithIncludeFilesAndTheDetailedQuery)
{
    // Now the names themselves count: /p/none, true in the test above, becomes false because /p
    // lists only f. The eligibility of the current folder /c turns from true to false as well.
    index->SetIncludeFiles(true);
    EXPECT_TRUE(index->IsItemInPreviousJob("/p/f", F::PD_FILE));
    EXPECT_FALSE(index->IsItemInPreviousJob("/p/none", F::PD_FILE));
    EXPECT_TRUE(index->IsItemInCurrentDirChange("/c/g", F::CD_FILE));
    EXPECT_FALSE(index->IsItemInCurrentDirChange("/c/none", F::CD_FILE));
    EXPECT_FALSE(index->IsItemEligibleForCurrentCollect("/c", F::CURRENTDIRCHANGE));

    // Switched off again so that the answers below come from the detailed query and not from
    // IncludeFiles.
    index->SetIncludeFiles(false);
    ASSERT_FALSE(index->EnableDetailedCollectQuery().IsError());
    EXPECT_TRUE(index->IsItemInCurrentCollect("/c/f", F::CC_FILE)) << "its record says added to the collect";
    EXPECT_FALSE(index->IsItemInCurrentCollect("/c/g", F::CC_FILE));
    // The same question about /k is answered true while the detailed query is off.
    EXPECT_FALSE(index->IsItemInCurrentCollect("/k", F::CURRENTCOLLECT)) << "the detailed query knows no folders";
    EXPECT_TRUE(index->IsItemInCurrentDirChange("/c/g", F::CD_FILE));
    BDirChangeItemFlags flags;
    EXPECT_FALSE(index->IsItemInCurrentDirChange("/c/g", flags, F::CD_FILE)) << "the flags form has no detail";
}

TEST_F(QueryTest, DataAndRecords)
{
    CPathCacheScanDataPtr data;
    index->SetIncludeFiles(true);
    EXPECT_TRUE(index->IsItemInPreviousJob("/p/f", F::PD_FILE, data));
    ASSERT_TRUE(data);
    EXPECT_EQ(static_cast<unsigned int>(data->m_flags), 0u) << "new data with only the file's record";
    EXPECT_TRUE(data->GetPreviousInfo());
    // The same pointer is passed again: a miss replaces the file's data with that of /p. Data that
    // is set therefore does not mean the item was found; only the return value tells.
    EXPECT_FALSE(index->IsItemInPreviousJob("/p/none", F::PD_FILE, data));
    ASSERT_TRUE(data);
    EXPECT_EQ(static_cast<unsigned int>(data->m_flags), 0x1u) << "the folder's own data";

    EPathCacheResult result;
    CPathCacheScanDataPtr folder;
    // /c/d/e is in neither file, so the answer comes from its parent /c/d and is marked PARENT
    // instead of SELF.
    ASSERT_FALSE(index->GetFolderData("/c/d/e", result, folder).IsError());
    EXPECT_EQ(result, EPathCacheResult::PATHCACHE_RESULT_PARENT);

    FVBasePtr info;
    ASSERT_FALSE(index->GetCurrentDirChangeInfo("/c/f", F::CD_FILE, info).IsError());
    // The cast gives null both for a missing record and for one of another type, so the one check
    // below covers both.
    const CDirChangeItemData* item = dynamic_cast<const CDirChangeItemData*>(info.get());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->GetIsAddedToCollect());
    // Cleared first, or the record of /c/f could be mistaken for an answer about /x/y/z, which was
    // added with a null record.
    info.reset();
    ASSERT_FALSE(index->GetCurrentDirChangeInfo("/x/y/z", F::CURRENTDIRCHANGE, info).IsError());
    EXPECT_FALSE(info) << "a folder without its own record";
    ASSERT_FALSE(index->GetCurrentDirChangeInfo("/c", F::CURRENTDIRCHANGE, info).IsError());
    EXPECT_TRUE(info) << "the record of its folder line";
}

} // namespace
