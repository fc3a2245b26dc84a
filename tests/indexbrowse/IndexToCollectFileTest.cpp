/*
 * Runs CIndexToCollectFile against a scripted index world and checks three outcomes: the error it
 * returns, the browse calls the world recorded, and the lines left in the collect files. A test
 * queues answers under the component id of a source path, fills a CResourceSet, calls Configure,
 * changes single settings and then calls Run. Answers and recorded calls live in one shared world,
 * so loops that reuse it reset it before scripting the next case. A resource's position in the set
 * selects its output file, while the paths tie resources to their scripted answers.
 */
#include "IndexBrowseTestSupport.h"

#include "flatindex/AbortOperationCheck.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/ThreadStartFault.h"

#include <gtest/gtest.h>

using namespace indexbrowsetest;

namespace {

// googletest builds a new fixture object for each test, so the scoped world and settings held here
// last for one test; loops inside a test have to reset the world themselves.
class IndexToCollectFile : public ::testing::Test {
protected:
    CIdxBrowseWorld& World() { return m_world.World(); }

    zutest::CScopedIdxBrowseWorld m_world;
    zutest::CScopedSettings m_settings;
};

// The result code is separate from the responses, so a test can pair bad responses with a browse
// that itself returns 0 and show that the responses alone fail the attempt.
void ScriptAnswer(CIdxBrowseWorld& world, const std::string& sourcePath, const std::vector<CNMessageBase>& responses,
                  int result = 0)
{
    SIdxBrowseAnswer answer;
    answer.responses = responses;
    answer.result = result;
    world.AddAnswer(ComponentOf(sourcePath), answer);
}

// One conversion of the single resource "/data" (index 1), every id and the
// factory set, over an emptied index world, its log captured at level 0.
class CDataRun {
public:
    // The members are built before this body runs, so conversion receives the resource list while
    // it is still empty and "/data" is added afterwards. This works because the conversion sees
    // the caller's list, not an early copy of it.
    CDataRun() { CIdxBrowseWorld::Get().Reset(); set.Add(1, "/data"); Configure(conversion); }
    CIdxBrowseWorld& World() { return CIdxBrowseWorld::Get(); }

    zutest::CCaptureLog log{0};
    CResourceSet set;
    // Must stay declared below set: members are initialized in declaration order and destroyed in
    // reverse, so the list exists for the conversion's whole life.
    CIndexToCollectFile conversion{set.resources};
};

// Answers "not aborted" for the first m_allowed checks and "aborted" from then on. With 1, the
// first check compares 1 <= 0 and gives false, the second compares 0 <= 0 and gives true, and
// later checks see negative numbers and stay true.
class CAbortAfter : public CAbortOperationCheck {
public:
    explicit CAbortAfter(int allowed) : m_allowed(allowed) {}
    bool IsAborted() override { return m_allowed-- <= 0; }

private:
    int m_allowed;
};

} // namespace

// Each case starts from a complete configuration and takes away one thing, so a refusal can be due
// to that one argument alone.
TEST_F(IndexToCollectFile, RefusesToRunWithoutEveryIdAndAFactory)
{
    CResourceSet set;
    set.Add(1, "/data");
    ScriptFiles(World(), "/data", {"/data/a"});
    struct Case {
        const char* name;
        // A pointer to member lets one loop body zero a different id per row; all six setters
        // share this signature.
        void (CIndexToCollectFile::*setter)(int32_t);
    };
    const Case cases[] = {
        {"plexon", &CIndexToCollectFile::setPlexonId},       {"client", &CIndexToCollectFile::setClientId},
        {"instance", &CIndexToCollectFile::setInstanceId},   {"subclient", &CIndexToCollectFile::setSubclientId},
        {"backup set", &CIndexToCollectFile::setBackupsetId}, {"app type", &CIndexToCollectFile::setApplicationId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIndexToCollectFile conversion(set.resources);
        // Configure has to come first, because it fills in the ids and would overwrite the zero
        // set on the next line.
        Configure(conversion);
        (conversion.*c.setter)(0);
        CZuError e = conversion.Run();
        // 87 is the Win32 code ERROR_INVALID_PARAMETER.
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find("insufficient arguments: InstanceId=")) << e.AsString();
    }
    {
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        conversion.setWriterFactoryObject(CIndexToCollectFileWriterFactoryPtr());
        CZuError e = conversion.Run();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        // With the ids intact and just the factory missing, the message must print each id under
        // its own label. The six values differ, so two swapped ids would show up here.
        EXPECT_NE(std::string::npos,
                  e.AsString().find("InstanceId=3, PlexonId=1, ClientId=2, BackupsetId=5, SubclientId=4, AppTypeId=6"))
            << e.AsString();
    }
    // None of the seven refused runs got as far as a browse, so the answer scripted at the top is
    // still waiting for the run below.
    EXPECT_EQ(0, World().Arrivals());

    // Only zero is refused.
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    conversion.setClientId(-5);
    CZuError e = conversion.Run();
    EXPECT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(std::vector<std::string>{"/data/a|1"}, set.Lines(0));
}

// Compares the whole serialized request with a stored text, so a change in any field, its order or
// its format shows up here, even one no other test looks at.
TEST_F(IndexToCollectFile, SendsTheRequestOfTheBrowseByteForByte)
{
    CResourceSet set;
    set.Add(7, "/data");
    ScriptFiles(World(), "/data", {"/data/a"});
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    // 4294967296 is 2 to the power 32, so keeping the low 32 bits of 4294967296 + 2000 leaves
    // 2000.
    conversion.setFromAndToTime(1000, 4294967296LL + 2000); // the to time narrowed to 32 bits: 2000
    conversion.setSnapshotJobId(5);
    conversion.setChangeTimeReferenceTime(1700000000);
    ASSERT_FALSE(conversion.Run().IsError());

    std::vector<SIdxBrowseCall> calls = World().Calls();
    // An assertion, not an expectation: calls[0] is read below and would be out of range if no
    // browse had been made.
    ASSERT_EQ(1u, calls.size());
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, calls[0].request.serialize(text, false));
    // The fixture file ends with a line end that serialize does not produce, hence the one added
    // here.
    EXPECT_EQ(zutest::ReadFile(zutest::FixturePath("indexbrowse/request_snapjob_changetime.txt")), text + "\n");
    EXPECT_EQ(ComponentOf("/data"), calls[0].componentId);
    // The to time after narrowing is also what the client is initialized with.
    EXPECT_EQ(2000, calls[0].initNumber);
    EXPECT_FALSE(calls[0].initTextGiven);
    EXPECT_FALSE(calls[0].interruptGiven);
    EXPECT_FALSE(calls[0].perCallGiven);
    EXPECT_FALSE(calls[0].listMode);
}

// Checks two independent decisions: whether the request asks to browse by job, and whether a
// second, change-time criterion joins the one that is present in each row.
TEST_F(IndexToCollectFile, SettingsAndReferencesDecideTheOptionalParts)
{
    struct Case {
        const char* name;
        const char* skipSnapJob; // null: not set
        const char* unchangedData;
        int64_t snapshotJobId;
        int64_t reference;
        bool byJob;
        size_t criteria;
    };
    // Browsing by job needs a snapshot job id above 0 and no skip setting: 5 gives it, while 0, -3
    // and 5 with the setting at "1" do not. The second criterion needs a reference other than 0
    // and the support not switched off: 99 gives two criteria with "1" and one with "0".
    const Case cases[] = {
        {"no snapshot job, no reference", nullptr, nullptr, 0, 0, false, 1},
        {"a negative snapshot job", nullptr, nullptr, -3, 0, false, 1},
        {"the snapshot job skipped by the setting", "1", nullptr, 5, 0, false, 1},
        {"a reference of 0 adds no criterion", nullptr, nullptr, 5, 0, true, 1},
        {"unchanged-data support off", nullptr, "0", 0, 99, false, 1},
        {"a reference adds the change-time criterion", nullptr, "1", 0, 99, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the calls recorded for the previous row; without it the check for exactly one call
        // would fail from the second row on.
        World().Reset();
        // Declared inside the loop so that a row's settings end with the row. The third row sets
        // the skip to "1", and the fourth, with the same job id 5 and no setting, expects browsing
        // by job again.
        zutest::CScopedSettings settings;
        if (c.skipSnapJob != nullptr) settings.Set("FileSystemAgent", "nSkipSnapJobInBackupCopyBrowse", c.skipSnapJob);
        if (c.unchangedData != nullptr)
            settings.Set("FileSystemAgent", "bEnableUnchangedDataBackupSupport", c.unchangedData);
        CResourceSet set;
        set.Add(1, "/data");
        ScriptFiles(World(), "/data", {"/data/a"});
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        conversion.setSnapshotJobId(c.snapshotJobId);
        conversion.setChangeTimeReferenceTime(c.reference);
        ASSERT_FALSE(conversion.Run().IsError());
        std::vector<SIdxBrowseCall> calls = World().Calls();
        ASSERT_EQ(1u, calls.size());
        const CNMessageBase* advanced = calls[0].request.getobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS);
        ASSERT_NE(nullptr, advanced);
        // This option and the one in the nested config are expected with the same value in each
        // row, whatever the job id, reference or settings.
        EXPECT_EQ(1, advanced->getint(databrowse::BrowseAdvancedOptions::FIELD_OPTION_7));
        const CNMessageBase* config = advanced->getobject(databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG);
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(2, config->getint(databrowse::BrowseAdvancedConfig::FIELD_OPTION_14));
        EXPECT_EQ(c.byJob, config->isSet(databrowse::BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB));
        EXPECT_EQ(c.criteria, CriteriaCount(calls[0].request));
    }
}

// Runs the same two resources with and without the root snapped; "/data" must come out the same
// both times.
TEST_F(IndexToCollectFile, SkipsTheRootVolumeUnlessItWasSnapped)
{
    for (bool snapped : {false, true}) {
        SCOPED_TRACE(snapped ? "snapped" : "not snapped");
        World().Reset();
        CResourceSet set;
        set.Add(1, "/");
        set.Add(2, "/data");
        ScriptFiles(World(), "/", {"/etc"});
        ScriptFiles(World(), "/data", {"/data/a"});
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        conversion.setRootVolumeSnapped(snapped);
        ASSERT_FALSE(conversion.Run().IsError());
        // Lines(0) belongs to "/". When the root is skipped its file still exists and can be read,
        // but holds no line.
        EXPECT_EQ(snapped ? std::vector<std::string>{"/etc|1"} : std::vector<std::string>{}, set.Lines(0));
        EXPECT_EQ(std::vector<std::string>{"/data/a|1"}, set.Lines(1));
        // The number of calls shows that a skipped root is not browsed at all, rather than browsed
        // with its items thrown away.
        EXPECT_EQ(snapped ? 2u : 1u, World().Calls().size());
    }
    // Only "/" is ever skipped, and a list of it alone runs nothing.
    World().Reset();
    CResourceSet set;
    set.Add(1, "/");
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    // Having nothing left to browse counts as success, not as an error.
    EXPECT_FALSE(conversion.Run().IsError());
    EXPECT_EQ(0, World().Arrivals());
}

// A retry makes sense when the second request differs from the first. With the change-time
// criterion there is something to drop; without it the same request would go out again, so the
// failure is final.
TEST_F(IndexToCollectFile, AFailedAttemptWithTheChangeTimeCriterionIsRetriedOnceWithoutIt)
{
    struct Case {
        const char* name;
        bool reference;
        std::vector<int> results; // browse results of the attempts, in turn
        size_t attempts;
        bool succeeds;
        const char* logged;
    };
    // In the third row a good second answer is queued but must stay unused: the run stops after
    // one attempt although another would have succeeded.
    const Case cases[] = {
        {"retried and found", true, {-1, 0}, 2, true, "Retrying without reference time filter"},
        {"retried and failed again", true, {-1, -1}, 2, false, "Aborting, AltComponentInputPath=[]"},
        {"no criterion: not retried", false, {-1, 0}, 1, false, "Aborting, AltComponentInputPath=[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataRun run;
        for (int result : c.results) {
            SIdxBrowseAnswer answer;
            answer.result = result;
            // The failing attempts deliver the item too, so the first attempt has already written
            // "/data/a|1" when its result of -1 arrives. This is what makes the check for
            // duplicates below meaningful.
            answer.responses.push_back(SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/data/a", 1)}));
            World().AddAnswer(ComponentOf("/data"), answer);
        }
        if (c.reference) run.conversion.setChangeTimeReferenceTime(1234);
        // Puts a line into the file before the run. A retry that emptied the file, instead of
        // going back to where the attempt began, would lose it.
        ASSERT_FALSE(run.set.File(0)->RawWriteItem("/before", 0).IsError()); // the caller's, kept
        CZuError e = run.conversion.Run();
        // 1627 is ERROR_FUNCTION_FAILED, the code these tests expect whenever a query of the run
        // fails.
        EXPECT_EQ(!c.succeeds, FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
        std::vector<SIdxBrowseCall> calls = run.World().Calls();
        ASSERT_EQ(c.attempts, calls.size());
        // The first attempt carries the second criterion if there is a reference; the request of
        // the retry, checked next, is back to one.
        EXPECT_EQ(c.reference ? 2u : 1u, CriteriaCount(calls[0].request));
        if (c.attempts == 2) {
            EXPECT_EQ(1u, CriteriaCount(calls[1].request));
        }
        EXPECT_TRUE(run.log.Writer().Contains(c.logged));
        // The retry starts the file where the first attempt did: each item once.
        EXPECT_EQ((std::vector<std::string>{"/before", "/data/a|1"}), run.set.Lines(0));
        // The count has to go back together with the file: "/before" plus one "/data/a" makes 2,
        // while an attempt that was undone in the file but still counted would make 3.
        EXPECT_EQ(2u, run.set.resources.front().GetProcessedItemsCountInCollects());
    }
}

// The browse itself returns 0 in these cases, so the failure comes from the content of the
// response. The code decides about the retry: 77 allows one, 6 and 10 do not, although the
// reference time would permit it.
TEST_F(IndexToCollectFile, ProblemResponsesFailTheAttemptAndCodes6And10AreNeverRetried)
{
    struct Case {
        const char* name;
        int level;
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"maintenance", 3, 10, "under maintanance or reconstruction"},
        {"spoolhost", 2, 6, "the connection to the Spoolhost is temporarily unavailable"},
        {"a warning with another code", 4, 77, "Index response reporter warning : text, code [77]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataRun run;
        // Level and code vary together in the table, so the rows show that levels 2, 3 and 4 each
        // fail the attempt.
        ScriptAnswer(World(), "/data", {SIdxBrowseAnswer::ProblemResponse(c.level, c.code, "text")});
        run.conversion.setChangeTimeReferenceTime(1234); // a retry would be allowed
        CZuError e = run.conversion.Run();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
        EXPECT_TRUE(run.log.Writer().Contains(c.logged));
        // BrowseRet=0 in the text confirms that the attempt was rejected because of its response
        // and not because of the browse result.
        EXPECT_TRUE(run.log.Writer().Contains("Response invalid or partial. BrowseRet=0"));
        // 6 and 10 end the query at once; any other code is retried once.
        EXPECT_EQ(c.code == 6 || c.code == 10 ? 1u : 2u, run.World().Calls().size());
    }
}

// One bad message marks the attempt as failed for good, and a later good one does not clear that
// mark. Items of the good message are written all the same.
TEST_F(IndexToCollectFile, ARefusedMessageFailsTheAttemptEvenWhenALaterOneIsGood)
{
    // The size of 5 and the path outside "/data" make this item easy to recognise should it ever
    // land in the file.
    databrowse::BrowseResponse foreign = SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/x/stray", 5)});
    foreign.setstring(databrowse::BrowseResponse::FIELD_QUERY_ID, "not-a-query");
    databrowse::BrowseResponse good = SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/data/a", 1)});
    struct Case {
        const char* name;
        std::vector<CNMessageBase> responses;
        std::vector<std::string> lines;
        const char* logged;
    };
    // A response that is well formed but has no items also counts as a failure, so an empty result
    // is not mistaken for a finished browse.
    const Case cases[] = {
        {"a warning, then a good response", {SIdxBrowseAnswer::ProblemResponse(4, 1, "w"), good}, {"/data/a|1"},
         "Index response reporter warning : w, code [1]"},
        {"a response of no query of this run", {foreign, good}, {"/data/a|1"},
         "Can't find volume for query id [not-a-query]"},
        {"zero items", {SIdxBrowseAnswer::GoodResponse({})}, {}, "Response returned zero items."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataRun run;
        // No reference time is set in these runs, so there is no retry, and the lines checked
        // below come from a single attempt.
        ScriptAnswer(World(), "/data", c.responses);
        CZuError e = run.conversion.Run();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
        EXPECT_TRUE(run.log.Writer().Contains(c.logged));
        EXPECT_EQ(c.lines, run.set.Lines(0)); // what was written stays
    }
}

// The query id in this response is a real one of the same run, unlike the unknown id in the test
// above. It must be matched against the browse it arrived through, or the item of /a would end up
// in the file of /b.
TEST_F(IndexToCollectFile, AResponseOfAnotherQueryOfTheRunWritesNothingIntoEitherFile)
{
    CResourceSet set;
    set.Add(1, "/a");
    set.Add(2, "/b");
    ScriptFiles(World(), "/b", {"/b/own"});
    // The browse of /a is answered with a response that names /b's query.
    SIdxBrowseAnswer answer;
    // Runs when the browse of /a is made, not when it is scripted, because the id of /b's query
    // exists only after /b has been browsed.
    answer.build = [](const SIdxBrowseCall&, std::vector<CNMessageBase>& out) {
        std::vector<SIdxBrowseCall> calls = CIdxBrowseWorld::Get().CallsFor(ComponentOf("/b"));
        databrowse::BrowseResponse response = SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/a/x", 1)});
        // If /b had not been browsed yet, the response would keep its own id and the test would no
        // longer cover the mismatch; the logged text checked below would then be missing.
        if (!calls.empty()) response.setstring(databrowse::BrowseResponse::FIELD_QUERY_ID, calls[0].workerId);
        out.push_back(response);
    };
    World().AddAnswer(ComponentOf("/a"), answer);
    // One worker, so /b is browsed first and its query id is known.
    std::swap(set.resources.front(), set.resources.back());
    zutest::CScopedThreadStartFault fault(1, -1);
    zutest::CCaptureLog log(0);
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    CZuError e = conversion.Run();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("reached the browse of query id"));
    // "/a/x" is in neither file, while "/b/own", written before the bad response came, stays.
    EXPECT_EQ(std::vector<std::string>{}, set.Lines(0));
    EXPECT_EQ(std::vector<std::string>{"/b/own|1"}, set.Lines(1));
}

// The abort is noticed between responses: the first is written, the second is refused, and what
// was written before the abort remains.
TEST_F(IndexToCollectFile, AnAbortStopsTheWritingAndFailsTheAttempt)
{
    CResourceSet set;
    set.Add(1, "/data");
    databrowse::BrowseResponse first = SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/data/a", 1)});
    databrowse::BrowseResponse second = SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/data/b", 2)});
    ScriptAnswer(World(), "/data", {first, second, second});
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    // One check is allowed. It passes for the first response, so "/data/a" is written; the check
    // for the second response reports the abort.
    conversion.setAbortObject(boost::make_shared<CAbortAfter>(1));
    zutest::CCaptureLog log(0);
    CZuError e = conversion.Run();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("File Scan interrupted"));
    EXPECT_EQ(std::vector<std::string>{"/data/a|1"}, set.Lines(0));
    // The world keeps delivering after a refusal, so the handler must go on answering false and
    // must not write the third response.
    EXPECT_EQ((std::vector<bool>{true, false, false}), World().Calls().at(0).handlerAnswers);
}

// Two items are scripted, and the first write already fails.
TEST_F(IndexToCollectFile, AWriteFailureStopsTheResponseAndFailsTheAttempt)
{
    CResourceSet set;
    set.Add(1, "/data");
    ScriptFiles(World(), "/data", {"/data/a", "/data/b"});
    // Closing the caller's file before the run is what makes the writer fail; the browse itself
    // has nothing wrong with it.
    ASSERT_FALSE(set.File(0)->Close().IsError());
    zutest::CRecordEvents events;
    zutest::CCaptureLog log(0);
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    CZuError e = conversion.Run();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("Output writer failed to write item."));
    // An item that could not be written must not be counted as processed.
    EXPECT_EQ(0u, set.resources.front().GetProcessedItemsCountInCollects());
}

// Initialization can fail in three ways: a negative result, a result of 0 with the failure
// reported separately, or success for an index of the wrong generation.
TEST_F(IndexToCollectFile, InitializeFailuresAndV1IndexesFailTheQuery)
{
    struct Case {
        const char* name;
        SIdxInitAnswer init;
        const char* logged;
    };
    SIdxInitAnswer negative;
    negative.result = -4;
    // The result stays 0 here, as the logged "iBrowseRet=0" shows, so looking at the result alone
    // would miss this failure.
    SIdxInitAnswer failed;
    failed.initFailed = true;
    SIdxInitAnswer v1;
    v1.indexingV2 = false;
    const Case cases[] = {
        {"negative", negative, "IdxBrowseClient::Initialize failed. BrowseRet=-4"},
        {"reported failed", failed, "IdxBrowseClient::Initialize failed iBrowseRet=0"},
        {"a V1 index", v1, "V1 index tag ID returned from nexwarde."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World().Reset();
        World().AddInitAnswer(c.init);
        zutest::CCaptureLog log(0);
        CResourceSet set;
        set.Add(1, "/data");
        // Files are scripted although no browse should happen: a run that wrongly carried on would
        // find an answer, and Arrivals would then no longer be 0.
        ScriptFiles(World(), "/data", {"/data/a"});
        CIndexToCollectFile conversion(set.resources);
        Configure(conversion);
        CZuError e = conversion.Run();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
        EXPECT_TRUE(log.Writer().Contains(c.logged));
        EXPECT_EQ(0, World().Arrivals());
    }
}

// With a single worker the resources are handled one after the other, so the failure of /a is
// known before /b would begin.
TEST_F(IndexToCollectFile, WithOneWorkerAFailedQueryEndsTheWorkOfTheRun)
{
    CResourceSet set;
    set.Add(1, "/a");
    set.Add(2, "/b");
    SIdxBrowseAnswer failing;
    failing.result = -1;
    World().AddAnswer(ComponentOf("/a"), failing);
    // Queued behind the failing answer. It stays unused, because without a reference time the
    // query is not retried.
    ScriptFiles(World(), "/a", {"/a/1"});
    ScriptFiles(World(), "/b", {"/b/1"});
    // Makes the run do its work with one worker; with more of them /b could be browsed before /a
    // has failed, and the call count below would depend on timing.
    zutest::CScopedThreadStartFault fault(1, -1);
    CIndexToCollectFile conversion(set.resources);
    Configure(conversion);
    CZuError e = conversion.Run();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_EQ(1u, World().Calls().size()); // /b never browsed
    EXPECT_EQ(std::vector<std::string>{}, set.Lines(1));
}
