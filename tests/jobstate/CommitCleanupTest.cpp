// The clean-up before a commit, the carry-forward after a synthetic full and
// the file-extent copies.
#include "CommitTesting.h"

#include <sys/stat.h>

using namespace committest;

// In each case the clean-up deletes the other job's commit file and the temporary file; what stays
// of job 5 depends on the method. With the container method both files stay and can be reused,
// with the file method both go. With no method configured the database stays but the flag comes
// back false, so a file left over does not mean that the set can be reused.
TEST_F(CommitTest, CleanupKeepsOnlyThisJobsCompleteSet)
{
    struct Case {
        EDirChangeMethod::ENUM method;
        bool reuse;
        const char* left; // what stays of the commit files, blank-separated
    } cases[] = {
        {EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, true, "Commit_J5_Collect.kxf Commit_J5_DirChange.db"},
        {EDirChangeMethod::DIRCHANGE_METHOD_FILE, false, ""},
        {EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED, false, "Commit_J5_DirChange.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Write("Commit_J5_Collect.kxf", "x");
        Write("Commit_J5_DirChange.db", "x");
        Write("Commit_J7_Collect.kxf", "x");
        Write("CommitTemp.kxf", "x");
        // A folder named like a commit file is never deleted.
        ::mkdir(F("Commit_J8_Collect.kxf").c_str(), 0755);
        auto commit = Make(c.method);
        // Starts as the opposite of the expected value, so the test fails if the call leaves the
        // flag unset.
        bool reuse = !c.reuse;
        ASSERT_FALSE(commit->CleanupAndScanForCommitFiles(reuse).IsError());
        EXPECT_EQ(c.reuse, reuse);
        std::string left;
        for (const char* name : {"Commit_J5_Collect.kxf", "Commit_J5_DirChange.db", "Commit_J7_Collect.kxf", "CommitTemp.kxf"})
            if (Exists(name)) left += std::string(left.empty() ? "" : " ") + name;
        EXPECT_EQ(c.left, left);
        EXPECT_TRUE(Exists("Commit_J8_Collect.kxf"));
        ::remove(F("Commit_J5_DirChange.db").c_str());
    }
}

TEST_F(CommitTest, CleanupLogsOnlyRealDeleteFailures)
{
    auto commit = Make();
    bool reuse = true;
    {
        zutest::CCaptureLog log(-1);
        // A temporary file that does not exist is no failure, so this run logs nothing.
        ASSERT_FALSE(commit->CleanupAndScanForCommitFiles(reuse).IsError());
        EXPECT_TRUE(log.Writer().Lines().empty());
    }
    // A non-empty folder in place of the temporary file cannot be deleted.
    ::mkdir(F("CommitTemp.kxf").c_str(), 0755);
    // The file inside is needed: an empty folder could be removed by remove() or rmdir().
    Write("CommitTemp.kxf/x", "x");
    zutest::CCaptureLog log(-1);
    // A failed delete is logged and does not fail the clean-up.
    ASSERT_FALSE(commit->CleanupAndScanForCommitFiles(reuse).IsError());
    EXPECT_TRUE(log.Writer().Contains("Failed to delete file, FileName=[" + F("CommitTemp.kxf") + "]"));
}

TEST_F(CommitTest, CleanupOfAFolderThatCannotBeReadFails)
{
    // A path under a regular file cannot be opened as a folder.
    ScanCommitJobs commit("cs", kRunningJob, 0, 0, kCommitJob, 2, F("DC5.kxf"), EDirChangeMethod::DIRCHANGE_METHOD_FILE,
                          F("DC5.kxf"), false);
    // Set to true to show that the error path clears it, so a caller who looks at the flag finds
    // nothing to reuse.
    bool reuse = true;
    CZuError e = commit.CleanupAndScanForCommitFiles(reuse);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOTDIR)) << e.AsString();
    EXPECT_FALSE(reuse);
}

// The carry-forward copies incremental files to their total names, such as CollectInc1.kxf to
// CollectTot1.kxf. It needs the flag, a type that allows it (2 and 64 here, not 1) and a
// carry-forward job no later than the synthetic full: jobs 3 and 4 or 4 and 4 copy, 5 and 4 do
// not. When a condition fails, the call succeeds and copies nothing.
TEST_F(CommitTest, CarryForwardAfterSynthFull)
{
    struct Case {
        const char* name;
        long type;
        bool flag;
        LONGLONG carryForwardJob;
        LONGLONG synthFullJob;
        bool copies;
    } cases[] = {
        {"flag off", 2, false, 3, 4, false},     {"full type 1", 1, true, 3, 4, false},
        {"after the synth full", 2, true, 5, 4, false}, {"full type 64", 64, true, 3, 4, true},
        {"same job", 2, true, 4, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("CollectInc1.kxf", "inc 1\n");
        Write("CollectInc2.kxf", "inc 2\n");
        Write("CollectTot3.kxf", "tot 3\n");
        Write("restartMapInc", "1 0\n");
        Write("FileExtentrestartFileInc", "4 0\n");
        Write("FileExtentTableInc.dat", "dat");
        Write("FileExtentTableInc.idx", "idx");
        ::mkdir(F("CollectInc9.kxf").c_str(), 0755);
        auto commit = Make(EDirChangeMethod::DIRCHANGE_METHOD_FILE, c.type, c.flag, c.carryForwardJob, c.synthFullJob);
        commit->SetExtentBackup(true);
        ASSERT_FALSE(commit->CarryForwardCollectsForCommittedSynthFull().IsError());
        EXPECT_EQ(c.copies, Exists("CollectTot1.kxf"));
        if (c.copies) {
            EXPECT_EQ("inc 2\n", Read("CollectTot2.kxf"));
            EXPECT_EQ("tot 3\n", Read("CollectTot3.kxf"));
            EXPECT_EQ("1 0\n", Read("restartMapTot"));
            EXPECT_EQ("4 0\n", Read("FileExtentrestartFileTot"));
            EXPECT_EQ("dat", Read("FileExtentTableTot.dat"));
            EXPECT_EQ("idx", Read("FileExtentTableTot.idx"));
            // The sources stay in place: this is a copy, not a rename.
            EXPECT_EQ("inc 1\n", Read("CollectInc1.kxf"));
            // CollectInc9.kxf is a folder here; it matches by name but is passed over without an
            // error.
            EXPECT_FALSE(Exists("CollectTot9.kxf"));
        }
        // The targets are removed because the last two cases both copy: files left by the first
        // would let the second pass without a copy.
        for (const char* name : {"CollectTot1.kxf", "CollectTot2.kxf", "restartMapTot", "FileExtentrestartFileTot",
                                 "FileExtentTableTot.dat", "FileExtentTableTot.idx"})
            ::remove(F(name).c_str());
    }
}

TEST_F(CommitTest, CarryForwardNeedsTheRestartOffsetFileAndBothTableFiles)
{
    Write("CollectInc1.kxf", "inc 1\n");
    Write("FileExtentTableInc.dat", "dat");
    auto commit = Make(EDirChangeMethod::DIRCHANGE_METHOD_FILE, 2, true, 3, 4);
    commit->SetExtentBackup(true);
    CZuError e = commit->CarryForwardCollectsForCommittedSynthFull();
    // The collects are copied before the restart map, so CollectTot1.kxf is already there when the
    // missing map ends the call. After such an error the set of targets is incomplete.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to copy [" + F("restartMapInc") + "] to [" +
                                                   F("restartMapTot") + "], error="));
    EXPECT_EQ("inc 1\n", Read("CollectTot1.kxf"));

    Write("restartMapInc", "1 0\n");
    // The repeated call accepts the CollectTot1.kxf that the first one left. The .dat file has no
    // .idx beside it, so it is not copied, and this is no error.
    ASSERT_FALSE(commit->CarryForwardCollectsForCommittedSynthFull().IsError());
    EXPECT_FALSE(Exists("FileExtentTableTot.dat"));
}

TEST_F(CommitTest, CopiesRenameOnlyTheLastComponent)
{
    // A job-results folder whose own path holds the names being replaced.
    const std::string jr = F("CollectInc_restartMapInc_FileExtentNumColInc");
    // A replacement over the whole path would hit the folder name first and aim the copy at a
    // sibling folder such as CollectTot_restartMapInc_FileExtentNumColInc. The checks on two such
    // folders below show that neither was made.
    ASSERT_EQ(0, ::mkdir(jr.c_str(), 0755));
    zutest::WriteFile(jr + "/CollectInc1.kxf", "inc 1\n");
    zutest::WriteFile(jr + "/restartMapInc", "1 0\n");
    zutest::WriteFile(jr + "/FileExtentNumColInc2.kxf", "ext 2\n");
    zutest::WriteFile(jr + "/FileExtentEligibleNumColInc3.kxf", "elig 3\n");
    ScanCommitJobs commit("cs", kRunningJob, 3, 4, kCommitJob, 2, jr, EDirChangeMethod::DIRCHANGE_METHOD_FILE,
                          jr + "/DC5.kxf", true);
    ASSERT_FALSE(commit.CarryForwardCollectsForCommittedSynthFull().IsError());
    ASSERT_FALSE(commit.RenameFileExtentNumCollects().IsError());
    ASSERT_FALSE(commit.RenameFileExtentEligibleCollects().IsError());
    EXPECT_EQ("inc 1\n", zutest::ReadFile(jr + "/CollectTot1.kxf"));
    EXPECT_EQ("1 0\n", zutest::ReadFile(jr + "/restartMapTot"));
    EXPECT_EQ("ext 2\n", zutest::ReadFile(jr + "/FileExtentNumColTot2.kxf"));
    EXPECT_EQ("elig 3\n", zutest::ReadFile(jr + "/FileExtentEligibleNumColTot3.kxf"));
    EXPECT_FALSE(Exists("CollectTot_restartMapInc_FileExtentNumColInc"));
    EXPECT_FALSE(Exists("CollectInc_restartMapTot_FileExtentNumColInc"));

    std::string name = jr + "/FileExtentEligibleNumColInc4.kxf";
    // Returns the number of replacements and edits the name in place; the second call finds Tot in
    // the name and returns 0.
    EXPECT_EQ(1, commit.ReplaceFileExtentEligiblePrefix(name));
    EXPECT_EQ(jr + "/FileExtentEligibleNumColTot4.kxf", name);
    EXPECT_EQ(0, commit.ReplaceFileExtentEligiblePrefix(name));
    // The folder and the file both hold the prefix; the folder has to stay as it is.
    name = "/FileExtentNumColInc/FileExtentNumColInc5.kxf";
    EXPECT_EQ(1, commit.ReplaceFileExtentNumcolPrefix(name));
    EXPECT_EQ("/FileExtentNumColInc/FileExtentNumColTot5.kxf", name);
}

TEST_F(CommitTest, FileExtentCopyFailureStopsWithTheCopyError)
{
    Write("FileExtentNumColInc2.kxf", "ext 2\n");
    // A non-empty folder in place of the target.
    ::mkdir(F("FileExtentNumColTot2.kxf").c_str(), 0755);
    Write("FileExtentNumColTot2.kxf/x", "x");
    auto commit = Make();
    // Unlike a failed delete in the clean-up, a failed copy is returned to the caller, with both
    // full paths in its text.
    CZuError e = commit->RenameFileExtentNumCollects();
    ASSERT_TRUE(e.IsError());
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to copy [" + F("FileExtentNumColInc2.kxf") + "] to [" +
                                                   F("FileExtentNumColTot2.kxf") + "], error="));
}
