// Reading a commit collect file back.
#include "CommitTesting.h"

#include "foundation/FaultInjection.h"

#include <cstdio>
#include <sys/stat.h>

using namespace committest;

namespace {

class CommitReaderTest : public CommitTest {
protected:
    // Deleted entries of paths that exist again ("DC5.kxf" is in the folder)
    // and of paths that do not.
    void LayOut()
    {
        Write("Commit_J5_Collect.kxf", "??d" + F("DC5.kxf") + "|<SIZE>10\n" +      // exists again: dropped
                                           "??D" + J() + "\n" +                    // a folder, exists: dropped
                                           "??d" + F("gone") + "\n" +              // passed on
                                           "??x" + F("DC5.kxf") + "\n" +           // not a deletion: passed on
                                           "??\n" + "ab\n" + "/\n" + "\\\n\n" +    // short lines; "/", "\" and "" skipped
                                           "??d/" + "\n");                         // "/" exists: dropped
    }
    std::string Expected() const
    {
        return "??d" + F("gone") + "\n??x" + F("DC5.kxf") + "\n??\nab\n";
    }
};

} // namespace

TEST_F(CommitReaderTest, DeletedEntriesWhosePathExistsAreDropped)
{
    auto commit = Make();
    EXPECT_TRUE(commit->IsIIMEntryExisted("??d" + F("DC5.kxf") + "|<SIZE>10"));
    EXPECT_FALSE(commit->IsIIMEntryExisted("??d" + F("DC5.kxf") + "x|<SIZE>10"));
    EXPECT_FALSE(commit->IsIIMEntryExisted("??X" + F("DC5.kxf")));
    EXPECT_FALSE(commit->IsIIMEntryExisted("??"));

    LayOut();
    FILE* out = fopen(F("out").c_str(), "w");
    ASSERT_TRUE(out != nullptr);
    zutest::CCaptureLog log(0);
    ASSERT_FALSE(commit->AppendCommitFileToThisFile(out, "out").IsError());
    fclose(out);
    EXPECT_EQ(Expected(), Read("out"));
    EXPECT_TRUE(log.Writer().Contains("4 uncommitted file names appended to [out]"));

    std::string handed;
    ScanCommitJobs::UncommittedCallback callback = [&handed](const std::string& line) {
        handed += line + "\n";
        return CZuError::Success();
    };
    ASSERT_FALSE(commit->ProcessUncommittedItems(&callback).IsError());
    EXPECT_EQ(Expected(), handed);
    EXPECT_TRUE(log.Writer().Contains("ItemCount=[4]"));
}

TEST_F(CommitReaderTest, CallbackErrorStopsTheReading)
{
    LayOut();
    auto commit = Make();
    int calls = 0;
    ScanCommitJobs::UncommittedCallback callback = [&calls](const std::string&) {
        return ++calls == 2 ? FXErrorUtil::ErrorWin32(FXLOC, 1359) : CZuError::Success();
    };
    zutest::CCaptureLog log(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(commit->ProcessUncommittedItems(&callback), 1359));
    EXPECT_EQ(2, calls);
    EXPECT_FALSE(log.Writer().Contains("ItemCount"));

    // No function: the whole file is read, nothing counted or logged.
    ASSERT_FALSE(commit->ProcessUncommittedItems(nullptr).IsError());
    EXPECT_FALSE(log.Writer().Contains("ItemCount"));
}

TEST_F(CommitReaderTest, FailuresOfTheReaders)
{
    auto commit = Make();
    EXPECT_TRUE(FXErrorUtil::IsWin32(commit->AppendCommitFileToThisFile(nullptr, "out"), 87));
    FILE* out = fopen(F("out").c_str(), "w");
    ASSERT_TRUE(out != nullptr);
    CZuError e = commit->AppendCommitFileToThisFile(out, "out");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to open file [" + F("Commit_J5_Collect.kxf") + "] for reading"));
    e = commit->ProcessUncommittedItems(nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));

    // An empty file: success; the append logs a count of 0.
    Write("Commit_J5_Collect.kxf", "");
    {
        zutest::CCaptureLog log(0);
        ASSERT_FALSE(commit->AppendCommitFileToThisFile(out, "out").IsError());
        EXPECT_TRUE(log.Writer().Contains("0 uncommitted file names appended to [out]"));
        ASSERT_FALSE(commit->ProcessUncommittedItems(nullptr).IsError());
        EXPECT_FALSE(log.Writer().Contains("ItemCount"));
    }
    fclose(out);

    // A folder in place of the file opens but cannot be read.
    ::remove(F("Commit_J5_Collect.kxf").c_str());
    ASSERT_EQ(0, ::mkdir(F("Commit_J5_Collect.kxf").c_str(), 0755));
    e = commit->ProcessUncommittedItems(nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to read file, FileName=["));

    // The line buffer cannot be had.
    ::rmdir(F("Commit_J5_Collect.kxf").c_str());
    Write("Commit_J5_Collect.kxf", "??? /a\n");
    FXFaultInjection::FailAllocationAfter(0);
    e = commit->ProcessUncommittedItems(nullptr);
    FXFaultInjection::FailAllocationAfter(-1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
}
