// What the access-time databases need of the platform: the scan database
// (unsigned values that round-trip through SQLite's signed integers, copies
// that replace a folder's database whole, failure switches), the line sorter
// with a full output path, folder trees made and removed, and whole-file
// reads.
#include "foundation/BatchSort.h"
#include "foundation/FXFolder.h"
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"
#include "foundation/ZuFile.h"
#include "scandb/KxScanDBImports.h"
#include "scanengine/Item.h"
#include "testing/ScanDBFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pairs the library with one scan object built for backup-time records. A test must open it on a
// folder with KxScanDBObjectInitialize before Add or Find. The struct has no destructor that
// closes the database, so a test that wants its writes kept must call KxScanDBObjectClose itself.
struct SScanDB {
    KxScanDBImports library;
    KxScanDBPtr db;
    SScanDB() { db = library.CreateScanObject(library.CreateEmptyBackupTimeRecordObject()); }

    CZuError Add(uint64_t key, uint64_t ctime)
    {
        return library.KxScanDBObjectAddDBRecord(db, library.CreateBackupTimeRecordObject(key, ctime));
    }
    // The stored ctime of a key; false when absent.
    bool Find(uint64_t key, uint64_t& ctime)
    {
        // Only the key of the candidate matters to the lookup, so its ctime is a dummy 0. The
        // stored ctime is read from the separate holder, and the caller's ctime stays unchanged
        // when the key is absent.
        KxScanDBRecordBasePtr candidate = library.CreateBackupTimeRecordObject(key, 0);
        KxScanDBRecordBasePtr holder = candidate->MakeHolder();
        bool found = false;
        EXPECT_FALSE(library.KxScanDBObjectCheckDBRecord(db, candidate, holder, found).IsError());
        if (found) ctime = library.ConvertBaseToBackupTimeRecord(holder)->getCTime();
        return found;
    }
};

// Collects the entry names as a set, because a listing has no order to rely on. A folder that
// cannot be opened gives an empty set, and the loop ends at the first error, which is also how a
// normal end is reported.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    CZuDirectory listing;
    if (listing.Open(folder).IsError()) return names;
    SZuDirEntry entry;
    while (!listing.GetEntry(entry).IsError()) names.insert(entry.m_name.AsStdString());
    return names;
}

} // namespace

TEST(ATimeScanDB, UnsignedValuesRoundTripAndUpdatesReplaceTheValue)
{
    zutest::CTempDir dir;
    SScanDB s;
    ASSERT_FALSE(s.library.KxScanDBObjectInitialize(s.db, dir.Path()).IsError());
    const uint64_t big = 0xFFFFFFFFFFFFFFFEull; // above the signed range
    // As signed 64-bit integers the key reads -2 and its ctime -3, so both columns are tested with
    // values that turn negative in SQLite.
    ASSERT_FALSE(s.Add(big, big - 1).IsError());
    ASSERT_FALSE(s.Add(0, 7).IsError());
    // 1555 is SQLite's extended code for a primary key violation: a second add is refused and does
    // not overwrite the 7.
    EXPECT_TRUE(FXErrorUtil::IsSQLite(s.Add(0, 9), 1555)) << "a key is held once";
    // Replaces the 7 by 2^63, the first value past the signed range, whose bits are those of the
    // smallest signed integer.
    ASSERT_FALSE(
        s.library.KxScanDBObjectUpdateDBRecord(s.db, s.library.CreateBackupTimeRecordObject(0, 0x8000000000000000ull))
            .IsError());
    // An update does not insert: the missing key 5 gives 1168, not found, and the second object
    // below must not find it either.
    EXPECT_TRUE(FXErrorUtil::IsWin32(
        s.library.KxScanDBObjectUpdateDBRecord(s.db, s.library.CreateBackupTimeRecordObject(5, 1)), 1168));
    // The close has to come before the second object reads, since writes of an unclosed database
    // are not kept.
    ASSERT_FALSE(s.library.KxScanDBObjectClose(s.db).IsError());

    // Read back by a second object, as the evaluator does.
    SScanDB r;
    ASSERT_FALSE(r.library.KxScanDBObjectInitialize(r.db, dir.Path()).IsError());
    uint64_t ctime = 0;
    ASSERT_TRUE(r.Find(big, ctime));
    EXPECT_EQ(big - 1, ctime);
    ASSERT_TRUE(r.Find(0, ctime));
    EXPECT_EQ(0x8000000000000000ull, ctime);
    EXPECT_FALSE(r.Find(5, ctime));
    EXPECT_EQ("FileKey=18446744073709551614 CTime=18446744073709551613",
              CBackupTimeRecord(big, big - 1).AsString());
}

TEST(ATimeScanDB, WritesOfADatabaseNeverClosedAreNotKept)
{
    zutest::CTempDir dir;
    {
        // The inner scope destroys the object without a close. The folder must still open
        // afterwards, with only the record gone.
        SScanDB s;
        ASSERT_FALSE(s.library.KxScanDBObjectInitialize(s.db, dir.Path()).IsError());
        ASSERT_FALSE(s.Add(1, 1).IsError());
    }
    SScanDB r;
    ASSERT_FALSE(r.library.KxScanDBObjectInitialize(r.db, dir.Path()).IsError());
    uint64_t ctime = 0;
    EXPECT_FALSE(r.Find(1, ctime));
}

TEST(ATimeScanDB, CopyReplacesTheTargetDatabaseWholeAndRemoveLeavesTheFolder)
{
    zutest::CTempDir dir;
    const std::string from = dir.File("from"), to = dir.File("to");
    ASSERT_EQ(0, mkdir(from.c_str(), 0777));
    ASSERT_EQ(0, mkdir(to.c_str(), 0777));
    SScanDB s;
    ASSERT_FALSE(s.library.KxScanDBObjectInitialize(s.db, to).IsError());
    // Key 9 is only in the target and key 1 only in the source, so the two lookups after the copy
    // tell a replacement from a merge.
    ASSERT_FALSE(s.Add(9, 9).IsError());
    ASSERT_FALSE(s.library.KxScanDBObjectClose(s.db).IsError());
    ASSERT_FALSE(s.library.KxScanDBObjectInitialize(s.db, from).IsError());
    ASSERT_FALSE(s.Add(1, 2).IsError());
    ASSERT_FALSE(s.library.KxScanDBObjectClose(s.db).IsError());
    // A stale journal beside the target would be played into the copy.
    zutest::WriteFile(KxScanDB::DatabaseFileOf(to) + "-journal", "stale");

    ASSERT_FALSE(s.library.KxScanDBObjectCopy(s.db, from, to).IsError());
    EXPECT_EQ(std::set<std::string>{"KxScanDB.sqlite"}, Names(to)) << "no temporary name or journal is left";
    ASSERT_FALSE(s.library.KxScanDBObjectInitialize(s.db, to).IsError());
    uint64_t ctime = 0;
    EXPECT_TRUE(s.Find(1, ctime));
    EXPECT_FALSE(s.Find(9, ctime));
    ASSERT_FALSE(s.library.KxScanDBObjectClose(s.db).IsError());

    // A source without a database leaves none in the target either.
    ASSERT_FALSE(s.library.KxScanDBObjectRemove(s.db, from).IsError());
    EXPECT_TRUE(FXFolder::DoesFolderExist(from));
    EXPECT_FALSE(FXFile::Exists(KxScanDB::DatabaseFileOf(from)));
    ASSERT_FALSE(s.library.KxScanDBObjectCopy(s.db, from, to).IsError());
    EXPECT_FALSE(FXFile::Exists(KxScanDB::DatabaseFileOf(to)));
    EXPECT_FALSE(s.library.KxScanDBObjectRemove(s.db, from).IsError()) << "nothing to remove is no error";
}

TEST(ATimeScanDB, FailureSwitchesFailTheNthCallOfTheirName)
{
    zutest::CTempDir dir;
    SScanDB s;
    // Call 1 succeeds, call 2 fails with 1627 and call 3 succeeds again. The counter reaches 3
    // because the failed call counts too.
    zutest::CScopedScanDBFault fault("KxScanDBObjectInitialize", 2);
    EXPECT_FALSE(s.library.KxScanDBObjectInitialize(s.db, dir.Path()).IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(s.library.KxScanDBObjectInitialize(s.db, dir.Path()), 1627));
    EXPECT_FALSE(s.library.KxScanDBObjectInitialize(s.db, dir.Path()).IsError());
    EXPECT_EQ(3, KxScanDBFaults::Calls("KxScanDBObjectInitialize"));
    // With -1 as the last argument the failure does not stop after one call, so both creations
    // below return a null pointer.
    KxScanDBFaults::Fail("CreateBackupTimeRecordObject", 1, -1);
    EXPECT_FALSE(s.library.CreateBackupTimeRecordObject(1, 1));
    EXPECT_FALSE(s.library.CreateBackupTimeRecordObject(1, 1));
}

TEST(ATimePlatform, BatchSortPutsTheLinesInByteOrderOntoTheOutputPath)
{
    zutest::CTempDir dir;
    const std::string work = dir.File("work");
    ASSERT_EQ(0, mkdir(work.c_str(), 0777));
    zutest::WriteFile(dir.File("in"), "20\t1\n10\t2\n10\t2\n3\t9"); // no final line feed
    BatchSort sorter;
    ASSERT_EQ(0, sorter.init(dir.File("in"), dir.File("out.tmp"), work, 0, 0, 1, 0));
    ASSERT_EQ(0, sorter.sort());
    // Bytes are compared, not numbers: "20" comes before "3" because '2' is less than '3'.
    // Duplicates stay, and the last input line gains the line feed it lacked.
    EXPECT_EQ("10\t2\n10\t2\n20\t1\n3\t9\n", zutest::ReadFile(dir.File("out.tmp")));
    BatchSort missing;
    // A missing input is not noticed by init. It shows in the result of sort, which must leave no
    // output file behind.
    ASSERT_EQ(0, missing.init(dir.File("absent"), dir.File("out2"), work, 0, 0, 1, 0));
    EXPECT_NE(0, missing.sort());
    EXPECT_FALSE(FXFile::Exists(dir.File("out2")));
}

TEST(ATimePlatform, FoldersAreMadeWithTheirParentsAndRemovedWithoutFollowingLinks)
{
    zutest::CTempDir dir;
    const std::string deep = dir.File("a/b/c");
    ASSERT_FALSE(CZuDirectory::Create(deep, true).IsError());
    EXPECT_FALSE(CZuDirectory::Create(deep, true).IsError()) << "an existing folder is success";
    EXPECT_TRUE(FXFolder::DoesFolderExist(deep));
    zutest::WriteFile(dir.File("a/file"), "x");
    // A regular file at the name is not taken for an existing folder.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZuDirectory::Create(dir.File("a/file"), true), EEXIST));
    // Without the parents flag the missing "x" is an error and is not made.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZuDirectory::Create(dir.File("x/y"), false), ENOENT));

    // A link into a folder outside: its target survives the removal.
    zutest::WriteFile(dir.File("keep"), "kept");
    ASSERT_FALSE(CZuDirectory::Create(dir.File("outside"), false).IsError());
    zutest::WriteFile(dir.File("outside/inner"), "kept");
    ASSERT_EQ(0, symlink(dir.File("outside").c_str(), dir.File("a/b/link").c_str()));
    zutest::WriteFile(dir.File("a/b/c/f"), "x");

    CZuDirectory listing;
    ASSERT_FALSE(listing.Open(dir.File("a/b")).IsError());
    std::set<std::string> names;
    SZuDirEntry entry;
    CZuError e;
    while (!(e = listing.GetEntry(entry)).IsError()) names.insert(entry.m_name.AsStdString());
    // 18 is the Win32 code for no more files, which tells a complete listing from one that broke
    // off. The link is listed under its own name, and "." and ".." are not reported.
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 18));
    EXPECT_EQ((std::set<std::string>{"c", "link"}), names);
    listing.Close();
    // 6 is the Win32 code for an invalid handle.
    EXPECT_TRUE(FXErrorUtil::IsWin32(listing.GetEntry(entry), 6));

    // With true as the last argument the folder is emptied but stays itself; the call with false
    // further down removes it as well.
    ASSERT_FALSE(CZuDirectory::Remove(dir.File("a"), true, true).IsError());
    EXPECT_TRUE(FXFolder::DoesFolderExist(dir.File("a")));
    EXPECT_FALSE(FXPath::DoesPathExist(dir.File("a/b")));
    ASSERT_FALSE(CZuDirectory::Remove(dir.File("a"), true, false).IsError());
    EXPECT_FALSE(FXPath::DoesPathExist(dir.File("a")));
    EXPECT_EQ("kept", zutest::ReadFile(dir.File("outside/inner")));
    // Unlike creating a folder that exists, removing one that is gone is an error: 3, path not
    // found.
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZuDirectory::Remove(dir.File("a"), true, false), 3));
}

TEST(ATimePlatform, ReadWholeFileGivesExactlyTheBytes)
{
    zutest::CTempDir dir;
    // The explicit length 4 is needed, as a plain literal would end at the NUL and the test would
    // lose the "x" after it.
    zutest::WriteFile(dir.File("f"), std::string("12\0x", 4));
    auto_ptr_array<char> buffer;
    uint64_t size = 0;
    ASSERT_FALSE(CZuFile::ReadWholeFile(dir.File("f"), buffer, size).IsError());
    EXPECT_EQ(std::string("12\0x", 4), std::string(buffer.get(), size));
    zutest::WriteFile(dir.File("empty"), "");
    // The buffer still holds the four bytes of the first read, so this also checks that an empty
    // file resets it to null.
    ASSERT_FALSE(CZuFile::ReadWholeFile(dir.File("empty"), buffer, size).IsError());
    EXPECT_EQ(0u, size);
    EXPECT_EQ(nullptr, buffer.get());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZuFile::ReadWholeFile(dir.File("none"), buffer, size), ENOENT));
}

TEST(ATimePlatform, ScannedItemsCarryTheirInodeAsFileKey)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("f"), "x");
    struct stat st;
    ASSERT_EQ(0, lstat(dir.File("f").c_str(), &st));
    CItemPtr item;
    ASSERT_FALSE(CItem::FromPath(dir.File("f"), item).IsError());
    EXPECT_EQ(static_cast<uint64_t>(st.st_ino), item->GetFileKey());
    // Only whole seconds are compared; the nanoseconds of st_ctim play no part.
    EXPECT_EQ(static_cast<long long>(st.st_ctim.tv_sec), item->GetChangeTime().AsUnixTime());
}
