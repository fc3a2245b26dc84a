/*
 * Checks the restart map, which gives each collect file path a numeric id and a restart offset and
 * keeps them in a text file in the job folder. Init either starts a new map or loads the existing
 * one; adding, updating and removing then work on the entries in memory, and only FlushToFile
 * writes them out. The tests run this cycle in temporary folders and compare ids, offsets and
 * exact file bytes. They also cover damaged files, failing writes and the older version 0 format,
 * whose ids come from the numbers in the file names.
 */
#include "collectset/RestartMapFileHandler.h"

#include "CollectSetTestUtil.h"

#include "foundation/FXPath.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <tuple>
#include <sys/stat.h>

namespace {

// The id is the first member of the pair, the path and offset are in the second.
typedef std::vector<std::pair<unsigned int, CRestartMapFileEntry> > Entries;

// A fixture of hex bytes: "#" lines are comments, whitespace is ignored.
std::string ReadHexFixture(const std::string& name)
{
    // Each word is read as one base-16 byte, so "0a 41" gives a line feed and an A. A comment
    // needs its "#" in the first column; after leading blanks it would be parsed as data.
    std::istringstream in(zutest::ReadFile(zutest::FixturePath("collectset/" + name)));
    std::string bytes, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) bytes += static_cast<char>(strtoul(word.c_str(), nullptr, 16));
    }
    return bytes;
}

// The check is not fatal: on an error the test is marked as failed, but the caller still gets
// whatever was filled in.
Entries EntriesOf(CRestartMapFileHandler& h)
{
    Entries out;
    EXPECT_FALSE(h.PopulateEntries(out).IsError());
    return out;
}

// Compares ids, paths and offsets by position, so the order of the entries is part of what is
// expected.
void ExpectEntries(CRestartMapFileHandler& h, const std::vector<std::tuple<unsigned, std::string, long long> >& expected)
{
    Entries got = EntriesOf(h);
    // A size mismatch must end the helper here, since the loop indexes both lists. It returns only
    // from the helper; the calling test goes on.
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::get<0>(expected[i]), got[i].first);
        EXPECT_EQ(std::get<1>(expected[i]), got[i].second.m_strCollectFilePath);
        EXPECT_EQ(std::get<2>(expected[i]), got[i].second.m_llRestartOffset);
    }
}

// Returns the id of the new entry, or of the one already there for that path. It starts at 999 so
// that an id left unset is not mistaken for the valid id 0.
unsigned int Add(CRestartMapFileHandler& h, const std::string& path, long long offset = -1)
{
    unsigned int id = 999;
    EXPECT_FALSE(h.AddEntryIfNotExist(CRestartMapFileEntry(path, offset), id).IsError());
    return id;
}

bool Contains(const CZuError& e, const std::string& text) { return e.AsString().find(text) != std::string::npos; }

TEST(RestartMapFileHandler, FlushWritesTheVersion1BytesAndReadsThemBack)
{
    zutest::CTempDir dir;
    CRestartMapFileHandler h;
    // The second argument selects the file name, CollectMap_Tot.kxf for true and
    // CollectMap_lnc.kxf for false. The third one selects a new map for true and loading the
    // existing file for false.
    ASSERT_FALSE(h.Init(dir.Path(), true, true).IsError());
    EXPECT_EQ(dir.File("CollectMap_Tot.kxf"), h.GetRestartMapFilePath());
    // Starting a new map leaves no file behind; it appears with the first flush, even when there
    // are no entries to write.
    EXPECT_FALSE(FXFile::Exists(h.GetRestartMapFilePath()));

    ASSERT_FALSE(h.FlushToFile().IsError());
    EXPECT_EQ(ReadHexFixture("restart_map_v1_empty.hex"), zutest::ReadFile(h.GetRestartMapFilePath()));
    CRestartMapFileHandler empty;
    ASSERT_FALSE(empty.Init(dir.Path(), true, false).IsError());
    EXPECT_TRUE(EntriesOf(empty).empty());

    EXPECT_EQ(0u, Add(h, "/jobs/J7/NumColTot1.kxf", 512));
    EXPECT_EQ(1u, Add(h, "/jobs/J7/NumColTot2.kxf"));
    ASSERT_FALSE(h.FlushToFile().IsError());
    EXPECT_EQ(ReadHexFixture("restart_map_v1_two_entries.hex"), zutest::ReadFile(h.GetRestartMapFilePath()));
    // The content goes through a file with the suffix .tmp, which must be gone once the flush has
    // succeeded.
    EXPECT_FALSE(FXFile::Exists(h.GetRestartMapFilePath() + ".tmp"));

    CRestartMapFileHandler back;
    ASSERT_FALSE(back.Init(dir.Path(), true, false).IsError());
    ExpectEntries(back, {{0, "/jobs/J7/NumColTot1.kxf", 512}, {1, "/jobs/J7/NumColTot2.kxf", -1}});

    CRestartMapFileHandler incremental;
    ASSERT_FALSE(incremental.Init(dir.Path(), false, true).IsError());
    EXPECT_EQ(dir.File("CollectMap_lnc.kxf"), incremental.GetRestartMapFilePath());
}

TEST(RestartMapFileHandler, FailedFlushLeavesThePreviousMapWhole)
{
    zutest::CTempDir dir;
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init(dir.Path(), true, true).IsError());
    Add(h, "/jobs/J7/NumColTot1.kxf", 512);
    Add(h, "/jobs/J7/NumColTot2.kxf");
    ASSERT_FALSE(h.FlushToFile().IsError());
    const std::string before = zutest::ReadFile(h.GetRestartMapFilePath());

    // The temporary file cannot be made: the new content cannot be written.
    Add(h, "/jobs/J7/NumColTot3.kxf");
    // Declared outside the block so that the error outlives the injected fault, which ends with
    // the block, before the map is read back.
    CZuError e;
    {
        zutest::CScopedWorkFileFault denied(EWorkFileStep::Open, 1, EACCES);
        e = h.FlushToFile();
    }
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(Contains(e, "Error in writing the entries in restart map file [" + h.GetRestartMapFilePath() + "]"));
    EXPECT_EQ(before, zutest::ReadFile(h.GetRestartMapFilePath()));

    // These two steps fail later than the open, but still before the new file has taken the place
    // of the old one. The old bytes must therefore remain, and the caller must see the EIO itself.
    for (EWorkFileStep step : {EWorkFileStep::Sync, EWorkFileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        zutest::CScopedWorkFileFault fault(step, 1, EIO);
        e = h.FlushToFile();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_EQ(before, zutest::ReadFile(h.GetRestartMapFilePath()));
    }

    // A path that its line could not carry whole is refused before anything
    // is written: the map on disk stays the last good one, and loads.
    const struct {
        const char* name;
        // This has to be a std::string, because the NUL row is built with an explicit length: 12
        // bytes before the NUL, the NUL, and 8 after it make 21. As a C string the path would end
        // at "bad".
        std::string path;
    } unwritable[] = {
        {"line feed", "/jobs/J7/bad\nname.kxf"},
        {"carriage return", "/jobs/J7/bad\rname.kxf"},
        {"NUL", std::string("/jobs/J7/bad\0name.kxf", 21)},
    };
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.name);
        // Adding accepts such a path; it is the flush that refuses it. The entry therefore blocks
        // each later flush until it is removed, which the end of the loop does so that the next
        // row is tested on its own.
        Add(h, c.path);
        e = h.FlushToFile();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
        EXPECT_EQ(before, zutest::ReadFile(h.GetRestartMapFilePath()));
        CRestartMapFileHandler next;
        EXPECT_FALSE(next.Init(dir.Path(), true, false).IsError());
        ASSERT_FALSE(h.RemoveEntry(c.path).IsError());
    }
}

TEST(RestartMapFileHandler, CreateNewRemovesTheOldMapOrFails)
{
    zutest::CTempDir dir;
    // A map that would load with one entry, so an empty handler after Init shows that the old
    // content was not read.
    zutest::WriteFile(dir.File("CollectMap_Tot.kxf"), "!!!VERSION=1 \n/old\\/\\/7 \n!!!RECS_COUNT=1 \n");
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init(dir.Path(), true, true).IsError());
    EXPECT_TRUE(EntriesOf(h).empty());
    EXPECT_FALSE(FXFile::Exists(dir.File("CollectMap_Tot.kxf")));

    // An old map that cannot be removed must not stay behind unnoticed.
    ASSERT_EQ(0, mkdir(dir.File("CollectMap_lnc.kxf").c_str(), 0700));
    // A directory that is not empty stands where the map file should be, and neither unlink nor
    // rmdir can remove it.
    zutest::WriteFile(dir.File("CollectMap_lnc.kxf/x"), "x");
    CZuError e = h.Init(dir.Path(), false, true);
    ASSERT_TRUE(e.IsError());
    EXPECT_EQ(EZuErrorFamily::ErrNo, e.GetFamily());
    EXPECT_TRUE(Contains(e, "Failed to remove restart map file [" + dir.File("CollectMap_lnc.kxf") + "]"));
}

TEST(RestartMapFileHandler, LoadRefusesBadFiles)
{
    const std::string sep = "\\/\\/";
    // 4294967297 is 2 to the power of 32 plus 1: cut to 32 bits it would pass as version 1, so it
    // has to show up as 4294967295 instead. The "count differs" row has two records against a
    // trailer of 3, which is how a map that lost lines is noticed. A header that says version 0 is
    // refused as well, since a version 0 file has no header.
    struct Row {
        const char* name;
        std::string content;
        int64_t win32;
        std::string text;
    } rows[] = {
        {"empty file", "", 774, "Error in reading data from restart map file [%s]"},
        {"version 2", "!!!VERSION=2 \n!!!RECS_COUNT=0 \n", 774, "Invalid version in restart map file [%s], Version found=[2]"},
        {"version past 32 bits", "!!!VERSION=4294967297 \n!!!RECS_COUNT=0 \n", 774, "Version found=[4294967295]"},
        {"version 0 header", "!!!VERSION=0 \n/a" + sep + "1 \n", 774, "Record is corrupted"},
        {"header without digits", "!!!VERSION= \n", 774, "Record is corrupted"},
        {"no trailer", "!!!VERSION=1 \n/a" + sep + "1 \n", 774, "File is corrupted"},
        {"record without separator", "!!!VERSION=1 \n/a 1 \n!!!RECS_COUNT=1 \n", 774, "Record is corrupted"},
        {"count differs", "!!!VERSION=1 \n/a" + sep + "1 \n/b" + sep + "2 \n!!!RECS_COUNT=3 \n", 774,
         "File is corrupted, NumOfRecs found=[2], NumOfRecs recorded=[3]"},
        // A NUL would be kept, compared as a C string and written cut short.
        {"NUL in a version 1 path", "!!!VERSION=1 \n/a" + std::string(1, '\0') + "b" + sep + "1 \n!!!RECS_COUNT=1 \n", 774,
         "Record is corrupted"},
        {"NUL in a version 0 path", "/jr/NumColTot1" + std::string(1, '\0') + ".kxf" + sep + "1 \n", 774,
         "Record is corrupted"},
        // Found by fuzzing: loaded, such a map could not be written again.
        {"CR in a path", "!!!VERSION=1 \n/a\rb" + sep + "1 \n!!!RECS_COUNT=1 \n", 774, "Record is corrupted"},
        {"NUL in an offset", "!!!VERSION=1 \n/a" + sep + "1" + std::string(1, '\0') + "2 \n!!!RECS_COUNT=1 \n", 774,
         "Record is corrupted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps one row's file from affecting the next.
        zutest::CTempDir dir;
        const std::string path = dir.File("CollectMap_Tot.kxf");
        zutest::WriteFile(path, row.content);
        CRestartMapFileHandler h;
        CZuError e = h.Init(dir.Path(), true, false);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, row.win32));
        std::string text = row.text;
        // The rows are built before the folder exists, so %s stands for the map path and is filled
        // in here. Rows without it are compared as they are.
        size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, path);
        EXPECT_TRUE(Contains(e, text)) << e.AsString();
    }

    zutest::CTempDir dir;
    CRestartMapFileHandler h;
    CZuError e = h.Init(dir.Path(), true, false);
    // A missing file is reported with the system's ENOENT, unlike a file that is there but
    // damaged, so callers can tell the two apart.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_TRUE(Contains(e, "Error opening restart map file [" + dir.File("CollectMap_Tot.kxf") + "]"));
}

TEST(RestartMapFileHandler, Version1LoadNumbersRecordsInFileOrder)
{
    zutest::CTempDir dir;
    const std::string sep = "\\/\\/";
    // Records after the trailer are not read; a separator inside the path is
    // part of the path; equal paths each keep their own id.
    zutest::WriteFile(dir.File("CollectMap_Tot.kxf"), "!!!VERSION=1 \n/a" + sep + "b" + sep + "-1 \n/c" + sep + "+12 \n/A" + sep +
                                                          "x \n!!!RECS_COUNT=3 \n/late" + sep + "1 \n");
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init(dir.Path(), true, false).IsError());
    // The last separator on a line splits path from offset, so the first record keeps the earlier
    // one in its path. Offsets are read leniently: "+12" gives 12, and "x" gives 0 instead of an
    // error.
    ExpectEntries(h, {{0, "/a" + sep + "b", -1}, {1, "/c", 12}, {2, "/A", 0}});
    EXPECT_EQ(3u, Add(h, "/new"));

    // Ids freed before a flush close up on reload; a second Init of the same
    // handler keeps counting.
    ASSERT_FALSE(h.RemoveEntry(1u).IsError());
    ASSERT_FALSE(h.FlushToFile().IsError());
    ASSERT_FALSE(h.Init(dir.Path(), true, false).IsError());
    // Ids 0 to 3 were already given out, so the three records loaded by the second Init get 4, 5
    // and 6. The new handler below reads the same file and starts at 0, since a version 1 file
    // stores no ids.
    ExpectEntries(h, {{4, "/a" + sep + "b", -1}, {5, "/A", 0}, {6, "/new", -1}});
    CRestartMapFileHandler fresh;
    ASSERT_FALSE(fresh.Init(dir.Path(), true, false).IsError());
    ExpectEntries(fresh, {{0, "/a" + sep + "b", -1}, {1, "/A", 0}, {2, "/new", -1}});
}

TEST(RestartMapFileHandler, Version0LoadTakesIdsFromTheNumbersAndLeavesNoneShared)
{
    zutest::CTempDir dir;
    // The paths in the fixture are relative and start with J7/, so they match the job folder only
    // while the temporary folder is the current one.
    collectset_test::CScopedWorkingDirectory cwd(dir.Path());
    ASSERT_EQ(0, mkdir("J7", 0700));
    zutest::WriteFile("J7/CollectMap_Tot.kxf", ReadHexFixture("restart_map_v0.hex"));
    // The capture has to be in place before Init, because the skipped records are reported only in
    // the log while the load itself succeeds.
    zutest::CCaptureLog log;
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init("J7", true, false).IsError());
    // NumColTot0 would give id 4294967295, which no collect-info record can
    // carry: it gets the first id past the numbered ones instead.
    ExpectEntries(h, {{0, "J7/NumColTot1.kxf", 100}, {6, "J7/NumColTot7.kxf", -1}, {7, "J7/NumColTot0.kxf", 9}});
    // A record in another folder, or with the Inc name in a Tot map, yields no id. It is logged
    // and left out of the entries.
    EXPECT_TRUE(log.Writer().Contains(
        "Error in extracting the restart id from the NumCol, FilePath=[other/NumColTot2.kxf], error="));
    EXPECT_TRUE(log.Writer().Contains("FilePath=[J7/NumColInc3.kxf]"));
    EXPECT_EQ(8u, Add(h, "J7/NumColTot9.kxf"));
    // The path differs from the loaded one only in case, so it is found and no new id is used.
    EXPECT_EQ(6u, Add(h, "j7/numcoltot7.KXF"));

    // Rewritten as version 1, in id order.
    ASSERT_FALSE(h.FlushToFile().IsError());
    // The lines carry no ids, only their order. A new handler loading this file would number the
    // entries 0 to 3, not 0, 6, 7 and 8.
    EXPECT_EQ("!!!VERSION=1 \nJ7/NumColTot1.kxf\\/\\/100 \nJ7/NumColTot7.kxf\\/\\/-1 \nJ7/NumColTot0.kxf\\/\\/9 \n"
              "J7/NumColTot9.kxf\\/\\/-1 \n!!!RECS_COUNT=4 \n",
              zutest::ReadFile("J7/CollectMap_Tot.kxf"));
}

TEST(RestartMapFileHandler, ExtractRestartIdFromNumCol)
{
    CRestartMapFileHandler h;
    zutest::CTempDir dir;
    // The folder jobs is never created, and Init still succeeds, as a new map touches no file that
    // does not exist. Passing false makes NumColInc the expected name.
    ASSERT_FALSE(h.Init(dir.Path() + "/jobs", false, true).IsError());
    const std::string base = dir.Path() + "/jobs/";
    // The path must match in folder, prefix and extension, with case counting here, unlike in the
    // lookup of entries. Once the path matches, a bad number is no error: "12abc" and a value too
    // big for an int both give 0.
    struct Row {
        std::string path;
        bool ok;
        int number;
    } rows[] = {
        {base + "NumColInc7.kxf", true, 7},
        {base + "NumColInc0.kxf", true, 0},
        {base + "NumColInc12abc.kxf", true, 0},
        {base + "NumColInc99999999999.kxf", true, 0},
        {base + "NumColTot7.kxf", false, 0},
        {base + "numcolinc7.kxf", false, 0},
        {base + "NumColInc7.KXF", false, 0},
        {base + "sub/NumColInc7.kxf", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Starting at -5 shows that a result of 0 was really written by the call and not just left
        // over.
        int n = -5;
        CZuError e = h.ExtractRestartIdFromNumCol(row.path, n);
        EXPECT_EQ(!row.ok, FXErrorUtil::IsWin32(e, 774));
        if (row.ok) {
            EXPECT_EQ(row.number, n);
        }
    }
}

TEST(RestartMapFileHandler, EntriesByPathIgnoreCaseAndIdsAreNeverReused)
{
    zutest::CTempDir dir;
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init(dir.Path(), true, true).IsError());
    EXPECT_EQ(0u, Add(h, "/j/NumColTot1.kxf"));
    EXPECT_EQ(1u, Add(h, "/j/NumColTot2.kxf"));
    // An existing entry keeps its offset, which is why 77 appears nowhere below. Changing an
    // offset takes UpdateRestartOffset, by path or by id.
    EXPECT_EQ(0u, Add(h, "/J/numcoltot1.KXF", 77));  // found: the offset given is not applied
    EXPECT_EQ(1u, Add(h, "/j/NumColTot2.kxf"));

    EXPECT_FALSE(h.UpdateRestartOffset("/J/NUMCOLTOT2.kxf", 40).IsError());
    EXPECT_FALSE(h.UpdateRestartOffset(0u, 30).IsError());
    // Updating or removing an unknown path or id is an error with code 1168, not a silent success,
    // and an update does not add the missing entry.
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.UpdateRestartOffset("/j/none", 1), 1168));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.UpdateRestartOffset(9u, 1), 1168));
    ExpectEntries(h, {{0, "/j/NumColTot1.kxf", 30}, {1, "/j/NumColTot2.kxf", 40}});

    EXPECT_FALSE(h.RemoveEntry("/j/NUMCOLTOT2.KXF").IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.RemoveEntry("/j/NumColTot2.kxf"), 1168));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.RemoveEntry(1u), 1168));
    EXPECT_EQ(2u, Add(h, "/j/NumColTot3.kxf"));  // the highest id was removed; still a fresh one

    // PopulateEntries appends: the entry with id 99 stays in front and the map's own entries
    // follow in id order. A caller that reuses a list has to clear it first.
    Entries out{{99, CRestartMapFileEntry("/kept")}};
    ASSERT_FALSE(h.PopulateEntries(out).IsError());
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("/kept", out[0].second.m_strCollectFilePath);
    EXPECT_EQ(0u, out[1].first);
    EXPECT_EQ(2u, out[2].first);
}

TEST(RestartMapFileHandler, AddEntriesFromCollectInfoWalksDisksThenComponents)
{
    auto collect = [](const std::string& name, FileScan::CollectFileType type) {
        FileScan::Collect c;
        c.setName(name);
        c.setCollectType(type);
        return c;
    };
    // Two volumes on one disk and one component, with one file new in each place or already known,
    // so that the ids show the order of the walk.
    FileScan::VolumeCollectInfo v1, v2;
    v1.collects()->push_back(collect("NumColTot1.kxf", FileScan::CollectFileType_Regular));
    v2.collects()->push_back(collect("NumColTot2.kxf", FileScan::CollectFileType_FileExtentEligible));
    FileScan::DiskCollectInfo disk;
    disk.volumes()->push_back(v1);
    disk.volumes()->push_back(v2);
    FileScan::ComponentCollectInfo comp;
    comp.setUseThreadPool(false);
    comp.collects()->push_back(collect("NumColTot3.kxf", FileScan::CollectFileType_Other));
    // Differs only in case from the collect in the first volume, so it must not get an entry of
    // its own.
    comp.collects()->push_back(collect("numcoltot1.kxf", FileScan::CollectFileType_Regular));
    FileScan::CollectInfo info;
    info.disks()->push_back(disk);
    info.components()->push_back(comp);

    zutest::CTempDir dir;
    CRestartMapFileHandler h;
    ASSERT_FALSE(h.Init(dir.Path(), true, true).IsError());
    // Added beforehand under its full path, while the message holds bare names. The two match only
    // if the handler puts the job folder in front of each name.
    Add(h, dir.File("NumColTot2.kxf"), 64);
    ASSERT_FALSE(h.AddEntriesFromCollectInfoIfNotExist(info).IsError());
    // NumColTot2 keeps id 0 and offset 64 from before the walk. NumColTot1 from the disk gets 1,
    // NumColTot3 from the component gets 2, and both start with offset -1.
    ExpectEntries(h, {{0, dir.File("NumColTot2.kxf"), 64}, {1, dir.File("NumColTot1.kxf"), -1}, {2, dir.File("NumColTot3.kxf"), -1}});
}

} // namespace
