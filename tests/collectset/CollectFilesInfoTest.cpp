/*
 * Tests the set of collect files that a scan produces, filed under disk volumes and components:
 * listing, serializing, saving, replacing a collect by its parts, and renaming. Helpers build a
 * set and its collects; All then gives the names in list order, disks before components, and Saved
 * parses the serialized text so that single records can be examined. The renaming tests use a
 * fixture with a temporary folder, since a rename moves the file on disk as well as changing the
 * record. Renumbering leaves bare names in the records while the files stay in the folder of the
 * prefix, so those tests read the files through the folder.
 */
#include "collectset/CollectFilesInfo.h"

#include "foundation/FXPath.h"
#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include "foundation/FXString.h"

#include <sys/stat.h>
#include <thread>

namespace {

typedef std::vector<std::string> Names;

// Pass number 2 is set on every collect so that a test can check that it survives filing and
// saving.
FileScan::Collect MakeCollect(const std::string& name, FileScan::CollectFileType type = FileScan::CollectFileType_Regular)
{
    FileScan::Collect c;
    c.setName(name);
    c.setCollectType(type);
    c.setPassNumber(2);
    return c;
}

// Uses EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
// void.
CCollectFilesInfoPtr MakeSet()
{
    CCollectFilesInfoPtr set;
    EXPECT_FALSE(CCollectFilesInfo::CreateCollectFileInfo(set).IsError());
    return set;
}

// Goes through the text form on purpose: what the tests examine is what a reader of the saved
// message would get, not the set's inner state.
FileScan::CollectInfo Saved(CCollectFilesInfo& set)
{
    std::string text;
    EXPECT_FALSE(set.Serialize(text).IsError());
    FileScan::CollectInfo info;
    EXPECT_EQ(eCNMsgSuccess, info.unserialize(text));
    return info;
}

Names All(CCollectFilesInfo& set)
{
    Names names;
    set.GetAllCollects(names);
    return names;
}

bool Contains(const CZuError& e, const std::string& text) { return e.AsString().find(text) != std::string::npos; }

// Five adds give four records. "/DATA" and "/j/A.KXF" match the volume and name already filed, so
// that add makes no new record and the first spellings stay. The same name under another volume or
// component is a record of its own.
TEST(CollectFilesInfo, FilesByDiskVolumeAndComponentIgnoringCase)
{
    CCollectFilesInfoPtr set = MakeSet();
    FileScan::Collect first = MakeCollect("/j/a.kxf");
    // String 40 stands for a field that the set itself does not handle; it must come back
    // unchanged from the saved record.
    first.setstring(40, "caller's field");
    set->AddDiskCollect("/data", first);
    FileScan::Collect again = MakeCollect("/j/A.KXF");
    set->AddDiskCollect("/DATA", again);  // the same volume, the same name
    FileScan::Collect b = MakeCollect("/j/b.kxf");
    set->AddDiskCollect("/DATA", b);
    FileScan::Collect unc = MakeCollect("/j/a.kxf");
    set->AddDiskCollect("\\\\server\\share", unc);  // a UNC volume joins the one local disk
    FileScan::Collect c = MakeCollect("/j/a.kxf");
    set->AddComponentCollect("comp", c, true);

    EXPECT_EQ((Names{"/j/a.kxf", "/j/b.kxf", "/j/a.kxf", "/j/a.kxf"}), All(*set));

    FileScan::CollectInfo info = Saved(*set);
    ASSERT_EQ(1u, info.disks()->size());
    FileScan::DiskCollectInfo disk(info.disks()->at(0));
    EXPECT_EQ("UnknownPhysicalMedia", disk.getName());
    // The flag comes from the volume that created the disk. Here that was "/data", so the UNC
    // volume that joined later does not change it.
    EXPECT_FALSE(disk.getIsUnc());
    ASSERT_EQ(2u, disk.volumes()->size());
    FileScan::VolumeCollectInfo volume(disk.volumes()->at(0));
    EXPECT_EQ("/data", volume.getName());
    ASSERT_EQ(2u, volume.collects()->size());
    EXPECT_EQ("caller's field", volume.collects()->at(0).getstring(40));
    EXPECT_EQ(2, FileScan::Collect(volume.collects()->at(0)).getPassNumber());
    EXPECT_EQ("\\\\server\\share", FileScan::VolumeCollectInfo(disk.volumes()->at(1)).getName());

    // A disk made for a UNC volume first keeps its flag.
    CCollectFilesInfoPtr uncFirst = MakeSet();
    uncFirst->AddDiskCollect("\\\\server\\share", unc);
    uncFirst->AddDiskCollect("/data", b);
    EXPECT_TRUE(FileScan::DiskCollectInfo(Saved(*uncFirst).disks()->at(0)).getIsUnc());
}

// The list for multiple streams leaves out file-extent collects (d1 and p1) and collects of
// components filed without the thread pool (q0). Type "Other" is allowed, so d2 is in it. Listing
// by type ignores the pool flag, which is why q0 appears there.
TEST(CollectFilesInfo, ListsByKind)
{
    CCollectFilesInfoPtr set = MakeSet();
    FileScan::Collect d0 = MakeCollect("d0"), d1 = MakeCollect("d1", FileScan::CollectFileType_FileExtentEligible),
                      d2 = MakeCollect("d2", FileScan::CollectFileType_Other);
    set->AddDiskCollect("/v", d0);
    set->AddDiskCollect("/v", d1);
    set->AddDiskCollect("/v", d2);
    FileScan::Collect p0 = MakeCollect("p0"), p1 = MakeCollect("p1", FileScan::CollectFileType_FileExtentEligible),
                      q0 = MakeCollect("q0");
    set->AddComponentCollect("pool", p0, true);
    set->AddComponentCollect("pool", p1, true);
    set->AddComponentCollect("nopool", q0, true);
    // The component is found ignoring case, so this changes the flag of "nopool" to false and adds
    // neither a second component nor a second q0.
    set->AddComponentCollect("NOPOOL", q0, false);  // the latest filing decides

    // The name already in the list shows that the call appends and does not clear what the caller
    // passed.
    Names names{"kept"};
    set->GetCollectsEligibleForMultipleStreams(names);
    EXPECT_EQ((Names{"kept", "d0", "d2", "p0"}), names);
    struct Row {
        FileScan::CollectFileType type;
        Names expected;
    } rows[] = {
        {FileScan::CollectFileType_Regular, {"d0", "p0", "q0"}},
        {FileScan::CollectFileType_FileExtentEligible, {"d1", "p1"}},
        {FileScan::CollectFileType_Other, {"d2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Names got;
        set->GetCollectsByType(row.type, got);
        EXPECT_EQ(row.expected, got);
    }
    EXPECT_EQ((Names{"d0", "d1", "d2", "p0", "p1", "q0"}), All(*set));
    // Index 1 is "nopool", the second component filed.
    EXPECT_FALSE(FileScan::ComponentCollectInfo(Saved(*set).components()->at(1)).getUseThreadPool());
}

TEST(CollectFilesInfo, SaveToFileWritesTheMessageWhole)
{
    CCollectFilesInfoPtr set = MakeSet();
    std::string text;
    ASSERT_FALSE(set->Serialize(text).IsError());
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"FileScan::CollectInfo\" family=\"39\" type=\"1\"><list id=\"1\"/><list id=\"2\"/></msg>", text);

    zutest::CTempDir dir;
    const std::string path = dir.File("CollectInfo.kxf");
    // The old file is longer than the new text, so anything left of it after the save would show
    // up in the comparison.
    zutest::WriteFile(path, std::string(4096, 'x'));
    ASSERT_FALSE(set->SaveToFile(path).IsError());
    EXPECT_EQ(text, zutest::ReadFile(path));

    FileScan::Collect c = MakeCollect("/j/NumColTot1.kxf");
    set->AddDiskCollect("/v", c);
    ASSERT_FALSE(set->SaveToFile(path).IsError());
    FileScan::CollectInfo back;
    ASSERT_EQ(eCNMsgSuccess, back.unserialize(zutest::ReadFile(path)));
    EXPECT_EQ(Saved(*set), back);

}

TEST(CollectFilesInfo, ASaveThatFailsNamesTheStepAndLeavesThePreviousFileWhole)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("CollectInfo.kxf");
    CCollectFilesInfoPtr set = MakeSet();
    ASSERT_FALSE(set->SaveToFile(path).IsError());
    // This text is the reference for the loop below. The collect added next makes the set differ
    // from it, so a partial or early replacement would be noticed.
    const std::string previous = zutest::ReadFile(path);
    FileScan::Collect c = MakeCollect("/j/NumColTot1.kxf");
    set->AddDiskCollect("/v", c);

    // The file cannot be created: the target's path, not the temporary one.
    CZuError e = set->SaveToFile(dir.File("missing/CollectInfo.kxf"));
    // Creating the file is a step with its own message; the rows below must not report it.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_TRUE(Contains(e, "Failed to create file [" + dir.File("missing/CollectInfo.kxf") + "]")) << e.AsString();

    struct Row {
        const char* name;
        EWorkFileStep step;
    };
    // All three steps come before the target has been replaced. The new text goes to a temporary
    // file first, and the rename that puts it in place is the last step, so a failure at any of
    // them leaves the previous content readable.
    const Row rows[] = {{"write", EWorkFileStep::Write}, {"fsync", EWorkFileStep::Sync}, {"rename", EWorkFileStep::Rename}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Lives for one row only; its destructor lifts the fault before the next step is tried.
        zutest::CScopedWorkFileFault fault(r.step, 1, EIO);
        e = set->SaveToFile(path);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO));
        EXPECT_TRUE(Contains(e, "Failed to write collect files info to file [" + path + "]")) << e.AsString();
        EXPECT_FALSE(Contains(e, "Failed to create file"));
        EXPECT_EQ(previous, zutest::ReadFile(path));
    }
}

// The first allocation is the set itself and the second its inner part. Failing the first leaves
// the pointer empty; failing the second returns the same out-of-memory error (14), but with a set.
TEST(CollectFilesInfo, FactoryReportsAllocationFailures)
{
    CCollectFilesInfoPtr set;
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CCollectFilesInfo::CreateCollectFileInfo(set), 14));
    EXPECT_FALSE(set);
    FXFaultInjection::FailAllocationAfter(1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CCollectFilesInfo::CreateCollectFileInfo(set), 14));
    FXFaultInjection::Reset();
    // The half-made set is kept and refuses work rather than crash.
    ASSERT_TRUE(set);
    std::string text;
    EXPECT_TRUE(FXErrorUtil::IsWin32(set->Serialize(text), 1359));
    FileScan::Collect c = MakeCollect("x");
    // No error is checked for this add, so the empty listing is what shows that nothing was filed.
    set->AddDiskCollect("/v", c);
    EXPECT_TRUE(All(*set).empty());
}

// One call replaces one record, the first match in list order, and volumes come before components.
// The names go from x, y | x, y to y, a, b, c | x, y: the parts are sorted and put at the end of
// the volume. A second call then reaches the component's x, and an empty list of parts simply
// removes it. With no match the call returns false.
TEST(CollectFilesInfo, ReplaceCollectWithParts)
{
    CCollectFilesInfoPtr set = MakeSet();
    FileScan::Collect x = MakeCollect("x", FileScan::CollectFileType_Other), y = MakeCollect("y");
    x.setstring(40, "extra");
    set->AddDiskCollect("/v", x);
    set->AddDiskCollect("/v", y);
    set->AddComponentCollect("comp", x, true);
    set->AddComponentCollect("comp", y, true);

    EXPECT_TRUE(set->ReplaceCollectWithParts("X", {"b", "a", "c"}));  // the volume's record only
    EXPECT_EQ((Names{"y", "a", "b", "c", "x", "y"}), All(*set));
    FileScan::CollectInfo info = Saved(*set);
    // Copied by value, because the wrapper objects in this expression are temporaries that end
    // with the statement. Index 1 is part "a", after y, and it must carry the fields of the
    // collect it replaced.
    const CNMessageBase part = FileScan::VolumeCollectInfo(FileScan::DiskCollectInfo(info.disks()->at(0)).volumes()->at(0))
                                    .collects()
                                    ->at(1);
    EXPECT_EQ("extra", part.getstring(40));
    EXPECT_EQ(FileScan::CollectFileType_Other, FileScan::Collect(part).getCollectType());

    EXPECT_TRUE(set->ReplaceCollectWithParts("x", {}));  // now the component's
    EXPECT_EQ((Names{"y", "a", "b", "c", "y"}), All(*set));
    EXPECT_FALSE(set->ReplaceCollectWithParts("none", {"p"}));
}

// Four threads add, list and serialize on one set without any lock of their own. Each name holds
// the thread and the loop index, so no two adds merge and 400 records must remain. Even indexes
// reach the volumes v0, v1 and v2, odd ones the components comp0 to comp2, hence three of each
// although all threads create them at once.
TEST(CollectFilesInfoMT, ThreadsFileAndListAtOnce)
{
    CCollectFilesInfoPtr set = MakeSet();
    const int threads = 4, perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&set, t]() {
            for (int i = 0; i < perThread; ++i) {
                FileScan::Collect c = MakeCollect(FXString::Format("/j/t%d_%d.kxf", t, i));
                if (i % 2 == 0)
                    set->AddDiskCollect(FXString::Format("/v%d", i % 3), c);
                else
                    set->AddComponentCollect(FXString::Format("comp%d", i % 3), c, true);
                Names names;
                set->GetCollectsEligibleForMultipleStreams(names);
                std::string text;
                // Serializing happens five times per thread, at 0, 20, 40, 60 and 80, while the
                // other threads may be adding.
                if (i % 20 == 0) {
                    EXPECT_FALSE(set->Serialize(text).IsError());
                }
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(static_cast<size_t>(threads * perThread), All(*set).size());
    FileScan::CollectInfo info = Saved(*set);
    EXPECT_EQ(3u, FileScan::DiskCollectInfo(info.disks()->at(0)).volumes()->size());
    EXPECT_EQ(3u, info.components()->size());
}

// Gives each test a fresh folder and an empty set, as gtest constructs a new fixture object for
// every test.
class CollectFilesRenaming : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& content)
    {
        std::string path = m_dir.File(name);
        zutest::WriteFile(path, content);
        return path;
    }
    void AddDisk(const std::string& path, FileScan::CollectFileType type = FileScan::CollectFileType_Regular)
    {
        FileScan::Collect c = MakeCollect(path, type);
        m_set->AddDiskCollect("/v", c);
    }
    std::string Read(const std::string& name) { return zutest::ReadFile(m_dir.File(name)); }
    bool Exists(const std::string& name) { return FXFile::Exists(m_dir.File(name)); }

    zutest::CTempDir m_dir;
    CCollectFilesInfoPtr m_set = MakeSet();
};

TEST_F(CollectFilesRenaming, RenameCollect)
{
    std::string a = Make("a.kxf", "A");
    AddDisk(a);
    FileScan::Collect comp = MakeCollect(a);
    m_set->AddComponentCollect("comp", comp, true);

    // Without a record the call ends with "not found" (1168), before any file is touched.
    CZuError e = m_set->RenameCollect(m_dir.File("none.kxf"), m_dir.File("n.kxf"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1168));
    EXPECT_TRUE(Contains(e, "Collect file [" + m_dir.File("none.kxf") + "] not found for rename"));

    // The record is found ignoring case; the file moves from the path given.
    std::string upper = m_dir.File("A.KXF");
    e = m_set->RenameCollect(upper, m_dir.File("n.kxf"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_TRUE(Contains(e, "Failed to rename collect file [" + upper + "] to [" + m_dir.File("n.kxf") + "]"));
    // The failed move must leave the records as they were, or they would name a file that does not
    // exist.
    EXPECT_EQ((Names{a, a}), All(*m_set));

    ASSERT_FALSE(m_set->RenameCollect(a, m_dir.File("n.kxf")).IsError());
    // Only the first record with that name changes; the component's stays at the old path. Unlike
    // renumbering, a single rename stores the full path it was given.
    EXPECT_EQ((Names{m_dir.File("n.kxf"), a}), All(*m_set));
    EXPECT_EQ("A", Read("n.kxf"));

    // Another collect's file is never the target.
    std::string other = Make("other.kxf", "O");
    AddDisk(other);
    // The target belongs to another record, so the call reports "already exists" (183) and both
    // files keep their content.
    e = m_set->RenameCollect(m_dir.File("n.kxf"), other);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 183));
    EXPECT_EQ("O", Read("other.kxf"));
    EXPECT_EQ("A", Read("n.kxf"));
}

// File-extent collects are left out when all collects are renumbered, so w0, w2 and w3 take 5, 6
// and 7, and w1 keeps its name. The counter returns as 8, the next free number.
TEST_F(CollectFilesRenaming, RenumbersInListOrderAndContinuesTheSeries)
{
    AddDisk(Make("w0.kxf", "0"));
    AddDisk(Make("w1.kxf", "1"), FileScan::CollectFileType_FileExtentEligible);
    AddDisk(Make("w2.kxf", "2"), FileScan::CollectFileType_Other);
    FileScan::Collect c = MakeCollect(Make("w3.kxf", "3"));
    m_set->AddComponentCollect("comp", c, false);
    Make("p6.kxf", "stale");  // an unrelated file at a target is replaced

    const std::string prefix = m_dir.File("p");
    int counter = 5;
    ASSERT_FALSE(m_set->NormalizeAllCollectNames(prefix, counter).IsError());
    EXPECT_EQ(8, counter);
    EXPECT_EQ((Names{"p5.kxf", m_dir.File("w1.kxf"), "p6.kxf", "p7.kxf"}), All(*m_set));
    EXPECT_EQ("0", Read("p5.kxf"));
    EXPECT_EQ("2", Read("p6.kxf"));
    EXPECT_EQ("3", Read("p7.kxf"));
    EXPECT_FALSE(Exists("w0.kxf"));

    // Passing the same counter on keeps numbers from being used twice: the one file-extent collect
    // becomes x8.kxf and the counter moves to 9.
    ASSERT_FALSE(m_set->NormalizeCollectNamesByType(m_dir.File("x"), FileScan::CollectFileType_FileExtentEligible, counter)
                     .IsError());
    EXPECT_EQ(9, counter);
    EXPECT_EQ("1", Read("x8.kxf"));
    EXPECT_EQ("x8.kxf", All(*m_set)[1]);
}

TEST_F(CollectFilesRenaming, OverlappingSeriesLosesNoFile)
{
    // The scan named its files in the series already, in another order: the
    // first collect's target is the second collect's file.
    AddDisk(Make("NumColTot2.kxf", "second written"));
    AddDisk(Make("NumColTot1.kxf", "first written"));
    AddDisk(Make("NumColTot3.kxf", "third written"));
    // The files must become 1, 2 and 3 in list order, but they are named 2, 1 and 3. Moving them
    // directly would put the first collect over NumColTot1.kxf and lose "first written". They
    // therefore pass through names ending in ".renumbering", of which none may remain afterwards.
    int counter = 1;
    ASSERT_FALSE(m_set->NormalizeAllCollectNames(m_dir.File("NumColTot"), counter).IsError());
    EXPECT_EQ(4, counter);
    EXPECT_EQ((Names{"NumColTot1.kxf", "NumColTot2.kxf", "NumColTot3.kxf"}), All(*m_set));
    EXPECT_EQ("second written", Read("NumColTot1.kxf"));
    EXPECT_EQ("first written", Read("NumColTot2.kxf"));
    EXPECT_EQ("third written", Read("NumColTot3.kxf"));
    EXPECT_FALSE(Exists("NumColTot1.kxf.renumbering"));
}

// The file-extent collect takes no part in this renumbering, so its file is not moved out of the
// way and NumColTot1.kxf stays taken. The call refuses with "already exists" (183) before it moves
// a file or uses up a number, and the counter is still 1.
TEST_F(CollectFilesRenaming, RenumberingRefusesToReplaceACollectThatStays)
{
    AddDisk(Make("a.kxf", "A"));
    AddDisk(Make("NumColTot1.kxf", "extent"), FileScan::CollectFileType_FileExtentEligible);
    int counter = 1;
    CZuError e = m_set->NormalizeAllCollectNames(m_dir.File("NumColTot"), counter);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 183));
    EXPECT_TRUE(Contains(e, "Failed to rename collect when re-numbering all collect files"));
    EXPECT_EQ(1, counter);
    EXPECT_EQ("A", Read("a.kxf"));
    EXPECT_EQ("extent", Read("NumColTot1.kxf"));
    EXPECT_EQ((Names{m_dir.File("a.kxf"), m_dir.File("NumColTot1.kxf")}), All(*m_set));
}

TEST_F(CollectFilesRenaming, FailedMoveStopsAfterTheCollectsBeforeIt)
{
    AddDisk(Make("a.kxf", "A"));
    AddDisk(m_dir.File("missing.kxf"));
    AddDisk(Make("c.kxf", "C"));
    int counter = 0;
    CZuError e = m_set->NormalizeAllCollectNames(m_dir.File("n"), counter);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_TRUE(Contains(e, "Failed to rename collect when re-numbering all collect files"));
    // a.kxf took number 0 and the missing file used up number 1 although its move failed. c.kxf
    // was never given a number.
    EXPECT_EQ(2, counter);
    EXPECT_EQ((Names{"n0.kxf", m_dir.File("missing.kxf"), m_dir.File("c.kxf")}), All(*m_set));
    EXPECT_EQ("A", Read("n0.kxf"));
    EXPECT_EQ("C", Read("c.kxf"));
    // c.kxf must not be left under an interim name, where its record could not find it.
    EXPECT_FALSE(Exists("n2.kxf.renumbering"));
}

TEST_F(CollectFilesRenaming, FailedSecondPhaseKeepsEveryFileNamedByItsRecord)
{
    // The second target is a non-empty folder: the file cannot move there.
    AddDisk(Make("n1.kxf", "A"));
    AddDisk(Make("b.kxf", "B"));
    AddDisk(Make("c.kxf", "C"));
    ASSERT_EQ(0, mkdir(m_dir.File("n2.kxf").c_str(), 0700));
    Make("n2.kxf/inside", "x");
    int counter = 1;
    // The first collect already has its target name, n1.kxf, and keeps it. The second cannot move
    // to n2.kxf, so it and the third must be found under the names in their records. The counter
    // ends at 3, since the failed target used number 2.
    CZuError e = m_set->NormalizeAllCollectNames(m_dir.File("n"), counter);
    ASSERT_TRUE(e.IsError());
    EXPECT_EQ(3, counter);
    EXPECT_EQ((Names{"n1.kxf", m_dir.File("b.kxf"), m_dir.File("c.kxf")}), All(*m_set));
    EXPECT_EQ("A", Read("n1.kxf"));
    EXPECT_EQ("B", Read("b.kxf"));
    EXPECT_EQ("C", Read("c.kxf"));
}

} // namespace
