/*
 * Builds the commit tests' shared fixture: it puts two work files of job 5 on disk, aims a
 * ScanCommitJobs at that folder, and rebuilds the restart table from captured log lines.
 */
#include "CommitTesting.h"

#include "jobclient/JobManagerWorld.h"

#include <cstdio>
#include <sys/stat.h>

namespace committest {

CommitTest::CommitTest()
{
    Write("DC5.kxf", "dirchange of job 5\n");
    Write("DC5.db", "container of job 5\n");
}

bool CommitTest::Exists(const std::string& name) const
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(F(name).c_str(), &st) == 0;
}

std::unique_ptr<ScanCommitJobs> CommitTest::Make(EDirChangeMethod method, long jobType, bool carryForward,
                                                 LONGLONG carryForwardJobId, LONGLONG synthFullJobId) const
{
    return std::unique_ptr<ScanCommitJobs>(new ScanCommitJobs("cs.example", kRunningJob, carryForwardJobId, synthFullJobId,
                                                              kCommitJob, jobType, J(), method, F("DC5.kxf"),
                                                              carryForward));
}

std::string CommitTest::RestartTable(ScanCommitJobs& commit, const std::string& restartString, CZuError& result)
{
    CJobManagerWorld::Get().SetRestartString(kCommitJob, restartString);
    zutest::CCaptureLog log(0);
    // The three steps run in this order and stop at the first error, which the caller gets in
    // result.
    result = commit.FindOffsetDataFromRestartMapFile();
    if (!result.IsError()) result = commit.GetRestartString();
    if (!result.IsError()) result = commit.ParseRestartString();
    std::string table;
    for (const auto& line : log.Writer().Lines()) {
        int id = 0;
        long long offset = 0;
        // Lines of another shape convert fewer than two numbers and are skipped; CollectId=[3],
        // RestartOffset=[40] becomes "3=40".
        if (sscanf(line.text.c_str(), "Restart string, CollectId=[%d], RestartOffset=[%lld]", &id, &offset) != 2) continue;
        if (!table.empty()) table += " ";
        table += std::to_string(id) + "=" + std::to_string(offset);
    }
    return table;
}

} // namespace committest
