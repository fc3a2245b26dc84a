// The record store of a replication restore: set-up, the id read, the fetch
// with its busy rule and filters, the commit, Reset and the small helpers.
#include "ReplicationFixture.h"

#include "foundation/FaultInjection.h"
#include "replication/MirrorflowReplication.h"
#include "replication/MirrorflowReplicationHelper.h"
#include "replication/SyncMisc.h"

using namespace repltest;

namespace {

// Drives CMirrorflowReplication against a faked central server and task world, checking both what
// the store ends up holding and which calls reached the server. Set-up makes the task objects,
// reads the job's replication ids, fetches the site records and keeps those that pass the client
// and id filters; with no record left the store stays uninitialized, though the call succeeds.
// Commit sends the held records back one at a time. Fetch and commit share a busy rule: results
// 1011 and 1012 are tried again, up to five calls. Server records, task options and settings must
// be in place before InitMirrorflowRestore, which reads them.
class RecordStoreTest : public CReplicationTest {};

TEST_F(RecordStoreTest, DefaultObjectRefusesSetUpWithoutMakingATask)
{
    // Built without a job number, so the refusal has to come before a task object is asked for;
    // the count for job 0 below proves that none was.
    CMirrorflowReplication store;
    CZuError e = store.InitMirrorflowRestore(false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("Mirror flow job id is invalid.", e.GetMessage());
    EXPECT_FALSE(store.HasRestoreTask());
    EXPECT_EQ(0u, CTaskWorld::Get().TaskObjectsMade(0));
}

TEST_F(RecordStoreTest, TaskObjectThatCannotBeMadeFailsTheSetUp)
{
    CMirrorflowReplication store(kJob);
    // The store is built before the fault is armed and the fault is turned off right after the
    // call, so that only allocations made by the set-up itself can fail. With 0 the very first of
    // them does.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = store.InitMirrorflowRestore(false);
    FXFaultInjection::FailAllocationAfter(-1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("Failed initialize restore task object.", e.GetMessage());
}

// Before the set-up there is no task object whose ids the fetch's texts
// name: the fetch is refused, as the id read is, instead of crashing.
TEST_F(RecordStoreTest, FetchAndIdReadBeforeSetUpAreRefused)
{
    CMirrorflowReplication store(kJob);
    CZuError e = store.FetchMirrorflowRepMetadataFromDB();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("Restore task object not initialized.", e.GetMessage());
    std::vector<unsigned long long> ids;
    e = store.FetchAllReplicationIDs(ids);
    EXPECT_EQ("Restore task object not initialized.", e.GetMessage());
    // Both refusals come before the server is contacted, so no request is recorded.
    EXPECT_TRUE(CallsOf("getSiteReplication").empty());
}

TEST_F(RecordStoreTest, SetUpKeepsThisClientsRecordsNamesAndPathMap)
{
    // The two records of this client fill different fields on purpose. Each name is taken from the
    // first record that has one: the schedule stays "nightly" although the second record says
    // "other", while the backup set and the subclient can only come from the second.
    SRecord first = Record(1);
    first.schedule = "nightly";
    first.sourceClient = "src1";
    SRecord second = Record(2);
    second.schedule = "other";
    second.backupSet = "bs1";
    second.subclientId = 41;
    // Same id as the first record but meant for client 8. It is stored after the first one, so
    // without the client filter it would take over key 1; the text compared below shows that it
    // did not.
    SRecord foreign = Record(1);
    foreign.destinationClient = 8;
    StoreRecords({first, foreign, second});
    // The record carries only the subclient's number, 41. The name "sc41" is defined on the server
    // alone, so finding it in the store proves a lookup by that number.
    SCentralServerSubclient subclient;
    subclient.name = "sc41";
    m_server.World().DefineSubclient(41, subclient);

    CMirrorflowReplication store(kJob);
    zutest::CCaptureLog log(3);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_TRUE(store.IsInitialized());
    EXPECT_EQ((std::vector<unsigned long long>{1, 2}), store.GetReplicationIds());
    ASSERT_EQ(2u, store.GetReplicationRecords().size());
    EXPECT_EQ(first.Xml(), store.GetReplicationRecords().at(1));
    EXPECT_EQ("nightly", store.GetScheduleName());
    EXPECT_EQ("src1", store.GetSourceClientName());
    EXPECT_EQ("bs1", store.GetBackupSetName());
    EXPECT_EQ("sc41", store.GetSubclientName());
    EXPECT_EQ(41, store.GetSubclientId());
    EXPECT_TRUE(log.Writer().Contains("Querying taskID [55], subtaskID [3] for JID [1234]"));
    EXPECT_TRUE(log.Writer().Contains(
        "Initializing for mirror flow schedule [nightly], source client [src1], backupset [bs1], subclient [sc41]"));

    // The request names the task id of the restore task; the cache is off
    // around the call.
    std::vector<SSiteReplicationCall> calls = CCentralServerWorld::Get().SiteReplicationCalls();
    // Exactly one request, bracketed by the cache calls. The order matters: the cache has to be
    // off before the request goes out and on again after it.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("cacheOff", calls[0].operation);
    EXPECT_EQ("getSiteReplication", calls[1].operation);
    EXPECT_EQ("cacheOn", calls[2].operation);
    App::MirrorflowReplicationInfo request;
    ASSERT_EQ(eCNMsgSuccess, request.unserialize(calls[1].text));
    EXPECT_EQ(kTask, request.getobject(App::MirrorflowReplicationInfo::FIELD_SUBTASK)
                         ->getint64(KxEntities::SubtaskEntity::FIELD_TASK_ID));

    // One task object per set-up; a restore task for the fetch's task id and
    // one for the path mapping.
    EXPECT_EQ(1u, CTaskWorld::Get().TaskObjectsMade(kJob, ETaskObjectKind::Task));
    EXPECT_EQ(2u, CTaskWorld::Get().TaskObjectsMade(kJob, ETaskObjectKind::RestoreTask));

    // Initialized: a second set-up without reinit asks nothing.
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_EQ(3u, CCentralServerWorld::Get().SiteReplicationCalls().size());
    EXPECT_EQ(3u, CTaskWorld::Get().TaskObjectsMade(kJob));
    // With reinit the ids are appended again and the records fetched anew.
    ASSERT_FALSE(store.InitMirrorflowRestore(true).IsError());
    // The counts cover both set-ups: one task object and two restore tasks each, so 1 + 1 and 2 +
    // 2. The list holds four ids because the same two were read twice; the record map is keyed by
    // id and gains no duplicates.
    EXPECT_EQ(2u, CTaskWorld::Get().TaskObjectsMade(kJob, ETaskObjectKind::Task));
    EXPECT_EQ(4u, CTaskWorld::Get().TaskObjectsMade(kJob, ETaskObjectKind::RestoreTask));
    EXPECT_EQ(4u, store.GetReplicationIds().size());
    EXPECT_EQ(2u, CallsOf("getSiteReplication").size());
    EXPECT_TRUE(store.IsReinitRequested());
}

TEST_F(RecordStoreTest, JobWithoutIdsIsNoReplicationRestoreUnlessThePreCheckIsSkipped)
{
    // Removing the option altogether models a job that is no replication restore. Record 9 is on
    // the server all the same, to show that the pre-check ends the set-up before anything is
    // fetched.
    Task([](STaskModel& t) { t.stringOptions.erase(kReplicationIdsOption); });
    StoreRecords({Record(9)});
    {
        CMirrorflowReplication store(kJob);
        zutest::CCaptureLog log(2);
        ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
        EXPECT_FALSE(store.IsInitialized());
        EXPECT_TRUE(log.Writer().Contains("No replication ids associated with jid [1234]. Not a mirror flow operation."));
        EXPECT_TRUE(CallsOf("getSiteReplication").empty());
    }
    // With the pre-check skipped the fetch runs although no ids were read. The setting is read
    // during set-up, so it has to be stored before the second store is initialized.
    m_settings.Set("FileSystemAgent", "nSkipMirrorflowRepIDPreCheck", "1");
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_TRUE(store.IsInitialized());
    EXPECT_EQ(1u, store.GetReplicationRecords().count(9)); // no id list, no filter
}

TEST_F(RecordStoreTest, IdReadOutcomes)
{
    // Two kinds of outcome are kept apart here. A missing, failing or empty id option, or a list
    // without entities, is a success with no ids, which means the job is no replication restore.
    // Job options that cannot be read or parsed, a missing schedule pattern and an id text that
    // does not parse are errors. A failing read of the force-full option costs nothing: both
    // default ids still arrive.
    struct Case {
        const char* name;
        std::function<void(STaskModel&)> change;
        const char* error; // null: success
        size_t ids;
    } cases[] = {
        {"no job options", [](STaskModel& t) { t.xmlOptionsSet = false; }, "Failed to get job options", 0},
        {"job options not parsed", [](STaskModel& t) { t.xmlOptions = "junk"; }, "Failed to get unserialize job options", 0},
        {"no schedule pattern", [](STaskModel& t) { t.xmlOptions = JobOptionsXml(false); },
         "Failed to get task automatic schedule pattern object", 0},
        {"id option fails", [](STaskModel& t) { t.failures["string"] = 5; }, nullptr, 0},
        {"id option empty", [](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = ""; }, nullptr, 0},
        {"id option not parsed", [](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = "<x/>"; },
         "Failed to unserialize replication id xml, error [5].", 0},
        {"no entity list", [](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = Text(TMMsg::EntityListResp()); },
         nullptr, 0},
        {"three ids", [](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = IdListXml({4, 5, 6}); }, nullptr, 3},
        {"force-full read fails", [](STaskModel& t) { t.failures["bool"] = 9; }, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the default task, so that one case's change cannot
        // leak into the next.
        STaskModel task = DefaultTask();
        c.change(task);
        m_tasks.World().DefineTask(kJob, task);
        CMirrorflowReplication store(kJob);
        // Only to make the task object; its outcome is of the cases below.
        store.InitMirrorflowRestore(false).IgnoreError();
        // A new vector, apart from the store's own list, which the set-up above may already have
        // filled. The sizes checked below therefore count this one read.
        std::vector<unsigned long long> ids;
        CZuError e = store.FetchAllReplicationIDs(ids);
        if (c.error == nullptr) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
            EXPECT_EQ(c.error, e.GetMessage());
        }
        EXPECT_EQ(c.ids, ids.size());
    }
}

TEST_F(RecordStoreTest, ForceFullOptionIsRead)
{
    // The fixture's default for this option is false, so a true result can only come from the
    // value set here.
    Task([](STaskModel& t) { t.boolOptions[kForceFullOption] = true; });
    StoreRecords({Record(1)});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_TRUE(store.IsForceFull());
}

// The record's id is a 32-bit field read with its sign, the id list's
// without: the filter compares the low 32 bits, so such ids are kept.
TEST_F(RecordStoreTest, IdsOfTwoToTheThirtyFirstAndAbovePassTheFilter)
{
    // The first id is 0x80000000, which the record's signed field reads as -2147483648; the second
    // is 0xFFFFFFFF, read as -1. Widened to 64 bits neither equals its list entry, but the low 32
    // bits match. Record 3 is there to show that the filter is still at work.
    Task([](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = IdListXml({2147483648LL, 4294967295LL}); });
    StoreRecords({Record(static_cast<int32_t>(0x80000000u)), Record(-1), Record(3)});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_TRUE(store.IsInitialized());
    EXPECT_EQ((std::vector<unsigned long long>{2147483648ull, 4294967295ull}), store.GetReplicationIds());
    ASSERT_EQ(2u, store.GetReplicationRecords().size());
    // The map's keys are the sign-extended values, while the id list keeps the plain ones:
    // 2147483648 in the list belongs to key 0xFFFFFFFF80000000. An id of this range taken from the
    // list therefore does not find its record in the map.
    EXPECT_EQ(1u, store.GetReplicationRecords().count(0xFFFFFFFF80000000ull));
    EXPECT_EQ(1u, store.GetReplicationRecords().count(0xFFFFFFFFFFFFFFFFull));
}

TEST_F(RecordStoreTest, FetchFilters)
{
    // Every record of this client outside the id list: success, no records.
    StoreRecords({Record(5), Record(6)});
    {
        CMirrorflowReplication store(kJob);
        zutest::CCaptureLog log(2);
        ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
        // Neither 5 nor 6 is on the default list of 1 and 2. The set-up still succeeds, so a
        // caller has to ask IsInitialized to learn that there is nothing to restore.
        EXPECT_FALSE(store.IsInitialized());
        EXPECT_TRUE(log.Writer().Contains("Mirror flow Replication XML id [5] not found in master replication id list"));
        EXPECT_TRUE(log.Writer().Contains("Mirror flow replication returned no entries."));
        EXPECT_TRUE(log.Writer().Contains("No replication ids found for job id [1234]. Not a mirror flow operation."));
    }
    // Skipping the filter keeps them; records without a destination or of
    // another client are never kept.
    m_settings.Set("FileSystemAgent", "nSkipMirrorflowRepIDFilter", "2");
    SRecord noDestination = Record(7);
    noDestination.withDestination = false;
    SRecord other = Record(8);
    other.destinationClient = 99;
    // Same id as the first stored record but with file-system options, so that the two texts
    // differ and the comparison below can tell which one was kept. Five records go in and two
    // remain, ids 5 and 6.
    SRecord later = Record(5, FsXml(10, 0, 1));
    StoreRecords({Record(5), Record(6), noDestination, other, later});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    ASSERT_EQ(2u, store.GetReplicationRecords().size());
    EXPECT_EQ(later.Xml(), store.GetReplicationRecords().at(5)); // the later of one id wins
}

TEST_F(RecordStoreTest, FetchFailures)
{
    SRecord other = Record(1);
    other.destinationClient = 99;
    // The results are answered in order, one per call. Four busy answers are survived by the fifth
    // call; after five the fetch gives up, so the 0 scripted in sixth place is never asked for.
    // 100 counts as done, just as 0 does, and another code, such as 7, ends the fetch at once. An
    // unknown client fails before the first request.
    struct Case {
        const char* name;
        std::vector<SRecord> records;
        std::vector<int> results;
        bool knownClient;
        const char* error;
        size_t calls;
    } cases[] = {
        {"busy four times, then done", {Record(1)}, {1011, 1012, 1011, 1011, 0}, true, nullptr, 5},
        {"busy five times", {Record(1)}, {1012, 1012, 1012, 1012, 1012, 0}, true,
         "Exhausted retry timeouts to fetch the replication information from the HQ", 5},
        {"done with 100", {Record(1)}, {100}, true, nullptr, 1},
        {"failure", {Record(1)}, {1011, 7}, true, "Error occurred fetching the replication information from the HQ, err [7]", 2},
        {"no records", {}, {}, true, "No site replication entries returned from HQ query for taskID [55], subtaskID [3], JID [1234]", 1},
        {"only other clients", {other}, {}, true, "Failed to find any replication information for this client", 1},
        {"client unknown", {Record(1)}, {}, false, "Failed to get client id from name [dest1].", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset forgets the client, the recorded calls and unused scripted results of the case
        // before. Without it the call counts would add up, and the client-unknown case would still
        // find "dest1".
        m_server.World().Reset();
        if (c.knownClient) {
            SCentralServerClient client;
            client.clientId = kClientId;
            m_server.World().DefineClient("dest1", client);
        }
        StoreRecords(c.records);
        m_server.World().ScriptSiteReplicationResults("getSiteReplication", c.results);
        CMirrorflowReplication store(kJob);
        CZuError e = store.InitMirrorflowRestore(false);
        if (c.error == nullptr) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
            EXPECT_TRUE(store.IsInitialized());
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
            EXPECT_EQ(c.error, e.GetMessage());
            EXPECT_FALSE(store.IsInitialized());
        }
        EXPECT_EQ(c.calls, CallsOf("getSiteReplication").size());
        // The cache is turned back on once per request, also after a busy or failed one, so a
        // failed fetch does not leave it off.
        EXPECT_EQ(c.calls, CallsOf("cacheOn").size());
    }
}

TEST_F(RecordStoreTest, FailedFetchKeepsTheRecords)
{
    StoreRecords({Record(1)});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    // 3 is neither a busy code nor a success, so this fetch fails on its first call. The record
    // from the earlier set-up must survive: a failed fetch may not empty the map.
    m_server.World().ScriptSiteReplicationResults("getSiteReplication", {3});
    EXPECT_TRUE(store.FetchMirrorflowRepMetadataFromDB().IsError());
    EXPECT_EQ(1u, store.GetReplicationRecords().size());
}

// A store whose records tests put in place, to commit them.
class CSeededStore : public CMirrorflowReplication {
public:
    explicit CSeededStore(std::map<unsigned long long, std::string> records) : CMirrorflowReplication(kJob)
    {
        m_replicationRecords = std::move(records);
        // Starts as true so that a test can see whether the commit clears it. It is cleared after
        // every record was sent and stays set after a failure.
        m_reinitRequested = true;
    }
};

TEST_F(RecordStoreTest, CommitSendsEveryRecordAndStopsAtOneThatDoesNotParse)
{
    SRecord zeroId = Record(0, FsXml(1, 0, 1));
    // The map is walked in key order, 3, 4, 5. Record 3 is sent, the broken text under 4 stops the
    // commit, and 5 is never reached even though it is well formed. What was sent before the
    // failure is not taken back.
    CSeededStore store({{3, zeroId.Xml()}, {4, "<?xml version=\"1.0\"?><broken"}, {5, Record(5).Xml()}});
    CZuError e = store.CommitMirrorflowRepMetadataToDB();
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgParseError));
    EXPECT_NE(std::string::npos, e.GetMessage().find("for mirror flow rep metadata"));
    std::vector<SSiteReplicationCall> sent = CallsOf("setSiteReplication");
    ASSERT_EQ(1u, sent.size());
    App::MirrorflowReplicationInfo record;
    // The text stored under key 3 says id 0. Parsing what was sent shows that the id was filled in
    // from the key.
    ASSERT_EQ(eCNMsgSuccess, record.unserialize(sent[0].text));
    EXPECT_EQ(3, record.getint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID)); // the key's id
    EXPECT_TRUE(store.IsReinitRequested());
}

TEST_F(RecordStoreTest, CommitBusyRuleAndWarning)
{
    // The calls add up over two records. In the first case record 1 takes five calls, four busy
    // and one done, and record 2 takes one more, which makes six. In the other two cases record 1
    // fails, after five calls or after one, and record 2 is not sent.
    struct Case {
        const char* name;
        std::vector<int> results;
        const char* error;
        size_t calls;
    } cases[] = {
        {"busy four times", {1011, 1011, 1012, 1011, 0}, nullptr, 6},
        {"busy five times", {1011, 1011, 1011, 1011, 1012}, "Exhausted retry timeouts to send the replication information to the HQ", 5},
        {"failure", {44}, "Error occurred sending the replication information to the HQ, err [44]", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.World().Reset();
        m_server.World().ScriptSiteReplicationResults("setSiteReplication", c.results);
        // Record 1 has no options and record 2 has some, so the warning below must name id 1. It
        // is expected in every case, also where sending then fails: a missing options field is
        // logged but does not hold the record back.
        CSeededStore store({{1, Record(1).Xml()}, {2, Record(2, FsXml(5, 0, 1)).Xml()}});
        zutest::CCaptureLog log(0);
        CZuError e = store.CommitMirrorflowRepMetadataToDB();
        if (c.error == nullptr) {
            EXPECT_FALSE(e.IsError());
            EXPECT_FALSE(store.IsReinitRequested());
        } else {
            EXPECT_EQ(c.error, e.GetMessage());
            EXPECT_TRUE(store.IsReinitRequested());
        }
        EXPECT_EQ(c.calls, CallsOf("setSiteReplication").size());
        EXPECT_TRUE(log.Writer().Contains("WARNING, mirror flow replication xml options field is empty, no valid "
                                          "filesystem metadata specfied during DB commit for rep id [1]."));
    }
    // With no records the commit succeeds without sending anything, and the reinit flag stays set;
    // an empty commit does not count as a completed one.
    CSeededStore empty({});
    EXPECT_FALSE(empty.CommitMirrorflowRepMetadataToDB().IsError());
    EXPECT_TRUE(empty.IsReinitRequested());
}

TEST_F(RecordStoreTest, ResetMakesTheNextSetUpFetchAgain)
{
    StoreRecords({Record(1)});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    ASSERT_FALSE(store.Reset().IsError());
    // Reset drops the records and the initialized state but leaves the id list alone, so the ids
    // may not be taken as a sign that the store is ready.
    EXPECT_FALSE(store.IsInitialized());
    EXPECT_TRUE(store.GetReplicationRecords().empty());
    EXPECT_EQ(2u, store.GetReplicationIds().size()); // kept
    // No reinit is asked for here. The cleared initialized state alone makes the set-up run again,
    // hence the second request.
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    EXPECT_EQ(2u, CallsOf("getSiteReplication").size());
}

TEST(ReplicationHelpersTest, MutexPrefixAndRegistryValue)
{
    zutest::CScopedSettings settings;
    settings.Set("Focus", "sFocus", "Instance001");
    // The name is built from the instance setting alone. Zero, negative and largest subclient
    // numbers all give the same text, so subclients of one instance share one mutex name.
    for (int subclient : {0, 1, -7, 2147483647}) EXPECT_EQ("syncrestore_Instance001_", SXSyncMisc::syncSubClientMutexName(subclient));
    std::vector<std::string> values{"kept"};
    // Reports success but adds nothing and leaves the caller's entry alone, so success does not
    // mean that a value was read.
    EXPECT_FALSE(MirrorflowReplicationHelper::GetRegValue("key", "value", values, 1).IsError());
    EXPECT_EQ(std::vector<std::string>{"kept"}, values);
}

} // namespace
