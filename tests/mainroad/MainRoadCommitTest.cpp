// The main road's commit of a stopped job: the commit collect file holds
// exactly the lines its backup had not read, and backing them up reads
// nothing twice.
#include "mainroad/JobCommit.h"
#include "mainroad/MainRoad.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

// A backup's "<collect>:<line>" without the collect file's name.
std::multiset<std::string> Lines(const std::vector<std::string>& read)
{
    std::multiset<std::string> out;
    for (const std::string& l : read) {
        std::string line = l.substr(l.find(".kxf:") + 5);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        out.insert(line);
    }
    return out;
}

} // namespace

TEST(MainRoadCommit, StoppedJobCommitsExactlyItsUnreadLines)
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
    SScanReport scan;
    ASSERT_FALSE(CMainRoad::RunScan(o, false, scan).IsError());

    SBackupReport whole;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, false, whole).IsError());
    const std::multiset<std::string> expected = Lines(whole.lines);
    ASSERT_GT(expected.size(), 160u);

    SMainRoadOptions stopping = o;
    stopping.stopAfterLines = 70;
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
    std::multiset<std::string> got = Lines(first.lines);
    got.insert(commit.items.begin(), commit.items.end());
    EXPECT_EQ(expected, got);
    EXPECT_EQ(expected.size() - first.linesRead, commit.items.size());

    // Committing again reuses the commit file as it stands.
    SCommitReport again;
    ASSERT_FALSE(CJobCommit::CommitStoppedJob(scan.jobDir, again).IsError());
    EXPECT_EQ(commit.items, again.items);
}
