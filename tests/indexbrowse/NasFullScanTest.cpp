// The full-scan decision of a NAS backup: the filter compare against the
// previous full snapshot backup and the force-full-scan property.
#include "NasTestSupport.h"

#include "indexbrowse/JobInfoIndexNasFsPrivate.h"

using namespace nastest;

namespace {

// Entries are kept in the order given, duplicates included. The compare tests need this: {"/a",
// "/a"} has to count as two entries.
BackupContent ContentOf(const std::vector<std::string>& entries)
{
    BackupContent content;
    for (const std::string& entry : entries) content.addToContent(entry);
    return content;
}

// CheckContentChange returns true when the lists match. After the sizes agree, each current entry
// must occur in the full list, whatever its position, and case matters.
TEST(NasCheckContentChange, MembershipNotOrder)
{
    struct Row {
        std::vector<std::string> current, full;
        bool same;
    };
    // The check runs in one direction. {"/a", "/a"} against {"/a", "/b"} passes because "/a" is
    // found both times, while the reverse fails because "/b" is not in {"/a", "/a"}. Two empty
    // lists count as the same.
    const Row rows[] = {
        {{"/a", "/b"}, {"/b", "/a"}, true},  {{"/a", "/a"}, {"/a", "/b"}, true}, {{"/A"}, {"/a"}, false},
        {{"/a"}, {"/a", "/b"}, false},       {{}, {}, true},                      {{"/a", "/b"}, {"/a", "/a"}, false},
    };
    for (const Row& row : rows) {
        BackupContent current = ContentOf(row.current), full = ContentOf(row.full);
        EXPECT_EQ(row.same, CheckContentChange(current, full));
    }
    // Lists of different sizes are told apart without any entry compared.
    zutest::CCaptureLog log(3);
    // "/a" is in both lists, so an entry-by-entry look from the current side would find a match;
    // the false result has to come from the sizes 1 and 2.
    BackupContent a = ContentOf({"/a"}), b = ContentOf({"/a", "/b"});
    EXPECT_FALSE(CheckContentChange(a, b));
    EXPECT_TRUE(log.Writer().Contains("Sizes are not same Curr[1], Full[2]"));
    EXPECT_FALSE(log.Writer().Contains("Curr[/a], Full["));
}

// The callback writes into the content whose address it was given. A null line is not skipped: it
// becomes an empty entry and so counts in the size.
TEST(NasCheckContentChange, TheCallbackAppendsEveryLine)
{
    BackupContent content;
    NasFsFilterCallback callback(&content);
    FSCallback& sink = callback;
    EXPECT_EQ(0, sink.putLine("/x"));
    EXPECT_EQ(0, sink.putLine(nullptr));
    ASSERT_EQ(2u, content.size());
    // The iterator yields a pointer to the entry, hence the second dereference.
    EXPECT_EQ("/x", **content.begin());
    EXPECT_EQ("", **std::next(content.begin()));
}

// The configuration is stored as a history keyed by time. The publisher compares what was in force
// when the current job started with what was in force when the previous full started, so a test
// steers the result by the time at which it places a change.
class NasFilterChange : public CNasTest {
protected:
    void SetUp() override
    {
        CNasTest::SetUp();
        // The job start times have to be asked from this host; the first test checks it through
        // LastServerName.
        m_settings.Set("Zeverodor", "sHostName", "cs.example");
        // Jobs 100 (full, snapshot), 150 (incremental), 200 (full, snapshot),
        // the current job 300; started at 1000 times their id.
        for (uint64_t job : {100, 150, 200, 300}) {
            m_indexing.ArchiveManager().DefineJob(kAppId, job);
            m_jobs.World().SetJobStartTime(static_cast<LONGLONG>(job), static_cast<long long>(job) * 1000);
        }
        DefineArchiveFile(100, 1, true, 10);
        DefineArchiveFile(150, 2, true, 15);
        DefineArchiveFile(200, 1, true, 20);
        DefineArchiveFile(300, 1, true, 30);
        Subclient([](SCentralServerSubclient& r) {
            SCentralServerConfigAsOf old;
            // The keys 2 to 5 are the filter types: directories to include and to leave out, then
            // files to include and to leave out. The messages in EachChangedListIsNamed give the
            // same order.
            old.filters = {{2, {"/y"}}, {3, {"/n"}}, {4, {"*.c"}}, {5, {"*.o"}}};
            old.nodirs = {"/tmp", "/var"};
            // The entry at time 0 holds for all four jobs until a later one replaces it.
            r.history[0] = old;
        });
        // VerifyFilterChangeWRTPrevFull takes just job ids, so the plexon and the subclient must
        // already be in the private state.
        Private().m_plexonId = kPlexonId;
        Private().m_appId = kAppId;
    }
    void DefineArchiveFile(uint64_t job, uint64_t backupType, bool snap, uint64_t creation)
    {
        GetArchFileListForJobRetCC_t afile;
        afile.jobId = job;
        // The file id differs from the job id so that the log shows which is which, as in
        // job[200], archive[201].
        afile.afileId = job + 1;
        afile.backupType = backupType;
        afile.isSnap = snap;
        afile.creationTime = creation;
        m_indexing.ArchiveManager().DefineJobArchiveFile(afile);
    }
    // From this time on the configuration is this one.
    void ChangeAt(long long time, std::function<void(SCentralServerConfigAsOf&)> change)
    {
        Subclient([&](SCentralServerSubclient& r) {
            // The new configuration starts as a copy of the newest one, so a test states just the
            // difference. The history must not be empty here, and several changes have to be added
            // in rising time order.
            SCentralServerConfigAsOf next = std::prev(r.history.end())->second;
            change(next);
            r.history[time] = next;
        });
    }
};

// Job 300 started at 300000 and the change comes at 400000, so both compared configurations are
// the one from time 0.
TEST_F(NasFilterChange, NothingChangedSincePreviousFull)
{
    // A change after the current job's start does not count.
    ChangeAt(400000, [](SCentralServerConfigAsOf& c) { c.nodirs.push_back("/new"); });
    zutest::CCaptureLog log;
    ASSERT_FALSE(Publisher().VerifyFilterChangeWRTPrevFull(300, 0).IsError());
    EXPECT_TRUE(log.Writer().Contains("Found prev FULL job[200], archive[201] backupType[1] fileType[0] IsSnap[TRUE]"));
    const GetArchFileListForJobListArgsCC_t asked = m_indexing.ArchiveManager().LastArchFileListRequest();
    EXPECT_EQ(kPlexonId, asked.plexonId);
    // The candidates are the jobs before the current one; 300 itself is not asked for, although it
    // is a full snapshot job too.
    EXPECT_EQ((std::vector<uint64_t>{100, 150, 200}), asked.jobIdList);
    EXPECT_EQ(std::vector<int>{1}, asked.intList);
    EXPECT_EQ(0u, asked.last);
    EXPECT_EQ("cs.example", m_jobs.World().LastServerName());
    // Each filter type is read twice in a row, once for each of the two points in time.
    EXPECT_EQ((std::vector<int>{2, 2, 3, 3, 4, 4, 5, 5}), m_server.World().Requests().filterReads);
}

TEST_F(NasFilterChange, EachChangedListIsNamed)
{
    struct Row {
        const char* message;
        std::function<void(SCentralServerConfigAsOf&)> change;
    };
    // The rows cover different kinds of change: an added entry, a difference in case alone, a list
    // that became empty, and a replaced entry in a list of equal length.
    const Row rows[] = {
        {"nodirs changed", [](SCentralServerConfigAsOf& c) { c.nodirs = {"/var", "/tmp", "/more"}; }},
        {"KX_YESDIRS_BACKUP_FILTERS changed", [](SCentralServerConfigAsOf& c) { c.filters[2] = {"/Y"}; }},
        {"KX_NODIRS_BACKUP_FILTERS changed", [](SCentralServerConfigAsOf& c) { c.filters[3].clear(); }},
        {"KX_YESFILES_BACKUP_FILTERS changed", [](SCentralServerConfigAsOf& c) { c.filters[4].push_back("*.h"); }},
        {"KX_NOFILES_BACKUP_FILTERS changed", [](SCentralServerConfigAsOf& c) { c.filters[5] = {"*.a"}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // upper_bound(0) keeps the entry at time 0 and drops what came later. Without this the
        // change of the previous row would be copied into the next one.
        Subclient([](SCentralServerSubclient& r) { r.history.erase(r.history.upper_bound(0), r.history.end()); });
        // 250000 lies between the start of full 200 at 200000 and that of job 300 at 300000, so
        // the two sides see different lists.
        ChangeAt(250000, row.change);
        CZuError e = Publisher().VerifyFilterChangeWRTPrevFull(300, 0);
        // A changed filter is reported as an error, and success means that nothing changed.
        ASSERT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_NE(std::string::npos, e.AsString().find(row.message));
    }
    // The same order of the no-directories list is no change.
    Subclient([](SCentralServerSubclient& r) { r.history.erase(r.history.upper_bound(0), r.history.end()); });
    ChangeAt(250000, [](SCentralServerConfigAsOf& c) { c.nodirs = {"/var", "/tmp"}; });
    EXPECT_FALSE(Publisher().VerifyFilterChangeWRTPrevFull(300, 0).IsError());
}

TEST_F(NasFilterChange, ThePreviousFullIsTheNewestSnapshotFullBelowTheBound)
{
    // A change at 150's start: against full 200 nothing changed, against
    // full 100 the list did.
    ChangeAt(150000, [](SCentralServerConfigAsOf& c) { c.nodirs = {"/other"}; });
    // A bound of 0 sets no limit, so full 200 is chosen. It started after the change at 150000 and
    // sees the same list as job 300.
    EXPECT_FALSE(Publisher().VerifyFilterChangeWRTPrevFull(300, 0).IsError());
    zutest::CCaptureLog log;
    // The bound 199 rules out job 200. Full 100 started at 100000, before the change, so the lists
    // differ and the call fails.
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().VerifyFilterChangeWRTPrevFull(300, 199), 1627));
    EXPECT_TRUE(log.Writer().Contains("Found prev FULL job[100]"));

    // A full without the snapshot flag is never the previous full.
    m_indexing.ArchiveManager().Reset();
    // The reset dropped all jobs and files, so the two needed here are defined again, this time
    // with a full that is no snapshot.
    for (uint64_t job : {100, 300}) m_indexing.ArchiveManager().DefineJob(kAppId, job);
    DefineArchiveFile(100, 1, false, 10);
    // The log still holds the lines of the call above and is emptied so that the next check reads
    // new ones.
    log.Writer().Clear();
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().VerifyFilterChangeWRTPrevFull(300, 0), 1627));
    EXPECT_TRUE(log.Writer().Contains("Unable to locate last full backup for AppId[42]"));
}

TEST_F(NasFilterChange, ChecksThatCannotBeMade)
{
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().VerifyFilterChangeWRTPrevFull(0, 0), 87));

    // Only the current job: the archive-file request goes out empty.
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().VerifyFilterChangeWRTPrevFull(100, 0), 1627));
    EXPECT_TRUE(m_indexing.ArchiveManager().LastArchFileListRequest().jobIdList.empty());

    // A failed start-time lookup keeps its own code, 5, while the other failures after the
    // parameter check come back as 1627.
    m_jobs.World().FailJobStartTime(200, FXErrorUtil::ErrorWin32(FXLOC, 5));
    CZuError e = Publisher().VerifyFilterChangeWRTPrevFull(300, 0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5));
    EXPECT_NE(std::string::npos, e.AsString().find("GetJobStartTimeByJobId failed, JobId=200"));
    // Setting the time again ends the failure, so the rows below get as far as reading the
    // configuration.
    m_jobs.World().SetJobStartTime(200, 200000);

    struct Row {
        const char* name;
        std::function<void(SCentralServerSubclient&)> change;
        const char* message;
    };
    // An empty message is found in any string, so those rows check the error code alone. The
    // filter row fails with 7, yet the caller still sees 1627.
    const Row rows[] = {
        {"no configuration", [](SCentralServerSubclient& r) { r.configReadable = false; }, ""},
        {"load fails", [](SCentralServerSubclient& r) { r.fsLoadResult = 1; }, ""},
        {"nodirs fails", [](SCentralServerSubclient& r) { r.nodirsResult = 1; }, "Error in base nodirs"},
        {"filters fail", [](SCentralServerSubclient& r) { r.filterResults[4] = 7; }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The subclient is saved and put back around each row, so one failure cannot hide the
        // next.
        SCentralServerSubclient saved;
        ASSERT_TRUE(m_server.World().FindSubclient(kAppId, saved));
        Subclient(row.change);
        e = Publisher().VerifyFilterChangeWRTPrevFull(300, 0);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_NE(std::string::npos, e.AsString().find(row.message));
        m_server.World().DefineSubclient(kAppId, saved);
    }

    // This stands last because nothing in the test takes the job list failure back.
    m_indexing.ArchiveManager().FailJobList(3);
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().VerifyFilterChangeWRTPrevFull(300, 0), 1627));
}

// These tests follow one stored property of the subclient through ShouldForceFullScan, which reads
// it, decides and usually rewrites it, and DontForceFullScan, which turns the mechanism off.
class NasForceFullScan : public CNasTest {
protected:
    std::string Property()
    {
        SCentralServerSubclient r;
        // ASSERT_TRUE cannot be used here, because it returns without a value and this function
        // returns a string.
        EXPECT_TRUE(m_server.World().FindSubclient(kAppId, r));
        // The marker keeps a property that was never written apart from one that holds an empty
        // string.
        return r.forceFullScanSet ? r.forceFullScan : "<unset>";
    }
};

// The property holds a job id, optionally with a number and a bar before it. Level 1 forces a full
// scan and stores "1|" and the job. At level 2 a stored id equal to the reference job means no
// full scan, and a different one forces it.
TEST_F(NasForceFullScan, ThePropertyRecordsTheJobAndDecides)
{
    struct Row {
        const char* stored; // null: not set
        KXBkpLevel level;
        uint64_t jobId, referenceJobId;
        const char* written;
        bool full;
    };
    // "1|500" with reference 500 ends in "Ignore", but "0|500" just moves on to "501". "  7|500"
    // acts like "1|500": leading blanks are skipped and a nonzero number is enough. With reference
    // 0, neither "0" nor "abc" counts as a match.
    const Row rows[] = {
        {nullptr, 2, 501, 500, "501", true},       {"", 1, 501, 500, "1|501", true},
        {"1|500", 2, 501, 500, "Ignore", false},   {"1|500", 2, 501, 499, "501", true},
        {"500", 1, 501, 500, "1|501", true},       {"500", 2, 501, 500, "501", false},
        {"0|500", 2, 501, 500, "501", false},      {"abc", 2, 501, 0, "501", true},
        {"0", 2, 501, 0, "501", true},             {"Ignore", 1, 501, 500, "Ignore", false},
        {"  7|500", 2, 501, 500, "Ignore", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored != nullptr ? row.stored : "<unset>") + " level " +
                     std::to_string(row.level) + " ref " + std::to_string(row.referenceJobId));
        Subclient([&](SCentralServerSubclient& r) {
            r.forceFullScanSet = row.stored != nullptr;
            r.forceFullScan = row.stored != nullptr ? row.stored : "";
        });
        // The answer starts as the opposite of the expected one, so a call that leaves it
        // untouched fails the row.
        bool full = !row.full;
        ASSERT_FALSE(Publisher().ShouldForceFullScan(kPlexonId, kAppId, row.level, row.jobId, row.referenceJobId, full)
                         .IsError());
        EXPECT_EQ(row.full, full);
        EXPECT_EQ(row.written, Property());
    }
    // "Ignore" is read and never written again.
    std::vector<std::string> writes = m_server.World().Requests().forceFullScanWrites;
    // Eleven rows give ten writes: the row that starts with "Ignore" writes nothing.
    EXPECT_EQ(static_cast<size_t>(10), writes.size());
}

// A call that fails writes nothing to the property, and the answer it leaves is false, even where
// it went in as true.
TEST_F(NasForceFullScan, FailuresLeaveThePropertyAndTheAnswer)
{
    bool full = true;
    CZuError e = Publisher().ShouldForceFullScan(0, kAppId, 1, 1, 1, full);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 160));
    EXPECT_FALSE(full);
    EXPECT_NE(std::string::npos, e.AsString().find("Invalid input parameters"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().DontForceFullScan(kPlexonId, 0), 160));
    // Subclient 999 is not defined, which gives a different code from the zero id refused above.
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().ShouldForceFullScan(kPlexonId, 999, 1, 1, 1, full), 774));
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().DontForceFullScan(kPlexonId, 999), 774));

    Subclient([](SCentralServerSubclient& r) { r.forceFullScanReadResult = 33; });
    // It is set to true again because an earlier call left it false, and the check below would
    // then prove nothing.
    full = true;
    e = Publisher().ShouldForceFullScan(kPlexonId, kAppId, 1, 1, 1, full);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 232));
    EXPECT_NE(std::string::npos, e.AsString().find("Get Subclient property returned error[33]"));
    EXPECT_FALSE(full);
    EXPECT_TRUE(m_server.World().Requests().forceFullScanWrites.empty());
}

// A failed write does not fail the call, and the decision still reaches the caller. The log is the
// one place where the failure shows.
TEST_F(NasForceFullScan, AFailedWriteIsLoggedAsAnError)
{
    Subclient([](SCentralServerSubclient& r) { r.forceFullScanWriteResult = 5; });
    zutest::CCaptureLog log;
    bool full = false;
    ASSERT_FALSE(Publisher().ShouldForceFullScan(kPlexonId, kAppId, 2, 501, 0, full).IsError());
    EXPECT_TRUE(full);
    ASSERT_FALSE(Publisher().DontForceFullScan(kPlexonId, kAppId).IsError());
    int errors = 0;
    for (const zutest::LoggedLine& line : log.Writer().Lines())
        if (line.level == -1 && line.text.find("Couldn't set the subclient property to force full scan") != std::string::npos)
            ++errors;
    // One error line comes from each of the two calls, so neither of them may drop the failure
    // silently.
    EXPECT_EQ(2, errors);
    // The property was never set and the refused writes did not change that.
    EXPECT_EQ("<unset>", Property());
}

// "Ignore" outlasts even a level 1 job: job 600 would otherwise force a full scan and store
// "1|600", but here the answer is false and the property stays.
TEST_F(NasForceFullScan, DontForceFullScanWritesIgnore)
{
    ASSERT_FALSE(Publisher().DontForceFullScan(kPlexonId, kAppId).IsError());
    EXPECT_EQ("Ignore", Property());
    bool full = true;
    ASSERT_FALSE(Publisher().ShouldForceFullScan(kPlexonId, kAppId, 1, 600, 0, full).IsError());
    EXPECT_FALSE(full);
    EXPECT_EQ("Ignore", Property());
}

} // namespace
