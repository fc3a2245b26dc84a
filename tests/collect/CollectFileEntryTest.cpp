/*
 * Builds file and folder entries and checks what the constructor arguments and the setters leave
 * in them. A file entry is made either with a not-counted flag or with a size, and the argument
 * type selects the form. Separate validity queries tell an unset value from a real zero. Copies
 * must carry over whatever the setters changed.
 */
#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"

#include <gtest/gtest.h>

TEST(CollectFileEntry, ConstructorsSetPathAndValidity)
{
    CCollectFileFileEntry notCounted("/d/f/", FXLOC, "scan", true);
    EXPECT_EQ(notCounted.GetFullPath(), "/d/f/"); // stored unchanged
    EXPECT_TRUE(notCounted.IsNotCounted());
    EXPECT_FALSE(notCounted.IsSizeValid());
    EXPECT_EQ(notCounted.GetSize(), 0u);
    EXPECT_FALSE(notCounted.IsCheckSumValid());

    // The size form drops the trailing slash, while the flag form above keeps it. A size of 0
    // still counts as known.
    CCollectFileFileEntry sized("/d/f/", FXLOC, "scan", 0ull);
    EXPECT_EQ(sized.GetFullPath(), "/d/f");
    EXPECT_FALSE(sized.IsNotCounted());
    EXPECT_TRUE(sized.IsSizeValid());
    EXPECT_EQ(sized.GetSize(), 0u);

    struct Row {
        std::string in, out;
    } folders[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/", "/"}, {"", "/"}};
    // A folder path ends in exactly one slash: "/a/b" gains one, "/a/b/" and "/" stay as they are.
    for (const Row& r : folders) {
        SCOPED_TRACE(r.in);
        CCollectFileFolderEntry folder(r.in, FXLOC, "scan", false);
        EXPECT_EQ(folder.GetFullPath(), r.out);
        EXPECT_FALSE(folder.ShouldSkipFolderFromCollect());
    }

    FXCodeLocation where("file.cpp", "void Scan()", 42);
    CCollectFileFolderEntry folder("/a", where, "Ancestor", false);
    EXPECT_EQ(folder.GetReason(), "Ancestor");
    EXPECT_STREQ(folder.GetCodeLocation().GetFunction(), "void Scan()");
    EXPECT_EQ(folder.GetCodeLocation().GetLine(), 42);
    EXPECT_FALSE(folder.IsStripLevelValid());
    EXPECT_FALSE(folder.IsPseudoPathValid());
    EXPECT_FALSE(folder.IsAdhocItem());
    EXPECT_FALSE(folder.IsTzHdrHideInBrowse());
}

TEST(CollectFileEntry, CopiesCarryChangedFields)
{
    CCollectFileFileEntry file("/d/f", FXLOC, "scan", 7ull);
    // Changes the flag after construction; the size given as 7 must stay valid beside it.
    file.SetNotCounted(true);
    file.SetStripLevel(2);
    file.SetPseudoPath("/p");
    file.SetTzHdrHideInBrowse(true);
    file.SetAdhocItem(true);
    file.SetCheckSum("", true);
    CCollectFileFileEntry copy(file);
    EXPECT_TRUE(copy.IsNotCounted());
    EXPECT_EQ(copy.GetStripLevel(), 2u);
    EXPECT_TRUE(copy.IsStripLevelValid());
    EXPECT_EQ(copy.GetPseudoPath(), "/p");
    EXPECT_TRUE(copy.IsTzHdrHideInBrowse());
    EXPECT_TRUE(copy.IsAdhocItem());
    EXPECT_TRUE(copy.IsCheckSumValid());
    EXPECT_EQ(copy.GetSize(), 7u);
    EXPECT_TRUE(copy.IsSizeValid());

    CCollectFileFolderEntry folder("/a", FXLOC, "scan", false);
    folder.SetSkipFolderFromCollect(true);
    CCollectFileFolderEntry folderCopy(folder);
    EXPECT_TRUE(folderCopy.ShouldSkipFolderFromCollect());
    // A copy of a copy, whose path already ends in a slash and must not gain a second one.
    CCollectFileFolderEntryPtr shared(new CCollectFileFolderEntry(folderCopy));
    EXPECT_EQ(shared->GetFullPath(), "/a/");
}

TEST(CollectFileEntry, IntegerSizesTakeTheSizeForm)
{
    long offT = 5;
    // A long or an int converts equally well to bool and to an unsigned 64-bit type, so two plain
    // overloads would be ambiguous here.
    EXPECT_TRUE(CCollectFileFileEntry("/f", FXLOC, "r", offT).IsSizeValid());
    EXPECT_TRUE(CCollectFileFileEntry("/f", FXLOC, "r", 10).IsSizeValid());
    // Cut to 32 bits, this size would become 0.
    EXPECT_EQ(CCollectFileFileEntry("/f", FXLOC, "r", uint64_t(1) << 40).GetSize(), uint64_t(1) << 40);
    EXPECT_FALSE(CCollectFileFileEntry("/f", FXLOC, "r", false).IsSizeValid());
    EXPECT_TRUE(CCollectFileFileEntry("/f", FXLOC, "r", true).IsNotCounted());
}
