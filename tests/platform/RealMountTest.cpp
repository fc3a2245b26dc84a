// The mount commands against the real mount and umount, inside a private
// mount namespace of their own: tmpfs file systems whose source reads like a
// share stand in for NFS, which this machine's kernel lacks.
#include "PlatformTestSupport.h"

#include "baseutil/KxProcess.h"
#include "config/KxMntTab.h"
#include "foundation/AutoOwners.h"
#include "platform/Unix/FileShareAutoMount.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef FileShareAutoMount FSAM;

size_t MountsOn(const std::string& folder)
{
    std::vector<KxMntTab::Entry> entries;
    EXPECT_FALSE(KxMntTab::getAll(entries).IsError());
    size_t n = 0;
    for (const KxMntTab::Entry& e : entries) n += e.m_dir == folder ? 1 : 0;
    return n;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(RealMount, MountLookUpAndUnmount)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CTempDir dir;
    std::string folder = dir.File("AutoMnt_1");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    CZuError err = FSAM::mount("filer1:/vol/vol1", folder, "tmpfs", "size=1m", true, FSAM::FIX_MOUNT_RW);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    std::string found, type, options;
    ASSERT_FALSE(FSAM::getMountDetail("filer1:/vol/vol1", folder, &found, &type, &options).IsError());
    EXPECT_EQ(folder, found);
    EXPECT_EQ("tmpfs", type);
    EXPECT_NE(std::string::npos, options.find("rw")) << options;
    // Checked again: already a mount point, nothing mounted twice.
    ASSERT_FALSE(FSAM::mount("filer1:/vol/vol1", folder, "tmpfs", "size=1m", true, FSAM::FIX_MOUNT_RW).IsError());
    EXPECT_EQ(1u, MountsOn(folder));

    err = FSAM::unmount(folder);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(0u, MountsOn(folder));
    EXPECT_FALSE(Exists(folder));
    // A failed mount is the command's status.
    err = FSAM::mount("filer1:/vol/vol1", dir.File("missing"), "tmpfs", "size=1m", false, FSAM::FIX_MOUNT_NONE);
    EXPECT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos, err.GetMessage().find("Mount of [filer1:/vol/vol1] under [" + dir.File("missing") + "] failed"));
}

// A folder held by its descriptor takes the mount wherever it stands by then,
// never what was put at its name meanwhile; the mount table is still asked
// by the folder's path.
TEST(RealMount, AHeldFolderTakesTheMountWhereverItStands)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CTempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("a").c_str(), 0755));
    const std::string folder = dir.File("a/AutoMnt_4"), moved = dir.File("moved/AutoMnt_4");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    auto_handle held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.is_valid());
    ASSERT_EQ(0, ::rename(dir.File("a").c_str(), dir.File("moved").c_str()));
    ASSERT_EQ(0, ::mkdir(dir.File("a").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const std::string name = FileShareAutoMountPrivate::HeldFolderName(held.get());
    CZuError err = FileShareAutoMountPrivate::Mount("filer1:/vol/vol4", folder, "tmpfs", "size=1m", true,
                                                    FSAM::FIX_MOUNT_RW, nullptr, name);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(0u, MountsOn(folder));
    EXPECT_EQ(1u, MountsOn(moved));
    // Found in the table by its path: not mounted twice.
    err = FileShareAutoMountPrivate::Mount("filer1:/vol/vol4", moved, "tmpfs", "size=1m", true, FSAM::FIX_MOUNT_RW,
                                           nullptr, name);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(1u, MountsOn(moved));
    held.reset(-1);
    ASSERT_FALSE(FSAM::unmount(moved).IsError());
    EXPECT_EQ(0u, MountsOn(moved));
}

// util-linux umount given a held folder's /proc name, not canonicalized,
// takes the mount off that folder wherever it stands by then, never off
// what another put at its path (a folder with a mount of its own).
TEST(RealMount, AHeldFolderIsUnmountedWhereverItStands)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CTempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("a").c_str(), 0755));
    const std::string folder = dir.File("a/AutoMnt_5"), moved = dir.File("moved/AutoMnt_5");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    auto_handle held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.is_valid());
    const std::string name = FileShareAutoMountPrivate::HeldFolderName(held.get());
    CZuError err = FileShareAutoMountPrivate::Mount("filer1:/vol/vol5", folder, "tmpfs", "size=1m", false,
                                                    FSAM::FIX_MOUNT_RW, nullptr, name);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    ASSERT_EQ(0, ::rename(dir.File("a").c_str(), dir.File("moved").c_str()));
    ASSERT_EQ(0, ::mkdir(dir.File("a").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_FALSE(FSAM::mount("filer9:/theirs", folder, "tmpfs", "size=1m", false, FSAM::FIX_MOUNT_NONE).IsError());
    ASSERT_EQ(1u, MountsOn(moved));

    FileShareAutoMountPrivate::SUnmountTarget target;
    target.folder = folder;
    target.held = name;
    target.stillMounted = [&] { return MountsOn(moved) != 0; };
    bool removed = false;
    target.removeFolder = [&] { removed = true; };
    err = FileShareAutoMountPrivate::Unmount(target);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(0u, MountsOn(moved));
    EXPECT_TRUE(removed);
    EXPECT_EQ(1u, MountsOn(folder));
    ASSERT_FALSE(FSAM::unmount(folder).IsError());
}

// util-linux umount of a folder a process works in exits 32 with "target is
// busy": a failure, so the folder stays mounted and in place.
TEST(RealMount, BusyFolderStaysMounted)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CTempDir dir;
    std::string folder = dir.File("AutoMnt_2");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_FALSE(FSAM::mount("filer1:/vol/vol2", folder, "tmpfs", "size=1m", false, FSAM::FIX_MOUNT_NONE).IsError());
    KxProcess worker;
    worker.SetSilence(true);
    const char* argv[] = {"sh", "-c", "cd \"$0\" && exec sleep 60", folder.c_str(), nullptr};
    std::string text;
    ASSERT_TRUE(worker.StartProcess(argv, text, 0)) << text;
    // Wait until it works inside the folder.
    std::string cwd;
    for (int i = 0; i < 500 && cwd != folder; ++i) {
        char buffer[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(worker.GetChildPid()) + "/cwd").c_str(), buffer, sizeof buffer);
        cwd = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
        if (cwd != folder) usleep(10000);
    }
    ASSERT_EQ(folder, cwd);

    CZuError err = FSAM::unmount(folder);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EBUSY)) << err.AsString();
    EXPECT_NE(std::string::npos, err.GetMessage().find("target is busy")) << err.AsString();
    EXPECT_EQ(1u, MountsOn(folder));
    EXPECT_TRUE(Exists(folder));

    ::kill(worker.GetChildPid(), SIGKILL);
    int code;
    ASSERT_TRUE(worker.WaitForProcessToEnd(code, text, 30)) << text;
    ASSERT_FALSE(FSAM::unmount(folder).IsError());
    EXPECT_EQ(0u, MountsOn(folder));
    EXPECT_FALSE(Exists(folder));
}

// A folder nothing is mounted on: umount exits 32 ("not mounted"), which
// counts as unmounted, so the empty folder goes.
TEST(RealMount, NotMountedFolderIsRemoved)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CTempDir dir;
    std::string folder = dir.File("AutoMnt_3");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    std::string out, err;
    ASSERT_EQ(32, KxProcess::system({"umount", folder}, out, err));
    EXPECT_NE(std::string::npos, err.find("not mounted")) << err;
    ASSERT_FALSE(FSAM::unmount(folder).IsError());
    EXPECT_FALSE(Exists(folder));
}

} // namespace
