// The stub-scan driver: the job-results folder, the removal of the previous
// stub-GUID files, the subclient map and the run of the operations object.
#include "StubScanTesting.h"

#include "foundation/FXPath.h"
#include "foundation/FaultInjection.h"
#include "scanengine/BasicScanner.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scanner and the simulated server have to agree on both numbers: a backup set of this client
// with another application type does not enter the subclient map.
const unsigned int kClient = 2;
const unsigned int kAppType = 29;

// The names in the folder, in name order.
std::vector<std::string> Names(const std::string& folder)
{
    std::list<std::string> paths;
    EXPECT_FALSE(FXFile::GetMatchingFiles(folder, "*", paths, false).IsError());
    std::vector<std::string> names;
    // Listing gives full paths, so the folder and one slash are cut off: with /a/TrueUp, nine
    // characters long, the name starts at index 10. The folder must be passed without a trailing
    // slash.
    for (const std::string& path : paths) names.push_back(path.substr(folder.size() + 1));
    return names;
}

// Each test gets its own simulated server and its own temporary job-results folder, so files and
// definitions do not carry over between tests.
class TrueUpStubScannerLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        SCentralServerClient client;
        client.clientId = kClient;
        client.jobResultsDirectory = m_jr.Path();
        // The scanner learns its folder by asking the server for this client. Defining the client
        // again under the same name replaces the entry, which a later test uses to make a listing
        // fail.
        m_server.World().DefineClient("client2", client);
    }
    std::string TrueUp() const { return m_jr.File("TrueUp"); }
    // A nonzero result makes the subclient listing of this one backup set fail, while the backup
    // set itself is still listed for the client. Calling this again with the same id replaces the
    // definition.
    void DefineBackupSet(unsigned int id, std::vector<std::pair<unsigned int, std::string>> subclients, int result = 0)
    {
        SCentralServerBackupSet set;
        set.clientId = kClient;
        set.appType = kAppType;
        set.name = "bs" + std::to_string(id);
        set.subclients = std::move(subclients);
        set.subclientListResult = result;
        m_server.World().DefineBackupSet(id, set);
    }

    zutest::CScopedCentralServer m_server;
    zutest::CTempDir m_jr;
};

} // namespace

TEST_F(TrueUpStubScannerLib, InitializeRemovesOnlyTheStubGUIDFiles)
{
    truetest::CTestLib lib(kClient, kAppType);
    {
        zutest::CCaptureLog log(0);
        // A missing TrueUp folder counts as nothing to clean up. A first run on a new client must
        // not fail here.
        ASSERT_FALSE(lib.Initialize().IsError()); // no TrueUp folder
        EXPECT_TRUE(log.Writer().Contains("Job Results: " + m_jr.Path()));
    }
    EXPECT_EQ(lib.Directory(), m_jr.Path());

    ASSERT_EQ(mkdir(TrueUp().c_str(), 0755), 0);
    ASSERT_FALSE(lib.Initialize().IsError()); // nothing that matches
    // The match is a case-sensitive prefix including the underscore, and what follows may be
    // empty. StubGUID_ is therefore removed, while StubGUID, stubguid_3 and XStubGUID_4 stay.
    for (const char* name : {"StubGUID_1", "StubGUID_22.kxf", "StubGUID_", "StubGUID", "stubguid_3", "XStubGUID_4", "keep"})
        zutest::WriteFile(TrueUp() + "/" + name, "x");
    ASSERT_FALSE(lib.Initialize().IsError());
    EXPECT_EQ(Names(TrueUp()), (std::vector<std::string>{"StubGUID", "XStubGUID_4", "keep", "stubguid_3"}));
}

TEST_F(TrueUpStubScannerLib, CleanupFailuresEndInitialize)
{
    truetest::CTestLib lib(kClient, kAppType);
    ASSERT_EQ(mkdir(TrueUp().c_str(), 0755), 0);
    zutest::WriteFile(TrueUp() + "/StubGUID_a", "x");
    // Its name matches the pattern, so the cleanup tries to remove it as a file and gets EISDIR
    // from the system.
    ASSERT_EQ(mkdir((TrueUp() + "/StubGUID_b").c_str(), 0755), 0); // a folder is no file to remove
    zutest::WriteFile(TrueUp() + "/StubGUID_c", "x");
    CZuError e = lib.Initialize();
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed delete file [" + TrueUp() + "/StubGUID_b]"), std::string::npos) << e.AsString();
    EXPECT_NE(e.AsString().find("CleanupPreviousOutput failed"), std::string::npos);
    // Just the folder's survival is checked. Whether the files beside it were removed before or
    // after the failure is left open.
    std::vector<std::string> left = Names(TrueUp());
    EXPECT_NE(std::find(left.begin(), left.end(), "StubGUID_b"), left.end());

    // The folder cannot be searched: a link that loops.
    ASSERT_EQ(rmdir((TrueUp() + "/StubGUID_b").c_str()), 0);
    const std::string moved = m_jr.File("TrueUp.old");
    // The real folder has to be out of the way, because symlink fails if the name is already
    // taken.
    ASSERT_EQ(rename(TrueUp().c_str(), moved.c_str()), 0);
    // The link points to itself, so resolving it ends in ELOOP. This is unlike a missing folder,
    // which is accepted: here the old files might still exist, and Initialize has to fail.
    ASSERT_EQ(symlink(TrueUp().c_str(), TrueUp().c_str()), 0);
    e = lib.Initialize();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ELOOP)) << e.AsString();
    EXPECT_NE(e.AsString().find("Failed to iterate through TrueUp folder"), std::string::npos) << e.AsString();

    // A regular file in the folder's place: nothing to remove.
    ASSERT_EQ(unlink(TrueUp().c_str()), 0);
    zutest::WriteFile(TrueUp(), "x");
    EXPECT_FALSE(lib.Initialize().IsError());
}

TEST_F(TrueUpStubScannerLib, JobResultsDirectoryFailuresCarryThePlatformsResult)
{
    zutest::CCaptureLog log(-1);
    // No client with this id was defined, so the server's own answer, 1168, has to come through.
    // The second half does the same with the arbitrary result 42, which shows that the code is
    // passed on and not translated.
    truetest::CTestLib unknown(77, kAppType);
    CZuError e = unknown.Initialize();
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1168)) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("Failed to get job results directory for client id 77"));

    SCentralServerClient failing;
    failing.clientId = 5;
    failing.jobResultsResult = 42;
    m_server.World().DefineClient("client5", failing);
    truetest::CTestLib lib(5, kAppType);
    EXPECT_TRUE(FXErrorUtil::IsInt(lib.Initialize(), 42));
}

TEST_F(TrueUpStubScannerLib, SubclientMapFollowsTheListingsInOrder)
{
    DefineBackupSet(10, {{100, "a"}, {101, "b"}});
    // Subclient 101 is listed under both backup sets. The later listing wins, so it maps to 11 and
    // not to 10.
    DefineBackupSet(11, {{101, "b"}, {102, "c"}});
    SCentralServerBackupSet otherType;
    otherType.clientId = kClient;
    // The type differs from the scanner's by one, so subclient 200 must not appear in the map.
    otherType.appType = kAppType + 1;
    otherType.subclients = {{200, "x"}};
    m_server.World().DefineBackupSet(12, otherType);

    truetest::CTestLib lib(kClient, kAppType);
    ASSERT_FALSE(lib.PopulateSubclientInfo().IsError());
    const std::map<unsigned int, unsigned int> expected{{100, 10}, {101, 11}, {102, 11}};
    EXPECT_EQ(lib.SubclientMap(), expected);

    // The listing of set 11 now fails with 9, after set 10 has been processed. The caller sees
    // Win32 error 1627, and the map holds what was gathered up to then. That 101 maps to 10 again
    // and 102 is gone shows that the map is rebuilt from empty on each call.
    DefineBackupSet(11, {{102, "c"}}, 9);
    CZuError e = lib.PopulateSubclientInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(e.AsString().find("getSubclientList failed for backupset: id[11]"), std::string::npos) << e.AsString();
    EXPECT_EQ(lib.SubclientMap(), (std::map<unsigned int, unsigned int>{{100, 10}, {101, 10}}));

    truetest::CTestLib unknown(78, kAppType);
    e = unknown.PopulateSubclientInfo();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(e.AsString().find("getBackupSetList failed for clientid:78"), std::string::npos) << e.AsString();
    EXPECT_TRUE(unknown.SubclientMap().empty());
}

TEST_F(TrueUpStubScannerLib, RunScansWithAHundredWorkersAndTheMap)
{
    DefineBackupSet(10, {{100, "a"}});
    truetest::CTestLib lib(kClient, kAppType);
    ASSERT_FALSE(lib.Initialize().IsError());
    lib.Ops().AddContent(m_jr.Path()); // the driver clears what was there
    // The last start is remembered in static state shared by all scanners. Forgetting it first
    // makes sure that what is read below comes from this run and not from an earlier test.
    CBasicScanner::ForgetLastStart();
    {
        zutest::CCaptureLog log(0);
        ASSERT_FALSE(lib.Run().IsError());
        EXPECT_TRUE(log.Writer().Contains("Local Harrow stub scan successful"));
    }
    SBasicScannerStart start = CBasicScanner::LastStart();
    // This is an ASSERT because the bag is dereferenced a few lines down.
    ASSERT_TRUE(start.bag);
    EXPECT_TRUE(start.content.empty());
    uint64_t workers = 0;
    EXPECT_FALSE(start.bag->Read(SXScannerConfigurationBagId::idMaxWorkers, workers).IsError());
    // The worker count is checked in the configuration handed to the scanner as well as in the
    // operations object, so a value that was set but not passed on would be noticed.
    EXPECT_EQ(workers, 100u);
    EXPECT_EQ(lib.Ops().Workers(), 100);
    EXPECT_EQ(lib.Ops().Directory(), m_jr.Path());
    EXPECT_TRUE(lib.Ops().Content().empty());
    EXPECT_EQ(lib.Ops().SubclientMap(), (std::map<unsigned int, unsigned int>{{100, 10}}));

    // A failed backup-set listing still runs the scan, with an empty map.
    SCentralServerClient client;
    client.clientId = kClient;
    client.jobResultsDirectory = m_jr.Path();
    // This makes the listing of the backup sets fail, while the job-results folder stays
    // available. The run goes on, and the map from the first run, with 100 mapped to 10, must not
    // be left behind in the operations object.
    client.backupSetListResult = 3;
    m_server.World().DefineClient("client2", client);
    CBasicScanner::ForgetLastStart();
    ASSERT_FALSE(lib.Run().IsError());
    EXPECT_TRUE(CBasicScanner::LastStart().bag);
    EXPECT_TRUE(lib.Ops().SubclientMap().empty());
}

TEST_F(TrueUpStubScannerLib, RunReturnsTheScansFailure)
{
    truetest::CTestLib lib(kClient, kAppType);
    // The operations cannot make their options: the scan has nothing to
    // count into and says so instead of running.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = lib.Run();
    // Reset follows the run directly, so neither the checks nor the second scanner below meet the
    // forced failure.
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();

    // This is the class itself and not the test's derived one, so its own answers are seen:
    // scanning NAS paths is declined with Win32 error 50, while sending the results to the index
    // succeeds.
    CTrueUpUnixBasicScannerLib plain(kClient, kAppType);
    EXPECT_TRUE(FXErrorUtil::IsWin32(plain.ScanNasPaths(), 50));
    EXPECT_FALSE(plain.SendStubResultsToIndex().IsError());
    EXPECT_FALSE(plain.Run().IsError()); // without Initialize: no folder, no content
}
