/*
 * Tests five small built-in filters, each run with Process and judged by the texts it holds
 * afterwards, the error it returns and the lines it logs. Their input comes from the substitute
 * installation and settings of the fixture, so a test changes those and then runs a new filter.
 * Where an addition or a lookup fails hard, the texts added before it stay in the filter; values
 * that are merely missing are often just logged.
 */
#include "FilterTesting.h"

#include "config/PlatformAccessors.h"
#include "filters/FilterSingleInstanceDatabaseFiles.h"
#include "filters/Unix/FilterDDBSnapshots.h"
#include "filters/Unix/FilterPerformanceCounters.h"
#include "filters/Unix/FilterSystemProtectedFiles.h"
#include "filters/Unix/FilterVastelMagneticMountPaths.h"

#include <unistd.h>

using namespace filtertest;

TEST_F(FilterTest, SingleInstanceDatabaseFilesOfTheClient)
{
    installation.World().SetCLDBRootFolder("focus", "/ddb/root");
    // Given out of order on purpose of the comparison below: the filter returns them sorted,
    // together with the root folder.
    installation.World().SetSIDBFolders("focus", {"/ddb/3", "/ddb/1", "/ddb/2"});
    installation.World().SetSIDBFolders("named", {"/named/db"});
    settings.Set("Focus", "sClientName", "focus");
    struct Case {
        const char* name;
        // Owned by the unique_ptr that the loop makes for each case.
        CFilterSingleInstanceDatabaseFiles* filter;
        // The flag that the filter passes on when it asks for the focus client name: 1 for the
        // default constructor, 0 when the second constructor argument is true.
        int focusArgument; // -1: not asked
        Strings filters;
    } cases[] = {
        {"default", new CFilterSingleInstanceDatabaseFiles(), 1, {"/ddb/1", "/ddb/2", "/ddb/3", "/ddb/root"}},
        {"service", new CFilterSingleInstanceDatabaseFiles("", true), 0, {"/ddb/1", "/ddb/2", "/ddb/3", "/ddb/root"}},
        {"named", new CFilterSingleInstanceDatabaseFiles("named", true), -1, {"/named/db"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CFilterSingleInstanceDatabaseFiles> f(c.filter);
        KXPI_Focus::getFocusClientName(false); // reset what the test sees below
        // A filter with a client name of its own must manage without this setting. It is not put
        // back, so this case has to stay last.
        if (c.focusArgument < 0) CSettingsStore::Remove("Focus", "sClientName");
        ASSERT_FALSE(f->Process().IsError());
        if (c.focusArgument >= 0) {
            EXPECT_EQ(KXPI_Focus::LastFocusClientNameArgument(), c.focusArgument);
        }
        EXPECT_EQ(FiltersOf(*f), c.filters);
    }
    // Comes from the "named" case, whose client has no root folder; that run still succeeds with
    // its database folder.
    EXPECT_TRUE(log.Writer().Contains("Could not get CLDB root folder name; cannot exclude CLDB root folder from this backup"));
}

TEST_F(FilterTest, SingleInstanceDatabaseFilesWithoutClientOrDatabases)
{
    CFilterSingleInstanceDatabaseFiles noClient;
    CZuError err = noClient.Process();
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_EQ(err.GetMessage(), "Focus client name is empty.");
    // An empty name is refused in the same way as an absent one.
    settings.Set("Focus", "sClientName", "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(noClient.Process(), 87));

    // A client that exists by name but has neither a root folder nor databases is no error: both
    // gaps are logged and the filter stays empty.
    settings.Set("Focus", "sClientName", "bare");
    CFilterSingleInstanceDatabaseFiles bare;
    ASSERT_FALSE(bare.Process().IsError());
    EXPECT_TRUE(FiltersOf(bare).empty());
    EXPECT_TRUE(log.Writer().Contains("Could not get CLDB root folder name"));
    EXPECT_TRUE(log.Writer().Contains("Could not get SIDB folders; cannot exclude SIDB folders from this backup"));

    installation.World().SetSIDBFolders("bare", {"/a", "/b", "/c"});
    CRefusingFilter<CFilterSingleInstanceDatabaseFiles> refusing({"/b"});
    EXPECT_TRUE(FXErrorUtil::IsWin32(refusing.Process(), 5));
    // "/a" was added before the refusal, "/c" would have come after it and is not reached.
    EXPECT_EQ(FiltersOf(refusing), (Strings{"/a"}));
}

TEST_F(FilterTest, PerformanceCountersAndProtectedFilesAddNothing)
{
    CFilterPerformanceCounters counters;
    CFilterSystemProtectedFiles protectedFiles;
    CBuiltInFilterManagerPtr manager(new CBuiltInFilterManager());
    ASSERT_FALSE(manager->ProcessFilterOption("-").IsError());
    // The list holds pointers to the two local filters and owns nothing; going through the base
    // class lets one loop serve both types.
    for (CEnumeratedFilters* f : std::initializer_list<CEnumeratedFilters*>{&counters, &protectedFiles}) {
        ASSERT_FALSE(f->Process(manager).IsError());
        EXPECT_TRUE(FiltersOf(*f).empty());
        EXPECT_TRUE(ExceptionsOf(*f).empty());
    }
}

TEST_F(FilterTest, DDBSnapshotsBelowEveryActiveClientsRealJobResults)
{
    zutest::CTempDir dir;
    std::string real = dir.File("data-jr");
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    // The job-results folder of c2 is a link, and the expected text is built on its target, not on
    // the link.
    ASSERT_EQ(symlink(real.c_str(), dir.File("jr-link").c_str()), 0);
    SInstallationInstance instance;
    instance.activeClients = {"c1", "c2", "c3"};
    installation.World().DefineInstance(instance);
    settings.Set("JobResultsDirectory", "c1", "/opt/jr1")
        .Set("JobResultsDirectory", "c2", dir.File("jr-link"))
        .Set("JobResultsDirectory", "c3", "/opt/jr3/");
    CFilterDDBSnapshots f;
    ASSERT_FALSE(f.Process().IsError());
    // Each text is the folder plus two levels of any name before DDB_SNAPSHOTS. The slash at the
    // end of "/opt/jr3/" is not doubled.
    EXPECT_EQ(FiltersOf(f), Sorted({"/opt/jr1/*/*/DDB_SNAPSHOTS/**", real + "/*/*/DDB_SNAPSHOTS/**",
                                    "/opt/jr3/*/*/DDB_SNAPSHOTS/**"}));
    EXPECT_TRUE(log.Writer().Contains("Filtering DDB Snapshot Real Path [/opt/jr1/*/*/DDB_SNAPSHOTS/**]"));

    // Unlike a missing database folder, a missing job-results folder ends the run. The clients are
    // taken in order, so c1 is already in the filter and c3 is not reached.
    CSettingsStore::Remove("JobResultsDirectory", "c2");
    CFilterDDBSnapshots missing;
    CZuError err = missing.Process();
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ(err.GetMessage(), "Failed to get JobResultsDirectory for [c2]");
    EXPECT_EQ(FiltersOf(missing), (Strings{"/opt/jr1/*/*/DDB_SNAPSHOTS/**"}));
    EXPECT_TRUE(log.Writer().Contains("Could not get JobResultsDirectory for [c2]"));

    // With no instance there are no clients to ask, which is a success with an empty result.
    installation.World().Reset();
    CFilterDDBSnapshots noClient;
    ASSERT_FALSE(noClient.Process().IsError());
    EXPECT_TRUE(FiltersOf(noClient).empty());
}

TEST_F(FilterTest, MagneticMountPathsOfTheInstance)
{
    SInstallationInstance other;
    other.name = "other";
    // This instance is defined first, so the empty name used further down selects it.
    other.magneticMountPaths = {std::string("/other")};
    SInstallationInstance inst;
    inst.name = "inst";
    // The absent path has index 1, the number in the log line, and is skipped without ending the
    // run. The path of 4095 characters must come back uncut.
    inst.magneticMountPaths = {std::string("/mp/0"), std::nullopt, std::string(4095, 'x')};
    inst.movedMagneticMountPaths = {std::string("/moved/0")};
    installation.World().DefineInstance(other);
    installation.World().DefineInstance(inst);

    CFilterVastelMagneticMountPaths f("inst");
    ASSERT_FALSE(f.Process().IsError());
    EXPECT_EQ(FiltersOf(f), Sorted({"/moved/0", "/mp/0", std::string(4095, 'x')}));
    EXPECT_TRUE(log.Writer().Contains("Failed to get magnetic mount path for path number [1]"));
    EXPECT_TRUE(log.Writer().Contains("Filtering Moved Magnetic mount path [/moved/0]"));

    CFilterVastelMagneticMountPaths byDefault("");
    ASSERT_FALSE(byDefault.Process().IsError());
    EXPECT_EQ(FiltersOf(byDefault), (Strings{"/other"}));
    // "other" has no moved paths, which is logged but is not an error.
    EXPECT_TRUE(log.Writer().Contains("No moved magnetic mount path filters present; Either not defined or disabled"));

    CFilterVastelMagneticMountPaths unknown("nowhere");
    CZuError err = unknown.Process();
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ(err.GetMessage(), "setFocus failed, Instance=nowhere");
}

TEST_F(FilterTest, MagneticMountPathsSwitchedOffOrNoneOrNegative)
{
    SInstallationInstance inst;
    inst.magneticMountPaths = {std::string("/mp/0")};
    inst.disableVastelMtPathFiltering = 1;
    installation.World().DefineInstance(inst);
    CFilterVastelMagneticMountPaths off("");
    ASSERT_FALSE(off.Process().IsError());
    EXPECT_TRUE(FiltersOf(off).empty());
    // Switched off means silent as well. This has to be checked before the next run writes its
    // lines.
    EXPECT_TRUE(log.Writer().Texts().empty());

    inst.disableVastelMtPathFiltering = 0;
    inst.magneticMountPaths.clear();
    // A negative count adds nothing and, unlike a count of zero, does not log that there are no
    // moved paths.
    inst.movedMagneticMountPathCount = -2;
    installation.World().DefineInstance(inst);
    CFilterVastelMagneticMountPaths none("");
    ASSERT_FALSE(none.Process().IsError());
    EXPECT_TRUE(log.Writer().Contains("No magnetic mount path filters present; Either not defined or disabled"));
    EXPECT_FALSE(log.Writer().Contains("No moved magnetic mount path"));

    inst.magneticMountPaths = {std::string("/a"), std::string("/b")};
    // Drops the forced count of -2, so that "/m" would be available if the run got that far.
    inst.movedMagneticMountPathCount.reset();
    inst.movedMagneticMountPaths = {std::string("/m")};
    installation.World().DefineInstance(inst);
    CRefusingFilter<CFilterVastelMagneticMountPaths> refusing({"/a"}, "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(refusing.Process(), 5));
    // The refusal of "/a" ends the run, so neither "/b" nor the moved path "/m" is added.
    EXPECT_TRUE(FiltersOf(refusing).empty());
}
