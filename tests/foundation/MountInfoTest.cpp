#include "foundation/MountInfo.h"

#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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
TEST(MountInfoTest, AFileSystemWhoseBytesAnotherUserMayWriteIsRefused)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_MountInfoScenario.DeviceRows", options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

// A loop device set up apart (losetup) and mounted through a node of its own
// at source: taken away again at the end, as a namespace's end does not.
class CLoopDevice {
public:
    explicit CLoopDevice(const std::string& image)
    {
        const std::string out = image + ".loop";
        const std::string command = "losetup -f --show " + image + " > " + out;
        if (zutest::RunProgram({"sh", "-c", command}) == 0) m_device = zutest::ReadFile(out);
        while (!m_device.empty() && m_device.back() == '\n') m_device.pop_back();
    }
    ~CLoopDevice()
    {
        if (!m_mounted.empty()) umount2(m_mounted.c_str(), MNT_DETACH);
        if (!m_device.empty()) zutest::RunProgram({"losetup", "-d", m_device});
    }
    const std::string& Device() const { return m_device; }
    std::string MountThrough(const std::string& node, const std::string& folder)
    {
        struct stat status;
        if (m_device.empty() || stat(m_device.c_str(), &status) != 0)
            return std::string(zutest::kSkipNeedsLoopDevices) + "losetup";
        if (mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev) != 0) return "mknod " + node;
        if (mkdir(folder.c_str(), 0755) != 0 || zutest::RunProgram({"mount", node, folder}) != 0)
            return std::string(zutest::kSkipNeedsLoopDevices) + "mount of " + node;
        m_mounted = folder;
        return "";
    }

private:
    std::string m_device, m_mounted;
};

std::string MakeImage(const std::string& image, uid_t owner, mode_t mode)
{
    if (zutest::RunProgram({"truncate", "-s", "16M", image}) != 0 ||
        zutest::RunProgram({"mkfs.ext4", "-q", "-F", image}) != 0)
        return "no mkfs.ext4";
    if (chown(image.c_str(), owner, owner) != 0 || chmod(image.c_str(), mode) != 0) return "chown " + image;
    return "";
}

std::string MountLoop(const std::string& image, const std::string& folder)
{
    if (mkdir(folder.c_str(), 0755) != 0) return "mkdir " + folder;
    if (zutest::RunProgram({"mount", "-o", "loop", image, folder}) != 0)
        return std::string(zutest::kSkipNeedsLoopDevices) + "mount -o loop " + image;
    return "";
}

TEST(DISABLED_MountInfoScenario, DeviceRows)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    const uid_t nobody = 65534;
    zutest::CTempDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755)); // mount(8) looks at a user's paths as that user
    ASSERT_EQ("", MakeImage(dir.File("n.img"), 0, 0600));
    CLoopDevice rootsThroughTheirNode(dir.File("n.img"));
    struct SCase {
        const char* name;
        std::function<std::string(const std::string& folder)> mount;
        const char* why; // a part of the reason, "" for trusted
    };
    const SCase cases[] = {
        {"root's own 0600 image, mounted by root",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             const std::string made = MakeImage(image, 0, 0600);
             return made.empty() ? MountLoop(image, folder) : made;
         },
         ""},
        {"nobody's image, mounted by nobody through a user line of fstab",
         [&](const std::string& folder) {
             if (mkdir(folder.c_str(), 0755) != 0) return std::string("mkdir");
             return zutest::MountUsersOwnExt4(folder, nobody, 0644);
         },
         "that mount(8) mounted for user nobody, who may write its bytes"},
        {"nobody's 0600 image, mounted by root",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             const std::string made = MakeImage(image, nobody, 0600);
             return made.empty() ? MountLoop(image, folder) : made;
         },
         ".img]: user 65534 owns it"},
        {"root's image that an ACL lets nobody write",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             std::string made = MakeImage(image, 0, 0600);
             if (made.empty() && zutest::RunProgram({"setfacl", "-m", "u:65534:rw", image}) != 0) made = "no setfacl";
             return made.empty() ? MountLoop(image, folder) : made;
         },
         "its ACL lets user 65534 write it"},
        {"root's image removed once mounted",
         [&](const std::string& folder) {
             const std::string image = folder + ".img";
             std::string made = MakeImage(image, 0, 0600);
             if (made.empty()) made = MountLoop(image, folder);
             if (made.empty() && unlink(image.c_str()) != 0) made = "unlink";
             return made;
         },
         "(deleted)] cannot be found"},
        {"root's image through a device node of nobody's",
         [&](const std::string& folder) {
             const std::string node = folder + ".node";
             std::string made = rootsThroughTheirNode.MountThrough(node, folder);
             if (made.empty() && chown(node.c_str(), nobody, nobody) != 0) made = "chown";
             return made;
         },
         ".node]: user 65534 owns it"},
    };
    int row = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File("m" + std::to_string(row++));
        const std::string skip = c.mount(folder);
        if (!skip.empty()) GTEST_SKIP() << skip;
        const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string why;
        const int answer = FXMountInfo::CheckMounter(fd, why);
        close(fd);
        if (*c.why == '\0') {
            EXPECT_EQ(0, answer) << why;
            continue;
        }
        EXPECT_EQ(EPERM, answer);
        EXPECT_NE(std::string::npos, why.find("[" + folder + "] is a file system (ext4) ")) << why;
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    }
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

} // namespace
