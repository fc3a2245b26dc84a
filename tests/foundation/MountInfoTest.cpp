#include "foundation/MountInfo.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    "46 45 0:50 / /tmp/b rw - tmpfs b rw\n";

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
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.expected, FXMountInfo::JudgeMount(kTable, c.id, why));
        EXPECT_EQ(c.why, why);
    }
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
