// "automount_mutex" across processes: real child processes of the test
// program mount through the fake mount, and the times the fake recorded show
// that no two mounts ever ran at once; a helper that a mount leaves behind
// holds nothing of the mutex; the forcing switch is read once per process.
#include "PlatformTestSupport.h"

#include "baseutil/KxNamedMutex.h"
#include "baseutil/KxProcess.h"
#include "platform/Unix/FileShareAutoMount.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

typedef FileShareAutoMount FSAM;

TEST(AutoMountMutex, MountsOfSeveralProcessesNeverOverlap)
{
    platformtest::SFakeWorld world;
    world.fake.Script("mount", 0, {0, std::nullopt, std::nullopt, 0.5, 0});
    const int kChildren = 3;
    std::vector<KxProcess> children(kChildren);
    for (int i = 0; i < kChildren; ++i) {
        std::vector<std::string> argv =
            platformtest::ChildArgv("mount", {"filer1:/vol" + std::to_string(i), "/m/" + std::to_string(i)});
        std::vector<const char*> args;
        for (const std::string& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        std::string error;
        ASSERT_TRUE(children[i].StartProcess(args.data(), error, 0)) << error;
    }
    for (KxProcess& child : children) {
        int status = -1;
        std::string text;
        ASSERT_TRUE(child.WaitForProcessToEnd(status, text, 60)) << text;
        EXPECT_EQ(0, status);
    }
    std::vector<zutest::SFakeCall> calls = world.fake.Calls(geteuid() == 0 ? "mount" : "sudo");
    ASSERT_EQ(static_cast<size_t>(kChildren), calls.size());
    std::sort(calls.begin(), calls.end(), [](const zutest::SFakeCall& a, const zutest::SFakeCall& b) { return a.start < b.start; });
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].start, calls[i - 1].end) << "mount " << i << " overlaps";
}

TEST(AutoMountMutex, MountWaitsForAnotherProcess)
{
    platformtest::SFakeWorld world;
    KxProcess holder;
    std::vector<std::string> argv = platformtest::ChildArgv("hold", {"1.5"});
    std::vector<const char*> args;
    for (const std::string& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    std::string error;
    ASSERT_TRUE(holder.StartProcess(args.data(), error, 0)) << error;
    // Wait until the child holds it.
    KxNamedMutex probe("automount_mutex");
    for (int i = 0; i < 500 && probe.lock(0); ++i) {
        probe.unlock();
        usleep(10000);
    }
    auto before = std::chrono::steady_clock::now();
    ASSERT_FALSE(FSAM::mount("filer1:/vol", "/m/A", "", "", false, FSAM::FIX_MOUNT_NONE).IsError());
    auto waited = std::chrono::steady_clock::now() - before;
    int status = -1;
    std::string text;
    ASSERT_TRUE(holder.WaitForProcessToEnd(status, text, 30)) << text;
    EXPECT_EQ(0, status);
    // The mount ran only once the holder let go of the mutex.
    EXPECT_GE(waited, std::chrono::milliseconds(500));
}

// A fake mount that leaves a child behind, which holds the command's outputs
// open: the mount returns while that child lives, and the child holds no
// descriptor of the lock file, so the mutex is free again.
TEST(AutoMountMutex, AHelperLeftBehindHoldsNothing)
{
    platformtest::SFakeWorld world;
    world.fake.Script("mount", 0, {0, std::nullopt, std::nullopt, 0, 20});
    auto before = std::chrono::steady_clock::now();
    ASSERT_FALSE(FSAM::mount("filer1:/vol", "/m/A", "", "", false, FSAM::FIX_MOUNT_NONE).IsError());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
    KxNamedMutex other("automount_mutex");
    EXPECT_TRUE(other.lock(0));
    std::vector<zutest::SFakeCall> calls = world.fake.Calls(geteuid() == 0 ? "mount" : "sudo");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string::npos, calls[0].descriptors.find("zusdk-namedmutex")) << calls[0].descriptors;
}

// One process per value of FixMountOptions: read by the first mount, never again.
TEST(AutoMountMutex, ForcingSwitchIsReadOncePerProcess)
{
    platformtest::SFakeWorld world;
    struct Case {
        const char* value;
        const char* options; // of both mounts
        const char* logged;  // a line of the first mount, or ""
    };
    const Case cases[] = {
        {"absent", "soft,rw", ""},
        {"0", "ro,soft", "Registry key [FileSystemAgent/FixMountOptions] exists with value [0],NOT updating Auto Mount options to force ro or rw"},
        {"5", "soft,rw", "Registry key [FileSystemAgent/FixMountOptions] exists with value [5], updating Auto Mount options to force ro or rw"},
    };
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string output;
        ASSERT_EQ(0, platformtest::RunChild("forcing", {c.value, "filer1:/vol", "/m/A"}, output)) << output;
        std::vector<zutest::SFakeCall> recorded = world.fake.Calls(geteuid() == 0 ? "mount" : "sudo");
        ASSERT_EQ(calls + 2, recorded.size());
        for (size_t i = calls; i < calls + 2; ++i) {
            std::vector<std::string> argv = recorded[i].argv;
            if (geteuid() != 0) argv.erase(argv.begin());
            EXPECT_EQ(std::vector<std::string>({"-o", c.options, "filer1:/vol", "/m/A"}), argv);
        }
        calls += 2;
        EXPECT_EQ(std::string::npos, output.find("Registry key", output.find("Registry key") + 1)) << output;
        if (*c.logged != '\0') {
            EXPECT_NE(std::string::npos, output.find(c.logged)) << output;
        } else {
            EXPECT_EQ(std::string::npos, output.find("Registry key")) << output;
        }
    }
}

} // namespace
