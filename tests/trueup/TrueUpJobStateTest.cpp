// The true-up job state: the file's exact text, what a save over an existing
// file keeps, and what loading leaves alone.
#include "trueup/FSTrueUpJobState.h"

#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

const char* const kHeader = "<?xml version=\"1.0\"?>\n";

struct SFields {
    long long jobId;
    long long lastSuccessFullJobId;
    int jobType;
    unsigned long long jobRefTime;
    bool ready, queryIndex, laptop;
};

SFields FieldsOf(const TrueUpStateManager& m)
{
    return SFields{m.m_jobId, m.m_lastSuccessFullJobId, m.m_jobType, m.m_jobRefTime,
                   m.m_trueUpDCReadyForScan, m.m_queryIndex, m.m_laptopBackup};
}

void ExpectFields(const TrueUpStateManager& m, const SFields& f)
{
    EXPECT_EQ(m.m_jobId, f.jobId);
    EXPECT_EQ(m.m_lastSuccessFullJobId, f.lastSuccessFullJobId);
    EXPECT_EQ(m.m_jobType, f.jobType);
    EXPECT_EQ(m.m_jobRefTime, f.jobRefTime);
    EXPECT_EQ(m.m_trueUpDCReadyForScan, f.ready);
    EXPECT_EQ(m.m_queryIndex, f.queryIndex);
    EXPECT_EQ(m.m_laptopBackup, f.laptop);
}

} // namespace

TEST(TrueUpJobState, NewFileHoldsOneJobInfoWithSevenAttributesAndLoadsBack)
{
    zutest::CTempDir tmp;
    const std::string path = tmp.File("state.xml");
    // The sixth argument is LaptopBackup; QueryIndex starts false. The
    // reference time uses the 64th bit, the last successful job a sign.
    TrueUpStateManager saved(9000000001LL, -1, 3, 18446744073709551615ULL, true, true);
    ASSERT_FALSE(saved.SaveStatetoDoc(path).IsError());
    EXPECT_EQ(zutest::ReadFile(path),
              std::string(kHeader) + "<ZuXDocument>\n"
                                     "  <JobInfo JobId=\"9000000001\" JobRefTime=\"18446744073709551615\" JobType=\"3\" "
                                     "LastSuccessFullJobID=\"-1\" TrueUpDCReadyForScan=\"true\" QueryIndex=\"false\" "
                                     "LaptopBackup=\"true\" />\n"
                                     "</ZuXDocument>\n");

    TrueUpStateManager loaded;
    ExpectFields(loaded, SFields{0, 0, 0, 0, false, false, false});
    ASSERT_FALSE(loaded.LoadStateFromDoc(path).IsError());
    ExpectFields(loaded, FieldsOf(saved));
}

TEST(TrueUpJobState, SaveOverAFileKeepsItsOtherContentAndReplacesTheSevenAttributes)
{
    zutest::CTempDir tmp;
    const std::string path = tmp.File("state.xml");
    zutest::WriteFile(path, std::string(kHeader) +
                                "<ZuXDocument>\n"
                                "  <Other Keep=\"1\">text</Other>\n"
                                "  <JobInfo Extra=\"x\" JobId=\"1\" QueryIndex=\"true\" />\n"
                                "</ZuXDocument>\n");
    TrueUpStateManager m;
    m.m_jobId = 2;
    m.m_jobType = 4;
    m.m_queryIndex = true;
    ASSERT_FALSE(m.SaveStatetoDoc(path).IsError());
    EXPECT_EQ(zutest::ReadFile(path),
              std::string(kHeader) + "<ZuXDocument>\n"
                                     "  <Other Keep=\"1\">text</Other>\n"
                                     "  <JobInfo Extra=\"x\" JobId=\"2\" QueryIndex=\"true\" JobRefTime=\"0\" JobType=\"4\" "
                                     "LastSuccessFullJobID=\"0\" TrueUpDCReadyForScan=\"false\" LaptopBackup=\"false\" />\n"
                                     "</ZuXDocument>\n");
}

TEST(TrueUpJobState, LoadingLeavesFieldsThatTheFileDoesNotGive)
{
    zutest::CTempDir tmp;
    const SFields before{5, 6, 7, 8, true, false, true};
    TrueUpStateManager m(5, 6, 7, 8, true, true);
    EXPECT_TRUE(FXErrorUtil::IsWin32(m.LoadStateFromDoc(tmp.File("missing.xml")), 2));
    ExpectFields(m, before);

    // Absent and unreadable attributes alike keep their fields; the file
    // loads with success.
    const std::string path = tmp.File("partial.xml");
    zutest::WriteFile(path, "<ZuXDocument><JobInfo JobId=\"11\" JobType=\"x\" JobRefTime=\"-3\" "
                            "QueryIndex=\"1\" LaptopBackup=\"yes\"/></ZuXDocument>");
    ASSERT_FALSE(m.LoadStateFromDoc(path).IsError());
    ExpectFields(m, SFields{11, 6, 7, 8, true, true, true});

    zutest::WriteFile(path, "<ZuXDocument/>");
    ASSERT_FALSE(m.LoadStateFromDoc(path).IsError());
    ExpectFields(m, SFields{11, 6, 7, 8, true, true, true});
}

// A save that cannot write the file says so, and leaves the previous file.
TEST(TrueUpJobState, FailedSaveIsReturnedAndLoggedWithThePreviousFileKept)
{
    zutest::CTempDir tmp;
    const std::string path = tmp.File("state.xml");
    TrueUpStateManager first(1, 0, 3, 0, false, false);
    ASSERT_FALSE(first.SaveStatetoDoc(path).IsError());
    const std::string previous = zutest::ReadFile(path);

    TrueUpStateManager second(2, 1, 3, 0, true, false);
    {
        zutest::CCaptureLog log(0);
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 1, EIO, "state.xml");
        CZuError e = second.SaveStatetoDoc(path);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_TRUE(log.Writer().Contains("Failed to save the TrueUp job state information, error="));
    }
    EXPECT_EQ(zutest::ReadFile(path), previous);

    // A folder in the file's place: neither loads nor can be replaced.
    const std::string folder = tmp.File("folder.xml");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(second.SaveStatetoDoc(folder).IsError());
}

// Saving always leaves the state in the file that is named, and only there.
TEST(TrueUpJobState, SaveWritesTheStateWhateverTheDocumentHeldBefore)
{
    zutest::CTempDir tmp;
    const std::string empty = tmp.File("empty.xml");
    zutest::WriteFile(empty, "<ZuXDocument><Other/></ZuXDocument>");
    TrueUpStateManager m(4, 3, 2, 1, true, false);
    ASSERT_FALSE(m.SaveStatetoDoc(empty).IsError());
    TrueUpStateManager fromEmpty;
    ASSERT_FALSE(fromEmpty.LoadStateFromDoc(empty).IsError());
    ExpectFields(fromEmpty, FieldsOf(m));
    EXPECT_NE(zutest::ReadFile(empty).find("<Other />"), std::string::npos);

    // The manager now holds empty.xml; a save to a new file must not carry
    // that file's content, nor a second JobInfo that would hide the state.
    const std::string fresh = tmp.File("fresh.xml");
    m.m_jobId = 40;
    ASSERT_FALSE(m.SaveStatetoDoc(fresh).IsError());
    const std::string text = zutest::ReadFile(fresh);
    EXPECT_EQ(text.find("Other"), std::string::npos) << text;
    EXPECT_EQ(text.find("JobInfo"), text.rfind("JobInfo")) << text;
    TrueUpStateManager fromFresh;
    ASSERT_FALSE(fromFresh.LoadStateFromDoc(fresh).IsError());
    EXPECT_EQ(fromFresh.m_jobId, 40);

    // Text that is no document is replaced by the state.
    const std::string garbage = tmp.File("garbage.xml");
    zutest::WriteFile(garbage, "not xml");
    ASSERT_FALSE(m.SaveStatetoDoc(garbage).IsError());
    TrueUpStateManager fromGarbage;
    ASSERT_FALSE(fromGarbage.LoadStateFromDoc(garbage).IsError());
    EXPECT_EQ(fromGarbage.m_jobId, 40);
}
