// The readers of the files the folder-time handler appends to: a torn line
// that a failed or killed append leaves is passed over, and no whole line
// goes with it.
#include "filemeta/RestoreTimestampHandler.h"

#include "CLibraryFault.h"
#include "filemeta/TimestampData.h"
#include "jobresults/StoreResults.h"
#include "testing/JobManagerTesting.h"
#include "testing/JobResultsTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

namespace {

const long long kJob = 77;

CTimestampDataPtr Record(const std::string& name, long long mtime)
{
    CTimestampDataPtr r(new CTimestampData());
    r->SetFileName(name);
    r->SetModifiedTime(CTimeStamp::FromUnixTime(mtime));
    return r;
}

long long Mtime(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

class TornLineReadersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CJobResultsWorld::SetRoot(m_root.Path());
        for (const char* name : {"a", "b", "c"}) mkdir(m_data.File(name).c_str(), 0755);
    }
    void TearDown() override { CJobResultsWorld::Reset(); }
    std::string Results() const { return m_root.File("J" + std::to_string(kJob)); }
    std::string ResultLines(const char* names) const
    {
        std::string lines;
        for (const char* n = names; *n != '\0'; ++n) lines += m_data.File(std::string(1, *n)) + "   [DATA]  ->  5\n";
        return lines;
    }

    zutest::CCaptureLog m_quiet{-1};
    zutest::CTempDir m_root, m_data;
    zutest::CScopedJobManager m_jobManager;
};

// A record added on a full disk by another process of the job, killed at
// each call it makes on the timestamp file: the records before and after it
// are applied and reported, and nothing of it is read as a record.
TEST_F(TornLineReadersTest, ARecordKilledOnAFullDiskIsPassedOverAndTheOthersApplied)
{
    bool lastPointPassed = false;
    for (int point = 1; point <= 60 && !lastPointPassed; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        zutest::CTempDir root;
        CJobResultsWorld::SetRoot(root.Path());
        const std::string a = m_data.File("a"), b = m_data.File("b"), c = m_data.File("c");
        for (const std::string& folder : {a, b, c}) ASSERT_EQ(0, utime(folder.c_str(), nullptr));
        {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, &store);
            ASSERT_FALSE(h.Add(Record(a, 1500000000), 3).IsError());
        }
        const std::string file = root.File("J" + std::to_string(kJob)) + "/FolderTimestamps_3.kxf";
        const pid_t child = fork();
        if (child == 0) {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, &store);
            zutest::SCLibraryFault full;
            full.pathPart = file;
            full.count = 0;
            full.error = ENOSPC;
            full.shortCalls = 1;
            full.shortTo = 9;
            zutest::CScopedCLibraryFault fault(full);
            zutest::CScopedCLibraryStep kill(file, point, [] { raise(SIGKILL); });
            _exit(h.Add(Record(b, 1500000000), 3).IsError() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status;
        lastPointPassed = !killed;
        StoreResults store(1, kJob, false, nullptr);
        CRestoreTimestampHandler h(1, kJob, nullptr, &store);
        ASSERT_FALSE(h.Add(Record(c, 1500000000), 3).IsError());
        EXPECT_FALSE(h.Apply(3).IsError());
        EXPECT_EQ(1500000000, Mtime(a));
        EXPECT_NE(1500000000, Mtime(b));
        EXPECT_EQ(1500000000, Mtime(c));
        EXPECT_EQ(ResultLines("ac"), zutest::ReadFile(root.File("J" + std::to_string(kJob)) + "/restore.out"));
    }
    EXPECT_TRUE(lastPointPassed);
}

// The handler's result file, whose write ended early once: the torn part
// stays in it, and the merge hands over the whole lines only.
TEST_F(TornLineReadersTest, TheMergePassesOverATornResultLine)
{
    StoreResults store(1, kJob, false, nullptr);
    CRestoreTimestampHandler h(1, kJob, nullptr, &store);
    for (const char* name : {"a", "b", "c"}) ASSERT_FALSE(h.Add(Record(m_data.File(name), 1500000000), 3).IsError());
    zutest::SCLibraryFault once;
    once.pathPart = Results() + "/restore_foldertimestamp_3.out";
    once.shortCalls = 1;
    once.shortTo = 5;
    zutest::CScopedCLibraryFault fault(once);
    EXPECT_FALSE(h.Apply(3).IsError());
    EXPECT_EQ(1, fault.Hits());
    EXPECT_EQ(ResultLines("abc"), zutest::ReadFile(Results() + "/restore.out"));
}

} // namespace
