// The flat comparison callback and the qualification rules, called as the
// flat-file index's walk calls them: which entries become differences, with
// which fields and reasons, and what happens to the caller's errors.
#include "TrueUpTestSupport.h"

#include "dirchange/DirChangeItemDataImpl.h"
#include "trueup/TrueUpDirChangeCompareCallback.h"

using tutest::CRecordingDifferences;
using tutest::Make;
using tutest::SRecord;

namespace {

// These defaults turn the reasons on, unlike CTrueUpCompareOptions, whose own defaults are all
// false. Most expected reports therefore carry a TrueUp part without asking for it.
struct SOptions {
    bool reasons = true;
    bool skipSize = false;
    bool skipChangeTime = false;
    bool skipModifiedTime = false;
    bool skipStubs = false;
};

CTrueUpCompareOptionsPtr Options(const SOptions& o)
{
    CTrueUpCompareOptionsPtr options = boost::make_shared<CTrueUpCompareOptions>();
    options->m_bAddDecisionPointInformation = o.reasons;
    options->m_bSkipSizeCheck = o.skipSize;
    options->m_bSkipChangeTimeCheck = o.skipChangeTime;
    options->m_bSkipModifiedTimeCheck = o.skipModifiedTime;
    options->m_bSkipAllChecksForStub = o.skipStubs;
    return options;
}

// The other fields keep the defaults of SRecord. That is why reports built from a bare R show a
// collect field of -1.
SRecord R(long long lwt, long long ctime, unsigned long long size)
{
    SRecord r;
    r.lwt = lwt;
    r.ctime = ctime;
    r.size = size;
    return r;
}

// All four fields are overwritten on each call, including the two with default arguments. Wrapping
// one With in another would reset added and ci unless they are passed again.
SRecord With(SRecord r, bool stub, bool acl, bool added = false, int ci = -1)
{
    r.stub = stub;
    r.acl = acl;
    r.added = added;
    r.ci = ci;
    return r;
}

// Each callback made here reports into the one shared recorder, so a test either clears its lines
// between steps or expects the joined text of several calls.
class RulesTest : public ::testing::Test {
protected:
    CTrueUpDirChangeCompareCallback Callback(const SOptions& o = SOptions())
    {
        // The abort check is left null, which the callback accepts.
        return CTrueUpDirChangeCompareCallback(differences, CAbortOperationCheckPtr(), Options(o));
    }
    std::string Both(const std::string& path, const FVBasePtr& previous, const FVBasePtr& current,
                     const SOptions& o = SOptions())
    {
        // The recorder outlives a single comparison. Without this, the report of an earlier case
        // would be joined to the next one.
        differences->lines.clear();
        // A new callback for each call means that no state can pass from one case to another. An
        // error fails the test here, so an empty result means that the pair did not qualify and
        // not that the call broke.
        CZuError e = Callback(o).OnInBothIndexes(path, "", "", previous, current);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return differences->Text();
    }

    boost::shared_ptr<CRecordingDifferences> differences = boost::make_shared<CRecordingDifferences>();
};

} // namespace

TEST_F(RulesTest, ItemsInBothTable)
{
    SOptions off;
    off.reasons = false;
    SOptions stubsSkipped;
    stubsSkipped.skipStubs = true;
    SOptions allSkipped;
    // With these three skipped, the stub check is the one comparison in the table that can still
    // qualify a pair, which two of the cases below use.
    allSkipped.skipSize = allSkipped.skipChangeTime = allSkipped.skipModifiedTime = true;
    SOptions modifiedSkipped;
    modifiedSkipped.skipModifiedTime = true;
    struct Case {
        const char* name;
        SRecord previous;
        SRecord current;
        SOptions options;
        const char* report;
    };
    // In the first case the size goes from 100 to 200 and the change time from 500 to 600, so both
    // parts appear, size first. Its current record is marked ACL-only, yet the report has no acl,
    // because a size change clears the mark. A stub change clears it too, as the case "no longer a
    // stub" shows. The reason lists what differs, not what qualified: a size of 0 does not qualify
    // alone, but is still printed once the change time does.
    const Case cases[] = {
        {"size and change time: the worked example", R(10, 500, 100), With(R(10, 600, 200), false, true, false, 4),
         SOptions(),
         "Changed /d/f size=200 ci=4 TrueUp([CurrentSize != PreviousSize] [200 != 100], "
         "[tsCurrentChangeTime != tsPreviousChangeTime] [600 != 500])"},
        {"nothing differs", R(10, 500, 100), R(10, 500, 100), SOptions(), ""},
        {"a current size of 0 alone does not qualify", R(10, 500, 100), R(10, 500, 0), SOptions(), ""},
        {"a current size of 0 still shows in the reason", R(10, 500, 100), R(10, 600, 0), SOptions(),
         "Changed /d/f size=0 ci=-1 TrueUp([CurrentSize != PreviousSize] [0 != 100], "
         "[tsCurrentChangeTime != tsPreviousChangeTime] [600 != 500])"},
        {"a previous change time of 0 does not qualify", R(10, 0, 100), R(10, 500, 100), SOptions(), ""},
        {"a later modified time qualifies with no reason part", R(400, 500, 100), R(500, 500, 100), SOptions(),
         "Changed /d/f size=100 ci=-1 TrueUp()"},
        {"an earlier modified time names itself", R(500, 500, 100), R(400, 500, 100), SOptions(),
         "Changed /d/f size=100 ci=-1 TrueUp([CurrentModifiedTime != PreviousModifiedTime] [400 < 500])"},
        {"a skipped check leaves its part out", R(500, 500, 100), R(400, 500, 200), modifiedSkipped,
         "Changed /d/f size=200 ci=-1 TrueUp([CurrentSize != PreviousSize] [200 != 100])"},
        {"only the change time: ACL-only survives", R(10, 500, 100), With(R(10, 600, 100), false, true), SOptions(),
         "Changed /d/f size=100 ci=-1 acl TrueUp([tsCurrentChangeTime != tsPreviousChangeTime] [600 != 500])"},
        {"a size change clears ACL-only", R(10, 500, 100), With(R(10, 600, 200), false, true), off,
         "Changed /d/f size=200 ci=-1"},
        {"a stub now, stubs skipped", R(10, 500, 100), With(R(10, 500, 100), true, false), stubsSkipped, ""},
        {"a stub now, stubs compared", R(10, 500, 100), With(R(10, 500, 100), true, false), SOptions(),
         "Changed /d/f size=100 ci=-1 TrueUp([bPrevStub != bCurStub] [0 != 1])"},
        {"no longer a stub", With(R(10, 500, 100), true, false), With(R(10, 500, 100), false, true), SOptions(),
         "Changed /d/f size=100 ci=-1 TrueUp([bPrevStub != bCurStub] [1 != 0])"},
        {"all three checks skipped", R(1, 2, 3), R(4, 5, 6), allSkipped, ""},
        {"all three skipped, the stub check still holds", R(1, 2, 3), With(R(4, 5, 6), true, false), allSkipped,
         "Changed /d/f size=6 ci=-1 TrueUp([bPrevStub != bCurStub] [0 != 1])"},
        {"already added to the collect", R(1, 2, 3), With(R(4, 5, 6), false, false, true), SOptions(), ""},
        {"no reasons asked for", R(500, 500, 100), R(400, 600, 200), off, "Changed /d/f size=200 ci=-1"},
    };
    // The trace carries the case name, since each failure would otherwise point at the same line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Both("/d/f", Make(c.previous), Make(c.current), c.options), c.report);
    }
}

TEST_F(RulesTest, TimesAreComparedInWholeSeconds)
{
    // The base t lies on a whole second. The modified times are 1 and 9999999 ticks past it and
    // the change times 2 and 9000000, so each pair differs in ticks but falls within the same
    // second. The sizes are equal, so nothing else can qualify the pair.
    const long long t = CTimeStamp::kUnixEpochTicks + 1000 * CTimeStamp::kTicksPerSecond;
    FVBasePtr previous = boost::make_shared<CTrueUpDirChangeItemDataImpl>(CTimeStamp(t + 1), CTimeStamp(t + 2), 5,
                                                                          false, false);
    FVBasePtr current = boost::make_shared<CTrueUpDirChangeItemDataImpl>(CTimeStamp(t + 9999999),
                                                                         CTimeStamp(t + 9000000), 5, false, false);
    EXPECT_EQ(Both("/d/f", previous, current), "");
}

TEST_F(RulesTest, TheStubRuleLogsBeforeTheCriteriaLine)
{
    SOptions stubsSkipped;
    stubsSkipped.skipStubs = true;
    zutest::CCaptureLog log(6);
    // The two records differ in the stub flag alone. With stubs compared, such a pair is reported,
    // so the empty result comes from the option.
    EXPECT_EQ(Both("/d/s", Make(R(1, 2, 3)), Make(With(R(1, 2, 3), true, false)), stubsSkipped), "");
    std::vector<std::string> texts = log.Writer().Texts();
    // This has to be an ASSERT, because the lines below index the vector and would read past its
    // end if a line were missing.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "File=[/d/s], PreviousModifiedTime=[1], CurrentModifiedTime=[1], PreviousChangeTime=[2], "
                        "CurrentChangeTime=[2], PreviousSize=[3], CurrentSize=[3], CurrentStub[Yes], PreviousStub[No]");
    EXPECT_EQ(texts[1], "File [/d/s] is currently a stub; Not adding it to TrueUp collect");
    EXPECT_EQ(texts[2], "TrueUp criteria not met for file [/d/s]");
}

TEST_F(RulesTest, PathsNeverReported)
{
    SRecord changed = R(1, 2, 3);
    // The prefix is matched without regard to case, and a leading backslash is allowed before it.
    // The last path has no closing bracket and still matches, so the bracket is not part of the
    // prefix.
    const char* const paths[] = {"[SYSTEM STATE]/x", "\\[system state]\\y", "[System State"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        CTrueUpDirChangeCompareCallback callback = Callback();
        EXPECT_FALSE(callback.OnInIndex1(path, CacheNodePtr()).IsError());
        EXPECT_FALSE(callback.OnInIndex1(path, "", "", Make(changed)).IsError());
        EXPECT_FALSE(callback.OnInIndex2(path, "", "", Make(changed)).IsError());
        // The two records differ in size and both times, which would be reported for an ordinary
        // path. The silence is therefore due to the path and not to equal data.
        EXPECT_FALSE(callback.OnInBothIndexes(path, "", "", Make(changed), Make(R(4, 5, 6))).IsError());
    }
    EXPECT_EQ(differences->Text(), "");
    // The test is a prefix test; a path shorter than the prefix is reported.
    CTrueUpDirChangeCompareCallback callback = Callback();
    // Here the text stands in the middle of the path, so the deletion is reported. The overload
    // that takes a cache node is the folder form, hence the word folder in the report.
    EXPECT_FALSE(callback.OnInIndex1("/data/[System State]", CacheNodePtr()).IsError());
    // A null record is no obstacle to reporting a deletion, since a deletion takes nothing from
    // the record.
    EXPECT_FALSE(callback.OnInIndex1("[System", "", "", FVBasePtr()).IsError());
    EXPECT_EQ(differences->Text(), "Deleted /data/[System State] size=0 ci=0 folder TrueUp(Delete); "
                                   "Deleted [System size=0 ci=0 TrueUp(Delete)");
}

TEST_F(RulesTest, MailStoresInBothAreSkippedButNotOnOneSide)
{
    // The size goes from 3 to 30 in all three calls, so the path alone decides. The extension is
    // matched without regard to case, and the dot is required: /d/pst is a plain name and is
    // compared as usual.
    EXPECT_EQ(Both("/d/Mail.PST", Make(R(1, 2, 3)), Make(R(1, 2, 30))), "");
    EXPECT_EQ(Both("/d/x.pst", Make(R(1, 2, 3)), Make(R(1, 2, 30))), "");
    EXPECT_EQ(Both("/d/pst", Make(R(1, 2, 3)), Make(R(1, 2, 30))), "Changed /d/pst size=30 ci=-1 "
                                                                    "TrueUp([CurrentSize != PreviousSize] [30 != 3])");
    // The last call of Both left its line for /d/pst in the recorder, and the text checked below
    // must hold just the two one-sided reports.
    differences->lines.clear();
    CTrueUpDirChangeCompareCallback callback = Callback();
    EXPECT_FALSE(callback.OnInIndex2("/d/Mail.PST", "", "", Make(R(1, 2, 30))).IsError());
    EXPECT_FALSE(callback.OnInIndex1("/d/Mail.PST", "", "", Make(R(1, 2, 3))).IsError());
    EXPECT_EQ(differences->Text(), "New /d/Mail.PST size=30 ci=-1 TrueUp(New); Deleted /d/Mail.PST size=0 ci=0 "
                                   "TrueUp(Delete)");
}

TEST_F(RulesTest, ItemsOnOneSide)
{
    // One callback serves the whole table and the deletions after it, which also shows that a
    // skipped item does not affect the next one.
    CTrueUpDirChangeCompareCallback callback = Callback();
    struct Case {
        const char* name;
        FVBasePtr data;
        const char* report;
    };
    // A subclient file and an item already added to the collect are dropped. A missing record, or
    // one of a type that is not the true-up record, does not drop the item: it is reported with
    // size 0 and collect field 0. That 0 differs from the -1 a default true-up record would give.
    const Case newItems[] = {
        {"a new item", Make(With(R(1, 2, 9), false, true, false, 5)), "New /n size=9 ci=5 TrueUp(New)"},
        {"a subclient file", Make([] {
             // With has no parameter for the subclient-file flag, so the record is built in place.
             SRecord r = R(1, 2, 9);
             r.scf = true;
             return r;
         }()),
         ""},
        {"already added to the collect", Make(With(R(1, 2, 9), false, false, true)), ""},
        {"data of another kind counts as none", boost::make_shared<CDirChangeItemDataImpl>(7),
         "New /n size=0 ci=0 TrueUp(New)"},
        {"no data", FVBasePtr(), "New /n size=0 ci=0 TrueUp(New)"},
    };
    for (const Case& c : newItems) {
        SCOPED_TRACE(c.name);
        differences->lines.clear();
        EXPECT_FALSE(callback.OnInIndex2("/n", "/", "n", c.data).IsError());
        EXPECT_EQ(differences->Text(), c.report);
    }
    // A deletion is reported whatever its data says.
    differences->lines.clear();
    // The record says stub, ACL-only, already added, size 9 and collect field 5. None of this
    // reaches the report, and the added flag, which silences a new item, does not silence a
    // deletion.
    EXPECT_FALSE(callback.OnInIndex1("/o", "/", "o", Make(With(R(1, 2, 9), true, true, true, 5))).IsError());
    EXPECT_FALSE(callback.OnInIndex1("/dir", CacheNodePtr()).IsError());
    // New folders and folders present on both sides are accepted without a report. Of the three
    // folder calls, just the deletion leaves a line.
    EXPECT_FALSE(callback.OnInIndex2("/newdir", CacheNodePtr()).IsError());
    EXPECT_FALSE(callback.OnInBothIndexes("/both", CacheNodePtr(), CacheNodePtr()).IsError());
    EXPECT_EQ(differences->Text(), "Deleted /o size=0 ci=0 TrueUp(Delete); Deleted /dir size=0 ci=0 folder "
                                   "TrueUp(Delete)");
    // Recursion into deleted folders is declined the base's way.
    bool recurse = false;
    // Win32 error 50 is the expected answer here, not a fault, and the output flag must stay as
    // the caller set it.
    EXPECT_TRUE(FXErrorUtil::IsWin32(callback.OnInIndex1RecurseIntoDeletedFolder("/dir", CacheNodePtr(), recurse), 50));
    EXPECT_FALSE(recurse);
}

TEST_F(RulesTest, ADefaultDifferenceItemAndTheOptions)
{
    CTrueUpDifferenceItem item;
    EXPECT_EQ(item.m_strPath, "");
    EXPECT_EQ(item.m_strReason, "");
    EXPECT_FALSE(item.m_bIsDeleted);
    EXPECT_FALSE(item.m_bIsFolder);
    EXPECT_FALSE(item.m_bIsACLOnly);
    EXPECT_EQ(item.m_nSize, 0u);
    EXPECT_EQ(item.m_nCollectField, 0);
    CTrueUpCompareOptions options;
    // With none of these set, each check takes part in the comparison and no reasons are produced,
    // so a caller has to ask for both explicitly.
    EXPECT_FALSE(options.IsAddDecisionPointInformation() || options.IsSizeCheckSkipped() ||
                 options.IsChangeTimeCheckSkipped() || options.IsModifiedTimeCheckSkipped() ||
                 options.IsAllCheckSkippedForStub());
}

TEST_F(RulesTest, NullPointersAndTheCallersErrors)
{
    const FVBasePtr data = Make(R(1, 2, 3));
    const FVBasePtr other = Make(R(1, 2, 4));
    // Two callbacks, each lacking one needed pointer: the first has no options, the second nobody
    // to report to. Either gap makes the handlers below return Win32 error 87 instead of
    // dereferencing null.
    CTrueUpDirChangeCompareCallback noOptions(differences, CAbortOperationCheckPtr(), CTrueUpCompareOptionsPtr());
    CTrueUpDirChangeCompareCallback noCallback(CTrueUpDifferenceCallbackPtr(), CAbortOperationCheckPtr(),
                                               Options(SOptions()));
    for (CTrueUpDirChangeCompareCallback* callback : {&noOptions, &noCallback}) {
        EXPECT_TRUE(FXErrorUtil::IsWin32(callback->OnInIndex1("/a", CacheNodePtr()), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(callback->OnInIndex1("/a", "", "", data), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(callback->OnInIndex2("/a", "", "", data), 87));
        // The sizes 3 and 4 differ, so with complete pointers this pair would qualify and be
        // reported.
        EXPECT_TRUE(FXErrorUtil::IsWin32(callback->OnInBothIndexes("/a", "", "", data, other), 87));
        // The abort check is null in both callbacks, and that counts as not aborted. It is
        // optional, unlike the other two pointers.
        EXPECT_FALSE(callback->IsAborted());
    }
    EXPECT_EQ(differences->Text(), "");

    // From here the recorder refuses changed items. The refusal must come back out of
    // OnInBothIndexes with its code 5 and its text intact, so the walk's caller learns why it
    // ended.
    differences->fail = "Changed";
    CZuError e = Callback().OnInBothIndexes("/a", "", "", data, other);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5)) << e.AsString();
    EXPECT_NE(e.AsString().find("refused by the test"), std::string::npos) << e.AsString();
}

TEST_F(RulesTest, TheAbortCheckIsAsked)
{
    // The flag starts out false and is turned on through the test's own pointer after the callback
    // was built. A callback that read the answer once at construction would fail the last check.
    struct CFlag : CAbortOperationCheck {
        bool IsAborted() override { return aborted; }
        bool aborted = false;
    };
    boost::shared_ptr<CFlag> flag = boost::make_shared<CFlag>();
    CTrueUpDirChangeCompareCallback callback(differences, flag, Options(SOptions()));
    EXPECT_FALSE(callback.IsAborted());
    flag->aborted = true;
    EXPECT_TRUE(callback.IsAborted());
}
