// The browse handler and EnumerateDifferences over real flat files: the
// handler's state, the checks before anything is opened, the end-to-end
// differences of an index's TrueUp DirChange against a scan's Comparison
// DirChange, and how the caller's answers, errors and aborts end the walk.
#include "TrueUpTestSupport.h"

#include "foundation/FXPath.h"
#include "foundation/FaultInjection.h"
#include "trueup/TrueUpBrowseHandler.h"
#include "trueup/TrueUpBrowseHandlerPrivate.h"

using tutest::CRecordingDifferences;
using tutest::SRecord;
using tutest::WriteDirChange;

namespace {

// An abort check with a fixed answer, so a test can have the walk aborted from its very first
// question.
struct CFlag : CAbortOperationCheck {
    explicit CFlag(bool a) : aborted(a) {}
    bool IsAborted() override { return aborted; }
    bool aborted;
};

// The numbers all differ, so arguments that change places can be told apart. The method decides
// whether the file names or the container names are used.
CTrueUpBrowseHandler Handler(EDirChangeMethod::ENUM method)
{
    return CTrueUpBrowseHandler(11, 22, 33, 44, 55, 66, "caller", "client", 9, method);
}

// Builds a record from the fields that most cases vary. ci stays -1 unless a case sets it, and
// appears as "ci=-1" in the expected lines.
SRecord R(long long lwt, long long ctime, unsigned long long size, int ci = -1)
{
    SRecord r;
    r.lwt = lwt;
    r.ctime = ctime;
    r.size = size;
    r.ci = ci;
    return r;
}

// The expected lines compare the reason texts, such as "TrueUp(New)", so the tests run with this
// option switched on.
CTrueUpCompareOptionsPtr Reasons()
{
    CTrueUpCompareOptionsPtr options = boost::make_shared<CTrueUpCompareOptions>();
    options->m_bAddDecisionPointInformation = true;
    return options;
}

class CompareTest : public ::testing::Test {
protected:
    // A file-method handler over the two files as written.
    CZuError Enumerate(const std::vector<std::pair<std::string, SRecord>>& trueUp,
                       const std::vector<std::pair<std::string, SRecord>>& comparison,
                       const CAbortOperationCheckPtr& abortCheck = CAbortOperationCheckPtr())
    {
        // Both files are written afresh and a new handler is made on every call, so a test can
        // describe its whole input in the arguments.
        WriteDirChange(trueUpFile, trueUp);
        WriteDirChange(comparisonFile, comparison);
        CTrueUpBrowseHandler handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
        EXPECT_FALSE(handler.SetTrueUpDirChangeFileName(trueUpFile).IsError());
        EXPECT_FALSE(handler.SetComparisonDirChangeFileName(comparisonFile).IsError());
        // The differences object belongs to the fixture and not to this call, so a test that
        // enumerates more than once adds to the same list.
        return handler.EnumerateDifferences(Reasons(), differences, abortCheck);
    }

    // Must stay the first member: members are initialised in the order they are declared, and both
    // file names are built from this folder.
    zutest::CTempDir dir;
    const std::string trueUpFile = dir.File("TrueUpDirChange.kxf");
    const std::string comparisonFile = dir.File("ComparisonDirChange.kxf");
    boost::shared_ptr<CRecordingDifferences> differences = boost::make_shared<CRecordingDifferences>();
};

} // namespace

TEST(TrueUpBrowseHandler, StateBeforeAndAfterTheSetters)
{
    CTrueUpBrowseHandler handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
    EXPECT_EQ(handler.GetTrueUpDirChangeFileName(), "");
    EXPECT_EQ(handler.GetTrueUpDirChangeContainerName(), "");
    EXPECT_EQ(handler.GetScanJobType(), EScanJobType::INVALID_TYPE);
    EXPECT_FALSE(handler.IsQueryIndexSet());
    EXPECT_FALSE(handler.IsSnapTape());

    EXPECT_FALSE(handler.SetTrueUpDirChangeFileName("/first").IsError());
    // A later name replaces the earlier one; the getter below must give "/second".
    EXPECT_FALSE(handler.SetTrueUpDirChangeFileName("/second").IsError());
    // The setters take an empty name without complaint. Missing names are refused later, by
    // EnumerateDifferences.
    EXPECT_FALSE(handler.SetTrueUpDirChangeContainerName("").IsError());
    EXPECT_EQ(handler.GetTrueUpDirChangeFileName(), "/second");
    EXPECT_EQ(handler.GetTrueUpDirChangeContainerName(), "");
    handler.SetScanJobType(EScanJobType::SNAP_BACKUP);
    handler.SetQueryIndexFlag(true);
    handler.SetSnapTape(true);
    EXPECT_EQ(handler.GetScanJobType(), EScanJobType::SNAP_BACKUP);
    EXPECT_TRUE(handler.IsQueryIndexSet());
    EXPECT_TRUE(handler.IsSnapTape());

    // Starts with text in it, so the check shows the call clearing the output and not just leaving
    // it alone.
    std::string guid = "left over";
    EXPECT_FALSE(handler.GetComponentGUID("any", guid).IsError());
    EXPECT_EQ(guid, "");
}

TEST(TrueUpBrowseHandler, ThePrivatePartAnswersWithTheLatestAbortCheck)
{
    // Pins the order of the constructor's arguments: the first number is the subclient, the third
    // the application type and the last the caller number.
    CTrueUpBrowseHandlerPrivate state(11, 22, 33, 44, 55, 66, "caller", "client", 9,
                                      EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    EXPECT_EQ(state.m_nSubclientId, 11u);
    EXPECT_EQ(state.m_nAppTypeId, 33u);
    EXPECT_EQ(state.m_strCallerString, "caller");
    EXPECT_EQ(state.m_strClientName, "client");
    EXPECT_EQ(state.m_nCallerNumber, 9);
    EXPECT_TRUE(state.GetDirChangeMethod().IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER));
    // With no abort check set, the answer is "not aborted" rather than an error.
    EXPECT_FALSE(state.IsAborted());
    state.SetAbortOperation(boost::make_shared<CFlag>(true));
    EXPECT_TRUE(state.IsAborted());
    state.SetAbortOperation(boost::make_shared<CFlag>(false));
    EXPECT_FALSE(state.IsAborted());
    // A null check takes the place of the earlier one and means "not aborted" again, so a handler
    // can be used once more without a check.
    state.SetAbortOperation(CAbortOperationCheckPtr());
    EXPECT_FALSE(state.IsAborted());
}

TEST_F(CompareTest, ChecksBeforeAnythingIsOpened)
{
    // Empty files are enough here: they pass the existence checks, and comparing them finds no
    // differences.
    zutest::WriteFile(trueUpFile, "");
    zutest::WriteFile(comparisonFile, "");
    const std::string missing = dir.File("missing.kxf");
    struct Case {
        const char* name;
        EDirChangeMethod::ENUM method;
        std::string trueUp;
        std::string comparison;
        const char* message; // "" for success
    };
    // Each failing case spoils one of the two names and leaves the other good, so the message
    // shows which check refused it. An unset name and a name with no file behind it give different
    // messages, though both carry code 87.
    const Case cases[] = {
        {"method 0 needs no names", EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED, "", "", ""},
        {"files: no TrueUp name", EDirChangeMethod::DIRCHANGE_METHOD_FILE, "", comparisonFile,
         "TrueUp DirChange file name not configured"},
        {"files: TrueUp missing", EDirChangeMethod::DIRCHANGE_METHOD_FILE, missing, comparisonFile,
         "TrueUp DirChange file does not exist, FileName=["},
        {"files: no Comparison name", EDirChangeMethod::DIRCHANGE_METHOD_FILE, trueUpFile, "",
         "Comparison DirChange file name not configured"},
        {"files: Comparison missing", EDirChangeMethod::DIRCHANGE_METHOD_FILE, trueUpFile, missing,
         "Comparison DirChange file does not exist, FileName=["},
        {"files: a folder is no file", EDirChangeMethod::DIRCHANGE_METHOD_FILE, trueUpFile, dir.Path(),
         "Comparison DirChange file does not exist, FileName=["},
        {"files: both present, the container names unset", EDirChangeMethod::DIRCHANGE_METHOD_FILE, trueUpFile,
         comparisonFile, ""},
        {"containers: no TrueUp name", EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, "", comparisonFile,
         "TrueUp DirChange container name not configured"},
        {"containers: TrueUp missing", EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, missing, comparisonFile,
         "TrueUp DirChange container does not exist, FileName=["},
        {"containers: no Comparison name", EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, trueUpFile, "",
         "Comparison DirChange container name not configured"},
        {"containers: Comparison missing", EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, trueUpFile, missing,
         "Comparison DirChange container does not exist, FileName=["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrueUpBrowseHandler handler = Handler(c.method);
        // Each method reads only its own pair of names.
        const bool containers = c.method == EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER;
        EXPECT_FALSE((containers ? handler.SetTrueUpDirChangeContainerName(c.trueUp)
                                 : handler.SetTrueUpDirChangeFileName(c.trueUp)).IsError());
        EXPECT_FALSE((containers ? handler.SetComparisonDirChangeContainerName(c.comparison)
                                 : handler.SetComparisonDirChangeFileName(c.comparison)).IsError());
        CZuError e = handler.EnumerateDifferences(Reasons(), differences, CAbortOperationCheckPtr());
        if (*c.message == '\0') {
            EXPECT_FALSE(e.IsError()) << e.AsString();
            continue;
        }
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        // Matched as a part of the text, because the message goes on with the path of the
        // temporary folder after "FileName=[".
        EXPECT_NE(e.AsString().find(c.message), std::string::npos) << e.AsString();
    }
    // The recorder is shared by all the cases, so one check at the end covers them: no case may
    // report a difference.
    EXPECT_EQ(differences->Text(), "");
    EXPECT_FALSE(FXFile::DoesFileExist(missing)) << "a missing Comparison file is not created";
}

TEST_F(CompareTest, NullOptionsOrCallbackAreRefused)
{
    // A folder line ends in "/" and its entries follow on lines that begin with a tab. The two
    // files name different entries, so they do not describe the same tree.
    zutest::WriteFile(trueUpFile, "/a/\n\tx|<SIZE>1\n");
    zutest::WriteFile(comparisonFile, "/a/\n\ty|<SIZE>1\n");
    for (EDirChangeMethod::ENUM method :
         {EDirChangeMethod::DIRCHANGE_METHOD_FILE, EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER}) {
        CTrueUpBrowseHandler handler = Handler(method);
        EXPECT_FALSE(handler.SetTrueUpDirChangeFileName(trueUpFile).IsError());
        EXPECT_FALSE(handler.SetComparisonDirChangeFileName(comparisonFile).IsError());
        EXPECT_TRUE(FXErrorUtil::IsWin32(
            handler.EnumerateDifferences(CTrueUpCompareOptionsPtr(), differences, CAbortOperationCheckPtr()), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(
            handler.EnumerateDifferences(Reasons(), CTrueUpDifferenceCallbackPtr(), CAbortOperationCheckPtr()), 87));
    }
    // With this method the call returns success without using the options or the callback, so null
    // is accepted for both.
    EXPECT_FALSE(Handler(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED)
                     .EnumerateDifferences(CTrueUpCompareOptionsPtr(), CTrueUpDifferenceCallbackPtr(),
                                           CAbortOperationCheckPtr())
                     .IsError())
        << "method 0 touches neither";
}

TEST_F(CompareTest, EndToEndOverRealFiles)
{
    // Present in the comparison alone, which would normally make it new, but the scf mark keeps it
    // out of the expected list.
    SRecord subclientFile = R(900, 900, 5);
    subclientFile.scf = true;
    // Same values as the one above, with the added mark instead; this one is not reported as new
    // either.
    SRecord addedToCollect = R(900, 900, 5);
    addedToCollect.added = true;
    // Times and size equal the TrueUp record, so the stub mark is the one thing that can make it a
    // change.
    SRecord stubNow = R(100, 500, 10);
    stubNow.stub = true;
    // The ctime moves from 500 to 600 while size and modified time stay, and the acl mark makes
    // the report an acl change.
    SRecord aclOnly = R(100, 600, 10);
    aclOnly.acl = true;
    // The index side. An entry missing from the comparison is a deletion, and when its whole
    // folder is missing the folder is reported in its place, as with "/data/old", which held two
    // files.
    const std::vector<std::pair<std::string, SRecord>> trueUp = {
        {"/data/same", R(100, 500, 10)},
        {"/data/bigger", R(100, 500, 10)},
        {"/data/older", R(200, 500, 10)},
        {"/data/newer", R(100, 500, 10)},
        {"/data/acl", R(100, 500, 10)},
        {"/data/stub", R(100, 500, 10)},
        {"/data/gone", R(100, 500, 10)},
        {"/data/Inbox.pst", R(100, 500, 10)},
        {"/data/old/a", R(1, 2, 3)},
        {"/data/old/b", R(1, 2, 3)},
        {"/data/sub/kept", R(1, 2, 3)},
        {"/[System State]/x", R(1, 2, 3)},
    };
    // The scan side. "/data/Inbox.pst" grows from 10 to 99 and is still not reported.
    // "/data/sub/added" is new in a folder both sides know, whereas "/fresh", a folder found on
    // this side alone, brings no report for its file.
    const std::vector<std::pair<std::string, SRecord>> comparison = {
        {"/data/same", R(100, 500, 10)},
        {"/data/bigger", R(100, 600, 20, 2)},
        {"/data/older", R(100, 500, 10)},
        {"/data/newer", R(300, 500, 10)},
        {"/data/acl", aclOnly},
        {"/data/stub", stubNow},
        {"/data/Inbox.pst", R(100, 500, 99)},
        {"/data/new", R(7, 8, 9, 1)},
        {"/data/scanned", subclientFile},
        {"/data/collected", addedToCollect},
        {"/data/sub/kept", R(1, 2, 3)},
        {"/data/sub/added", R(1, 2, 4)},
        {"/fresh/one", R(1, 2, 3)},
    };
    CZuError e = Enumerate(trueUp, comparison);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    const std::string trueUpBytes = zutest::ReadFile(trueUpFile);
    const std::string comparisonBytes = zutest::ReadFile(comparisonFile);
    // Reports come folder by folder in path order, with names sorted inside each: "/[System
    // State]" is first because "[" sorts before "d". Changed and new lines show size and ci from
    // the comparison, 20 and 2 for "/data/bigger", while deleted ones show 0 for both.
    // "/data/bigger" has two reasons, size before change time. A later modified time, 300 after
    // 100, is reported with an empty reason; an earlier one, 100 after 200, is spelled out.
    const std::vector<std::string> expected = {
        // Only a path that begins with the system-state name is passed over.
        "Deleted /[System State] size=0 ci=0 folder TrueUp(Delete)",
        "Changed /data/acl size=10 ci=-1 acl TrueUp([tsCurrentChangeTime != tsPreviousChangeTime] [600 != 500])",
        "Changed /data/bigger size=20 ci=2 TrueUp([CurrentSize != PreviousSize] [20 != 10], "
        "[tsCurrentChangeTime != tsPreviousChangeTime] [600 != 500])",
        "Deleted /data/gone size=0 ci=0 TrueUp(Delete)",
        "New /data/new size=9 ci=1 TrueUp(New)",
        "Changed /data/newer size=10 ci=-1 TrueUp()",
        "Changed /data/older size=10 ci=-1 TrueUp([CurrentModifiedTime != PreviousModifiedTime] [100 < 200])",
        "Changed /data/stub size=10 ci=-1 TrueUp([bPrevStub != bCurStub] [0 != 1])",
        "Deleted /data/old size=0 ci=0 folder TrueUp(Delete)",
        "New /data/sub/added size=4 ci=-1 TrueUp(New)",
    };
    EXPECT_EQ(differences->lines, expected);
    EXPECT_EQ(zutest::ReadFile(trueUpFile), trueUpBytes);
    EXPECT_EQ(zutest::ReadFile(comparisonFile), comparisonBytes) << "the comparison changes neither file";
}

TEST_F(CompareTest, ADeletedFolderIsOneDifference)
{
    std::vector<std::pair<std::string, SRecord>> trueUp;
    // Zero-padded to four digits, so the names are in sorted order as they are written, f0000 to
    // f0999.
    for (int i = 0; i < 1000; ++i) trueUp.push_back({FXString::Format("/data/old/f%04d", i), R(1, 2, 3)});
    // Keeps "/data" present on both sides, so that "/data/old" is the folder that has gone.
    trueUp.push_back({"/data/kept", R(1, 2, 3)});
    CZuError e = Enumerate(trueUp, {{"/data/kept", R(1, 2, 3)}});
    ASSERT_FALSE(e.IsError()) << e.AsString();
    // One line stands for all 1000 files; no file below a deleted folder is reported by itself.
    EXPECT_EQ(differences->Text(), "Deleted /data/old size=0 ci=0 folder TrueUp(Delete)");
}

TEST_F(CompareTest, AnAnswerOf50SwitchesThatReportOff)
{
    // Tells the recorder which kind of report to answer with the switch-off value.
    differences->drop = {"New"};
    CZuError e = Enumerate({{"/a/x", R(1, 2, 3)}, {"/b/x", R(1, 2, 3)}},
                           {{"/a/n1", R(1, 2, 3)}, {"/a/n2", R(1, 2, 3)}, {"/a/x", R(1, 2, 3)},
                            {"/b/n3", R(1, 2, 3)}, {"/b/x", R(1, 2, 30)}});
    EXPECT_FALSE(e.IsError()) << e.AsString();
    // "/a/n1" is recorded because the answer is given to that very call. After it "/a/n2" is left
    // out, and so is "/b/n3" in the next folder, while changes are still reported: the switch is
    // per kind and lasts for the whole walk.
    EXPECT_EQ(differences->Text(), "New /a/n1 size=3 ci=-1 TrueUp(New); "
                                   "Changed /b/x size=30 ci=-1 TrueUp([CurrentSize != PreviousSize] [30 != 3])");
}

TEST_F(CompareTest, TheCallersErrorStopsTheWalk)
{
    // The recorder returns an error on the first report of this kind.
    differences->fail = "Deleted";
    CZuError e = Enumerate({{"/a/x", R(1, 2, 3)}, {"/b/y", R(1, 2, 3)}}, {{"/c/z", R(1, 2, 3)}});
    // The callback's own code and text come back to the caller of EnumerateDifferences and are not
    // replaced by a general failure.
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5)) << e.AsString();
    EXPECT_NE(e.AsString().find("refused by the test"), std::string::npos) << e.AsString();
    // The deletion of "/b" would have come next, so its absence shows that the walk stopped at
    // once.
    EXPECT_EQ(differences->Text(), "Deleted /a size=0 ci=0 folder TrueUp(Delete)") << "nothing after the error";
}

TEST_F(CompareTest, AnAbortEndsTheWalkBeforeTheFirstReport)
{
    // The inputs differ, so a walk that ran would report "/a" as deleted. The abort is already set
    // at the start and ends the call with 995, the Win32 code for an aborted operation, so a
    // cut-off walk is not taken for a complete one.
    CZuError e = Enumerate({{"/a/x", R(1, 2, 3)}}, {{"/b/y", R(1, 2, 3)}}, boost::make_shared<CFlag>(true));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 995)) << e.AsString();
    EXPECT_EQ(differences->Text(), "");
}

TEST_F(CompareTest, WhatCannotBeAllocatedOrLoaded)
{
    // Both files have the same content, so the successful run at the end adds nothing to the
    // differences.
    zutest::WriteFile(trueUpFile, "/a/\n\tx\n");
    zutest::WriteFile(comparisonFile, "/a/\n\tx\n");
    CTrueUpBrowseHandler handler = Handler(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
    EXPECT_FALSE(handler.SetTrueUpDirChangeFileName(trueUpFile).IsError());
    EXPECT_FALSE(handler.SetComparisonDirChangeFileName(comparisonFile).IsError());
    // The index, then the parser; the third allocation is the loader's first
    // folder of the TrueUp file.
    const std::pair<int, const char*> cases[] = {{0, ""}, {1, ""}, {2, "LoadFromPreviousBackingFile failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The argument is the number of allocations that still succeed: 0 makes the first one
        // fail, 2 makes the third one fail. Another allocation added before these would shift the
        // cases.
        FXFaultInjection::FailAllocationAfter(c.first);
        CZuError e = handler.EnumerateDifferences(Reasons(), differences, CAbortOperationCheckPtr());
        // Has to come before the checks, which may allocate themselves and must not run into the
        // injected failure.
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
        EXPECT_NE(e.AsString().find(c.second), std::string::npos) << e.AsString();
    }
    EXPECT_EQ(differences->Text(), "");
    // The same handler is used again after three failed runs. A failure part-way must not leave
    // state behind that spoils the next call.
    EXPECT_FALSE(handler.EnumerateDifferences(Reasons(), differences, CAbortOperationCheckPtr()).IsError());
}
