/*
 * Writes files with strip levels and pseudo paths through the Solr collect-file writer and
 * compares the resulting lines literally. The fixture opens the writer on a temporary file, adds
 * entries through one shared start-character formatter and reads the lines back once the writer is
 * closed. The cases cover stripped ancestors, kept ancestors and a formatter of another type,
 * which is refused.
 */
#include "collect/BasicCollectFileSolr.h"

#include "collect/StartCharacterCollectLineFormatter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

typedef std::vector<std::string> Lines;

struct SolrFixture {
    SolrFixture() : path(dir.File("NumColTot1.kxf"))
    {
        info.reset(new CStartCharacterCommonInfo);
        info->m_eJobType = EScanJobType::SOLR_CLOUD_BACKUP;
        formatter.reset(new CStartCharacterCollectLineFormatter(info, '?', '?', '?', nullptr));
        writer.SetOutputFilePath(path);
        EXPECT_FALSE(writer.OpenOutputFile(false).IsError());
    }
    CZuError File(const std::string& p, unsigned int strip, const std::string& pseudo)
    {
        CCollectFileFileEntry entry(p, FXLOC, "test", false);
        entry.SetStripLevel(strip);
        entry.SetPseudoPath(pseudo);
        return writer.AddEntry(entry, *formatter);
    }
    // Closes the writer first, so that the lines read are complete.
    Lines Written()
    {
        EXPECT_FALSE(writer.Close().IsError());
        return zutest::ReadLines(path);
    }
    // Declared before path and so constructed first; the initialiser of path depends on it.
    zutest::CTempDir dir;
    std::string path;
    CStartCharacterCommonInfoPtr info;
    std::unique_ptr<CStartCharacterCollectLineFormatter> formatter;
    CBasicCollectFileSolr writer;
};

} // namespace

TEST(BasicCollectFileSolr, StrippedAncestorsAreReplacedByThePseudoPath)
{
    SolrFixture f;
    ASSERT_FALSE(f.File("/src/a/f", 1, "/ps/x").IsError());
    ASSERT_FALSE(f.File("/src/a/g", 1, "/ps/x").IsError());
    ASSERT_FALSE(f.File("/src/b/h", 1, "/ps/y").IsError());
    EXPECT_EQ(f.Written(), (Lines{
                               "?\?\?/?|<DIR>|<DDNE>|<AB>",
                               "?\?\?/ps/?|<DIR>|<DDNE>|<AB>",
                               "?\?\?/ps/x/?|<DIR>|<DDNE>|<AB>",
                               "?\?\?/src/a/f|<FILE>|<AB>|<STRIP>1|<PSEUDO>/ps/x",
                               "?\?\?/src/a/g|<FILE>|<AB>|<STRIP>1|<PSEUDO>/ps/x",
                               "?\?\?/ps/y/?|<DIR>|<DDNE>|<AB>",
                               "?\?\?/src/b/h|<FILE>|<AB>|<STRIP>1|<PSEUDO>/ps/y",
                           }));
    // The four pseudo folders end in "?" and are not counted.
    EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 0);
    EXPECT_EQ(f.writer.GetCountedFilesWritten(), 3);
}

TEST(BasicCollectFileSolr, KeptAncestorsCarryThePseudoPathAndHideInBrowse)
{
    SolrFixture f;
    ASSERT_FALSE(f.File("/src/a/f", 0, "/ps").IsError());
    ASSERT_FALSE(f.File("/src/a/g", 0, "/ps").IsError());
    // Folders added directly are never skipped as already added.
    ASSERT_FALSE(f.writer.AddEntry(CCollectFileFolderEntry("/src/a", FXLOC, "t", false), *f.formatter).IsError());
    // With strip level 0 the first file writes its real ancestors, carrying the pseudo path. The
    // second finds those known, and the line for "/ps" comes then; no root line precedes it, as
    // the root is already written.
    EXPECT_EQ(f.Written(), (Lines{
                               "?\?\?/|<DIR>|<AB>|<PSEUDO>/ps|<HIB>",
                               "?\?\?/src/|<DIR>|<AB>|<PSEUDO>/ps|<HIB>",
                               "?\?\?/src/a/|<DIR>|<AB>|<PSEUDO>/ps|<HIB>",
                               "?\?\?/src/a/f|<FILE>|<AB>|<PSEUDO>/ps",
                               "?\?\?/ps/?|<DIR>|<DDNE>|<AB>",
                               "?\?\?/src/a/g|<FILE>|<AB>|<PSEUDO>/ps",
                               "?\?\?/src/a/|<DIR>|<AB>",
                           }));
}

TEST(BasicCollectFileSolr, PseudoAncestorsNeedAStartCharacterFormatter)
{
    SolrFixture f;
    CCollectLineFormatter plain;
    CCollectFileFileEntry entry("/src/a/f", FXLOC, "test", false);
    entry.SetStripLevel(1);
    entry.SetPseudoPath("/ps");
    CZuError e = f.writer.AddEntry(entry, plain);
    // 87 is the Win32 code for an invalid parameter; the refused entry leaves no line behind.
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    EXPECT_EQ(f.Written(), Lines{});
    // The does-not-exist mark does not outlive the pseudo-ancestor lines.
    ASSERT_FALSE(f.writer.WritePseudoAncestorToCollect("/q", *f.formatter).IsError());
    ASSERT_FALSE(f.writer.AddEntry(CCollectFileFolderEntry("/z", FXLOC, "t", false), *f.formatter).IsError());
    EXPECT_EQ(f.Written(), (Lines{"?\?\?/?|<DIR>|<DDNE>|<AB>", "?\?\?/q/?|<DIR>|<DDNE>|<AB>", "?\?\?/z/|<DIR>|<AB>"}));
}
