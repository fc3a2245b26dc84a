// Job state across jobs on the main road: a job is built on only once its
// backup completed, and only then does its directory change get its final name.
#include "foundation/FXPath.h"
#include "jobstate/StateManager.h"
#include "mainroad/JobSettling.h"
#include "mainroad/MainRoad.h"
#include "pathcache/ScanJobType.h"
#include "testing/TestSupport.h"

#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs chains of scans and backups over a small tree and checks how each scan settles the job
// before it. A scan leaves its directory change under a pending name; the backup then completes,
// stops early or never runs. Only the next scan decides: it reports the outcome in settledJobs,
// and either renames the file and builds on that job or leaves it unused. So a job's state must be
// checked after the following Scan, not right after its Backup.
class JobSettlingTest : public RoadKinds {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(tmp.File("data").c_str(), 0755), 0);
        // Twenty files, so that a backup stopped after 5 lines still has lines left to read.
        for (int i = 0; i < 20; ++i) zutest::WriteFile(tmp.File("data/f" + std::to_string(i)), "x");
        options.root = tmp.File("data");
        options.jobResultsDir = tmp.File("jr");
        options.collectFiles = 2;
        options.readers = 2;
        options.flatFileIndex = GetParam();
    }
    std::string JobFile(int job, const char* name) const { return tmp.File("jr/job" + std::to_string(job) + "/" + name); }
    void Scan(SScanReport& r) { ASSERT_FALSE(CMainRoad::RunScan(options, false, r).IsError()); }
    // Stops after stopAfter lines, or runs to the end when it is negative; the report must say
    // which happened. The limit is set on a copy, so it does not carry over into later calls.
    void Backup(const SScanReport& r, long long stopAfter, bool resume = false)
    {
        SMainRoadOptions o = options;
        o.stopAfterLines = stopAfter;
        SBackupReport b;
        ASSERT_FALSE(CMainRoad::RunBackup(o, r.jobDir, resume, b).IsError());
        EXPECT_EQ(b.stopped, stopAfter >= 0);
    }
    // Opens the state file anew on each call, to see what the latest scan left there.
    LONGLONG LastSuccessfulJob()
    {
        LONGLONG id = 0;
        CStateManager sm(tmp.File("jr/JobState.xml"));
        sm.GetLastSuccessfulJobByJobType(EScanJobType::UNIX_FILE_SYSTEM, id).IgnoreError(); // 0 when there is none
        return id;
    }

    zutest::CTempDir tmp;
    SMainRoadOptions options;
};

const std::string kRenamed = "successful, its directory change renamed to its final name";

} // namespace

TEST_P(JobSettlingTest, AJobStoppedAndNeverResumedIsNotBuiltOn)
{
    SScanReport first;
    Scan(first);
    EXPECT_TRUE(first.settledJobs.empty());
    EXPECT_TRUE(FXFile::Exists(JobFile(1, "DirChange.pending.kxf")));
    Backup(first, 5);

    zutest::WriteFile(tmp.File("data/added"), "new");
    SScanReport second;
    Scan(second);
    EXPECT_EQ(second.settledJobs, (std::vector<std::string>{"job 1: did not complete, its directory change is not used"}));
    // With no completed job to build on, the second scan has to be a full one.
    EXPECT_TRUE(second.full);
    EXPECT_FALSE(FXFile::Exists(JobFile(1, "DirChange.kxf")));
    EXPECT_EQ(LastSuccessfulJob(), 0);
    Backup(second, -1);

    zutest::WriteFile(tmp.File("data/later"), "later");
    SScanReport third;
    Scan(third);
    EXPECT_EQ(third.settledJobs, (std::vector<std::string>{"job 2: " + kRenamed}));
    EXPECT_FALSE(third.full);
    // Only the newest file is new: data/added was already covered by the full job 2.
    EXPECT_EQ(third.newPaths, (std::set<std::string>{tmp.File("data/later")}));
    EXPECT_TRUE(FXFile::Exists(JobFile(2, "DirChange.kxf")));
    EXPECT_FALSE(FXFile::Exists(JobFile(2, "DirChange.pending.kxf")));
    EXPECT_EQ(LastSuccessfulJob(), 2);
}

TEST_P(JobSettlingTest, AResumedJobIsBuiltOnAndAForcedFullOneSettlesToo)
{
    SScanReport first;
    Scan(first);
    Backup(first, 5);
    // The resumed run has no limit, so job 1 completes and counts as successful although it was
    // stopped once.
    Backup(first, -1, true);

    zutest::WriteFile(tmp.File("data/added"), "new");
    SScanReport second;
    Scan(second);
    EXPECT_EQ(second.settledJobs, (std::vector<std::string>{"job 1: " + kRenamed}));
    EXPECT_FALSE(second.full);
    EXPECT_EQ(second.newPaths, (std::set<std::string>{tmp.File("data/added")}));

    // A job whose scan left no backup at all is settled as failed by the next one.
    SScanReport third;
    // Job 2 was scanned but never backed up. Forcing a full scan does not skip settling it, and
    // job 1 stays the last successful one.
    ASSERT_FALSE(CMainRoad::RunScan(options, true, third).IsError());
    EXPECT_EQ(third.settledJobs, (std::vector<std::string>{"job 2: did not complete, its directory change is not used"}));
    EXPECT_EQ(LastSuccessfulJob(), 1);
}

INSTANTIATE_ROAD_KINDS(JobSettlingTest);
