// The reference times of a NAS backup: the snapshot metadata browse of the
// index, the first-backup check, the choice between the stored property and
// the index, and the snapshot texts written into the backup path records.
#include "NasTestSupport.h"

#include "index/ArchiveManager.h"
#include "messages/KxEntitiesMessages.h"

using namespace nastest;

namespace {

// Drives the lookup of reference times one layer at a time: the index browse, the first-backup
// check, then the query that chooses between stored times and the index. The answers come from the
// scripted archive manager, central server and browse world, and the tests read the recorded
// requests back to see which source was asked.
class NasReferenceTimes : public CNasTest {
protected:
    // The archive manager knows an earlier archive file of the subclient,
    // written by job.
    void EarlierBackupOf(uint64_t jobId)
    {
        // Two lookups have to agree. The search by time yields archive file 77 in copy 3, and the
        // record defined below gives the job that wrote file 77. Without the second one the file
        // would be found but its job would stay unknown.
        GetAfileIdByTimeRetDS_t found;
        found.plexonId = kPlexonId;
        found.afileId = 77;
        found.copyId = 3;
        m_indexing.ArchiveManager().SetAfileIdByTime(kAppId, 0, found);
        GetAfileInfoRetCC_t record;
        record.plexonId = kPlexonId;
        record.afileNumber = 77;
        record.jobId = jobId;
        m_indexing.ArchiveManager().DefineArchiveFile(record);
    }

    // Taking the paths by value lets a test pass a braced list and still hands the query a named
    // list.
    CZuError Query(std::list<std::string> paths, uint64_t previousJobId, NAS::Backup_ReferenceTimesList& list,
                   bool& isFirst)
    {
        return Private().QueryNasFsMetadata(paths, previousJobId, list, isFirst);
    }
};

// The result refers into the call's request, so the call has to outlive it; the tests keep the
// vector of calls in a local variable for that reason.
const CNMessageBase& AdvancedOptionsOf(const SIdxBrowseCall& call)
{
    // Static, so that the returned reference stays valid after the function ends. A request
    // without advanced options then reads as one with no fields set.
    static const CNMessageBase none;
    const CNMessageBase* options = call.request.getobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS);
    return options != nullptr ? *options : none;
}

TEST_F(NasReferenceTimes, IndexBrowseSendsTheMetadataRequestOncePerPath)
{
    // The one scripted answer serves each of the four browses. The plain item has no snapshot
    // record, so its path is browsed but yields no reference.
    m_browse.World().AddAnswer("", AnswerOf({NasItem("/vol/a", "full-a", "incr-a", "/snap/a"),
                                             SIdxBrowseAnswer::Item("/vol/plain", 0),
                                             NasItem("\\srv\\share", "full-s", "incr-s", "/snap/s")}));
    // 0x1FFFFFFFF keeps the low bits 0xFFFFFFFF, which read as signed are -1; 0x100000001 keeps 1.
    // Those are the plexon and subclient ids expected in the request below.
    Private().m_plexonId = 0x1FFFFFFFFull; // the ids travel as their low 32 bits, signed
    Private().m_appId = 0x100000001ull;
    // The list repeats "/vol/a" to show that duplicates are not merged: it is browsed twice and
    // yields two references.
    std::list<std::string> paths = {"/vol/a", "\\\\srv\\share", "/vol/plain", "/vol/a"};
    NAS::Backup_ReferenceTimesList list;
    ASSERT_TRUE(Private().QueryIndex(paths, list, 0));

    // The index names the share with one leading backslash and the caller with two. They still
    // match, and the reference carries the caller's spelling.
    const std::vector<SReference> expected = {{"/vol/a", "full-a", "incr-a", "/snap/a"},
                                              {"\\\\srv\\share", "full-s", "incr-s", "/snap/s"},
                                              {"/vol/a", "full-a", "incr-a", "/snap/a"}};
    EXPECT_EQ(expected, References(list));

    const std::vector<SIdxBrowseCall> calls = Browses();
    ASSERT_EQ(4u, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*std::next(paths.begin(), static_cast<long>(i)), calls[i].perCallPath);
        EXPECT_TRUE(calls[i].listMode);
        EXPECT_EQ(2000, calls[i].initNumber);
        EXPECT_FALSE(calls[i].initTextGiven);
        EXPECT_FALSE(calls[i].interruptGiven);
    }
    // One initialization serves the whole list of paths; only the browse itself is repeated.
    EXPECT_EQ(1, m_browse.World().InitializeCount());

    const databrowse::BrowseRequest& request = calls[0].request;
    EXPECT_EQ(1, request.getint(databrowse::BrowseRequest::FIELD_REQUEST_TYPE));
    const CNMessageBase* entity = request.getobject(databrowse::BrowseRequest::FIELD_ENTITY);
    ASSERT_NE(nullptr, entity);
    EXPECT_EQ(-1, entity->getint64(KxEntities::GenericEntity::FIELD_PLEXON_ID));
    EXPECT_EQ(1, entity->getint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID));
    EXPECT_EQ(-1, entity->getint64(KxEntities::GenericEntity::FIELD_BACKUPSET_ID));
    EXPECT_EQ(-32000, entity->getint64(KxEntities::GenericEntity::FIELD_INSTANCE_ID));
    EXPECT_EQ(-1, entity->getint64(KxEntities::GenericEntity::FIELD_CLIENT_ID));
    const CNMessageList* browsePaths = request.getlistobject(databrowse::BrowseRequest::FIELD_PATHS);
    ASSERT_NE(nullptr, browsePaths);
    ASSERT_EQ(1u, browsePaths->size());
    // The request holds the same wildcard whichever path is asked for; the real path travels
    // beside it as the per-call path checked above.
    EXPECT_EQ("/**/*", browsePaths->front().getstring(databrowse::BrowsePath::FIELD_PATH));
    const CNMessageBase* range = request.getobject(databrowse::BrowseRequest::FIELD_TIME_RANGE);
    ASSERT_NE(nullptr, range);
    EXPECT_TRUE(range->isSet(databrowse::BrowseTimeRange::FIELD_TO_TIME));
    EXPECT_TRUE(range->isSet(databrowse::BrowseTimeRange::FIELD_FROM_TIME));
    const CNMessageBase* options = request.getobject(databrowse::BrowseRequest::FIELD_OPTIONS);
    ASSERT_NE(nullptr, options);
    EXPECT_EQ((std::vector<int>{2, 10, 11, 44}), options->getFieldIds());
    EXPECT_EQ(0, options->getint(databrowse::BrowseOptions::FIELD_OPTION_10));
    const CNMessageBase* mode = request.getobject(databrowse::BrowseRequest::FIELD_MODE);
    ASSERT_NE(nullptr, mode);
    EXPECT_EQ(2, mode->getint(databrowse::BrowseMode::FIELD_MODE));
    // Fields 7 and 8 belong to the request without a previous job. With a previous job they give
    // way to field 6, as the next test shows.
    EXPECT_EQ((std::vector<int>{7, 8}), AdvancedOptionsOf(calls[0]).getFieldIds());
    const CNMessageList* queries = request.getlistobject(databrowse::BrowseRequest::FIELD_QUERIES);
    ASSERT_NE(nullptr, queries);
    ASSERT_EQ(1u, queries->size());
    const CNMessageBase* paging = jobinfo::RecordAt(queries->front(), {databrowse::Query::FIELD_DATA_PARAM,
                                                                      databrowse::DataParam::FIELD_PAGING});
    ASSERT_NE(nullptr, paging);
    // The page size is 2^32 - 1, which does not fit a signed 32-bit integer, so it has to be read
    // as a 64-bit value.
    EXPECT_EQ(4294967295LL, paging->getint64(databrowse::BrowsePaging::FIELD_PAGE_SIZE));
}

TEST_F(NasReferenceTimes, APreviousJobTurnsTheRequestIntoABrowseByJob)
{
    // A good response without items has to be scripted here, because a browse with no scripted
    // answer fails and the query would return false.
    m_browse.World().AddAnswer("", AnswerOf({}));
    std::list<std::string> paths = {"/vol/a"};
    NAS::Backup_ReferenceTimesList list;
    ASSERT_TRUE(Private().QueryIndex(paths, list, 4100));
    const std::vector<SIdxBrowseCall> calls = Browses();
    const CNMessageBase& advanced = AdvancedOptionsOf(calls.at(0));
    // Only field 6 is set: browsing by job replaces the usual advanced options and does not add to
    // them.
    EXPECT_EQ(std::vector<int>{6}, advanced.getFieldIds());
    const CNMessageBase* byJob = jobinfo::RecordAt(advanced, {databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG,
                                                              databrowse::BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB});
    ASSERT_NE(nullptr, byJob);
    EXPECT_EQ(4100, byJob->getint64(databrowse::BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID));
    EXPECT_EQ(1, byJob->getint64(databrowse::BrowseAdvancedConfigBrowseByJob::FIELD_OPTION_2));
    // Nothing found: the list gets its (empty) references and no record.
    EXPECT_TRUE(list.isSet(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES));
    EXPECT_TRUE(References(list).empty());
}

TEST_F(NasReferenceTimes, AnyProblemLevelFailsTheWholeQuery)
{
    for (int level : {2, 3, 4}) {
        SCOPED_TRACE(level);
        // Each level scripts its own answer, so the one of the previous round has to go first.
        m_browse.World().Reset();
        SIdxBrowseAnswer answer = AnswerOf({NasItem("/vol/a", "f", "i", "/s")});
        databrowse::BrowseResponse problem = SIdxBrowseAnswer::ProblemResponse(level, 5, "index said no");
        // Items beside the problem do not save the query.
        problem.setobject(databrowse::BrowseResponse::FIELD_RESULT,
                          *answer.responses[0].getobject(databrowse::BrowseResponse::FIELD_RESULT));
        // The good response comes first and the problem second, so items already received are
        // dropped as well.
        answer.responses.push_back(problem);
        m_browse.World().AddAnswer("", answer);
        zutest::CCaptureLog log;
        std::list<std::string> paths = {"/vol/a"};
        NAS::Backup_ReferenceTimesList list;
        EXPECT_FALSE(Private().QueryIndex(paths, list, 0));
        // The references field stays unset after a failure, whereas a successful query that finds
        // nothing sets it to an empty list. Callers can tell the two apart.
        EXPECT_FALSE(list.isSet(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES));
        // Indexed by the level itself: the two empty entries pad positions 0 and 1, so words[2] is
        // "Incomplete".
        const char* words[] = {"", "", "Incomplete", "Error", "Warning"};
        EXPECT_TRUE(log.Writer().Contains(std::string("Index response reported ") + words[level] + " : index said no"));
    }
}

TEST_F(NasReferenceTimes, AFailedInitializeOrBrowseFailsTheQuery)
{
    std::list<std::string> paths = {"/vol/a"};
    NAS::Backup_ReferenceTimesList list;
    SIdxInitAnswer init;
    init.result = -1;
    m_browse.World().AddInitAnswer(init);
    EXPECT_FALSE(Private().QueryIndex(paths, list, 0));
    // The failed initialization ends the query before a path is browsed.
    EXPECT_TRUE(Browses().empty());
    // No answer scripted: the browse fails.
    EXPECT_FALSE(Private().QueryIndex(paths, list, 0));
    // An empty path list browses nothing.
    std::list<std::string> none;
    // There is still no scripted answer, so success here means that the empty list led to no
    // browse.
    EXPECT_TRUE(Private().QueryIndex(none, list, 0));
}

TEST_F(NasReferenceTimes, TheHandlerTakesOnlyBrowseResponses)
{
    IdxBrowseCallback callback;
    zutest::CCaptureLog log;
    // A missing or foreign message is logged but still returns true, so the return value does not
    // reveal that it was ignored.
    EXPECT_TRUE(callback.processResp(nullptr));
    EXPECT_TRUE(log.Writer().Contains("Index metadata browse response is invalid"));
    databrowse::BrowseData notAResponse;
    EXPECT_TRUE(callback.processResp(&notAResponse));
    EXPECT_TRUE(log.Writer().Contains("Unexpected message type: databrowse::BrowseData"));
    databrowse::BrowseResponse response = SIdxBrowseAnswer::GoodResponse({NasItem("/x", "f", "i", "/p")});
    EXPECT_TRUE(callback.processResp(&response));
    // The same handler saw the two unusable messages before, so a count of one also shows that
    // they left no item behind.
    ASSERT_EQ(1u, callback.GetBkpPathPathInfo().size());
    const FInfoRespItem& item = callback.GetBkpPathPathInfo().front();
    EXPECT_EQ("/x", item.m_path);
    std::vector<std::pair<int, std::string>> values;
    for (const MetaData& m : item.m_metadata) values.emplace_back(m.m_key, m.m_value);
    // The base snapshot arrives under the full key, the current snapshot under the incremental key
    // and the snapshot path under the volume path key, in this order.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{MetaData::METADATA_KEY_FULL, "f"},
                                                        {MetaData::METADATA_KEY_INCR, "i"},
                                                        {MetaData::METADATA_KEY_VOLPATH, "/p"}}),
              values);
}

TEST_F(NasReferenceTimes, FirstBackupCheckAsksForTheLatestArchiveFile)
{
    bool isFirst = true;
    // Starts at 9, so the 0 expected below shows that the check writes the job id even when it
    // finds nothing.
    uint64_t jobId = 9;
    // Nothing known: a first backup.
    EXPECT_TRUE(Private().CheckIfFirstSubClientBkp(isFirst, jobId, true));
    EXPECT_TRUE(isFirst);
    EXPECT_EQ(0u, jobId);
    const std::vector<GetAfileIdByTimeArgsDS_t> asked = m_indexing.ArchiveManager().AfileIdByTimeRequests();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(kAppId, asked[0].appId);
    EXPECT_EQ(kPlexonId, asked[0].plexonId);
    EXPECT_EQ(6u, asked[0].afileType);
    // The largest signed 32-bit value, 2147483647, is the upper time limit, so the lookup is not
    // held to an earlier moment.
    EXPECT_EQ(2147483647u, asked[0].time);
    EXPECT_EQ(0u, asked[0].copyId);
    EXPECT_EQ(1, asked[0].switch1);
    EXPECT_EQ(1, asked[0].switch2);
    EXPECT_EQ(0, asked[0].next);
    EXPECT_EQ(1u, asked[0].switch3);

    EarlierBackupOf(4000);
    EXPECT_TRUE(Private().CheckIfFirstSubClientBkp(isFirst, jobId, true));
    EXPECT_FALSE(isFirst);
    EXPECT_EQ(4000u, jobId);
    // The first check found no archive file and so asked for no job; entry 0 therefore belongs to
    // the second check.
    const GetAfileInfoArgs_t info = m_indexing.ArchiveManager().AfileJobRequests().at(0);
    EXPECT_EQ(77u, info.afileId);
    EXPECT_EQ(kPlexonId, info.plexonId);
    // The copy id 3 is taken over from the answer of the lookup by time, not from a setting of the
    // publisher.
    EXPECT_EQ(3u, info.copyId);
    EXPECT_EQ(1u, info.number6);

    // The job of the archive file cannot be read: still an answer, job 0.
    m_indexing.ArchiveManager().FailArchiveFile(77, 5);
    zutest::CCaptureLog log;
    EXPECT_TRUE(Private().CheckIfFirstSubClientBkp(isFirst, jobId, true));
    EXPECT_EQ(0u, jobId);
    EXPECT_TRUE(log.Writer().Contains("Couldn't get archive file information for afile[77], CopyId[3]"));

    // Unlike the answer "none found", these results make the check fail, and the flag is cleared
    // so that a database problem is not taken for a first backup.
    for (int result : {2, 9}) {
        SCOPED_TRACE(result);
        m_indexing.ArchiveManager().SetAfileIdByTime(kAppId, result);
        isFirst = true;
        EXPECT_FALSE(Private().CheckIfFirstSubClientBkp(isFirst, jobId, false));
        EXPECT_FALSE(isFirst);
    }
}

TEST_F(NasReferenceTimes, StoredTimesOfThePreviousJobWinOverTheIndex)
{
    const std::vector<SReference> stored = {{"/vol/a", "full", "incr", "/snap"}};
    // The stored list names job 4000, the same as the previous job passed in below, and that
    // equality is what makes it usable.
    Subclient([&](SCentralServerSubclient& r) { r.referenceTimes = StoredReferences(4000, stored); });
    NAS::Backup_ReferenceTimesList list;
    bool isFirst = true;
    ASSERT_FALSE(Query({"/vol/a"}, 4000, list, isFirst).IsError());
    EXPECT_FALSE(isFirst);
    EXPECT_EQ(stored, References(list));
    // No browse answer is scripted either, so falling back to the index would have failed the
    // query.
    EXPECT_TRUE(Browses().empty());

    // Without a previous job id the archive manager names it.
    EarlierBackupOf(4000);
    NAS::Backup_ReferenceTimesList again;
    ASSERT_FALSE(Query({"/vol/a"}, 0, again, isFirst).IsError());
    EXPECT_EQ(stored, References(again));
    EXPECT_TRUE(Browses().empty());
    // Neither query removed the stored property: matching times stay in place for later use.
    EXPECT_EQ(0u, m_server.World().Requests().referenceTimesRemoved);
}

TEST_F(NasReferenceTimes, StaleStoredTimesAreRemovedAndTheIndexAnswers)
{
    struct Row {
        const char* name;
        uint64_t previousJobId;
        bool lookupFails; // with 0 passed in, the archive manager cannot name the job
    };
    // Both rows end in a mismatch with the stored job 4000: the first passes 4001, the second
    // passes 0 and the failed lookup leaves it at 0.
    const Row rows[] = {{"another previous job", 4001, false}, {"lookup of the previous job fails", 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the fixture's worlds, so each starts by clearing them; otherwise recorded
        // browses and removals would add up across rows.
        m_server.World().Reset();
        m_indexing.ArchiveManager().Reset();
        m_browse.World().Reset();
        SCentralServerSubclient subclient;
        subclient.referenceTimes = StoredReferences(4000, {{"/vol/a", "old", "old", "/old"}});
        m_server.World().DefineSubclient(kAppId, subclient);
        EarlierBackupOf(4000);
        if (row.lookupFails) m_indexing.ArchiveManager().FailArchiveFile(77, 5);
        m_browse.World().AddAnswer("", AnswerOf({NasItem("/vol/a", "new-full", "new-incr", "/new")}));

        zutest::CCaptureLog log;
        NAS::Backup_ReferenceTimesList list;
        bool isFirst = true;
        ASSERT_FALSE(Query({"/vol/a"}, row.previousJobId, list, isFirst).IsError());
        // The old reference for the same volume must be gone, not merged with the new one.
        EXPECT_EQ((std::vector<SReference>{{"/vol/a", "new-full", "new-incr", "/new"}}), References(list));
        // The stale list's job id went with its reset.
        EXPECT_FALSE(list.isSet(NAS::Backup_ReferenceTimesList::FIELD_JOB_ID));
        EXPECT_EQ(1u, m_server.World().Requests().referenceTimesRemoved);
        SCentralServerSubclient after;
        ASSERT_TRUE(m_server.World().FindSubclient(kAppId, after));
        EXPECT_TRUE(after.referenceTimes.empty());
        EXPECT_TRUE(log.Writer().Contains("Previous job-id[4000] from reference time doesn't match the actual previous job-id"));
        // The index is asked for the job passed in, not the one looked up.
        const std::vector<SIdxBrowseCall> calls = Browses();
        const CNMessageBase& advanced = AdvancedOptionsOf(calls.at(0));
        // In the first row 4001 is passed on and the browse is limited to that job. In the second
        // row 0 is passed on and the option stays unset.
        EXPECT_EQ(row.previousJobId != 0, advanced.isSet(databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG));
    }
}

TEST_F(NasReferenceTimes, WithoutUsableStoredTimesTheIndexOrTheFirstBackupDecides)
{
    struct Row {
        const char* name;
        bool knownSubclient;
        std::string stored;
        int copyResult;
        int archiveAnswer; // getAfileIdByTime: 0 found, 1 none (first backup), 2 database failure
        bool expectBrowse;
        bool expectFirst;
    };
    // An unusable property does not fail the query. The archive manager is asked next: if it knows
    // no earlier file, this is a first backup and the index is left alone; if it finds one or
    // fails, the index is browsed.
    const Row rows[] = {
        {"no subclient, first backup", false, "", 0, 1, false, true},
        {"no subclient, earlier backups", false, "", 0, 0, true, false},
        {"no property, first backup", true, "", 0, 1, false, true},
        {"no property, database failure", true, "", 0, 2, true, false},
        {"copy of the property fails", true, "", 5, 0, true, false},
        {"property is no list", true, "not a list", 0, 0, true, false},
        {"property holds no references", true, StoredReferences(4000, {}), 0, 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_server.World().Reset();
        m_indexing.ArchiveManager().Reset();
        m_browse.World().Reset();
        if (row.knownSubclient) {
            SCentralServerSubclient subclient;
            subclient.referenceTimes = row.stored;
            subclient.referenceTimesCopyResult = row.copyResult;
            m_server.World().DefineSubclient(kAppId, subclient);
        }
        // Answer 1 needs no scripting, because a reset archive manager knows no archive file.
        if (row.archiveAnswer != 1) m_indexing.ArchiveManager().SetAfileIdByTime(kAppId, row.archiveAnswer);
        // Scripted in each row, even where no browse is expected, so a count of zero means that
        // the index was not asked.
        m_browse.World().AddAnswer("", AnswerOf({NasItem("/vol/a", "f", "i", "/s")}));
        zutest::CCaptureLog log;
        NAS::Backup_ReferenceTimesList list;
        // Starts as the opposite of the expected value, so a query that forgets to set the flag
        // fails the row.
        bool isFirst = !row.expectFirst;
        ASSERT_FALSE(Query({"/vol/a"}, 4000, list, isFirst).IsError());
        EXPECT_EQ(row.expectFirst, isFirst);
        EXPECT_EQ(row.expectBrowse ? 1u : 0u, Browses().size());
        EXPECT_EQ(row.expectBrowse ? 1u : 0u, References(list).size());
        if (row.copyResult != 0) {
            bool errorLine = false;
            // Level and text have to meet on one logged line; finding them on separate lines would
            // not show that the failed copy is logged as an error.
            for (const zutest::LoggedLine& line : log.Writer().Lines())
                errorLine |= line.level == -1 && line.text.find("Couldn't copy reference time") != std::string::npos;
            EXPECT_TRUE(errorLine);
        }
    }
}

TEST_F(NasReferenceTimes, AFailedIndexQueryIsError1627)
{
    // Result 0 means a file was found, so this is no first backup and the index has to answer;
    // none is scripted, so the query fails.
    m_indexing.ArchiveManager().SetAfileIdByTime(kAppId, 0);
    NAS::Backup_ReferenceTimesList list;
    bool isFirst = false;
    CZuError e = Query({"/vol/a"}, 0, list, isFirst);
    ASSERT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to get indexV2 metadata"));
    // The snapshot form names its own location too and lists the volumes.
    AddVolume("UNC-NT_srv\\share", 1);
    m_browse.World().AddAnswer("", AnswerOf({}));
    ASSERT_FALSE(Private().QueryNasFsMetadata(m_snapshot, 0, list, isFirst).IsError());
    // The volume name goes to the browse exactly as the snapshot lists it, with its prefix and
    // without conversion to a share path.
    EXPECT_EQ("UNC-NT_srv\\share", Browses().back().perCallPath);
}

// Adds three volumes with known snapshots and checks the texts that CollectNasFsMetadata writes
// into the backup path records. The volumes differ only in what the stored references say about
// them, so each test can compare the cases side by side.
class NasCollectMetadata : public NasReferenceTimes {
protected:
    // A volume whose current snapshot is snapshot, at snapshotPath inside it.
    void SnapshotVolume(const std::string& source, uint64_t afile, int volumeId, const std::string& snapshot,
                        const std::string& snapshotPath)
    {
        AddVolume(source, afile, volumeId);
        m_snapshot->addVolSnapMap(SMVolSnapMapInfo(volumeId, 100 + volumeId));
        m_snapshot->addMetaData(SMMetaDataInfo(100 + volumeId, 6, 2, "array|fs|" + snapshot + "|" + snapshotPath));
    }
    void SetUp() override
    {
        NasReferenceTimes::SetUp();
        // Replaced after the base set-up and before a test calls Private(), which builds the
        // publisher from it.
        m_snapshot = boost::make_shared<SMVolSnapInfo>(3);
        SnapshotVolume("/vol/a", 1, 1, "cur-a", "/.snap/cur-a");
        SnapshotVolume("/vol/b", 2, 2, "cur-b", "/.snap/cur-b");
        SnapshotVolume("/vol/c", 3, 3, "cur-c", "/.snap/cur-c");
    }
};

TEST_F(NasCollectMetadata, ReferencesThatStillNameTheSnapshotPathAreKept)
{
    Subclient([&](SCentralServerSubclient& r) {
        // The path stored for "/vol/a" equals that of its current snapshot, the one for "/vol/b"
        // does not, and "/vol/c" is left out.
        r.referenceTimes = StoredReferences(4000, {{"/vol/a", "base-a", "x", "/.snap/cur-a"},
                                                   {"/vol/b", "base-b", "x", "/elsewhere"}});
    });
    CBackupPathInfoPtr a = AddPath("/vol/a/dir/sub", "/vol/a");
    CBackupPathInfoPtr b = AddPath("/vol/b/dir/", "/vol/b");
    CBackupPathInfoPtr c = AddPath("/vol/c", "/vol/c");
    ASSERT_FALSE(Private().CollectNasFsMetadata(m_snapshot, &m_paths, 4000).IsError());

    // Usable: kept as stored, without the deeper part of the backup path.
    EXPECT_EQ("base-a", a->m_baseSnapshot);
    // The current snapshot comes from the job's own snapshot, not from the "x" stored as
    // incremental.
    EXPECT_EQ("cur-a", a->m_currentSnapshot);
    EXPECT_EQ("/.snap/cur-a", a->m_snapshotPath);
    // Another snapshot path: the current snapshot is the base.
    EXPECT_EQ("cur-b", b->m_baseSnapshot);
    EXPECT_EQ("cur-b", b->m_currentSnapshot);
    // Built anew from the current snapshot: "/vol/b/dir/" leaves "/dir" once the volume and the
    // trailing slash are dropped, which is appended to "/.snap/cur-b".
    EXPECT_EQ("/.snap/cur-b/dir", b->m_snapshotPath);
    // No reference at all.
    EXPECT_EQ("cur-c", c->m_baseSnapshot);
    EXPECT_EQ("/.snap/cur-c", c->m_snapshotPath);
    EXPECT_GE(NAS::RegisterSubsystemCalls(), 1u);
}

TEST_F(NasCollectMetadata, SkippedCatalogAsksNothingAndTakesTheCurrentSnapshot)
{
    Private().m_skipCatalog = true;
    CBackupPathInfoPtr a = AddPath("/vol/a/dir/sub", "/vol/a");
    ASSERT_FALSE(Private().CollectNasFsMetadata(m_snapshot, &m_paths, 4000).IsError());
    EXPECT_EQ("cur-a", a->m_baseSnapshot);
    // The deeper part "/dir/sub" is appended here, whereas the usable stored reference of the
    // previous test kept the bare snapshot path for the same backup path.
    EXPECT_EQ("/.snap/cur-a/dir/sub", a->m_snapshotPath);
    EXPECT_TRUE(Browses().empty());
    // The first-backup check is left out as well, not only the browse.
    EXPECT_TRUE(m_indexing.ArchiveManager().AfileIdByTimeRequests().empty());
}

TEST_F(NasCollectMetadata, AFailedQueryChangesNoRecord)
{
    m_indexing.ArchiveManager().SetAfileIdByTime(kAppId, 0); // not a first backup, and no answer of the index
    CBackupPathInfoPtr a = AddPath("/vol/a", "/vol/a");
    // A marker that the snapshot path would overwrite, so finding it afterwards shows that the
    // failed query ended the work before the records were filled.
    a->m_snapshotPath = "untouched";
    CZuError e = Private().CollectNasFsMetadata(m_snapshot, &m_paths, 4000);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("untouched", a->m_snapshotPath);
}

} // namespace
