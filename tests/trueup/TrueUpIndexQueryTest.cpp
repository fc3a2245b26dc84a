// The true-up from the index to the differences: the "TrueUp" browse request
// as the index receives it (through the browse stand-in's record), its
// snapshot properties (through the archive-manager stand-in), the index
// items written into a TrueUp DirChange container or flat file, and the
// whole run compared with a scan's Comparison DirChange. A browse that
// stops, or a last batch that does not land, fails the generation.
#include "TrueUpTestSupport.h"

#include "foundation/FXPath.h"
#include "index/ArchiveManager.h"
#include "index/IdxMetadataMessages.h"
#include "messages/KxEntitiesMessages.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/IndexingServiceTesting.h"
#include "trueup/TrueUpBrowseHandler.h"
#include "trueup/TrueUpContentContainerBuffer.h"
#include "trueup/TrueUpContentContainerFormatter.h"

#include <boost/uuid/uuid_io.hpp>

#include <memory>

using tutest::CRecordingDifferences;
using tutest::SRecord;

namespace {

// One index entry in plain fields, which Data turns into a browse message. The defaults (times
// 100, size 10) equal what the tests below write for an unchanged file on the scan side, so an
// entry left alone compares as equal and a test sets only what should differ.
struct SIndexItem {
    std::string path;
    long long lwt = 100;
    long long ctime = 100;
    long long size = 10;
    bool folder = false;
    bool deleted = false;
    long long adHoc = -1; // -1: field absent
    bool stub = false;
    std::string guid;
};

// Builds the nested message from the inside out. Path, modification time and size sit at the top
// level, the flags in an object of their own, and the change time and data GUID lie deeper, under
// the advanced data's index metadata. A test that alters the change time therefore exercises a
// different part of the message than one that alters the modification time.
databrowse::BrowseData Data(const SIndexItem& i)
{
    databrowse::BrowseData data;
    data.setstring(databrowse::BrowseData::FIELD_PATH, i.path);
    data.setint64(databrowse::BrowseData::FIELD_MODIFICATION_TIME, i.lwt);
    data.setint64(databrowse::BrowseData::FIELD_SIZE, i.size);
    databrowse::BrowseDataFlags flags;
    // A flag that is off is left out rather than sent as 0, so ordinary items also cover the
    // handling of absent fields.
    if (i.folder) flags.setint64(databrowse::BrowseDataFlags::FIELD_FOLDER, 1);
    if (i.deleted) flags.setint64(databrowse::BrowseDataFlags::FIELD_DELETED, 1);
    // The exception among the flags: 0 is sent as a real value, which lets a test tell "present
    // but 0" from "absent".
    if (i.adHoc >= 0) flags.setint64(databrowse::BrowseDataFlags::FIELD_AD_HOC, i.adHoc);
    if (i.stub) flags.setint64(databrowse::BrowseDataFlags::FIELD_ARCHIVED_STUB, 1);
    data.setobject(databrowse::BrowseData::FIELD_FLAGS, flags);
    IdxMetadata::IdxPathObject times;
    times.setint64(IdxMetadata::IdxPathObject::FIELD_CHANGE_TIME, i.ctime);
    IdxMetadata::IdxVersion version;
    version.setstring(IdxMetadata::IdxVersion::FIELD_DATA_GUID, i.guid);
    IdxMetadata::IdxMetaData file;
    file.setobject(IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT, times);
    file.setobject(IdxMetadata::IdxMetaData::FIELD_VERSION, version);
    databrowse::BrowseDataAdvanced advanced;
    advanced.setobject(databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA, file);
    data.setobject(databrowse::BrowseData::FIELD_ADVANCED_DATA, advanced);
    return data;
}

SIndexItem I(const std::string& path, long long size = 10)
{
    SIndexItem i;
    i.path = path;
    i.size = size;
    return i;
}

// Puts all items into a single good response. A test that needs several responses in one browse
// appends them to the returned answer.
SIdxBrowseAnswer Answer(const std::vector<SIndexItem>& items)
{
    std::vector<databrowse::BrowseData> data;
    for (const SIndexItem& i : items) data.push_back(Data(i));
    SIdxBrowseAnswer answer;
    answer.responses.push_back(SIdxBrowseAnswer::GoodResponse(data));
    return answer;
}

// An abort check that says yes from the first time it is asked, so a run given this object has to
// end as aborted however little it has to do.
struct CFlag : CAbortOperationCheck {
    bool IsAborted() override { return true; }
};

class TrueUpIndexQueryTest : public ::testing::Test {
protected:
    // The ids 22, 33, 44, 55 and 66 all differ, so the request test can tell which argument ended
    // up in which entity field. The name setters are checked with EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    std::unique_ptr<CTrueUpBrowseHandler> Handler(EDirChangeMethod::ENUM method, unsigned long subclient = 11)
    {
        std::unique_ptr<CTrueUpBrowseHandler> handler(
            new CTrueUpBrowseHandler(subclient, 22, 33, 44, 55, 66, "caller", "client", 9, method));
        // Container and flat-file names are both set whatever the method is. They differ only by
        // the .kxf ending, so a test can look on disk to see which of the two a run produced.
        EXPECT_FALSE(handler->SetTrueUpDirChangeContainerName(trueUp).IsError());
        EXPECT_FALSE(handler->SetComparisonDirChangeContainerName(comparison).IsError());
        EXPECT_FALSE(handler->SetTrueUpDirChangeFileName(trueUp + ".kxf").IsError());
        EXPECT_FALSE(handler->SetComparisonDirChangeFileName(comparison + ".kxf").IsError());
        return handler;
    }

    // The one browse's request, as the index received it.
    databrowse::BrowseRequest Sent()
    {
        // EXPECT does not end the function, so an empty call list still reaches the return. The
        // default request given there avoids reading calls[0] from an empty vector.
        std::vector<SIdxBrowseCall> calls = browse.World().Calls();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? databrowse::BrowseRequest() : calls[0].request;
    }

    // Requires a request that carries the options object, since the pointer is dereferenced
    // directly; Advanced has the same precondition for the advanced options.
    static const CNMessageBase& Options(const databrowse::BrowseRequest& r)
    {
        return *r.getobject(databrowse::BrowseRequest::FIELD_OPTIONS);
    }
    static const CNMessageBase& Advanced(const databrowse::BrowseRequest& r)
    {
        return *r.getobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS);
    }

    zutest::CScopedIdxBrowseWorld browse;
    zutest::CScopedIndexingService archiveManager;
    // Must stay declared before the two paths below: members are initialised in declaration order,
    // and both initialisers call dir.File.
    zutest::CTempDir dir;
    std::string trueUp = dir.File("trueup.db");
    std::string comparison = dir.File("comparison.db");
};

// Runs the same browse under four values of the validation setting, then looks closely at the last
// request. The request is kept in r outside the loop for that purpose, so the detailed checks
// after the loop see the run with value "1".
TEST_F(TrueUpIndexQueryTest, RequestAsTheIndexReceivesIt)
{
    databrowse::BrowseRequest r;
    // The empty string stands for "setting not made". With "0" and "2" beside it, the loop shows
    // that only "1" switches the skip on, not just any non-zero value.
    for (const char* value : {"", "0", "2", "1"}) {
        // A new browse world for each round, so that Sent finds exactly one call although the
        // browse runs four times.
        zutest::CScopedIdxBrowseWorld fresh;
        zutest::CScopedSettings settings;
        if (*value != '\0') settings.Set("FileSystemAgent", "bAfileValidation", value);
        // An answer without responses is a successful browse of an empty index, hence the
        // "Processed 0 items" expected below. Leaving the answer out would make the browse fail
        // instead.
        fresh.World().AddAnswer("", SIdxBrowseAnswer());
        zutest::CCaptureLog log(0);
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED, 2147483648ul);
        ASSERT_FALSE(handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr()).IsError()) << value;
        r = Sent();
        const bool skip = std::string(value) == "1";
        // Running jobs are asked for only when the validation is skipped; the other three values
        // must send 0.
        EXPECT_EQ(Options(r).getint64(databrowse::BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS), skip ? 1 : 0) << value;
        EXPECT_EQ(log.Writer().Contains("Regkey to skip afile validation is set"), skip) << value;
        EXPECT_TRUE(log.Writer().Contains("Processed 0 items from browse"));
    }
    const CNMessageBase* entity = r.getobject(databrowse::BrowseRequest::FIELD_ENTITY);
    ASSERT_NE(entity, nullptr);
    // The id given was 2147483648, which is 0x80000000. Read as a signed 32-bit number its top bit
    // is the sign, giving -2147483648.
    EXPECT_EQ(entity->getint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID), -2147483648LL);
    EXPECT_EQ(entity->getint64(KxEntities::GenericEntity::FIELD_APPLICATION_TYPE), 33);
    EXPECT_EQ(entity->getint64(KxEntities::GenericEntity::FIELD_PLEXON_ID), 22);
    EXPECT_EQ(entity->getint64(KxEntities::GenericEntity::FIELD_INSTANCE_ID), 55);
    EXPECT_EQ(entity->getint64(KxEntities::GenericEntity::FIELD_BACKUPSET_ID), 66);
    EXPECT_FALSE(entity->isSet(KxEntities::GenericEntity::FIELD_CLIENT_ID));
    // This handler was given no snapshot job type, so neither option 10 nor a copy precedence may
    // appear. The snapshot test below covers the opposite case.
    EXPECT_FALSE(Options(r).isSet(databrowse::BrowseOptions::FIELD_OPTION_10));
    EXPECT_FALSE(Advanced(r).isSet(databrowse::BrowseAdvancedOptions::FIELD_COPY_PRECEDENCE));
    std::string text;
    ASSERT_EQ(r.serialize(text, false), eCNMsgSuccess);
    EXPECT_NE(text.find("TrueUp"), std::string::npos);
    const CNMessageList* paths = r.getlistobject(databrowse::BrowseRequest::FIELD_PATHS);
    // An ASSERT, because the next line indexes the list; the null test has to come before the size
    // test.
    ASSERT_TRUE(paths != nullptr && paths->size() == 1);
    EXPECT_EQ((*paths)[0].getstring(databrowse::BrowsePath::FIELD_PATH), "\\**\\*");
    const CNMessageList* queries = r.getlistobject(databrowse::BrowseRequest::FIELD_QUERIES);
    ASSERT_TRUE(queries != nullptr && queries->size() == 1);
    const CNMessageBase& query = (*queries)[0];
    EXPECT_EQ(query.getstring(databrowse::Query::FIELD_QUERY_NAME), "TrueUp");
    const CNMessageBase* paging = query.getobject(databrowse::Query::FIELD_DATA_PARAM)->getobject(databrowse::DataParam::FIELD_PAGING);
    // 0x7fffffff is 2147483647, the largest signed 32-bit value. The whole index is asked for as
    // one page, which fits Sent's expectation of a single call per run.
    EXPECT_EQ(paging->getint64(databrowse::BrowsePaging::FIELD_PAGE_SIZE), 0x7fffffff);
    std::vector<std::string> values;
    const CNMessageList* criteria = query.getlistobject(databrowse::Query::FIELD_CRITERIA);
    ASSERT_TRUE(criteria != nullptr && criteria->size() == 1);
    (*criteria)[0].getobject(databrowse::Criteria::FIELD_TERM)->getliststring(databrowse::CriteriaTerm::FIELD_VALUES, values);
    EXPECT_EQ(values, std::vector<std::string>{"*"});

    // 2^32 + 1 travels as 1.
    zutest::CScopedIdxBrowseWorld again;
    again.World().AddAnswer("", SIdxBrowseAnswer());
    // 4294967297 is 0x100000001, so only its low 32 bits are left in the request. The value needs
    // a 64-bit unsigned long to reach the handler whole.
    auto wide = Handler(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED, 4294967297ul);
    ASSERT_FALSE(wide->GenerateTrueUpDirChange(CAbortOperationCheckPtr()).IsError());
    EXPECT_EQ(Sent().getobject(databrowse::BrowseRequest::FIELD_ENTITY)->getint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID), 1);
}

// Each row scripts two archive-manager replies: the lookup of an archive file by time and the
// conversion of its copy id to a copy precedence. The test then checks either the snapshot
// properties in the browse request or the error, and that an error comes before anything is opened
// or browsed.
TEST_F(TrueUpIndexQueryTest, SnapshotJobsAskTheArchiveManager)
{
    // lookup and convert are the return codes of the two scripted calls, with 0 for success;
    // copyId and precedence are the values those calls hand back.
    struct SCase {
        int lookup;
        uint64_t copyId;
        int convert;
        uint64_t precedence;
        bool snapTape;
        const char* error; // nullptr: success
        long long expectedPrecedence; // -1: field absent
    };
    // Row 1 has copy id 0, so the conversion is not asked for and the scripted 9 must not show up.
    // Row 2 converts copy id 7 but gets precedence 0, which is also left out. Row 3 gets 3 and
    // sends it. Rows 4 to 6 fail in the lookup with codes 1, 2 and 9, each with its own text, and
    // row 7 fails in the conversion with code 4.
    const SCase cases[] = {
        {0, 0, 0, 9, false, nullptr, -1},
        {0, 7, 0, 0, false, nullptr, -1},
        {0, 0x100000007ull, 0, 3, true, nullptr, 3},
        {1, 0, 0, 0, false, "No AFileId found for plexon=22 app=11 time=2147483647 copyId=0", -1},
        {2, 0, 0, 0, false, "DB Error for plexon=22 app=11 time=2147483647 copyId=0", -1},
        {9, 0, 0, 0, false, "Unknown Error (9) for plexon=22 app=11 time=2147483647 copyId=0", -1},
        {0, 7, 4, 0, false, "Couldn't convert copy-id to copy precedence, copy-id[7] ArchGroupNumber=[5], Error=4", -1},
    };
    for (const SCase& c : cases) {
        // The first three rows succeed and leave a container behind, while the failing rows assert
        // that none exists. Without this removal they would find the earlier one.
        FXFile::RemoveFile(trueUp).IgnoreError(); // a case before may have made it
        zutest::CScopedIdxBrowseWorld fresh;
        zutest::CScopedIndexingService world;
        zutest::CScopedSettings settings;
        // Set to "1" on purpose: in the test above this value turns running jobs on, whereas the
        // check further down expects 0, so a snapshot job overrides the setting.
        settings.Set("FileSystemAgent", "bAfileValidation", "1");
        fresh.World().AddAnswer("", SIdxBrowseAnswer());
        GetAfileIdByTimeRetDS_t found;
        found.afileId = 4;
        found.aGroupNumber = 5;
        found.afileNumber = 6;
        found.copyId = c.copyId;
        // Keyed by 11, Handler's default subclient, which the handler passes on as the application
        // id. The 5 set as group number above returns in row 7's error text.
        CArchiveManagerWorld::Get().SetAfileIdByTime(11, c.lookup, found);
        CArchiveManagerWorld::Get().ScriptCopyPrecedence(c.convert, c.precedence);
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        handler->SetScanJobType(EScanJobType::SNAP_BACKUP_WITH_SCAN);
        handler->SetSnapTape(c.snapTape);
        CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        std::vector<GetAfileIdByTimeArgsDS_t> asked = CArchiveManagerWorld::Get().AfileIdByTimeRequests();
        ASSERT_EQ(asked.size(), 1u);
        // The type asked for depends on the snap-tape flag alone: 2 with it, 6 without.
        EXPECT_EQ(asked[0].afileType, c.snapTape ? 2 : 6);
        EXPECT_EQ(asked[0].appId, 11u);
        // The same number as time=2147483647 in the expected error texts, so the two have to
        // change together.
        EXPECT_EQ(asked[0].time, 0x7fffffffu);
        EXPECT_EQ(asked[0].switch1 + asked[0].switch2 + asked[0].switch3, 3u);
        EXPECT_EQ(asked[0].next, 0);
        // The failing rows must leave before Sent is called, because it expects one browse and
        // here there was none.
        if (c.error != nullptr) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
            EXPECT_NE(e.AsString().find(c.error), std::string::npos) << e.AsString();
            EXPECT_FALSE(FXPath::DoesPathExist(trueUp)); // nothing opened
            EXPECT_TRUE(browse.World().Calls().empty());
            continue;
        }
        ASSERT_FALSE(e.IsError()) << e.AsString();
        databrowse::BrowseRequest r = Sent();
        EXPECT_EQ(Options(r).getint64(databrowse::BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS), 0);
        EXPECT_TRUE(Options(r).isSet(databrowse::BrowseOptions::FIELD_OPTION_10));
        EXPECT_EQ(Advanced(r).isSet(databrowse::BrowseAdvancedOptions::FIELD_COPY_PRECEDENCE), c.expectedPrecedence >= 0);
        if (c.expectedPrecedence >= 0) {
            EXPECT_EQ(Advanced(r).getint64(databrowse::BrowseAdvancedOptions::FIELD_COPY_PRECEDENCE), c.expectedPrecedence);
        }
        std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> converted = CArchiveManagerWorld::Get().CopyPrecedenceRequests();
        // Only the low 32 bits of the copy id decide whether a conversion is made. Row 3's
        // 0x100000007 is masked to 7 and converted once; row 1's 0 causes no request.
        EXPECT_EQ(converted.size(), (c.copyId & 0xffffffffu) != 0 ? 1u : 0u);
    }
}

// Carries one index through the whole path: browse answer, filter, container, and comparison with
// a scan's container. The index and scan data are set against each other so that each kind of
// difference appears once and the remaining files match.
TEST_F(TrueUpIndexQueryTest, IndexIntoContainerThenDifferencesEndToEnd)
{
    // An unusable file already lies at the container's path. The generation has to replace it, not
    // fail on opening it.
    zutest::WriteFile(trueUp, "stale, not a database");
    SIndexItem adHoc = I("/data/adhoc");
    adHoc.adHoc = 1;
    SIndexItem notAdHoc = I("/data/zero");
    // The flag is present but 0, so the item must be kept. If it were dropped, /data/zero would be
    // reported as new, since the scan side has it.
    notAdHoc.adHoc = 0;
    SIndexItem deleted = I("/data/deleted");
    deleted.deleted = true;
    SIndexItem folder = I("/data");
    folder.folder = true;
    SIndexItem stub = I("/data/stub");
    stub.stub = true;
    stub.guid = "12345678-9abc-def0-1234-56789abcdef0";
    // Thirteen items go in and eight are counted. The empty path, the two rescue files directly
    // under /tmp, the ad hoc item and the deleted item fall out. The file of the same name under
    // /data/tmp stays, so the name alone does not exclude it.
    browse.World().AddAnswer(
        "", Answer({folder, I("/data/a"), I("/data/b"), I("/data/sub/c"), I(""), I("/tmp/bootcd.tar.gz"),
                    I("/tmp/KXrearRescue.iso.old"), I("/data/tmp/bootcd.tar.gz"), adHoc, notAdHoc, deleted, stub,
                    I("/unc-nt_server/share/u")}));
    auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    zutest::CCaptureLog log(0);
    CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("Processed 8 items from browse"));

    // Reads the result through a separate container object, so these checks see what was really
    // written to the file.
    TZ::CContentContainer generated;
    ASSERT_FALSE(generated.SetName(trueUp).IsError());
    ASSERT_FALSE(generated.OpenExisting().IsError());
    std::string origin;
    ASSERT_FALSE(generated.GetOrigin(origin).IsError());
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. The text after the prefix is not compared, as it varies from run to run.
    EXPECT_EQ(origin.rfind("Generated by TrueUp Indexing Query on ", 0), 0u) << origin;
    EXPECT_NE(origin.find(", returning 8 items"), std::string::npos) << origin;
    // From here the variable holds the stored query instead of the origin text. It must equal the
    // request the index received, serialized in the same way.
    ASSERT_FALSE(generated.GetOriginQuery(origin).IsError());
    std::string sent;
    Sent().serialize(sent, false);
    EXPECT_EQ(origin, sent);
    std::string metadata;
    // The index path /unc-nt_server/share/u is stored in UNC form, as file u in folder
    // \\server/share. The scan side below uses the same form, so the two match.
    ASSERT_FALSE(generated.GetFileMetadata("\\\\server/share", "u", metadata).IsError());
    ASSERT_FALSE(generated.GetFileMetadata("/data", "stub", metadata).IsError());
    CTrueUpDirChangeItemDataImplPtr record;
    ASSERT_FALSE(CTrueUpDirChangeItemDataImpl::FromXml(record, metadata).IsError());
    EXPECT_TRUE(record->GetIsStub());
    EXPECT_EQ(boost::uuids::to_string(record->GetDataGuid()), stub.guid);
    EXPECT_EQ(record->GetLastWriteTime().AsUnixTime(), 100);
    EXPECT_EQ(record->GetChangeTime().AsUnixTime(), 100);
    generated.Close().IgnoreError();

    // The scan's Comparison DirChange: a changed, a new, a collected and a
    // missing file; the rest as the index has them.
    {
        // Built in a scope of its own, so that the container and its buffer are released before
        // the comparison runs.
        auto container = boost::make_shared<TZ::CContentContainer>();
        ASSERT_FALSE(container->SetName(comparison).IsError());
        ASSERT_FALSE(container->OpenExistingOrCreate().IsError());
        CTrueUpContentContainerBuffer buffer(container);
        ASSERT_FALSE(buffer.SetFormatter(boost::make_shared<CTrueUpContentContainerFormatter>()).IsError());
        // Returns nothing, which is what allows ASSERT inside. A failure there ends only this
        // lambda, not the test.
        auto add = [&](const std::string& path, unsigned long long size, bool isStub) {
            SRecord r;
            r.lwt = 100;
            r.ctime = 100;
            r.size = size;
            r.stub = isStub;
            ASSERT_FALSE(buffer.AddItem(boost::make_shared<CTrueUpDirChangeItem>(path, false, tutest::Make(r))).IsError());
        };
        // The scan writes the folders it walks.
        SRecord none;
        ASSERT_FALSE(buffer.AddItem(boost::make_shared<CTrueUpDirChangeItem>("/data", true, tutest::Make(none))).IsError());
        // The index has size 10 for this file, so 20 makes it the changed one, with both times
        // left equal.
        add("/data/a", 20, false);
        add("/data/b", 10, false);
        add("/data/new", 7, false);
        add("/data/zero", 10, false);
        add("/data/stub", 10, true);
        add("/data/tmp/bootcd.tar.gz", 10, false);
        add("\\\\server/share/u", 10, false);
        add("/data/collected", 3, false);
        // Completes the buffered items first, because the next steps read the "collected" row back
        // from the container.
        ASSERT_FALSE(buffer.Complete().IsError());
        std::string doc;
        ASSERT_FALSE(container->GetFileMetadata("/data", "collected", doc).IsError());
        std::string marked;
        ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(doc, marked).IsError());
        int64_t folderId = -1;
        int64_t fileId = -1;
        ASSERT_FALSE(container->QueryFolderId("/data", folderId).IsError());
        // Writes the marked metadata over the row just added. The index does not know this file,
        // so without the mark it would be expected as New; the text compared below does not
        // mention it.
        ASSERT_FALSE(container->InsertOrUpdateFile(folderId, "collected", marked, CTimeStamp(1), fileId).IsError());
    }
    auto differences = boost::make_shared<CRecordingDifferences>();
    auto options = boost::make_shared<CTrueUpCompareOptions>();
    e = handler->EnumerateDifferences(options, differences, CAbortOperationCheckPtr());
    ASSERT_FALSE(e.IsError()) << e.AsString();
    // /data/sub/c exists only in the index, and so does its folder. The result is one deletion for
    // the folder, not one for the file in it. /data/b, zero, stub, tmp/bootcd.tar.gz and the UNC
    // file agree on both sides and yield nothing.
    EXPECT_EQ(differences->Text(),
              "Changed /data/a size=20 ci=-1; New /data/new size=7 ci=-1; Deleted /data/sub size=0 ci=0 folder");
}

// The same path with flat files in place of containers: the index has a, b and gone, the scan has
// a, b and c. File b goes from size 5 to 50, c is new, gone is deleted and a is equal.
TEST_F(TrueUpIndexQueryTest, IndexIntoFlatFileThenDifferences)
{
    zutest::WriteFile(trueUp + ".kxf", "stale line\n");
    browse.World().AddAnswer("", Answer({I("/d/a"), I("/d/b", 5), I("/d/gone")}));
    auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
    CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(zutest::ReadFile(trueUp + ".kxf").find("stale"), std::string::npos);
    EXPECT_FALSE(FXPath::DoesPathExist(trueUp)); // no container for the file method

    SRecord same;
    same.lwt = 100;
    same.ctime = 100;
    same.size = 10;
    SRecord bigger = same;
    bigger.size = 50;
    tutest::WriteDirChange(comparison + ".kxf", {{"/d/a", same}, {"/d/b", bigger}, {"/d/c", same}});
    auto differences = boost::make_shared<CRecordingDifferences>();
    ASSERT_FALSE(handler->EnumerateDifferences(boost::make_shared<CTrueUpCompareOptions>(), differences,
                                              CAbortOperationCheckPtr())
                     .IsError());
    EXPECT_EQ(differences->Text(), "Changed /d/b size=50 ci=-1; New /d/c size=10 ci=-1; Deleted /d/gone size=0 ci=0");
}

// Each block breaks the generation at a different point and checks which error comes out. A
// partial index must not pass as a full one, since files missing from it would look new in the
// comparison.
TEST_F(TrueUpIndexQueryTest, StoppedBrowseOrLostBatchIsAnError)
{
    {
        // A response of the error level: the rest of the index is missing.
        zutest::CScopedIdxBrowseWorld fresh;
        SIdxBrowseAnswer answer = Answer({I("/d/a")});
        answer.responses.push_back(SIdxBrowseAnswer::ProblemResponse(3, 1, "index down"));
        // A good response after the bad one. It must be refused as well, so that no later items
        // are added behind a gap.
        answer.responses.push_back(Answer({I("/d/late")}).responses[0]);
        fresh.World().AddAnswer("", answer);
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        std::vector<SIdxBrowseCall> calls = fresh.World().Calls();
        ASSERT_EQ(calls.size(), 1u);
        // With the client reporting 0, the failure can only come from what the handler noted while
        // it took the responses. Its answers were yes to the first, then no to the problem and to
        // the late one.
        EXPECT_EQ(calls[0].result, 0); // the client itself answered success
        EXPECT_EQ(calls[0].handlerAnswers, (std::vector<bool>{true, false, false}));
    }
    {
        zutest::CScopedIdxBrowseWorld fresh;
        fresh.World().AddAnswer("", Answer({I("/d/a")}));
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        CZuError e = handler->GenerateTrueUpDirChange(boost::make_shared<CFlag>());
        // Win32 code 995 is the system's "operation aborted", so callers can tell an abort from a
        // failed browse.
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995)) << e.AsString();
    }
    {
        // An item the flat file cannot take stops the browse.
        zutest::CScopedIdxBrowseWorld fresh;
        // The first path has no leading slash. The error expected is 87, invalid parameter, and
        // not the 774 of the problem response above.
        fresh.World().AddAnswer("", Answer({I("relative"), I("/d/after")}));
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
        CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    }
    {
        // The last batch meets another writer's lock: the generation fails.
        zutest::CScopedIdxBrowseWorld fresh;
        FX::CDatabaseBase other;
        SIdxBrowseAnswer answer = Answer({I("/d/a")});
        const std::string file = trueUp;
        // Runs while the browse is being answered. A second connection to the same trueup.db takes
        // SQLite's write lock with BEGIN IMMEDIATE, which locks at once instead of at the first
        // write. The handler's own write then meets the lock and fails with code 5, SQLITE_BUSY.
        answer.build = [&](const SIdxBrowseCall&, std::vector<CNMessageBase>&) {
            other.SetDatabasePath(dir.Path());
            other.SetDatabaseName("trueup.db");
            EXPECT_FALSE(other.OpenDatabase().IsError());
            EXPECT_FALSE(other.Execute("BEGIN IMMEDIATE").IsError());
        };
        fresh.World().AddAnswer("", answer);
        auto handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        CZuError e = handler->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 5)) << e.AsString();
        // Gives the lock up again, since the blocks that follow use the same container path.
        ASSERT_FALSE(other.Execute("ROLLBACK").IsError());
    }
    {
        // Initialize refuses a missing name before any browse.
        zutest::CScopedIdxBrowseWorld fresh;
        // Constructed directly, because Handler would set the names whose absence is tested here.
        CTrueUpBrowseHandler bare(1, 2, 3, 4, 5, 6, "", "", 0, EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        CZuError e = bare.GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
        EXPECT_NE(e.AsString().find("TrueUp DirChange container name not configured"), std::string::npos);
        EXPECT_TRUE(fresh.World().Calls().empty());
        // An unscripted browse answers -1.
        auto unscripted = Handler(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
        // No answer was added to this world, so the client returns -1 and the message has to carry
        // that code. This run must come after the check for an empty call list above, as it does
        // start a browse.
        e = unscripted->GenerateTrueUpDirChange(CAbortOperationCheckPtr());
        EXPECT_NE(e.AsString().find("IdxBrowseClient::Browse failed, browseRetCode=[-1]"), std::string::npos)
            << e.AsString();
    }
}

} // namespace
