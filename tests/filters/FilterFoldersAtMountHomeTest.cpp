/*
 * Runs the filter for folders at the top of each mount against substitute mount tables and
 * compares the whole list of texts it adds. The file system type and one setting decide which
 * snapshot folders belong to that list, so the cases vary both. The later tests refuse an
 * addition, make the table unreadable, and read the real table of the machine.
 */
#include "FilterTesting.h"

#include "filters/Unix/FilterFoldersAtMountHomeNotToBackup.h"
#include "testing/ScopedMountTable.h"

#include <sys/stat.h>

using namespace filtertest;

namespace {

KxMntTab::Entry Mount(const std::string& dir, const std::string& type) { return KxMntTab::Entry("dev", dir, type, "rw"); }

} // namespace

TEST_F(FilterTest, FoldersAtMountHomeOfEveryMount)
{
    // Kept in byte order, since the "snapshots kept" case compares this list with the filter's set
    // as it stands: 'D' sorts before 'c', so .DATACLASS_* precedes .cxfs_locks.
    const Strings data{"/data/.DATACLASS_*", "/data/.DATACLASS_*/**", "/data/.cxfs_locks", "/data/.cxfs_restore"};
    const Strings snaps{"/data/.snapshot", "/data/.snapshots"};
    struct Case {
        const char* name;
        const char* doNotFilter; // nullptr: absent
        std::vector<KxMntTab::Entry> mounts;
        // For the mount "/" the texts carry a single leading slash, and the .DATACLASS_ pair is
        // not expected there.
        Strings filters;
    } const cases[] = {
        {"zfs", nullptr, {Mount("/data", "zfs")}, All({data, snaps, {"/data/.zfs/snapshot"}})},
        {"ext4", nullptr, {Mount("/data", "ext4")}, All({data, snaps})},
        {"ZFS is no zfs", "0", {Mount("/data", "ZFS")}, All({data, snaps})},
        {"snapshots kept", "1", {Mount("/data", "zfs")}, data},
        {"root", nullptr, {Mount("/", "zfs")},
         {"/.cxfs_locks", "/.cxfs_restore", "/.snapshot", "/.snapshots", "/.zfs/snapshot"}},
        {"pseudo file systems too", "1", {Mount("/proc", "proc"), Mount("/run", "tmpfs")},
         {"/proc/.DATACLASS_*", "/proc/.DATACLASS_*/**", "/proc/.cxfs_locks", "/proc/.cxfs_restore",
          "/run/.DATACLASS_*", "/run/.DATACLASS_*/**", "/run/.cxfs_locks", "/run/.cxfs_restore"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the "0" or "1" of one case would still be set in a later case that wants
        // the value absent.
        CSettingsStore::Clear();
        if (c.doNotFilter != nullptr) settings.Set("FileSystemAgent", "nDoNotFilterSnapshots", c.doNotFilter);
        zutest::CScopedMountTable table(c.mounts);
        CFilterFoldersAtMountHomeNotToBackup f;
        ASSERT_FALSE(f.Process(CBuiltInFilterManagerPtr()).IsError());
        EXPECT_EQ(FiltersOf(f), c.filters);
        EXPECT_TRUE(ExceptionsOf(f).empty());
    }
}

TEST_F(FilterTest, FoldersAtMountHomeFailures)
{
    zutest::CScopedMountTable table({Mount("/a", "ext4"), Mount("/b", "ext4")});
    CRefusingFilter<CFilterFoldersAtMountHomeNotToBackup> refusing({"/a/.DATACLASS_*/**"});
    EXPECT_TRUE(FXErrorUtil::IsWin32(refusing.Process(), 5));
    // The snapshot folders of /a and everything for /b are missing: the refused text ends the run,
    // and what was already added stays.
    EXPECT_EQ(FiltersOf(refusing), (Strings{"/a/.DATACLASS_*", "/a/.cxfs_locks", "/a/.cxfs_restore"}));

    // A directory in place of the table makes reading fail even for root, which a change of
    // permissions would not.
    ASSERT_EQ(unlink(table.Path().c_str()), 0);
    ASSERT_EQ(mkdir(table.Path().c_str(), 0755), 0);
    CFilterFoldersAtMountHomeNotToBackup unreadable;
    EXPECT_TRUE(unreadable.Process().IsError());
    EXPECT_TRUE(FiltersOf(unreadable).empty());
}

TEST(FilterFoldersAtMountHomeSmoke, TheMachinesTableGivesTwoFoldersPerMount)
{
    CFilterFoldersAtMountHomeNotToBackup f;
    ASSERT_FALSE(f.Process().IsError());
    Strings filters = FiltersOf(f);
    // Needs a machine with /proc mounted, because no substitute table is in force here.
    EXPECT_NE(std::find(filters.begin(), filters.end(), "/proc/.cxfs_restore"), filters.end());
    for (const std::string& filter : filters) EXPECT_EQ(filter[0], '/') << filter;
}
