// Restores where administrators run them: a container whose root is an
// overlay with its layers out of sight, a read-only, fresh or absent /sys, a
// /dev of its own without the disk's node, a volume bound from the
// machine's disk and a tmpfs; and an overlay root whose layers are in sight.
// Each is made in a scenario's own mount namespace (pivot_root into the
// overlay), and a rich tree restored into each place keeps everything:
// owner, mode, ACL, extended attribute, times and link.
#include "LongPathTesting.h"
#include "RichTree.h"

#include "testing/ScenarioProcess.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <utime.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lptest::ExpectRichTreeKept;
using lptest::kNobody;
using lptest::Joined;
using lptest::StatOf;

// What the parent tells the scenario: the variant, and the folder of the
// machine's disk it binds as a volume.
const char kVariant[] = "FSSCAN_TEST_CONTAINER";
const char kVolume[] = "FSSCAN_TEST_VOLUME";

struct SVariant {
    const char* name;
    bool layersInSight; // the overlay's layers bound again at the paths its options name
    const char* sys;    // "ro", "fresh", "absent" or "kept"
    bool privateDev;    // a /dev of its own, without the disk's node
};

const SVariant kVariants[] = {
    {"layers hidden, /sys read-only, private /dev", false, "ro", true},
    {"layers hidden, /sys fresh, private /dev", false, "fresh", true},
    {"layers hidden, no /sys, private /dev", false, "absent", true},
    {"layers in sight", true, "kept", false},
};

std::string MountOrWhy(const char* source, const std::string& target, const char* type, unsigned long flags,
                       const char* options = nullptr)
{
    if (mount(source, target.c_str(), type, flags, options) == 0) return "";
    return std::string(zutest::kSkipNeedsMountNamespaces) + "mount at " + target + ": " + strerror(errno);
}

// The container of variant, made in this (the scenario's) namespace: an
// overlay over the machine's root with a tmpfs upper layer, the volume at
// /srv/vol, a tmpfs at /run, with a private /dev root's image on a loop
// device at /srv/img, then pivot_root into it and the old root gone.
// "" or the reason to skip with.
std::string EnterContainer(const SVariant& variant, const std::string& volume)
{
    const std::string base = "/tmp/c", lower = base + "/lower", upper = base + "/upper", work = base + "/work",
                      root = base + "/root";
    for (const std::string& folder : {base, lower, upper, work, root})
        if (mkdir(folder.c_str(), 0755) != 0) return "mkdir " + folder;
    std::string why = MountOrWhy("/", lower, nullptr, MS_BIND);
    const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (why.empty()) why = MountOrWhy("overlay", root, "overlay", 0, layers.c_str());
    if (!why.empty()) return why;
    for (const char* made : {"/srv", "/srv/vol", "/srv/dest", "/run", "/proc", "/dev", "/sys", "/old", "/tmp/c",
                             "/tmp/c/lower", "/tmp/c/upper", "/tmp/c/work"}) {
        if (mkdir((root + made).c_str(), 0755) != 0 && errno != EEXIST) return std::string("mkdir ") + made;
    }
    why = MountOrWhy(volume.c_str(), root + "/srv/vol", nullptr, MS_BIND);
    if (why.empty() && variant.privateDev) {
        // root's own image on a loop device, the device's node left behind.
        const std::string image = base + "/volume.img";
        why = zutest::MakeImageOf(image, "ext4");
        if (why.empty() && (mkdir((root + "/srv/img").c_str(), 0755) != 0 ||
                            zutest::RunProgram({"mount", "-o", "loop", image, root + "/srv/img"}) != 0))
            why = std::string(zutest::kSkipNeedsLoopDevices) + "mount -o loop " + image;
    }
    if (why.empty()) why = MountOrWhy("tmpfs", root + "/run", "tmpfs", 0, "mode=755");
    if (why.empty()) why = MountOrWhy("proc", root + "/proc", "proc", 0);
    if (why.empty() && variant.privateDev) {
        why = MountOrWhy("tmpfs", root + "/dev", "tmpfs", 0, "mode=755");
        if (why.empty() && mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) why = "mknod";
    } else if (why.empty()) {
        why = MountOrWhy("/dev", root + "/dev", nullptr, MS_BIND | MS_REC);
    }
    const std::string sys = variant.sys;
    if (why.empty() && sys == "fresh") why = MountOrWhy("sysfs", root + "/sys", "sysfs", 0);
    if (why.empty() && (sys == "ro" || sys == "kept")) why = MountOrWhy("/sys", root + "/sys", nullptr, MS_BIND | MS_REC);
    if (why.empty() && sys == "ro")
        why = MountOrWhy(nullptr, root + "/sys", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
    if (why.empty() && variant.layersInSight)
        for (const std::string& layer : {lower, upper, work})
            if (why.empty()) why = MountOrWhy(layer.c_str(), root + layer, nullptr, MS_BIND);
    if (!why.empty()) return why;
    if (chdir(root.c_str()) != 0 || syscall(SYS_pivot_root, ".", "old") != 0 || chroot(".") != 0 || chdir("/") != 0)
        return std::string(zutest::kSkipNeedsMountNamespaces) + "pivot_root: " + strerror(errno);
    if (umount2("/old", MNT_DETACH) != 0) return std::string("umount /old: ") + strerror(errno);
    return "";
}

// Every variant, each in a namespace of its own, with a folder of the
// machine's disk for its volume that is taken away after.
TEST(RestoreContainer, ARichTreeIsRestoredWholeIntoEveryPlaceOfAContainer)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "a container's mounts";
    for (size_t k = 0; k < sizeof kVariants / sizeof kVariants[0]; ++k) {
        SCOPED_TRACE(kVariants[k].name);
        char volume[] = "/var/tmp/fsscan-volume-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(volume)) << strerror(errno);
        zutest::SScenarioOptions options;
        options.privateTmp = true;
        options.environment = {{kVariant, std::to_string(k)}, {kVolume, volume}};
        zutest::SScenarioResult r = zutest::RunScenario("DISABLED_RestoreContainerScenario.Restores", options);
        lptest::RemoveDeepTree(volume);
        if (r.skipped) GTEST_SKIP() << r.skipReason;
        EXPECT_TRUE(r.passed) << r.output;
    }
}

// The destination dest is refused (EPERM), its reason (with why) and the
// way out said; the administrator's setting then vouches for it (for its
// device, not another), and a rich tree is restored into it whole.
void ExpectRefusedThenVouched(const std::string& dest, const std::string& why, const std::string& block)
{
    SCOPED_TRACE(dest);
    zutest::CCaptureLog log(-1);
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::SetJobDestination(dest));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains(why)) << Joined(log);
    const std::string device =
        std::to_string(major(StatOf(dest).st_dev)) + ":" + std::to_string(minor(StatOf(dest).st_dev));
    EXPECT_TRUE(log.Writer().Contains("vouches for it with \"" + dest + "=" + device + "\" in the setting sVouchedMounts"))
        << Joined(log);
    zutest::CScopedSettings settings;
    // Held to its device: a vouching for another one at the point is none.
    settings.Set("FileSystemAgent", "sVouchedMounts", dest + "=" + device + "9");
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::SetJobDestination(dest));
    EXPECT_EQ(EPERM, errno);
    // Spelled as mountpoint(1) takes it; a ".." names no point for sure.
    settings.Set("FileSystemAgent", "sVouchedMounts", "/srv/../" + dest.substr(5) + "=" + device);
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::SetJobDestination(dest));
    EXPECT_EQ(EPERM, errno);
    settings.Set("FileSystemAgent", "sVouchedMounts", "/srv/elsewhere=1:1, /" + dest + "/./=" + device);
    zutest::CCaptureLog vouched(0);
    ExpectRichTreeKept(dest, block);
    EXPECT_TRUE(vouched.Writer().Contains("is believed as the administrator vouches for it")) << Joined(vouched);
}

TEST(DISABLED_RestoreContainerScenario, Restores)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    const SVariant& variant = kVariants[atoi(getenv(kVariant))];
    const std::string skip = EnterContainer(variant, getenv(kVolume));
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string block = lptest::AttributeBlock("/srv/source");
    if (HasFailure()) return;
    const std::string absent = variant.sys;
    if (variant.privateDev && absent != "absent") {
        // A volume on a loop device, whose node this /dev lacks: its backing
        // file cannot be told here.
        ExpectRefusedThenVouched("/srv/img", "cannot be told without its node in /dev", block);
    }
    if (absent == "absent") {
        // The volume's disk cannot be examined: refused, saying the way out;
        // a tmpfs below it holds none of its bytes.
        ASSERT_EQ(0, mkdir("/srv/vol/t", 0755));
        ASSERT_EQ("", MountOrWhy("tmpfs", "/srv/vol/t", "tmpfs", 0, "mode=755"));
        ExpectRichTreeKept("/srv/vol/t", block);
        {
            // A program that goes on regardless: the reason was said, each
            // item gets one line, whatever its steps.
            zutest::CCaptureLog steps(-1);
            for (const char* name : {"a", "b", "c"}) {
                const std::string item = std::string("/srv/vol/") + name;
                const int fd = lptest::richtree::Handler().openRestoreFile_long(item, nullptr, true);
                EXPECT_EQ(-1, fd);
                if (fd >= 0) close(fd);
                EXPECT_EQ(-1, lptest::richtree::Handler().chown_long(item, kNobody, kNobody));
                EXPECT_EQ(-1, lptest::richtree::Handler().chmod_long(item, 0640));
                struct utimbuf times = {1, 1};
                EXPECT_EQ(-1, lptest::richtree::Handler().utime_long(item, &times));
            }
            const std::vector<std::string> lines = steps.Writer().Texts();
            ASSERT_EQ(3u, lines.size()) << Joined(steps);
            for (size_t k = 0; k < lines.size(); ++k)
                EXPECT_NE(std::string::npos, lines[k].find(std::string("[/srv/vol/") + "abc"[k] + "]")) << lines[k];
        }
        ExpectRefusedThenVouched("/srv/vol", "which cannot be examined", block);
    } else {
        ExpectRichTreeKept("/srv/vol", block);
    }
    ExpectRichTreeKept("/srv/dest", block);
    ExpectRichTreeKept("/run", block);
}

} // namespace
