// Folder times recorded during a restore, applied at its end and reported in
// the restore results.
#include "filemeta/RestoreTimestampHandler.h"

#include "jobclient/JobClient.h"
#include "jobclient/JobManagerWorld.h"
#include "jobresults/StoreResults.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const long long kJob = 77;

CTimestampDataPtr Record(const std::string& name, long long mtime, long long atime, const std::string& reported = "")
{
    CTimestampDataPtr r(new CTimestampData());
    r->SetFileName(name);
    if (!reported.empty()) r->SetReportingFileName(reported);
    r->SetModifiedTime(CTimeStamp::FromUnixTime(mtime));
    r->SetAccessTime(CTimeStamp::FromUnixTime(atime));
    return r;
}

class RestoreTimestampHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { CJobResultsWorld::SetRoot(m_root.Path()); }
    void TearDown() override { CJobResultsWorld::Reset(); }
    std::string Results() const { return m_root.File("J" + std::to_string(kJob)); }
    std::string Folder(const std::string& name)
    {
        std::string path = m_data.File(name);
        mkdir(path.c_str(), 0755);
        return path;
    }
    static long long Mtime(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
    }

    zutest::CTempDir m_root, m_data;
    StoreResults m_store{1, kJob, false, nullptr};
    zutest::CScopedJobManager m_jobManager;
};

TEST_F(RestoreTimestampHandlerTest, TimesAreSetAtTheEndAndEveryFolderIsReported)
{
    std::string a = Folder("a"), b = Folder("b");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
        ASSERT_FALSE(h.Add(Record(a, 1500000000, 1500000100)).IsError());
        ASSERT_FALSE(h.Add(Record(b, 1600000000, 1600000100, "/reported/b")).IsError());
        ASSERT_FALSE(h.Add(Record(" \t", 1, 1)).IsError()); // a blank name is not written
        std::string file = Results() + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
        EXPECT_EQ("<PATH>" + a + "|<MTIME>1500000000|<ATIME>1500000100\n<PATH>" + b +
                      "|<REPPATH>/reported/b|<MTIME>1600000000|<ATIME>1600000100\n",
                  zutest::ReadFile(file));
        zutest::WriteFile(a + "/written-later", "x"); // the restore's data changes the folder's times
        ASSERT_FALSE(h.Apply().IsError());
    }
    EXPECT_EQ(1500000000, Mtime(a));
    EXPECT_EQ(1600000000, Mtime(b));
    EXPECT_EQ(a + "   [DATA]  ->  5\n/reported/b   [DATA]  ->  5\n", zutest::ReadFile(Results() + "/restore.out"));
    EXPECT_FALSE(access((Results() + "/restore_foldertimestamp.out").c_str(), F_OK) == 0);
}

TEST_F(RestoreTimestampHandlerTest, NamesThatWouldSplitOrRedirectARecordAreRefused)
{
    CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
    zutest::CCaptureLog quiet(-1);
    for (const std::string& name : {std::string("/d/x\n<PATH>/etc"), std::string("/d/x\r"), std::string("/d/x|<ATIME>0"),
                                    std::string("/d/x|<path>/etc"), std::string("/d/x|<RepPath>/r")}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record(name, 1, 1)), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.AddLongpath(Record(name, 1, 1), 2), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record("/ok", 1, 1, name), 3), 87));
    }
    EXPECT_FALSE(h.Add(Record("/d/a|b", 1, 1)).IsError()); // a bar before no tag is carried
}

TEST_F(RestoreTimestampHandlerTest, FailedFoldersAreReportedWithOneEvent)
{
    zutest::CRecordEvents events;
    zutest::CCaptureLog quiet(-1);
    std::string a = Folder("a");
    CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
    ASSERT_FALSE(h.Add(Record(m_data.File("gone1"), 1, 1), 3).IsError());
    ASSERT_FALSE(h.Add(Record(a, 1500000000, 1), 3).IsError());
    ASSERT_FALSE(h.Add(Record(m_data.File("gone2"), 1, 1, "/shown"), 3).IsError());
    ASSERT_FALSE(h.Apply(3).IsError());
    const std::string failure = "   [DATA]    [ Event 0x17000070     Event 0x17000090 ]   ->  16\n";
    EXPECT_EQ(m_data.File("gone1") + failure + a + "   [DATA]  ->  5\n/shown" + failure,
              zutest::ReadFile(Results() + "/restore.out"));
    auto recorded = events.Events();
    ASSERT_EQ(1u, recorded.size());
    EXPECT_EQ(0x170000bbu, recorded[0].id);
    ASSERT_EQ(1u, recorded[0].insertions.size());
    EXPECT_EQ(std::string("\x03\0\0\0", 4), recorded[0].insertions[0]);

    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(-1), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(7), 2));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(Record(m_data.File("gone3"), 1, 1)), 2));
    EXPECT_FALSE(h.Apply(Record(a, 1400000000, 1)).IsError());
    EXPECT_EQ(1400000000, Mtime(a));
}

TEST_F(RestoreTimestampHandlerTest, AHandlerOfItsOwnAppendsAFramedBlockPerFile)
{
    std::string a = Folder("a"), b = Folder("b");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        ASSERT_FALSE(h.Add(Record(a, 1500000000, 1), 1).IsError());
        ASSERT_FALSE(h.Add(Record(b, 1500000000, 1), 2).IsError());
        ASSERT_FALSE(h.Apply().IsError()); // two files merged under one task: the last one added
    }
    std::string pid = std::to_string(getpid());
    std::string frame = "BeginDistributedRestore pid:" + pid + "\n";
    std::string end = "EndDistributedRestore pid:" + pid + "\n";
    std::string merged = zutest::ReadFile(Results() + "/restore.out_2");
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = merged.find(frame); at != std::string::npos; at = merged.find(frame, at + 1)) ++n;
        return n;
    }());
    EXPECT_NE(std::string::npos, merged.find(frame + a + "   [DATA]  ->  5\n" + end));
    EXPECT_NE(std::string::npos, merged.find(frame + b + "   [DATA]  ->  5\n" + end));
}

TEST_F(RestoreTimestampHandlerTest, AStopEndsTheFileWithSuccessAndNothingMerged)
{
    std::string a = Folder("a");
    KXJobCtrlClient control(kJob);
    CJobManagerWorld::Get().SetCallResultFrom("checkQuitFlag", kJob, 1, 2); // asked at lines 1 and 51
    CRestoreTimestampHandler h(1, kJob, &control, &m_store);
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(h.Add(Record(a, 1000000000 + i, 1)).IsError());
    ASSERT_FALSE(h.Apply().IsError());
    EXPECT_EQ(1000000049, Mtime(a)); // lines 51 onward are not applied
    EXPECT_FALSE(access((Results() + "/restore.out").c_str(), F_OK) == 0);
    EXPECT_EQ(2, CJobManagerWorld::Get().CallCount("checkQuitFlag", kJob));
}

TEST_F(RestoreTimestampHandlerTest, LongPathsAndLongLinesAreApplied)
{
    std::string deep = m_data.Path();
    while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, system(("mkdir -p '" + deep + "'").c_str()));
    std::string a = Folder("a");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.ApplyLongpath(), 2));
        ASSERT_FALSE(h.AddLongpath(Record(deep, 1300000000, 1), 4).IsError());
        ASSERT_FALSE(h.AddLongpath(Record(a, 1300000001, 1, std::string(70000, 'r')), 5).IsError());
        ASSERT_FALSE(h.ApplyLongpath().IsError());
    }
    EXPECT_EQ(1300000000, Mtime(deep));
    EXPECT_EQ(1300000001, Mtime(a));
    std::string results = zutest::ReadFile(Results() + "/restore.out");
    EXPECT_NE(std::string::npos, results.find(std::string(70000, 'r') + "   [DATA]  ->  5\n"));
}

} // namespace
