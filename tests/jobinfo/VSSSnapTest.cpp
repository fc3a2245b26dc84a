#include "PublishTesting.h"

#include "foundation/ZuError.h"
#include "index/IdxMetadataMessages.h"
#include "testing/TestSupport.h"

namespace {

using namespace jobinfo;

class VSSSnap : public CPublishTest {
protected:
    // One archive file whose first record asks for its backup paths to be sent.
    void Writers()
    {
        // Writer2 stands on both sides of Writer1, and one record has no view. This shows that the
        // backup paths keep their order while the views are sent once each, Writer1 before
        // Writer2. The flag on the first record is enough for all four to be sent.
        AddVolume("C:", 31);
        AddPath("/db/w2.mdf", "C:", "Writer2")->m_sendBackupPaths = true;
        AddPath("/db/data.mdf", "C:");
        AddPath("/db/w1.mdf", "C:", "Writer1");
        AddPath("/db/w2.ldf", "C:", "Writer2");
    }
};

TEST_F(VSSSnap, PublishesEachBackupPathUnderItsViewThenEachViewOnce)
{
    Writers();
    zutest::CCaptureLog log(3);
    CJobInfoIndexVSSSnap publisher(m_snapshot, &m_paths, 5, "conn", "host");
    ASSERT_FALSE(publisher.SendBackupInfo().IsError());

    // Per object: a metadata message, then its header; no mount path object.
    std::vector<std::string> names = {"initialize", "sendAfileInfo"};
    // Six objects: four backup paths and the two distinct views.
    for (int i = 0; i < 6; ++i) {
        names.push_back("sendMetaDataInfo");
        names.push_back("sendFileInfo");
    }
    names.push_back("backupDone");
    // ASSERT, because the loop below indexes the calls without a check: 2 opening calls, 12 for
    // the objects and backupDone make 15.
    ASSERT_EQ(names, CallNames());
    const std::vector<SIndexingCall> calls = Calls();
    // Bit 0x08 is what live browse adds: the next test turns it off and expects 0x21.
    EXPECT_EQ(0x29u, calls[0].numbers[4]);

    struct Row {
        const char* object;   // published path
        const char* component; // the mount path its component GUID comes from
        bool isFile;
        const char* view;      // "" for none
        const char* relative;
        std::vector<std::string> folders;
    };
    // A published path is the view followed by the backup path, which brings the slash: Writer2
    // and /db/w2.mdf give Writer2/db/w2.mdf. The folders are the mount path, the root and one
    // level per part of the view.
    const Row rows[] = {
        {"Writer2/db/w2.mdf", "C:", true, "Writer2", "/db/w2.mdf", {"C:", "/", "/Writer2/"}},
        {"/db/data.mdf", "C:", true, "", "", {}},
        {"Writer1/db/w1.mdf", "C:", true, "Writer1", "/db/w1.mdf", {"C:", "/", "/Writer1/"}},
        {"Writer2/db/w2.ldf", "C:", true, "Writer2", "/db/w2.ldf", {"C:", "/", "/Writer2/"}},
        {"Writer1", "/", false, "", "", {}},
        {"Writer2", "/", false, "", "", {}},
    };
    // Calls 0 and 1 are initialize and sendAfileInfo, so object n, counted from 0, has its
    // metadata at 2 + 2n and its header one later. The sequence runs on from the backup paths into
    // the views, 0 to 5.
    size_t call = 2;
    uint64_t sequence = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object);
        const CNMessageBase& message = calls[call].message;
        ExpectFields(calls, {Text(call, {1, 15}, 9, ObjectGuid(row.component)), Text(call, {1}, 16, ObjectGuid(row.object))});
        if (*row.view != '\0') {
            ExpectFields(calls, {Text(call, {1, 15}, 5, "VSS"), Text(call, {1}, 8, row.relative)});
            std::vector<std::string> folders;
            // A failed ASSERT in ExpectFields returns from that helper alone, so the record is
            // checked here before it is dereferenced.
            ASSERT_NE(nullptr, RecordAt(message, {30}));
            EXPECT_TRUE(IdxMetadata::IdxViewFolders::IsA(*RecordAt(message, {30})));
            EXPECT_EQ(eCNMsgSuccess, RecordAt(message, {30})->getliststring(1, folders));
            EXPECT_EQ(row.folders, folders);
        } else {
            EXPECT_FALSE(RecordAt(message, {1, 15})->isSet(5));
            EXPECT_FALSE(RecordAt(message, {1})->isSet(8));
            EXPECT_FALSE(message.isSet(30));
        }
        EXPECT_EQ(ExpectedHeader(row.object, row.isFile, false, sequence++), HeaderBytes(calls[call + 1].header));
        call += 2;
    }
    EXPECT_TRUE(log.Writer().Contains("Sending [4] backup paths for afile [31]"));
    EXPECT_TRUE(log.Writer().Contains("Backing up item [C:], backup path [/db/data.mdf] under view [(default)]"));
    EXPECT_TRUE(log.Writer().Contains("Backing up item [C:], backup path [Writer1/db/w1.mdf] under view [Writer1]"));
}

TEST_F(VSSSnap, ArchiveFileThatSendsNoBackupPathsIsOnlyAnnounced)
{
    Writers();
    m_paths[0]->m_sendBackupPaths = false;
    zutest::CCaptureLog log(3);
    CJobInfoIndexVSSSnap publisher(m_snapshot, &m_paths, 5, "conn", "host");
    publisher.SetLiveBrowse(false);
    ASSERT_FALSE(publisher.SendBackupInfo().IsError());
    EXPECT_EQ((std::vector<std::string>{"initialize", "sendAfileInfo", "backupDone"}), CallNames());
    EXPECT_EQ(0x21u, Calls("initialize")[0].numbers[4]);
    EXPECT_FALSE(log.Writer().Contains("backup paths for afile"));
}

TEST_F(VSSSnap, FirstFailingRecordEndsThePublication)
{
    Writers();
    // The second header belongs to the second record, /db/data.mdf; publication stops there, with
    // two headers sent and no backupDone.
    m_indexing.Indexing().SetResult("sendFileInfo", 2, 1);
    CJobInfoIndexVSSSnap publisher(m_snapshot, &m_paths, 5, "conn", "host");
    CZuError e = publisher.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Failed to send file header for mount: /db/data.mdf", e.GetMessage());
    const std::string text = e.AsString();
    EXPECT_NE(std::string::npos, text.find("Couldn't send backup path info to index"));
    EXPECT_NE(std::string::npos, text.find("Couldn't send backup path info"));
    EXPECT_EQ(2u, Calls("sendFileInfo").size());
    EXPECT_TRUE(Calls("backupDone").empty());

    // A failing view folder names its view.
    m_indexing.Indexing().Reset();
    // Metadata calls 1 to 4 carry the backup paths, so the fifth is the first view, Writer1.
    m_indexing.Indexing().SetResult("sendMetaDataInfo", 5, 1);
    CJobInfoIndexVSSSnap again(m_snapshot, &m_paths, 5, "conn", "host");
    e = again.SendBackupInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Couldn't send backup path info, LogicalPath=[Writer1]"));
    EXPECT_TRUE(Calls("backupDone").empty());
}

TEST(VSSViewFolders, OneLevelPerComponentOfTheView)
{
    struct Row {
        const char* view;
        std::vector<std::string> folders;
    };
    // Leading, doubled and trailing slashes add no level: A//B/ gives the same folders as A/B.
    const Row rows[] = {
        {"A/B", {"M", "/", "/A/", "/A/B/"}},
        {"A//B/", {"M", "/", "/A/", "/A/B/"}},
        {"/Writer1", {"M", "/", "/Writer1/"}},
        {"", {"M", "/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.view);
        EXPECT_EQ(row.folders, CJobInfoIndexVSSSnap::ViewFolders("M", row.view));
    }
}

TEST_F(VSSSnap, RecordsThatCannotBeMadeLeaveTheMessageAsMessagesSay)
{
    CJobInfoIndexVSSSnap publisher;
    IdxMetadata::IdxMetaData message;
    ASSERT_FALSE(publisher.SendAdditionalPathObjectMetadata(message, "M", "/p", "").IsError());
    EXPECT_TRUE(message.getFieldIds().empty());

    // Fails the first allocation, before anything is set on the message.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = publisher.SendAdditionalPathObjectMetadata(message, "M", "V/p", "V");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_EQ("Failed to allocate memory to add view id metadata [V] for backup path [V/p].", e.GetMessage());
    EXPECT_TRUE(message.getFieldIds().empty());

    // The path object and its component exist; the view folders cannot be made.
    FXFaultInjection::FailAllocationAfter(2);
    // Two allocations pass and the third fails. The parts already added stay in the message, so
    // after an error a caller cannot take it as unchanged.
    e = publisher.SendAdditionalPathObjectMetadata(message, "M", "V/p", "V");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_EQ("Failed to allocate memory to add file tag metadata [V] for backup path [V/p].", e.GetMessage());
    EXPECT_EQ("VSS", RecordAt(message, {1, 15})->getstring(5));
    EXPECT_FALSE(message.isSet(30));
}

} // namespace
