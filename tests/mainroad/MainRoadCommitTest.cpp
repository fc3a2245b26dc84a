// The main road's commit of a stopped job: the commit collect file holds
// exactly the lines its backup had not read, and backing them up reads
// nothing twice.
#include "mainroad/JobCommit.h"
#include "mainroad/MainRoad.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

// A folder's path without its closing "/", so that records and lines compare.
std::string Bare(std::string path)
{
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The paths a backup reads (these names need no escape).
class CPathSink : public CBackupRecordSink {
public:
    CZuError Record(bool, const std::string& path) override
    {
        paths.insert(Bare(path));
        return CZuError::Success();
    }
    CZuError Flush() override { return CZuError::Success(); }
    std::multiset<std::string> paths;
};

// The path of a flat collect line ("<path>|<size>").
std::string LinePath(const std::string& line)
{
    return Bare(line.substr(0, line.rfind('|')));
}

class MainRoadCommit : public RoadKinds {};

} // namespace

TEST_P(MainRoadCommit, StoppedJobCommitsExactlyItsUnreadLines)
{
    zutest::CTempDir tmp;
    zutest::CScopedJobManager jobManager;
    const std::string root = tmp.File("data");
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    for (int d = 0; d < 8; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        for (int f = 0; f < 20; ++f) zutest::WriteFile(dir + "/f" + std::to_string(f), "x");
    }
    SMainRoadOptions o;
    o.root = root;
    o.jobResultsDir = tmp.File("jr");
    o.collectFiles = 5;
    o.readers = 3;
    o.flatFileIndex = GetParam();
    SScanReport scan;
    ASSERT_FALSE(CMainRoad::RunScan(o, false, scan).IsError());

    SBackupReport whole;
    CPathSink wholeSink;
    o.sink = &wholeSink;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, false, whole).IsError());
    o.sink = nullptr;
    const std::multiset<std::string> expected = wholeSink.paths;
    ASSERT_GT(expected.size(), 160u);

    SMainRoadOptions stopping = o;
    stopping.stopAfterLines = 70;
    CPathSink firstSink;
    stopping.sink = &firstSink;
    SBackupReport first;
    ASSERT_FALSE(CMainRoad::RunBackup(stopping, scan.jobDir, false, first).IsError());
    ASSERT_TRUE(first.stopped);

    SCommitReport commit;
    CZuError e = CJobCommit::CommitStoppedJob(scan.jobDir, commit);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(scan.jobDir + "/Commit_J1_Collect.kxf", commit.commitFile);
    std::string text;
    for (const std::string& item : commit.items) text += item + "\n";
    EXPECT_EQ(text, zutest::ReadFile(commit.commitFile));
    EXPECT_EQ(zutest::ReadFile(scan.jobDir + "/DirChange.pending.kxf"), zutest::ReadFile(commit.dirChangeCopy));

    // What the stopped backup read and what the commit hands on are the
    // job's lines, each as often as the job holds it (ancestor folders stand
    // in several collect files).
    std::multiset<std::string> got = firstSink.paths;
    for (const std::string& item : commit.items) got.insert(LinePath(item));
    EXPECT_EQ(expected, got);
    EXPECT_EQ(expected.size() - first.linesRead, commit.items.size());

    // Committing again reuses the commit file as it stands.
    SCommitReport again;
    ASSERT_FALSE(CJobCommit::CommitStoppedJob(scan.jobDir, again).IsError());
    EXPECT_EQ(commit.items, again.items);
}

INSTANTIATE_ROAD_KINDS(MainRoadCommit);
