// The commit collect file, its line copy and the directory-change commit.
#include "CommitTesting.h"

#include "jobclient/JobManagerWorld.h"
#include "testing/FileSizeLimit.h"
#include "testing/WorkFileFault.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace committest;

namespace {

// A committed incremental job with three collects: 1 half read, 2 untouched,
// 3 done; an extent collect, a container collect and a retry collect.
class CommitFileTest : public CommitTest {
protected:
    void LayOut()
    {
        Write("CollectInc1.kxf", "??? /a/one\n??? /a/two\n??? /a/three\n");
        Write("CollectInc2.kxf", "\n/\n\\\n??? /b/one\r\n//\n??? /b/last");
        Write("CollectInc3.kxf", "??? /c/done\n");
        Write("FileExtentNumColInc4.kxf", "??? /d/big|<SIZE>10|<FEI>0|<FEN>3\n??? /d/huge/2|<FEI>2|<VG>1\n");
        Write("Container.kxf", "??? /e/in-container|<FEI>0\n");
        Write("FailedFileRetryCollect.kxf", "??? /f/retry|<FEI>0\n");
        // Collect 1 was read up to its second line; collect 2 not at all.
        Write("restartMapInc", "1 11\n2 0\n3 -1\n");
        Write("FileExtentrestartFileInc", "4 0\n");
        CJobManagerWorld::Get().SetRestartString(kCommitJob, "-o 1|11@2|0");
    }
    std::unique_ptr<ScanCommitJobs> MakeExtent(EDirChangeMethod method = EDirChangeMethod::DIRCHANGE_METHOD_FILE)
    {
        auto commit = Make(method);
        commit->SetExtentBackup(true);
        commit->SetExtentContainerCollectFormDBPath(F("Container.kxf"));
        return commit;
    }
};

const char* const kExpected = "??? /a/two\n??? /a/three\n"
                              "??? /b/one\n//\n??? /b/last\n"
                              "??? /d/big|<SIZE>10|<FEI>1\n??? /d/huge|<FEI>1\n"
                              "??? /e/in-container|<FEI>1\n"
                              "??? /f/retry|<FEI>0\n";

} // namespace

TEST_F(CommitFileTest, GathersTheUnreadTailsInOrder)
{
    LayOut();
    auto commit = MakeExtent();
    zutest::CCaptureLog log(1);
    ASSERT_FALSE(commit->CreateCommitFile().IsError());
    EXPECT_EQ(kExpected, Read("Commit_J5_Collect.kxf"));
    EXPECT_EQ("dirchange of job 5\n", Read("Commit_J5_DirChange.kxf"));
    EXPECT_FALSE(Exists("CommitTemp.kxf"));
    EXPECT_TRUE(log.Writer().Contains("9 uncommitted file names extracted from collect files and stored in [" +
                                      F("Commit_J5_Collect.kxf") + "]"));

    // A second call reuses the complete set without reading anything.
    ASSERT_EQ(0, ::remove(F("CollectInc1.kxf").c_str()));
    ASSERT_FALSE(commit->CreateCommitFile().IsError());
    EXPECT_TRUE(log.Writer().Contains("Using existing commit files, CommitCollectFile=[" + F("Commit_J5_Collect.kxf") +
                                      "], CommitDirChangeFile=[" + F("Commit_J5_DirChange.kxf") + "]"));
    EXPECT_EQ(kExpected, Read("Commit_J5_Collect.kxf"));
}

TEST_F(CommitFileTest, OffsetsAtAndPastTheEnd)
{
    struct Case {
        const char* map;
        const char* restart;
        const char* expected;
        int errnoValue; // 0: success; else expected is what the temporary file keeps
    } cases[] = {
        {"1 -1\n2 -1\n", "x", "", 0},                        // every collect done: an empty file
        {"1 35\n", "x", "", 0},                              // at the end
        {"1 1000\n", "x", "", 0},                            // past the end
        {"1 0\n", "-o 1|-5", "", EINVAL},                    // a negative offset cannot be sought
        {"1 0\n9 0\n", "x", "??? /a/one\n??? /a/two\n??? /a/three\n", ENOENT}, // a listed collect that is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        Write("CollectInc1.kxf", "??? /a/one\n??? /a/two\n??? /a/three\n");
        Write("restartMapInc", c.map);
        CJobManagerWorld::Get().SetRestartString(kCommitJob, c.restart);
        auto commit = Make(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED);
        CZuError e = commit->CreateCommitFile();
        if (c.errnoValue == 0) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(c.expected, Read("Commit_J5_Collect.kxf"));
            ASSERT_EQ(0, ::remove(F("Commit_J5_Collect.kxf").c_str()));
            EXPECT_FALSE(Exists("CommitTemp.kxf"));
        } else {
            // A failure after the temporary file was opened leaves it, closed,
            // with the lines copied before the failure.
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, c.errnoValue)) << e.AsString();
            EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
            EXPECT_EQ(c.expected, Read("CommitTemp.kxf"));
            ASSERT_EQ(0, ::remove(F("CommitTemp.kxf").c_str()));
        }
    }
}

TEST_F(CommitFileTest, NoFileIsReportedWholeUnlessItIsWhole)
{
    // Each failing step of the commit file, and a file-size limit that cuts
    // the commit file short: never a commit file, never success. Once opened,
    // the temporary file stays behind, closed, with every line that reached
    // it: all of them when only the sync, the close or the rename failed.
    struct Case {
        const char* name;
        EWorkFileStep step;
        int nth;
        const char* kept; // null: no temporary file
    } cases[] = {
        {"open", EWorkFileStep::Open, 1, nullptr},
        {"write", EWorkFileStep::Write, 3, "??? /a/two\n??? /a/three\n"},
        {"flush", EWorkFileStep::Flush, 1, kExpected},
        {"sync", EWorkFileStep::Sync, 1, kExpected},
        {"close", EWorkFileStep::Close, 1, kExpected},
        {"rename", EWorkFileStep::Rename, 1, kExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut();
        auto commit = MakeExtent();
        {
            zutest::CScopedWorkFileFault fault(c.step, c.nth, EIO, "Commit_J5_Collect.kxf");
            CZuError e = commit->CreateCommitFile();
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        }
        EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
        if (c.kept == nullptr)
            EXPECT_FALSE(Exists("CommitTemp.kxf"));
        else
            EXPECT_EQ(c.kept, Read("CommitTemp.kxf"));
        // The next run deletes it and builds the commit file whole.
        ASSERT_FALSE(commit->CreateCommitFile().IsError());
        EXPECT_EQ(kExpected, Read("Commit_J5_Collect.kxf"));
        EXPECT_FALSE(Exists("CommitTemp.kxf"));
        ASSERT_EQ(0, ::remove(F("Commit_J5_Collect.kxf").c_str()));
    }
    SCOPED_TRACE("file-size limit");
    LayOut();
    auto commit = MakeExtent();
    {
        CScopedFileSizeLimit limit(40);
        CZuError e = commit->CreateCommitFile();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EFBIG)) << e.AsString();
    }
    EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
}

TEST_F(CommitFileTest, DirChangeCopyFailureKeepsTheCommitFileOutOfPlace)
{
    LayOut();
    // A non-empty folder where the copy must go cannot be replaced.
    ASSERT_EQ(0, ::mkdir(F("Commit_J5_DirChange.kxf").c_str(), 0755));
    Write("Commit_J5_DirChange.kxf/keep", "x");
    auto commit = MakeExtent();
    zutest::CCaptureLog log(0);
    CZuError e = commit->CreateCommitFile();
    ASSERT_TRUE(e.IsError());
    EXPECT_NE(std::string::npos, e.AsString().find("CopyDirChange failed, unable to process commit request"));
    EXPECT_TRUE(log.Writer().Contains("RemoveFile failed, Name=[" + F("Commit_J5_DirChange.kxf") + "]"));
    EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
    // Every line was copied before the failure: the temporary file keeps them.
    EXPECT_EQ(kExpected, Read("CommitTemp.kxf"));
}

TEST_F(CommitFileTest, ContainerMethodCopiesTheContainer)
{
    LayOut();
    auto commit = MakeExtent(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    ASSERT_FALSE(commit->CreateCommitFile().IsError());
    EXPECT_EQ("container of job 5\n", Read("Commit_J5_DirChange.db"));
    EXPECT_FALSE(Exists("Commit_J5_DirChange.kxf"));
    EXPECT_EQ(kExpected, Read("Commit_J5_Collect.kxf"));
}

TEST_F(CommitFileTest, ExtentEntriesAreConverted)
{
    struct Case {
        const char* line;
        const char* converted;
    } cases[] = {
        {"FAA/data/f1|<SIZE>10|<FEI>0|<FEN>3", "FAA/data/f1|<SIZE>10|<FEI>1"},
        {"FAA/data/f1|<fei>2|<x>y", "FAA/data/f1|<x>y|<FEI>1"},       // extent 2 but no extent name: kept
        {"FAA/data/f1/7|<FEI>2|<CTIME>5|<FES>9", "FAA/data/f1|<FEI>1"}, // extent 2: the file's name
        {"FAA/data/f1/7|<FEI>2|<FEI>0", "FAA/data/f1/7|<FEI>1"},        // the last one counts
        {"FAA/data/f1/7|<FEI>0|<FEI>2", "FAA/data/f1|<FEI>1"},
        {"FAA/data/f1|<FEI>|<VG>2", "FAA/data/f1|<FEI>1"},
        {"FAA/data/f1\t\r", "FAA/data/f1|<FEI>1"},
        {"FAA/data/f1||<A>1", "FAA/data/f1||<A>1|<FEI>1"},
    };
    auto commit = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        commit->ConvertFileExtentEntryToRegularCollectEntry(line);
        EXPECT_EQ(c.converted, line);
    }
}

TEST_F(CommitFileTest, LineCopy)
{
    auto commit = Make();
    LONGLONG count = 7;
    CZuError e = commit->AppendThisFileToThat(nullptr, stdin, count, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(0, count);

    Write("source", "keep 1\r\n\ndrop 2\n/\nkeep 3");
    FILE* source = fopen(F("source").c_str(), "r");
    FILE* target = fopen(F("target").c_str(), "w");
    ASSERT_TRUE(source != nullptr && target != nullptr);
    ScanCommitJobs::tLineFilter filter = [](const std::string& line) { return line.compare(0, 4, "drop") == 0; };
    ASSERT_FALSE(commit->AppendThisFileToThat(target, source, count, &filter).IsError());
    fclose(source);
    fclose(target);
    EXPECT_EQ(2, count);
    EXPECT_EQ("keep 1\nkeep 3\n", Read("target"));

    // A write that fails is an error, not a shorter copy.
    source = fopen(F("source").c_str(), "r");
    FILE* full = fopen("/dev/full", "w");
    ASSERT_TRUE(source != nullptr && full != nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    e = commit->AppendThisFileToThat(full, source, count, nullptr);
    fclose(source);
    fclose(full);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
}

TEST_F(CommitFileTest, PendingDirChangeIsSettledFirst)
{
    struct Case {
        EDirChangeMethod::ENUM method;
        const char* pending;
        const char* final;
    } cases[] = {
        {EDirChangeMethod::DIRCHANGE_METHOD_FILE, "DCTmp.kxf", "DC5.kxf"},
        {EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, "DirChangePending.db", "DC5.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending);
        auto commit = Make(c.method);
        // Both present: nothing moves, nothing is logged.
        Write(c.pending, "pending\n");
        {
            zutest::CCaptureLog log(0);
            ASSERT_FALSE(commit->CommitDirChange().IsError());
            EXPECT_TRUE(log.Writer().Lines().empty());
        }
        EXPECT_TRUE(Exists(c.pending));
        // Final missing: the pending data take its name.
        ASSERT_EQ(0, ::remove(F(c.final).c_str()));
        {
            zutest::CCaptureLog log(0);
            ASSERT_FALSE(commit->CommitDirChange().IsError());
            EXPECT_EQ(2u, log.Writer().Lines().size());
            EXPECT_TRUE(log.Writer().Contains("Job will continue"));
        }
        EXPECT_FALSE(Exists(c.pending));
        EXPECT_EQ("pending\n", Read(c.final));
        // Neither present: success.
        ASSERT_EQ(0, ::remove(F(c.final).c_str()));
        ASSERT_FALSE(commit->CommitDirChange().IsError());
        // A rename that fails (the final name a non-empty folder) stops it.
        Write(c.pending, "pending\n");
        ASSERT_EQ(0, ::mkdir(F(c.final).c_str(), 0755));
        Write(std::string(c.final) + "/x", "x");
        CZuError e = commit->CommitDirChange();
        EXPECT_NE(std::string::npos, e.AsString().find("Failed to rename file [" + F(c.pending) + "]")) << e.AsString();
        EXPECT_TRUE(Exists(c.pending));
    }
    auto none = Make(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED);
    EXPECT_FALSE(none->CommitDirChange().IsError());
}

TEST_F(CommitFileTest, CopyDirChangeReplacesTheTarget)
{
    auto commit = Make();
    Write("old-copy", "old\n");
    ASSERT_FALSE(commit->CopyDirChange(F("DC5.kxf"), F("old-copy")).IsError());
    EXPECT_EQ("dirchange of job 5\n", Read("old-copy"));

    // An absent source: the target is gone first, then the copy fails.
    zutest::CCaptureLog log(0);
    CZuError e = commit->CopyDirChange(F("missing"), F("old-copy"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(std::string::npos, e.AsString().find("KXCopyFile failed, FromName=[" + F("missing") + "]"));
    EXPECT_FALSE(Exists("old-copy"));
    EXPECT_FALSE(log.Writer().Contains("RemoveFile failed"));
}
