/*
 * Checks the filter that keeps the files of installed database applications out of a file system
 * backup. It runs in stages: the setting must be on, a known application package must be
 * installed, the server must supply the database paths of the client, and DB2 settings may add
 * more. Each stage can end the run with its own error, and the tests tell them apart by code and
 * message. Paths that exist are added in their physical form, with links resolved.
 */
#include "FilterTesting.h"

#include "filters/Unix/FilterApplicationSpecificFiles.h"

#include "foundation/FXPath.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace filtertest;

namespace {

// A client "db" known to the server with id 7, a tree of database files and
// the filter switched on.
class ApplicationFilesTest : public FilterTest {
protected:
    ApplicationFilesTest()
    {
        EXPECT_EQ(mkdir(dir.File("data").c_str(), 0755), 0);
        zutest::WriteFile(dir.File("data/db.dat"), "x");
        EXPECT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
        // A path given through the link has to come out as the folder "real", which shows that
        // links are resolved.
        EXPECT_EQ(symlink(dir.File("real").c_str(), dir.File("link").c_str()), 0);
        // The temporary directory may itself be reached through a link, so expected filters are
        // built on its resolved path, while input paths use the unresolved one.
        FXPath::MakeRealPath(dir.Path(), root).IgnoreError(); // the folder exists
        settings.Set("FileSystemAgent", "nFilterApplicationFiles", "1");
        client.clientId = 7;
        Serve({});
    }

    // Defining the client again replaces what the server knew about it. A result other than 0
    // makes the request for database paths fail.
    void Serve(std::vector<std::vector<std::string>> paths, int result = 0)
    {
        client.databasePaths = std::move(paths);
        client.databasePathsResult = result;
        server.World().DefineClient("db", client);
    }

    Strings Run(CZuError& err)
    {
        // A new filter for each run keeps the entries of one case out of the next.
        CFilterApplicationSpecificFiles f("db");
        err = f.Process();
        EXPECT_TRUE(ExceptionsOf(f).empty());
        return FiltersOf(f);
    }

    zutest::CTempDir dir;
    std::string root;
    SCentralServerClient client;
};

} // namespace

TEST_F(ApplicationFilesTest, OffUnlessSwitchedOnAndAnAgentIsInstalled)
{
    installation.World().SetInstalledPackages({1204});
    // The server has a path to offer in every case, so an empty result can only come from the
    // setting or the packages.
    Serve({{dir.File("data")}});
    struct Case {
        const char* name;
        const char* setting; // nullptr: absent
        std::vector<int> packages;
        bool readable;
        int errNo;
        const char* message;
    } const cases[] = {
        {"absent", nullptr, {1204}, true, EOPNOTSUPP, "nFilterApplicationFiles registry key is not set"},
        {"zero", "0", {1204}, true, EOPNOTSUPP, "nFilterApplicationFiles registry key is not set"},
        {"no agent", "1", {1, 2}, true, ENODATA, "None of application DAXs are installed"},
        {"unreadable packages", "1", {1204}, false, ENODATA, "None of application DAXs are installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has switched the filter on, so the setting must be removed first for the
        // absent case to be real.
        CSettingsStore::Remove("FileSystemAgent", "nFilterApplicationFiles");
        if (c.setting != nullptr) settings.Set("FileSystemAgent", "nFilterApplicationFiles", c.setting);
        installation.World().SetInstalledPackages(c.packages, c.readable);
        CZuError err;
        EXPECT_TRUE(Run(err).empty());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, c.errNo));
        EXPECT_EQ(err.GetMessage(), c.message);
    }
    EXPECT_TRUE(log.Writer().Contains("Failed to query for installed packages list, filters will NOT be added"));
    EXPECT_TRUE(log.Writer().Contains("Did not find any application installed, filters will NOT be added"));
}

TEST_F(ApplicationFilesTest, ServerPathsThenDb2SettingsAsPhysicalPaths)
{
    // Trailing line ends and tabs are cut before a path is looked up, and a path that does not
    // exist is skipped with a log line instead of failing the run.
    Serve({{dir.File("data/db.dat\r\n"), dir.File("missing")}, {dir.File("link") + "\t"}});
    settings.Set("Db2Agent", "sDB2_ARCHIVE_PATH", dir.File("data") + "\n")
        .Set("Db2Agent", "sDB2_RETRIEVE_PATH", dir.File("link/"));
    struct Case {
        const char* name;
        std::vector<int> packages;
        Strings filters;
    } const cases[] = {
        {"DB2 by its second id, with Oracle", {352, 351}, {root + "/data", root + "/data/db.dat", root + "/real"}},
        {"Oracle only", {1204}, {root + "/data/db.dat", root + "/real"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installation.World().SetInstalledPackages(c.packages);
        CZuError err;
        EXPECT_EQ(Run(err), c.filters);
        EXPECT_FALSE(err.IsError()) << err.AsString();
    }
    EXPECT_TRUE(log.Writer().Contains("Found DB2 agent installed, application filters will be added"));
    EXPECT_TRUE(log.Writer().Contains("Found Oracle agent installed, application filters will be added"));
    EXPECT_TRUE(log.Writer().Contains(
        "Could not get registry key sDB2_AUDIT_ERROR_PATH, Archive path will not be added"));
    EXPECT_TRUE(log.Writer().Contains("Path = (" + dir.File("missing") + ") does not exist, not adding it"));
    EXPECT_TRUE(log.Writer().Contains("File (" + root + "/data/db.dat) is added to filter"));
    EXPECT_TRUE(log.Writer().Contains("Folder (" + root + "/real) added to be filtered"));
}

TEST_F(ApplicationFilesTest, ServerFailureNoPathsAndUnknownClient)
{
    installation.World().SetInstalledPackages({1207});
    // This path exists and could be filtered, yet the result must stay empty when the server
    // request fails.
    settings.Set("Db2Agent", "sDB2_ARCHIVE_PATH", dir.File("data"));
    Serve({}, 1168);
    CZuError err;
    EXPECT_TRUE(Run(err).empty());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ(err.GetMessage(), "getDatabasePathsForClient from HQ failed.");

    // Without this the configured path could still supply a filter, and the case of nothing being
    // found would not arise.
    CSettingsStore::Remove("Db2Agent", "sDB2_ARCHIVE_PATH");
    Serve({{}});
    EXPECT_TRUE(Run(err).empty());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENODATA));
    EXPECT_EQ(err.GetMessage(), "None of the filter files found");

    // The server now no longer knows the client. The error code is the same as for the failed path
    // request, so the message is what separates the two.
    server.World().Reset();
    EXPECT_TRUE(Run(err).empty());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ(err.GetMessage(), "Failed to get the local client Id");
    EXPECT_TRUE(log.Writer().Contains("Failed to get the local client Id for client: = (db)."));
}

TEST_F(ApplicationFilesTest, ARefusedPathStopsTheRest)
{
    installation.World().SetInstalledPackages({1208});
    // The refused folder comes first, so an empty result shows that the second path was not tried
    // after the error.
    Serve({{dir.File("data"), dir.File("link")}});
    CRefusingFilter<CFilterApplicationSpecificFiles> f({root + "/data"}, "db");
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.Process(), 5));
    EXPECT_TRUE(FiltersOf(f).empty());
}
