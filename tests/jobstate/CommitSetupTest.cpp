// Names of a commit, the restart-offset files and the restart string.
#include "CommitTesting.h"

#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "jobclient/JobManagerWorld.h"

#include <sys/stat.h>

using namespace committest;

// Types 1, 64, 128 and 16384 count as full and select the "Tot" names; the other listed types, 0
// included, fall to "Inc". The case is proved through a whole commit, because lines reach the
// commit file only if the offset files and collects of the right word were opened.
TEST_F(CommitTest, NamesFollowTheCommittedJobsType)
{
    struct Case {
        long type;
        const char* word; // "Tot" or "Inc"
    } cases[] = {{1, "Tot"}, {64, "Tot"}, {128, "Tot"}, {16384, "Tot"}, {2, "Inc"}, {0, "Inc"}, {4, "Inc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Job 17 differs from the fixture's commit job, so the expected names can only come from
        // this argument, and the restart string below must be set for 17 too.
        ScanCommitJobs commit("cs", kRunningJob, 0, 0, 17, c.type, J(), EDirChangeMethod::DIRCHANGE_METHOD_FILE,
                              F("DC5.kxf"), false);
        EXPECT_EQ(std::string(c.word) == "Tot", commit.IsCommitJobTypeFull());
        EXPECT_EQ(F("Commit_J17_Collect.kxf"), commit.GetCommitFileName());
        EXPECT_EQ(F("Commit_J17_DirChange.kxf"), commit.GetCommitDirChangeFileName());
        // The restart-offset file and the collect files follow the type.
        Write(std::string("restartMap") + c.word, "3 0\n");
        Write(std::string("Collect") + c.word + "3.kxf", "??? /a\n");
        Write(std::string("FileExtentrestartFile") + c.word, "4 0\n");
        Write(std::string("FileExtentNumCol") + c.word + "4.kxf", "??? /b|<FEI>0\n");
        // Must come before CreateCommitFile: without it the FileExtent offset file is not read and
        // the "/b" line would be missing.
        commit.SetExtentBackup(true);
        CJobManagerWorld::Get().SetRestartString(17, "-o 3|0");
        ASSERT_FALSE(commit.CreateCommitFile().IsError());
        EXPECT_EQ("??? /a\n??? /b|<FEI>1\n", zutest::ReadFile(commit.GetCommitFileName()));
        // An existing commit set is reused unread, and the expected text is the same for each
        // case, so a leftover file would let the next case pass without opening its own files.
        ASSERT_EQ(0, ::remove(commit.GetCommitFileName().c_str()));
    }
}

// Suffixes match without regard to case, and a name with no known suffix, such as "DC7.txt", stays
// as it is. The derived name is checked indirectly, by which file's content ends up in the
// commit's copy.
TEST_F(CommitTest, ContainerNameReplacesTheRightmostKnownSuffixOfTheLastComponent)
{
    struct Case {
        const char* file;
        const char* container;
    } cases[] = {
        {"DCTot.kxf", "DirChangeFull.db"},
        {"dcinc.KXF", "DirChangeIncremental.db"},
        {"DCTmp.kxf", "DirChangePending.db"},
        {"DC7.kxf", "DC7.db"},
        {"DC7.txt", "DC7.txt"},
        // A folder that happens to carry a known name is not renamed.
        {"DCTmp.kxf.d/DC7.kxf", "DCTmp.kxf.d/DC7.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScanCommitJobs commit("cs", kRunningJob, 0, 0, kCommitJob, 2, J(), EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER,
                              F(c.file), false);
        // The container name is seen where the commit copies it from.
        ::mkdir(F("DCTmp.kxf.d").c_str(), 0755);
        Write(c.container, "container of " + std::string(c.file));
        // The offset file has to exist, but may be empty: no collects are listed, the commit file
        // comes out empty and the directory change is still copied.
        Write("restartMapInc", "");
        CJobManagerWorld::Get().SetRestartString(kCommitJob, "x");
        ASSERT_FALSE(commit.CreateCommitFile().IsError());
        EXPECT_EQ("container of " + std::string(c.file), Read("Commit_J5_DirChange.db"));
        ASSERT_EQ(0, ::remove(F(c.container).c_str()));
        ASSERT_EQ(0, ::remove(F("Commit_J5_Collect.kxf").c_str()));
    }
}

// The written value is not the stored one: -1 becomes -999 (done) and 0 becomes -1 (not started),
// while others such as 1234 or -5 stay. "6-5" needs no blank between id and offset, text after the
// offset is ignored, and lines without two numbers are skipped.
TEST_F(CommitTest, RestartOffsetFilesMapTheirOffsets)
{
    auto commit = Make();
    Write("restartMapInc", "3 -1\n4 0\n5 1234\n6-5\n  7\t100 tail\n8\n\nsome words\n3 77\n");
    CZuError e;
    // No "-o " in the restart string: the table is what the files gave; the
    // first record of an id wins.
    EXPECT_EQ("3=-999 4=-1 5=1234 6=-5 7=100", RestartTable(*commit, "nothing to correct", e));
    EXPECT_FALSE(e.IsError());
}

// Id 7 is in both files and keeps 100, not 200: restartMapInc takes precedence and the extent file
// only adds ids it lacks, here 8.
TEST_F(CommitTest, FileExtentRestartFileIsReadOnlyUnderExtentBackup)
{
    Write("restartMapInc", "7 100\n");
    Write("FileExtentrestartFileInc", "7 200\n8 300\n");
    CZuError e;
    auto plain = Make();
    EXPECT_EQ("7=100", RestartTable(*plain, "x", e));
    auto extent = Make();
    extent->SetExtentBackup(true);
    EXPECT_EQ("7=100 8=300", RestartTable(*extent, "x", e));
    EXPECT_FALSE(e.IsError());
}

TEST_F(CommitTest, RestartOffsetFileMissingOrUnreadableIsAnError)
{
    CZuError e;
    auto missing = Make();
    RestartTable(*missing, "x", e);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();

    // A folder opens for reading but every read fails: that is no empty file.
    ASSERT_EQ(0, ::mkdir(F("restartMapInc").c_str(), 0755));
    auto unreadable = Make();
    RestartTable(*unreadable, "x", e);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
}

// The string only corrects ids already in the table, so 99 adds nothing. Ids take C prefixes: 0x10
// is 16 and 010 is 8. An offset of 0 is stored as 0, unlike a 0 from the file, and -1 again
// becomes -999. Items are split at "@", and a colon ends the string, so a "-o " after it is not
// seen.
TEST_F(CommitTest, RestartStringCorrectsListedCollects)
{
    struct Case {
        const char* restart;
        const char* table;
    } cases[] = {
        {"-o 5|-1", "5=-999 8=-1 16=-1"},
        {"-o 5|0", "5=0 8=-1 16=-1"},
        {"-o 0x10|20", "5=-1 8=-1 16=20"},
        {"-o 010|20", "5=-1 8=20 16=-1"},
        {"-o 99|500", "5=-1 8=-1 16=-1"},
        {"lead -o 5|10 -o 8|20", "5=10 8=20 16=-1"},
        {"-o 5|1@ 8|2 \t@16|3|extra", "5=1 8=2 16=3"},
        {"-o 5|12 -x", "5=12 8=-1 16=-1"},
        {"-o 5|10:-o 8|20", "5=10 8=-1 16=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restart);
        // Zeros load as -1, so an id still showing -1 was not touched by the string.
        Write("restartMapInc", "5 0\n8 0\n16 0\n");
        auto commit = Make();
        CZuError e;
        EXPECT_EQ(c.table, RestartTable(*commit, c.restart, e));
        EXPECT_FALSE(e.IsError()) << e.AsString();
    }
}

// Items count from 0: "8|7" is item 0 and parses, "5" has no "|" and fails as item 1.
TEST_F(CommitTest, RestartItemWithoutOffsetFailsTheParse)
{
    Write("restartMapInc", "5 0\n8 0\n");
    auto commit = Make();
    CZuError e;
    RestartTable(*commit, "-o 8|7@5", e);
    ASSERT_TRUE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_NE(std::string::npos, e.AsString().find("SearchString=[8|7@5], Item=[1]")) << e.AsString();

    // The commit stops and says which restart string failed.
    CJobManagerWorld::Get().SetRestartString(kCommitJob, "-o 5 :tail");
    // The message quotes the string as cut at the colon, with its trailing blank kept.
    e = commit->CreateCommitFile();
    ASSERT_TRUE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to parse restart string, RestartString=[-o 5 ]"))
        << e.AsString();
    EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
}

TEST_F(CommitTest, RestartStringFromTheJobManager)
{
    auto commit = Make();
    CZuError e = commit->GetRestartString();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to get the restart string for the committed job, CommitJobId=[5]"));

    CJobManagerWorld::Get().SetRestartString(kCommitJob, "");
    e = commit->GetRestartString();
    EXPECT_NE(std::string::npos, e.AsString().find("Restart string is empty for the committed job, CommitJobId=[5]"));

    // Comes last so that the first two calls get past the client's initialisation. The third stops
    // there, hence three initialisations but only two requests for the string.
    CJobManagerWorld::Get().FailJobClientInit(kCommitJob);
    e = commit->GetRestartString();
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to Init Job Client for committed job, CommitJobId=[5]"));
    EXPECT_EQ("cs.example", CJobManagerWorld::Get().LastServerName());
    EXPECT_EQ(3, CJobManagerWorld::Get().CallCount(CJobManagerWorld::CallJobClientInit, kCommitJob));
    EXPECT_EQ(2, CJobManagerWorld::Get().CallCount(CJobManagerWorld::CallGetRestartString, kCommitJob));
}

// One commit object serves both calls, so the platform type must be worked out anew on each
// GetRestartString, not fixed at construction.
TEST_F(CommitTest, JobClientPlatformTypeFollowsTheInstalledPlatforms)
{
    CJobManagerWorld::Get().SetRestartString(kCommitJob, "-o 1|0");
    auto commit = Make();
    ASSERT_FALSE(commit->GetRestartString().IsError());
    EXPECT_EQ(4, CJobManagerWorld::Get().LastPlatformType());
    zutest::CScopedSettings settings;
    settings.Set("Platforms", "KXPI_Brantle", "0").Set("Platforms", "KXPI_Zeverodor", "1");
    ASSERT_FALSE(commit->GetRestartString().IsError());
    EXPECT_EQ(1, CJobManagerWorld::Get().LastPlatformType());
}
