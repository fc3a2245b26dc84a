// The main road keeps every item its scan could not read or record as a
// record of the job's scan-error file, and reports the status they imply.
#include "mainroad/MainRoad.h"
#include "mainroad/ScanErrors.h"
#include "testing/NoAccessOverride.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

SMainRoadOptions Options(const zutest::CTempDir& tmp)
{
    SMainRoadOptions o;
    o.root = tmp.File("root");
    o.jobResultsDir = tmp.File("jr");
    o.collectFiles = 2;
    o.readers = 2;
    return o;
}

} // namespace

TEST(MainRoadScanErrors, FailedItemsAreRecordedAndImplyTheJobStatus)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    zutest::WriteFile(root + "/ok", "o");
    // A name no line can carry, and a folder the scan cannot read.
    zutest::WriteFile(root + "/l\nf", "n");
    const std::string locked = root + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
    zutest::WriteFile(locked + "/in", "i");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));

    SScanReport r;
    {
        CScopedNoAccessOverride asAnyUser;
        CZuError e = CMainRoad::RunScan(Options(tmp), false, r);
        ASSERT_FALSE(e.IsError()) << e.AsString();
    }
    ASSERT_EQ(0, chmod(locked.c_str(), 0755));
    ASSERT_EQ(std::vector<std::string>{locked}, r.unreadablePaths);
    ASSERT_EQ(1u, r.failedItems.size());
    EXPECT_EQ(14u, r.jobStatus);
    const std::string expected = "1\r\n" + std::to_string(CMainRoadScanErrors::UnreadableMessageId) + "\r\n" + locked +
                                 "|cannot be read\r\n14\r\n" +
                                 std::to_string(CMainRoadScanErrors::FailedItemMessageId) + "\r\n" + root +
                                 "/l%0Af|" + r.failedItems[0].reason + "\r\n14\r\n";
    EXPECT_EQ(expected, zutest::ReadFile(r.jobDir + "/ScanError.kxf"));
}

TEST(MainRoadScanErrors, ACleanJobWritesNoFile)
{
    zutest::CTempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.File("root").c_str(), 0755));
    zutest::WriteFile(tmp.File("root/a"), "a");
    SScanReport r;
    CZuError e = CMainRoad::RunScan(Options(tmp), false, r);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(1u, r.jobStatus);
    struct stat st;
    EXPECT_NE(0, stat((r.jobDir + "/ScanError.kxf").c_str(), &st));
}
