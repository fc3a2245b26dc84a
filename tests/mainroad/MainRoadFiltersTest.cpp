// The main road's filters over real trees: the built-in filters (the job's own
// results, snapshot folders of a mount, a switched-off filter) and a
// subclient's filters and exceptions from a configuration file in the shape of
// the central server's replies; and configuration files that are no such
// thing, each a clear error and never an empty backup.
#include "appmanager/CentralServerWorld.h"
#include "config/Installation.h"
#include "foundation/FXString.h"
#include "mainroad/MainRoad.h"
#include "mainroad/ScanFilters.h"
#include "testing/InstallationTesting.h"
#include "testing/NoAccessOverride.h"
#include "testing/ScopedCentralServer.h"
#include "testing/ScopedMountTable.h"
#include "testing/TestSupport.h"

#include "ClockTicks.h"
#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void Dir(const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

// Every line of the job's collect files, in the set's order.
std::vector<std::string> CollectLines(const SScanReport& r)
{
    std::vector<std::string> lines;
    for (const std::string& c : r.collectFiles)
        for (const std::string& l : zutest::ReadLines(r.jobDir + "/" + c)) lines.push_back(l);
    return lines;
}

std::vector<std::string> Excluded(const SScanReport& r)
{
    std::vector<std::string> out;
    for (const SExcludedItem& x : r.excludedPaths) out.push_back(x.rule + ": " + x.path);
    return out;
}

// The configuration file: the fixtures of the server's replies with their
// content paths moved below a test's folder, and the raw filter lists.
std::string Configuration(const std::string& prefix, const std::string& filterLists, unsigned long id = 57)
{
    std::string backupSet = zutest::ReadFile(zutest::FixturePath("subclientconfig/backupset_content.xml"));
    FXString::ReplaceAll(backupSet, "path=\"/", "path=\"" + prefix + "/", 0);
    return FXString::Format("<SubclientConfiguration subclientId=\"%lu\">\n", id) + backupSet +
           zutest::ReadFile(zutest::FixturePath("subclientconfig/extension_grouping.xml")) +
           zutest::ReadFile(zutest::FixturePath("subclientconfig/modified_files.xml")) + filterLists +
           "</SubclientConfiguration>\n";
}

std::string FilterList(int type, const std::vector<std::string>& entries)
{
    std::string text = FXString::Format("  <rawFilters filterType=\"%d\">\n", type);
    for (const std::string& e : entries) text += "    <filter val=\"" + e + "\"/>\n";
    return text + "  </rawFilters>\n";
}

// Every job of this program applies the built-in filters, one of which reads
// the mount table: it reads a table of its own, never the machine's.
class CProgramMountTable : public ::testing::Environment {
public:
    void SetUp() override { m_table.reset(new zutest::CScopedMountTable({KxMntTab::Entry("rootfs", "/", "ext4", "rw")})); }
    void TearDown() override { m_table.reset(); }

private:
    std::unique_ptr<zutest::CScopedMountTable> m_table;
};
::testing::Environment* const g_programMountTable = ::testing::AddGlobalTestEnvironment(new CProgramMountTable);

class MainRoadFilters : public RoadKinds {
protected:
    void SetUp() override
    {
        m_settings.Set("Machine", "sPhysicalMachine", "roadclient");
        m_options.collectFiles = 1; // one collect file, in the scan's order
        m_options.readers = 2;
        m_options.flatFileIndex = GetParam();
    }

    SScanReport Scan(CZuError* error = nullptr)
    {
        SScanReport r;
        CZuError e = CMainRoad::RunScan(m_options, false, r);
        if (error != nullptr)
            *error = e;
        else
            EXPECT_FALSE(e.IsError()) << e.AsString();
        return r;
    }

    zutest::CTempDir m_tmp;
    zutest::CScopedSettings m_settings;
    zutest::CScopedInstallation m_installation;
    zutest::CScopedCentralServer m_server;
    // The tree's folder is a mount of its own, so that the mount filter
    // names its snapshot folder.
    zutest::CScopedMountTable m_mounts{{KxMntTab::Entry("rootfs", "/", "ext4", "rw"), KxMntTab::Entry("tmpfs", m_tmp.Path(), "tmpfs", "rw")}};
    SMainRoadOptions m_options;
};

TEST_P(MainRoadFilters, TheJobResultsInsideTheTreeAreNeverCollected)
{
    const std::string root = m_tmp.Path();
    Dir(root + "/docs");
    zutest::WriteFile(root + "/docs/a.txt", "a");
    Dir(root + "/.snapshot");
    zutest::WriteFile(root + "/.snapshot/old.txt", "old");
    m_options.root = root;
    m_options.jobResultsDir = root + "/jobs";

    SScanReport full = Scan();
    EXPECT_EQ(CollectLines(full), (std::vector<std::string>{root + "/|0", root + "/docs/|0", root + "/docs/a.txt|1"}));
    EXPECT_EQ(Excluded(full), (std::vector<std::string>{"built-in filter: " + root + "/.snapshot",
                                                        "built-in filter: " + root + "/jobs"}));
    EXPECT_EQ(full.scanErrors, 0u);
    EXPECT_EQ(full.jobStatus, 1u);
    SBackupReport backup;
    CZuError e = CMainRoad::RunBackup(m_options, full.jobDir, false, backup);
    ASSERT_FALSE(e.IsError()) << e.AsString();

    // The next job finds the first one's files in the folder and leaves them
    // out too; nothing was backed up of them, so nothing is deleted.
    zutest::WriteFile(root + "/docs/b.txt", "b");
    SScanReport incremental = Scan();
    ASSERT_FALSE(incremental.full);
    for (const std::string& line : CollectLines(incremental))
        EXPECT_EQ(line.find("/jobs"), std::string::npos) << line;
    EXPECT_TRUE(incremental.deletedPaths.empty());
    EXPECT_GT(incremental.excludedItems, full.excludedItems);

    // A subclient exception covering everything never brings them back.
    zutest::WriteFile(m_tmp.File("everything.xml"),
                      "<SubclientConfiguration subclientId=\"9\"><App_BackupSetInfo><subClientList>"
                      "<subClientEntity subclientId=\"9\" subclientName=\"all\"/><content path=\"" + root +
                          "\"/></subClientList></App_BackupSetInfo>" + FilterList(2, {root + "/**"}) +
                          FilterList(4, {"*"}) + "</SubclientConfiguration>");
    m_options.root.clear();
    m_options.subclientConfigFile = m_tmp.File("everything.xml");
    SScanReport withExceptions = Scan();
    for (const std::string& line : CollectLines(withExceptions))
        EXPECT_EQ(line.find("/jobs"), std::string::npos) << line;
}

TEST_P(MainRoadFilters, ASwitchedOffBuiltInFilterLeavesNothingOut)
{
    const std::string root = m_tmp.File("tree");
    Dir(root);
    Dir(root + "/sidb");
    zutest::WriteFile(root + "/sidb/store.db", "s");
    Dir(root + "/sidb/locked");
    ASSERT_EQ(chmod((root + "/sidb/locked").c_str(), 0), 0);
    m_installation.World().SetSIDBFolders("roadclient", {root + "/sidb"});
    m_options.root = root;
    m_options.jobResultsDir = m_tmp.File("jr");
    CScopedNoAccessOverride asAnyUser;

    // A folder left out is not read by the backup: one it cannot read is no
    // scan error of the job.
    SScanReport on = Scan();
    EXPECT_EQ(Excluded(on), std::vector<std::string>{"built-in filter: " + root + "/sidb"});
    EXPECT_EQ(CollectLines(on), std::vector<std::string>{root + "/|0"});
    EXPECT_EQ(on.scanErrors, 0u);
    EXPECT_EQ(on.jobStatus, 1u);

    m_options.builtInFilterOptions = {"-singleinstancedatabasefiles"};
    SScanReport off = Scan();
    EXPECT_TRUE(off.excludedPaths.empty());
    // Sorted: where the line of a folder that cannot be read stands is the scanner's business.
    std::vector<std::string> lines = CollectLines(off);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{root + "/sidb/locked/|0", root + "/sidb/store.db|1", root + "/sidb/|0",
                                               root + "/|0"}));
    EXPECT_EQ(off.unreadablePaths, std::vector<std::string>{root + "/sidb/locked"});
}

TEST_P(MainRoadFilters, ASubclientsFiltersAndExceptionsFromItsConfiguration)
{
    const std::string home = m_tmp.File("home");
    const std::string projects = m_tmp.File("data/projects");
    for (const std::string& d : {home, m_tmp.File("data"), projects, home + "/cache", home + "/cache/keep", home + "/src",
                                 projects + "/lib"})
        Dir(d);
    const std::pair<std::string, std::string> files[] = {
        {home + "/a.txt", "a"},    {home + "/cache/x.tmp", "xx"}, {home + "/cache/keep/k.txt", "kkk"},
        {home + "/src/m.c", "c"},  {home + "/src/m.o", "oo"},     {projects + "/p.o", "p"},
        {projects + "/lib/n.o", "nn"},
    };
    for (const auto& f : files) zutest::WriteFile(f.first, f.second);
    zutest::WriteFile(m_tmp.File("config.xml"),
                      Configuration(m_tmp.Path(), FilterList(3, {home + "/cache"}) + FilterList(5, {"*.o"}) +
                                                      FilterList(2, {home + "/cache/keep"}) +
                                                      FilterList(4, {projects + "/lib/*.o"})));
    m_options.subclientConfigFile = m_tmp.File("config.xml");
    m_options.jobResultsDir = m_tmp.File("jr");

    SScanReport r = Scan();
    EXPECT_EQ(r.subclientId, 57u);
    EXPECT_EQ(r.subclientName, "default");
    EXPECT_EQ(r.walkedContent, (std::vector<std::string>{home, projects}));
    EXPECT_EQ(r.subclientFilters, 4u);
    // Left out: the filtered folder but its excepted folder, every ".o" file
    // but those the file exception names; every other item is there. (Sorted:
    // how the writer orders the lines of two content roots is not at stake.)
    std::vector<std::string> lines = CollectLines(r), expected = {
        home + "/|0",          home + "/a.txt|1",     home + "/cache/keep/|0", home + "/cache/keep/k.txt|3",
        home + "/src/|0",      home + "/src/m.c|1",   projects + "/|0",       projects + "/lib/|0",
        projects + "/lib/n.o|2",
    };
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Excluded(r), (std::vector<std::string>{
                               "subclient filter: " + projects + "/p.o",
                               "subclient filter: " + home + "/cache",
                               "subclient filter: " + home + "/src/m.o",
                           }));
    EXPECT_EQ(r.excludedItems, 4u); // cache, cache/x.tmp, m.o, p.o
    EXPECT_EQ(r.scanErrors, 0u);
}

struct BadConfigurationCase {
    const char* name;
    std::string text; // "" with missing set: no file at all
    bool missing;
    bool win32;
    int code;
};

TEST_P(MainRoadFilters, ABadConfigurationIsAClearErrorAndNoJob)
{
    const std::string tree = m_tmp.File("home");
    Dir(tree);
    zutest::WriteFile(tree + "/a.txt", "a");
    auto config = [&](const std::string& inner) {
        return "<SubclientConfiguration subclientId=\"57\">" + inner + "</SubclientConfiguration>";
    };
    const std::string backupSet = "<App_BackupSetInfo><subClientList><subClientEntity subclientId=\"57\" "
                                  "subclientName=\"s\"/><content path=\"" + tree + "\"/></subClientList></App_BackupSetInfo>";
    const std::vector<BadConfigurationCase> cases = {
        {"no file", "", true, true, 2},
        {"an empty file", "", false, true, 4306},
        {"no XML", "content=/home\n", false, true, 13},
        {"another root", "<App_BackupSetInfo/>", false, true, 13},
        {"no subclient id", "<SubclientConfiguration>" + backupSet + "</SubclientConfiguration>", false, true, 13},
        {"subclient id 0", "<SubclientConfiguration subclientId=\"0\">" + backupSet + "</SubclientConfiguration>", false,
         true, 13},
        {"no backup-set reply", config(FilterList(3, {"/x"})), false, true, 13},
        {"a misspelt reply", config(backupSet + "<App_BackupsetInfo/>"), false, true, 13},
        {"a filter type out of range", config(backupSet + FilterList(6, {"/x"})), false, true, 13},
        {"a filter list twice", config(backupSet + FilterList(3, {"/x"}) + FilterList(3, {"/y"})), false, true, 13},
        {"a filter without its value", config(backupSet + "<rawFilters filterType=\"3\"><filter/></rawFilters>"),
         false, true, 13},
        {"the set lists another subclient",
         "<SubclientConfiguration subclientId=\"58\">" + backupSet + "</SubclientConfiguration>", false, true, 774},
        {"no content",
         config("<App_BackupSetInfo><subClientList><subClientEntity subclientId=\"57\" subclientName=\"s\"/>"
                "</subClientList></App_BackupSetInfo>"),
         false, true, 87},
        {"content that does not exist", Configuration(m_tmp.File("nowhere"), ""), false, true, 87},
    };
    m_options.jobResultsDir = m_tmp.File("jr");
    for (const BadConfigurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_tmp.File("bad.xml");
        ASSERT_TRUE(remove(path.c_str()) == 0 || errno == ENOENT);
        if (!c.missing) zutest::WriteFile(path, c.text);
        m_options.subclientConfigFile = path;
        CZuError e;
        SScanReport r = Scan(&e);
        ASSERT_TRUE(e.IsError());
        EXPECT_TRUE(c.win32 ? FXErrorUtil::IsWin32(e, c.code) : FXErrorUtil::IsErrNo(e, c.code)) << e.AsString();
        EXPECT_EQ(CMainRoad::LatestJobDir(m_options.jobResultsDir), "");
    }

    // A root beside the configuration is refused, and filters that leave out
    // all of the content fail the job rather than back nothing up.
    zutest::WriteFile(m_tmp.File("config.xml"), config(backupSet + FilterList(3, {tree})));
    m_options.subclientConfigFile = m_tmp.File("config.xml");
    m_options.root = tree;
    CZuError e;
    Scan(&e);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    m_options.root.clear();
    Scan(&e);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
}

} // namespace

namespace {

// The road's folder lists decide for folders as the scan engine's filter set
// does, whatever order the paths come in (each scanner thread keeps the
// folders it matched).
TEST(ScanFilters, ExcludeWhatTheScanEnginesFilterSetExcludes)
{
    const std::vector<std::string> filters = {"/d/cache", "*.o", "/d/*/tmp/", "/d/x?", "/d/[ab]*/deep/**",
                                              "/e/**", "/d/lib/fi*", "/d/lib/sub", "/top", "/p*q/x", "/d/**/z",
                                              "/t?p2/y"};
    const std::vector<std::string> exceptions = {"/d/cache/keep", "/d/lib/*.o", "/d/a1/deep/ok", "/e/**/keep*",
                                                 "/d/lib/file2"};
    CScanFilters road;
    ASSERT_FALSE(road.AddSubclientFilters(filters, exceptions).IsError());
    CFilterSet engine;
    for (const std::string& f : filters)
        ASSERT_FALSE(engine.AddFilterItem(f.find('/') == std::string::npos ? "**/" + f : f, FILTER_NODE_STATE).IsError());
    for (const std::string& x : exceptions) ASSERT_FALSE(engine.AddFilterItem(x, FILTER_NODE_STATE_EXCEPTION).IsError());

    const std::vector<std::string> paths = {
        "/",           "/d",           "/d/cache",        "/d/cache/x",        "/d/cache/keep",  "/d/cache/keep/k.o",
        "/d/m.o",      "/d/lib",       "/d/lib/n.o",      "/d/lib/sub/n.o",    "/d/q/tmp",       "/d/q/tmp/f",
        "/d/q/tmpx/f", "/d/x1",        "/d/x1/f",         "/d/x12",            "/d/a1/deep",     "/d/a1/deep/f",
        "/d/a1/deep/ok/f", "/d/c1/deep/f", "/e/cache",    "/d/cache/keep/sub/f",
        "/e",          "/e/f",         "/e/keep1",        "/e/a/b/keep2",      "/e/a/b/f",       "/d/lib/file1",
        "/d/lib/file2", "/d/lib/fi",   "/d/lib/x",        "/d/lib/subx",       "/d/lib/sub",     "/ee/f",
        "/top",        "/top/a",       "/topx",           "/to",               "/pq/x",          "/pzq/x",
        "/pq",         "/ex/f",        "/d/z",            "/d/k/z",            "/tip2/y",        "/top2/y/f",
        "/t/p2/y",
    };
    auto checkAll = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<std::string> order = paths;
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::string& p : order) {
                SCOPED_TRACE(p);
                EXPECT_EQ(road.Excludes(p, p, true) != nullptr, engine.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(p)));
            }
            std::reverse(order.begin(), order.end());
        }
    };
    checkAll("as configured");
    // Filters and exceptions added after a folder was looked up count at
    // once, for the items of that very folder too.
    EXPECT_EQ(road.Excludes("/d/q/f", "/d/q/f", true), nullptr);
    ASSERT_FALSE(road.AddSubclientFilters({"/d/q/"}, {}).IsError());
    ASSERT_FALSE(engine.AddFilterItem("/d/q/", FILTER_NODE_STATE).IsError());
    EXPECT_NE(road.Excludes("/d/q/f", "/d/q/f", true), nullptr);
    EXPECT_NE(road.Excludes("/d/lib/fi", "/d/lib/fi", true), nullptr);
    EXPECT_EQ(road.Excludes("/d/lib/x", "/d/lib/x", true), nullptr);
    ASSERT_FALSE(road.AddSubclientFilters({"/d/lib/x"}, {"/d/lib/fi"}).IsError());
    ASSERT_FALSE(engine.AddFilterItem("/d/lib/x", FILTER_NODE_STATE).IsError());
    ASSERT_FALSE(engine.AddFilterItem("/d/lib/fi", FILTER_NODE_STATE_EXCEPTION).IsError());
    EXPECT_NE(road.Excludes("/d/lib/x", "/d/lib/x", true), nullptr);
    EXPECT_EQ(road.Excludes("/d/lib/fi", "/d/lib/fi", true), nullptr);
    checkAll("with more filters");
}

} // namespace

namespace {

// The lists of a subclient, each applied to its own kind of item, over a
// tree below "home": the exact paths (relative to it) that a full job backs
// up, then, after an edit, what an incremental job reads; a job with no edit
// reads nothing.
struct KindFilterCase {
    const char* name;
    std::vector<std::string> folderFilters, fileFilters, folderExceptions, fileExceptions; // "$" stands for home
    std::function<void(const std::string&)> build, edit;
    std::set<std::string> full, incremental;
};

class CRecordSink : public CBackupRecordSink {
public:
    CZuError Record(bool deleteItem, const std::string& path) override
    {
        records.insert((deleteItem ? "delete " : "") + path);
        return CZuError::Success();
    }
    CZuError Flush() override { return CZuError::Success(); }
    std::multiset<std::string> records;
};

} // namespace

TEST_P(MainRoadFilters, FolderAndFileListsEachApplyToTheirOwnKind)
{
    const std::vector<KindFilterCase> cases = {
        {"a file filter never leaves out a folder of its name, nor what it holds",
         {},
         {"*.gz"},
         {},
         {},
         [](const std::string& h) {
             Dir(h + "/box.gz");
             zutest::WriteFile(h + "/box.gz/in.txt", "i");
             zutest::WriteFile(h + "/box.gz/a.gz", "a");
             zutest::WriteFile(h + "/top.gz", "t");
         },
         [](const std::string& h) {
             zutest::WriteFile(h + "/box.gz/n.txt", "n");
             zutest::WriteFile(h + "/box.gz/n.gz", "n");
         },
         {"", "box.gz", "box.gz/in.txt"},
         {"box.gz", "box.gz/n.txt"}},
        {"a folder filter never leaves out a file of its name",
         {"cache"},
         {},
         {},
         {},
         [](const std::string& h) {
             Dir(h + "/cache");
             zutest::WriteFile(h + "/cache/x", "x");
             Dir(h + "/sub");
             zutest::WriteFile(h + "/sub/cache", "c");
         },
         [](const std::string& h) {
             zutest::WriteFile(h + "/cache/y", "y");
             zutest::WriteFile(h + "/sub/cache", "changed");
         },
         {"", "sub", "sub/cache"},
         {"sub/cache"}},
        {"a folder exception brings back folders, never files that a file filter names",
         {"$/skip"},
         {"*.gz"},
         {"$/skip/keep"},
         {},
         [](const std::string& h) {
             Dir(h + "/skip");
             zutest::WriteFile(h + "/skip/x.txt", "x");
             Dir(h + "/skip/keep");
             zutest::WriteFile(h + "/skip/keep/k.txt", "k");
             zutest::WriteFile(h + "/skip/keep/k.gz", "k");
         },
         [](const std::string& h) { zutest::WriteFile(h + "/skip/keep/n.gz", "n"); },
         {"skip/keep", "skip/keep/k.txt", ""},
         {"skip/keep"}},
        {"a file exception brings back files only from the file filters",
         {"old"},
         {"*.gz"},
         {},
         {"keep.gz"},
         [](const std::string& h) {
             zutest::WriteFile(h + "/keep.gz", "k");
             zutest::WriteFile(h + "/other.gz", "o");
             Dir(h + "/old");
             zutest::WriteFile(h + "/old/keep.gz", "k");
         },
         [](const std::string& h) {
             zutest::WriteFile(h + "/keep.gz", "changed");
             zutest::WriteFile(h + "/old/keep.gz", "changed");
         },
         {"", "keep.gz"},
         {"keep.gz"}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const KindFilterCase& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string top = m_tmp.File("case" + std::to_string(k));
        const std::string home = top + "/home";
        Dir(top);
        Dir(home);
        c.build(home);
        // Every item aged, and its change time well before the first job,
        // so that only what the edit touches is changed.
        ASSERT_EQ(system(("find '" + home + "' -exec touch -h -d @1000000000 {} +").c_str()), 0);
        roadtest::PassClockTicks();
        auto lists = [&](int type, const std::vector<std::string>& entries) {
            std::vector<std::string> out;
            for (std::string e : entries) {
                FXString::ReplaceAll(e, "$", home, 0);
                out.push_back(e);
            }
            return out.empty() ? std::string() : FilterList(type, out);
        };
        zutest::WriteFile(top + "/config.xml",
                          Configuration(top, lists(3, c.folderFilters) + lists(5, c.fileFilters) +
                                                 lists(2, c.folderExceptions) + lists(4, c.fileExceptions)));
        m_options.subclientConfigFile = top + "/config.xml";
        m_options.jobResultsDir = top + "/jr";
        auto job = [&]() {
            CRecordSink sink;
            SScanReport scan = Scan();
            SMainRoadOptions o = m_options;
            o.sink = &sink;
            SBackupReport backup;
            CZuError e = CMainRoad::RunBackup(o, scan.jobDir, false, backup);
            EXPECT_FALSE(e.IsError()) << e.AsString();
            return sink.records;
        };
        auto under = [&](const std::set<std::string>& relative) {
            std::multiset<std::string> out;
            for (const std::string& r : relative) out.insert(r.empty() ? home : home + "/" + r);
            return out;
        };
        EXPECT_EQ(job(), under(c.full));
        c.edit(home);
        roadtest::PassClockTicks();
        EXPECT_EQ(job(), under(c.incremental));
        EXPECT_EQ(job(), std::multiset<std::string>());
    }
}

INSTANTIATE_ROAD_KINDS(MainRoadFilters);
