// Runs one test of the current test program in a process of its own: for
// state that a process sets once (a library loaded, a marker probed, a
// setting read) and for what must be in place when a process starts
// (LD_PRELOAD, LD_LIBRARY_PATH). The test runs as
//   <program> --gtest_also_run_disabled_tests --gtest_filter=<name>
// so scenarios are written as DISABLED_ tests, which the test list of CTest
// never runs by themselves.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zutest {

struct SScenarioOptions {
    // A mount namespace of its own with a private tmpfs over /tmp, so that
    // what the scenario puts in /tmp is seen by no other process. The child
    // then finds ZUTEST_PRIVATE_TMP=1 in its environment.
    bool privateTmp = false;
    // Set in the child's environment before it starts.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct SScenarioResult {
    bool passed = false;  // the test ran and passed
    bool skipped = false; // the test skipped, or the namespace could not be made
    // Why it skipped: the child's own reason, or, when the namespace could
    // not be made, kSkipNeedsMountNamespaces and what failed. A parent skips
    // with this reason, so that the report of skips sees the child's cause.
    std::string skipReason;
    std::string output;   // the child's standard output and error
};

SScenarioResult RunScenario(const std::string& testName, const SScenarioOptions& options = SScenarioOptions());

// Whether this process runs in the private /tmp of a scenario.
bool InPrivateTmp();

// In a scenario's private /tmp, a 16 MiB ext4 on a loop file (a file system
// that hands a freed inode number out again at once) mounted at folder,
// which is made: "" when mounted, else the reason to skip with.
std::string MountSmallExt4(const std::string& folder);
// The same with a 64 MiB ext4 of 128-byte inodes (as older installs have):
// it keeps no birth time, so a file there is told from one made later in
// its freed inode by its generation alone.
std::string MountExt4WithoutBirthTimes(const std::string& folder);

// In a scenario's private /tmp, what a machine whose /etc/fstab lets a user
// mount their own image offers: a 16 MiB ext4 image of user's own (mode),
// mounted by user through mount(8) at folder (which must exist) by a line
// "<image> <folder> ext4 loop,user,noauto" of an fstab of the private /tmp
// bound over /etc/fstab (the lines of earlier calls kept), with a tmpfs of
// the namespace's own where mount(8) keeps its record, so that nothing of
// the machine changes. The image holds a copy of the folder contents, where
// given (owners kept: what the user could write there with any tool).
// With an imageOwner the image is theirs instead (root's: one the user may
// mount but not write); with recorded false, mount(8) runs with a file size
// limit of 0, so that it writes no record of the mount (as a user may run
// it). "" when mounted, else the reason to skip with.
std::string MountUsersOwnExt4(const std::string& folder, uid_t user, mode_t mode = 0600,
                              const std::string& contents = std::string(),
                              uid_t imageOwner = static_cast<uid_t>(-1), bool recorded = true);

// An image file at image of a file system of type ("ext4", "btrfs",
// "squashfs", "erofs"), holding a copy of the folder contents where given
// (owners kept), as its tools make it: "" when made, else the reason to
// skip with.
std::string MakeImageOf(const std::string& image, const std::string& type, const std::string& contents = std::string());

// Runs body in a forked child, bounded by an alarm of seconds: what it
// answered, or why it ended otherwise.
std::string AnswerOfChild(const std::function<std::string()>& body, unsigned seconds = 10);

// Bytes from hex text: whitespace between bytes, "#" lines are comments.
std::string HexBytes(const std::string& text);
// The same of a fixture file under tests/fixtures.
std::string ReadHexFixture(const std::string& name);

} // namespace zutest
