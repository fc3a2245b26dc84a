// Lines the start-character formatter accepts read back, through the
// collect-file reader, as what was written.
#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectFileReader.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Sets the job type alone; star number and decision points keep their defaults.
CStartCharacterCommonInfoPtr Info(EScanJobType::ENUM type)
{
    CStartCharacterCommonInfoPtr info(new CStartCharacterCommonInfo());
    info->m_eJobType = type;
    return info;
}
} // namespace

TEST(StartCharacterLineReadBack, AcceptedNamesAndValuesComeBackUnchanged)
{
    // TRAMO_SYNC selects the tagged form, and ? as the first start character makes the formatter
    // add the AB field, which IsResetArchiveBit reads back below.
    CStartCharacterCollectLineFormatter f(Info(EScanJobType::TRAMO_SYNC), '?', '?', '?', nullptr);
    f.SetBackupAtPath("/b<a>p");
    f.SetSourceVolumePath("/vol");
    f.SetWellKnownFolderMetadata("%Desktop%");

    // The name holds a percent sign, angle brackets, a tab, UTF-8 and a ? inside it. They may
    // stand unescaped; a bar, a line break or a ? at the very end of a counted file is what would
    // be misread.
    CCollectFileFileEntry odd("/d/50% <x> caf\xC3\xA9\t?y", FXLOC, "scan", 12ull);
    odd.SetPseudoPath("/p>q");
    odd.SetCheckSum("c0ffee");
    odd.SetStripLevel(3);
    CCollectFileFileEntry notCounted("/d/what?", FXLOC, "scan", true);
    CCollectFileFolderEntry folder("/d/sub?", FXLOC, "scan", false);

    zutest::CTempDir dir;
    std::string text;
    for (int i = 0; i < 3; ++i) {
        std::string line;
        CZuError e = i == 0 ? f.FormatLine(odd, line) : i == 1 ? f.FormatLine(notCounted, line) : f.FormatLine(folder, line);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // FormatLine gives no line end, so each line gets its line feed here.
        text += line + "\n";
    }
    zutest::WriteFile(dir.File("NumColTot1.kxf"), text);

    CCollectFileReader reader(dir.File("NumColTot1.kxf"));
    ASSERT_FALSE(reader.OpenCollectFile().IsError());
    std::string name;
    ASSERT_FALSE(reader.GetNextLine(name).IsError());
    EXPECT_EQ(name, odd.GetFullPath());
    EXPECT_TRUE(reader.IsCounted());
    EXPECT_FALSE(reader.IsDirectory());
    EXPECT_EQ(reader.GetCurrentItemFileSize(), 12);
    EXPECT_EQ(reader.GetCurrentItemBackupAtPath(), "/b<a>p");
    // The setter added the closing slash, so "/vol" comes back as "/vol/".
    EXPECT_EQ(reader.GetSourceVolumePath(), "/vol/");
    EXPECT_EQ(reader.GetCurrentItemWellKnownFolderMetadata(), "%Desktop%");
    EXPECT_EQ(reader.GetPseudoPath(), "/p>q");
    EXPECT_EQ(reader.GetCurrentItemCheckSum(), "c0ffee");
    EXPECT_EQ(reader.GetStripLevel(), 3u);
    EXPECT_TRUE(reader.IsResetArchiveBit());

    ASSERT_FALSE(reader.GetNextLine(name).IsError());
    EXPECT_EQ(name, "/d/what?");
    EXPECT_FALSE(reader.IsCounted());

    ASSERT_FALSE(reader.GetNextLine(name).IsError());
    EXPECT_EQ(name, "/d/sub?/");
    EXPECT_TRUE(reader.IsCounted());
    EXPECT_TRUE(reader.IsDirectory());
    // 259 is the Win32 code for no more items: three lines were written and the fourth read meets
    // the end.
    EXPECT_TRUE(FXErrorUtil::IsWin32(reader.GetNextLine(name), 259));
}

TEST(StartCharacterLineReadBack, ShortFormReadsBackInItsReaderMode)
{
    zutest::CTempDir dir;
    CStartCharacterCollectLineFormatter bare;
    CStartCharacterCollectLineFormatter deleted(Info(EScanJobType::FILE_SYSTEM), '?', '?', 'D', nullptr);
    std::string bareLine, deletedLine;
    ASSERT_FALSE(bare.FormatLine(CCollectFileFileEntry("/d/what?", FXLOC, "scan", false), bareLine).IsError());
    ASSERT_FALSE(deleted.FormatLine(CCollectFileFolderEntry("/d/gone", FXLOC, "scan", false), deletedLine).IsError());
    zutest::WriteFile(dir.File("bare.kxf"), bareLine + "\n");
    zutest::WriteFile(dir.File("deleted.kxf"), deletedLine + "\n");

    std::string name;
    CCollectFileReader withoutStart(dir.File("bare.kxf"));
    // The bare line has no start characters, so the reader is told before it opens the file; the ?
    // at the end is then part of the name.
    withoutStart.SetHasStartCharacters(false);
    ASSERT_FALSE(withoutStart.OpenCollectFile().IsError());
    ASSERT_FALSE(withoutStart.GetNextLine(name).IsError());
    EXPECT_EQ(name, "/d/what?");

    CCollectFileReader withStart(dir.File("deleted.kxf"));
    ASSERT_FALSE(withStart.OpenCollectFile().IsError());
    ASSERT_FALSE(withStart.GetNextLine(name).IsError());
    EXPECT_EQ(name, "/d/gone/");
    // Follows from the D in the third place of the line.
    EXPECT_TRUE(withStart.IsRecursiveDeletedItem());
}
