// The backup-attribute browse: the reference time read from
// "BackupAttFlag.kxf", the "VMSBackupAtt" request as the index receives it,
// the lines of "BackedUpFiles.kxf", and the state file kept by a run that
// did not succeed.
#include "BackedUpItemsTesting.h"

#include "filemeta/VMSBackupAttBrowseHandler.h"
#include "filemeta/VMSBackupAttIndexContentCallback.h"
#include "foundation/FXPath.h"
#include "messages/KxEntitiesMessages.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using butest::Response;
using butest::SItem;

namespace {

// Each test gets its own directory and its own scripted index, so no state file or recorded call
// passes from one test to another. Within a test both outlive a single Run, which lets a later run
// find the state file an earlier one left and append to the same results file.
class VMSBackupAttBrowse : public ::testing::Test {
protected:
    // A browse answered by the responses alone (reset: the world forgets
    // what was scripted before, whose last answer would stay).
    CZuError Run(const std::vector<databrowse::BrowseResponse>& responses, bool reset = true)
    {
        // Passing false keeps what the test scripted just before the call, as the failing
        // initialise needs; with the default, that script would be wiped here before the handler
        // saw it.
        if (reset) m_world.World().Reset();
        SIdxBrowseAnswer answer;
        for (const databrowse::BrowseResponse& r : responses) answer.responses.push_back(r);
        m_world.World().AddAnswer("", answer);
        // The ids all differ, so two swapped fields show up in the request. The fourth one,
        // 0x1FFFFFFFF, does not fit 32 bits: its low half is all ones, which is why the client id
        // is expected as -1. The job id 0x123456789 is also wider than 32 bits but has to arrive
        // whole.
        CVMSBackupAttBrowseHandler handler(5, 2, 33, 0x1FFFFFFFFul, 4, 9, m_dir.Path(), 0x123456789ll);
        return handler.VMSBackupAttIndexBrowse();
    }
    const databrowse::BrowseRequest& LastRequest()
    {
        // The recorded calls are kept in the fixture because the result is a reference into them.
        // It stays valid until the next LastRequest, and at least one browse must have been made,
        // since back() on an empty vector is undefined.
        m_calls = m_world.World().Calls();
        return m_calls.back().request;
    }
    std::string State() const { return m_dir.File("BackupAttFlag.kxf"); }
    std::string Results() const { return zutest::ReadFile(m_dir.File("BackedUpFiles.kxf")); }

    zutest::CTempDir m_dir;
    zutest::CScopedIdxBrowseWorld m_world;
    std::vector<SIdxBrowseCall> m_calls;
};

const int kAdvanced = databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS;
// A field is addressed by the ids on the way to it, outermost first, so the from time takes two
// steps: the time range, then its start.
const int kFromTime[] = {databrowse::BrowseRequest::FIELD_TIME_RANGE, databrowse::BrowseTimeRange::FIELD_FROM_TIME};

} // namespace

TEST_F(VMSBackupAttBrowse, TheRequestDiffersFromTheJobBasedOneWhereItMust)
{
    // The line break after the digits must not disturb the reading: the from time is expected as
    // plain 1700000000.
    zutest::WriteFile(State(), "1700000000\n");
    // An index that answers with no responses at all still counts as success, so the request can
    // be checked without any items.
    ASSERT_FALSE(Run({}).IsError());
    using namespace databrowse;
    typedef KxEntities::GenericEntity E;
    const int entity = BrowseRequest::FIELD_ENTITY, options = BrowseRequest::FIELD_OPTIONS;
    const int query = BrowseRequest::FIELD_QUERIES;
    // A row holds the path of field ids, whether the field must be present, and then the expected
    // number or text. Rows with false demand absence. The advanced config is one of these, because
    // a usable reference time replaces the restriction to the current job.
    const butest::SField rows[] = {
        {"request field 1", {BrowseRequest::FIELD_REQUEST_TYPE}, true, 1},
        {"client id", {entity, E::FIELD_CLIENT_ID}, true, -1},
        {"subclient id", {entity, E::FIELD_SUBCLIENT_ID}, true, 5},
        {"plexon id", {entity, E::FIELD_PLEXON_ID}, true, 2},
        {"instance id", {entity, E::FIELD_INSTANCE_ID}, true, 4},
        {"backup set id", {entity, E::FIELD_BACKUPSET_ID}, true, 9},
        {"application type", {entity, E::FIELD_APPLICATION_TYPE}, true, 33},
        {"from time", {kFromTime[0], kFromTime[1]}, true, 1700000000},
        {"to time", {BrowseRequest::FIELD_TIME_RANGE, BrowseTimeRange::FIELD_TO_TIME}, true, 0},
        {"options 1", {options, BrowseOptions::FIELD_OPTION_1}, true, 0},
        {"options 2", {options, BrowseOptions::FIELD_OPTION_2}, true, 1},
        {"options 17", {options, BrowseOptions::FIELD_OPTION_17}, true, 0},
        {"include running jobs", {options, BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS}, true, 1},
        {"options 61", {options, BrowseOptions::FIELD_OPTION_61}, true, 0},
        {"options 11", {options, BrowseOptions::FIELD_OPTION_11}, true, 0},
        {"mode", {BrowseRequest::FIELD_MODE, BrowseMode::FIELD_MODE}, true, 2},
        {"advanced 7", {kAdvanced, BrowseAdvancedOptions::FIELD_OPTION_7}, false},
        {"advanced 10", {kAdvanced, BrowseAdvancedOptions::FIELD_OPTION_10}, true, 1},
        {"no advanced config", {kAdvanced, BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG}, false},
        {"path", {BrowseRequest::FIELD_PATHS, BrowsePath::FIELD_PATH}, true, 0, "\\**\\*"},
        {"query type", {query, Query::FIELD_QUERY_NAME}, true, 0, "VMSBackupAtt"},
        {"query field 1", {query, Query::FIELD_QUERY_TYPE}, true, 0},
        {"criteria value", {query, Query::FIELD_CRITERIA, Criteria::FIELD_TERM, CriteriaTerm::FIELD_VALUES}, true, 0, "*"},
        {"criteria field 2", {query, Query::FIELD_CRITERIA, Criteria::FIELD_OPTION_2}, true, 0},
        {"paging 3",
         {query, Query::FIELD_DATA_PARAM, DataParam::FIELD_PAGING, BrowsePaging::FIELD_PAGE_SIZE},
         true,
         2147483647},
    };
    const BrowseRequest& request = LastRequest();
    for (const butest::SField& row : rows) butest::ExpectField(request, row);
    EXPECT_FALSE(FXPath::DoesPathExist(State())) << "consumed by the run that succeeded";
}

TEST_F(VMSBackupAttBrowse, WithoutAUsableReferenceTimeOnlyTheCurrentJobIsBrowsed)
{
    // Blanks and line breaks before the number are skipped and reading stops at the first
    // character that is no digit, so " \n 42xyz" gives 42. The time is narrowed to a signed 32-bit
    // value: 3000000000 - 4294967296 = -1294967296.
    struct SCase {
        const char* name;
        const char* state; // null: no state file
        long long fromTime;
    } cases[] = {
        {"no state file", nullptr, 0},
        {"the value 0", "0", 0},
        {"text without a number", "soon", 0},
        {"an empty file", "", 0},
        {"a number after blanks, text after it", " \n 42xyz", 42},
        {"a time after 2038", "3000000000", -1294967296},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_world.World().Reset();
        // The case without a file needs no cleanup, because it comes first in a new directory.
        // Each later case overwrites nothing, as the successful run before it has removed the
        // file.
        if (c.state != nullptr) zutest::WriteFile(State(), c.state);
        ASSERT_FALSE(Run({}).IsError());
        const databrowse::BrowseRequest& request = LastRequest();
        butest::ExpectField(request, {"from time", {kFromTime[0], kFromTime[1]}, true, c.fromTime});
        const std::vector<int> byJob = {kAdvanced, databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG,
                                        databrowse::BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB,
                                        databrowse::BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID};
        // Only 0 selects the browse by job. The negative time of the last case counts as a usable
        // reference, so it must not bring in the job id.
        if (c.fromTime == 0)
            butest::ExpectField(request, {"browse by job", byJob, true, 0x123456789ll});
        else
            butest::ExpectField(request, {"no browse by job", {byJob[0], byJob[1]}, false});
        EXPECT_FALSE(FXPath::DoesPathExist(State()));
    }
    EXPECT_EQ(12, CVMSBackupAttBrowseHandler::ParseReferenceTime("1234", 2)) << "read within its length";
    EXPECT_EQ(-5, CVMSBackupAttBrowseHandler::ParseReferenceTime("-5", 2));
    // Twenty nines exceed 64 bits, and such a number counts as no reference time instead of being
    // clamped to the largest value.
    EXPECT_EQ(0, CVMSBackupAttBrowseHandler::ParseReferenceTime("99999999999999999999", 20));
}

TEST_F(VMSBackupAttBrowse, EachItemIsOneLineOfBackupTimeAndPath)
{
    // The fourth value is the backup time, followed by the directory and deleted flags. A
    // directory gets ".DIR;1" appended, the prefix "UNC-NT_" turns into two backslashes, and a
    // time of -1 is written as 0. Paths with no "/" after their first character, the empty one
    // included, produce no line.
    const std::vector<SItem> items = {
        {"/vol/file", 0, -1, 1700000000},
        {"/vol/dir", 0, -1, 1700000001, true},
        {"/vol/gone", 0, -1, 5, false, true},  // deleted items are written like others
        {"/", 0, -1, 1},                       // no "/" after the first character
        {"/disk", 0, -1, 1},
        {"a", 0, -1, 1},
        {"UNC-NT_srv/share", 0, -1, 7},
        {"/vol/after2038", 0, -1, 0x80000000ll}, // zero-extended
        {"/vol/no-time", 0, -1, -1},
        {"/vol/line\nbreak", 0, -1, 1},
        {std::string("/data/a\0/b.txt", 14), 0, -1, 1}, // never "/data/a", the folder
        {"", 0, -1, 1},
    };
    zutest::CCaptureLog log(0);
    CVMSBackupAttIndexContentCallback callback(m_dir.File("BackedUpFiles.kxf"));
    // The callback has to be initialised before it is given a response, and the file is read back
    // only after Close has succeeded.
    ASSERT_FALSE(callback.Initialize().IsError());
    databrowse::BrowseResponse response = Response(items);
    EXPECT_TRUE(callback.processResp(&response));
    ASSERT_FALSE(callback.Close().IsError());
    EXPECT_EQ("1700000000|/vol/file\n"
              "1700000001|/vol/dir.DIR;1\n"
              "5|/vol/gone\n"
              "7|\\\\srv/share\n"
              "2147483648|/vol/after2038\n"
              "0|/vol/no-time\n",
              Results());
    // Just the two paths that would damage the line format are counted: the one with a line break
    // and the one with an embedded null byte. The four left out for lacking a second "/" are not.
    EXPECT_EQ(2u, callback.GetSkippedCount());
    EXPECT_TRUE(log.Writer().Contains("BackedUpFiles.kxf cannot carry"));
}

TEST_F(VMSBackupAttBrowse, AStoppedBrowseFailsAndKeepsTheStateFileForTheNextRun)
{
    // Written once for all three runs below, so each later run depends on the failed ones before
    // it having left the file alone.
    zutest::WriteFile(State(), "1700000000");
    struct SCase {
        const char* name;
        int level;
        const char* text;
    } cases[] = {{"a partial response", 2, "Browse returned partial result set"},
                 {"an error response", 3, "Browse response returned error"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first response is good and its item is written at once; the second carries the level
        // that stops the browse. So "/v/a" reaches the results file although the run fails, and
        // "/v/x" does not.
        const CZuError e = Run({Response({{"/v/a", 0, -1, 1}}), Response({{"/v/x", 0, -1, 2}}, c.level)});
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find(c.text)) << e.AsString();
        EXPECT_TRUE(FXPath::DoesPathExist(State()));
    }
    ASSERT_FALSE(Run({Response({{"/v/b", 0, -1, 3}})}).IsError());
    // The two failed runs each leave "1|/v/a" and the successful one adds "3|/v/b". An item can
    // therefore appear twice after a retry.
    EXPECT_EQ("1|/v/a\n1|/v/a\n3|/v/b\n", Results()) << "later runs append; a stopped response writes none of its items";
    EXPECT_FALSE(FXPath::DoesPathExist(State()));
    butest::ExpectField(LastRequest(), {"from time", {kFromTime[0], kFromTime[1]}, true, 1700000000});
}

TEST_F(VMSBackupAttBrowse, FailuresOfTheRunAreReturned)
{
    // This one state file has to survive all three failures, which the last line of the test
    // checks.
    zutest::WriteFile(State(), "10");
    {
        SCOPED_TRACE("the results file cannot be opened");
        // A directory standing at the path of the results file makes opening it for writing fail.
        // That no call was recorded shows the file is opened before the index is contacted.
        ASSERT_EQ(0, mkdir(m_dir.File("BackedUpFiles.kxf").c_str(), 0777));
        const CZuError e = Run({});
        EXPECT_NE(std::string::npos, e.AsString().find("Failed to open Collect file [" + m_dir.File("BackedUpFiles.kxf")))
            << e.AsString();
        EXPECT_TRUE(m_world.World().Calls().empty());
    }
    // The directory has to go, or the next two runs would stop at the same failure and not reach
    // the index.
    ASSERT_EQ(0, rmdir(m_dir.File("BackedUpFiles.kxf").c_str()));
    {
        SCOPED_TRACE("initialise fails");
        m_world.World().AddInitAnswer({-4, false, true});
        const CZuError e = Run({}, false);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_NE(std::string::npos, e.AsString().find("IdxBrowseClient::Initialize failed, browseRetCode=[-4]"));
    }
    {
        SCOPED_TRACE("the browse fails");
        m_world.World().Reset();
        SIdxBrowseAnswer answer;
        answer.result = -6;
        m_world.World().AddAnswer("", answer);
        // Run builds its answers from responses alone and cannot script a failing result code, so
        // the handler is created here directly.
        CVMSBackupAttBrowseHandler handler(5, 2, 33, 1, 4, 9, m_dir.Path(), 1);
        const CZuError e = handler.VMSBackupAttIndexBrowse();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_NE(std::string::npos, e.AsString().find("IdxBrowseClient::Browse failed, browseRetCode=[-6]"));
    }
    EXPECT_TRUE(FXPath::DoesPathExist(State()));
}
