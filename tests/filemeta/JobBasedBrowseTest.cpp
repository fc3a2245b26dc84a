// The job-based browse of backed-up items: the "ArchiveBit" request as the
// index receives it, the lines of "ArchiveBitCollect.kxf", and the browses
// that stop; and the archive-bit handler, whose only work here is reading the
// preserve-access-times setting.
#include "BackedUpItemsTesting.h"
#include "OwnFileTesting.h"

#include "filemeta/ArchiveBitHandler.h"
#include "filemeta/BrowseResponseHandler.h"
#include "filemeta/JobBasedBrowsehandler.h"
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"
#include "messages/KxEntitiesMessages.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

using butest::Response;
using butest::SItem;

namespace {

// The upper half of this value is set so that a narrowing shows: the request row for the subclient
// expects 5, while the handler itself is given 0x100000005.
const unsigned long kSubclient = 0x100000005ul; // sent as its low 32 bits
const unsigned long kPlexon = 0xFFFFFFFFul;    // sent sign-extended: -1

// Each test gets its own folder, browse world and central server, and Run drives a new handler
// over them. The folder lasts for the whole test, so the lines of several Runs gather in one
// results file, and tests that call Run twice compare that sum. The two worlds are scripted apart:
// Run resets only the browse world, and changes made to the central server stay until the test
// undoes them.
class JobBasedBrowse : public ::testing::Test {
public:
    JobBasedBrowse()
    {
        // The subclient is defined under both its full id and its low 32 bits. The failure test
        // changes only the record of 5 and expects the index version lookup to fail, so that
        // lookup goes by the narrowed id.
        m_server.World().DefineSubclient(kSubclient, SCentralServerSubclient());
        m_server.World().DefineSubclient(5, SCentralServerSubclient());
    }

    // A browse answered by the responses alone (reset: the world forgets
    // what was scripted before, whose last answer would stay).
    CZuError Run(const std::vector<databrowse::BrowseResponse>& responses,
                 const CAbortOperationCheckPtr& abort = CAbortOperationCheckPtr(), bool reset = true)
    {
        // A caller that scripts an answer before Run must pass reset as false, or its script is
        // wiped here before the handler sees it.
        if (reset) m_world.World().Reset();
        SIdxBrowseAnswer answer;
        for (const databrowse::BrowseResponse& r : responses) answer.responses.push_back(r);
        // This answer goes in after whatever the caller queued, so with reset false a scripted
        // failure is met first.
        m_world.World().AddAnswer("", answer);
        // The values follow the order subclient, plexon, application type, client, instance,
        // backup set, job, work folder, second string. 0x80000001 does not fit a signed 32-bit
        // field and shows up in the request as 2147483649 - 4294967296 = -2147483647.
        CJobBasedBrowsehandler handler(kSubclient, kPlexon, 33, 77, 0x80000001ul, 9, 0x123456789ll, m_dir.Path(),
                                       "second");
        CZuError e = handler.PrepareBackedUpItemsCollect(abort);
        // The count is read from the handler's record before the handler goes out of scope, and is
        // taken whether or not the browse failed.
        m_skipped = handler.GetPrivate()->m_nSkippedItems;
        return e;
    }
    std::string Results() const { return zutest::ReadFile(m_dir.File("ArchiveBitCollect.kxf")); }

    zutest::CTempDir m_dir;
    uint64_t m_skipped = 0; // items the last run passed over
    zutest::CScopedIdxBrowseWorld m_world;
    zutest::CScopedCentralServer m_server;
};

// Lets a browse run for a set number of checks and then aborts it. With 1, the first call compares
// 1 <= 0 and answers false, the second compares 0 <= 0 and answers true. Later calls go on below
// zero, so an abort once given is not taken back.
class CAbortAfter : public CAbortOperationCheck {
public:
    explicit CAbortAfter(int answers) : m_left(answers) {}
    bool IsAborted() override { return m_left-- <= 0; }

private:
    int m_left;
};

} // namespace

TEST_F(JobBasedBrowse, TheRequestAsksForEveryItemOfTheJob)
{
    // No response is needed here, since the world records the request whatever it answers; a
    // browse that delivers nothing still succeeds.
    ASSERT_FALSE(Run({}).IsError());
    ASSERT_EQ(1u, m_world.World().Calls().size());
    const SIdxBrowseCall call = m_world.World().Calls()[0];
    EXPECT_EQ(2000, call.initNumber);
    EXPECT_FALSE(call.initTextGiven);
    EXPECT_FALSE(call.interruptGiven);
    using namespace databrowse;
    typedef KxEntities::GenericEntity E;
    // These shorten the field paths below. A path names one field number per nesting level, from
    // the request down to the value.
    const int entity = BrowseRequest::FIELD_ENTITY, options = BrowseRequest::FIELD_OPTIONS;
    const int advanced = BrowseRequest::FIELD_ADVANCED_OPTIONS, query = BrowseRequest::FIELD_QUERIES;
    const int paging[] = {query, Query::FIELD_DATA_PARAM, DataParam::FIELD_PAGING};
    // A row holds a label, the field path, whether the field must be present, its number and, for
    // text fields, its string. Rows with false demand absence: the client id is not sent although
    // the handler was given 77. Rows with true and 0 demand a field that is set explicitly, which
    // differs from one left out.
    const butest::SField rows[] = {
        {"request field 1", {BrowseRequest::FIELD_REQUEST_TYPE}, true, 1},
        {"plexon id", {entity, E::FIELD_PLEXON_ID}, true, -1},
        {"subclient id", {entity, E::FIELD_SUBCLIENT_ID}, true, 5},
        {"instance id", {entity, E::FIELD_INSTANCE_ID}, true, -2147483647},
        {"backup set id", {entity, E::FIELD_BACKUPSET_ID}, true, 9},
        {"application type", {entity, E::FIELD_APPLICATION_TYPE}, true, 33},
        {"client id", {entity, E::FIELD_CLIENT_ID}, false},
        {"from time", {BrowseRequest::FIELD_TIME_RANGE, BrowseTimeRange::FIELD_FROM_TIME}, true, 0},
        {"to time", {BrowseRequest::FIELD_TIME_RANGE, BrowseTimeRange::FIELD_TO_TIME}, true, 0},
        {"options 1", {options, BrowseOptions::FIELD_OPTION_1}, true, 0},
        {"options 2", {options, BrowseOptions::FIELD_OPTION_2}, true, 1},
        {"options 17", {options, BrowseOptions::FIELD_OPTION_17}, true, 0},
        {"include running jobs", {options, BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS}, true, 1},
        {"options 61", {options, BrowseOptions::FIELD_OPTION_61}, true, 1},
        {"options 11", {options, BrowseOptions::FIELD_OPTION_11}, false},
        {"mode", {BrowseRequest::FIELD_MODE, BrowseMode::FIELD_MODE}, true, 2},
        {"advanced 7", {advanced, BrowseAdvancedOptions::FIELD_OPTION_7}, true, 1},
        {"advanced 10", {advanced, BrowseAdvancedOptions::FIELD_OPTION_10}, true, 1},
        {"browse by job",
         {advanced, BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG, BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB,
          BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID},
         true,
         0x123456789ll},
        {"path", {BrowseRequest::FIELD_PATHS, BrowsePath::FIELD_PATH}, true, 0, "\\**\\*"},
        {"query type", {query, Query::FIELD_QUERY_NAME}, true, 0, "ArchiveBit"},
        {"query field 1", {query, Query::FIELD_QUERY_TYPE}, true, 0},
        {"criteria field code", {query, Query::FIELD_CRITERIA, Criteria::FIELD_TERM, CriteriaTerm::FIELD_FIELD_CODE}, true, 0},
        {"criteria value", {query, Query::FIELD_CRITERIA, Criteria::FIELD_TERM, CriteriaTerm::FIELD_VALUES}, true, 0, "*"},
        {"criteria field 2", {query, Query::FIELD_CRITERIA, Criteria::FIELD_OPTION_2}, true, 0},
        {"paging 1", {paging[0], paging[1], paging[2], BrowsePaging::FIELD_FIRST_NODE}, true, 0},
        {"paging 2", {paging[0], paging[1], paging[2], BrowsePaging::FIELD_SKIP_NODE}, true, 0},
        {"paging 3", {paging[0], paging[1], paging[2], BrowsePaging::FIELD_PAGE_SIZE}, true, 2147483647},
    };
    for (const butest::SField& row : rows) butest::ExpectField(call.request, row);
}

TEST_F(JobBasedBrowse, EachBackedUpFileIsOneLineOfPathAndTimes)
{
    zutest::CCaptureLog log(0);
    // An item gives its path, modification time and change time, and the line turns the times
    // round: 100, 200 becomes "|200|100". The folder and the deleted item get no line. The UNC-NT_
    // prefix, in either case and with or without a leading slash, becomes two backslashes.
    // Negative times become 0. The modification time keeps its low 32 bits as a signed value, so
    // 0x100000064 gives 100, and 0x80000000 turns negative and gives 0, while the change time
    // keeps 2147483648.
    const std::vector<SItem> items = {
        {"/a/f1", 100, 200},
        {"/a/dir", 100, 200, -1, true},
        {"/a/gone", 100, 200, -1, false, true},
        {"UNC-NT_srv/share/f", 1, 2},
        {"/unc-nt_x/y", 3, 4},
        {"/neg", -7, -5},
        {"/after2038", 0x80000000ll, 0x80000000ll}, // the modification time is 32-bit
        {"/wrapped", 0x100000064ll, -1},            // no advanced data: ctime 0
        {"/line\nbreak", 1, 1},
        {"/cr\rpath", 1, 1},
        {std::string("/data/a\0/b.txt", 14), 1, 1}, // never "/data/a", the folder
        {"", 1, 1},
    };
    ASSERT_FALSE(Run({Response(items)}).IsError());
    EXPECT_EQ("/a/f1|200|100\n"
              "\\\\srv/share/f|2|1\n"
              "\\\\x/y|4|3\n"
              "/neg|0|0\n"
              "/after2038|2147483648|0\n"
              "/wrapped|0|100\n",
              Results());
    EXPECT_TRUE(log.Writer().Contains("Empty file path"));
    EXPECT_TRUE(log.Writer().Contains("ArchiveBitCollect.kxf cannot carry"));
    // Only paths the line format cannot hold are counted. The folder, the deleted item and the
    // empty path are left out too but do not raise the count; the empty path is only logged.
    EXPECT_EQ(3u, m_skipped) << "the line feed, the carriage return and the NUL";
}

TEST_F(JobBasedBrowse, ResponsesAppendAndAPartialOneCountsAsFull)
{
    // The second argument 2 marks the partial response, whose items are written like those of a
    // full one. The empty response between the two adds nothing and does not end the browse.
    ASSERT_FALSE(Run({Response({{"/a", 1, 1}}), Response({}), Response({{"/b", 2, 2}}, 2)}).IsError());
    // A new handler on the same folder must add to the file it finds, not truncate it, or "/a" and
    // "/b" would be lost.
    ASSERT_FALSE(Run({Response({{"/c", 3, 3}})}).IsError());
    EXPECT_EQ("/a|1|1\n/b|2|2\n/c|3|3\n", Results());
}

TEST_F(JobBasedBrowse, AnEmptyResponseMakesNoFile)
{
    // The browse succeeds without creating the file, so a reader of the results must take a
    // missing file as no items.
    ASSERT_FALSE(Run({Response({})}).IsError());
    EXPECT_FALSE(FXPath::DoesPathExist(m_dir.File("ArchiveBitCollect.kxf")));
}

TEST_F(JobBasedBrowse, AStoppedBrowseFailsAndKeepsTheLinesWritten)
{
    {
        SCOPED_TRACE("an error response");
        // The middle response has type 3, an error. Its item "/x" is not written, but "/b" from
        // the response after it is, and the browse as a whole still returns the error.
        const CZuError e = Run({Response({{"/a", 1, 1}}), Response({{"/x", 1, 1}}, 3), Response({{"/b", 1, 1}})});
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_NE(std::string::npos, e.AsString().find("Browse response returned error")) << e.AsString();
    }
    {
        SCOPED_TRACE("an abort before the second item");
        // The check is asked once per item: it lets "/c" through and stops before "/d". One more
        // question ahead of the first item would use up the single false answer and lose "/c".
        const CZuError e = Run({Response({{"/c", 1, 1}, {"/d", 1, 1}})}, boost::make_shared<CAbortAfter>(1));
        EXPECT_NE(std::string::npos, e.AsString().find("Interrupted by Job Manager")) << e.AsString();
    }
    EXPECT_EQ("/a|1|1\n/b|1|1\n/c|1|1\n", Results()) << "the browse delivers on; only the stop is remembered";
}

TEST_F(JobBasedBrowse, FailuresOfTheBrowseAreError774)
{
    // Each case breaks one step and names the text its error must carry, since the code 774 is the
    // same for all and cannot tell them apart. The two initialise cases show that a code of -3
    // fails by itself and that a reported failure counts even with code 0. The last case puts a
    // folder at the results file's name, and that folder stays for the rest of the test, so a case
    // added after it would meet it too.
    struct SCase {
        const char* name;
        std::function<void(JobBasedBrowse&)> arrange;
        const char* text;
    } cases[] = {
        {"index version unknown",
         [](JobBasedBrowse& t) {
             t.m_server.World().UpdateSubclient(5, [](SCentralServerSubclient& r, SCentralServerRequests&) {
                 r.indexingV2Result = 5;
             });
         },
         "Failed to get Client Properties index version"},
        {"initialise fails",
         [](JobBasedBrowse& t) { t.m_world.World().AddInitAnswer({-3, false, true}); },
         "IdxBrowseClient::Initialize failed, browseRetCode=[-3]"},
        {"initialise reports a failure",
         [](JobBasedBrowse& t) { t.m_world.World().AddInitAnswer({0, true, true}); },
         "IdxBrowseClient::Initialize failed, browseRetCode=[0]"},
        {"the browse fails",
         [](JobBasedBrowse& t) {
             // Queued ahead of the good answer that Run adds, so the handler's one browse receives
             // -2.
             SIdxBrowseAnswer answer;
             answer.result = -2;
             t.m_world.World().AddAnswer("", answer);
         },
         "IdxBrowseClient::Browse failed, browseRetCode=[-2]"},
        {"the results file cannot be opened",
         [](JobBasedBrowse& t) { CZuDirectory::Create(t.m_dir.File("ArchiveBitCollect.kxf"), false).IgnoreError(); },
         "The browse response handler stopped"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset is done here, before the case is arranged, because Run is then told not to do
        // it.
        m_world.World().Reset();
        c.arrange(*this);
        const CZuError e = Run({Response({{"/a", 1, 1}})}, CAbortOperationCheckPtr(), false);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find(c.text)) << e.AsString();
        // The browse world's reset does not reach the central server, so the index version result
        // is put back by hand; otherwise the first case's failure would carry over into the next.
        m_server.World().UpdateSubclient(5, [](SCentralServerSubclient& r, SCentralServerRequests&) {
            r.indexingV2Result = 0;
        });
    }
}

TEST(FileOpsHandlerPrivate, TheNineValuesInOrderAndTwoEmptyFields)
{
    // The record keeps the subclient id in full width, so narrowing to 32 bits happens only when
    // the request is built. The negative application type and job id show that these two fields
    // are signed.
    CFileOpsHandlerPrivate record(0x100000005ul, 6, -33, 7, 8, 9, -10, "/work", "second");
    EXPECT_EQ(0x100000005u, record.m_nSubclientId);
    EXPECT_EQ(6u, record.m_nPlexonId);
    EXPECT_EQ(-33, record.m_nAppType);
    EXPECT_EQ(7u, record.m_nClientId);
    EXPECT_EQ(8u, record.m_nInstanceId);
    EXPECT_EQ(9u, record.m_nBackupSetId);
    EXPECT_EQ(-10, record.m_nJobId);
    EXPECT_EQ("/work", record.m_strWorkFolder);
    EXPECT_EQ("second", record.m_strSecondString);
    // The constructors leave the results file and the abort check empty; whoever uses the record
    // has to fill them in.
    EXPECT_EQ("", record.m_strResultsFile);
    EXPECT_FALSE(record.m_ptrAbortCheck);

    CFileOpsHandlerPrivate empty;
    EXPECT_EQ(0u, empty.m_nSubclientId + empty.m_nPlexonId + empty.m_nClientId + empty.m_nInstanceId +
                      empty.m_nBackupSetId);
    EXPECT_EQ(0, empty.m_nAppType);
    EXPECT_EQ(0, empty.m_nJobId);
    EXPECT_EQ("", empty.m_strWorkFolder + empty.m_strSecondString + empty.m_strResultsFile);
    EXPECT_FALSE(empty.m_ptrAbortCheck);

    // Both handlers build their record from the same nine values.
    CJobBasedBrowsehandler browse(1, 2, 3, 4, 5, 6, 7, "/w", "s");
    CArchiveBitHandler archive(1, 2, 3, 4, 5, 6, 7, "/w", "s");
    // Seven different numbers are passed so that two swapped arguments cannot go unnoticed.
    for (const CFileOpsHandlerPrivatePtr& r : {browse.GetPrivate(), archive.GetPrivate()}) {
        ASSERT_TRUE(r);
        // The unsigned ids are cast because a braced list does not allow narrowing from unsigned
        // long to long long; the application type and the job id convert without it.
        EXPECT_EQ((std::vector<long long>{1, 2, 3, 4, 5, 6, 7}),
                  (std::vector<long long>{static_cast<long long>(r->m_nSubclientId), static_cast<long long>(r->m_nPlexonId),
                                          r->m_nAppType, static_cast<long long>(r->m_nClientId),
                                          static_cast<long long>(r->m_nInstanceId),
                                          static_cast<long long>(r->m_nBackupSetId), r->m_nJobId}));
        EXPECT_EQ("/w", r->m_strWorkFolder);
        EXPECT_EQ("s", r->m_strSecondString);
    }
}

TEST(JobBasedBrowseResponse, AHandlerWithoutAResultsPathRejectsEveryMessage)
{
    zutest::CCaptureLog log(0);
    // A default record has an empty results path, which is enough for the handler to refuse a
    // valid response with an item in it.
    CJobBasedBrowseResponseHandler handler(boost::make_shared<CFileOpsHandlerPrivate>());
    databrowse::BrowseResponse response = Response({{"/a", 1, 1}});
    EXPECT_FALSE(handler.processResp(&response));
    EXPECT_TRUE(log.Writer().Contains("Empty results file path"));

    zutest::CTempDir dir;
    boost::shared_ptr<CFileOpsHandlerPrivate> record = boost::make_shared<CFileOpsHandlerPrivate>();
    record->m_strResultsFile = dir.File("out");
    CJobBasedBrowseResponseHandler ready(record);
    // Answering true for a foreign message lets the browse go on; the results file must not appear
    // as a side effect.
    databrowse::BrowsePath other;
    EXPECT_TRUE(ready.processResp(&other)) << "a message of another kind is passed over";
    EXPECT_FALSE(FXPath::DoesPathExist(dir.File("out")));
}

// Where another user can write the work folder, what they put at the results
// file's name (a link to a root file, a FIFO, a file of their own) stops the
// response at once with a clear error and is left as it stands.
TEST(JobBasedBrowseResponse, TheResultsFileIsAppendedToOnlyAsAFileOfItsOwn)
{
    using owntest::EPlant;
    for (EPlant plant : {EPlant::Link, EPlant::Fifo, EPlant::OthersFile}) {
        SCOPED_TRACE(owntest::PlantName(plant));
        // Folder and victim are new for each plant, so nothing left by one plant can affect the
        // next.
        zutest::CTempDir dir;
        owntest::CVictim victim;
        const std::string results = dir.File("ArchiveBitCollect.kxf");
        if (!owntest::Plant(plant, results, victim)) continue; // another user needs root
        // The handler runs in a forked child, whose memory the parent cannot see, so the outcome
        // comes back as an exit code and the error text goes to stderr. The child leaves through
        // _exit and does not unwind into the parent's frames, so the folder and the victim are
        // still there for the check afterwards.
        const int answer = owntest::RunBounded([&] {
            zutest::CCaptureLog quiet(-1);
            boost::shared_ptr<CFileOpsHandlerPrivate> record = boost::make_shared<CFileOpsHandlerPrivate>();
            record->m_strResultsFile = results;
            CJobBasedBrowseResponseHandler handler(record);
            databrowse::BrowseResponse response = Response({{"/a", 1, 1}});
            if (handler.processResp(&response)) return 1;
            // The handler shares this record and leaves its reason for stopping in it, as
            // processResp itself returns only true or false.
            fprintf(stderr, "%s\n", record->m_stopError.AsString().c_str());
            return record->m_stopError.AsString().find("is no regular file of this process's own") != std::string::npos
                       ? 0
                       : 2;
        });
        EXPECT_EQ(0, answer) << "1: the lines were written, 2: another error, -14: it waited";
        owntest::ExpectPlantUntouched(plant, results, victim);
    }
}

TEST(ArchiveBitHandler, InitializeReadsThePreserveAccessTimesSetting)
{
    zutest::CScopedCentralServer server;
    SCentralServerSubclient yes;
    yes.preserveFileAccessTimes = true;
    server.World().DefineSubclient(11, yes);
    // The setting is true but reading it fails with 5. A handler that took the value without
    // looking at the result would report true, and the case expects false.
    SCentralServerSubclient unreadable;
    unreadable.preserveFileAccessTimes = true;
    unreadable.preserveFileAccessTimesResult = 5;
    server.World().DefineSubclient(12, unreadable);
    // Subclient 13 is never defined and must read as false. Its null line means that no log text
    // is asked for.
    struct SCase {
        unsigned long subclient;
        bool flag;
        const char* line;
    } cases[] = {{11, true, "Preserve access time: [Yes]"},
                 {12, false, "isPreserveFileAccessTimes Failed, error=[5]"},
                 {13, false, nullptr}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.subclient);
        zutest::CCaptureLog log(0);
        CArchiveBitHandler handler(c.subclient, 2, 33, 1, 1, 1, 7, "/w", "s");
        ASSERT_TRUE(handler.GetPrivate());
        EXPECT_EQ(c.subclient, handler.GetPrivate()->m_nSubclientId);
        // Failing to read the setting is not a failure of Initialize: it succeeds for all three
        // subclients and the flag falls back to false.
        EXPECT_FALSE(handler.Initialize().IsError());
        EXPECT_EQ(c.flag, handler.IsPreserveFileAccessTimes());
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Writer().Contains(c.line));
        }
    }
    // This handler is not initialised. The calls below succeed all the same, and the token pointer
    // stays null.
    CArchiveBitHandler handler(11, 2, 33, 1, 1, 1, 7, "/w", "s");
    boost::shared_ptr<FXAccessToken> token;
    EXPECT_FALSE(handler.ProcessArchiveBitCollect(CAbortOperationCheckPtr()).IsError());
    EXPECT_FALSE(handler.CreateLogonAsUserToken("u", "d", "p", token).IsError());
    EXPECT_FALSE(token);
    EXPECT_FALSE(handler.ResetArchiveBit().IsError());
    EXPECT_FALSE(handler.DeleteProtectedFiles().IsError());
    EXPECT_FALSE(handler.EncryptProtectedFiles().IsError());
    EXPECT_FALSE(handler.ResetACLSProtectedFiles().IsError());
    EXPECT_FALSE(CArchiveBitHandler().GetPrivate()) << "the default handler has no record";
}

TEST(ArchiveBitHandler, UserNamesSplitAtTheLastBackslash)
{
    // Without a backslash the domain is "."; with a leading one it is empty, and the two must stay
    // distinct. A trailing backslash leaves the user empty, and "a\\b\\c" keeps the earlier
    // backslash in the domain.
    struct SCase {
        const char* name;
        const char* domain;
        const char* user;
    } cases[] = {
        {"CORP\\alice", "CORP", "alice"}, {"alice", ".", "alice"},     {"a\\b\\c", "a\\b", "c"},
        {"CORP\\", "CORP", ""},           {"\\alice", "", "alice"},    {"", ".", ""},
    };
    // The default handler has no record, so splitting a name must not depend on one.
    CArchiveBitHandler handler;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with other text, so one that is left unwritten fails the comparison
        // even where an empty string is expected.
        std::string domain = "x", user = "y";
        handler.ParseUserName(c.name, domain, user);
        EXPECT_EQ(c.domain, domain);
        EXPECT_EQ(c.user, user);
    }
}
