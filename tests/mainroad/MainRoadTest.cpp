// The main road end to end on temporary trees: a full job, changes on disk,
// an incremental job whose new, changed and deleted sets are exactly the
// expected ones, and a backup stopped part-way and resumed.
#include "mainroad/MainRoad.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

void Dir(const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

// A time well before the first job, so that only what a test touches later
// counts as changed.
void Age(const std::string& p)
{
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(lutimes(p.c_str(), tv), 0) << p;
}

void File(const std::string& p, const std::string& content)
{
    zutest::WriteFile(p, content);
    Age(p);
}

// Collect lines of counted items, as paths: the first three characters are
// the start characters, the path runs to the first "|".
std::set<std::string> CountedPaths(const std::vector<std::string>& lines)
{
    std::set<std::string> out;
    for (const std::string& l : lines) {
        std::string line = l.substr(l.find(':') + 1);
        if (line.size() < 4 || line.compare(0, 2, "??") == 0) continue; // deleted or not counted
        std::string path = line.substr(3, line.find('|') - 3);
        if (!path.empty() && path.back() == '?') continue;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        out.insert(path);
    }
    return out;
}

SMainRoadOptions Options(const std::string& root, const std::string& jr)
{
    SMainRoadOptions o;
    o.root = root;
    o.jobResultsDir = jr;
    o.collectFiles = 3;
    o.readers = 4;
    return o;
}

} // namespace

TEST(MainRoadMT, IncrementalJobFindsExactlyWhatChanged)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    const std::string jr = tmp.File("jr");
    Dir(root);
    Dir(root + "/docs");
    Dir(root + "/docs/old");
    Dir(root + "/src");
    File(root + "/docs/a.txt", "a");
    File(root + "/docs/b.txt", "b");
    File(root + "/docs/old/x", "x");
    File(root + "/docs/old/y", "y");
    File(root + "/src/main.c", "int main;");
    File(root + "/src/util.c", "util");
    File(root + "/top.txt", "top");

    SMainRoadOptions o = Options(root, jr);
    SScanReport full;
    ASSERT_FALSE(CMainRoad::RunScan(o, false, full).IsError());
    EXPECT_TRUE(full.full);
    EXPECT_EQ(full.items, 11u);
    SBackupReport fullBackup;
    ASSERT_FALSE(CMainRoad::RunBackup(o, full.jobDir, false, fullBackup).IsError());
    std::set<std::string> expectedFull = {root, root + "/docs", root + "/docs/old", root + "/src", root + "/docs/a.txt",
                                          root + "/docs/b.txt", root + "/docs/old/x", root + "/docs/old/y",
                                          root + "/src/main.c", root + "/src/util.c", root + "/top.txt"};
    EXPECT_EQ(CountedPaths(fullBackup.lines), expectedFull);

    // Added, changed, renamed and removed.
    zutest::WriteFile(root + "/docs/new.txt", "new");
    zutest::WriteFile(root + "/src/main.c", "int main(void);");
    ASSERT_EQ(rename((root + "/src").c_str(), (root + "/code").c_str()), 0);
    ASSERT_EQ(unlink((root + "/docs/b.txt").c_str()), 0);
    ASSERT_EQ(unlink((root + "/docs/old/x").c_str()), 0);
    ASSERT_EQ(unlink((root + "/docs/old/y").c_str()), 0);
    ASSERT_EQ(rmdir((root + "/docs/old").c_str()), 0);
    zutest::WriteFile(root + "/top.txt", "top changed");

    SScanReport inc;
    ASSERT_FALSE(CMainRoad::RunScan(o, false, inc).IsError());
    EXPECT_FALSE(inc.full);
    EXPECT_EQ(inc.newPaths, (std::set<std::string>{root + "/docs/new.txt", root + "/code", root + "/code/main.c",
                                                    root + "/code/util.c"}));
    EXPECT_EQ(inc.changedPaths, (std::set<std::string>{root + "/top.txt"}));
    std::set<std::string> deleted(inc.deletedLineTexts.begin(), inc.deletedLineTexts.end());
    EXPECT_EQ(deleted, (std::set<std::string>{"??d" + root + "/docs/b.txt", "??D" + root + "/docs/old/", "??D" + root + "/src/"}));

    SBackupReport incBackup;
    ASSERT_FALSE(CMainRoad::RunBackup(o, inc.jobDir, false, incBackup).IsError());
    std::set<std::string> counted = CountedPaths(incBackup.lines);
    for (const std::string& p : inc.newPaths) EXPECT_EQ(counted.count(p), 1u) << p;
    EXPECT_EQ(counted.count(root + "/top.txt"), 1u);
    EXPECT_EQ(counted.count(root + "/docs/a.txt"), 0u); // unchanged: not backed up again
}

TEST(MainRoadMT, StoppedBackupResumesAndReadsEveryLineOnce)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    Dir(root);
    for (int d = 0; d < 12; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        Dir(dir);
        for (int f = 0; f < 25; ++f) File(dir + "/f" + std::to_string(f), "x");
    }
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.collectFiles = 6;
    SScanReport scan;
    ASSERT_FALSE(CMainRoad::RunScan(o, false, scan).IsError());

    // The same job read without a stop, for the expected set of lines.
    SBackupReport whole;
    {
        SMainRoadOptions again = o;
        ASSERT_FALSE(CMainRoad::RunBackup(again, scan.jobDir, false, whole).IsError());
    }
    std::multiset<std::string> expected(whole.lines.begin(), whole.lines.end());
    ASSERT_GT(expected.size(), 300u);

    SMainRoadOptions stopping = o;
    stopping.stopAfterLines = 100;
    SBackupReport first;
    ASSERT_FALSE(CMainRoad::RunBackup(stopping, scan.jobDir, false, first).IsError());
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(first.linesRead, 100u);

    SBackupReport second;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, true, second).IsError());
    EXPECT_FALSE(second.stopped);
    std::multiset<std::string> got(first.lines.begin(), first.lines.end());
    got.insert(second.lines.begin(), second.lines.end());
    EXPECT_EQ(got, expected);

    // A third run on the finished map reads nothing.
    SBackupReport third;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, true, third).IsError());
    EXPECT_EQ(third.linesRead, 0u);
}

TEST(MainRoad, MissingDirectoryIsAClearError)
{
    zutest::CTempDir tmp;
    SScanReport r;
    CZuError e = CMainRoad::RunScan(Options(tmp.File("missing"), tmp.File("jr")), false, r);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
}
