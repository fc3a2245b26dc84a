/*
 * Drives the backup publishers against the recording indexing service and compares the calls and
 * messages left there. SendBackupInfo collects the archive files, then makes and initialises a
 * connection. For an archive file it sends an announcement, the mount path's GUIDs, the
 * mount-snapshot record and a file header, and after the last one a single backupDone; a failing
 * step ends the run before that. Tests of single steps call Connect themselves, which puts an
 * initialize into the recording unless Reset clears it. The closing tests pin the order of the
 * virtual functions.
 */
#include "PublishTesting.h"

#include "foundation/ZuError.h"
#include "index/IdxMetadataMessages.h"
#include "indexbrowse/JobInfoIndexNasFs.h"
#include "testing/TestSupport.h"

namespace {

using namespace jobinfo;
using IdxMetadata::IdxMetaData;

// The tests use these wrappers to call Connect and single steps and to look at members such as
// m_pIndexingConnection.
typedef CExposed<CJobInfoIndexLiveBrowseFileSystem> CFsPublisher;
typedef CExposed<CJobInfoIndexLiveBrowse> CBasePublisher;

const char* const kConnectionHost = "client1*host1.example*8400*0";

// Adds a standard scene to the shared fixture: two volumes on separate archive files, which makes
// order, numbering and partial failure visible.
class Publisher : public CPublishTest {
protected:
    // Two archive files: 11 with two backup paths, 12 with one.
    void TwoArchiveFiles()
    {
        AddVolume("/mnt/vol1", 11);
        AddVolume("/mnt/vol2", 12);
        CBackupPathInfoPtr a = AddPath("/mnt/vol1/a", "/mnt/vol1");
        // Set on the first record only, yet expected with both paths of archive file 11, because
        // the entry takes it from its first record.
        a->m_baseSnapshot = "base1";
        // Must not reach the version GUID: b is the later record of the same mount path, and its
        // 1000, 2000 and 3000 are used.
        a->m_fileStat.status.st_mtime = 1;
        CBackupPathInfoPtr b = AddPath("/mnt/vol1/b", "/mnt/vol1");
        b->m_fileStat.status.st_mtime = 1000;
        b->m_fileStat.status.st_ctime = 2000;
        b->m_fileStat.status.st_size = 3000;
        AddPath("/mnt/vol2/c", "/mnt/vol2");
    }
};

TEST_F(Publisher, FileSystemPublicationSendsEveryFieldOfEveryMessage)
{
    TwoArchiveFiles();
    CFsPublisher publisher(m_snapshot, &m_paths, 77, "conn", kConnectionHost);
    publisher.SetPlexonId(1); // replaced by the archive files' values
    publisher.SetAppId(2);
    publisher.SetBackupLevel(9);
    ASSERT_FALSE(publisher.SendBackupInfo().IsError());

    const std::vector<std::string> names = {"initialize",   "sendAfileInfo",    "sendMetaDataInfo", "sendMetaDataInfo",
                                            "sendFileInfo", "sendAfileInfo",    "sendMetaDataInfo", "sendMetaDataInfo",
                                            "sendFileInfo", "backupDone"};
    ASSERT_EQ(names, CallNames());
    const std::vector<SIndexingCall> calls = Calls();

    // The collection runs before the connection is initialised, so the plexon id, the application
    // id and the level 2 already come from the archive files here. The constructor's 77 goes
    // through unchanged.
    EXPECT_EQ((std::vector<uint64_t>{kPlexonId, kAppId, 77, 2, 0x29}), calls[0].numbers);
    EXPECT_EQ((std::vector<std::string>{"conn", kConnectionHost, "host1.example"}), calls[0].texts);

    struct AfileRow {
        size_t call;
        uint32_t number;
    };
    // Calls 1 and 5 are the two announcements. The fixture derives an archive file's values from
    // its number, so 11 has group 111 and the numbers 1700000011 and 66.
    for (const AfileRow& row : {AfileRow{1, 11}, AfileRow{5, 12}}) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(kPlexonId, calls[row.call].afile.plexonId);
        EXPECT_EQ(100 + row.number, calls[row.call].afile.aGroupNumber);
        EXPECT_EQ(row.number, calls[row.call].afile.aFileNumber);
        EXPECT_EQ((std::vector<uint64_t>{1, 1700000000 + row.number, 55 + row.number}), calls[row.call].numbers);
    }

    // An entry gives the index of the call, the chain of nested fields to follow, the field to
    // read there and the value expected. Text(2, {1, 15}, 9, ...) thus opens field 1 of call 2,
    // then field 15 within it, and compares text field 9.
    ExpectFields(calls, {
        // The mount path's GUIDs: it stands for both paths; its version comes
        // from the last record whose mount path it is.
        Text(2, {1, 15}, 9, ObjectGuid("/mnt/vol1")),
        Text(2, {1}, 16, ObjectGuid("/mnt/vol1")),
        Text(2, {1}, 20, ObjectGuid("/mnt")),
        Text(2, {11}, 1, VersionGuid("/mnt/vol1", 1000, 2000, 3000)),
        Text(3, {42}, 1, "/mnt/vol1"),
        Number(3, {42}, 9, 11),
        Text(6, {1, 15}, 9, ObjectGuid("/mnt/vol2")),
        Text(6, {1}, 16, ObjectGuid("/mnt/vol2")),
        Text(6, {1}, 20, ObjectGuid("/mnt")),
        Text(6, {11}, 1, VersionGuid("/mnt/vol2", 0, 0, 0)),
        Text(7, {42}, 1, "/mnt/vol2"),
        Number(7, {42}, 9, 12),
    });
    EXPECT_TRUE(IdxMetaData::IsA(calls[2].message));
    EXPECT_TRUE(IdxMetadata::IdxPathObject::IsA(*RecordAt(calls[2].message, {1})));
    EXPECT_TRUE(IdxMetadata::IdxComponent::IsA(*RecordAt(calls[2].message, {1, 15})));
    EXPECT_TRUE(IdxMetadata::IdxVersion::IsA(*RecordAt(calls[2].message, {11})));
    EXPECT_TRUE(IdxMetadata::IdxMountSnapInfo::IsA(*RecordAt(calls[3].message, {42})));
    // Comparing the complete lists of field ids also shows that nothing beyond the expected fields
    // was sent: the GUIDs and the mount-snapshot record travel in separate messages.
    EXPECT_EQ((std::vector<int>{1, 11}), calls[2].message.getFieldIds());
    EXPECT_EQ((std::vector<int>{42}), calls[3].message.getFieldIds());

    // The backup paths travel serialized inside the mount-snapshot record.
    std::vector<std::string> list;
    ASSERT_EQ(eCNMsgSuccess, RecordAt(calls[3].message, {42})->getliststring(11, list));
    ASSERT_EQ(2u, list.size());
    const char* const paths[] = {"/mnt/vol1/a", "/mnt/vol1/b"};
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        IdxMetadata::BackupPathInfo info;
        ASSERT_EQ(eCNMsgSuccess, info.unserialize(list[i]));
        EXPECT_EQ(paths[i], info.getstring(1));
        EXPECT_EQ("base1", info.getstring(6)); // the archive file's, for every path
        // The archive file number, its group number (100 + 11) and the plexon id are repeated in
        // each path's record, so a record can be read without its neighbours.
        EXPECT_EQ(11, info.getint64(10));
        EXPECT_EQ(111, info.getint64(11));
        EXPECT_EQ(static_cast<long long>(kPlexonId), info.getint64(12));
        EXPECT_EQ((std::vector<int>{1, 6, 10, 11, 12}), info.getFieldIds());
    }

    // Each archive file numbers its headers from 0.
    EXPECT_EQ(ExpectedHeader("/mnt/vol1", false, true, 0), HeaderBytes(calls[4].header));
    EXPECT_EQ(ExpectedHeader("/mnt/vol2", false, true, 0), HeaderBytes(calls[8].header));
    // The header goes out with no further data: both numbers are 0 and the text is null.
    EXPECT_EQ((std::vector<uint64_t>{0, 0}), calls[4].numbers);
    EXPECT_TRUE(calls[4].nullText);
    EXPECT_EQ((std::vector<uint64_t>{1}), calls[9].numbers);
}

TEST_F(Publisher, ConnectionFlagsFollowLiveBrowse)
{
    AddVolume("/mnt/vol1", 11);
    AddPath("/mnt/vol1/a", "/mnt/vol1");
    struct Row {
        bool vss;
        bool liveBrowse;
        uint64_t flags;
    };
    // Turning live browse off takes 0x28 from the file system publisher's flags (0x29 to 0x1) but
    // only 0x08 from those of the VSS publisher (0x29 to 0x21), which keeps 0x20 either way.
    const Row rows[] = {{false, true, 0x29}, {false, false, 0x1}, {true, true, 0x29}, {true, false, 0x21}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "vss " << row.vss << " live " << row.liveBrowse);
        // Without this, entry 0 of the initialize calls would still be the one from the first row.
        m_indexing.Indexing().Reset();
        CFsPublisher fs(m_snapshot, &m_paths, 1, "", "");
        CJobInfoIndexVSSSnap vss(m_snapshot, &m_paths, 1, "", "");
        // The cast gives both branches the common base type, so the call below goes through the
        // virtual SendBackupInfo of whichever publisher the row selects.
        CJobInfoIndexLiveBrowse& publisher = row.vss ? static_cast<CJobInfoIndexLiveBrowse&>(vss) : fs;
        publisher.SetLiveBrowse(row.liveBrowse);
        ASSERT_FALSE(publisher.SendBackupInfo().IsError());
        ASSERT_FALSE(Calls("initialize").empty());
        EXPECT_EQ(row.flags, Calls("initialize")[0].numbers[4]);
    }
}

TEST_F(Publisher, NothingToPublishIsRefusedBeforeAConnectionIsMade)
{
    // A publisher built without a snapshot and paths fails as an invalid parameter.
    CFsPublisher noInputs;
    EXPECT_TRUE(FXErrorUtil::IsWin32(noInputs.SendBackupInfo(), 87));

    AddVolume("/mnt/vol1", 11);
    // The record's mount path matches no volume, so the collection succeeds but finds nothing. The
    // publisher makes that an error of its own, 13.
    AddPath("/elsewhere/a", "/elsewhere");
    zutest::CCaptureLog log(0);
    CFsPublisher publisher(m_snapshot, &m_paths, 1, "", "");
    CZuError e = publisher.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_EQ("Couldn't collect arch file info", e.GetMessage());
    EXPECT_TRUE(log.Writer().Contains("Couldn't collect arch file info"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(publisher.m_pIndexingConnection);

    // Now the collection itself fails. Its code 1627 is kept and the text is added as context,
    // which is why it is looked for in AsString and not in GetMessage.
    m_indexing.ArchiveManager().FailArchiveFile(11, 5);
    e = publisher.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Couldn't collect arch file info"));
}

TEST_F(Publisher, ConnectionThatCannotBeMadeOrInitialisedEndsThePublication)
{
    AddVolume("/mnt/vol1", 11);
    AddPath("/mnt/vol1/a", "/mnt/vol1");
    CFsPublisher publisher(m_snapshot, &m_paths, 1, "", "");
    // The first allocation is the copy of the backup path record.
    FXFaultInjection::FailAllocationAfter(1);
    // One allocation is let through and the second, for the connection, fails, so the publisher
    // holds none afterwards. The fault strikes once: the next publication on the same object gets
    // past this point.
    EXPECT_TRUE(FXErrorUtil::IsWin32(publisher.SendBackupInfo(), 14));
    EXPECT_FALSE(publisher.m_pIndexingConnection);

    // The service's result 9 is not passed on as the error code; the caller sees 1627.
    m_indexing.Indexing().SetResult("initialize", 1, 9);
    CZuError e = publisher.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("IndexingConnection::initialize failed", e.GetMessage());
    EXPECT_TRUE(publisher.m_pIndexingConnection); // kept, uninitialised
    // The first attempt left no trace in the recording, since it had no connection to call.
    EXPECT_EQ(std::vector<std::string>{"initialize"}, CallNames());
}

TEST_F(Publisher, ArchiveFileWithSkipPathInfoIsOnlyAnnounced)
{
    AddVolume("/mnt/vol1", 11);
    // The flag moves from the record to the archive file's entry and drops both metadata messages
    // and the header. The run still ends with backupDone.
    AddPath("/mnt/vol1/a", "/mnt/vol1")->m_skipPathInfo = true;
    CFsPublisher publisher(m_snapshot, &m_paths, 1, "", "");
    ASSERT_FALSE(publisher.SendBackupInfo().IsError());
    EXPECT_EQ((std::vector<std::string>{"initialize", "sendAfileInfo", "backupDone"}), CallNames());
}

TEST_F(Publisher, FailureInTheSecondArchiveFileKeepsTheFirstAndSkipsBackupDone)
{
    TwoArchiveFiles();
    // An archive file takes two metadata messages, so messages 1 and 2 belong to 11 and the third
    // is the first one for 12.
    m_indexing.Indexing().SetResult("sendMetaDataInfo", 3, 4); // the second archive file's GUIDs
    CFsPublisher publisher(m_snapshot, &m_paths, 1, "", "");
    CZuError e = publisher.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    // The backup path named here is the mount path and not /mnt/vol2/c, because the publication
    // sends one set of GUIDs for the mount path as a whole.
    EXPECT_EQ("Failed to send mount path metadata, MountPath=[/mnt/vol2], BackupPath=[/mnt/vol2], LogicalPath=[]",
              e.GetMessage());
    // GetMessage gives the text of the step that failed; what the calling levels added on the way
    // up is found in AsString.
    const std::string text = e.AsString();
    EXPECT_NE(std::string::npos, text.find("Couldn't send mount path object GUIDs"));
    EXPECT_NE(std::string::npos, text.find("Couldn't send mount path info"));
    // Both archive files were announced but only the first got as far as its header. What was sent
    // for it stays, and no backupDone follows.
    EXPECT_EQ(2u, Calls("sendAfileInfo").size());
    EXPECT_EQ(1u, Calls("sendFileInfo").size());
    EXPECT_TRUE(Calls("backupDone").empty());
}

TEST_F(Publisher, OtherStepFailuresCarryTheirMessages)
{
    // The message is that of the failing step, and pushed is text added by a caller. An empty
    // pushed text is found in any string, so the first row checks the message alone.
    struct Row {
        const char* call;
        int nth;
        int code;
        const char* message;
        const char* pushed;
    };
    // The second metadata message is the mount-snapshot record of archive file 11. A failed header
    // has the code 774, while the other two steps report 1627.
    const Row rows[] = {
        {"sendAfileInfo", 1, 1627,
         "IndexingConnection::sendAfileInfo(plexonId:7, aGroupNumber:111, aFileNumber:11) failed", ""},
        {"sendMetaDataInfo", 2, 1627, "Failed to send backup path metadata for Mount path[/mnt/vol1], Backup path[/mnt/vol1/a]",
         "Couldn't send mount path additional metadata"},
        {"sendFileInfo", 1, 774, "Failed to send file header for mount: /mnt/vol1",
         "Couldn't send mount path file info to index"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        // Reset drops the calls and the scripted result of the row before. Snapshot and paths are
        // renewed because TwoArchiveFiles adds to what is there.
        m_indexing.Indexing().Reset();
        m_snapshot = boost::make_shared<SMVolSnapInfo>();
        m_paths.clear();
        TwoArchiveFiles();
        m_indexing.Indexing().SetResult(row.call, row.nth, 1);
        CFsPublisher publisher(m_snapshot, &m_paths, 1, "", "");
        CZuError e = publisher.SendBackupInfo();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, row.code));
        EXPECT_EQ(row.message, e.GetMessage());
        EXPECT_NE(std::string::npos, e.AsString().find(row.pushed));
        EXPECT_TRUE(Calls("backupDone").empty());
    }
}

TEST_F(Publisher, SendingWithoutAConnectionIsAnErrorNotACrash)
{
    // Built without arguments and not connected, so each step has to notice the missing connection
    // by itself.
    CFsPublisher fs;
    CJobInfoIndexVSSSnap vss;
    AddVolume("/mnt/vol1", 11);
    AddPath("/mnt/vol1/a", "/mnt/vol1");
    // A separate collector supplies a filled archive file entry, because some of the steps need
    // one as an argument.
    CJobInfoIndexLiveBrowsePrivate collected;
    ASSERT_FALSE(collected.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    const CArchInfo& archInfo = collected.m_archFiles.at(11);
    const bool isMountPath = true;
    ArchiveFileId_t afile;

    // The steps run while this list is being built; the loop afterwards only looks at their
    // results.
    const std::vector<std::pair<const char*, CZuError>> results = {
        {"SendPathObjectGUIDs", fs.SendPathObjectGUIDs("/m", "/m/a", "")},
        {"SendFileInfo", fs.SendFileInfo("/m", true, false)},
        {"SendArchFileInfo", fs.SendArchFileInfo(&afile, true, 0, 0)},
        {"SendMountPathInfo", fs.SendMountPathInfo("/m", "/m/a", "", isMountPath, archInfo)},
        {"SendAdditionalMetadata", fs.SendAdditionalMetadata("/mnt/vol1", "/mnt/vol1/a", isMountPath, archInfo)},
        {"VSS SendBackupPathInfo", vss.SendBackupPathInfo("/m", "/m/a", "v", false, archInfo, true)},
        {"VSS SendMountPathInfo", vss.SendMountPathInfo("/m", "/m/a", "v", false, archInfo, true)},
    };
    for (const auto& result : results) {
        SCOPED_TRACE(result.first);
        EXPECT_TRUE(FXErrorUtil::IsWin32(result.second, 13));
        EXPECT_NE(std::string::npos, result.second.AsString().find("Index connection not initialized"));
    }
    EXPECT_TRUE(Calls().empty());
}

// Follows the header numbers across two archive files. Announcing an archive file makes it the
// current one, and SendFileInfo takes the next number from that file's counter in
// m_mapNextFileSequence. The counter moves on only when the send succeeds.
TEST_F(Publisher, FileHeadersAreNumberedPerArchiveFileAndCutToTheName)
{
    CBasePublisher publisher;
    publisher.Connect();
    ArchiveFileId_t afile;
    afile.aFileNumber = 21;
    ASSERT_FALSE(publisher.SendArchFileInfo(&afile, true, 0, 0).IsError());
    // A name of 1027 characters still fits whole; the second one has 1 + 1999 = 2000 and is cut.
    const std::string exact(1027, 'x');
    const std::string longer = "/" + std::string(1999, 'y');
    ASSERT_FALSE(publisher.SendFileInfo(exact, false, true).IsError());
    // The count of calls starts here, so the next send fails although one has already succeeded.
    // It goes out with number 1 without using it up, and the following header gets 1 again.
    m_indexing.Indexing().SetResult("sendFileInfo", 1, 2);
    EXPECT_TRUE(FXErrorUtil::IsWin32(publisher.SendFileInfo("/failed", false, true), 774));
    ASSERT_FALSE(publisher.SendFileInfo(longer, true, false).IsError());

    // Another archive file starts at 0; coming back continues where it was.
    afile.aFileNumber = 22;
    ASSERT_FALSE(publisher.SendArchFileInfo(&afile, true, 0, 0).IsError());
    ASSERT_FALSE(publisher.SendFileInfo("/b", false, true).IsError());
    afile.aFileNumber = 21;
    ASSERT_FALSE(publisher.SendArchFileInfo(&afile, true, 0, 0).IsError());
    ASSERT_FALSE(publisher.SendFileInfo("/c", false, true).IsError());

    const std::vector<SIndexingCall> headers = Calls("sendFileInfo");
    ASSERT_EQ(5u, headers.size());
    // The two flags read the other way round than in SendFileInfo: a header sent with (false,
    // true) is expected with (true, false).
    EXPECT_EQ(ExpectedHeader(exact, true, false, 0), HeaderBytes(headers[0].header));
    EXPECT_EQ(1u, headers[1].header.m_sequence); // the failed send
    EXPECT_EQ(ExpectedHeader(longer, false, true, 1), HeaderBytes(headers[2].header));
    // The length field keeps the full 2000 while 1027 characters are stored, so it must not be
    // used as the length of the stored text.
    EXPECT_EQ(2000u, headers[2].header.m_nameLength);
    EXPECT_EQ(1027u, strlen(headers[2].header.m_name));
    EXPECT_EQ(0u, headers[3].header.m_sequence);
    EXPECT_EQ(2u, headers[4].header.m_sequence);
    // The map holds the next number to give out: archive file 22 has used 0, and 21 has used 0, 1
    // and 2.
    EXPECT_EQ(1u, publisher.m_mapNextFileSequence.at(22));
    EXPECT_EQ(3u, publisher.m_mapNextFileSequence.at(21));

    // A refused announcement leaves the current archive file at 21 and creates no counter for 23.
    // Otherwise later headers would be numbered under an archive file that the service did not
    // accept.
    m_indexing.Indexing().SetResult("sendAfileInfo", 1, 3);
    afile.aFileNumber = 23;
    EXPECT_TRUE(FXErrorUtil::IsWin32(publisher.SendArchFileInfo(&afile, true, 0, 0), 1627));
    EXPECT_EQ(21u, publisher.m_nCurrentAfileNumber);
    EXPECT_EQ(0u, publisher.m_mapNextFileSequence.count(23));
}

TEST_F(Publisher, ParentObjectOfTheBackupPath)
{
    struct Row {
        const char* backupPath;
        const char* parent; // null: refused
    };
    // A trailing slash is ignored when the parent is sought, so "/mnt/vol1/dir/" gives
    // "/mnt/vol1". The root is its own parent, and a name without any slash is placed under the
    // root.
    const Row rows[] = {
        {"/mnt/vol1/dir/file", "/mnt/vol1/dir"},
        {"/mnt/vol1/dir/", "/mnt/vol1"},
        {"/top", "/"},
        {"/", "/"},
        {"Writer1", "/"}, // a view's folder object
        {"", nullptr},
    };
    CBasePublisher publisher;
    publisher.SetPlexonId(kPlexonId);
    publisher.SetAppId(kAppId);
    publisher.Connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.backupPath);
        // This clears the recorded calls but leaves the connection initialised, so the GUID
        // message of the row is call 0.
        m_indexing.Indexing().Reset();
        CZuError e = publisher.SendPathObjectGUIDs("/mnt/vol1", row.backupPath, "");
        if (row.parent == nullptr) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
            EXPECT_EQ("Failed to get the parent folder path", e.GetMessage());
            // The parent is worked out before anything is sent, so a refused path leaves no
            // partial message behind.
            EXPECT_TRUE(Calls().empty());
            continue;
        }
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // Field 16 is built from the backup path as given, trailing slash included, and field 9
        // from the mount path.
        ExpectFields(Calls(), {Text(0, {1}, 20, ObjectGuid(row.parent)), Text(0, {1}, 16, ObjectGuid(row.backupPath)),
                               Text(0, {1, 15}, 9, ObjectGuid("/mnt/vol1"))});
    }
}

TEST_F(Publisher, VersionGuidTimes)
{
    // The earlier record differs from the later one in its time, so the first row can tell which
    // of the two was used.
    AddPath("/x/a", "/mnt/vol1")->m_fileStat.status.st_mtime = 5;
    CBackupPathInfoPtr later = AddPath("/x/b", "/mnt/vol1");
    later->m_fileStat.status.st_mtime = 10;
    later->m_fileStat.status.st_ctime = 20;
    later->m_fileStat.status.st_size = 30;
    struct Row {
        const char* name;
        bool useJobStart;
        const char* path;
        int64_t mtime, ctime;
        uint64_t size;
    };
    // The last record whose mount path equals the given path supplies both times and the size;
    // without such a record all three are 0. With the job start time switched on, 1234 takes the
    // place of all three, size included, even though records match.
    const Row rows[] = {
        {"the later of two matching records", false, "/mnt/vol1", 10, 20, 30},
        {"no record whose mount path it is", false, "/mnt/vol1/a", 0, 0, 0},
        {"the job start time, three times", true, "/mnt/vol1", 1234, 1234, 1234},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_indexing.Indexing().Reset();
        CBasePublisher publisher(m_snapshot, &m_paths, 1, "", "");
        publisher.SetPlexonId(kPlexonId);
        publisher.SetAppId(kAppId);
        publisher.SetJobStartTime(1234);
        publisher.SetUseJobStartTimeForVersionGUID(row.useJobStart);
        // Connecting after the reset records an initialize first, so the GUID message is call 1
        // here.
        publisher.Connect();
        // The records' mount paths are compared with the second argument, the backup path, and not
        // with "/mnt".
        ASSERT_FALSE(publisher.SendPathObjectGUIDs("/mnt", row.path, "").IsError());
        ExpectFields(Calls(), {Text(1, {11}, 1, VersionGuid(row.path, row.mtime, row.ctime, row.size))});
    }
}

TEST_F(Publisher, ApplicationWithoutGuidIsRefused)
{
    CBasePublisher publisher;
    publisher.Connect();
    struct Row {
        const char* name;
        uint64_t appId;
    };
    // Subclient 43 exists but has no GUID, which is a different case from 44, which was not
    // defined at all.
    SCentralServerSubclient noGuid;
    m_server.World().DefineSubclient(43, noGuid);
    // The three causes end in the same code and message, so a caller cannot tell them apart from
    // these.
    for (const Row& row : {Row{"no application id", 0}, Row{"unknown subclient", 44}, Row{"empty GUID", 43}}) {
        SCOPED_TRACE(row.name);
        publisher.SetAppId(row.appId);
        CZuError e = publisher.SendPathObjectGUIDs("/m", "/m/a", "");
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_EQ("Failed to get AppGUID", e.GetMessage());
    }
    EXPECT_EQ(1u, Calls().size()); // only the initialize
}

TEST_F(Publisher, MetadataRecordsThatCannotBeMadeAreError14)
{
    AddVolume("/mnt/vol1", 11);
    AddPath("/mnt/vol1/a", "/mnt/vol1");
    CJobInfoIndexLiveBrowsePrivate collected;
    ASSERT_FALSE(collected.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    CFsPublisher publisher;
    // Without an application GUID the step would fail with 1627 before it reached the allocations
    // tested here.
    publisher.SetAppId(kAppId);
    publisher.Connect();
    // The loop variable is the number of allocations let through, so the first, second and third
    // allocation of the GUID step fail in turn.
    for (int nth = 0; nth < 3; ++nth) {
        SCOPED_TRACE(nth);
        FXFaultInjection::FailAllocationAfter(nth);
        EXPECT_TRUE(FXErrorUtil::IsWin32(publisher.SendPathObjectGUIDs("/m", "/m/a", ""), 14));
    }
    // The mount-snapshot record fails on its first allocation and reports the same code.
    FXFaultInjection::FailAllocationAfter(0);
    const bool isMountPath = true;
    EXPECT_TRUE(FXErrorUtil::IsWin32(publisher.SendAdditionalMetadata("/mnt/vol1", "", isMountPath, collected.m_archFiles.at(11)), 14));
    // What is counted is the initialize from Connect: none of the failed attempts sent an
    // incomplete message.
    EXPECT_EQ(1u, Calls().size());
}

TEST_F(Publisher, MountSnapshotRecordOnlyForMountPathsAndNamedBackupPaths)
{
    AddVolume("/mnt/vol1", 11);
    // A record with an empty backup path is collected like the others and is left out only when
    // the mount-snapshot record is built.
    AddPath("", "/mnt/vol1");
    AddPath("/mnt/vol1/b", "/mnt/vol1");
    CJobInfoIndexLiveBrowsePrivate collected;
    ASSERT_FALSE(collected.CollectArchFilesInfo(m_snapshot, &m_paths).IsError());
    // The entry is copied before its paths are cleared, so the collected one can still be used
    // below.
    CArchInfo noPaths = collected.m_archFiles.at(11);
    noPaths.m_backupPaths.clear();
    CFsPublisher publisher;
    publisher.Connect();

    const bool backup = false, mount = true;
    // Both calls succeed without sending: the first is not for a mount path, the second has no
    // backup paths to list.
    ASSERT_FALSE(publisher.SendAdditionalMetadata("/mnt/vol1", "x", backup, collected.m_archFiles.at(11)).IsError());
    ASSERT_FALSE(publisher.SendAdditionalMetadata("/mnt/vol1", "x", mount, noPaths).IsError());
    EXPECT_TRUE(Calls("sendMetaDataInfo").empty());
    ASSERT_FALSE(publisher.SendAdditionalMetadata("/mnt/vol1", "x", mount, collected.m_archFiles.at(11)).IsError());
    ASSERT_EQ(1u, Calls("sendMetaDataInfo").size());
    std::vector<std::string> list;
    ASSERT_EQ(eCNMsgSuccess, RecordAt(Calls("sendMetaDataInfo")[0].message, {42})->getliststring(11, list));
    // Of the two collected paths only the named one is listed.
    ASSERT_EQ(1u, list.size());
    IdxMetadata::BackupPathInfo info;
    ASSERT_EQ(eCNMsgSuccess, info.unserialize(list[0]));
    EXPECT_EQ("/mnt/vol1/b", info.getstring(1));
}

TEST(JobInfoIndexLiveBrowse, IsUncPath)
{
    struct Row {
        const char* path;
        bool unc;
    };
    // The prefix is recognised at the very start of the path or after a single slash, and its case
    // counts. Two leading backslashes are enough on their own.
    const Row rows[] = {
        {"UNC-NT_srv\\share", true}, {"/UNC-NT_srv\\share", true}, {"\\\\srv\\share", true},
        {"unc-nt_srv\\share", false}, {"/data/UNC-NT_x", false},  {"//UNC-NT_x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.unc, CJobInfoIndexLiveBrowse::IsUncPath(row.path));
    }
}

// The slot of a virtual member function in its class's table (Itanium C++
// ABI: the pointer holds 1 + the slot's byte offset).
template <class F> size_t Slot(F function)
{
    // Mirrors the two words of a member function pointer so that the first can be read. With
    // pointers of 8 bytes, a function in slot 2 holds 1 + 16 = 17, and (17 - 1) / 8 gives 2 again.
    struct {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } representation;
    // The copy below reads the size of the struct, so the two sizes have to agree.
    static_assert(sizeof(F) == sizeof(representation), "a member function pointer is two words");
    memcpy(&representation, &function, sizeof(representation));
    // An odd value marks a virtual function. Without this check the address of an ordinary
    // function would be turned into a meaningless slot number.
    EXPECT_EQ(1u, representation.ptr & 1u) << "not virtual";
    return (representation.ptr - 1) / sizeof(void*);
}

// Checks the slots that a publisher shares with the base class. Virtual calls are compiled to slot
// numbers, so inserting, removing or moving a virtual function shifts those after it, and code
// built against the former order would call the wrong function. An override keeps the slot of the
// function it overrides, which is why one list serves the base and the derived classes.
template <class C> void ExpectBaseSlots()
{
    // Slots 0 and 1 are the destructor pair.
    typedef CZuError (C::*Publish)();
    // The cast picks the overload without arguments; the NAS publisher also has one that takes a
    // number.
    EXPECT_EQ(2u, Slot(static_cast<Publish>(&C::SendBackupInfo)));
    EXPECT_EQ(3u, Slot(&C::SendPathObjectGUIDs));
    EXPECT_EQ(4u, Slot(&C::SendAdditionalPathObjectMetadata));
    EXPECT_EQ(5u, Slot(&C::SendAdditionalMetadata));
    EXPECT_EQ(6u, Slot(&C::SendFileInfo));
    // Selects the form with five arguments, since the VSS publisher has a longer overload of both
    // functions.
    typedef CZuError (C::*PathInfo)(const std::string&, const std::string&, const std::string&, const bool&,
                                     const CArchInfo&);
    EXPECT_EQ(7u, Slot(static_cast<PathInfo>(&C::SendMountPathInfo)));
    EXPECT_EQ(8u, Slot(static_cast<PathInfo>(&C::SendBackupPathInfo)));
    EXPECT_EQ(9u, Slot(&C::SendArchFileInfo));
}

TEST(JobInfoIndexLiveBrowse, VirtualSlotOrderOfThePublishers)
{
    {
        SCOPED_TRACE("base");
        ExpectBaseSlots<CJobInfoIndexLiveBrowse>();
    }
    {
        SCOPED_TRACE("file system");
        ExpectBaseSlots<CJobInfoIndexLiveBrowseFileSystem>();
    }
    {
        SCOPED_TRACE("NAS");
        typedef CJobInfoIndexNasFs C;
        ExpectBaseSlots<C>();
        // GetBackupInfo and SendBackupInfo are overloaded, so the exact signature has to be
        // spelled out before a pointer to one can be taken.
        typedef CZuError (C::*PublishAfter)(uint64_t);
        typedef CZuError (C::*ReferencesOfSnapshot)(uint64_t, NAS::Backup_ReferenceTimesList&, bool&);
        typedef CZuError (C::*ReferencesOfPaths)(std::list<std::string>&, uint64_t, NAS::Backup_ReferenceTimesList&,
                                                  bool&);
        // The functions added by the NAS publisher follow the ten base slots, from 10 on, and each
        // overload has a slot of its own.
        EXPECT_EQ(10u, Slot(static_cast<PublishAfter>(&C::SendBackupInfo)));
        EXPECT_EQ(11u, Slot(static_cast<ReferencesOfSnapshot>(&C::GetBackupInfo)));
        EXPECT_EQ(12u, Slot(static_cast<ReferencesOfPaths>(&C::GetBackupInfo)));
        EXPECT_EQ(13u, Slot(&C::VerifyPresenseOfBaseSnaps));
        EXPECT_EQ(14u, Slot(&C::VerifyPresenseOfBaseSnapsHuawei));
        EXPECT_EQ(15u, Slot(&C::VerifyFilterChangeWRTPrevFull));
        EXPECT_EQ(16u, Slot(&C::IndexCopyV2));
        EXPECT_EQ(17u, Slot(&C::IndexCopyV2TimeRange));
    }
    {
        SCOPED_TRACE("VSS");
        ExpectBaseSlots<CJobInfoIndexVSSSnap>();
        // The extra bool makes these new overloads and not overrides, so they get slots 10 and 11
        // while the five-argument forms stay at 7 and 8.
        typedef CZuError (CJobInfoIndexVSSSnap::*PathInfoWithKind)(const std::string&, const std::string&,
                                                                   const std::string&, const bool&, const CArchInfo&,
                                                                   bool);
        EXPECT_EQ(10u, Slot(static_cast<PathInfoWithKind>(&CJobInfoIndexVSSSnap::SendMountPathInfo)));
        EXPECT_EQ(11u, Slot(static_cast<PathInfoWithKind>(&CJobInfoIndexVSSSnap::SendBackupPathInfo)));
    }
}

} // namespace
