// NAS content expansion through the test plug-in (modules/KxNASShareBrowse),
// loaded with dlopen from a temporary base home folder.
#include "platform/NASShareContentExpansion.h"

#include "foundation/ZuLibrary.h"
#include "testing/InstallationTesting.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// Expands NAS entries into share paths with a real shared library loaded from a temporary home.
// The fixture points the installation at that home, copies the plug-in there and writes
// shares.txt, which supplies the shares listed. Each listing adds a line to calls.txt, so the
// tests can tell a cached answer from a new request. The files fail.txt and null.txt make the
// plug-in fail on demand. Home, plug-in and shares have to be in place before an expansion first
// needs them.
typedef std::vector<std::string> Texts;

// A new file in its place, never a rewrite: a library once loaded stays
// mapped, and writing into its file would change the code of the process.
void CopyFile(const std::string& from, const std::string& to)
{
    // The new file lies beside its target because rename works only within one file system.
    zutest::WriteFile(to + ".new", zutest::ReadFile(from));
    ASSERT_EQ(0, ::rename((to + ".new").c_str(), to.c_str()));
}

class NASShareContentExpansionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseHome(m_home.Path());
        InstallPlugin("libKxNASShareBrowse.so");
        // Listed out of order; names differ in case.
        Shares({"filer1|/vol/vol2|/vol/vol2|0", "filer1|/vol/B|/vol/B|0", "filer1|/vol/a|/vol/a|0",
                "filer1|/vol/vol1|/vol/vol1|0", "filer2|/data|/data|0", "client12.example|/home|/home|0"});
    }
    // The loader keeps a library once loaded (by its path), so a test that
    // needs another file under the plug-in's name uses another home.
    void UseHome(const std::string& folder)
    {
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.baseHomeDirectory = folder;
        m_installation.World().DefineInstance(instance);
    }
    // The copy gets the plug-in's name whatever module it comes from, so a library without the
    // right entry function can take its place. An empty folder means the fixture's own home.
    void InstallPlugin(const std::string& module, const std::string& folder = "")
    {
        CopyFile(std::string(FSSCAN_TEST_MODULES_DIR) + "/" + module,
                 (folder.empty() ? m_home.Path() : folder) + "/libKxNASShareBrowse.so");
    }
    // A line has four fields parted by bars: the filer, the share path shown in results, a second
    // path and a 0 or 1. The last two matter only to the filters. Each call replaces the earlier
    // set of shares.
    void Shares(const Texts& lines)
    {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        zutest::WriteFile(m_home.File("shares.txt"), text);
    }
    Texts Listings()
    {
        // If no listing was made there is no calls.txt; the stream then fails to open and the
        // result is empty.
        std::ifstream in(m_home.File("calls.txt"));
        Texts calls;
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    Texts Expand(NASShareContentExpansion& expansion, const std::string& entry, CZuError* error = nullptr)
    {
        // The old element shows that ExpandContent replaces what the caller passes in, also when
        // it fails.
        Texts paths = {"stale"};
        CZuError err = expansion.ExpandContent(entry, paths);
        // A caller that passes an error pointer judges the result itself; without one, an error
        // fails the test and names the entry.
        if (error != nullptr)
            *error = err;
        else
            EXPECT_FALSE(err.IsError()) << entry << ": " << err.AsString();
        return paths;
    }

    // Members are destroyed in reverse order, so the temporary home goes before the server and the
    // installation.
    zutest::CScopedInstallation m_installation;
    zutest::CScopedCentralServer m_server;
    zutest::CTempDir m_home;
};

TEST_F(NASShareContentExpansionTest, EntriesOfOneFiler)
{
    NASShareContentExpansion expansion(2);
    // The order ignores case: "a" comes before "B", though by byte value "B" would be first.
    const Texts all = {"/filer1/vol/a", "/filer1/vol/B", "/filer1/vol/vol1", "/filer1/vol/vol2"};
    EXPECT_EQ(all, Expand(expansion, "/filer1"));
    EXPECT_TRUE(expansion.SharesSelected());
    // The results take the form of the entry: a slash at its end is added to each path, and an
    // entry without a leading slash gives paths without one.
    EXPECT_EQ(Texts({"/filer1/vol/a/", "/filer1/vol/B/", "/filer1/vol/vol1/", "/filer1/vol/vol2/"}),
              Expand(expansion, "/filer1/"));
    EXPECT_EQ(Texts({"filer1/vol/a", "filer1/vol/B", "filer1/vol/vol1", "filer1/vol/vol2"}), Expand(expansion, "filer1"));
    EXPECT_EQ(Texts({"/filer1/vol/vol1", "/filer1/vol/vol2"}), Expand(expansion, "/filer1/vol/vol*"));
    // Matching heeds case although sorting does not: [AB] takes "B" but not "a".
    EXPECT_EQ(Texts({"/filer1/vol/B"}), Expand(expansion, "/filer1/vol/[AB]"));
    // The plug-in was asked once for the filer, with the client id and 1.
    EXPECT_EQ(Texts({"0|1|filer1||"}), Listings());
}

TEST_F(NASShareContentExpansionTest, PlainPathsAndRefusals)
{
    NASShareContentExpansion expansion(2);
    // A path below the filer without wildcards comes back as it is, and the plug-in is not asked,
    // as the empty call list shows.
    EXPECT_EQ(Texts({"/filer1/vol/vol1/dir"}), Expand(expansion, "/filer1/vol/vol1/dir"));
    EXPECT_FALSE(expansion.SharesSelected());
    EXPECT_TRUE(Listings().empty());

    CZuError err;
    // A wildcard in the filer's own name is refused, and the output is left empty.
    EXPECT_TRUE(Expand(expansion, "/filer*", &err).empty());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 50)) << err.AsString();
    Texts out;
    EXPECT_TRUE(FXErrorUtil::IsWin32(expansion.ExpandUserDefinedContent("", out), 160));
    EXPECT_TRUE(FXErrorUtil::IsWin32(expansion.GetShares(""), 160));
    // "/" and "//" are the default content, which needs a client id.
    for (const char* entry : {"/", "//"}) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(Expand(expansion, entry, &err).empty());
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 160));
        EXPECT_NE(std::string::npos, err.AsString().find("Default subclient, please set client-id"));
    }
}

TEST_F(NASShareContentExpansionTest, DefaultContentIsTheClientsOwnHost)
{
    // The default content goes from client id to host name to filer: 12 gives "client12.example",
    // whose one share "/home" becomes "/client12.example/home".
    SCentralServerClient client;
    client.clientId = 12;
    client.networkHostname = "client12.example";
    m_server.World().DefineClient("client12", client);
    NASShareContentExpansion expansion(2);
    expansion.SetClientId(12);
    EXPECT_EQ(Texts({"/client12.example/home"}), Expand(expansion, "/"));
    EXPECT_EQ(Texts({"12|1|client12.example||"}), Listings());

    // No client 13 is defined. The same expansion has to look up the new id and fail, and must not
    // fall back on the host found for 12.
    expansion.SetClientId(13);
    CZuError err;
    Expand(expansion, "/", &err);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1359));
    EXPECT_NE(std::string::npos, err.AsString().find("Could not lookup host name for client Id[13]"));
}

TEST_F(NASShareContentExpansionTest, FiltersAndOrder)
{
    // Of these eleven shares the filtering expansion keeps five. It drops the prefix SP_2_,
    // "_KXclone" in the name or the second path, a second path under .snapshot, an empty second
    // path marked 1, and an empty share name. With 0 in the last field an empty second path is
    // kept, so "novol0" stays while "novol1" goes.
    Shares({"filer1|/vol/SP_2_x|/vol/v|0", "filer1|/vol/SP_3_x|/vol/v|0", "filer1|/vol/c_KXclone|/vol/v|0",
            "filer1|/vol/snapvol|/vol/.snapshot/s|0", "filer1|/vol/clonevol|/vol/x_KXclone|0",
            "filer1|/vol/novol1||1", "filer1|/vol/novol0||0", "filer1|||0", "filer1|/vol/b|/vol/v|0",
            "filer1|/vol/B|/vol/v|0", "filer1|/vol/a|/vol/v|0"});
    // The 2 is the id that makes SP_2_ the prefix to drop; SP_3_x belongs to another id and stays.
    NASShareContentExpansion filtering(2);
    // Equal names ignoring case keep the plug-in's order (b before B).
    EXPECT_EQ(Texts({"/filer1/vol/a", "/filer1/vol/b", "/filer1/vol/B", "/filer1/vol/novol0", "/filer1/vol/SP_3_x"}),
              Expand(filtering, "/filer1"));
    // With these arguments ten of the eleven come back; only the line with the empty share name is
    // still left out.
    NASShareContentExpansion keeping(2, false, true, false, false, false);
    EXPECT_EQ(Texts({"/filer1/vol/a", "/filer1/vol/b", "/filer1/vol/B", "/filer1/vol/c_KXclone", "/filer1/vol/clonevol",
                     "/filer1/vol/novol0", "/filer1/vol/novol1", "/filer1/vol/snapvol", "/filer1/vol/SP_2_x",
                     "/filer1/vol/SP_3_x"}),
              Expand(keeping, "/filer1"));
}

TEST_F(NASShareContentExpansionTest, PatternCutBeforeEscapedSlashes)
{
    Shares({"filer1|/vol/a|/vol/a|0", "filer1|/data|/data|0"});
    NASShareContentExpansion expansion(2);
    // The entry ends in "/": every candidate and path gets one.
    EXPECT_EQ(Texts({"/filer1/vol/a/"}), Expand(expansion, "/filer1/vol/**\\/\\/"));
}

TEST_F(NASShareContentExpansionTest, PluginFailures)
{
    CZuError err;
    {
        // A failed listing is not cached: the next expansion asks again.
        zutest::WriteFile(m_home.File("fail.txt"), "53");
        NASShareContentExpansion expansion(2);
        Expand(expansion, "/filer1", &err);
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 53)) << err.AsString();
        ::unlink(m_home.File("fail.txt").c_str());
        EXPECT_EQ(4u, Expand(expansion, "/filer1").size());
        // The failed attempt and its repeat each left a line.
        EXPECT_EQ(2u, Listings().size());
    }
    {
        zutest::WriteFile(m_home.File("null.txt"), "");
        NASShareContentExpansion expansion(2);
        // The failure shows in the initialisation itself, before a listing is tried.
        EXPECT_TRUE(FXErrorUtil::IsWin32(expansion.InitNASShareBrowse(), 14));
        ::unlink(m_home.File("null.txt").c_str());
    }
    // Both folders are declared outside the blocks, so they outlive the expansions that load from
    // them.
    zutest::CTempDir noEntryHome, emptyHome;
    {
        UseHome(noEntryHome.Path());
        // This library loads well but lacks the entry function, so the error is 127 and not one of
        // loading.
        InstallPlugin("libNoShareBrowseEntry.so", noEntryHome.Path());
        NASShareContentExpansion expansion(2);
        Expand(expansion, "/filer1", &err);
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 127)) << err.AsString();
        EXPECT_NE(std::string::npos,
                  err.AsString().find("Library libKxNASShareBrowse.so does not provide entry function for NASShareBrowse"));
    }
    {
        UseHome(emptyHome.Path());
        // Nothing was installed in this home, so loading fails with an errno value, where the case
        // before gave a Win32 code.
        NASShareContentExpansion expansion(2);
        Expand(expansion, "/filer1", &err);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT)) << err.AsString();
        EXPECT_NE(std::string::npos, err.AsString().find("Load library libKxNASShareBrowse.so failed, please make sure "
                                                         "proxy has latest SP installed"));
    }
}

TEST(NASShareContentExpansionPlexon, DefaultConstructorTakesTheInstallationsId)
{
    // The snapshot prefix follows the deployment id: SP_2_ without one.
    class CProbe : public NASShareContentExpansion {
    public:
        // The derived class reads the member directly, so the id can be checked without running an
        // expansion.
        uint64_t PlexonId() const { return m_plexonId; }
    };
    zutest::CScopedInstallation installation;
    EXPECT_EQ(2u, CProbe().PlexonId());
    // The id is read when an expansion is constructed, so the next probe sees 9.
    installation.World().SetPlexonId(9);
    EXPECT_EQ(9u, CProbe().PlexonId());
}

} // namespace
