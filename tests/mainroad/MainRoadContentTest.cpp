// The main road with a subclient's content: the entries are expanded first,
// and the scan walks exactly what they expand to.
#include "fssubclientcfg/WellKnownFolder.h"
#include "mainroad/MainRoad.h"
#include "testing/TestSupport.h"

#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Records the paths the backup reads.
class CPathSink : public CBackupRecordSink {
public:
    CZuError Record(bool, const std::string& path) override
    {
        lines.push_back(path);
        return CZuError::Success();
    }
    CZuError Flush() override { return CZuError::Success(); }
    std::vector<std::string> lines;
};

// Matches a part of the line, so the tests need not know the temporary folder's path or what else
// a line carries.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& fragment)
{
    for (const std::string& l : lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace

class MainRoadContent : public RoadKinds {};

TEST_P(MainRoadContent, TheScanWalksWhatTheContentExpandsTo)
{
    zutest::CTempDir dir;
    // Parents stand before their children, as mkdir makes one level at a time.
    for (const char* d : {"homes", "homes/ann", "homes/ann/docs", "homes/bob", "extra", "other"})
        ASSERT_EQ(mkdir(dir.File(d).c_str(), 0755), 0);
    zutest::WriteFile(dir.File("homes/ann/docs/a.txt"), "a");
    zutest::WriteFile(dir.File("homes/bob/b.txt"), "b");
    zutest::WriteFile(dir.File("extra/x.log"), "x");
    zutest::WriteFile(dir.File("other/o.txt"), "o");
    zutest::CScopedSettings settings;
    // Points the home root at the test's own folder, so %Home% expands to homes/ann and homes/bob
    // and not to the machine's real homes.
    settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, dir.File("homes"));

    SMainRoadOptions o;
    o.jobResultsDir = dir.File("jobs");
    o.flatFileIndex = GetParam();
    o.collectFiles = 2;
    o.readers = 2;
    // One entry of each kind: a well-known folder, a plain path, a pattern and a bracketed option.
    // Folder other is named by none of them and must stay out of the scan and the backup.
    o.content = {"%Home%", dir.File("extra"), dir.File("extra") + "/*.log", "[System State]"};
    SScanReport r;
    CZuError e = CMainRoad::RunScan(o, false, r);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(r.walkedContent,
              (std::vector<std::string>{dir.File("homes/ann"), dir.File("homes/bob"), dir.File("extra")}));
    EXPECT_EQ(r.unwalkedContent, (std::vector<std::string>{dir.File("extra") + "/*.log/***"}));
    EXPECT_EQ(r.contentOptions, (std::vector<std::string>{"[System State]"}));
    EXPECT_EQ(r.items, 7u); // ann, ann/docs, a.txt, bob, b.txt, extra, x.log

    SBackupReport b;
    CPathSink sink;
    o.sink = &sink;
    e = CMainRoad::RunBackup(o, r.jobDir, false, b);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_TRUE(AnyLineHas(sink.lines, "/homes/ann/docs/a.txt"));
    EXPECT_TRUE(AnyLineHas(sink.lines, "/homes/bob/b.txt"));
    EXPECT_TRUE(AnyLineHas(sink.lines, "/extra/x.log"));
    EXPECT_FALSE(AnyLineHas(sink.lines, "/other"));
    // The sink is no longer needed, so the options stop pointing at it before they are used again.
    o.sink = nullptr;

    // Content that expands to nothing walkable is refused before any job folder is made.
    o.content = {"%Nowhere%", "[Bogus]"};
    e = CMainRoad::RunScan(o, false, r);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    // Job 1 is still the latest, which shows that the refused scan left no job2 folder behind.
    EXPECT_EQ(CMainRoad::LatestJobDir(o.jobResultsDir), dir.File("jobs/job1"));
}

INSTANTIATE_ROAD_KINDS(MainRoadContent);
