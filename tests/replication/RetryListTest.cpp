// The retry list: the items that the previous sync job failed to restore,
// read from the "restore_*" result files of its job-results folder and
// translated to the destination side.
#include "ReplicationFixture.h"

#include "foundation/FXPath.h"
#include "replication/MirrorflowReplication.h"
#include "replication/MirrorflowReplicationHelper.h"

#include <sys/stat.h>

using namespace repltest;

namespace {

// Runs QueryPreviouslyFailedItems on a fresh store without a separate set-up, which the query does
// for itself. Site records name the previous sync job, files are written into that job's folder,
// and the returned list is compared item by item, in order and with duplicates. The caller's list
// is replaced once result files have been read and is left alone when the query ends earlier.
// CountLines is tested apart, since it splits long lines in the same pieces as the reader.
typedef std::vector<std::string> Items;

class RetryListTest : public CReplicationTest {
protected:
    // The previous sync is job 700; its results folder under the test root.
    std::string PreviousJobFolder()
    {
        std::string folder = m_root.Path() + "/J700";
        mkdir(folder.c_str(), 0700);
        return folder;
    }
    // The records name different last jobs, 700 and 900. Only the folder of 700 is ever made, so
    // the tests pass only if record 1 decides which job is looked at.
    void StorePreviousSync() { StoreRecords({Record(1, FsXml(10, 0, 700)), Record(2, FsXml(10, 0, 900))}); }
};

TEST_F(RetryListTest, ResultLines)
{
    StorePreviousSync();
    std::string folder = PreviousJobFolder();
    // An item counts when FAILED, in either case, follows the marker. FAILED before the marker
    // (f3) or without one (f4) does not count, and neither does f8 with its two markers. Spaces
    // before the marker and a carriage return at the end do no harm. Paths with ".." or outside
    // the restored source are logged and dropped, and f1, listed twice, is returned twice.
    zutest::WriteFile(folder + "/restore_1.out",
                      "/data/f1      [DATA] FAILED to restore\n"
                      "/data/f2 [DATA] OK\n"
                      "/data/f3 FAILED [DATA] OK\n"
                      "/data/f4 FAILED without a marker\n"
                      "\n"
                      "/data/f5 [DATA] FAILED\r\n"
                      "/data/f6 [data] FAILED\n"
                      "/data/f7 [DATA] failed\n"
                      "/data/f8 [DATA] OK [DATA] FAILED\n"
                      "data/f9 [DATA] FAILED\n"
                      "/data/../etc/passwd [DATA] FAILED\n"
                      "/data/sub/.. [DATA] FAILED\n"
                      "/other/x [DATA] FAILED\n"
                      "/data/f1 [DATA] FAILED again\n");
    // Ends like a result file's name but does not begin with "restore_", so its failed item must
    // not show up.
    zutest::WriteFile(folder + "/notrestore.out", "/data/n [DATA] FAILED\n");
    CMirrorflowReplication store(kJob);
    Items items{"old"};
    zutest::CCaptureLog log(4);
    ASSERT_FALSE(store.QueryPreviouslyFailedItems(static_cast<unsigned int>(kClientId), items).IsError());
    EXPECT_EQ((Items{"/restore/data/f1", "/restore/data/f5", "/restore/data/f7", "/restore/data/f9", "/restore/data/f1"}),
              items);
    // "[DATA]" is found without regard to case, but cut at with it.
    EXPECT_TRUE(log.Writer().Contains("Invalid store result entry [/data/f6 [data] FAILED], skipping."));
    EXPECT_TRUE(log.Writer().Contains("Failed to translate item [/data/../etc/passwd]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to translate item [/data/sub/..]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to translate item [/other/x]"));
    EXPECT_TRUE(log.Writer().Contains("Adding content mapper entry [/restore/data] -> [/data]"));
    // Each destination is entered with two source forms, with and without the leading slash. The
    // second is what lets "data/f9" become "/restore/data/f9".
    EXPECT_TRUE(log.Writer().Contains("Adding content mapper entry [/restore/data] -> [data]"));
}

// Every source form of one destination translates, whatever its byte order.
TEST_F(RetryListTest, EverySourceFormOfADestinationTranslates)
{
    Task([](STaskModel& t) {
        // One source of each kind: a plain path, a drive path and a network share. Source and
        // destination pair up by position, so "C:\data" is restored to "/restore/c".
        t.paths1 = {"/data", "C:\\data", "/UNC-NT_srv\\share"};
        t.paths2 = {"/restore/data", "/restore/c", "/restore/unc"};
    });
    StorePreviousSync();
    // Lines b and d differ from the listed source only by a leading slash taken away or added.
    // Line g writes the share as "\\srv\share", which has to reach the same destination as
    // "UNC-NT_srv\share". All seven items come back in the order of the file.
    zutest::WriteFile(PreviousJobFolder() + "/restore_1.out",
                      "/data/a [DATA] FAILED\n"
                      "data/b [DATA] FAILED\n"
                      "C:\\data/c [DATA] FAILED\n"
                      "/C:\\data/d [DATA] FAILED\n"
                      "/UNC-NT_srv\\share/e [DATA] FAILED\n"
                      "UNC-NT_srv\\share/f [DATA] FAILED\n"
                      "\\\\srv\\share/g [DATA] FAILED\n");
    CMirrorflowReplication store(kJob);
    Items items;
    ASSERT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
    EXPECT_EQ((Items{"/restore/data/a", "/restore/data/b", "/restore/c/c", "/restore/c/d", "/restore/unc/e", "/restore/unc/f",
                     "/restore/unc/g"}),
              items);
}

TEST_F(RetryListTest, FilesSkippedAndItemsOfEveryFile)
{
    StorePreviousSync();
    std::string folder = PreviousJobFolder();
    zutest::WriteFile(folder + "/restore_a", "/data/f1 [DATA] FAILED\n");
    // The second line is not under "/data" and is dropped. The items left in both files are equal,
    // so the result does not depend on the order in which the folder is listed.
    zutest::WriteFile(folder + "/restore_b", "/data/f1 [DATA] FAILED\n/d [DATA] FAILED\n");
    zutest::WriteFile(folder + "/restore_empty", "");
    // A folder whose name fits the pattern. Like the empty file before it, it adds nothing and
    // does not make the query fail.
    mkdir((folder + "/restore_old").c_str(), 0700);
    CMirrorflowReplication store(kJob);
    Items items;
    ASSERT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
    EXPECT_EQ((Items{"/restore/data/f1", "/restore/data/f1"}), items);
}

TEST_F(RetryListTest, LongLineIsReadInPieces)
{
    StorePreviousSync();
    std::string head = "/data/big [DATA] FAILED ";
    std::string tail = "/data/tail [DATA] FAILED ";
    // The filler brings the first part to exactly 65,535 bytes, the most that one read takes, so
    // the tail begins the second piece. That piece is handled as a line of its own, and a single
    // line of 70,000 bytes yields two items.
    std::string line = head + std::string(65535 - head.size(), 'x') + tail + std::string(4465 - tail.size(), 'y');
    ASSERT_EQ(70000u, line.size());
    std::string file = PreviousJobFolder() + "/restore_long";
    zutest::WriteFile(file, line + "\n");
    EXPECT_EQ(2, MirrorflowReplicationHelper::CountLines(file.c_str()));
    CMirrorflowReplication store(kJob);
    Items items;
    ASSERT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
    EXPECT_EQ((Items{"/restore/data/big", "/restore/data/tail"}), items);
}

TEST_F(RetryListTest, NothingToRetryLeavesTheListAsItWas)
{
    struct Case {
        const char* name;
        std::vector<SRecord> records;
        const char* logged;
    } cases[] = {
        {"no previous sync job", {Record(1, FsXml(10, 0, 0))}, "No previous sync job found for this schedule. No deleted items to process."},
        {"no replication restore", {}, "No previous sync job found for this schedule. No deleted items to process."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.World().Reset();
        // The reset also forgot the client, so the fixture's set-up is run again. It defines the
        // default task anew as well, so it has to come before the id option is erased.
        SetUp();
        if (c.records.empty()) Task([](STaskModel& t) { t.stringOptions.erase(kReplicationIdsOption); });
        StoreRecords(c.records);
        CMirrorflowReplication store(kJob);
        Items items{"kept"};
        zutest::CCaptureLog log(0);
        ASSERT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
        EXPECT_EQ(Items{"kept"}, items);
        EXPECT_TRUE(log.Writer().Contains(c.logged));
    }
}

TEST_F(RetryListTest, FolderWithoutResultFilesOrWithoutFolder)
{
    StorePreviousSync();
    zutest::WriteFile(PreviousJobFolder() + "/other.out", "/data/f [DATA] FAILED\n");
    CMirrorflowReplication store(kJob);
    Items items{"kept"};
    // The directory search answers "file not found" when nothing matches.
    EXPECT_TRUE(FXErrorUtil::IsWin32(store.QueryPreviouslyFailedItems(7, items), 2));
    EXPECT_EQ(Items{"kept"}, items);

    // The same store is asked again, now with the folder lookup failing. That only means there is
    // nothing to retry, so the query logs it and leaves the list alone.
    CJobResultsWorld::FailDirectory(true);
    zutest::CCaptureLog log(0);
    EXPECT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
    EXPECT_EQ(Items{"kept"}, items);
    EXPECT_TRUE(log.Writer().Contains("No previous job results directory found for sync job [700]. No deleted items to process."));
}

TEST_F(RetryListTest, OnlyFailuresFoundLogsSoAndEmptiesTheList)
{
    StorePreviousSync();
    // The only result is OK, so no item is found. The old entry still goes, because a result file
    // was read; in the tests above, where none was, the list is kept.
    zutest::WriteFile(PreviousJobFolder() + "/restore_1", "/data/f [DATA] OK\n");
    CMirrorflowReplication store(kJob);
    Items items{"old"};
    zutest::CCaptureLog log(0);
    ASSERT_FALSE(store.QueryPreviouslyFailedItems(7, items).IsError());
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(log.Writer().Contains("No failed files found to restore."));
}

TEST(CountLinesTest, Pieces)
{
    zutest::CTempDir dir;
    // A piece holds at most 65,535 bytes, line feed included. 65,534 letters and a line feed just
    // fit and count as one; with one letter more the line feed is left over and counts as a second
    // line. Text after the last line feed counts too, so "a" and "b" make two.
    struct Case {
        const char* name;
        std::string content;
        long long lines;
    } cases[] = {
        {"empty", "", 0},
        {"last line without end", "a\nb", 2},
        {"65,534 bytes and a line feed", std::string(65534, 'a') + "\n", 1},
        {"65,535 bytes and a line feed", std::string(65535, 'a') + "\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::WriteFile(dir.File("f"), c.content);
        EXPECT_EQ(c.lines, MirrorflowReplicationHelper::CountLines(dir.File("f").c_str()));
    }
    zutest::CCaptureLog log(0);
    // A file that cannot be opened counts as 0 lines, the same as an empty one. Only the log tells
    // the two apart.
    EXPECT_EQ(0, MirrorflowReplicationHelper::CountLines(dir.File("missing").c_str()));
    EXPECT_TRUE(log.Writer().Contains("Failed to open collect file to count lines"));
}

} // namespace
