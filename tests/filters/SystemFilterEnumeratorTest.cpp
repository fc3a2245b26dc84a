/*
 * Runs the enumerator that puts the built-in filters together and checks the merged filters and
 * exceptions. The fixture gives several filters one thing each to find, so an entry in the result
 * can be traced to the filter that made it. Process succeeds even when single filters fail or are
 * ignored: their entries are missing and the log tells why. The manager passed to Process carries
 * the options that switch filters off.
 */
#include "FilterTesting.h"

#include "filters/SystemFilterEnumerator.h"
#include "testing/ScopedMountTable.h"

using namespace filtertest;

namespace {

// One instance with a base home, one client with a job-results folder and a
// deduplication database, one disk-library path and one mount; application
// files are off, so that filter fails as it does by default.
class SystemFilterEnumeratorTest : public FilterTest {
protected:
    // The mount table is in place before the body runs. Job results and root folder are found by
    // client name, so "client" must be the same in activeClients, the focus setting and both
    // lookups.
    SystemFilterEnumeratorTest() : table({KxMntTab::Entry("dev", "/mnt", "ext4", "rw")})
    {
        SInstallationInstance i;
        i.name = "inst";
        i.baseHomeDirectory = "/opt/base";
        i.logFilesDirectory = "/var/log/inst";
        i.activeClients = {"client"};
        i.magneticMountPaths = {std::string("/lib/mp")};
        installation.World().DefineInstance(i);
        installation.World().SetCLDBRootFolder("client", "/ddb/root");
        settings.Set("Focus", "sClientName", "client").Set("JobResultsDirectory", "client", "/jr");
    }

    // Declared in the derived class, so it is built after the settings and installation of the
    // base and taken down before them.
    zutest::CScopedMountTable table;
};

// 16 entries, the number that the log line below reports. The numbers at the right tell which
// filter an entry comes from; 5, 7 and 8 add nothing with this fixture. No job-control folder is
// set, so only two folders come from number 3. Sorted gives the order of the enumerator's set.
const Strings kExpectedFilters = Sorted({
    "/cgroup", "/dev/shm", "/proc", "/selinux", "/sys",                                    // 1
    "/mnt/.DATACLASS_*", "/mnt/.DATACLASS_*/**", "/mnt/.cxfs_locks", "/mnt/.cxfs_restore", // 2
    "/mnt/.snapshot", "/mnt/.snapshots",
    "/opt/base/certificates", "/vasteltmp",                                                // 3
    "/lib/mp",                                                                             // 4
    "/ddb/root",                                                                           // 6
    "/jr/*/*/DDB_SNAPSHOTS/**",                                                            // 9
});
// Holds for level 2 only; at level 1 the entry is NumColTot*.tmp. It is written in byte order
// because it is compared without sorting.
const Strings kExpectedExceptions{"/job/Failures.kxf", "/job/NumColInc*.tmp", "/job/cjfile.tmp", "/var/log/inst"};

} // namespace

TEST_F(SystemFilterEnumeratorTest, MergesEveryFilterThatSucceeds)
{
    CSystemFilterEnumerator e("inst", "client", 2, "/job", 0, false, false, false);
    CBuiltInFilterManagerPtr manager(new CBuiltInFilterManager());
    ASSERT_FALSE(e.Process(manager).IsError());
    EXPECT_EQ(Strings(e.GetFilters().begin(), e.GetFilters().end()), kExpectedFilters);
    EXPECT_EQ(Strings(e.GetFilterExceptions().begin(), e.GetFilterExceptions().end()), kExpectedExceptions);
    // The application files filter fails here, and that shows only in the log, not in the error
    // that Process returns.
    EXPECT_TRUE(log.Writer().Contains("Process(ApplicationSpeficicFiles)["));
    EXPECT_TRUE(log.Writer().Contains("Loading DDB Snapshot filter"));
    EXPECT_FALSE(log.Writer().Contains("Loading Application specific filters"));
    EXPECT_TRUE(log.Writer().Contains("16 filters, 4 filter exceptions"));

    // Again: the same results, not doubled.
    ASSERT_FALSE(e.Process(manager).IsError());
    // The first results must not be carried over twice, so the count stays at 16.
    EXPECT_EQ(e.GetFilters().size(), kExpectedFilters.size());
}

TEST_F(SystemFilterEnumeratorTest, AnIgnoredOrFailingFilterLeavesTheOthers)
{
    CSystemFilterEnumerator e("inst", "client", 1, "/job", 0, false, false, false);
    CBuiltInFilterManagerPtr manager(new CBuiltInFilterManager());
    // The option is written in lower case, while the log names the filter as
    // SingleInstanceDatabaseFiles: the match does not depend on case.
    ASSERT_FALSE(manager->ProcessFilterOption("-singleinstancedatabasefiles").IsError());
    ASSERT_FALSE(e.Process(manager).IsError());
    Strings filters(e.GetFilters().begin(), e.GetFilters().end());
    EXPECT_EQ(std::count(filters.begin(), filters.end(), "/ddb/root"), 0);
    // Only "/ddb/root" is gone, which leaves 15 of the 16.
    EXPECT_EQ(filters.size(), kExpectedFilters.size() - 1);
    EXPECT_TRUE(log.Writer().Contains("Filter ignored, FilterName=[SingleInstanceDatabaseFiles]"));
    // An ignored filter is not run at all and must not be reported as failed.
    EXPECT_FALSE(log.Writer().Contains("Process(SingleInstanceDatabaseFiles) failed"));
    EXPECT_EQ(std::count(e.GetFilterExceptions().begin(), e.GetFilterExceptions().end(), "/job/NumColTot*.tmp"), 1);

    // The product folders fail on an unknown instance; only they are missing.
    CSystemFilterEnumerator unknown("nowhere", "client", 1, "/job", 0, false, false, false);
    ASSERT_FALSE(unknown.Process(CBuiltInFilterManagerPtr()).IsError());
    EXPECT_TRUE(log.Writer().Contains("Process(VastelFolders) failed, error=Win32 1627"));
    EXPECT_TRUE(log.Writer().Contains("Process(VastelMagneticMountPaths) failed, error="));
    EXPECT_EQ(unknown.GetFilters().count(std::string("/vasteltmp")), 0u);
    // The database filter goes by the focus client and not by the instance name, so it still
    // delivers.
    EXPECT_EQ(unknown.GetFilters().count(std::string("/ddb/root")), 1u);
    // All exceptions of the first test came from the product folders filter, so its failure leaves
    // none.
    EXPECT_TRUE(unknown.GetFilterExceptions().empty());
}

TEST_F(SystemFilterEnumeratorTest, ConstructorsAndSnapMounts)
{
    CSystemFilterEnumerator shortForm("client", true, true, true);
    EXPECT_EQ(shortForm.GetBackupLevel(), 1u);
    EXPECT_EQ(shortForm.GetInstanceName(), "");
    EXPECT_EQ(shortForm.GetJobResultsDir(), "");
    // The vector starts with one entry, so that an empty result shows that the call clears what
    // the caller passed in.
    std::vector<boost::shared_ptr<CEnumeratedFilters>> none{boost::shared_ptr<CEnumeratedFilters>(new CEnumeratedFilters())};
    shortForm.GetSystemFilters(none);
    EXPECT_TRUE(none.empty());

    // Has to be registered before Process, which looks the snap mounts up.
    installation.World().RegisterProductionMount("SnapVolumeMounts", "/snap");
    // This constructor takes one flag more than the one used above.
    CSystemFilterEnumerator snaps("inst", "client", 1, "/job", 0, true, true, false, false);
    EXPECT_TRUE(snaps.IsLaptop());
    ASSERT_FALSE(snaps.Process().IsError());
    EXPECT_EQ(snaps.GetFilters().count(std::string("/snap")), 1u);
    EXPECT_EQ(snaps.GetFilters().count(std::string("/var/log/inst")), 1u); // a laptop filters its logs
}
