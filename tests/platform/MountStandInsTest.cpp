// The platform stand-ins that the mount folders, the cleanup and the stale
// check lean on: the folder listing by pattern, running services, the volume
// list, folder creation, the filter prefix of a wildcard path and the
// recorder of stale lists.
#include "PlatformTestSupport.h"

#include "baseutil/UXService.h"
#include "config/KxMntTab.h"
#include "config/MountPathInfo.h"
#include "foundation/FXFolder.h"
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"
#include "scanengine/FilterTerm.h"
#include "testing/ScopedMountTable.h"

#include <algorithm>

namespace {

// Checks folder, service, volume and filter calls against small prepared worlds: a temporary
// folder, a defined installation, a mount table of two entries. The scoped objects come first in a
// test, so the calls that follow see the state they set up. Services, the held volume list and the
// recorded stale lists outlive a single call, which is why the tests reset or clear them between
// checks. Tables of cases run under SCOPED_TRACE, so a failure names its input.
typedef std::vector<std::string> Texts;

TEST(MountStandIns, FolderListingByPatternEndsWithDone)
{
    zutest::CTempDir dir;
    for (const char* name : {"AutoMnt_1", "AutoMnt_2", "other"}) zutest::WriteFile(dir.File(name), "");
    for (const auto& c : {std::make_pair("*", Texts({"AutoMnt_1", "AutoMnt_2", "other"})),
                          std::make_pair("AutoMnt_*", Texts({"AutoMnt_1", "AutoMnt_2"}))}) {
        SCOPED_TRACE(c.first);
        CZuDirectory listing;
        ASSERT_FALSE(listing.Open(dir.Path(), c.first, true).IsError());
        Texts names;
        // The end comes through the done flag and not as an error, so the flag is tested before
        // the name is taken.
        for (;;) {
            SZuDirEntry entry;
            bool done = false;
            ASSERT_FALSE(listing.GetEntry(entry, done).IsError());
            if (done) break;
            names.push_back(entry.m_name.c_str());
        }
        // A folder listing has no promised order, while the expected lists are sorted.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.second, names);
    }
    CZuDirectory listing;
    // A folder that does not exist fails in Open already, before any GetEntry.
    EXPECT_TRUE(FXErrorUtil::IsWin32(listing.Open(dir.File("missing"), "*", true), 3));
}

TEST(MountStandIns, RunningServicesOfTheInstallation)
{
    zutest::CScopedInstallation installation;
    installation.World().DefineRunningService("fsscand_12", "/opt/bin/fsscand");
    installation.World().DefineRunningService("cvd", "/opt/bin/cvd");
    std::list<UXService> services;
    EXPECT_EQ(0, UXService::getAllServices(services, nullptr));
    ASSERT_EQ(2u, services.size());
    EXPECT_EQ("fsscand_12", services.front().getName());
    services.clear();
    // The text narrows the list by service name: "cv" takes "cvd" and leaves out "fsscand_12". The
    // list is cleared first, so the size checked is that of this call alone.
    UXService::getAllServices(services, "cv");
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ("/opt/bin/cvd", services.front().getProgram());
    installation.World().Reset();
    services.clear();
    UXService::getAllServices(services, nullptr);
    EXPECT_TRUE(services.empty());
}

TEST(MountStandIns, VolumeListFromTheMountTable)
{
    zutest::CTempDir dir;
    zutest::CScopedMountTable table({{"dev:/a", "/mnt/a b", "nfs", "rw"}, {"dev:/c", "/mnt/c", "ext4", "ro"}});
    // One entry is there beforehand to show that the volumes are appended: 1 kept plus 2 mounted
    // gives 3, with the new ones at 1 and 2.
    std::vector<KxMntTab::Entry> volumes(1, KxMntTab::Entry("x", "/kept", "t", "o"));
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(volumes, nullptr).IsError());
    ASSERT_EQ(3u, volumes.size());
    EXPECT_EQ("/mnt/a b", volumes[1].m_dir);
    EXPECT_EQ("ext4", volumes[2].m_type);
    // Reading the list leaves it held until resetLogicalVolumeList drops it.
    EXPECT_TRUE(FXFolder::IsLogicalVolumeListHeld());
    ASSERT_FALSE(FXFolder::resetLogicalVolumeList().IsError());
    EXPECT_FALSE(FXFolder::IsLogicalVolumeListHeld());

    const std::string deep = dir.File("a/b/c");
    ASSERT_FALSE(FXFile::CreateFoldersIteratively(deep, nullptr).IsError());
    EXPECT_TRUE(FXFolder::DoesFolderExist(deep));
    // Folders that exist already count as success, but a plain file in the place of a parent
    // folder is an error.
    EXPECT_FALSE(FXFile::CreateFoldersIteratively(deep, nullptr).IsError());
    zutest::WriteFile(dir.File("file"), "");
    EXPECT_TRUE(FXFile::CreateFoldersIteratively(dir.File("file/x"), nullptr).IsError());
}

TEST(MountStandIns, FilterPrefixIsTheLiteralLeadingFolders)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/data/p*/x", "/data"}, {"/data/sub/*.txt", "/data/sub"}, {"/*.txt", ""}, {"p*", ""},
        {"/data/a?", "/data"},   {"/data/[ab]/x", "/data"},         {"/data/[x/y", "/data/[x/y"}, {"/plain", "/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CFilterTerm term{BFilterTermOptions(FILTER_CASE_DEFAULT)};
        ASSERT_FALSE(term.LoadRaw(c.first).IsError());
        EXPECT_EQ(c.second, term.GetFilterPrefix());
    }
}

TEST(MountStandIns, StaleListsAreRecordedInOrder)
{
    // The record is static and shared by the process, so lists left by other tests must go first.
    MountPathInfo::ClearRecorded();
    MountPathInfo::SetStaleFSList({});
    MountPathInfo::SetStaleFSList({KxMntTab::Entry("d", "/m", "nfs", "rw")});
    std::vector<std::vector<KxMntTab::Entry>> lists = MountPathInfo::RecordedStaleFSLists();
    ASSERT_EQ(2u, lists.size());
    EXPECT_TRUE(lists[0].empty());
    ASSERT_EQ(1u, lists[1].size());
    EXPECT_EQ("/m", lists[1][0].m_dir);
    MountPathInfo::ClearRecorded();
    EXPECT_TRUE(MountPathInfo::RecordedStaleFSLists().empty());
}

} // namespace
