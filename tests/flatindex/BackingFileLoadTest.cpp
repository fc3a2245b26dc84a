// Loads of both backing files: the folder tree, block addresses (bit 63 for
// the previous file), flags and the item maps merged from the blocks.
#include "FlatIndexTestSupport.h"
#include "../collect/FlatCollectTestSupport.h"

#include "foundation/FXPath.h"

#include <sys/stat.h>

using fitest::CurrentItems;
using fitest::MakeIndex;
using fitest::Node;
using fitest::PreviousItems;

namespace {

// A row of the load tables. As file is a plain C string, it ends at its first NUL byte; contents
// with a NUL are written separately in the failure test.
struct LoadCase {
    const char* name;
    const char* file;
    // Pairs of (path, expected Node text or, after "=", the item map).
    std::vector<std::pair<std::string, std::string>> expected;
};

// Provides a fresh folder and one check shared by both tables. The flag current selects the
// setter, the loaded question and the item reader together, so a row cannot mix the two views.
class LoadTest : public ::testing::Test {
protected:
    // Loads the case's file as the current or the previous file and checks
    // its expectations.
    void Check(const LoadCase& c, bool current)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so nothing from an earlier case can be read in its
        // place.
        std::string path = dir.File("f" + std::to_string(++m_files) + ".kxf");
        zutest::WriteFile(path, c.file);
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        CZuError e = current ? index->SetCurrentBackingFile(path, nullptr) : index->SetPreviousBackingFile(path, nullptr);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_TRUE(current ? index->IsCurrentBackingFileLoaded() : index->IsPreviousDirChangeLoaded());
        for (const auto& x : c.expected) {
            // The root's key is the empty string. Reading its first character is still defined and
            // gives a NUL, so the root is treated as a folder and not as an item map.
            if (x.first[0] != '=')
                EXPECT_EQ(Node(*index, x.first), x.second) << x.first;
            else if (current)
                EXPECT_EQ(CurrentItems(*index, x.first.substr(1)), x.second) << x.first;
            else
                EXPECT_EQ(PreviousItems(*index, x.first.substr(1)), x.second) << x.first;
        }
        EXPECT_EQ(zutest::ReadFile(path), c.file) << "a load changes nothing in the file";
    }

    zutest::CTempDir dir;
    int m_files = 0;
};

TEST_F(LoadTest, CurrentFileTable)
{
    // Node text is the flags, then one address per block: C for the current file, followed by the
    // position just after the folder line. In the first case "/a/" takes 4 bytes, hence C4; its
    // second folder line starts at 41, hence C45. Blocks merge in that order, so the deletion
    // removes x and the later y replaces the one with an id. In the map of an empty item name, the
    // later record wins in the same way.
    const LoadCase cases[] = {
        {"blocks merge in list order, a deleted item goes, the root is only a parent",
         "/a/\n\tx\n\ty|<FID>0x0000000000000007\n/b/\n\tz\n/a/\n\tx|<D>1\n\tw\n\ty\n",
         {{"/a", "0x2010 C4 C45"}, {"/b", "0x2010 C38"}, {"", "none"}, {"=/a", "w,y"}, {"=/b", "z"}}},
        {"a Version2 header is skipped", "Version2\n/\n\ta\n", {{"", "0x2010 C11"}, {"=", "a"}}},
        {"Version2 after the first folder line is a folder", "/a/\nVersion2\n",
         {{"/a", "0x2010 C4"}, {"/Version2", "0x2010 C13"}}},
        {"carriage returns are line ends", "/a/\r\n\tx\r\n", {{"/a", "0x2010 C5"}, {"=/a", "x"}}},
        {"a deleted folder line marks the subtree", "/a/b/\n/a/b/c/\n\tq\n/a/b/|<D>1\n",
         {{"/a/b", "0x0"}, {"/a/b/c", "0x0"}, {"=/a/b/c", ""}}},
        {"text after || is not read", "/a/||<D>1\n\tx||<D>1\n", {{"/a", "0x2010 C10"}, {"=/a", "x"}}},
        {"names are decoded", "/d%7Cx/\n\ta%25b\n", {{"/d|x", "0x2010 C8"}, {"=/d|x", "a%b"}}},
        {"an empty item name is an item", "/a/\n\t\n\t|<FID>0x0000000000000002\n",
         {{"=/a", "|<FID>0x0000000000000002"}}},
        {"item lines before the first folder line belong to no block", "\tx\n/a/\n\ty\n",
         {{"/a", "0x2010 C7"}, {"=/a", "y"}}},
        {"trailing delimiters name one folder", "/a/b\n\tx\n/a/b/\n\ty\n/a/b//\n\tz\n",
         {{"/a/b", "0x2010 C5 C14 C24"}, {"=/a/b", "x,y,z"}}},
    };
    for (const LoadCase& c : cases) Check(c, true);
}

TEST_F(LoadTest, PreviousFileTable)
{
    // P marks blocks of the previous file; the text shows the position without bit 63. With "/a/",
    // x, "/b/", z and "/a/" the folder lines end at 4, 11 and 18. A deletion clears the flags and
    // blocks gathered so far, so items listed before it are gone from the view.
    const LoadCase cases[] = {
        {"a blank line ends the load", "/a/\n\tx\n\n/b/\n\ty\n", {{"/a", "0x1 P4"}, {"/b", "none"}, {"=/a", "x"}}},
        {"addresses carry bit 63", "/a/\n\tx\n/b/\n\tz\n/a/\n\ty\n",
         {{"/a", "0x1 P4 P18"}, {"/b", "0x1 P11"}, {"=/a", "x,y"}}},
        {"trailing delimiters name one folder", "/a/b\n/a/b/\n/a/b//\n", {{"/a/b", "0x1 P5 P11 P18"}}},
        {"escaped trailing delimiters name the same folder", "/a/b%2F\n/a/b%2F%2F\n", {{"/a/b", "0x1 P8 P19"}}},
        {"a deleted folder line clears the previous view", "/a/\n\tx\n/a/|<D>1\n", {{"/a", "0x0"}, {"=/a", ""}}},
    };
    for (const LoadCase& c : cases) Check(c, false);
}

// What a job killed mid-write leaves at the end of the current file: the
// load mends it, and items added after the load get a folder line of their
// own, so every item is read back under its own name in its own folder.
TEST_F(LoadTest, DamagedEndsOfTheCurrentFileLoseNoItem)
{
    struct SCase {
        const char* name;
        const char* file;
        const char* mended; // the file after the load
        const char* after;  // the file after /a gets n
        // The expected text lists the items by name, not in file order, so n comes before q.
        const char* items;  // of /a, read again from the file
    } cases[] = {
        {"a last line without its line end", "/\n/a/\n\tq", "/\n/a/\n\tq\n", "/\n/a/\n\tq\n/a/\n\tn\n", "n,q"},
        {"a last folder line without its line end", "/\n/a/", "/\n/a/\n", "/\n/a/\n/a/\n\tn\n", "n"},
        {"a blank line at the end", "/\n/a/\n\tq\n\n", "/\n/a/\n\tq\n", "/\n/a/\n\tq\n/a/\n\tn\n", "n,q"},
        {"blank lines and a carriage return at the end", "/\n/a/\n\tq\n\r\n\n\r", "/\n/a/\n\tq\n",
         "/\n/a/\n\tq\n/a/\n\tn\n", "n,q"},
        {"a folder line with no name", "/\n/a/\n\tq\n|F\n\tz\n", "/\n/a/\n\tq\n|F\n\tz\n",
         "/\n/a/\n\tq\n|F\n\tz\n/a/\n\tn\n", "n,q"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("damaged" + std::to_string(++m_files) + ".kxf");
        zutest::WriteFile(path, c.file);
        {
            CPathCacheFlatFileIndexPtr index = MakeIndex();
            ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
            // Compared before anything is added, which shows that the mending is done by the load
            // and not by the first write.
            EXPECT_EQ(zutest::ReadFile(path), c.mended);
            ASSERT_FALSE(index->AddCurrentFolder("/a", FXLOC, "", fitest::FileItems({{"n", 0}}),
                                                 CAncestorItemInfoFactoryPtr())
                             .IsError());
            EXPECT_EQ(zutest::ReadFile(path), c.after);
        }
        CPathCacheFlatFileIndexPtr again = MakeIndex();
        ASSERT_FALSE(again->SetCurrentBackingFile(path, nullptr).IsError());
        EXPECT_EQ(CurrentItems(*again, "/a"), c.items);
        EXPECT_EQ(zutest::ReadFile(path), c.after) << "a sound file is not changed by a load";
    }
}

TEST_F(LoadTest, ABlankLineWithLinesAfterItIsRefusedAndKept)
{
    // The blank line is at offset 7, after the 4 bytes of "/a/" and the 3 of x, and this offset is
    // part of the message. At the end of a file a blank line is trimmed, but here cutting the file
    // would lose "/b" and y.
    const std::string file = "/a/\n\tx\n\n/b/\n\ty\n";
    const std::string path = dir.File("blank.kxf");
    zutest::WriteFile(path, file);
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    CZuError e = index->SetCurrentBackingFile(path, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
    EXPECT_NE(e.AsString().find("Blank line in the backing file"), std::string::npos) << e.AsString();
    EXPECT_NE(e.AsString().find("Offset=7"), std::string::npos) << e.AsString();
    EXPECT_FALSE(index->IsCurrentBackingFileLoaded());
    EXPECT_EQ(zutest::ReadFile(path), file);
}

// A read that reached the end of the file leaves the stream at its end:
// that is no failed write of a call that had nothing to write.
TEST_F(LoadTest, AWrittenFolderWithNoItemsAfterAReadAtTheEndIsNoWriteFailure)
{
    const std::string path = dir.File("eof.kxf");
    zutest::WriteFile(path, "/a/\n\tx\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
    // Reading the items runs to the end of the file, because the only block of "/a" is also the
    // last one. This puts the stream in the state that the next call has to cope with.
    EXPECT_EQ(CurrentItems(*index, "/a"), "x");
    // The folder is already in the file and the item list is empty, so nothing is left to write
    // and the file must stay byte for byte the same.
    CZuError e = index->AddCurrentFolder("/a", FXLOC, "", fitest::FileItems({}), CAncestorItemInfoFactoryPtr());
    EXPECT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(zutest::ReadFile(path), "/a/\n\tx\n");
}

TEST_F(LoadTest, BothFilesShareOneTreeAndStaySeparate)
{
    zutest::WriteFile(dir.File("p.kxf"), "/a/\n\tx\n");
    zutest::WriteFile(dir.File("c.kxf"), "/a/\n\ty\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->LoadFile(dir.File("p.kxf"), nullptr).IsError());
    ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    // The flags are the union of 0x1 for the previous and 0x2010 for the current file. Both blocks
    // are at position 4, and only the mark on the address tells which file to read.
    EXPECT_EQ(Node(*index, "/a"), "0x2011 P4 C4");
    FlatFileItemMapPtr previous;
    FlatFileItemMapPtr current;
    ASSERT_FALSE(index->GetItems("/a", previous, current).IsError());
    EXPECT_EQ(fitest::Items(previous), "x");
    EXPECT_EQ(fitest::Items(current), "y");
}

TEST_F(LoadTest, OptionsChangeWhatIsRead)
{
    // The item m occurs three times: plain, with an id, and plain again. Which of them survives
    // depends on the options, while n%25 shows whether names are decoded and whether items without
    // info are kept.
    zutest::WriteFile(dir.File("p.kxf"), "/a/|<FID>0x0000000000000005\n\tn%25\n\tm\n/a/\n\tm|<FID>0x0000000000000001\n\tm\n");
    {
        SCOPED_TRACE("decode off keeps escapes; avoid-empty keeps an earlier record");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        index->SetDecodePreviousDirChange(false);
        // Items without info are not loaded at all, so n%25 is missing from the map and the last
        // plain m does not replace the one with an id.
        index->SetAvoidLoadingEmptyItemInfo(true);
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        EXPECT_EQ(PreviousItems(*index, "/a"), "m|<FID>0x0000000000000001");
    }
    {
        SCOPED_TRACE("without a parser every item has no record");
        // Built directly and not through MakeIndex, so no parser is set. The names are still read
        // and decoded, and "~" marks an item without a record.
        CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        EXPECT_EQ(PreviousItems(*index, "/a"), "m~,n%~");
    }
    {
        SCOPED_TRACE("close after each use reopens the file for every read");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        index->SetClosePreviousBackingFileAfterEachUse(true);
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        // Apart from reopening the file this is the default behaviour: names are decoded, and the
        // last plain m replaces the one with an id.
        EXPECT_EQ(PreviousItems(*index, "/a"), "m,n%");
    }
}

TEST_F(LoadTest, TheMapperTurnsProxyFoldersIntoHostFolders)
{
    // Overriding one overload hides the others of the same name in the base class; the using lines
    // bring them back into view.
    struct CPrefix : flattest::CStringOnlyMapper {
        using CStringOnlyMapper::MakeHostPathFromProxyPath;
        using CStringOnlyMapper::MakeProxyPathFromHostPath;
        int MakeHostPathFromProxyPath(const std::string& proxy, std::string& host) override
        {
            // Paths outside "/proxy" are handed back unchanged with a negative result. The load
            // does not fail on it and keeps the folder under the path of its line.
            if (!FXString::MatchLeft(proxy, "/proxy")) {
                host = proxy;
                return -2;
            }
            // Drops the 6 characters of "/proxy", so "/proxy/a/" becomes "/host/a/".
            host = "/host" + proxy.substr(6);
            return 0;
        }
        int MakeProxyPathFromHostPath(const std::string& host, std::string& proxy) override
        {
            proxy = host;
            return 0;
        }
    } mapper;
    zutest::WriteFile(dir.File("p.kxf"), "/proxy/a/\n\tx\n/other/\n");
    CPathCacheFlatFileIndexPtr index = MakeIndex();
    ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), &mapper).IsError());
    EXPECT_EQ(PreviousItems(*index, "/host/a"), "x");
    // The position counts bytes of the file and not of the mapped path: 10 for "/proxy/a/", 3 for
    // x and 8 for "/other/" make 21.
    EXPECT_EQ(Node(*index, "/other"), "0x1 P21");
}

TEST_F(LoadTest, FailuresAreReported)
{
    ::mkdir(dir.File("folder.kxf").c_str(), 0700);
    {
        SCOPED_TRACE("a current file that cannot be created");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        // The path is a directory, so it exists but cannot be opened as a file to write to.
        CZuError e = index->SetCurrentBackingFile(dir.File("folder.kxf"), nullptr);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
        EXPECT_NE(e.AsString().find("LoadFromCurrentBackingFile failed"), std::string::npos);
        EXPECT_FALSE(index->IsCurrentBackingFileLoaded());
    }
    {
        SCOPED_TRACE("a missing previous file");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        CZuError e = index->LoadFile(dir.File("missing.kxf"), nullptr);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
        EXPECT_FALSE(index->IsPreviousDirChangeLoaded());
        // The path is remembered even though the load failed.
        EXPECT_EQ(index->GetPreviousBackingFilePath(), dir.File("missing.kxf"));
    }
    {
        SCOPED_TRACE("a previous file that opens but cannot be read is no empty file");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        // A directory can be opened for reading, and only the read fails. Taking that for the end
        // of the file would give an empty index in which everything looks new.
        CZuError e = index->SetPreviousBackingFile(dir.File("folder.kxf"), nullptr);
        EXPECT_TRUE(e.IsError());
        EXPECT_FALSE(index->IsPreviousDirChangeLoaded());
    }
    {
        SCOPED_TRACE("a NUL byte is a damaged file: refused, never a folder cut short");
        // The length is given because the constructor would otherwise stop at the NUL. Nine bytes
        // cover both lines, including the last line feed.
        const std::string folderLine("/a\0b/\n\tx\n", 9);
        for (bool current : {true, false}) {
            zutest::WriteFile(dir.File("nul.kxf"), folderLine);
            CPathCacheFlatFileIndexPtr index = MakeIndex();
            CZuError e = current ? index->SetCurrentBackingFile(dir.File("nul.kxf"), nullptr)
                                 : index->SetPreviousBackingFile(dir.File("nul.kxf"), nullptr);
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
            EXPECT_NE(e.AsString().find("Folder line holds a NUL byte"), std::string::npos) << e.AsString();
            // The load of a current file may mend its end, so it matters that a refused file is
            // left as it was.
            EXPECT_EQ(zutest::ReadFile(dir.File("nul.kxf")), folderLine);
        }
        zutest::WriteFile(dir.File("nulitem.kxf"), std::string("/a/\n\tx\0y\n", 9));
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        CZuError load = index->SetPreviousBackingFile(dir.File("nulitem.kxf"), nullptr);
        // The load succeeds because the damage is in an item line. Those are parsed when the items
        // are asked for, and that is where the error comes up.
        ASSERT_FALSE(load.IsError()) << load.AsString();
        FlatFileItemMapPtr items;
        CZuError e = index->GetPreviousItems("/a", items);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
    }
    {
        SCOPED_TRACE("a missing current file is created empty");
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        // Unlike a missing previous file, which is an error, a missing current file is simply the
        // start of a new one.
        ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("new.kxf"), nullptr).IsError());
        EXPECT_TRUE(FXFile::Exists(dir.File("new.kxf")));
        EXPECT_EQ(zutest::ReadFile(dir.File("new.kxf")), "");
        // An unknown folder gives an empty item list.
        EXPECT_EQ(CurrentItems(*index, "/anything"), "");
    }
}

} // namespace
