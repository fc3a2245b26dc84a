// Loading the previous directory-change file, the queries, the merge rule
// and the written marks of the tracker.
#include "DirChangeTestSupport.h"
#include "../collect/FlatCollectTestSupport.h"

#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using dctest::FlagsOf;
using dctest::kNone;
using dctest::Report;

namespace {

// One previous file and what the tree must hold after it is loaded. FlagsOf gives kNone both for a
// path with no node and for an intermediate node without data, so kNone in a row proves only that
// nothing was stored for the path itself.
struct LoadRow {
    const char* name;
    std::string content;
    bool includeFiles;
    std::map<std::string, unsigned int> expected; // path -> own flags, kNone for no data
};

// Every path is looked up by its full name, although the load places a file line under the folder
// line above it. That is how the table catches a name that lands below the wrong folder.
TEST(DirChangeTracker, LoadReadsFolderAndFileLines)
{
    // Used by the last row. That row also asks for the slash with the first 65,534 letters and for
    // the slash with the remainder, the two folders that would appear if the line were cut after
    // 65,535 characters.
    const std::string longName(70000, 'n');
    // A folder line is stored as 0x1 and a line that starts with a tab as 0x3, below the latest
    // folder. The row with NULs passes the length 16 explicitly, because a string built from the
    // bare literal would end at the first NUL and the lines after it would not be tested.
    const LoadRow rows[] = {
        {"a Version2 header is skipped", "Version2\n/a\n\tf\n", true, {{"/a", 0x1}, {"/a/f", 0x3}, {"/Version2", kNone}}},
        {"another first line is a folder", "/a\n\tf\n", true, {{"/a", 0x1}, {"/a/f", 0x3}}},
        {"file lines are dropped without file tracking", "/a\n\tf\n", false, {{"/a", 0x1}, {"/a/f", kNone}}},
        {"Version2 later in the file is a folder", "/a\nVersion2\n", false, {{"/a", 0x1}, {"Version2", 0x1}}},
        {"an empty line is the root", "\n\tf\n", true, {{"/", 0x1}, {"/f", 0x3}}},
        {"a UNC moniker in any case becomes two backslashes",
         "unc-nt_srv/share\n\tf\n/UNC-NT_other/x\n",
         true,
         {{"\\\\srv/share", 0x1}, {"\\\\srv/share/f", 0x3}, {"\\\\other/x", 0x1}, {"/unc-nt_srv", kNone}}},
        {"the first insertion of a path keeps its flags", "/a\n\tf\n/a/f\n", true, {{"/a/f", 0x3}}},
        {"carriage returns end a line", "/a\r\n\tf\rtail\n", true, {{"/a", 0x1}, {"/a/f", 0x3}, {"/a/f\rtail", kNone}}},
        {"a last line without a line feed", "/a\n\tf", true, {{"/a/f", 0x3}}},
        {"names are taken as they stand", "/a%7C|x\n\tf|<D>1\n", true, {{"/a%7C|x", 0x1}, {"/a%7C|x/f|<D>1", 0x3}}},
        // Each folder descends from where it parts from the folder before,
        // and its files go below its node: the paths must still be those of
        // the folder joined with the name.
        {"folders that part at different depths, the root among them",
         "/a/b/c\n\tf\n/a/b/d\n\tg\n/a/x\n\th\n/\n\tr\n/a/b/c/e\n\ti\n",
         true,
         {{"/a/b/c/f", 0x3}, {"/a/b/d/g", 0x3}, {"/a/x/h", 0x3}, {"/r", 0x3}, {"/a/b/c/e/i", 0x3}, {"/a/b", kNone}}},
        {"names out of key order and a folder seen again",
         "/b\n\tz\n\ta\n/a\n\tf\n/b\n\tm\n\ta\n/b/c\n\tf\n",
         true,
         {{"/b/z", 0x3}, {"/b/a", 0x3}, {"/b/m", 0x3}, {"/a/f", 0x3}, {"/b/c", 0x1}, {"/b/c/f", 0x3}}},
        {"a folder ending in two delimiters names the empty child; its files do not go there",
         "/a//\n\tf\n",
         true,
         {{"/a//", 0x1}, {"/a/f", 0x3}, {"/a", kNone}}},
        {"a name with delimiters is a path below the folder", "/a\n\tx/y\n\t/z\n\t/\n", true,
         {{"/a/x/y", 0x3}, {"/a/x", kNone}, {"/a/z", 0x3}, {"/a", 0x1}}},
        {"a NUL ends a name and a folder", std::string("/a\n\tf\0g\n/b\0c\n\th\n", 16), true,
         {{"/a/f", 0x3}, {"/b", 0x1}, {"/b/h", kNone}}},
        {"an empty name is the folder itself", "/a\n\t\n", true, {{"/a", 0x1}}},
        {"a line longer than one read buffer is one folder",
         "/" + longName + "\n\tf\n",
         true,
         {{"/" + longName, 0x1},
          {"/" + longName + "/f", 0x3},
          {"/" + longName.substr(0, 65534), kNone},
          {"/" + longName.substr(65534), kNone}}},
    };
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("prev.kxf"), row.content);
        CDirChange tracker;
        // File tracking has to be set before the load, because the load itself drops the file
        // lines when it is off.
        tracker.SetIncludeFiles(row.includeFiles);
        EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
        CZuError e = tracker.LoadFile(dir.File("prev.kxf"), nullptr);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_TRUE(tracker.IsPreviousDirChangeLoaded());
        for (const auto& item : row.expected) EXPECT_EQ(FlagsOf(tracker, item.first), item.second) << item.first;
    }
}

// Maps /proxy/... to /host/...; answers -2 and leaves the path otherwise.
class CPrefixMapper : public flattest::CStringOnlyMapper {
public:
    using CStringOnlyMapper::MakeHostPathFromProxyPath;
    using CStringOnlyMapper::MakeProxyPathFromHostPath;
    // Each path the tracker hands over, in order and in the form the mapper sees it, including
    // those it does not map.
    std::vector<std::string> asked;
    int MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath) override
    {
        asked.push_back(proxyPath);
        // The prefix has 7 characters with its closing slash, so "/proxy/a" becomes "/host/" plus
        // "a", while a bare "/proxy" is left as it is.
        if (proxyPath.compare(0, 7, "/proxy/") != 0) {
            hostPath = proxyPath;
            return -2;
        }
        hostPath = "/host/" + proxyPath.substr(7);
        return 0;
    }
    // Loading needs only the direction from proxy to host, so this one refuses every path.
    int MakeProxyPathFromHostPath(const std::string&, std::string&) override { return -1; }
};

// The answer -2 does not fail the load: "/elsewhere" is stored under the path the mapper left in
// place.
TEST(DirChangeTracker, LoadTranslatesFolderLinesThroughTheMapper)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("prev.kxf"), "/proxy/a\n\tf\n/elsewhere\nUNC-NT_s/x\n");
    CPrefixMapper mapper;
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    ASSERT_FALSE(tracker.LoadFile(dir.File("prev.kxf"), &mapper).IsError());
    EXPECT_EQ(FlagsOf(tracker, "/host/a"), 0x1u);
    EXPECT_EQ(FlagsOf(tracker, "/host/a/f"), 0x3u);
    // The folder must be stored under its translated path only, not under both.
    EXPECT_EQ(FlagsOf(tracker, "/proxy/a"), kNone);
    EXPECT_EQ(FlagsOf(tracker, "/elsewhere"), 0x1u);
    // The list is compared whole: one question for each folder line and none for the file line
    // "f", which follows its folder to /host/a. The last entry shows that the UNC moniker is
    // already replaced by two backslashes when the mapper is asked.
    EXPECT_EQ(mapper.asked, std::vector<std::string>({"/proxy/a", "/elsewhere", "\\\\s/x"}));
}

// Three failures at different stages: opening, reading and storing. In each the error comes back
// and the previous file does not count as loaded, even when part of it reached the tree.
TEST(DirChangeTracker, LoadFailures)
{
    zutest::CTempDir dir;
    {
        SCOPED_TRACE("a missing file");
        CDirChange tracker;
        CZuError e = tracker.LoadFile(dir.File("missing.kxf"), nullptr);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to open previous DirChange file, FileName=[" + dir.File("missing.kxf") + "]"),
                  std::string::npos);
        EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
    }
    {
        SCOPED_TRACE("a read error");
        CDirChange tracker;
        // The path is that of a directory. It can be opened for reading and fails with EISDIR only
        // at the first read, which takes the load past its open check and into its read error.
        CZuError e = tracker.LoadFile(dir.Path(), nullptr);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
        EXPECT_NE(e.AsString().find("File error reading DirChange file"), std::string::npos);
        EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
    }
    {
        // A line the tree cannot store: the rest is loaded, the error comes
        // back and the file does not count as loaded.
        SCOPED_TRACE("an allocation failure");
        zutest::WriteFile(dir.File("prev.kxf"), "/a\n/b\n/c\n");
        // The log capture must exist before the load, since the message that names the lost folder
        // is written while the lines are being stored.
        zutest::CCaptureLog log(0);
        CDirChange tracker;
        // Armed after the tracker is built, so that the constructor's allocations are not counted.
        // One allocation succeeds and stores /a, the next fails and loses /b, and the one for /c
        // succeeds again because the fault strikes once.
        FXFaultInjection::FailAllocationAfter(1);
        CZuError e = tracker.LoadFile(dir.File("prev.kxf"), nullptr);
        // Disarmed before the checks, so that a fault still pending cannot hit an allocation made
        // by the test itself.
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
        EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
        EXPECT_EQ(FlagsOf(tracker, "/a"), 0x1u);
        EXPECT_EQ(FlagsOf(tracker, "/b"), kNone);
        EXPECT_EQ(FlagsOf(tracker, "/c"), 0x1u);
        EXPECT_TRUE(log.Writer().Contains("Cannot add folder '/b' to container"));
    }
}

// A constructor has no error to return, so a tracker whose tree is missing must report it from
// each later call: error 14, out of memory, where a CZuError is returned, and a plain no from the
// queries.
TEST(DirChangeTracker, ATreeThatCouldNotBeAllocatedFailsEveryOperation)
{
    // With a count of 0 the very first allocation fails. The fault covers the constructor alone
    // and is reset before the temporary folder and the file are made.
    FXFaultInjection::FailAllocationAfter(0);
    CDirChange tracker;
    FXFaultInjection::Reset();
    zutest::CTempDir dir;
    // The file exists, so the error of the load below comes from the missing tree and not from a
    // failed open.
    zutest::WriteFile(dir.File("prev.kxf"), "/a\n");
    EXPECT_TRUE(FXErrorUtil::IsWin32(tracker.LoadFile(dir.File("prev.kxf"), nullptr), 14));
    EXPECT_TRUE(FXErrorUtil::IsWin32(tracker.AddItem("/a", BDirChangeItemFlags(0x10u), "", FVBasePtr()), 14));
    EXPECT_TRUE(FXErrorUtil::IsWin32(tracker.IdentifyIntermediateNodes(), 14));
    EXPECT_TRUE(FXErrorUtil::IsWin32(tracker.WriteCurrentDirChangeFile(dir.File("d.kxf")), 14));
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/a", BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_FALSE(tracker.IsWritten("/a", BDirChangeItemFlags::COLLECT_WRITTEN));
    // Nothing is compared here: the call only has to return without touching a tree that is not
    // there.
    tracker.DumpDiagnosticData();
}

// One question to a tracker that holds the items listed in the test. The low bit of a group's
// digit asks for a folder and the next bit for a file: 0x1 and 0x2 for the previous job, 0x10 and
// 0x20 for the current one, 0x100 and 0x200 for the collect.
struct QueryRow {
    const char* name;
    bool includeFiles;
    int query; // 0 previous, 1 collect, 2 current, 3 eligible
    const char* path;
    unsigned int asked;
    bool answer;
};

TEST(DirChangeTracker, QueriesByGroupAndFileBit)
{
    // /a was a previous folder with the file f; /c is current with the file g
    // (both in the collect); /i/j leaves /i an intermediate node.
    const std::vector<dctest::ReportedItem> items = {
        {"/a", 0x1}, {"/a/f", 0x3}, {"/c", 0x110}, {"/c/g", 0x330}, {"/i/j", 0x10},
    };
    // Without file tracking a previous file question is answered by the folder: /a/f is yes
    // because /a is previous, /c/g is no because /c is not. Current and collect file questions are
    // then no, and eligibility is yes even for an unknown path. With tracking the file's own node
    // decides, and a question without the file bit is no, for the folder /a as for the file /c/g.
    const QueryRow rows[] = {
        {"previous folder, no file tracking", false, 0, "/a", 0x1, true},
        {"previous file answered by its folder", false, 0, "/a/f", 0x2, true},
        {"file of a folder that was not previous", false, 0, "/c/g", 0x2, false},
        {"file of an unknown folder", false, 0, "/x/y", 0x2, false},
        {"previous folder asked without file bit, file tracking", true, 0, "/a", 0x1, false},
        {"previous file, file tracking", true, 0, "/a/f", 0x2, true},
        {"previous file asked with both bits, file tracking", true, 0, "/a/f", 0x3, true},
        {"folder asked as a file, file tracking", true, 0, "/a", 0x2, false},
        {"current folder, no file tracking", false, 2, "/c", 0x10, true},
        {"current file question, no file tracking", false, 2, "/c/g", 0x20, false},
        {"eligible file question, no file tracking", false, 3, "/nothing/here", 0x20, true},
        {"eligible folder, no file tracking", false, 3, "/c", 0x10, true},
        {"eligible unknown folder", false, 3, "/zz", 0x10, false},
        {"collect folder, no file tracking", false, 1, "/c", 0x100, true},
        {"collect file question, no file tracking", false, 1, "/c/g", 0x200, false},
        {"current file, file tracking", true, 2, "/c/g", 0x20, true},
        {"current file asked without file bit, file tracking", true, 2, "/c/g", 0x10, false},
        {"collect file, file tracking", true, 1, "/c/g", 0x200, true},
        {"eligible file, file tracking", true, 3, "/c/g", 0x20, true},
        {"a previous-only file is not current", true, 2, "/a/f", 0x20, false},
        {"an intermediate node", false, 2, "/i", 0x10, false},
        {"below a leaf", false, 2, "/i/j/k", 0x10, false},
    };
    for (const QueryRow& row : rows) {
        SCOPED_TRACE(row.name);
        CDirChange tracker;
        // Set before the items are reported, because AddItem does not store file items while
        // tracking is off. In those rows /a/f and /c/g therefore have no node, and the answers
        // must come without one.
        tracker.SetIncludeFiles(row.includeFiles);
        Report(tracker, items);
        BDirChangeItemFlags flags;
        bool plain = false;
        bool withFlags = false;
        // Each question goes through both overloads, with and without the flags output, and they
        // must agree. What the output receives is tested separately below.
        switch (row.query) {
        case 0:
            plain = tracker.IsItemInPreviousJob(row.path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS(row.asked));
            withFlags = tracker.IsItemInPreviousJob(row.path, flags, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS(row.asked));
            break;
        case 1:
            plain = tracker.IsItemInCurrentCollect(row.path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS(row.asked));
            withFlags =
                tracker.IsItemInCurrentCollect(row.path, flags, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS(row.asked));
            break;
        case 2:
            plain = tracker.IsItemInCurrentDirChange(row.path, BDirChangeItemFlags::CURRENT_JOB_FLAGS(row.asked));
            withFlags =
                tracker.IsItemInCurrentDirChange(row.path, flags, BDirChangeItemFlags::CURRENT_JOB_FLAGS(row.asked));
            break;
        default:
            plain = tracker.IsItemEligibleForCurrentCollect(row.path, BDirChangeItemFlags::CURRENT_JOB_FLAGS(row.asked));
            withFlags = tracker.IsItemEligibleForCurrentCollect(row.path, flags,
                                                                BDirChangeItemFlags::CURRENT_JOB_FLAGS(row.asked));
            break;
        }
        EXPECT_EQ(plain, row.answer);
        EXPECT_EQ(withFlags, row.answer);
    }
}

// The flags output describes the node the lookup ended at, which need not be the path asked about.
// Only the return value answers the question.
TEST(DirChangeTracker, QueryFlagsReceiveTheNodeLookedAt)
{
    CDirChange tracker;
    Report(tracker, {{"/a", 0x11}, {"/a/b/c", 0x10}});
    // 0x7777 matches no flags stored here, so finding it afterwards proves that the call did not
    // write to the output.
    BDirChangeItemFlags flags(0x7777u);
    // /a/b exists only as an intermediate node without data, so the lookup falls back to /a. The
    // flags then show the current bit 0x10 although the answer is no; a caller that read the flags
    // alone would take /a/b for a current item.
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/a/b", flags, BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x11u); // the nearest ancestor holding data
    flags = BDirChangeItemFlags(0x7777u);
    // Neither /z nor the root above it holds data, so there is nothing to report and the output
    // keeps its value.
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/z", flags, BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x7777u);
    // Without file tracking the previous-job file question reads the folder.
    flags = BDirChangeItemFlags(0u);
    EXPECT_TRUE(tracker.IsItemInPreviousJob("/a/file", flags, BDirChangeItemFlags::PD_FILE));
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x11u);
    // ... and a fixed answer leaves the flags alone.
    flags = BDirChangeItemFlags(0x7777u);
    EXPECT_TRUE(tracker.IsItemEligibleForCurrentCollect("/a/file", flags, BDirChangeItemFlags::CD_FILE));
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x7777u);

    FVBasePtr info(new FVBase());
    // A second reference to the same object, so that the comparison at the end tells whether the
    // lookup replaced the pointer it was given.
    FVBasePtr kept = info;
    EXPECT_EQ(tracker.search("/a/b/c/d", flags, info), EPathCacheResult::PATHCACHE_RESULT_PARENT);
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x10u);
    EXPECT_EQ(info, kept);
}

// Bit 0x40 marks an item known only as an ancestor. When the old and the added flags both carry
// the current bit 0x10, it survives only if both have it: 0x50 with 0x10 gives 0x10 in either
// order, 0x50 with 0x50 stays 0x50. When one side has no current bit the two are simply combined,
// as 0x1 with 0x50 gives 0x51.
TEST(DirChangeTracker, MergeRule)
{
    struct Row {
        unsigned int old;
        unsigned int added;
        unsigned int merged;
    };
    const Row rows[] = {
        {0x1, 0x110, 0x111},     // previous item reported as current
        {0x50, 0x10, 0x10},      // an ancestor becomes a real item
        {0x10, 0x50, 0x10},      // a real item never falls back to ancestor
        {0x11, 0x1000, 0x1011},  // no current bit: plain OR
        {0x41, 0x2000, 0x2041},  // ... which keeps the ancestor bit
        {0x1, 0x50, 0x51},       // first current report as an ancestor
        {0x50, 0x50, 0x50},
        {0x10, 0x10000, 0x10},   // bits above the four groups are not taken
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.old << " + " << row.added);
        // The rule is checked by itself and then through two reports of one path, where the second
        // finds the node made by the first. No row carries a file bit, so both reports are stored
        // although file tracking is off.
        EXPECT_EQ(static_cast<unsigned int>(CombineFlags::OnExists(BDirChangeItemFlags(row.old),
                                                                   BDirChangeItemFlags(row.added))),
                  row.merged);
        CDirChange tracker;
        Report(tracker, {{"/a", row.old}, {"/a", row.added}});
        EXPECT_EQ(FlagsOf(tracker, "/a"), row.merged);
    }
}

// A lookup that hands out the path's node, and the record made through it,
// give what search and AddItem by path give: for a path held with flags, one
// held only as an intermediate node, one not held, and file items with and
// without file tracking. The items come folder by folder, as a scan's do.
TEST(DirChangeTracker, ARecordThroughTheFoundNodeIsTheRecordByPath)
{
    // /d/sub gets a node without data from the item below it, and /e starts with the ancestor bit,
    // which the report of 0x10 has to clear.
    const std::vector<dctest::ReportedItem> previous = {
        {"/d", 0x1}, {"/d/f", 0x3}, {"/d/g", 0x3}, {"/d/sub/deep", 0x1}, {"/e", 0x50}};
    // The order matters: the checks on refs[3] and refs[4] below rely on /d/new and /d/sub being
    // the fourth and fifth items.
    const std::vector<dctest::ReportedItem> reported = {
        {"/d", 0x10},       {"/d/f", 0x30},       {"/d/g", 0x1000}, {"/d/new", 0x30},
        {"/d/sub", 0x10},   {"/d/sub/deep", 0x10}, {"/d/sub/x", 0x30}, {"/e", 0x10},
        {"/e/x/y", 0x10},   {"/", 0x10}};
    for (bool files : {true, false}) {
        SCOPED_TRACE(files ? "files tracked" : "folders only");
        CDirChange byPath;
        CDirChange byNode;
        byPath.SetIncludeFiles(files);
        byNode.SetIncludeFiles(files);
        Report(byPath, previous);
        Report(byNode, previous);
        // Declared outside both runs: what the first run finds must still be usable in the second,
        // also after that run has added new nodes such as /d/new.
        std::vector<CDirChange::CFoundItem> refs(reported.size());
        {
            CDirChange::CItemRun run(byNode);
            for (size_t i = 0; i < reported.size(); ++i) {
                SCOPED_TRACE(reported[i].path);
                // Both outputs start with the same value, so a lookup that writes nothing on one
                // side and something on the other shows up as a difference.
                BDirChangeItemFlags expected(0x7777);
                BDirChangeItemFlags found(0x7777);
                EXPECT_EQ(run.FindItem(reported[i].path, found, refs[i]), byPath.search(reported[i].path, expected));
                EXPECT_EQ(static_cast<unsigned int>(found), static_cast<unsigned int>(expected));
            }
        }
        EXPECT_TRUE(refs[3].IsEmpty());  // /d/new has no node
        EXPECT_FALSE(refs[4].IsEmpty()); // /d/sub is an intermediate node
        {
            CDirChange::CItemRun run(byNode);
            for (size_t i = 0; i < reported.size(); ++i) {
                const dctest::ReportedItem& item = reported[i];
                ASSERT_FALSE(byPath.AddItem(item.path, BDirChangeItemFlags(item.flags), "", FVBasePtr()).IsError());
                // An empty reference is valid input: the item is then recorded by its path, as
                // /d/new is when files are tracked. Without tracking, a file item has to succeed
                // here without being stored, just as AddItem does.
                ASSERT_FALSE(run.AddFoundItem(item.path, BDirChangeItemFlags(item.flags), refs[i]).IsError());
            }
        }
        for (const auto& list : {previous, reported}) {
            for (const dctest::ReportedItem& item : list) {
                EXPECT_EQ(FlagsOf(byNode, item.path), FlagsOf(byPath, item.path)) << item.path;
            }
        }
        EXPECT_EQ(dctest::DeletedText(byNode, true), dctest::DeletedText(byPath, true));
    }
}

TEST(DirChangeTracker, FileItemsWithoutFileTrackingAreNotStored)
{
    CDirChange tracker;
    // The values carry the file bit of the current, the collect and the previous group in turn.
    // The call reports success for a dropped item, so a caller cannot tell from the error that
    // nothing was stored.
    for (unsigned int flags : {0x30u, 0x300u, 0x3u}) {
        EXPECT_FALSE(tracker.AddItem("/f", BDirChangeItemFlags(flags), "f", FVBasePtr()).IsError());
        EXPECT_FALSE(tracker.AddCurrentItem("/g", BDirChangeItemFlags(flags), "g", FVBasePtr()).IsError());
    }
    EXPECT_EQ(FlagsOf(tracker, "/f"), kNone);
    EXPECT_EQ(FlagsOf(tracker, "/g"), kNone);
}

TEST(DirChangeTracker, WrittenMarks)
{
    CDirChange tracker;
    // Marking a path that was never reported creates its node with the mark alone. The queries
    // below must all say no, because a written mark does not make the path an item of any job.
    ASSERT_FALSE(tracker.SetWritten("/x", BDirChangeItemFlags::DIRCHANGE_WRITTEN).IsError());
    EXPECT_EQ(FlagsOf(tracker, "/x"), 0x2000u);
    EXPECT_TRUE(tracker.IsWritten("/x", BDirChangeItemFlags::DIRCHANGE_WRITTEN));
    EXPECT_FALSE(tracker.IsWritten("/x", BDirChangeItemFlags::COLLECT_WRITTEN));
    EXPECT_FALSE(tracker.IsItemInPreviousJob("/x", BDirChangeItemFlags::PREVIOUSDIRCHANGE));
    EXPECT_FALSE(tracker.IsItemInCurrentDirChange("/x", BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_FALSE(tracker.IsItemInCurrentCollect("/x", BDirChangeItemFlags::CURRENTCOLLECT));
    EXPECT_FALSE(tracker.IsItemEligibleForCurrentCollect("/x", BDirChangeItemFlags::CURRENTDIRCHANGE));

    Report(tracker, {{"/y", 0x11}});
    ASSERT_FALSE(tracker.SetWritten("/y", BDirChangeItemFlags::COLLECT_WRITTEN).IsError());
    // The mark is added to what the node holds: 0x11 with 0x1000 gives 0x1011.
    EXPECT_EQ(FlagsOf(tracker, "/y"), 0x1011u);
    // A mark counts for its own path only. The nearest data above /y/below is that of /y, which
    // has the mark, and the answer must still be no.
    EXPECT_FALSE(tracker.IsWritten("/y/below", BDirChangeItemFlags::COLLECT_WRITTEN));
}

TEST(DirChangeTracker, StopWatchTimesLookupsAndInsertions)
{
    // Declared before the tracker that is given its address, so it is destroyed after it.
    CStopWatch watch;
    CDirChange tracker;
    tracker.SetStopWatchProcess(&watch);
    Report(tracker, {{"/a", 0x10}, {"/b", 0x10}});
    tracker.IsItemInCurrentDirChange("/a", BDirChangeItemFlags::CURRENTDIRCHANGE);
    BDirChangeItemFlags flags;
    tracker.search("/b", flags);
    // The fixed answer of a file question needs no lookup.
    tracker.IsItemInCurrentDirChange("/a/f", BDirChangeItemFlags::CD_FILE);
    EXPECT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    // Two insertions, one query, one search and one marking pass make five laps; the file question
    // adds none.
    EXPECT_EQ(watch.GetLapCount(), 5u);
    EXPECT_FALSE(watch.IsRunning());
}

TEST(DirChangeTracker, MemoryUsedGrowsWithTheTree)
{
    CDirChange tracker;
    LONGLONG empty = tracker.GetMemoryUsed();
    // The empty tracker must already count more than its own object, as the tree it allocates
    // belongs to the sum. No exact sizes are compared, since they depend on the platform.
    EXPECT_GT(empty, static_cast<LONGLONG>(sizeof(CDirChange)));
    Report(tracker, {{"/some/folder/name", 0x10}});
    EXPECT_GT(tracker.GetMemoryUsed(), empty);
}

TEST(DirChangeTracker, IntermediateMarkingStopsAtTheFirstAncestorOfTheGroup)
{
    CDirChange tracker;
    // /a is in the collect but not current, /a/b/c is both, and /p/q belongs to the previous job
    // only. This makes the two climbs end at different heights.
    Report(tracker, {{"/a", 0x100}, {"/a/b/c", 0x110}, {"/p/q", 0x1}});
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    EXPECT_EQ(FlagsOf(tracker, "/a/b"), 0x880u);
    EXPECT_EQ(FlagsOf(tracker, "/a"), 0x180u); // collect climb stopped here
    // The current mark 0x80 comes from /a/b/c, whose climb passes /a because /a has no current
    // bit. The collect mark 0x800 comes from /a, which starts a climb of its own.
    EXPECT_EQ(FlagsOf(tracker, "/"), 0x880u);
    EXPECT_EQ(FlagsOf(tracker, "/p"), kNone); // nothing current below it
    // Running it again changes nothing.
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    EXPECT_EQ(FlagsOf(tracker, "/a"), 0x180u);
}

// A previous file holding a path of 30,000 components (what a corrupted file
// of a crashed job can hold) is loaded, marked, walked and released on a
// scan thread with a small stack.
TEST(DirChangeTracker, ADeepPathOnASmallStack)
{
    std::string deep;
    // 30,000 times two characters gives one folder line of 60,000 characters.
    for (int i = 0; i < 30000; ++i) deep += "/d";
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("prev.kxf"), deep + "\n\tf\n");
    // 256 KB over 30,000 levels leaves less than 9 bytes a level, so a load, walk or release that
    // called itself for each level would overflow the stack. The tracker is created inside the
    // function so that its destructor runs on this stack too.
    zutest::RunOnStack(256 * 1024, [&] {
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        CZuError e = tracker.LoadFile(dir.File("prev.kxf"), nullptr);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // The loaded file holds only items of the previous job, which start no climb. This current
        // file gives the marking a path to climb through all the levels.
        Report(tracker, {{deep + "/g", 0x30}});
        ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
        // The deepest folder keeps its previous bit 0x1 beside the intermediate mark 0x80, while
        // /d, never named on a line of its own, has only the mark.
        EXPECT_EQ(FlagsOf(tracker, deep), 0x81u);
        EXPECT_EQ(FlagsOf(tracker, "/d"), 0x80u);
        // Every folder of the chain is now an intermediate folder of the
        // current file, so that file would be 30,000 lines of up to 60 KB:
        // the deleted items stand for the walks that write.
        EXPECT_NE(dctest::DeletedText(tracker, true).find(deep + "/f\n"), std::string::npos);
    });
}

} // namespace
