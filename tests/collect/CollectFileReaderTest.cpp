/*
 * Writes small collect files and checks what the reader makes of each line. A line has three start
 * characters, a name and then fields split by '|', where a field may be a <KEY> with a value, a
 * '%' text or plain text. GetNextLine returns the name, and the getters describe the line read
 * last, so they have to be asked before the next read. Most fields go back to their defaults with
 * each read, but a few keep their value. Other tests cover byte offsets, seeking, odd lines and
 * the errors for closed, missing or unreadable files.
 */
#include "collect/CollectFileReader.h"

#include "config/PlatformAccessors.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the content to a file of the temporary folder and opens a reader on it.
struct ReaderFixture {
    // The reader is created here but not opened, so a test can look at it or change global
    // settings before Open.
    explicit ReaderFixture(const std::string& content, const std::string& name = "NumColTot1.kxf")
        : path(dir.File(name))
    {
        zutest::WriteFile(path, content);
        reader.reset(new CCollectFileReader(path));
    }
    CZuError Open() { return reader->OpenCollectFile(); }
    // For lines that must parse: an error is reported but the test goes on. Tests that expect an
    // error call GetNextLine themselves.
    std::string Next()
    {
        std::string name;
        CZuError e = reader->GetNextLine(name);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return name;
    }
    // Order matters: path is built from dir, and members are destroyed in reverse, so the reader
    // goes away before its folder does.
    zutest::CTempDir dir;
    std::string path;
    std::unique_ptr<CCollectFileReader> reader;
};

} // namespace

TEST(CollectFileReader, StartCharactersSetTheirFlags)
{
    struct Row {
        const char* line;
        const char* name;
        bool resetArchiveBit, counted, mountPoint, catalog, backupCopy, snap, flrRoot, recursiveDeleted, deleted,
            parent;
        int systemStateType, systemStateMethod;
    };
    const Row rows[] = {
        {"?\?\?/data/a.txt|<FS>10", "/data/a.txt", true, true, false, false, false, false, false, false, false, false, 0, 0},
        {"*?\?/data/a.txt?", "/data/a.txt", false, false, false, false, false, false, false, false, false, false, 0, 0},
        {"?*?/m", "/m", true, true, true, false, false, false, false, false, false, false, 0, 0},
        {"?c?/m", "/m", true, true, false, true, false, false, false, false, false, false, 0, 0},
        {"?b?/m", "/m", true, true, false, false, true, false, false, false, false, false, 0, 0},
        {"?s?/m", "/m", true, true, false, false, false, true, false, false, false, false, 0, 0},
        {"?\?*/m", "/m", true, true, false, false, false, false, true, false, false, false, 0, 0},
        {"?\?D/m", "/m", true, true, false, false, false, false, false, true, false, false, 0, 0},
        {"?\?d/m", "/m", true, true, false, false, false, false, false, false, true, false, 0, 0},
        {"?\?p/m", "/m", true, true, false, false, false, false, false, false, false, true, 0, 0},
        {"12\\/sys/item", "/sys/item", true, true, false, false, false, false, false, false, false, false, 49, 50},
        {"*2\\/sys/item", "/sys/item", false, true, false, false, false, false, false, false, false, false, 0, 50},
        {"1b\\/sys/item", "/sys/item", true, true, false, false, true, false, false, false, false, false, 49, 0},
        {"xyz/odd", "/odd", true, true, false, false, false, false, false, false, false, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        ReaderFixture f(std::string(r.line) + "\n");
        ASSERT_FALSE(f.Open().IsError());
        EXPECT_EQ(f.Next(), r.name);
        const CCollectFileReader& rd = *f.reader;
        EXPECT_EQ(rd.IsResetArchiveBit(), r.resetArchiveBit);
        EXPECT_EQ(rd.IsCounted(), r.counted);
        EXPECT_EQ(rd.IsPathContainsMountPoint(), r.mountPoint);
        EXPECT_EQ(rd.IsCatalogOnly(), r.catalog);
        EXPECT_EQ(rd.IsBackupCopyOnly(), r.backupCopy);
        EXPECT_EQ(rd.IsSnapBackupOnly(), r.snap);
        EXPECT_EQ(rd.IsFLRRoot(), r.flrRoot);
        EXPECT_EQ(rd.IsRecursiveDeletedItem(), r.recursiveDeleted);
        EXPECT_EQ(rd.IsDeletedItem(), r.deleted);
        EXPECT_EQ(rd.IsParentPath(), r.parent);
        EXPECT_EQ(rd.GetSystemStateType(), r.systemStateType);
        EXPECT_EQ(rd.GetSystemStateBackupMethod(), r.systemStateMethod);
        // Both codes are needed, so "*2\" and "1b\" do not count as system state lines.
        EXPECT_EQ(rd.IsSystemStateLine(), r.systemStateType != 0 && r.systemStateMethod != 0);
    }
}

TEST(CollectFileReader, EveryKeySetsItsField)
{
    // One line with many keys at once, some in lower case. <BAP> has a '>' inside its value, so a
    // key must end at the first '>'. The tail holds an unknown key, an empty key and one that is
    // never closed, none of which may fail the line.
    ReaderFixture f(
        "?\?\?/d/f|%wkf|ddb|<BAP>/b<a>p|<TRP>/real|<TPG>guid|<bho>|<DDNE>|<HIB>|<REN>|<TDAB>|<FS>0x10|<FRN>7"
        "|<FABRICATED>|<SRCVOLPATH>/vol/|<MA>|<dir>|<MDATA>/md|<CSUM>abc|<STRIP>010|<PSEUDO>/ps|<PXOFFSET>5"
        "|<PXSIZE>6|<AB>|<CPUSH>|<ACCESS>|<ADHOC>|<FEI>010|<FEN>010|<FES>12|<LWTIME>100|<LATIME>200|<CTIME>300"
        "|<VG>v1|<NEW>|<CONTENT_BACKUP>|<UNEW>|<DEL>|<REP>|<FILE>|<DEPTH>3|<DPtim>x|<DPloc>y|<DPrsn>|<SEQUENCE>4"
        "|<ZZZ>ignored|<>|<broken\n");
    ASSERT_FALSE(f.Open().IsError());
    // Installed before the read, because the message about the unclosed key is written while the
    // line is parsed.
    zutest::CCaptureLog log(0);
    EXPECT_EQ(f.Next(), "/d/f");
    const CCollectFileReader& r = *f.reader;
    EXPECT_EQ(r.GetCurrentItemWellKnownFolderMetadata(), "%wkf");
    EXPECT_EQ(r.GetCurrentItemDDBMetadata(), "ddb");
    EXPECT_EQ(r.GetCurrentItemBackupAtPath(), "/b<a>p");
    EXPECT_EQ(r.GetCurrentItemTramoRealPath(), "/real");
    EXPECT_EQ(r.GetCurrentItemTramoParentGUID(), "guid");
    EXPECT_TRUE(r.BackupHeaderOnly());
    EXPECT_TRUE(r.DirDoesNotExist());
    EXPECT_TRUE(r.IsTzHdrHideInBrowse());
    EXPECT_TRUE(r.IsTzHdrRename());
    EXPECT_TRUE(r.IsTramoRenameItem());
    EXPECT_TRUE(r.IsTramoDeleteAfterBackup());
    // The prefix selects the number base for this key, so 0x10 gives 16.
    EXPECT_EQ(r.GetCurrentItemFileSize(), 16);
    EXPECT_EQ(r.GetCurrentItemFileId(), 7);
    EXPECT_TRUE(r.IsAffinityFabricated());
    EXPECT_EQ(r.GetSourceVolumePath(), "/vol/");
    EXPECT_TRUE(r.IsMigrationAssistantPath());
    EXPECT_TRUE(r.IsDirectory());
    EXPECT_EQ(r.GetMetadatafile(), "/md");
    EXPECT_EQ(r.GetCurrentItemCheckSum(), "abc");
    // A leading zero means octal here, so 010 gives 8.
    EXPECT_EQ(r.GetStripLevel(), 8u);
    EXPECT_EQ(r.GetPseudoPath(), "/ps");
    EXPECT_EQ(r.GetPxDataOffset(), 5);
    EXPECT_EQ(r.GetPxDataSize(), 6);
    EXPECT_TRUE(r.IsResetArchiveBit());
    EXPECT_TRUE(r.IsContentPush());
    EXPECT_TRUE(r.IsSelectedForAccess());
    EXPECT_TRUE(r.IsAdhocItem());
    // Unlike <STRIP>, the extent keys are read as decimal, so the same text 010 gives 10.
    EXPECT_EQ(r.GetFileExtentItemType(), 10u);
    EXPECT_EQ(r.GetNumOfFileExtents(), 10u);
    EXPECT_EQ(r.GetFileExtentSize(), 12u);
    unsigned long long u = 0;
    long long s = 0;
    EXPECT_TRUE(r.GetLastWriteTime(u));
    EXPECT_EQ(u, 100u);
    EXPECT_TRUE(r.GetLastAccessTime(u));
    EXPECT_EQ(u, 200u);
    EXPECT_TRUE(r.GetLastChangeTime(s));
    EXPECT_EQ(s, 300);
    EXPECT_EQ(r.GetVersionGuid(), "v1");
    EXPECT_TRUE(r.IsTramoNewItem());
    EXPECT_TRUE(r.IsTramoModifiedItem());
    EXPECT_TRUE(r.IsTramoMovedUnderNewFolderItem());
    EXPECT_TRUE(r.IsTramoDeletedItem());
    EXPECT_TRUE(r.IsTramoReplacedItem());
    EXPECT_TRUE(log.Writer().Contains(
        "Skipping metadata [<broken] because it starts with '<' but does not have a closing '>'"));
}

TEST(CollectFileReader, LineFieldsResetWhileSomeKeysKeepTheirValue)
{
    // The second line has no keys, so whatever is still set after it was carried over from the
    // first.
    ReaderFixture f("?\?\?/a|<FRN>7|<FS>5|<FEI>1|<FEN>2|<FES>3|<VG>g|<LWTIME>9|<DIR>|<CSUM>c\n"
                    "?\?\?/b\n");
    ASSERT_FALSE(f.Open().IsError());
    const CCollectFileReader& r = *f.reader;
    unsigned long long t = 0;
    // Before any line sets a time the getter returns false, which tells a missing time from a time
    // of 0.
    EXPECT_FALSE(r.GetLastWriteTime(t));
    EXPECT_TRUE(r.IsCounted());
    f.Next();
    f.Next();
    // File id, extent values, version guid and write time outlive their line. A caller cannot take
    // them as proof that the current line had these keys.
    EXPECT_EQ(r.GetCurrentItemFileId(), 7);
    EXPECT_EQ(r.GetFileExtentItemType(), 1u);
    EXPECT_EQ(r.GetNumOfFileExtents(), 2u);
    EXPECT_EQ(r.GetFileExtentSize(), 3u);
    EXPECT_EQ(r.GetVersionGuid(), "g");
    EXPECT_TRUE(r.GetLastWriteTime(t));
    EXPECT_EQ(t, 9u);
    // Size, directory flag and checksum belong to one line and are cleared by the next.
    EXPECT_EQ(r.GetCurrentItemFileSize(), 0);
    EXPECT_FALSE(r.IsDirectory());
    EXPECT_EQ(r.GetCurrentItemCheckSum(), "");
}

// Every field with a reset value is back at it on the next line, whichever
// way that line ends (no keys, a line too short, a legal-hold line), and a
// line that carries a key again gets that line's value.
TEST(CollectFileReader, EveryLineFieldIsResetOnTheNextLine)
{
    // The start characters "*cd" and the '?' after the name move the flags away from their
    // defaults too, so a reset that misses one of them shows up.
    const std::string everyKey =
        "*cd/d/f?|%wkf|ddb|<BAP>/bap|<TRP>/real|<TPG>guid|<BHO>|<DDNE>|<HIB>|<REN>|<TDAB>|<FS>5|<FABRICATED>"
        "|<SRCVOLPATH>/vol/|<MA>|<DIR>|<MDATA>/md|<CSUM>abc|<STRIP>2|<PSEUDO>/ps|<PXOFFSET>5|<PXSIZE>6|<CPUSH>"
        "|<ACCESS>|<ADHOC>|<NEW>|<CONTENT_BACKUP>|<UNEW>|<DEL>|<REP>\n";
    // A fully set line stands before each kind of line under test, so each one has something to
    // clear. The last two lines set the same keys in a row: /h changes the folder text, the plain
    // text, <BAP> and <FS>, but repeats <SRCVOLPATH>.
    ReaderFixture f(everyKey + "?\?\?/e\n" + everyKey + "?x\n" + everyKey + "|hold\n" + everyKey + "12\\/s\n" +
                    "?\?\?/g|%wkf|ddb|<BAP>/bap|<SRCVOLPATH>/vol/|<FS>5\n" +
                    "?\?\?/h|%w2|d2|<BAP>/b2|<SRCVOLPATH>/vol/|<FS>7\n");
    ASSERT_FALSE(f.Open().IsError());
    const CCollectFileReader& r = *f.reader;
    auto expectReset = [&r]() {
        EXPECT_EQ(r.GetCurrentItemWellKnownFolderMetadata(), "");
        EXPECT_EQ(r.GetCurrentItemDDBMetadata(), "");
        EXPECT_EQ(r.GetCurrentItemBackupAtPath(), "");
        EXPECT_EQ(r.GetCurrentItemTramoRealPath(), "");
        EXPECT_EQ(r.GetCurrentItemTramoParentGUID(), "");
        EXPECT_EQ(r.GetSourceVolumePath(), "");
        EXPECT_EQ(r.GetMetadatafile(), "");
        EXPECT_EQ(r.GetCurrentItemCheckSum(), "");
        EXPECT_EQ(r.GetPseudoPath(), "");
        EXPECT_EQ(r.GetCurrentItemFileSize(), 0);
        EXPECT_EQ(r.GetStripLevel(), 0u);
        EXPECT_EQ(r.GetPxDataOffset(), 0);
        EXPECT_EQ(r.GetPxDataSize(), 0);
        // The flags are joined into one check, so a failure says that some flag stayed set but not
        // which one.
        EXPECT_FALSE(r.BackupHeaderOnly() || r.DirDoesNotExist() || r.IsTzHdrHideInBrowse() || r.IsTzHdrRename() ||
                     r.IsTramoRenameItem() || r.IsTramoDeleteAfterBackup() || r.IsAffinityFabricated() ||
                     r.IsMigrationAssistantPath() || r.IsDirectory() || r.IsContentPush() || r.IsSelectedForAccess() ||
                     r.IsAdhocItem() || r.IsTramoNewItem() || r.IsTramoModifiedItem() ||
                     r.IsTramoMovedUnderNewFolderItem() || r.IsTramoDeletedItem() || r.IsTramoReplacedItem());
        EXPECT_FALSE(r.IsCatalogOnly() || r.IsDeletedItem() || r.IsBackslashLine());
        EXPECT_TRUE(r.IsResetArchiveBit());
        // The default is true here, as for the archive bit, so clearing these two to false would
        // be wrong.
        EXPECT_TRUE(r.IsCounted());
    };
    std::string name;
    EXPECT_EQ(f.Next(), "/d/f");
    EXPECT_TRUE(r.IsCatalogOnly() && r.IsDeletedItem() && r.IsTramoReplacedItem());
    EXPECT_FALSE(r.IsCounted() || r.IsResetArchiveBit());
    EXPECT_EQ(f.Next(), "/e");
    expectReset();
    f.Next();
    // "?x" is shorter than the three start characters. The read fails, but the fields of the line
    // before must be gone all the same.
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 13));
    expectReset();
    f.Next();
    // A line that begins with '|' is a legal-hold line; its text comes back without the bar.
    EXPECT_EQ(f.Next(), "hold");
    EXPECT_TRUE(r.IsLegalHoldLine());
    expectReset();
    f.Next();
    EXPECT_EQ(f.Next(), "/s");
    EXPECT_FALSE(r.IsLegalHoldLine());
    EXPECT_EQ(r.GetSystemStateType(), 49);
    EXPECT_EQ(f.Next(), "/g");
    // The codes from "12\" must not leak into the next ordinary line.
    EXPECT_EQ(r.GetSystemStateType(), 0);
    EXPECT_EQ(r.GetCurrentItemBackupAtPath(), "/bap");
    EXPECT_EQ(f.Next(), "/h");
    EXPECT_EQ(r.GetCurrentItemWellKnownFolderMetadata(), "%w2");
    EXPECT_EQ(r.GetCurrentItemDDBMetadata(), "d2");
    EXPECT_EQ(r.GetCurrentItemBackupAtPath(), "/b2");
    // The value equals that of the line before, yet it has to be present again after the reset in
    // between.
    EXPECT_EQ(r.GetSourceVolumePath(), "/vol/");
    EXPECT_EQ(r.GetCurrentItemFileSize(), 7);
    // Reaching the end also clears the fields, so the last item's data does not linger.
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 259));
    expectReset();
}

TEST(CollectFileReader, FieldSplitting)
{
    struct Row {
        const char* line;
        const char* name;
        bool directory;
        long long size;
        const char* wkf;
        const char* ddb;
    };
    // An empty field ends the parsing, so the <FS> after "||" is not seen and the size stays 0. A
    // '%' field and a plain field each keep the last value given. A '|' among the three start
    // characters is not a separator, as "?|?/n" shows. An unclosed key is skipped without losing
    // the fields behind it, and unknown keys of 15 or 17 letters are passed over.
    const Row rows[] = {
        {"?\?\?/d|<DIR>||<FS>9", "/d", true, 0, "", ""},
        {"?\?\?/a b|c|<FS>1", "/a b", false, 1, "", "c"},
        {"?\?\?/x||y|<FS>1", "/x", false, 0, "", ""},
        {"?\?\?/p|%one|two|%three|four", "/p", false, 0, "%three", "four"},
        {"?\?\?/e|", "/e", false, 0, "", ""},
        {"?\?\?|<DIR>", "", true, 0, "", ""},
        {"?|?/n|<FS>2", "/n", false, 2, "", ""},
        {"?\?\?/q|<FS|<DIR>", "/q", true, 0, "", ""},
        {"?\?\?/c|<dir>|<fS>5", "/c", true, 5, "", ""},
        {"?\?\?/k|<ABCDEFGHIJKLMNO>1|<ABCDEFGHIJKLMNOPQ>2|<FS>3", "/k", false, 3, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        ReaderFixture f(std::string(r.line) + "\n");
        ASSERT_FALSE(f.Open().IsError());
        EXPECT_EQ(f.Next(), r.name);
        EXPECT_EQ(f.reader->IsDirectory(), r.directory);
        EXPECT_EQ(f.reader->GetCurrentItemFileSize(), r.size);
        EXPECT_EQ(f.reader->GetCurrentItemWellKnownFolderMetadata(), r.wkf);
        EXPECT_EQ(f.reader->GetCurrentItemDDBMetadata(), r.ddb);
    }

    // More fields than a line usually has.
    std::string many = "?\?\?/m";
    // Forty plain fields, f0 to f39, each replace the one before, so f39 remains. The keys after
    // them must still be found.
    for (int i = 0; i < 40; ++i) many += "|f" + std::to_string(i);
    ReaderFixture f(many + "|<FS>4|<DIR>\n");
    ASSERT_FALSE(f.Open().IsError());
    EXPECT_EQ(f.Next(), "/m");
    EXPECT_EQ(f.reader->GetCurrentItemDDBMetadata(), "f39");
    EXPECT_EQ(f.reader->GetCurrentItemFileSize(), 4);
    EXPECT_TRUE(f.reader->IsDirectory());
}

// The line has no escape: the not-counted mark and the star number cannot be
// told from the end of a real name. The reader keeps the stored format.
TEST(CollectFileReader, AmbiguousNameEndingsKeepTheStoredMeaning)
{
    ReaderFixture f("?\?\?/why?|<FILE>\n"
                    "?\?\?/why?\?|<FILE>\n"
                    "?\?\?/d/f*2|<FILE>\n"
                    "?\?\?/d/f?*2|<FILE>\n");
    ASSERT_FALSE(f.Open().IsError());
    EXPECT_EQ(f.Next(), "/why");
    EXPECT_FALSE(f.reader->IsCounted());
    // Only one '?' is taken off the end, so the second stays part of the name.
    EXPECT_EQ(f.Next(), "/why?");
    EXPECT_FALSE(f.reader->IsCounted());
    EXPECT_EQ(f.Next(), "/d/f*2");
    EXPECT_TRUE(f.reader->IsCounted());
    // The '?' is not the last character here, so it stays in the name and the item is counted.
    EXPECT_EQ(f.Next(), "/d/f?*2");
    EXPECT_TRUE(f.reader->IsCounted());
}

TEST(CollectFileReader, SpecialLines)
{
    // The lines take 9, 2, 1 and 3 bytes, so "ab" starts at offset 12 and the line after it at 15.
    ReaderFixture f("|hold me\n\\\n\nab\n?\?\?/after\n");
    ASSERT_FALSE(f.Open().IsError());
    const CCollectFileReader& r = *f.reader;
    EXPECT_EQ(f.Next(), "hold me");
    EXPECT_TRUE(r.IsLegalHoldLine());
    // The text of a legal-hold line is handed out by GetNextLine only; the current item name stays
    // empty.
    EXPECT_EQ(r.GetCurrentItemName(), "");
    EXPECT_EQ(f.Next(), "\\");
    EXPECT_TRUE(r.IsBackslashLine());
    EXPECT_FALSE(r.IsLegalHoldLine());
    // An empty line is no error, although it too is shorter than the start characters.
    EXPECT_EQ(f.Next(), "");
    std::string name = "before";
    CZuError e = f.reader->GetNextLine(name);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_NE(e.AsString().find("ParseStartCharacters failed"), std::string::npos);
    EXPECT_NE(e.GetMessage().find("processed entry=[ab], entry as read from collect file=[ab\n], this entry starts "
                                  "at offset=[12], current offset in file stream=[15]"),
              std::string::npos)
        << e.GetMessage();
    // A line that fails to parse still hands out its text and is consumed, so the next read goes
    // on with the line after it.
    EXPECT_EQ(name, "ab");
    EXPECT_EQ(f.Next(), "/after");
    EXPECT_EQ(r.GetCurrentItemPosition(), 15);
}

TEST(CollectFileReader, WithoutStartCharactersAndInPhantomFiles)
{
    {
        ReaderFixture f("?\?\?/a?|<DIR>\n|x\n");
        ASSERT_FALSE(f.Open().IsError());
        // With start characters off, the whole text up to the first '|' is the name. The marks at
        // both ends stay in it and lose their meaning, but the fields are still parsed.
        f.reader->SetHasStartCharacters(false);
        EXPECT_EQ(f.Next(), "?\?\?/a?");
        EXPECT_TRUE(f.reader->IsCounted());
        EXPECT_TRUE(f.reader->IsDirectory());
        // The leading '|' now only ends an empty name, so "x" becomes a plain field and the line
        // is no legal hold.
        EXPECT_EQ(f.Next(), "");
        EXPECT_FALSE(f.reader->IsLegalHoldLine());
        EXPECT_EQ(f.reader->GetCurrentItemDDBMetadata(), "x");
    }
    // The file name decides, in any case of letters, and it has to end the path: with ".bak" added
    // the leading backslash is kept. A line that is just a backslash stays whole in both kinds of
    // file.
    for (const char* name : {"phantomCollect.kxf", "PHANTOMCOLLECT.KXF", "phantomCollect.kxf.bak"}) {
        SCOPED_TRACE(name);
        ReaderFixture f("\\/data/x\n\\\n", name);
        ASSERT_FALSE(f.Open().IsError());
        f.reader->SetHasStartCharacters(false);
        bool phantom = std::string(name).find(".bak") == std::string::npos;
        EXPECT_EQ(f.Next(), phantom ? "/data/x" : "\\/data/x");
        EXPECT_EQ(f.Next(), "\\");
    }
}

TEST(CollectFileReader, JobResultsPlaceholderIsReplacedInNames)
{
    zutest::CScopedSettings settings;
    // The two settings are linked by the client name: the first gives "client1", and the second is
    // looked up under it.
    settings.Set("Focus", "sClientName", "client1").Set("JobResultsDirectory", "client1", "/new/jr");
    const std::string content = "?\?\?/x|<JR>/old/jr\n?\?\?/old/jr/a|<JR>/old/jr\n?\?\?/old/jr/b\n";
    {
        ReaderFixture f(content);
        ASSERT_FALSE(f.Open().IsError());
        EXPECT_EQ(f.Next(), "/x");
        EXPECT_EQ(f.Next(), "/new/jr/a");
        // This line has no <JR> key, so the old folder is remembered from an earlier line.
        EXPECT_EQ(f.Next(), "/new/jr/b");
    }
    // The flag is set only while the reader is constructed. The old path that comes back later
    // shows that the reader takes the flag at that point, and clearing it at once keeps other
    // tests unaffected.
    KXPI_Focus::IsAServer = true;
    ReaderFixture f(content);
    KXPI_Focus::IsAServer = false;
    ASSERT_FALSE(f.Open().IsError());
    f.Next();
    EXPECT_EQ(f.Next(), "/old/jr/a");
}

TEST(CollectFileReader, OffsetsLineEndsAndEndOfFile)
{
    // The first line takes 7 bytes with its "\r\n", the second 6 and the last 5 without a line
    // feed, so the lines start at 0, 7 and 13 and the file ends at 18.
    ReaderFixture f("?\?\?/a\r\n?\?\?/b\n?\?\?/c");
    const CCollectFileReader& r = *f.reader;
    std::string name;
    EXPECT_FALSE(r.IsOpen());
    ASSERT_FALSE(f.Open().IsError());
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(f.Next(), "/a");
    // The original line keeps its line end, though the name has lost both characters.
    EXPECT_EQ(r.GetCurrentOriginalLine(), "?\?\?/a\r\n");
    EXPECT_EQ(r.GetCurrentItemPosition(), 0);
    EXPECT_EQ(r.GetCurrentPosition(), 7);
    EXPECT_EQ(f.Next(), "/b");
    EXPECT_EQ(r.GetCurrentItemPosition(), 7);
    EXPECT_FALSE(r.IsEndOfFile());
    EXPECT_EQ(f.Next(), "/c");
    // The last line has no line feed, so reading it already meets the end, and only the read after
    // it fails.
    EXPECT_TRUE(r.IsEndOfFile());
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 259));
    // The failed read moves the item position to the end of the file.
    EXPECT_EQ(r.GetCurrentItemPosition(), 18);

    ASSERT_FALSE(f.reader->MoveToPosition(7).IsError());
    EXPECT_FALSE(r.IsEndOfFile());
    EXPECT_EQ(f.Next(), "/b");
    // After a read the item position is the start of that line, so seeking there reads the same
    // line again.
    ASSERT_FALSE(f.reader->MoveToPosition(r.GetCurrentItemPosition()).IsError());
    EXPECT_EQ(f.Next(), "/b");
    ASSERT_FALSE(f.reader->MoveToPosition(9).IsError());
    EXPECT_EQ(f.Next(), "");  // "?/b": the start characters swallow the name
    // Seeking past the end succeeds; the next read is what reports it.
    ASSERT_FALSE(f.reader->MoveToPosition(1000).IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 259));

    // A peeked byte moves the stream but neither offset.
    ASSERT_FALSE(f.reader->MoveToPosition(0).IsError());
    EXPECT_EQ(f.reader->GetNextCharacter(), '?');
    EXPECT_EQ(f.Next(), "a");
    EXPECT_EQ(r.GetCurrentItemPosition(), 0);
    EXPECT_EQ(f.Next(), "/b");
    // Only 6 of the first line's 7 bytes were left to read, yet the next line is reported at its
    // true offset.
    EXPECT_EQ(r.GetCurrentItemPosition(), 7);
}

TEST(CollectFileReader, EmptyFile)
{
    ReaderFixture f("");
    ASSERT_FALSE(f.Open().IsError());
    std::string name;
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 259));
    EXPECT_TRUE(f.reader->IsEndOfFile());
    EXPECT_EQ(f.reader->GetCurrentItemPosition(), 0);
    // Reaching the end is returned by GetNextLine but is not kept as a read error.
    EXPECT_FALSE(f.reader->GetFileReadError().IsError());
}

// A line longer than any buffer comes back as one item, and the offsets of the
// lines after it stay right.
TEST(CollectFileReader, LongLinesAreReadWhole)
{
    // Longer than the old line buffer, and than several of the reader's blocks.
    for (size_t length : {70000, 300000}) {
        SCOPED_TRACE(length);
        const std::string longName = "/" + std::string(length, 'x');
        ReaderFixture f("?\?\?/first\n?\?\?" + longName + "|<FS>3\n?\?\?/next\n");
        ASSERT_FALSE(f.Open().IsError());
        EXPECT_EQ(f.Next(), "/first");
        EXPECT_EQ(f.Next(), longName);
        EXPECT_EQ(f.reader->GetCurrentItemFileSize(), 3);
        EXPECT_EQ(f.Next(), "/next");
        // The first line is 10 bytes. The long one has 3 start characters, the name, 6 bytes of
        // "|<FS>3" and a line feed, so for 70000 the last line starts at 70021.
        EXPECT_EQ(f.reader->GetCurrentItemPosition(), static_cast<long long>(10 + 3 + longName.size() + 6 + 1));
        std::string name;
        EXPECT_TRUE(FXErrorUtil::IsWin32(f.reader->GetNextLine(name), 259));
    }
}

TEST(CollectFileReader, NulByteEndsTheText)
{
    // The length is given because a std::string built from the plain literal would stop at the NUL
    // byte.
    ReaderFixture f(std::string("?\?\?/a\0junk|<DIR>\n?\?\?/b\n", 23));
    ASSERT_FALSE(f.Open().IsError());
    EXPECT_EQ(f.Next(), "/a");
    EXPECT_FALSE(f.reader->IsDirectory());
    EXPECT_EQ(f.Next(), "/b");
    // The text ends at the NUL, but the line is consumed up to its line feed, 17 bytes in all.
    EXPECT_EQ(f.reader->GetCurrentItemPosition(), 17);
}

TEST(CollectFileReader, FailuresOfAClosedOrMissingFile)
{
    zutest::CTempDir dir;
    CCollectFileReader r(dir.File("missing.kxf"));
    std::string name = "kept";
    CZuError e = r.GetNextLine(name);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 6));
    EXPECT_EQ(e.GetMessage(), "File not open");
    // A closed reader leaves the caller's string alone, unlike a parse failure, which fills it
    // with the line.
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(FXErrorUtil::IsWin32(r.MoveToPosition(0), 6));
    // Before opening, the queries give neutral answers rather than errors: no end, no file error,
    // offset 0 and -1 as the character.
    EXPECT_FALSE(r.IsEndOfFile());
    EXPECT_FALSE(r.IsFileError());
    EXPECT_EQ(r.GetCurrentPosition(), 0);
    EXPECT_EQ(r.GetNextCharacter(), -1);
    e = r.OpenCollectFile();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(e.AsString().find("kxfopen failed, FileName=["), std::string::npos);
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetCollectFileName(), dir.File("missing.kxf"));
}

TEST(CollectFileReader, ReadErrorIsKept)
{
    // Reading a folder fails with EISDIR on the first read.
    zutest::CTempDir dir;
    CCollectFileReader r(dir.Path());
    // Opening a folder for reading succeeds, so the error can only appear with the first read.
    ASSERT_FALSE(r.OpenCollectFile().IsError());
    std::string name;
    CZuError e = r.GetNextLine(name);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    // The same error stays available after the call, so a caller can tell a broken read from a
    // normal end of file.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(r.GetFileReadError(), EISDIR));
    EXPECT_EQ(r.GetFileReadError().GetMessage(), "Failed to read collect file");
}
