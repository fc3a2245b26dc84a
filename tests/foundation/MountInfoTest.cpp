#include "foundation/MountInfo.h"

#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A table as the kernel writes it: optional fields before "-", a blank in a
// mount point as \040, the FUSE mounter in the file system's own options.
const char kTable[] =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 22 0:27 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw,size=100k\n"
    "41 30 0:45 / /tmp/their\\040pub rw,nosuid,nodev,relatime shared:9 - fuse rootclaiming "
    "rw,user_id=65534,group_id=65534,allow_other\n"
    "42 41 0:46 / /tmp/their\\040pub/inner rw - ext4 /dev/vdb rw\n"
    "43 30 0:47 / /tmp/roots rw - fuse.sshfs host:/x rw,user_id=0,group_id=0\n"
    "44 30 0:48 / /tmp/unsaid rw - fuseblk /dev/sdc rw,default_permissions\n"
    "45 46 0:49 / /tmp/a rw - tmpfs a rw\n"
    "46 45 0:50 / /tmp/b rw - tmpfs b rw\n"
    "47 30 0:51 / /tmp/quoted rw - fuse.x x rw,context=\"u:r:t:s0,user_id=0\",user_id=65534,group_id=0\n"
    "48 30 0:52 / /tmp/unnamed rw - fuse  rw,user_id=0,group_id=0\n"
    "49 30 0:53 / /tmp/twice rw - fuse x rw,user_id=0,user_id=65534\n"
    "50 30 7:0 / /tmp/their\\040image rw,nosuid,nodev - ext4 /dev/loop0 rw\n"
    "51 50 0:54 / /tmp/their\\040image/in rw - tmpfs tmpfs rw\n"
    "52 30 7:1 / /tmp/roots rw - ext4 /dev/loop1 rw\n"
    "53 30 7:2 / /tmp/reused rw - ext4 /dev/loop2 rw\n";

// mount(8)'s record: a user mount (its name escaped as in the table), root's
// own, and one left of an earlier mount whose id was handed out again.
const char kUtab[] =
    "SRC=/dev/loop0 TARGET=/tmp/their\\040image ROOT=/ OPTS=user=nobody\n"
    "SRC=/dev/loop1 TARGET=/tmp/roots ROOT=/ OPTS=user=root\n"
    "ID=40 SRC=/dev/loop2 TARGET=/tmp/reused ROOT=/ OPTS=user=nobody\n";

TEST(MountInfoTest, AFuseFileSystemOfAnotherUserIsRefusedWithEverythingBelowIt)
{
    struct SCase {
        const char* name;
        unsigned long long id;
        int expected;
        const char* why;
    };
    const SCase cases[] = {
        {"the root file system", 22, 0, ""},
        {"tmpfs below it", 30, 0, ""},
        {"nobody's FUSE mount",
         41,
         EPERM,
         "[/tmp/their pub] is a file system (fuse) that user 65534 mounted, whose daemon answers for everything in it"},
        {"root's ext4 mounted inside nobody's FUSE mount", 42, EPERM,
         "[/tmp/their pub] is a file system (fuse) that user 65534 mounted, whose daemon answers for everything in it"},
        {"root's FUSE mount", 43, 0, ""},
        {"a FUSE mount that names no mounter", 44, EPERM,
         "[/tmp/unsaid] is a file system (fuseblk) whose mounter its mount table entry does not name"},
        {"a loop of a broken table", 45, 0, ""},
        {"a mount that is not there", 99, EPERM, "its file system (mount 99) is not mounted here any more"},
        {"a mounter inside a quoted security context", 47, EPERM,
         "[/tmp/quoted] is a file system (fuse.x) that user 65534 mounted, whose daemon answers for everything in it"},
        {"root's FUSE mount with an empty source name", 48, 0, ""},
        {"two mounters", 49, EPERM, "[/tmp/twice] is a file system (fuse) whose mounter its mount table entry does not name"},
        {"an image mount(8) mounted for nobody", 50, EPERM,
         "[/tmp/their image] is a file system (ext4) that mount(8) mounted for user nobody, who may write its bytes"},
        {"a file system below it", 51, EPERM,
         "[/tmp/their image] is a file system (ext4) that mount(8) mounted for user nobody, who may write its bytes"},
        {"an image mount(8) mounted for root", 52, 0, ""},
        {"a record of another mount id at the same point", 53, 0, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.expected, FXMountInfo::JudgeMount(kTable, c.id, why, kUtab));
        EXPECT_EQ(c.why, why);
    }
}

TEST(MountInfoTest, WithoutARecordNoUserMountIsNamed)
{
    std::string why;
    EXPECT_EQ(0, FXMountInfo::JudgeMount(kTable, 50, why)) << why;
}

// What an fstab line lets users mount is theirs, whatever mount(8) recorded:
// by its point, or by its source where it names a device.
TEST(MountInfoTest, AMountAnFstabLineLetsUsersMakeIsRefused)
{
    const char table[] = "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         "60 22 0:60 / /media/my\\040stick rw - vfat /dev/sdz1 rw\n"
                         "61 22 0:61 / /mnt/elsewhere rw - tmpfs theirtmp rw\n"
                         "62 22 8:16 / /mnt/moved rw - ext4 /dev/sdb rw\n"
                         "63 22 0:63 / /mnt/commented rw - tmpfs tmpfs rw\n"
                         "64 22 8:32 / /mnt/roots rw - ext4 /dev/sdc rw\n"
                         "65 22 0:65 / /mnt/grouped rw - tmpfs tmpfs rw\n"
                         "66 22 0:66 / /mnt/other\\040type rw - tmpfs theirtmp rw\n";
    const char fstab[] = "# <spec> <point> <type> <options>\n"
                         "/dev/sdz1\t/media/my\\040stick  vfat  noauto,user,uid=1000 0 0\n"
                         "theirtmp /mnt/tmp tmpfs users,noauto 0 0\n"
                         "/dev/sdb /media/b ext4 noauto,owner 0 0\n"
                         "#tmpfs /mnt/commented tmpfs user 0 0\n"
                         "/dev/sdc /mnt/roots ext4 defaults,nouser 0 0\n"
                         "tmpfs /mnt/grouped tmpfs group,noauto\n";
    struct SCase {
        unsigned long long id;
        const char* why; // "" for believed
    };
    const SCase cases[] = {
        {22, ""},
        {60, "[/media/my stick] is a file system (vfat) that an fstab line ([/dev/sdz1] at [/media/my stick]) lets users "
             "mount at its point"},
        {61, ""}, // a tmpfs of that name, which users mount at /mnt/tmp alone
        {62, "[/mnt/moved] is a file system (ext4) that an fstab line ([/dev/sdb] at [/media/b]) lets users mount"},
        {63, ""},
        {64, ""},
        {65, "[/mnt/grouped] is a file system (tmpfs) that an fstab line ([tmpfs] at [/mnt/grouped]) lets users mount "
             "at its point"},
        {66, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        std::string why;
        EXPECT_EQ(*c.why == '\0' ? 0 : EPERM, FXMountInfo::JudgeMount(table, c.id, why, "", fstab));
        EXPECT_EQ(c.why, why);
    }
}

// The administrator's setting names a mount by its point and device: any
// spelling of the folder, but never a point whose start a link or the
// working folder decides, nor the device written otherwise.
TEST(MountInfoTest, TheSettingVouchesForAPointWithItsDevice)
{
    struct SCase {
        const char* setting;
        const char* point;
        unsigned major, minor;
        bool vouched;
    };
    const SCase cases[] = {
        {"/srv/data=8:1", "/srv/data", 8, 1, true},
        {"/srv/data/=8:1", "/srv/data", 8, 1, true},
        {"//srv/./data=8:1", "/srv/data", 8, 1, true},
        {"/=0:52", "/", 0, 52, true},
        {"/srv/../srv/data=8:1", "/srv/data", 8, 1, false},
        {"/srv/data/..=8:1", "/srv", 8, 1, false},
        {"srv/data=8:1", "/srv/data", 8, 1, false},
        {"/srv/data...=8:1", "/srv/data...", 8, 1, true},
        {"/srv/data=8:1", "/srv/data", 8, 2, false},
        {"/srv/data=08:1", "/srv/data", 8, 1, false},
        {"/srv/data=8:1", "/srv/data/in", 8, 1, false},
        {"/srv/data=8:1", "/srv", 8, 1, false},
        {" \t/srv/data=8:1\t ", "/srv/data", 8, 1, true},
        {"/srv/data = 8:1", "/srv/data", 8, 1, false},
        {",, ,/srv/other=8:1, /srv/data=8:1,", "/srv/data", 8, 1, true},
        {"/a=b=8:1", "/a=b", 8, 1, true},
        {"/srv/data", "/srv/data", 8, 1, false},
        {"", "/srv/data", 8, 1, false},
        {"=8:1", "/", 8, 1, false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.vouched, FXMountInfo::Vouches(c.setting, c.point, c.major, c.minor))
            << "[" << c.setting << "] for " << c.point << " of " << c.major << ":" << c.minor;
}

TEST(MountInfoTest, AMountOfThisProcessIsFoundByItsDescriptor)
{
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 2; ++round) { // the second is the kept answer
        std::string why;
        EXPECT_EQ(0, FXMountInfo::CheckMounter(fd, why)) << why;
        EXPECT_EQ("", why);
    }
    close(fd);
}

// File systems on devices, judged by who may write their bytes, each mounted
// in the scenario's own mount namespace: a row sets up its mount at folder
// and answers "" or the reason to skip with.
void RunDeviceScenario(const char* name)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario(std::string("DISABLED_MountInfoScenario.") + name, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(MountInfoTest, AFileSystemWhoseBytesAnotherUserMayWriteIsRefused) { RunDeviceScenario("DeviceRows"); }

// What a row mounts and sets up apart (losetup), taken away at the end in
// the reverse order, as a namespace's end does not detach such a device.
class CMounts {
public:
    ~CMounts()
    {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        for (const std::string& device : m_devices) zutest::RunProgram({"losetup", "-d", device});
    }
    // A loop device of image: its node, or "".
    std::string Loop(const std::string& image)
    {
        // As losetup -f does, by the kernel's calls: a free device, taken
        // again where another took it first.
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
        std::string device;
        for (int attempt = 0; control >= 0 && file >= 0 && attempt < 16 && device.empty(); ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            const std::string node = "/dev/loop" + std::to_string(number);
            const int loop = open(node.c_str(), O_RDWR | O_CLOEXEC);
            if (loop >= 0 && ioctl(loop, LOOP_SET_FD, file) == 0) device = node;
            if (loop >= 0) close(loop);
        }
        if (file >= 0) close(file);
        if (control >= 0) close(control);
        if (!device.empty()) m_devices.push_back(device);
        return device;
    }
    // mount with arguments (the last the folder, made here): "" or why not.
    std::string Mount(const std::vector<std::string>& arguments)
    {
        const std::string& folder = arguments.back();
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return "mkdir " + folder;
        std::vector<std::string> command = {"mount"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (zutest::RunProgram(command) != 0) return std::string(zutest::kSkipNeedsLoopDevices) + "mount " + folder;
        m_mounted.push_back(folder);
        return "";
    }
    // root's image through a device node of its own at node, mounted at
    // folder.
    std::string MountThrough(const std::string& image, const std::string& node, const std::string& folder)
    {
        const std::string device = Loop(image);
        struct stat status;
        if (device.empty() || stat(device.c_str(), &status) != 0)
            return std::string(zutest::kSkipNeedsLoopDevices) + "losetup";
        if (mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev) != 0) return "mknod " + node;
        return Mount({node, folder});
    }

private:
    std::vector<std::string> m_mounted, m_devices;
};

// An image of type at image, of owner and mode.
std::string MakeImage(const std::string& image, uid_t owner, mode_t mode, const std::string& type = "ext4")
{
    const std::string made = zutest::MakeImageOf(image, type);
    if (!made.empty()) return made;
    if (chown(image.c_str(), owner, owner) != 0 || chmod(image.c_str(), mode) != 0) return "chown " + image;
    return "";
}

// An image of owner (mode 0600) at folder.img mounted at folder by root.
std::string MountImage(CMounts& mounts, const std::string& folder, uid_t owner, const std::string& type = "ext4")
{
    const std::string image = folder + ".img";
    const std::string made = MakeImage(image, owner, 0600, type);
    return made.empty() ? mounts.Mount({"-o", "loop", image, folder}) : made;
}

// /etc/fstab with line added, bound over it in this namespace.
std::string ListInFstab(const std::string& line)
{
    const std::string fstab = "/tmp/fstab-added-" + std::to_string(getpid()) + "-" + std::to_string(rand());
    zutest::WriteFile(fstab, zutest::ReadFile("/etc/fstab") + line + "\n");
    if (chmod(fstab.c_str(), 0644) != 0 || mount(fstab.c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr) != 0)
        return std::string(zutest::kSkipNeedsMountNamespaces) + "an fstab bound over /etc/fstab";
    return "";
}

const uid_t kNobody = 65534;

// The mount of type at folder, asked about at inside below it: believed
// where why is "", else refused with why a part of the reason; where
// believed, a medium (whose links a walk keeps inside it) or not.
void ExpectJudged(const std::string& folder, const char* inside, const char* type, const char* why, bool medium)
{
    const int fd = open((folder + inside).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string reason;
    bool told = !medium;
    const int answer = FXMountInfo::CheckMounter(fd, reason, &told);
    close(fd);
    if (*why == '\0') {
        EXPECT_EQ(0, answer) << reason;
        EXPECT_EQ(medium, told);
        return;
    }
    EXPECT_EQ(EPERM, answer);
    EXPECT_NE(std::string::npos, reason.find("[" + folder + "] is a file system (" + type + ") ")) << reason;
    EXPECT_NE(std::string::npos, reason.find(why)) << reason;
}

TEST(DISABLED_MountInfoScenario, DeviceRows)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    zutest::CTempDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755)); // mount(8) looks at a user's paths as that user
    CMounts mounts;
    struct SCase {
        const char* name;
        const char* type;
        std::function<std::string(const std::string& folder)> mount;
        const char* why;         // a part of the reason, "" for trusted
        const char* inside = ""; // where below folder the mount is asked about
        bool medium = false;     // believed, its content may have been made elsewhere
    };
    const SCase cases[] = {
        {"root's own 0600 image, mounted by root", "ext4",
         [&](const std::string& folder) { return MountImage(mounts, folder, 0); }, "", "", true},
        {"root's own btrfs image, mounted by root", "btrfs",
         [&](const std::string& folder) { return MountImage(mounts, folder, 0, "btrfs"); }, "", "", true},
        {"root's own squashfs image, mounted by root", "squashfs",
         [&](const std::string& folder) { return MountImage(mounts, folder, 0, "squashfs"); }, "", "", true},
        {"root's own erofs image, mounted by root", "erofs",
         [&](const std::string& folder) { return MountImage(mounts, folder, 0, "erofs"); }, "", "", true},
        {"a tmpfs", "tmpfs", [&](const std::string& folder) { return mounts.Mount({"-t", "tmpfs", "t", folder}); }, ""},
        {"a bind of a folder of the root's", "ext4",
         [&](const std::string& folder) { return mounts.Mount({"--bind", "/usr", folder}); }, ""},
        {"an overlay of root's folders", "overlay",
         [&](const std::string& folder) {
             for (const char* layer : {".low", ".up", ".work"})
                 if (mkdir((folder + layer).c_str(), 0755) != 0) return std::string("mkdir");
             return mounts.Mount({"-t", "overlay", "o", "-o",
                                  "lowerdir=" + folder + ".low,upperdir=" + folder + ".up,workdir=" + folder + ".work",
                                  folder});
         },
         ""},
        {"nobody's image, mounted by nobody through a user line of fstab", "ext4",
         [&](const std::string& folder) {
             if (mkdir(folder.c_str(), 0755) != 0) return std::string("mkdir");
             return zutest::MountUsersOwnExt4(folder, kNobody, 0644);
         },
         "that mount(8) mounted for user nobody, who may write its bytes"},
        {"root's image a user line of fstab lets nobody mount, mounted by them with no record", "ext4",
         [&](const std::string& folder) {
             if (mkdir(folder.c_str(), 0755) != 0) return std::string("mkdir");
             const std::string skip = zutest::MountUsersOwnExt4(folder, kNobody, 0644, "", 0, false);
             if (skip.empty() && zutest::ReadFile("/run/mount/utab").find(folder) != std::string::npos)
                 return std::string("mount(8) wrote its record despite the limit");
             return skip;
         },
         "lets users mount at its point"},
        {"root's image a user line of fstab lists, mounted by root elsewhere", "ext4",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             std::string made = MakeImage(image, 0, 0600);
             if (made.empty()) made = ListInFstab(image + " " + folder + ".listed ext4 loop,users,noauto 0 0");
             return made.empty() ? mounts.Mount({"-o", "loop", image, folder}) : made;
         },
         "lets users mount"},
        {"nobody's 0600 image, mounted by root", "ext4",
         [&](const std::string& folder) { return MountImage(mounts, folder, kNobody); }, ".img]: user 65534 owns it"},
        {"nobody's btrfs image, mounted by root", "btrfs",
         [&](const std::string& folder) { return MountImage(mounts, folder, kNobody, "btrfs"); },
         ".img]: user 65534 owns it"},
        {"nobody's squashfs image, mounted by root", "squashfs",
         [&](const std::string& folder) { return MountImage(mounts, folder, kNobody, "squashfs"); },
         ".img]: user 65534 owns it"},
        {"nobody's erofs image, mounted by root", "erofs",
         [&](const std::string& folder) { return MountImage(mounts, folder, kNobody, "erofs"); },
         ".img]: user 65534 owns it"},
        {"a tmpfs mounted in nobody's btrfs", "btrfs",
         [&](const std::string& folder) {
             std::string made = MountImage(mounts, folder, kNobody, "btrfs");
             return made.empty() ? mounts.Mount({"-t", "tmpfs", "t", folder + "/in"}) : made;
         },
         ".img]: user 65534 owns it", "/in"},
        {"a btrfs over root's image and nobody's", "btrfs",
         [&](const std::string& folder) {
             const std::string roots = folder + ".img", theirs = folder + ".theirs.img";
             for (const std::string& image : {roots, theirs})
                 if (zutest::RunProgram({"truncate", "-s", "128M", image}) != 0) return std::string("truncate");
             if (zutest::RunProgram({"mkfs.btrfs", "-q", "-f", "-d", "raid1", "-m", "raid1", roots, theirs}) != 0)
                 return std::string("no mkfs.btrfs");
             if (chown(theirs.c_str(), kNobody, kNobody) != 0) return std::string("chown");
             const std::string first = mounts.Loop(roots), second = mounts.Loop(theirs);
             if (first.empty() || second.empty()) return std::string(zutest::kSkipNeedsLoopDevices) + "losetup";
             return mounts.Mount({"-t", "btrfs", "-o", "device=" + second, first, folder});
         },
         ".theirs.img]: user 65534 owns it"},
        {"an overlay whose lower layer is nobody's image", "overlay",
         [&](const std::string& folder) {
             std::string made = MountImage(mounts, folder + ".low", kNobody);
             for (const char* layer : {".up", ".work"})
                 if (made.empty() && mkdir((folder + layer).c_str(), 0755) != 0) made = "mkdir";
             return made.empty() ? mounts.Mount({"-t", "overlay", "o", "-o",
                                                 "lowerdir=" + folder + ".low,upperdir=" + folder +
                                                     ".up,workdir=" + folder + ".work",
                                                 folder})
                                 : made;
         },
         ".low] cannot be judged: "},
        {"root's image that an ACL lets nobody write", "ext4",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             std::string made = MakeImage(image, 0, 0600);
             if (made.empty() && zutest::RunProgram({"setfacl", "-m", "u:65534:rw", image}) != 0) made = "no setfacl";
             return made.empty() ? mounts.Mount({"-o", "loop", image, folder}) : made;
         },
         "its ACL lets user 65534 write it"},
        {"root's image removed once mounted", "ext4",
         [&](const std::string& folder) {
             std::string made = MountImage(mounts, folder, 0);
             if (made.empty() && unlink((folder + ".img").c_str()) != 0) made = "unlink";
             return made;
         },
         "(deleted)] cannot be found"},
        {"root's image through a device node of nobody's", "ext4",
         [&](const std::string& folder) {
             const std::string node = folder + ".node", image = folder + ".img";
             std::string made = MakeImage(image, 0, 0600);
             if (made.empty()) made = mounts.MountThrough(image, node, folder);
             if (made.empty() && chown(node.c_str(), kNobody, kNobody) != 0) made = "chown";
             return made;
         },
         ".node]: user 65534 owns it"},
        // Last: the namespace keeps no /sys from here on.
        {"root's own image where /sys cannot be read", "ext4",
         [&](const std::string& folder) {
             std::string made = MountImage(mounts, folder, 0);
             if (made.empty() && mount("none", "/sys", "tmpfs", 0, "mode=755") != 0)
                 made = std::string(zutest::kSkipNeedsMountNamespaces) + "a tmpfs over /sys";
             return made;
         },
         "which cannot be examined ([/sys/dev/block/"},
        // A tmpfs there holds none of the disk's bytes.
        {"a tmpfs below a file system that cannot be examined", "tmpfs",
         [&](const std::string& folder) {
             std::string made = MountImage(mounts, folder, 0);
             return made.empty() ? mounts.Mount({"-t", "tmpfs", "t", folder + "/in"}) : made;
         },
         "", "/in"},
    };
    int row = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File("m" + std::to_string(row++));
        const std::string skip = c.mount(folder);
        if (!skip.empty()) GTEST_SKIP() << skip;
        ExpectJudged(folder, c.inside, c.type, c.why, c.medium);
    }
    umount2("/sys", MNT_DETACH);
}

TEST(MountInfoTest, AFileSystemOnADeviceStackedOnAnotherUsersIsRefused) { RunDeviceScenario("StackedDeviceRows"); }

// /sys/dev/block as it is but for one device, whose folder is one a test
// made: a device stacked on others, or a partition, as no loop device is.
class CBlockView {
public:
    ~CBlockView()
    {
        if (m_over) umount2(kBlocks, MNT_DETACH);
    }
    // "" or why not.
    std::string Over(dev_t device, const std::string& folder)
    {
        std::vector<std::pair<std::string, std::string>> links;
        DIR* blocks = opendir(kBlocks);
        if (blocks == nullptr) return std::string("opendir ") + kBlocks;
        while (struct dirent* entry = readdir(blocks)) {
            if (entry->d_name[0] == '.') continue;
            char* real = realpath((std::string(kBlocks) + "/" + entry->d_name).c_str(), nullptr);
            if (real != nullptr) links.emplace_back(entry->d_name, real);
            free(real);
        }
        closedir(blocks);
        if (mount("none", kBlocks, "tmpfs", 0, "mode=755") != 0)
            return std::string(zutest::kSkipNeedsMountNamespaces) + "a tmpfs over " + kBlocks;
        m_over = true;
        const std::string crafted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
        for (const auto& link : links)
            if (symlink(link.first == crafted ? folder.c_str() : link.second.c_str(),
                        (std::string(kBlocks) + "/" + link.first).c_str()) != 0)
                return "symlink " + link.first;
        return "";
    }

private:
    static constexpr const char* kBlocks = "/sys/dev/block";
    bool m_over = false;
};

// root's image mounted through loop device A, whose /sys folder is made to
// say what lies below it: loop device B (of an image of a row's owner), a
// device that cannot be told, A itself; or that A is a partition of B, or of
// a disk that cannot be told.
TEST(DISABLED_MountInfoScenario, StackedDeviceRows)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop devices";
    zutest::CTempDir dir;
    CMounts mounts;
    enum class EBelow { kDevice, kUntold, kItself, kPartition, kPartitionOfUntold };
    struct SCase {
        const char* name;
        EBelow below;
        uid_t owner;     // of B's image
        const char* why; // a part of the reason, "" for trusted
    };
    const SCase cases[] = {
        {"over root's device", EBelow::kDevice, 0, ""},
        {"over nobody's device", EBelow::kDevice, kNobody, ".b.img]: user 65534 owns it"},
        {"over a device that cannot be told", EBelow::kUntold, 0, "over device gone, which cannot be told"},
        {"over itself", EBelow::kItself, 0, "below devices stacked too deep to be judged"},
        {"a partition of root's disk", EBelow::kPartition, 0, ""},
        {"a partition of nobody's disk", EBelow::kPartition, kNobody, ".b.img]: user 65534 owns it"},
        {"a partition of a disk that cannot be told", EBelow::kPartitionOfUntold, 0,
         "a partition whose disk cannot be told"},
    };
    int row = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File("m" + std::to_string(row++)), below = folder + ".b.img";
        std::string skip = MakeImage(folder + ".img", 0, 0600);
        if (skip.empty() && (zutest::RunProgram({"truncate", "-s", "1M", below}) != 0 ||
                             chown(below.c_str(), c.owner, c.owner) != 0 || chmod(below.c_str(), 0600) != 0))
            skip = "an image of user " + std::to_string(c.owner);
        const std::string a = skip.empty() ? mounts.Loop(folder + ".img") : "";
        const std::string b = skip.empty() ? mounts.Loop(below) : "";
        struct stat aStatus, bStatus;
        if (skip.empty() &&
            (a.empty() || b.empty() || stat(a.c_str(), &aStatus) != 0 || stat(b.c_str(), &bStatus) != 0))
            skip = std::string(zutest::kSkipNeedsLoopDevices) + "losetup";
        if (skip.empty()) skip = mounts.Mount({a, folder});
        if (!skip.empty()) GTEST_SKIP() << skip;
        // A's folder: what is read of the real one, and what lies below.
        const std::string disk = folder + ".sys", crafted = disk + "/part";
        auto number = [](const struct stat& status) {
            return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
        };
        const std::string real = "/sys/dev/block/" + number(aStatus);
        ASSERT_EQ(0, mkdir(disk.c_str(), 0755));
        for (const char* made : {"/part", "/part/loop", "/part/slaves"})
            ASSERT_EQ(0, mkdir((disk + made).c_str(), 0755));
        for (const char* copied : {"/uevent", "/dev", "/loop/backing_file"})
            zutest::WriteFile(crafted + copied, zutest::ReadFile(real + copied));
        if (c.below != EBelow::kPartitionOfUntold) zutest::WriteFile(disk + "/dev", number(bStatus) + "\n");
        if (c.below == EBelow::kPartition || c.below == EBelow::kPartitionOfUntold)
            zutest::WriteFile(crafted + "/partition", "1\n");
        char* bFolder = realpath(("/sys/dev/block/" + number(bStatus)).c_str(), nullptr);
        ASSERT_NE(nullptr, bFolder);
        const std::string bReal = bFolder;
        free(bFolder);
        if (c.below == EBelow::kDevice) ASSERT_EQ(0, symlink(bReal.c_str(), (crafted + "/slaves/b").c_str()));
        if (c.below == EBelow::kUntold)
            ASSERT_EQ(0, symlink((disk + "/nothing").c_str(), (crafted + "/slaves/gone").c_str()));
        if (c.below == EBelow::kItself) ASSERT_EQ(0, symlink(crafted.c_str(), (crafted + "/slaves/a").c_str()));
        CBlockView view;
        skip = view.Over(aStatus.st_rdev, crafted);
        if (!skip.empty()) GTEST_SKIP() << skip;
        ExpectJudged(folder, "", "ext4", c.why, true);
    }
}

TEST(MountInfoTest, AKeptBeliefFollowsTheDeviceNode) { RunDeviceScenario("NodeChangedBetweenTwoSteps"); }

// root's image mounted through a node of its own: believed, then refused
// once an ACL lets nobody write the node; and an image's backing file alike.
TEST(DISABLED_MountInfoScenario, NodeChangedBetweenTwoSteps)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    zutest::CTempDir dir;
    CMounts mounts;
    const std::string folder = dir.File("m"), node = dir.File("node");
    ASSERT_EQ("", MakeImage(folder + ".img", 0, 0600));
    const std::string skip = mounts.MountThrough(folder + ".img", node, folder);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string why;
    EXPECT_EQ(0, FXMountInfo::CheckMounter(fd, why)) << why;
    ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-m", "u:65534:rw", node}));
    EXPECT_EQ(EPERM, FXMountInfo::CheckMounter(fd, why));
    EXPECT_NE(std::string::npos, why.find("[" + node + "]: its ACL lets user 65534 write it")) << why;
    // The administrator mends it: the next job believes it.
    ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-b", node}));
    FXMountInfo::NewJob();
    EXPECT_EQ(0, FXMountInfo::CheckMounter(fd, why)) << why;
    close(fd);
    // The same of a loop device's backing file, whose ctime every write
    // through the device moves: believed while written, then refused once
    // its ACL lets nobody write it.
    const std::string image = dir.File("i");
    ASSERT_EQ("", MountImage(mounts, image, 0));
    const int held = open(image.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (int round = 0; round < 3; ++round) {
        zutest::WriteFile(image + "/written" + std::to_string(round), std::string(4096, 'x'));
        sync();
        EXPECT_EQ(0, FXMountInfo::CheckMounter(held, why)) << why;
    }
    ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-m", "u:65534:rw", image + ".img"}));
    EXPECT_EQ(EPERM, FXMountInfo::CheckMounter(held, why));
    EXPECT_NE(std::string::npos, why.find(".img]: its ACL lets user 65534 write it")) << why;
    close(held);
}

TEST(MountInfoTest, AKeptBeliefFollowsAnImageMadeAgainAtItsName) { RunDeviceScenario("ImageMadeAgain"); }

// root's image on an ext4 of root's (which hands a freed inode number out
// again) mounted, taken away, made again at its name and mounted again:
// believed, then refused once an ACL lets nobody write the new file, as
// its first was.
TEST(DISABLED_MountInfoScenario, ImageMadeAgain)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    zutest::CTempDir dir;
    CMounts mounts;
    const std::string outer = dir.File("outer");
    const std::string skip = MountImage(mounts, outer, 0);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string folder = outer + "/m", image = folder + ".img";
    std::vector<ino_t> inodes;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ("", MakeImage(image, 0, 0600));
        struct stat status;
        ASSERT_EQ(0, stat(image.c_str(), &status));
        inodes.push_back(status.st_ino);
        ASSERT_EQ("", mounts.Mount({"-o", "loop", image, folder}));
        const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string why;
        EXPECT_EQ(0, FXMountInfo::CheckMounter(fd, why)) << why;
        if (round == 1) {
            ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-m", "u:65534:rw", image}));
            EXPECT_EQ(EPERM, FXMountInfo::CheckMounter(fd, why));
            EXPECT_NE(std::string::npos, why.find("m.img]: its ACL lets user 65534 write it")) << why;
        }
        close(fd);
        ASSERT_EQ(0, umount2(folder.c_str(), 0)); // its loop device goes with it (autoclear)
        ASSERT_EQ(0, unlink(image.c_str()));
    }
    // The fixture shows what it is for: the same name and identity again.
    EXPECT_EQ(inodes[0], inodes[1]);
}

TEST(MountInfoTest, ABindOfABtrfsRootIsTheRootsOwn) { RunDeviceScenario("BtrfsRoot"); }

// A root on a subvolume of a btrfs (whose folders' device number is the
// subvolume's, not the one the table gives every mount of it), with no
// /sys to find its member devices by: a bind of a folder of it is the
// root's own file system, believed as the root is.
TEST(DISABLED_MountInfoScenario, BtrfsRoot)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    zutest::CTempDir dir;
    CMounts mounts;
    const std::string top = dir.File("top"), root = dir.File("root");
    const std::string skip = MountImage(mounts, top, 0, "btrfs");
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(0, zutest::RunProgram({"btrfs", "-q", "subvolume", "create", top + "/sub"}));
    ASSERT_EQ("", mounts.Mount({"-o", "loop,subvol=sub", top + ".img", root}));
    for (const char* folder : {"/proc", "/data", "/vol"}) ASSERT_EQ(0, mkdir((root + folder).c_str(), 0755));
    ASSERT_EQ("", mounts.Mount({"-t", "proc", "proc", root + "/proc"}));
    ASSERT_EQ("", mounts.Mount({"--bind", root + "/data", root + "/vol"}));
    const std::string text = zutest::AnswerOfChild([&root] {
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) return std::string("chroot: ") + strerror(errno);
        std::string refused;
        for (const char* path : {"/", "/vol"}) {
            const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
            std::string why;
            if (fd < 0 || FXMountInfo::CheckMounter(fd, why) != 0) refused += std::string(path) + ": " + why + "\n";
            if (fd >= 0) close(fd);
        }
        return refused;
    });
    EXPECT_EQ("", text);
}

// Threads that ask at once about mounts seen and not seen before share the
// answers kept.
TEST(MountInfoMT, ThreadsAskAtOnce)
{
    std::vector<int> folders;
    for (const char* path : {"/", "/proc", "/dev", "/sys", "/tmp"}) {
        int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) folders.push_back(fd);
    }
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&folders, &failures, t] {
            for (int round = 0; round < 50; ++round)
                for (int fd : folders) {
                    std::string why;
                    if (FXMountInfo::CheckMounter(fd, why) != 0) ++failures[t];
                }
        });
    for (std::thread& thread : threads) thread.join();
    for (int failed : failures) EXPECT_EQ(0, failed);
    for (int fd : folders) close(fd);
}

TEST(MountInfoMT, ThreadsAskOfAnImageWhoseFileChanges) { RunDeviceScenario("ThreadsAskOfAnImage"); }

// Threads that ask about root's image while its file's mode moves (each
// change reported by the watch, none letting another user write it) are
// always answered that it is believed.
TEST(DISABLED_MountInfoScenario, ThreadsAskOfAnImage)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    zutest::CTempDir dir;
    CMounts mounts;
    const std::string folder = dir.File("m");
    const std::string skip = MountImage(mounts, folder, 0);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<int> failures(3, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([fd, &failures, t] {
            for (int round = 0; round < 200; ++round) {
                std::string why;
                if (FXMountInfo::CheckMounter(fd, why) != 0) ++failures[t];
            }
        });
    const std::string image = folder + ".img";
    for (int round = 0; round < 50; ++round) EXPECT_EQ(0, chmod(image.c_str(), round % 2 == 0 ? 0640 : 0600));
    for (std::thread& thread : threads) thread.join();
    for (int failed : failures) EXPECT_EQ(0, failed);
    close(fd);
}

} // namespace
