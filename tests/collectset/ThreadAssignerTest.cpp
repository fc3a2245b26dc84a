/*
 * Checks how the thread assigner fills its pool from a CollectInfo or from ready-made groups, and
 * in which order it then hands the collects out. Each test builds a layout of disks and components
 * and passes it to PopulateFrom, which also lists the created collects in an output vector; the
 * hand-out methods are then called until they answer false. Handing out uses the pool up, so a
 * test that needs a fresh order makes a new assigner. A restart map, where one takes part, must be
 * initialised first, because the collect ids then come from it.
 */
#include "collectset/CollectFileThreadAssigner.h"
#include "collectset/RestartMapFileHandler.h"
#include "testing/TestSupport.h"

#include "CollectSetBuilder.h"

#include <gtest/gtest.h>

using namespace csbuild;

namespace {

// The collect names ("A1/1") handed out by successive GetACollect calls
// without a previous path, until the assigner has nothing left.
std::vector<std::string> DrainByPriority(CCollectFileThreadAssigner& a, const std::string& dir)
{
    std::vector<std::string> out;
    // The bound turns an assigner that never runs dry into a failed comparison instead of a
    // hanging test.
    for (int guard = 0; guard < 1000; ++guard) {
        Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        if (!a.GetACollect(c)) break;
        out.push_back(c.GetPath().substr(dir.size() + 1));
    }
    return out;
}

// Reduces each name to the part before its first slash, so "D1/1" and "D3/1" give "D1 D3". A name
// without a slash stays whole, because find then returns npos.
std::string Families(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names) {
        if (!s.empty()) s += " ";
        s += n.substr(0, n.find('/'));
    }
    return s;
}

DiskSpec TwoVolumeDisk(const std::string& name, bool unc)
{
    return DiskSpec{name, unc, {{name + "1", {{name + "1/1"}, {name + "1/2"}}}, {name + "2", {{name + "2/1"}, {name + "2/2"}}}}};
}

} // namespace

// Compares the whole hand-out order, since a pick changes which family comes next. With four equal
// local disks each run of four picks serves every disk once, though not in a fixed order. With UNC
// disks mixed in, U1 and U2 have given their three collects by the ninth pick, while L1 and L2 end
// at the eleventh and twelfth.
TEST(ThreadAssigner, HandOutOrderFollowsThePriorityHeap)
{
    const std::string dir = "/jr";
    struct Row {
        const char* name;
        FileScan::CollectInfo info;
        std::string expected;
        bool familiesOnly;
    };
    std::vector<Row> rows = {
        {"local and UNC disk", Build({TwoVolumeDisk("A", false), TwoVolumeDisk("B", true)}),
         "A1/1 B1/1 B1/2 A1/2 B2/1 A2/1 B2/2 A2/2", false},
        {"four local disks", Build({SimpleDisk("D1", false, 3), SimpleDisk("D2", false, 3), SimpleDisk("D3", false, 3),
                                    SimpleDisk("D4", false, 3)}),
         "D1 D3 D4 D2 D1 D4 D2 D3 D1 D2 D3 D4", true},
        {"local and UNC interleaved", Build({SimpleDisk("L1", false, 3), SimpleDisk("U1", true, 3), SimpleDisk("L2", false, 3),
                                             SimpleDisk("U2", true, 3)}),
         "L1 L2 U2 U1 U2 U1 L1 U2 U1 L2 L1 L2", true},
        {"disks then a component", Build({TwoVolumeDisk("A", false), TwoVolumeDisk("B", true)}, {{"C", true, {{"C/1"}}}}),
         "A1/1 B1/1 C/1 B1/2 A1/2 B2/1 B2/2 A2/1 A2/2", false},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCollectFileThreadAssigner a;
        std::vector<Collect> out;
        a.PopulateFrom(row.info, dir, out);
        std::vector<std::string> got = DrainByPriority(a, dir);
        std::string text;
        if (row.familiesOnly) {
            text = Families(got);
        } else {
            for (const std::string& g : got) text += (text.empty() ? "" : " ") + g;
        }
        EXPECT_EQ(text, row.expected);
        // Exhausted: every family is popped, set aside and pushed back.
        Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        // The drain already ended on one refusal, so this second one shows that families pushed
        // back empty don't start giving collects again.
        EXPECT_FALSE(a.GetACollect(c));
    }
}

// Two simulated threads take turns, each passing the path it got last. The first call passes an
// empty path and gets A1/1 or B1/1 by priority; after that each thread stays on its disk and
// finishes A1 before it goes on to A2. Without the previous path the same layout comes out mixed,
// as in the order test above.
TEST(ThreadAssigner, PreviousCollectKeepsTheThreadInItsFamily)
{
    const std::string dir = "/jr";
    CCollectFileThreadAssigner a;
    std::vector<Collect> out;
    FileScan::CollectInfo info = Build({TwoVolumeDisk("A", false), TwoVolumeDisk("B", true)});
    a.PopulateFrom(info, dir, out);
    ASSERT_EQ(out.size(), 8u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].GetCollectFileIndex(), static_cast<int>(i));
    EXPECT_EQ(out[0].GetGroupName(), "A1");

    std::string p1, p2;
    std::vector<std::string> t1, t2;
    // Five rounds for four collects per thread: in the fifth both calls answer false and the lists
    // stay as they are.
    for (int round = 0; round < 5; ++round) {
        Collect c1("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        if (a.GetACollect(p1, c1)) {
            p1 = c1.GetPath();
            t1.push_back(p1.substr(dir.size() + 1));
        }
        Collect c2("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        if (a.GetACollect(p2, c2)) {
            p2 = c2.GetPath();
            t2.push_back(p2.substr(dir.size() + 1));
        }
    }
    EXPECT_EQ(t1, (std::vector<std::string>{"A1/1", "A1/2", "A2/1", "A2/2"}));
    EXPECT_EQ(t2, (std::vector<std::string>{"B1/1", "B1/2", "B2/1", "B2/2"}));
}

// One pool is emptied by two separate routes: GetACollect for regular collects,
// GetAFileExtentEligibleCollect for the others. The second follows the disks in the order A, B, C,
// finishing one volume before the next, and the UNC flag of B doesn't change its place.
TEST(ThreadAssigner, FileExtentCollectsGoFamilyByFamilyInCreationOrder)
{
    const std::string dir = "/jr";
    DiskSpec a{"A", false, {{"A1", {{"A1/r"}, {"A1/fe", FileScan::CollectFileType_FileExtentEligible}}}}};
    DiskSpec b{"B", true, {{"B1", {{"B1/fe", FileScan::CollectFileType_FileExtentEligible}}}}};
    DiskSpec c{"C", false, {{"C1", {{"C1/fe1", FileScan::CollectFileType_FileExtentEligible},
                                    {"C1/fe2", FileScan::CollectFileType_FileExtentEligible}}}}};
    FileScan::CollectInfo info = Build({a, b, c});
    CCollectFileThreadAssigner t;
    std::vector<Collect> out;
    t.PopulateFrom(info, dir, out);

    // GetACollect never hands a file-extent collect out; C's family counts
    // as empty for it.
    EXPECT_EQ(DrainByPriority(t, dir), std::vector<std::string>{"A1/r"});

    std::vector<std::string> got;
    std::vector<std::string> groups;
    Collect col("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
    std::string group;
    while (t.GetAFileExtentEligibleCollect(col, group)) {
        got.push_back(col.GetPath().substr(dir.size() + 1));
        groups.push_back(group);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A1/fe", "B1/fe", "C1/fe1", "C1/fe2"}));
    EXPECT_EQ(groups, (std::vector<std::string>{"A1", "B1", "C1", "C1"}));
}

// A component whose flag is false gets no collects, only a log line; component C in the order test
// has it set to true and is served. The three disk collects go behind the five entries already in
// the list, so D/1, D/2 and U/1 land at 5, 6 and 7.
TEST(ThreadAssigner, ComponentsOutOfThePoolAreLeftOutAndLogged)
{
    zutest::CCaptureLog log(1);
    FileScan::CollectInfo info =
        Build({SimpleDisk("D", false, 2), SimpleDisk("U", true, 1)}, {{"Comp", false, {{"Comp/1"}}}});
    CCollectFileThreadAssigner a;
    std::vector<Collect> out(5, Collect("x", 0, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular));
    a.PopulateFrom(info, "/jr", out);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[5].GetCollectFileIndex(), 5); // the counter starts at the list's size
    EXPECT_EQ(out[7].GetPath(), "/jr/U/1");
    EXPECT_TRUE(log.Writer().Contains("Ignoring collect files of component [Comp] for backup via thread pool"));
}

// An assigner that was never filled answers false to each request, and AddCollect returns an error
// because the group doesn't exist there.
TEST(ThreadAssigner, MarkProcessedIgnoresCaseAndEmptyAssignerAnswersNothing)
{
    CCollectFileThreadAssigner empty;
    Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
    std::string g;
    EXPECT_FALSE(empty.GetACollect(c));
    EXPECT_FALSE(empty.GetAFileExtentEligibleCollect(c, g));
    EXPECT_FALSE(empty.MarkCollectAsProcessed("/x"));

    zutest::CTempDir tmp;
    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(tmp.Path(), true, true).IsError());
    Collect add("/jr/new", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
    CZuError e = empty.AddCollect(map, "nogroup", add);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    EXPECT_EQ(add.GetCollectFileIndex(), -1);

    CCollectFileThreadAssigner a;
    std::vector<Collect> out;
    FileScan::CollectInfo info = Build({SimpleDisk("D", false, 2)});
    a.PopulateFrom(info, "/jr", out);
    // Matches "/jr/D/1" although the case differs; the drain below then passes over that collect
    // and gives only D/2.
    EXPECT_TRUE(a.MarkCollectAsProcessed("/JR/d/1"));
    std::vector<std::string> left = DrainByPriority(a, "/jr");
    EXPECT_EQ(left, std::vector<std::string>{"D/2"});
}

// Takes one assigner through a first fill, a repeated message, an enlarged message and a single
// added collect. Collects are created only for paths it doesn't hold yet, and their ids come from
// the restart map, which keeps the id of a path entered earlier.
TEST(ThreadAssigner, RestartMapGivesIdsAndNewCollectsMergeIn)
{
    zutest::CTempDir tmp;
    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(tmp.Path(), true, true).IsError());
    unsigned int pre = 0;
    // Entered before the fill and in other case, so that the fill has to find this id instead of
    // making one.
    ASSERT_FALSE(map.AddEntryIfNotExist(CRestartMapFileEntry("/JR/D/2"), pre).IsError());

    CCollectFileThreadAssigner a;
    std::vector<Collect> out;
    FileScan::CollectInfo info = Build({SimpleDisk("D", false, 2)});
    a.PopulateFrom(map, info, "/jr", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].GetCollectFileIndex(), static_cast<int>(pre)); // existing entry, any case
    EXPECT_NE(out[0].GetCollectFileIndex(), out[1].GetCollectFileIndex());

    // The same message again adds nothing.
    std::vector<Collect> added;
    EXPECT_FALSE(a.PopulateNewlyAddedColsFromCollectInfo(map, info, "/jr", added).IsError());
    EXPECT_TRUE(added.empty());

    // A new volume on the known disk and a new disk.
    DiskSpec d = SimpleDisk("D", false, 2);
    d.volumes.push_back({"Dw", {{"Dw/1"}}});
    FileScan::CollectInfo later = Build({d, SimpleDisk("N", false, 1)});
    EXPECT_FALSE(a.PopulateNewlyAddedColsFromCollectInfo(map, later, "/jr", added).IsError());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].GetPath(), "/jr/Dw/1");
    EXPECT_EQ(added[0].GetGroupName(), "Dw");
    EXPECT_EQ(added[1].GetPath(), "/jr/N/1");

    // The new disk enters at 100 and is served before the picked family.
    Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
    ASSERT_TRUE(a.GetACollect(c));
    EXPECT_EQ(c.GetPath(), "/jr/D/1");
    // A repeated message between two picks must not change who is next: N/1 still comes before D/2
    // and Dw/1.
    ASSERT_TRUE(a.PopulateNewlyAddedColsFromCollectInfo(map, later, "/jr", added).IsError() == false);
    ASSERT_TRUE(a.GetACollect(c));
    EXPECT_EQ(c.GetPath(), "/jr/N/1");

    // AddCollect into a known group takes the restart-map id.
    Collect extra("/jr/extra", -1, Collect::BEING_PROCESSED, FileScan::CollectFileType_Regular);
    EXPECT_FALSE(a.AddCollect(map, "dv", extra).IsError());
    EXPECT_GE(extra.GetCollectFileIndex(), 0);
    EXPECT_TRUE(extra.IsYetToBeProcessed());
}

// Groups are keyed by name and then by a number, and each number becomes a sub-group named
// "StoreId_" plus that number, so -2 gives StoreId_-2. The listed collects come back as regular
// ones without a group name, even the one that went in as file-extent eligible.
TEST(ThreadAssigner, GroupedPopulationMakesStoreSubGroups)
{
    zutest::CTempDir tmp;
    CRestartMapFileHandler map;
    ASSERT_FALSE(map.Init(tmp.Path(), true, true).IsError());
    CCollectFileThreadAssigner::GroupedCollects groups;
    groups["G"][7].push_back(Collect("/jr/a", 0, Collect::NOT_PROCESSED, FileScan::CollectFileType_FileExtentEligible));
    groups["G"][-2].push_back(Collect("/jr/b", 0, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular));
    CCollectFileThreadAssigner a;
    std::vector<Collect> out;
    a.PopulateFrom(map, groups, out);
    ASSERT_EQ(out.size(), 2u);
    for (const Collect& c : out) {
        EXPECT_EQ(c.GetCollectFileType(), FileScan::CollectFileType_Regular);
        EXPECT_TRUE(c.GetGroupName().empty());
    }
    Collect c("/jr/c", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
    EXPECT_FALSE(a.AddCollect(map, "StoreId_-2", c).IsError());
    // The prefix is in another case than above and the group is still found.
    EXPECT_FALSE(a.AddCollect(map, "storeid_7", c).IsError());
}

// A collect type this library does not know (a newer client's set, or a
// corrupted one) reaches the assigner as a regular collect file.
TEST(ThreadAssigner, AnUnknownCollectTypeIsHandledAsRegular)
{
    const std::string dir = "/jr";
    FileScan::CollectInfo info = Build({DiskSpec{"A", false, {{"A1", {{"A1/x"}, {"A1/fe", FileScan::CollectFileType_FileExtentEligible}}}}}});
    // Walks from the first disk to its first volume and takes that volume's collect list by
    // reference, so the change below alters info itself.
    CNMessageList& collects = *(*(*info.disks())[0].getlistobject(FileScan::DiskCollectInfo::FIELD_VOLUMES, false))[0]
                                   .getlistobject(FileScan::VolumeCollectInfo::FIELD_COLLECTS, false);
    ASSERT_EQ(eCNMsgSuccess, collects[0].setint(FileScan::Collect::FIELD_TYPE, 1000));
    CCollectFileThreadAssigner t;
    std::vector<Collect> out;
    t.PopulateFrom(info, dir, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(FileScan::CollectFileType_Regular, out[0].GetCollectFileType());
    EXPECT_EQ(FileScan::CollectFileType_FileExtentEligible, out[1].GetCollectFileType());
    EXPECT_EQ(DrainByPriority(t, dir), std::vector<std::string>{"A1/x"});

    // Only 0, 1 and 2 have a type of their own here; 3, -1 and 1LL << 40 fall back to regular. The
    // last doesn't fit a 32-bit int, so the field is written with setint64.
    const struct {
        long long stored;
        FileScan::CollectFileType expected;
    } rows[] = {{0, FileScan::CollectFileType_Regular},  {1, FileScan::CollectFileType_FileExtentEligible},
                {2, FileScan::CollectFileType_Other},    {3, FileScan::CollectFileType_Regular},
                {-1, FileScan::CollectFileType_Regular}, {1LL << 40, FileScan::CollectFileType_Regular}};
    for (const auto& row : rows) {
        FileScan::Collect c;
        ASSERT_EQ(eCNMsgSuccess, c.setint64(FileScan::Collect::FIELD_TYPE, row.stored));
        EXPECT_EQ(row.expected, c.getCollectType()) << row.stored;
    }
}
