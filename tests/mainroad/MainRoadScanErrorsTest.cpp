// The main road keeps every item its scan could not read or record as a
// record of the job's scan-error file, and reports the status they imply.
#include "mainroad/MainRoad.h"
#include "mainroad/ScanErrors.h"
#include "testing/NoAccessOverride.h"
#include "testing/TestSupport.h"

#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

SMainRoadOptions Options(const zutest::CTempDir& tmp, bool flatFileIndex)
{
    SMainRoadOptions o;
    o.flatFileIndex = flatFileIndex;
    o.root = tmp.File("root");
    o.jobResultsDir = tmp.File("jr");
    o.collectFiles = 2;
    o.readers = 2;
    return o;
}

class MainRoadScanErrors : public RoadKinds {};

} // namespace

TEST_P(MainRoadScanErrors, FailedItemsAreRecordedAndImplyTheJobStatus)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    zutest::WriteFile(root + "/ok", "o");
    // A folder the scan cannot read; a name that no directory-change line can
    // carry is no scan error (the road records it beside the directory
    // change).
    zutest::WriteFile(root + "/l\nf", "n");
    const std::string locked = root + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
    zutest::WriteFile(locked + "/in", "i");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));

    SScanReport r;
    {
        CScopedNoAccessOverride asAnyUser;
        CZuError e = CMainRoad::RunScan(Options(tmp, GetParam()), false, r);
        ASSERT_FALSE(e.IsError()) << e.AsString();
    }
    ASSERT_EQ(0, chmod(locked.c_str(), 0755));
    ASSERT_EQ(std::vector<std::string>{locked}, r.unreadablePaths);
    EXPECT_TRUE(r.failedItems.empty());
    EXPECT_EQ(1u, r.itemsRecordedApart);
    EXPECT_EQ(14u, r.jobStatus);
    const std::string unreadable = "1\r\n" + std::to_string(CMainRoadScanErrors::UnreadableMessageId) + "\r\n" +
                                   locked + "|cannot be read\r\n14\r\n";
    EXPECT_EQ(unreadable, zutest::ReadFile(r.jobDir + "/ScanError.kxf"));

    // A failed item follows the unreadable ones, its name escaped.
    ASSERT_EQ(0, unlink((r.jobDir + "/ScanError.kxf").c_str()));
    r.failedItems.push_back(SFailedItem{root + "/l\nf", "not tracked"});
    ASSERT_FALSE(CMainRoadScanErrors::Record(r).IsError());
    EXPECT_EQ(unreadable + std::to_string(CMainRoadScanErrors::FailedItemMessageId) + "\r\n" + root +
                  "/l%0Af|not tracked\r\n14\r\n",
              zutest::ReadFile(r.jobDir + "/ScanError.kxf"));
    EXPECT_EQ(14u, r.jobStatus);
}

TEST_P(MainRoadScanErrors, ACleanJobWritesNoFile)
{
    zutest::CTempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.File("root").c_str(), 0755));
    zutest::WriteFile(tmp.File("root/a"), "a");
    SScanReport r;
    CZuError e = CMainRoad::RunScan(Options(tmp, GetParam()), false, r);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(1u, r.jobStatus);
    struct stat st;
    EXPECT_NE(0, stat((r.jobDir + "/ScanError.kxf").c_str(), &st));
}

INSTANTIATE_ROAD_KINDS(MainRoadScanErrors);
