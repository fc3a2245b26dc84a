// The status, sync times and last sync job of the records, the file-system
// part of a record, the job's named mutex and the pending-file-rename checks.
#include "ReplicationFixture.h"

#include "baseutil/KxNamedMutex.h"
#include "foundation/FXNamedMutex.h"
#include "foundation/FXPath.h"
#include "replication/MirrorflowReplication.h"
#include "replication/MirrorflowReplicationHelper.h"

#include <thread>

using namespace repltest;

namespace {

// Tests put records on the server with StoreRecords, run a CMirrorflowReplication for the job over
// them, and look at the outcome from two sides: GetReplicationRecords gives the copy the store
// holds, ServerRecord the copy the server holds.
class SyncTimesTest : public CReplicationTest {
protected:
    // The record the server holds now for the id (after commits).
    std::string ServerRecord(long long id)
    {
        // Records are kept as text, so each one is parsed to learn its id. A text that does not
        // parse is passed over rather than ending the search.
        for (const std::string& text : CCentralServerWorld::Get().SiteReplications(kTask)) {
            App::MirrorflowReplicationInfo info;
            if (info.unserialize(text) == eCNMsgSuccess && info.getint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID) == id)
                return text;
        }
        return "";
    }
};

TEST(SyncStatusNameTest, Table)
{
    // The edges matter here: 11 is the highest value in the table with a name, while 12, -1 and
    // the largest int must all give UNKNOWN.
    const std::pair<int, const char*> cases[] = {
        {0, "REP_NONE"}, {1, "REP_COMPLETE"}, {5, "REP_FAILED"}, {8, "AREP_VALIDATION_FAILED"}, {10, "REP_REVERT_FAILED"},
        {11, "REP_STARTING"}, {12, "UNKNOWN"}, {-1, "UNKNOWN"}, {2147483647, "UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, MirrorflowReplicationHelper::GetSyncStatusStr(c.first)) << c.first;
}

TEST_F(SyncTimesTest, CurrentAndPreviousTimesOverRecords)
{
    // FsXml takes the current sync time, the previous sync time and the last sync job, in that
    // order.
    StoreRecords({Record(1, FsXml(100, 90, 700)), Record(2, FsXml(50, 40, 500))});
    CMirrorflowReplication store(kJob);
    long long t = -1;
    // Id 0 asks over the records together and the smallest time wins: 50 out of 100 and 50 here,
    // and 40 out of 90 and 40 for the previous time. A nonzero id asks for that record alone, so
    // id 1 gives 100.
    ASSERT_FALSE(store.GetCurrentSyncTime(t, 0).IsError());
    EXPECT_EQ(50, t);
    ASSERT_FALSE(store.GetPreviousSyncTime(t, 0).IsError());
    EXPECT_EQ(40, t);
    ASSERT_FALSE(store.GetCurrentSyncTime(t, 1).IsError());
    EXPECT_EQ(100, t);
    zutest::CCaptureLog log(2);
    // An id without a record is not an error: the call succeeds, sets the time to 0 and only logs
    // that nothing was found.
    ASSERT_FALSE(store.GetCurrentSyncTime(t, 3).IsError());
    EXPECT_EQ(0, t);
    EXPECT_TRUE(log.Writer().Contains("No Last sync time found or search for last sync time for rep id [3] not found"));
    EXPECT_EQ(1u, CallsOf("getSiteReplication").size()); // queries fetch once
}

TEST_F(SyncTimesTest, ARecordWithoutTimeMakesTheSyncFull)
{
    // The missing time of record 2 counts as 0 and is not skipped, so it wins over the 100 of
    // record 1. Starting from 100 instead would pass over changes that record 2 never received.
    StoreRecords({Record(1, FsXml(100, 0, 1)), Record(2)});
    CMirrorflowReplication store(kJob);
    zutest::CCaptureLog log(2);
    long long t = -1;
    ASSERT_FALSE(store.GetCurrentSyncTime(t, 0).IsError());
    EXPECT_EQ(0, t);
    EXPECT_TRUE(log.Writer().Contains("Rep ID [2] returned last sync time of 0. Replication will be treated as a FULL."));
    EXPECT_TRUE(log.Writer().Contains("No Last sync time found or search for last sync time for rep id [0] not found"));
}

TEST_F(SyncTimesTest, PreviousSyncJobIsTheSmallestNonZero)
{
    StoreRecords({Record(1, FsXml(1, 0, 0)), Record(2, FsXml(1, 0, 700)), Record(3, FsXml(1, 0, 500))});
    // The job's id list is set to match the three stored records; the tests that store one or two
    // leave the list as it is.
    Task([](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = IdListXml({1, 2, 3}); });
    CMirrorflowReplication store(kJob);
    zutest::CCaptureLog log(3);
    long long job = -1;
    // Unlike a missing time, a job id of 0 is skipped: out of 0, 700 and 500 the answer is 500,
    // not 0.
    ASSERT_FALSE(store.GetPreviousSyncJobID(job, 0).IsError());
    EXPECT_EQ(500, job);
    EXPECT_TRUE(log.Writer().Contains("Rep ID [1] returned last sync job ID of 0, skipping."));
}

TEST_F(SyncTimesTest, ForceFullAnswersZeroTimesButNotTheJob)
{
    Task([](STaskModel& t) { t.boolOptions[kForceFullOption] = true; });
    StoreRecords({Record(1, FsXml(100, 90, 700))});
    CMirrorflowReplication store(kJob);
    zutest::CCaptureLog log(0);
    long long t = -1, job = -1;
    ASSERT_FALSE(store.GetCurrentSyncTime(t, 0).IsError());
    EXPECT_EQ(0, t);
    ASSERT_FALSE(store.GetPreviousSyncTime(t, 0).IsError());
    EXPECT_EQ(0, t);
    EXPECT_TRUE(log.Writer().Contains("Forcing this entire sync to FULL per task option."));
    // The option hides the recorded times only. The job id is still read from the record, so 700
    // comes back.
    ASSERT_FALSE(store.GetPreviousSyncJobID(job, 0).IsError());
    EXPECT_EQ(700, job);
}

TEST_F(SyncTimesTest, NoReplicationRestoreAnswersZeroAndCommitsNothing)
{
    // Without the id list the job is not a replication restore; the getters then answer 0 and the
    // setters succeed without sending.
    Task([](STaskModel& t) { t.stringOptions.erase(kReplicationIdsOption); });
    CMirrorflowReplication store(kJob);
    long long value = -1;
    ASSERT_FALSE(store.GetCurrentSyncTime(value, 0).IsError());
    EXPECT_EQ(0, value);
    // The value goes back to -1 before each query, so a getter that left its output alone would
    // not pass as one that answered 0.
    value = -1;
    ASSERT_FALSE(store.GetPreviousSyncTime(value, 0).IsError());
    EXPECT_EQ(0, value);
    value = -1;
    ASSERT_FALSE(store.GetPreviousSyncJobID(value, 0).IsError());
    EXPECT_EQ(0, value);
    EXPECT_FALSE(store.SetCurrentSyncTime(10, 0).IsError());
    EXPECT_FALSE(store.SetMirrorflowRepStatus(3, 0).IsError());
    EXPECT_TRUE(CallsOf("setSiteReplication").empty());
}

TEST_F(SyncTimesTest, SetCurrentSyncTimeFields)
{
    struct Case {
        const char* name;
        std::string options;
        long long time;
        bool forceFull;
        bool saved;
        long long current, previous, lastJob, fullJob; // the fields after the call (-1: not set)
    } cases[] = {
        {"first time", "", 100, false, true, 100, 0, 1234, 1234},
        {"later time", FsXml(100, 90, 700), 150, false, true, 150, 100, 1234, -1},
        {"equal time", FsXml(100, 90, 700), 100, false, true, 100, 100, 1234, -1},
        {"earlier time", FsXml(100, 90, 700), 80, false, false, 100, 90, 700, -1},
        {"force full", FsXml(100, 90, 700), 150, true, true, 150, 0, 1234, 1234},
    };
    // A time is saved unless it is earlier than the recorded one. With 100 recorded, 150 becomes
    // current and 100 moves to previous; an equal 100 is saved too, giving 100 and 100; 80 is
    // refused and the record keeps 100, 90 and job 700. With no earlier time, or with the
    // force-full option, previous becomes 0 and the job is also noted as the full sync job.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs SetUp once per test, not once per case, so the loop resets the server
        // and calls SetUp itself. Otherwise calls logged by the case before would be counted in
        // this one.
        m_server.World().Reset();
        SetUp();
        Task([&](STaskModel& t) { t.boolOptions[kForceFullOption] = c.forceFull; });
        StoreRecords({Record(1, c.options)});
        CMirrorflowReplication store(kJob);
        zutest::CCaptureLog log(2);
        ASSERT_FALSE(store.SetCurrentSyncTime(c.time, 0).IsError());
        EXPECT_EQ(c.saved ? 1u : 0u, CallsOf("setSiteReplication").size());
        if (!c.saved)
            EXPECT_TRUE(log.Writer().Contains(
                "Supplied sync time [80] is earlier than the currently recorded sync time [100], not saving."));
        const std::string& record = store.GetReplicationRecords().at(1);
        App::MirrorflowReplicationInfo info;
        ASSERT_EQ(eCNMsgSuccess, info.unserialize(record));
        // The options text has to begin with the declaration, at position 0: a text without one is
        // discarded as non-XML when it is next read.
        EXPECT_EQ(0u, info.getstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS).find("<?xml version=\"1.0\"?>"));
        Dax::FileSystemMirrorflowInfo fs = FsOf(record);
        EXPECT_EQ(c.current, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME));
        EXPECT_EQ(c.previous, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_PREVIOUS_SYNC_TIME));
        EXPECT_EQ(c.lastJob, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID));
        long long fullJob = -1;
        // Asking isSet first tells a full sync job that was never written from one that holds a
        // number; the table marks the former with -1.
        if (fs.isSet(Dax::FileSystemMirrorflowInfo::FIELD_FULL_SYNC_JOB_ID))
            fullJob = fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_FULL_SYNC_JOB_ID);
        EXPECT_EQ(c.fullJob, fullJob);
        if (c.saved) {
            EXPECT_EQ(1, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_REPLICATION_ID));
            EXPECT_EQ(record, ServerRecord(1)); // the server keeps what was sent
        }
    }
}

TEST_F(SyncTimesTest, FirstTimeWritesTheExactFileSystemPart)
{
    StoreRecords({Record(1)});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.SetCurrentSyncTime(100, 1).IsError());
    App::MirrorflowReplicationInfo info;
    ASSERT_EQ(eCNMsgSuccess, info.unserialize(store.GetReplicationRecords().at(1)));
    // Field 4 is the replication id, 25 the new time and 22 the previous time, written as an
    // explicit 0 rather than left out. Fields 6 and 24 both hold job 1234, since a first sync is
    // at once the last and the full one.
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"Dax::FileSystemMirrorflowInfo\" family=\"22\" type=\"532\">"
              "<int id=\"4\">1</int><int id=\"6\">1234</int><int id=\"22\">0</int><int id=\"24\">1234</int>"
              "<int id=\"25\">100</int></msg>",
              info.getstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS));
}

TEST_F(SyncTimesTest, SetCurrentSyncTimeOfZeroFetchesNothing)
{
    CMirrorflowReplication store(kJob);
    // A time of 0 is answered with success before the task or the server is asked for anything.
    EXPECT_FALSE(store.SetCurrentSyncTime(0, 0).IsError());
    EXPECT_TRUE(CCentralServerWorld::Get().SiteReplicationCalls().empty());
    // The count of 0 shows that constructing the store makes no task object either.
    EXPECT_EQ(0u, CTaskWorld::Get().TaskObjectsMade(kJob));
}

TEST_F(SyncTimesTest, OptionsPreValidation)
{
    struct Case {
        const char* name;
        std::string options;
        long long current; // what GetCurrentSyncTime of the record gives
        const char* logged;
    } cases[] = {
        {"declaration in capitals", "<?XML version=\"1.0\"?><msg name=\"x\" family=\"22\" type=\"532\"><int id=\"25\">77</int></msg>",
         77, nullptr},
        {"shorter than the prefix", "<?xm", 0, "Pre-validation of XML string failed for being malformed [<?xm]. Discarding string."},
        {"no declaration", "<msg/>", 0, "Pre-validation of XML string failed for being non-XML [<msg/>]. Discarding string."},
    };
    // The check looks at the start of the text without regard to case, so "<?XML" is accepted and
    // 77 is read. "<?xm" is too short to compare and counts as malformed; "<msg/>" is long enough
    // but begins differently and counts as non-XML.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.World().Reset();
        SetUp();
        StoreRecords({Record(1, c.options)});
        CMirrorflowReplication store(kJob);
        zutest::CCaptureLog log(0);
        long long t = -1;
        // A discarded text is not an error for the caller: the query succeeds and the time is 0,
        // as for a record that was never synced.
        ASSERT_FALSE(store.GetCurrentSyncTime(t, 1).IsError());
        EXPECT_EQ(c.current, t);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Writer().Contains(c.logged));
            // Treated as a record without a file-system part: rewritten whole.
            ASSERT_FALSE(store.SetCurrentSyncTime(100, 1).IsError());
            Dax::FileSystemMirrorflowInfo fs = FsOf(store.GetReplicationRecords().at(1));
            EXPECT_EQ(100, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME));
            // With the old text discarded there is no earlier time, so this counts as a first sync
            // and the job is noted as the full one.
            EXPECT_EQ(1234, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_FULL_SYNC_JOB_ID));
        }
    }
}

TEST_F(SyncTimesTest, FileSystemPartErrors)
{
    CMirrorflowReplication store(kJob);
    Dax::FileSystemMirrorflowInfo fs;
    // An empty record is refused with a Win32 code and a message of its own, while a text that is
    // not XML gets the parser's error code.
    CZuError e = store.GetMirrorflowFSObjFromMirrorflowRepMetadata("", fs);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("Replication XML string is empty.", e.GetMessage());
    e = store.GetMirrorflowFSObjFromMirrorflowRepMetadata("not xml", fs);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgParseError));
    // Here the outer record parses and only the options inside it are broken. They begin with a
    // declaration, so they get past the prefix check and fail in the parser; the message tells
    // which part was at fault.
    e = store.GetMirrorflowFSObjFromMirrorflowRepMetadata(Record(1, "<?xml version=\"1.0\"?><broken").Xml(), fs);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgParseError));
    EXPECT_NE(std::string::npos, e.GetMessage().find("for mirror flow filesystem metadata"));
    // When the commit cannot parse the record it is to change, it leaves the caller's text as it
    // was.
    std::string record = "junk";
    e = store.CommitMirrorflowFSObjToMirrorflowRepMetadata(record, fs);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgParseError));
    EXPECT_EQ("junk", record);

    ASSERT_FALSE(store.PopulateBasicMirrorflowFSMetadata(9, fs).IsError());
    EXPECT_EQ(9, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_REPLICATION_ID));
    EXPECT_EQ(1234, fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID));
}

TEST_F(SyncTimesTest, RecordThatDoesNotParseEndsTheWalk)
{
    // The options start with a proper declaration, so they are not discarded like a malformed
    // prefix but handed to the parser, whose failure becomes the result.
    StoreRecords({Record(1, "<?xml version=\"1.0\"?><broken")});
    CMirrorflowReplication store(kJob);
    long long t = 0;
    EXPECT_TRUE(FXErrorUtil::IsInt(store.GetCurrentSyncTime(t, 0), eCNMsgParseError));
    // The setter stops at the same parse error before anything is sent, so the server keeps its
    // record unchanged.
    EXPECT_TRUE(FXErrorUtil::IsInt(store.SetCurrentSyncTime(5, 0), eCNMsgParseError));
    EXPECT_TRUE(CallsOf("setSiteReplication").empty());
}

TEST_F(SyncTimesTest, Status)
{
    SRecord first = Record(1);
    first.status = 3;
    SRecord second = Record(2);
    second.status = 3;
    StoreRecords({first, second});
    CMirrorflowReplication store(kJob);
    // Both records already have status 3, so nothing changes and nothing is sent.
    ASSERT_FALSE(store.SetMirrorflowRepStatus(3, 0).IsError());
    EXPECT_TRUE(CallsOf("setSiteReplication").empty());

    zutest::CCaptureLog log(0);
    // A status without a name is still stored and sent; UNKNOWN appears in the log text only.
    ASSERT_FALSE(store.SetMirrorflowRepStatus(12, 2).IsError());
    EXPECT_TRUE(log.Writer().Contains("Setting Sync status [12 -> UNKNOWN] for replication ID [2]"));
    // Every record is sent, the changed one with its new status.
    ASSERT_EQ(2u, CallsOf("setSiteReplication").size());
    App::MirrorflowReplicationInfo info;
    ASSERT_EQ(eCNMsgSuccess, info.unserialize(ServerRecord(2)));
    EXPECT_EQ(12, info.getint64(App::MirrorflowReplicationInfo::FIELD_STATUS));
    ASSERT_EQ(eCNMsgSuccess, info.unserialize(ServerRecord(1)));
    EXPECT_EQ(3, info.getint64(App::MirrorflowReplicationInfo::FIELD_STATUS));
    // The setter fetched anew first.
    EXPECT_EQ(2u, CallsOf("getSiteReplication").size());

    // Status 1 differs from the stored 3 and 12, so the records have to be sent, and the scripted
    // 9 ends up in the error message.
    m_server.World().ScriptSiteReplicationResults("setSiteReplication", {9});
    CZuError e = store.SetMirrorflowRepStatus(1, 0);
    EXPECT_EQ("Error occurred sending the replication information to the HQ, err [9]", e.GetMessage());
}

TEST_F(SyncTimesTest, JobMutexIsCreatedUnlocked)
{
    zutest::CTempDir locks;
    // The lock directory is set before the store runs, so that the job's lock file lands in the
    // temporary directory.
    KxNamedMutex::SetLockDirectory(locks.Path());
    StoreRecords({Record(1, FsXml(5, 0, 9))});
    CMirrorflowReplication store(kJob);
    long long job = 0;
    ASSERT_FALSE(store.GetPreviousSyncJobID(job, 0).IsError());
    std::string path = KxNamedMutex::LockFilePathFor("KXFSA_Mirrorflow__1234");
    EXPECT_TRUE(FXPath::DoesPathExist(path));
    EXPECT_EQ(locks.Path() + "/zusdk-namedmutex-KXFSA_Mirrorflow__1234", path);
    // A second mutex object of the same name takes the lock with a wait of 0, so the store has
    // created the mutex without keeping it locked.
    KxNamedMutex other("KXFSA_Mirrorflow__1234");
    EXPECT_TRUE(other.lock(0));
    EXPECT_TRUE(other.unlock());
    // The directory is a static setting that outlives the test, so it is cleared before the
    // temporary directory goes away.
    KxNamedMutex::SetLockDirectory("");
}

TEST_F(SyncTimesTest, PendingFileRenameChecks)
{
    CMirrorflowReplication store(kJob);
    // A zero in either id is refused with 87 (invalid parameter): the plexon id in this call, the
    // subclient id in the browse form below.
    CZuError e = store.CheckForPendingFileRenames(0, 5);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ("Invalid argument PlexonID [0], SubclientID[5]", e.GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsWin32(store.CheckForPendingFileRenamesBrowse(3, 0), 87));
    EXPECT_FALSE(store.CheckForPendingFileRenames(3, 5).IsError());
    EXPECT_FALSE(store.CheckForPendingFileRenamesBrowse(3, 5).IsError());
    EXPECT_FALSE(store.CheckForPendingFileRenamesReg().IsError());
    EXPECT_TRUE(CCentralServerWorld::Get().SiteReplicationCalls().empty());
}

TEST(TimeIntervalTest, AsMillisecondsTruncatesTowardZero)
{
    // One millisecond is 10000 units, and the fraction is dropped on both sides of zero: 25000
    // gives 2, -25000 gives -2 and not -3, and -9999 gives 0 and not -1.
    const std::pair<long long, long long> cases[] = {{25000, 2}, {-25000, -2}, {-9999, 0}, {-10000, -1}, {9999, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.second, CTimeInterval(c.first).AsMilliseconds()) << c.first;
}

// The owner stays while an inner level is released and goes before the last.
TEST(NamedMutexTest, UnlockClearsTheOwnerOnlyAtTheLastLevel)
{
    zutest::CTempDir locks;
    KxNamedMutex::SetLockDirectory(locks.Path());
    {
        // The inner block ends the mutex while its lock directory is still set.
        FXNamedMutex mutex("repl_owner");
        ASSERT_TRUE(mutex.TryLock());
        // The same thread may lock again: this raises the count to 2 instead of blocking, and each
        // level needs its own Unlock.
        mutex.Lock();
        EXPECT_EQ(2, mutex.GetNamedMutex().getLockCnt());
        mutex.Unlock();
        EXPECT_EQ(GetCurrentThreadId(), mutex.GetOwnerThreadId());
        EXPECT_EQ(1, mutex.GetNamedMutex().getLockCnt());
        mutex.Unlock();
        EXPECT_EQ(0u, mutex.GetOwnerThreadId());
        EXPECT_EQ(0, mutex.GetNamedMutex().getLockCnt());
        // An interval of -9999 truncates to 0 milliseconds, so this is a try without waiting;
        // rounding down would have passed -1.
        EXPECT_TRUE(mutex.TryLock(CTimeInterval(-9999)));
        mutex.Unlock();
    }
    KxNamedMutex::SetLockDirectory("");
}

} // namespace
