// The NAS publication: the NAS snapshot record goes once per archive file,
// with the path object that stands for the backed-up path.
#include "NasTestSupport.h"

using namespace nastest;

namespace {

// Publishes through SendBackupInfo and reads back the calls that reached the indexing service. A
// test registers volumes with SnapshotVolume and backup paths with AddPath, publishes once, then
// checks either the record contents with NasRecords or the order of messages with Sequence.
class NasPublisher : public CNasTest {
protected:
    void SetUp() override
    {
        CNasTest::SetUp();
        // The snapshot has to be replaced before Publisher() is first called: that call builds the
        // publisher with the m_snapshot of the moment, and later calls return the same object.
        m_snapshot = boost::make_shared<SMVolSnapInfo>(3);
        // With the catalog skipped, the current snapshot also serves as base, which is why the
        // records expected below name "cur-a" twice and no test here scripts a browse answer.
        Publisher().SetSkipCatalog(true);
    }
    // Ties a volume to its snapshot through the id 100 + volumeId: volume 1 maps to snapshot 101,
    // and the metadata is filed under 101 too. Both sides must use the same sum, or the volume
    // ends up without snapshot texts.
    void SnapshotVolume(const std::string& source, uint64_t afile, int volumeId, const std::string& snapshot)
    {
        AddVolume(source, afile, volumeId);
        m_snapshot->addVolSnapMap(SMVolSnapMapInfo(volumeId, 100 + volumeId));
        // The text is split at the bars: the third part is the snapshot name and the fourth its
        // path, so "cur-a" gives "array|fs|cur-a|/.snap/cur-a".
        m_snapshot->addMetaData(SMMetaDataInfo(100 + volumeId, 6, 2, "array|fs|" + snapshot + "|/.snap/" + snapshot));
    }
    // The NAS snapshot records sent, as (base, current, path).
    std::vector<std::vector<std::string>> NasRecords()
    {
        std::vector<std::vector<std::string>> records;
        for (const SIndexingCall& call : Calls("sendMetaDataInfo")) {
            const CNMessageBase* nas = call.message.getobject(IdxMetadata::IdxMetaData::FIELD_NAS_SNAP_INFO);
            // Object and mount messages travel through the same call and carry no NAS record, so
            // they are passed over.
            if (nas == nullptr) continue;
            // The NAS record has to travel alone: a message that also holds an object or mount
            // field fails here, even if the record itself is right.
            EXPECT_EQ(std::vector<int>{IdxMetadata::IdxMetaData::FIELD_NAS_SNAP_INFO}, call.message.getFieldIds());
            records.push_back({nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_BASE_SNAPSHOT),
                               nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_CURRENT_SNAPSHOT),
                               nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_SNAPSHOT_PATH)});
        }
        return records;
    }
    // What each metadata message is: "guids <object path>", "nas", "mount".
    std::vector<std::string> Sequence()
    {
        std::vector<std::string> sequence;
        for (const SIndexingCall& call : Calls()) {
            if (call.name == "sendMetaDataInfo") {
                // The kind is told by which field is set. A metadata message with neither a NAS
                // nor a mount field counts as "guids".
                if (call.message.isSet(IdxMetadata::IdxMetaData::FIELD_NAS_SNAP_INFO))
                    sequence.push_back("nas");
                else if (call.message.isSet(IdxMetadata::IdxMetaData::FIELD_MOUNT_SNAP_INFO))
                    sequence.push_back("mount");
                else
                    sequence.push_back("guids");
            } else if (call.name == "sendFileInfo") {
                // File headers keep their name, so the sequence shows which path the metadata
                // before them belongs to.
                sequence.push_back(std::string("header ") + call.header.m_name);
            } else {
                sequence.push_back(call.name);
            }
        }
        return sequence;
    }
};

TEST_F(NasPublisher, ABackupPathEqualToItsVolumeGoesWithTheMountPathObject)
{
    SnapshotVolume("/vol/a", 1, 1, "cur-a");
    // The trailing slash is deliberate: "/vol/a/" still counts as equal to the volume "/vol/a", so
    // no second object and no second header appear in the sequence.
    AddPath("/vol/a/", "/vol/a");
    ASSERT_FALSE(Publisher().SendBackupInfo(4000).IsError());
    // The record follows the object of the mount path directly and comes before the mount
    // metadata, since that object already stands for the backup path.
    EXPECT_EQ((std::vector<std::string>{"initialize", "sendAfileInfo", "guids", "nas", "mount", "header /vol/a",
                                        "backupDone"}),
              Sequence());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"cur-a", "cur-a", "/.snap/cur-a"}}), NasRecords());
}

TEST_F(NasPublisher, ABackupPathBelowItsVolumeGetsAnObjectWithTheRecord)
{
    SnapshotVolume("/vol/a", 1, 1, "cur-a");
    AddPath("/vol/a/dir", "/vol/a");
    ASSERT_FALSE(Publisher().SendBackupInfo(4000).IsError());
    // The mount path is finished first, header included. The backup path then gets its own object,
    // the NAS record and its own header.
    EXPECT_EQ((std::vector<std::string>{"initialize", "sendAfileInfo", "guids", "mount", "header /vol/a", "guids", "nas",
                                        "header /vol/a/dir", "backupDone"}),
              Sequence());
    // What the backup path has below its volume is appended to the snapshot path: "/vol/a/dir"
    // leaves "/dir", so "/.snap/cur-a" becomes "/.snap/cur-a/dir".
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"cur-a", "cur-a", "/.snap/cur-a/dir"}}), NasRecords());
    // The backup path object's component is that of the mount path.
    const std::vector<SIndexingCall> metadata = Calls("sendMetaDataInfo");
    // Among the metadata messages, 0 is the object of the mount path, 1 the mount data, 2 the
    // object of "/vol/a/dir" and 3 the NAS record.
    const CNMessageBase* component = jobinfo::RecordAt(
        metadata.at(2).message, {IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT, IdxMetadata::IdxPathObject::FIELD_COMPONENT});
    ASSERT_NE(nullptr, component);
    EXPECT_EQ(jobinfo::ObjectGuid("/vol/a"), component->getstring(IdxMetadata::IdxComponent::FIELD_COMPONENT_GUID));
}

TEST_F(NasPublisher, TheRecordOfABackupPathComesFromItsLowestArchiveFile)
{
    // The archive file numbers 3 and 8 decide the outcome: volume 1 holds the lower one, so its
    // snapshot "cur-a" is the one expected.
    SnapshotVolume("/vol/a", 3, 1, "cur-a");
    SnapshotVolume("/vol/b", 8, 2, "cur-b");
    CBackupPathInfoPtr a = AddPath("/data", "/vol/a");
    CBackupPathInfoPtr b = AddPath("/data", "/vol/b");
    ASSERT_FALSE(Publisher().SendBackupInfo(4000).IsError());
    // Both archive files publish /data; each sends the record of archive file 3.
    const std::vector<std::vector<std::string>> records = NasRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(records[0], records[1]);
    // Column 1 is the current snapshot. Equality alone would also hold if both records named
    // "cur-b".
    EXPECT_EQ("cur-a", records[0][1]);
}

TEST_F(NasPublisher, EmptySnapshotTextsStillMakeARecord)
{
    AddVolume("/vol/a", 1); // no snapshot metadata
    AddPath("/vol/a", "/vol/a");
    ASSERT_FALSE(Publisher().SendBackupInfo(4000).IsError());
    // One row of three empty texts is expected, which differs from no row: the record is sent even
    // when there is nothing to put in it.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"", "", ""}}), NasRecords());
}

TEST_F(NasPublisher, AFailedRecordSendEndsThePublication)
{
    SnapshotVolume("/vol/a", 1, 1, "cur-a");
    AddPath("/vol/a", "/vol/a");
    // The first metadata message of this publication is the object of the mount path, so the
    // second one is the record that fails.
    m_indexing.Indexing().SetResult("sendMetaDataInfo", 2, 9); // the NAS record
    CZuError e = Publisher().SendBackupInfo(4000);
    ASSERT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    // The message names both the mount path and the backup path, so a failed job can be traced to
    // the pair it stopped at.
    EXPECT_NE(std::string::npos,
              e.AsString().find("Failed to send backup path metadata for Mount path[/vol/a], Backup path[/vol/a]"));
    EXPECT_TRUE(Calls("backupDone").empty());
    EXPECT_EQ(2u, Calls("sendMetaDataInfo").size()); // no file-system metadata after it
}

TEST_F(NasPublisher, MissingInputsAndConnection)
{
    // Built without snapshot, paths or ids, so each call below meets its missing input first.
    CNasPublisher bare;
    NAS::Backup_ReferenceTimesList list;
    bool isFirst = false;
    EXPECT_TRUE(FXErrorUtil::IsWin32(bare.SendBackupInfo(1), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(bare.GetBackupInfo(1, list, isFirst), 87));
    // The path-list form needs no snapshot: a first backup gives no references.
    std::list<std::string> paths = {"/vol/a"};
    EXPECT_FALSE(bare.GetBackupInfo(paths, 0, list, isFirst).IsError());
    EXPECT_TRUE(isFirst);

    // Without a connection both overrides fail before they compare paths.
    CArchInfo archInfo(GetAfileInfoRetCC_t(), SMVolumeInfo(), "/a", "", "/a", "", "", "");
    CZuError e = bare.SendAdditionalMetadata("/a", "/a", true, archInfo);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
    // Error 13 is shared by several failures of these overrides, so the text is needed to tell a
    // missing connection from a path without an entry.
    EXPECT_NE(std::string::npos, e.AsString().find("Index connection not initialized"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(bare.SendBackupPathInfo("/a", "/b", "", false, archInfo), 13));

    // With one, a matching path without an archive entry is named.
    bare.Connect();
    e = bare.SendAdditionalMetadata("/a", "/a", true, archInfo);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_NE(std::string::npos, e.AsString().find("Couldn't find metadata for backup path [/a]"));

    std::map<std::string, sNasFsBkpPathInfo> snaps;
    snaps["/a"].m_baseSnapshot = "kept";
    // Set to true beforehand: the two checks are expected to leave both the flag and the entries
    // of the map as they were.
    bool result = true;
    EXPECT_FALSE(bare.VerifyPresenseOfBaseSnaps(snaps, result).IsError());
    EXPECT_FALSE(bare.VerifyPresenseOfBaseSnapsHuawei(snaps, result).IsError());
    EXPECT_TRUE(result);
    ASSERT_EQ(1u, snaps.size());
    EXPECT_EQ("kept", snaps["/a"].m_baseSnapshot);
}

TEST(NasPaths, IsMatchingPaths)
{
    struct Row {
        const char* a;
        const char* b;
        bool match;
    };
    // A trailing slash on either side is ignored, letter case counts, a path below the other does
    // not match, and two empty paths do.
    const Row rows[] = {{"/vol/data", "/vol/data", true}, {"/vol/data/", "/vol/data", true},
                        {"/vol/data", "/vol/data/", true}, {"/vol/Data", "/vol/data", false},
                        {"/vol/data", "/vol/data/x", false}, {"", "", true}};
    CJobInfoIndexNasFs publisher;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        CZuError e = publisher.IsMatchingPaths(row.a, row.b);
        // A match is reported as success and a mismatch as an error, hence the negation.
        EXPECT_EQ(!row.match, e.IsError());
        if (!row.match) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
            EXPECT_NE(std::string::npos, e.AsString().find("Not equal paths"));
        }
    }
}

} // namespace
