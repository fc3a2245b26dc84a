/*
 * Checks how backup path records are grouped into archive file entries, and how the current
 * snapshot of a volume is looked up. CollectArchFilesInfo asks the archive manager about a
 * volume's archive file, matches records to the volume by mount path, writes the ids into the
 * caller's records and puts copies into m_archFiles, keyed by archive file id.
 * GetCurrentVolSnapInfo goes from path to volume to snapshot id to a metadata text, which is then
 * split into its parts. Entries pile up in the collector, so a test that needs a clean start makes
 * a new one.
 */
#include "PublishTesting.h"

#include "foundation/ZuError.h"
#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"
#include "indexbrowse/JobInfoIndexNasFs.h"
#include "testing/TestSupport.h"

namespace {

using namespace jobinfo;

// Gives each test its own collector. GoogleTest builds a new fixture per test, so m_archFiles
// starts out empty and grows only through the calls the test makes.
class ArchFiles : public CPublishTest {
protected:
    CJobInfoIndexLiveBrowsePrivate m_private;
};

TEST_F(ArchFiles, SnapshotWithoutVolumesChangesNothing)
{
    // A marker value: with no volume there is no archive file to take an identity from, so it must
    // survive the call.
    m_private.m_plexonId = 3;
    AddPath("/data/a", "/data");
    ASSERT_FALSE(m_private.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    EXPECT_TRUE(m_private.m_archFiles.empty());
    EXPECT_EQ(3u, m_private.m_plexonId);
}

TEST_F(ArchFiles, RecordsOfOneVolumeShareOneEntryInRecordOrder)
{
    // The returned record is what the archive manager will answer for archive file 11, kept here
    // to compare its creation time later.
    GetAfileInfoRetCC_t afile = AddVolume("/data", 11);
    // The entry's own fields come from the first matching record. The later records leave the base
    // snapshot and the flags unset, so the checks below would fail if one of them supplied the
    // values.
    CBackupPathInfoPtr first = AddPath("/data/a", "/data", "view1");
    first->m_baseSnapshot = "base";
    first->m_skipPathInfo = true;
    first->m_sendBackupPaths = true;
    // The trailing slash does not prevent the match with the volume /data.
    AddPath("/data/b", "/data/");
    // No volume has this mount path, so the record stays out of the entry and its ids stay 0.
    CBackupPathInfoPtr other = AddPath("/other/c", "/other");
    AddPath("/data/d", "/data");
    // Preset to values that differ from the archive manager's answer, so that the checks below
    // prove they were overwritten.
    m_private.m_plexonId = 1;
    m_private.m_appId = 2;
    m_private.m_backupLevel = 9;

    ASSERT_FALSE(m_private.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    ASSERT_EQ(1u, m_private.m_archFiles.size());
    const CArchInfo& entry = m_private.m_archFiles.at(11);
    EXPECT_EQ("/data/a", entry.m_backupPath);
    EXPECT_EQ("view1", entry.m_logicalPath);
    EXPECT_EQ("base", entry.m_baseSnapshot);
    EXPECT_TRUE(entry.m_skipPathInfo);
    EXPECT_FALSE(entry.m_secondFlag);
    EXPECT_TRUE(entry.m_sendBackupPaths);
    EXPECT_EQ(afile.creationTime, entry.m_afileInfo.creationTime);
    ASSERT_EQ(3u, entry.m_backupPaths.size());
    EXPECT_EQ("/data/a", entry.m_backupPaths[0]->m_backupPath);
    EXPECT_EQ("/data/b", entry.m_backupPaths[1]->m_backupPath);
    EXPECT_EQ("/data/d", entry.m_backupPaths[2]->m_backupPath);
    // Copies, not the caller's records.
    EXPECT_NE(first.get(), entry.m_backupPaths[0].get());

    // The identity comes from the archive manager, and goes into the records.
    EXPECT_EQ(kPlexonId, m_private.m_plexonId);
    EXPECT_EQ(kAppId, m_private.m_appId);
    EXPECT_EQ(2u, m_private.m_backupLevel);
    EXPECT_EQ(11u, first->m_archFileId);
    EXPECT_EQ(kAppId, first->m_appId);
    EXPECT_EQ(kPlexonId, first->m_plexonId);
    EXPECT_EQ(0u, other->m_archFileId);
    EXPECT_EQ(0u, other->m_plexonId);

    ASSERT_EQ(1u, m_indexing.ArchiveManager().Requests().size());
    // The request carries kPlexonId although m_plexonId was preset to 1, so the preset value is
    // not what the archive manager is asked with.
    const GetAfileInfoArgsCC_t args = m_indexing.ArchiveManager().Requests()[0];
    EXPECT_EQ(11u, args.afileId);
    EXPECT_EQ(0u, args.reserved);
    EXPECT_EQ(kPlexonId, args.plexonId);
}

TEST_F(ArchFiles, TwoVolumesOfOneArchiveFileShareItsEntryAndASecondCallAddsToIt)
{
    // Both volumes name archive file 5. The map is keyed by that id, so the second volume adds its
    // record to the existing entry, which keeps the volume it was created with.
    AddVolume("/v1", 5);
    AddVolume("/v2", 5);
    AddPath("/v1/a", "/v1");
    AddPath("/v2/b", "/v2");
    ASSERT_FALSE(m_private.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    ASSERT_EQ(1u, m_private.m_archFiles.size());
    EXPECT_EQ("/v1", m_private.m_archFiles.at(5).m_volume.getSourcePath());
    EXPECT_EQ(2u, m_private.m_archFiles.at(5).m_backupPaths.size());

    // Nothing is cleared between calls: the same two records are copied in again, giving 2 + 2 =
    // 4. A caller that wants a fresh result needs a fresh object.
    ASSERT_FALSE(m_private.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    EXPECT_EQ(4u, m_private.m_archFiles.at(5).m_backupPaths.size());
}

TEST_F(ArchFiles, UncMountPathsMatchTheShareInEitherForm)
{
    struct Row {
        const char* volume;
        const char* mount;
        bool matches;
    };
    // The first four rows name the share srv\share with the UNC-NT_ prefix, with two backslashes
    // or with an extra leading slash, and match in each combination shown. The last row shows that
    // upper and lower case differ.
    const Row rows[] = {
        {"UNC-NT_srv\\share", "UNC-NT_srv\\share", true},
        {"UNC-NT_srv\\share", "\\\\srv\\share", true},
        {"\\\\srv\\share", "UNC-NT_srv\\share", true},
        {"/UNC-NT_srv\\share", "UNC-NT_srv\\share", true},
        // Only a UNC volume turns the record's path back.
        {"/data", "UNC-NT_data", false},
        {"/local", "/LOCAL", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.volume) + " ~ " + row.mount);
        // Snapshot, records and collector are all renewed for each row. An entry left by an
        // earlier row would make count(3) equal 1 and hide a failed match.
        m_snapshot = boost::make_shared<SMVolSnapInfo>();
        m_paths.clear();
        CJobInfoIndexLiveBrowsePrivate fresh;
        AddVolume(row.volume, 3);
        AddPath("p", row.mount);
        ASSERT_FALSE(fresh.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
        EXPECT_EQ(row.matches, fresh.m_archFiles.count(3) == 1);
    }
}

TEST_F(ArchFiles, FailuresStopTheCollection)
{
    // A null snapshot is refused as an invalid parameter, with a message of its own.
    SMVolSnapInfoPtr none;
    CZuError e = m_private.CollectArchFilesInfo(none, &m_paths);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ("NULL input parameter", e.GetMessage());

    AddVolume("/a", 1);
    AddVolume("/b", 2);
    AddPath("/a/x", "/a");
    // No record lies on /b, yet this failure still ends the collection: a volume's archive file is
    // queried whether or not a record matches it. The scripted code 30 is not passed on; the
    // caller gets 1627 and a message naming the archive file.
    m_indexing.ArchiveManager().FailArchiveFile(2, 30);
    e = m_private.CollectArchFilesInfo(m_snapshot, &m_paths);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("getAfileInfo failed for archive 2", e.GetMessage());
    EXPECT_EQ(1u, m_private.m_archFiles.size()); // the first volume's entry stays
}

TEST_F(ArchFiles, ACopyThatCannotBeAllocatedFailsWithoutAnEntry)
{
    AddVolume("/a", 1);
    CBackupPathInfoPtr record = AddPath("/a/x", "/a");
    // The argument is the number of allocations that still succeed, so 0 makes the next one fail,
    // which here is the copy of the record.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = m_private.CollectArchFilesInfo(m_snapshot, &m_paths);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_TRUE(m_private.m_archFiles.empty());
    EXPECT_EQ(1u, record->m_archFileId); // written before the copy was tried
}

TEST(SplitMetaData, SplitsByTheSnapshotEngine)
{
    struct Row {
        int engine;
        const char* text;
        const char* array;
        const char* fileSystem;
        const char* snapshot;
        const char* path;
    };
    // Engine 3 splits at '|', and each of the first three parts needs a separator after it:
    // "arr|fs" yields the array alone, and the rest is emptied. The path takes whatever remains,
    // further '|' included. Engine 39 looks for named keys and leaves the output of a missing key
    // as it was. Engine 7 changes nothing.
    const Row rows[] = {
        {3, "arr|fs|snap|/p", "arr", "fs", "snap", "/p"},
        {3, "arr|fs|snap|/p|q", "arr", "fs", "snap", "/p|q"},
        {3, "arr|fs", "arr", "", "", ""},
        {3, "no separator", "", "", "", ""},
        {39, "{Snapshot:s1,Path:/x,ArrayName:a1,FileSystem:f1}", "a1", "f1", "s1", "/x"},
        {39, "{Path:/only}", "old", "old", "old", "/only"},
        {7, "arr|fs|snap|/p", "old", "old", "old", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Seeding the outputs with "old" tells an output that was emptied from one that was left
        // alone.
        std::string array = "old", fileSystem = "old", snapshot = "old", path = "old";
        int engine = row.engine;
        CJobInfoIndexLiveBrowsePrivate::SplitMetaData(row.text, array, fileSystem, snapshot, path, engine);
        EXPECT_EQ(row.array, array);
        EXPECT_EQ(row.fileSystem, fileSystem);
        EXPECT_EQ(row.snapshot, snapshot);
        EXPECT_EQ(row.path, path);
    }
}

TEST(SplitMetaData, MissingKeysAreLogged)
{
    zutest::CCaptureLog log(3);
    std::string array, fileSystem, snapshot, path;
    int engine = 39;
    // A missing key does not stop the search: three keys are absent and logged, and Path is still
    // found.
    CJobInfoIndexLiveBrowsePrivate::SplitMetaData("{Path:/only}", array, fileSystem, snapshot, path, engine);
    EXPECT_TRUE(log.Writer().Contains("Unable to get the ArrayName."));
    EXPECT_TRUE(log.Writer().Contains("Unable to get the FileSystem."));
    EXPECT_TRUE(log.Writer().Contains("Unable to get the Snapshot."));
    EXPECT_FALSE(log.Writer().Contains("Unable to get the Path."));
}

TEST(GetJsonVal, FindsValuesUpToTheNextCommaOrBrace)
{
    struct Row {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    };
    // The value is the text between the key's colon and the next comma or closing brace, with
    // blanks and quotes kept. The key has to match as a whole, so "Array" does not find
    // "ArrayName". A value that no comma or brace ends counts as not found, and the output stays
    // untouched.
    const Row rows[] = {
        {"{ArrayName:a1,Snapshot:s1}", "ArrayName", true, "a1"},
        {"{ArrayName:a1,Snapshot:s1}", "Snapshot", true, "s1"},
        {"{ArrayName:a1,Snapshot:s1}", "Path", false, "untouched"},
        {"{ArrayName:a1}", "Array", false, "untouched"},
        {"{Path: /x ,Snapshot:s1}", "Path", true, " /x "},
        {"{Path:\"q\"}", "Path", true, "\"q\""},
        {"{Path:/no/end", "Path", false, "untouched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " " + row.key);
        std::string value = "untouched";
        EXPECT_EQ(row.found, CJobInfoIndexNasFs::GetJsonVal(row.text, row.key, value));
        EXPECT_EQ(row.value, value);
    }
}

// Sets up the lookup of a volume's current snapshot. The tests fill m_snapshot with volumes,
// volume-to-snapshot links and metadata, and the link between these is made by ids alone.
class CurrentVolSnap : public CPublishTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the snapshot created here is the one left in place for
        // the test.
        CPublishTest::SetUp();
        m_snapshot = boost::make_shared<SMVolSnapInfo>(3);
    }
    CJobInfoIndexLiveBrowsePrivate m_private;
};

TEST_F(CurrentVolSnap, FindsTheSnapshotOfThePathsVolume)
{
    // The path \\srv\vol matches the volume UNC-NT_srv\vol, whose id 20 is linked to snapshot 200,
    // whose metadata is then searched. The /other volume, linked to snapshot 100, must play no
    // part.
    m_snapshot->addVolume(SMVolumeInfo("/other", 1, kPlexonId, 10));
    m_snapshot->addVolume(SMVolumeInfo("UNC-NT_srv\\vol", 2, kPlexonId, 20));
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(10, 100));
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(20, 200));
    // A metadata record counts only with 6 and 2 in its second and third places; the first two
    // records each differ in one of them. Two records fit, and the earlier one is used.
    m_snapshot->addMetaData(SMMetaDataInfo(200, 5, 2, "wrong|type|x|y"));
    m_snapshot->addMetaData(SMMetaDataInfo(200, 6, 1, "wrong|ref|x|y"));
    m_snapshot->addMetaData(SMMetaDataInfo(200, 6, 2, "arr|fs|snap_200|/vol/path"));
    m_snapshot->addMetaData(SMMetaDataInfo(200, 6, 2, "arr|fs|later|/later"));

    std::string snapshot = "old", path = "old";
    m_private.GetCurrentVolSnapInfo(m_snapshot, "\\\\srv\\vol", snapshot, path);
    EXPECT_EQ("snap_200", snapshot);
    EXPECT_EQ("/vol/path", path);
}

TEST_F(CurrentVolSnap, VolumeWithoutSnapshotIdIsLoggedAndLeavesTheOutputs)
{
    zutest::CCaptureLog log(0);
    m_snapshot->addVolume(SMVolumeInfo("/vol", 1, kPlexonId, 10));
    // The link is for id 11 while the volume has id 10, so the search ends before the metadata,
    // although a usable record for snapshot 100 exists.
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(11, 100));
    m_snapshot->addMetaData(SMMetaDataInfo(100, 6, 2, "arr|fs|snap|/p"));
    std::string snapshot = "old", path = "old";
    m_private.GetCurrentVolSnapInfo(m_snapshot, "/vol", snapshot, path);
    EXPECT_EQ("old", snapshot);
    EXPECT_EQ("old", path);
    EXPECT_TRUE(log.Writer().Contains("Cannot find SMSnapshot ID for path[/vol]"));
}

TEST_F(CurrentVolSnap, TheLastVolumeWithMetadataWins)
{
    // The search goes on after a hit, and a later hit overwrites an earlier one: 10 leads to 100
    // and "first", then 20 leads to 200 and "second". Volume 30 has a snapshot id but no metadata,
    // so it leaves "second" in place.
    m_snapshot->addVolume(SMVolumeInfo("/vol", 1, kPlexonId, 10));
    m_snapshot->addVolume(SMVolumeInfo("/vol", 2, kPlexonId, 20));
    m_snapshot->addVolume(SMVolumeInfo("/vol", 3, kPlexonId, 30)); // no metadata
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(10, 100));
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(20, 200));
    m_snapshot->addVolSnapMap(SMVolSnapMapInfo(30, 300));
    m_snapshot->addMetaData(SMMetaDataInfo(100, 6, 2, "a|f|first|/1"));
    m_snapshot->addMetaData(SMMetaDataInfo(200, 6, 2, "a|f|second|/2"));
    std::string snapshot, path;
    m_private.GetCurrentVolSnapInfo(m_snapshot, "/vol", snapshot, path);
    EXPECT_EQ("second", snapshot);
    EXPECT_EQ("/2", path);
}

} // namespace
