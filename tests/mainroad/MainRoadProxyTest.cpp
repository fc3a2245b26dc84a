// A job of a subclient backed up through a proxy: the scan walks the proxy's
// folder, and every path the job writes (collect lines, directory change,
// deleted items) is the host's, so that the next job tracks the same names.
#include "mainroad/JobSettling.h"
#include "mainroad/MainRoad.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The directory change of a job that is not settled yet.
std::string PendingDirChange(const SScanReport& report)
{
    return zutest::ReadFile(report.jobDir + "/" + CJobSettling::TempDirChangeName);
}

// Every line of every collect file of a job (named in the job's folder), and
// of its directory change.
std::vector<std::string> JobLines(const SScanReport& report)
{
    std::vector<std::string> lines;
    for (const std::string& collect : report.collectFiles)
        for (const std::string& line : zutest::ReadLines(report.jobDir + "/" + collect)) lines.push_back(line);
    for (const std::string& line : zutest::ReadLines(report.jobDir + "/" + CJobSettling::TempDirChangeName))
        lines.push_back(line);
    return lines;
}

class MainRoadProxy : public RoadKinds {
protected:
    void SetUp() override
    {
        m_proxy = m_tmp.File("proxy");
        ASSERT_EQ(mkdir(m_proxy.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_proxy + "/sub").c_str(), 0755), 0);
        zutest::WriteFile(m_proxy + "/a.txt", "a");
        zutest::WriteFile(m_proxy + "/sub/b.txt", "b");
        Define(25, {m_proxy + "/\x15/host/data/"});
        m_options.root = m_proxy;
        m_options.jobResultsDir = m_tmp.File("jr");
        m_options.collectFiles = 1; // one collect file, in the scan's order
        m_options.proxiedApplicationId = "31";
        m_options.flatFileIndex = GetParam();
    }

    void Define(unsigned long appType, const std::vector<std::string>& content)
    {
        m_server.World().DefineSubclient(31, SCentralServerSubclient(appType, content));
    }

    zutest::CTempDir m_tmp;
    zutest::CScopedCentralServer m_server;
    std::string m_proxy;
    SMainRoadOptions m_options;
};

TEST_P(MainRoadProxy, JobFilesNameTheHostPaths)
{
    SScanReport full;
    CZuError e = CMainRoad::RunScan(m_options, false, full);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    ASSERT_TRUE(full.full);
    ASSERT_EQ(full.collectFiles, std::vector<std::string>{"NumColTot1.kxf"});
    EXPECT_EQ(zutest::ReadFile(full.jobDir + "/NumColTot1.kxf"),
              "/host/data/|0\n"
              "/host/data/a.txt|1\n"
              "/host/data/sub/|0\n"
              "/host/data/sub/b.txt|1\n");
    EXPECT_EQ(PendingDirChange(full), "/\n/host/\n/host/data/\n\ta.txt\n/host/data/sub/\n\tb.txt\n");
    // A job that backed up every collect file is the next job's baseline.
    SBackupReport backup;
    e = CMainRoad::RunBackup(m_options, full.jobDir, false, backup);
    ASSERT_FALSE(e.IsError()) << e.AsString();

    // The next job knows the host paths of the first: only the new file is
    // new, and the removed one is deleted under its host path.
    zutest::WriteFile(m_proxy + "/sub/c.txt", "c");
    ASSERT_EQ(remove((m_proxy + "/a.txt").c_str()), 0);
    SScanReport incremental;
    e = CMainRoad::RunScan(m_options, false, incremental);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    ASSERT_FALSE(incremental.full);
    EXPECT_EQ(incremental.newPaths, (std::set<std::string>{"/host/data/sub/c.txt"}));
    EXPECT_EQ(incremental.deletedLineTexts, std::vector<std::string>{"?\?d/host/data/a.txt"});
    EXPECT_EQ(PendingDirChange(incremental), "/\n/host/\n/host/data/\n/host/data/sub/\n\tb.txt\n\tc.txt\n");
    for (const std::string& line : JobLines(incremental)) EXPECT_EQ(line.find(m_proxy), std::string::npos) << line;
}

TEST_P(MainRoadProxy, ContentThatMapsNoProxyPathsStopsTheJob)
{
    const struct {
        const char* name;
        unsigned long appType;
        std::vector<std::string> content;
    } rows[] = {
        {"not a proxied type", 29, {"/proxy/x\x15/host"}},
        {"no entry with a delimiter", 25, {"/proxy/x"}},
        {"the root is not in the content", 25, {"/elsewhere\x15/host"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Define(row.appType, row.content);
        SScanReport report;
        CZuError e = CMainRoad::RunScan(m_options, true, report);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        EXPECT_TRUE(report.collectFiles.empty());
    }
}

} // namespace

INSTANTIATE_ROAD_KINDS(MainRoadProxy);
