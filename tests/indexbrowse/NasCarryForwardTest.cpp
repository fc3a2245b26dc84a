// The carry-forward of the previous cycle's index items of a NAS backup:
// the index copy command and the copy-index browse.
#include "NasTestSupport.h"

#include "messages/KxEntitiesMessages.h"

using namespace nastest;

namespace {

// Each test arranges the snapshot, the fake archive manager or the scripted browse answers first,
// then calls the publisher and reads back what the fakes recorded. SetUp adds no volumes, so a
// test that adds none marked has nothing to carry forward.
class NasCarryForward : public CNasTest {
protected:
    void SetUp() override
    {
        CNasTest::SetUp();
        // The level set here comes back in both requests: as the 2 in the numbers of the recorded
        // initialize call, and as FIELD_BACKUP_LEVEL in the index-log record of the browse.
        Publisher().SetBackupLevel(2);
    }
    // A volume of the snapshot; marked ones are carried forward.
    void Volume(const std::string& source, uint64_t afile, bool marked, uint32_t group = 0, uint32_t creation = 0)
    {
        SMVolumeInfo volume(source, afile, kPlexonId, 0);
        // The prune flag is what separates a volume that is carried forward from one that is left
        // out; the tests use the values 1 and 0.
        volume.setPruneFlags(marked ? 1 : 0);
        // Group and creation time matter to the copy-index browse, which sends them with each
        // path. The copy command takes its creation time elsewhere, so its tests leave both at 0.
        volume.setGroupId(group);
        volume.setCreationTime(creation);
        m_snapshot->addVolume(volume);
    }
    // IndexCopyV2 needs the creation time of an archive file and asks the archive manager when the
    // publisher's own map has no record of it. Without a record in either place the command fails
    // with "getAfileInfo failed".
    void KnownArchiveFile(uint64_t afile, uint64_t creation)
    {
        GetAfileInfoRetCC_t record;
        record.plexonId = kPlexonId;
        record.afileNumber = afile;
        record.creationTime = creation;
        m_indexing.ArchiveManager().DefineArchiveFile(record);
    }
    // Comparing the names as one list checks three things at once: the order of the calls, that no
    // extra call was made, and how far a failed run got.
    std::vector<std::string> CallNames()
    {
        std::vector<std::string> names;
        for (const SIndexingCall& call : Calls()) names.push_back(call.name);
        return names;
    }
};

// With nothing marked the command succeeds without even an initialize call. The copy-index browse
// differs here: it is sent with no volumes in it.
TEST_F(NasCarryForward, NoMarkedVolumeSendsNothing)
{
    Volume("/vol/a", 3, false);
    ASSERT_FALSE(Publisher().IndexCopyV2(12).IsError());
    EXPECT_TRUE(Calls().empty());
}

// Of the marked files 3, 5 and 17, just 17 is known to the archive manager. A lookup of 3 or 5
// would make the command fail, so this also proves that file info is fetched and sent for 17
// alone, which is both the highest number and the last one added.
TEST_F(NasCarryForward, TheCommandCopiesEveryMarkedVolume)
{
    Volume("/vol/a", 3, true);
    Volume("/vol/skip", 4, false);
    Volume("/vol/b", 5, true);
    Volume("/vol/c", 17, true);
    KnownArchiveFile(17, 1700000017);
    ASSERT_FALSE(Publisher().IndexCopyV2(12).IsError());
    // The job id goes out between initialize and the archive file info because the argument is 12;
    // with 0 the setStreamJobId call is left out.
    EXPECT_EQ((std::vector<std::string>{"initialize", "setStreamJobId", "sendAfileInfo", "sendIndexingV2Command",
                                        "backupDone"}),
              CallNames());

    const SIndexingCall init = Calls("initialize").at(0);
    EXPECT_EQ((std::vector<uint64_t>{kPlexonId, kAppId, 5, 2, 1}), init.numbers);
    EXPECT_EQ((std::vector<std::string>{"conn", "client*host.example*8400*0", "host.example"}), init.texts);
    EXPECT_EQ(std::vector<uint64_t>{12}, Calls("setStreamJobId").at(0).numbers);
    const SIndexingCall afile = Calls("sendAfileInfo").at(0);
    EXPECT_EQ(kPlexonId, afile.afile.plexonId);
    EXPECT_EQ(0u, afile.afile.aGroupNumber);
    EXPECT_EQ(17u, afile.afile.aFileNumber);
    // The middle number is the creation time from the archive manager's record. The volume's own
    // creation time was left at 0, so it cannot be the source.
    EXPECT_EQ((std::vector<uint64_t>{1, 1700000017, 0}), afile.numbers);

    // The call is copied into a local because command refers into it, and copy and children are
    // reached through it. The local has to live as long as the checks on the message.
    const SIndexingCall commandCall = Calls("sendIndexingV2Command").at(0);
    const CNMessageBase& command = commandCall.message;
    EXPECT_EQ(Indexing::IdxCommand::TagID(), command.getTagID());
    EXPECT_EQ(6, command.getint(Indexing::IdxCommand::FIELD_COMMAND_TYPE));
    const CNMessageBase* copy = command.getobject(Indexing::IdxCommand::FIELD_COPY_REQUEST);
    // This must be an ASSERT: the lines after it dereference the pointer, and an EXPECT would
    // carry on into a null access.
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(Indexing::IdxCommandCopyRequest::TagID(), copy->getTagID());
    EXPECT_EQ(0, copy->getint(Indexing::IdxCommandCopyRequest::FIELD_OPTION_7));
    EXPECT_EQ(1, copy->getint(Indexing::IdxCommandCopyRequest::FIELD_OPTION_8));
    const CNMessageList* children = copy->getlistobject(Indexing::IdxCommandCopyRequest::FIELD_CHILDREN);
    ASSERT_NE(nullptr, children);
    std::vector<std::pair<std::string, long long>> entries;
    for (const CNMessageBase& child : *children)
        entries.emplace_back(child.getstring(Indexing::IdxCommandCopyChildren::FIELD_PATH),
                             child.getint64(Indexing::IdxCommandCopyChildren::FIELD_AFILE_ID));
    // The unmarked /vol/skip with file 4 is absent. The comparison also fixes the order 3, 5, 17,
    // which is the order of adding as well as rising file number.
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{"/vol/a", 3}, {"/vol/b", 5}, {"/vol/c", 17}}), entries);
}

// The publisher's map is consulted before the archive manager. No archive file is defined in the
// archive manager here, so the command can succeed only with the time 999 from the map.
TEST_F(NasCarryForward, TheCreationTimeComesFromThePublicationOrTheArchiveManager)
{
    Volume("/vol/a", 9, true);
    // A published job's archive file: its record in the map is used.
    GetAfileInfoRetCC_t published;
    published.afileNumber = 9;
    published.creationTime = 999;
    // The map is filled directly, in place of a real publication. Its key is the archive file
    // number, 9, which must equal the number of the marked volume for the record to be found.
    Publisher().m_pPrivate->m_archFiles.insert(
        std::make_pair(9, CArchInfo(published, SMVolumeInfo(), "/vol/a", "", "/vol/a", "", "", "")));
    ASSERT_FALSE(Publisher().IndexCopyV2(0).IsError());
    EXPECT_EQ(999u, Calls("sendAfileInfo").at(0).numbers.at(1));
    // The job id passed above is 0, so the stream gets none.
    EXPECT_TRUE(Calls("setStreamJobId").empty());
    EXPECT_TRUE(m_indexing.ArchiveManager().Requests().empty());
}

// Each row makes a later step of the command fail than the row before, and its call list shows
// where the run stopped. The job id is 0 throughout, so setStreamJobId appears in none of the
// lists.
TEST_F(NasCarryForward, CommandFailures)
{
    Volume("/vol/a", 9, true);
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* message;
        std::vector<std::string> calls;
    };
    // A creation time of 0 counts as unknown even though the lookup itself succeeds, so that row
    // stops before sendAfileInfo. Once the command has been sent, backupDone follows although the
    // command failed; the earlier failures end without it.
    const Row rows[] = {
        {"initialize", [&] { m_indexing.Indexing().SetResult("initialize", 1, 4); }, "IndexingConnection::initialize failed",
         {"initialize"}},
        {"unknown archive file", [] {}, "getAfileInfo failed for archive [9]", {"initialize"}},
        {"creation time 0", [&] { KnownArchiveFile(9, 0); }, "Couldn't get arch file creation time for archive[9]",
         {"initialize"}},
        {"afile info", [&] {
             // The file needs a record with a nonzero time, or the run would end at the lookup and
             // never reach the scripted sendAfileInfo result.
             KnownArchiveFile(9, 5);
             m_indexing.Indexing().SetResult("sendAfileInfo", 1, 4);
         },
         "Failed to sent aFile info", {"initialize", "sendAfileInfo"}},
        {"command", [&] {
             KnownArchiveFile(9, 5);
             // The 42 is the value that has to turn up in the message as error[42].
             m_indexing.Indexing().SetResult("sendIndexingV2Command", 1, 42);
         },
         "IndexingV2 command unknown error[42]", {"initialize", "sendAfileInfo", "sendIndexingV2Command", "backupDone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both resets must come before arrange. They drop the recorded calls, scripted results and
        // known files of the row before; the "unknown archive file" row arranges nothing and
        // depends on that.
        m_indexing.Indexing().Reset();
        m_indexing.ArchiveManager().Reset();
        row.arrange();
        CZuError e = Publisher().IndexCopyV2(0);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_NE(std::string::npos, e.AsString().find(row.message)) << e.AsString();
        EXPECT_EQ(row.calls, CallNames());
    }
    // A publisher that has not been set up by the fixture is refused by both entry points with 87,
    // the Win32 code for an invalid parameter, and not with the 1627 of a failed step.
    CNasPublisher bare;
    EXPECT_TRUE(FXErrorUtil::IsWin32(bare.IndexCopyV2(0), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(bare.IndexCopyV2TimeRange(0, 0), 87));
}

// Marked volumes are grouped by source path: the two archive files of /vol/a share one map entry
// and /vol/b gets its own. The large values show which fields are cut to 32 bits and which are
// sent whole.
TEST_F(NasCarryForward, TheCopyIndexBrowseNamesTheMarkedVolumesByComponent)
{
    Volume("/vol/b", 5, true, 50, 5000);
    Volume("/vol/a", 3, true, 30, 3000);
    Volume("/vol/skip", 4, false);
    // 0x100000007 keeps its low 32 bits and arrives as 7. The creation time 0xFFFFFFFF has to
    // arrive as 4294967295 and not as -1.
    Volume("/vol/a", 0x100000007ull, true, 70, 0xFFFFFFFFu); // the archive file id travels as 32 bits
    m_browse.World().AddAnswer("", AnswerOf({}));
    // The bit above the low 32 is dropped on the way out, so the request and the misc option both
    // carry plain kPlexonId.
    Private().m_plexonId = 0x100000000ull + kPlexonId;
    // Cut to 32 bits this is 0xFFFFFFFF, which read as a signed number is the subclient id -1
    // expected in the entity.
    Private().m_appId = 0x1FFFFFFFFull;
    // The job id is process-wide state, not an argument of the browse; it comes back as the job of
    // the misc option.
    EvEvent::SetProcessJobId(321);
    ASSERT_FALSE(Publisher().IndexCopyV2TimeRange(0xFFFFFFFFFFull, 0x80000001ull).IsError());

    const std::vector<SIdxBrowseCall> calls = Browses();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].listMode);
    EXPECT_FALSE(calls[0].perCallGiven);
    EXPECT_EQ(2000, calls[0].initNumber);
    const databrowse::BrowseRequest& request = calls[0].request;
    EXPECT_EQ(11, request.getint(databrowse::BrowseRequest::FIELD_REQUEST_TYPE));
    const CNMessageBase* entity = request.getobject(databrowse::BrowseRequest::FIELD_ENTITY);
    ASSERT_NE(nullptr, entity);
    EXPECT_EQ(std::vector<int>{KxEntities::GenericEntity::FIELD_SUBCLIENT_ID}, entity->getFieldIds());
    EXPECT_EQ(-1, entity->getint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID));
    EXPECT_EQ("*", request.getlistobject(databrowse::BrowseRequest::FIELD_PATHS)->front().getstring(1));
    const CNMessageBase* range = request.getobject(databrowse::BrowseRequest::FIELD_TIME_RANGE);
    ASSERT_NE(nullptr, range);
    // Just the upper bound is set in the range. The first argument of the call does not belong to
    // it; it travels in the index-log record.
    EXPECT_EQ(std::vector<int>{databrowse::BrowseTimeRange::FIELD_TO_TIME}, range->getFieldIds());
    // The bound is narrowed to a signed 32-bit number: 0x80000001 is 2147483649, and less
    // 4294967296 that is -2147483647.
    EXPECT_EQ(-2147483647LL, range->getint64(databrowse::BrowseTimeRange::FIELD_TO_TIME));

    const CNMessageBase* browseOptions = request.getobject(databrowse::BrowseRequest::FIELD_OPTIONS);
    ASSERT_NE(nullptr, browseOptions);
    // Comparing the field ids proves that option 10 is set explicitly to 0, which its value alone
    // could not tell from an unset field.
    EXPECT_EQ((std::vector<int>{2, 10, 11, 44}), browseOptions->getFieldIds());
    EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), (std::vector<int>{browseOptions->getint(2), browseOptions->getint(10),
                                                               browseOptions->getint(11), browseOptions->getint(44)}));
    EXPECT_FALSE(request.isSet(databrowse::BrowseRequest::FIELD_MODE));
    const CNMessageBase* advanced = request.getobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS);
    ASSERT_NE(nullptr, advanced);
    EXPECT_EQ(1, advanced->getint(databrowse::BrowseAdvancedOptions::FIELD_OPTION_7));
    const CNMessageBase* config = advanced->getobject(databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG);
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(2, config->getint(databrowse::BrowseAdvancedConfig::FIELD_OPTION_14));
    const CNMessageBase* logs = jobinfo::RecordAt(*config, {databrowse::BrowseAdvancedConfig::FIELD_INDEX_LOGS,
                                                           databrowse::BrowseAdvConfigEntry::FIELD_GENERATE_IDX_LOGS});
    ASSERT_NE(nullptr, logs);
    EXPECT_EQ(databrowse::BrowseAdvConfigGenerateIdxLogs::TagID(), logs->getTagID());
    // This field keeps all 40 bits of the first argument, unlike the plexon id checked next, which
    // is cut to 32.
    EXPECT_EQ(0xFFFFFFFFFFLL, logs->getint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_2));
    EXPECT_EQ(static_cast<long long>(kPlexonId), logs->getint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_PLEXON_ID));
    EXPECT_EQ(2, logs->getint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_BACKUP_LEVEL));
    EXPECT_EQ(1, logs->getint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_5));
    EXPECT_EQ(1, logs->getint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_6));

    const CNMessageList* maps = logs->getlistobject(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_MAPS);
    ASSERT_NE(nullptr, maps);
    std::vector<std::pair<std::string, std::string>> expectedOrder = {{jobinfo::ObjectGuid("/vol/a"), "/vol/a"},
                                                                      {jobinfo::ObjectGuid("/vol/b"), "/vol/b"}};
    // The entries come ordered by component id, the guid made from the path. With the guid first
    // in each pair, the sort gives that same order, which cannot be read off the path names.
    std::sort(expectedOrder.begin(), expectedOrder.end());
    // Three marked volumes give two entries. The size must be asserted, since the loop uses the
    // same index for expectedOrder.
    ASSERT_EQ(2u, maps->size());
    for (size_t i = 0; i < maps->size(); ++i) {
        const CNMessageBase& map = (*maps)[i];
        SCOPED_TRACE(expectedOrder[i].second);
        EXPECT_EQ("default", map.getstring(databrowse::ViewIdComponentIdToAfileMap::FIELD_VIEW_ID));
        EXPECT_EQ(expectedOrder[i].first, map.getstring(databrowse::ViewIdComponentIdToAfileMap::FIELD_COMPONENT_ID));
        const CNMessageList* paths = map.getlistobject(databrowse::ViewIdComponentIdToAfileMap::FIELD_PATHS);
        ASSERT_NE(nullptr, paths);
        std::vector<std::vector<long long>> numbers;
        for (const CNMessageBase& path : *paths) {
            EXPECT_EQ(expectedOrder[i].second, path.getstring(databrowse::PathToAfileMap::FIELD_PATH));
            numbers.push_back({path.getint64(databrowse::PathToAfileMap::FIELD_AFILE_ID),
                               path.getint64(databrowse::PathToAfileMap::FIELD_GROUP_ID),
                               path.getint64(databrowse::PathToAfileMap::FIELD_OPTION_7),
                               path.getint64(databrowse::PathToAfileMap::FIELD_CREATION_TIME)});
        }
        // Each row holds file id, group id, option 7 and creation time. File 3 stands before file
        // 7 in the entry of /vol/a, as they were added.
        if (expectedOrder[i].second == "/vol/a")
            EXPECT_EQ((std::vector<std::vector<long long>>{{3, 30, 2, 3000}, {7, 70, 2, 0xFFFFFFFFLL}}), numbers);
        else
            EXPECT_EQ((std::vector<std::vector<long long>>{{5, 50, 2, 5000}}), numbers);
    }

    // A browse that worked is followed by exactly one misc option, which marks the job as carried
    // forward.
    const std::vector<SCentralServerMiscOption> options = m_server.World().MiscOptions();
    ASSERT_EQ(1u, options.size());
    EXPECT_EQ(321, options[0].jobId);
    EXPECT_EQ(41, options[0].option);
    EXPECT_EQ(0, options[0].value1);
    EXPECT_EQ(1, options[0].value2);
    EXPECT_TRUE(options[0].textNull);
    EXPECT_EQ(kPlexonId, options[0].plexonId);
}

TEST_F(NasCarryForward, WithoutMarkedVolumesTheBrowseGoesOutEmpty)
{
    Volume("/vol/a", 3, false);
    // An answer has to be scripted even for an empty request, because a browse without one fails.
    m_browse.World().AddAnswer("", AnswerOf({}));
    zutest::CCaptureLog log;
    // 0x100000005 is 4294967301 and would be 5 if cut to 32 bits, so the log text below can tell
    // the two apart.
    ASSERT_FALSE(Publisher().IndexCopyV2TimeRange(1, 0x100000005ull).IsError());
    const std::vector<SIdxBrowseCall> calls = Browses();
    ASSERT_EQ(1u, calls.size());
    const CNMessageBase* logs = jobinfo::RecordAt(
        calls[0].request, {databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS,
                           databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG,
                           databrowse::BrowseAdvancedConfig::FIELD_INDEX_LOGS,
                           databrowse::BrowseAdvConfigEntry::FIELD_GENERATE_IDX_LOGS});
    ASSERT_NE(nullptr, logs);
    const CNMessageList* maps = logs->getlistobject(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_MAPS);
    // A list that was never set and a list without entries both mean that no volume is named, so
    // either is accepted.
    EXPECT_TRUE(maps == nullptr || maps->empty());
    // The log shows the time unnarrowed.
    EXPECT_TRUE(log.Writer().Contains("Sent browse request for copy index fromTime[0] to toTime[4294967301]"));
}

// One browse can bring several responses, and a single bad one is enough to stop the
// carry-forward. The misc option is then not set.
TEST_F(NasCarryForward, ResponsesDecideTheCarryForward)
{
    Volume("/vol/a", 3, true);
    struct Row {
        const char* name;
        std::vector<CNMessageBase> responses;
        const char* message; // null: carried forward
    };
    databrowse::BrowseResponse good = SIdxBrowseAnswer::GoodResponse({});
    databrowse::BrowseResponse marked = good;
    marked.setint(databrowse::BrowseResponse::FIELD_POSITION_5, 1);
    // An error level with an empty error list does not count as a failure. The "clean" row
    // includes this response to show it.
    databrowse::BrowseResponse errorWithoutEntries;
    errorWithoutEntries.setint(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, 3);
    errorWithoutEntries.setlistobject(databrowse::BrowseResponse::FIELD_ERRORS, CNMessageList());
    // In the last row the second response alone would give the missing-index message, but the text
    // must name the failed FIND request.
    const Row rows[] = {
        {"clean", {good, errorWithoutEntries, SIdxBrowseAnswer::ProblemResponse(4, 1, "warning")}, nullptr},
        {"incomplete", {good, SIdxBrowseAnswer::ProblemResponse(2, 1, "x")}, "Some indices might be missing on index cache"},
        {"position 5", {marked}, "Some indices might be missing on index cache"},
        {"error with entries", {SIdxBrowseAnswer::ProblemResponse(3, 1, "x"), marked}, "FIND request failed at Spoolhost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_browse.World().Reset();
        // The server is reset as well, so the option counted after a good row belongs to that row
        // and cannot show up in a failing one.
        m_server.World().Reset();
        SIdxBrowseAnswer answer;
        answer.responses = row.responses;
        m_browse.World().AddAnswer("", answer);
        CZuError e = Publisher().IndexCopyV2TimeRange(0, 10);
        if (row.message == nullptr) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(1u, m_server.World().MiscOptions().size());
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
            EXPECT_NE(std::string::npos, e.AsString().find(row.message));
            EXPECT_TRUE(m_server.World().MiscOptions().empty());
        }
    }
}

// The failures are taken in the order of the steps: initializing the client, browsing, and setting
// the misc option.
TEST_F(NasCarryForward, BrowseAndOptionFailures)
{
    Volume("/vol/a", 3, true);
    SIdxInitAnswer init;
    init.initFailed = true;
    // This answer serves a single call: the next one gets past initialization and fails at the
    // browse.
    m_browse.World().AddInitAnswer(init);
    CZuError e = Publisher().IndexCopyV2TimeRange(0, 10);
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to initialize IdxBrowseClient"));
    // No answer scripted: the browse fails.
    e = Publisher().IndexCopyV2TimeRange(0, 10);
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to browse IdxBrowseClient"));
    SIdxBrowseAnswer positive = AnswerOf({});
    positive.result = 1; // only 0 is a browse that worked
    m_browse.World().AddAnswer("", positive);
    e = Publisher().IndexCopyV2TimeRange(0, 10);
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to browse IdxBrowseClient"));

    // The answer with result 1 must go first, or it could still be used in place of the good one
    // added next.
    m_browse.World().Reset();
    m_browse.World().AddAnswer("", AnswerOf({}));
    // The browse now works and the option fails. The caller gets the integer error 1, not the 8
    // given here, and the message with job 77 must be in both the error and the log.
    m_server.World().FailMiscOptions(8);
    EvEvent::SetProcessJobId(77);
    zutest::CCaptureLog log;
    e = Publisher().IndexCopyV2TimeRange(0, 10);
    EXPECT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1));
    EXPECT_NE(std::string::npos, e.AsString().find("Couldn't set misc option JM_INDEXV2_CARRYFORWARD for job [77]"));
    EXPECT_TRUE(log.Writer().Contains("Couldn't set misc option JM_INDEXV2_CARRYFORWARD for job [77]"));
    // Called directly, the method gives the same error, so the browse passes it on instead of
    // making its own.
    e = Publisher().AddJMMiscIndexCarryForwardOption(kPlexonId);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1));
}

} // namespace
