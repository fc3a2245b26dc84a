/*
 * Checks which folders of the installed product are filtered, which become exceptions, and how a
 * run ends when something is missing. The fixture describes two instances and their clients in the
 * substitute installation and settings; each test adjusts that description before it builds a
 * filter and runs it. The last test calls the enumerator directly, which walks over all instances
 * and collects home, log, job-results and index-cache folders.
 */
#include "FilterTesting.h"

#include "filters/Unix/FilterVastelFolders.h"
#include "filters/VastelFolderAllInstancesEnumerator.h"
#include "foundation/FXPath.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace filtertest;

namespace {

// Two instances: "A" (the default) with two clients, "B" with one client and
// no data-mover role.
class VastelFoldersTest : public FilterTest {
protected:
    // "A" is defined first, which makes it the default. Instance data goes into the installation,
    // while the job-results folders are settings keyed by client name, so the names there must
    // match activeClients.
    VastelFoldersTest()
    {
        SInstallationInstance a;
        a.name = "A";
        a.baseHomeDirectory = "/opt/base/";
        a.jobControlDirectory = "/opt/jc";
        a.vastelDirectory = "/opt/A";
        a.logFilesDirectory = "/var/log/A";
        a.activeClients = {"a1", "a2"};
        a.indexCacheDirectories = {{"a1", "/ic/a1"}, {"a2", "/ic/a2"}};
        SInstallationInstance b;
        b.name = "B";
        // Empty is not the same as unset: an unset base home ends the run with Win32 13, an empty
        // one only leaves out the certificates folder.
        b.baseHomeDirectory = "";
        b.vastelDirectory = "/opt/B";
        b.logFilesDirectory = "/var/log/B";
        b.activeClients = {"b1"};
        b.indexCacheDirectories = {{"b1", "/ic/b1"}};
        // This keeps /ic/b1 out of the expected lists below, although a cache folder is given for
        // b1.
        b.dataMover = false;
        installation.World().DefineInstance(a);
        installation.World().DefineInstance(b);
        settings.Set("JobResultsDirectory", "a1", "/jr/a1")
            .Set("JobResultsDirectory", "a2", "/jr/a2")
            .Set("JobResultsDirectory", "b1", "/jr/b1");
    }

    // Reads the instance, changes one flag and defines it again under the same name, so its other
    // values survive. A failed ASSERT in here leaves only this helper, not the test that called
    // it.
    void SetFiltering(const char* name, unsigned on)
    {
        SInstallationInstance i;
        ASSERT_TRUE(installation.World().FindInstance(name, i));
        i.enableVastelDirFiltering = on;
        installation.World().DefineInstance(i);
    }
};

} // namespace

TEST_F(VastelFoldersTest, WhichListEachFolderGoesTo)
{
    // The trailing slash of "/opt/base/" is cut before "/certificates" is appended. These three
    // texts are expected in every case, whatever the laptop flag and the setting say.
    const Strings fixed{"/opt/base/certificates", "/opt/jc", "/vasteltmp"};
    const Strings instanceFolders{"/ic/a1", "/ic/a2", "/jr/a1", "/jr/a2", "/jr/b1", "/opt/A", "/opt/B"};
    const Strings logs{"/var/log/A", "/var/log/B"};
    // The laptop flag outweighs the setting: with filtering 0 a laptop still filters the logs and
    // instance folders. Otherwise the logs become exceptions, and setting 0 also drops the
    // instance folders and adds three job files as exceptions. Level 1 expects NumColTot*.tmp,
    // level 2 NumColInc*.tmp.
    struct Case {
        const char* name;
        bool laptop;
        unsigned filtering;
        unsigned level;
        Strings filters;
        Strings exceptions;
    } const cases[] = {
        {"laptop", true, 0, 1, All({fixed, logs, instanceFolders}), {}},
        {"setting on", false, 1, 1, All({fixed, instanceFolders}), logs},
        {"setting off, full", false, 0, 1, fixed,
         All({logs, {"/job/NumColTot*.tmp", "/job/cjfile.tmp", "/job/Failures.kxf"}})},
        {"setting off, incremental", false, 0, 2, fixed,
         All({logs, {"/job/NumColInc*.tmp", "/job/cjfile.tmp", "/job/Failures.kxf"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only "A" is switched, yet /opt/B and /jr/b1 are expected as well: the flag of the
        // filter's own instance decides for the folders of all instances.
        SetFiltering("A", c.filtering);
        CFilterVastelFolders f("A", "client", c.level, "/job/", c.laptop, false);
        ASSERT_FALSE(f.Process(CBuiltInFilterManagerPtr()).IsError());
        EXPECT_EQ(FiltersOf(f), c.filters);
        EXPECT_EQ(ExceptionsOf(f), c.exceptions);
    }
    EXPECT_TRUE(log.Writer().Contains("Filtering Corvale temp folder [/vasteltmp"));
    Strings texts = log.Writer().Texts();
    // The log is kept across the loop, so one line per run gives four for the four cases;
    // std::count compares whole texts.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Filtering Corvale temp folder [/vasteltmp"), 4);
    EXPECT_TRUE(log.Writer().Contains("Non-laptop: not filtering Vastel log directory [/var/log/B]"));
    EXPECT_TRUE(log.Writer().Contains("Laptop: filtering Vastel log directory [/var/log/A]"));
}

TEST_F(VastelFoldersTest, BaseHomeAndJobControlFolders)
{
    zutest::CTempDir dir;
    // The link is meant to dangle, so the "unresolvable kept" case needs a machine without
    // /opt/real-home.
    ASSERT_EQ(symlink("/opt/real-home", dir.File("home").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.File("real").c_str(), dir.File("resolves").c_str()), 0);
    std::string real;
    // The temporary folder may itself lie below a symbolic link, so the expected path is resolved
    // too and not taken from dir.File().
    ASSERT_FALSE(FXPath::MakeRealPath(dir.File("real"), real).IsError());
    // Job control is taken over as it stands, so "/jc/" keeps its slash, while the base home "/h/"
    // loses it and gives "/h/certificates". An absent job control folder adds nothing.
    struct Case {
        const char* name;
        std::optional<std::string> baseHome;
        std::optional<std::string> jobControl;
        Strings filters;
    } const cases[] = {
        {"empty base home, no job control", std::string(), std::nullopt, {"/vasteltmp"}},
        {"one slash cut", std::string("/h/"), std::string("/jc/"), {"/h/certificates", "/jc/", "/vasteltmp"}},
        {"resolved", dir.File("resolves/"), std::nullopt, {real + "/certificates", "/vasteltmp"}},
        {"unresolvable kept", dir.File("home"), std::nullopt, {dir.File("home/certificates"), "/vasteltmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SInstallationInstance solo;
        solo.name = "solo";
        solo.baseHomeDirectory = c.baseHome;
        solo.jobControlDirectory = c.jobControl;
        // Removes "A" and "B" of the fixture, so that the empty instance name given to the filter
        // can only mean "solo".
        installation.World().Reset();
        installation.World().DefineInstance(solo);
        CFilterVastelFolders f("", "client", 1, "/job", false, false);
        ASSERT_FALSE(f.Process().IsError());
        Strings filters = FiltersOf(f);
        // Where the resolved path sorts relative to "/vasteltmp" depends on the temporary folder's
        // name, hence the expected list is sorted here.
        EXPECT_EQ(filters, Sorted(c.filters));
    }
}

TEST_F(VastelFoldersTest, FailuresBeforeAndDuringTheRun)
{
    // baseHomeDirectory is left unset, which is the case that must fail.
    SInstallationInstance noHome;
    noHome.name = "nohome";
    installation.World().DefineInstance(noHome);
    CFilterVastelFolders f("nohome", "client", 1, "/job", false, false);
    CZuError err = f.Process();
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 13));
    EXPECT_EQ(err.GetMessage(), "getBaseHomeDirectory returned NULL string");

    CFilterVastelFolders unknown("none", "client", 1, "/job", false, false);
    err = unknown.Process();
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ(err.GetMessage(), "setFocus failed, Instance=none");

    // With the setting on, the logs go to the exceptions, so the refused /var/log/A is an
    // exception and not a filter.
    SetFiltering("A", 1);
    CRefusingFilter<CFilterVastelFolders> refusing({"/var/log/A"}, "A", "client", 1, "/job", false, false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(refusing.Process(), 5));
    // The three fixed folders are added before the logs and stay. The run ends at the first
    // refused log, so neither /var/log/B nor any instance folder follows.
    EXPECT_EQ(FiltersOf(refusing), (Strings{"/opt/base/certificates", "/opt/jc", "/vasteltmp"}));
    EXPECT_TRUE(ExceptionsOf(refusing).empty());
}

TEST_F(VastelFoldersTest, AllInstancesEnumeratorLeavesOutWhatCannotAnswer)
{
    SInstallationInstance c;
    c.name = "C";
    // "C" has a home directory, and its client has a job-results setting, so its absence from the
    // results comes from the failed focus alone.
    c.focusable = false;
    c.vastelDirectory = "/opt/C";
    c.activeClients = {"c1"};
    installation.World().DefineInstance(c);
    SInstallationInstance d;
    // "D" can be focused but has no directories, and its client d1 has neither a job-results
    // setting nor a cache folder.
    d.name = "D";
    d.activeClients = {"d1"};
    installation.World().DefineInstance(d);
    settings.Set("JobResultsDirectory", "c1", "/jr/c1");

    CVastelFolderAllInstancesEnumerator e;
    // The entry already in home shows that the enumerator appends to the caller's list and does
    // not clear it.
    Strings home{"kept"}, logs, jobResults, indexCache;
    e.EnumerateHomeFolders(home);
    e.EnumerateLogFolders(logs);
    e.EnumerateJRFolders(jobResults);
    e.EnumerateIdxCacheFolders(indexCache);
    EXPECT_EQ(home, (Strings{"kept", "/opt/A", "/opt/B"}));
    EXPECT_EQ(logs, (Strings{"/var/log/A", "/var/log/B"}));
    EXPECT_EQ(jobResults, (Strings{"/jr/a1", "/jr/a2", "/jr/b1"}));
    EXPECT_EQ(indexCache, (Strings{"/ic/a1", "/ic/a2"})); // B is no data mover, D has no cache
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel home directory for instance [C]."));
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel home directory for instance [D]."));
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel log file directory for instance [D]."));
    // A failed focus is reported once for the instance, a missing value for the client concerned;
    // both are only logged, and the walk goes on to the next.
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel job result directory for instance [C]."));
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel job result directory for vm [d1]."));
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel index cache directory for instance [C]."));
    EXPECT_TRUE(log.Writer().Contains("Failed to get Vastel index cache directory for vm [d1]."));
    // An instance without the data-mover role is passed over silently, not reported as a failure.
    EXPECT_FALSE(log.Writer().Contains("index cache directory for vm [b1]"));
}
