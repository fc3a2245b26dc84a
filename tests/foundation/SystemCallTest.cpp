/*
 * Checks the test hooks of the FXSystemCall wrappers: a scoped fault that makes one chosen call
 * fail, and a scoped record that lists the calls made. Both act on calls that go through the
 * wrappers while the scoped object lives, so the tests set up their files first and then call the
 * wrappers.
 */
#include "foundation/SystemCall.h"
#include "testing/SystemCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Asks the system directly, past the wrappers, so the look itself is no wrapped call.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

} // namespace

TEST(SystemCallFault, TheNthCallOnAMatchingPathFailsOnceAndDoesNothing)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("a.part"), "a");
    zutest::WriteFile(dir.File("b.part"), "b");
    zutest::WriteFile(dir.File("other"), "c");
    // Unlink calls are counted only when the path contains ".part": a.part is the first, b.part
    // the second, which fails with EIO and leaves its file in place.
    zutest::CScopedSystemCallFault fault(ESystemCall::Unlink, 2, EIO, ".part");
    EXPECT_EQ(FXSystemCall::Unlink(dir.File("other").c_str()), 0) << "a path without the text is not counted";
    EXPECT_EQ(FXSystemCall::Unlink(dir.File("a.part").c_str()), 0);
    EXPECT_EQ(FXSystemCall::Unlink(dir.File("b.part").c_str()), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(Exists(dir.File("b.part")));
    EXPECT_EQ(FXSystemCall::Unlink(dir.File("b.part").c_str()), 0) << "a fault fails once";
    // The fault is used up although its object is still in scope.
    EXPECT_FALSE(FXSystemCallFault::Active());
}

TEST(SystemCallFault, TheRecordNamesEachCallsFileInOrder)
{
    zutest::CTempDir dir;
    // Opened before the record starts and without the wrappers, so the list below holds exactly
    // the five wrapped calls.
    int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int fd = ::openat(folder, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    zutest::CScopedSystemCallRecord record;
    zutest::CScopedSystemCallFault fault(ESystemCall::Fsync, 1, ENOSPC, "/f");
    EXPECT_EQ(FXSystemCall::Ftruncate(fd, 3), 0);
    EXPECT_EQ(FXSystemCall::Fsync(fd), -1);
    EXPECT_EQ(FXSystemCall::Fsync(folder), 0);
    EXPECT_EQ(FXSystemCall::RenameAt(folder, "f", folder, "g"), 0);
    EXPECT_EQ(FXSystemCall::UnlinkAt(folder, "g", 0), 0);
    ::close(fd);
    ::close(folder);
    // Paths are full ones although the calls got descriptors or names relative to the folder. A
    // failed call is listed too, with its errno as the result where the wrapper returned -1.
    // RenameAt and UnlinkAt are listed as Rename and Unlink.
    std::vector<SSystemCallRecord> calls = record.Calls();
    ASSERT_EQ(calls.size(), 5u);
    const std::string f = dir.File("f");
    EXPECT_EQ(calls[0].call, ESystemCall::Ftruncate);
    EXPECT_EQ(calls[0].path, f);
    EXPECT_EQ(calls[1].call, ESystemCall::Fsync);
    EXPECT_EQ(calls[1].result, ENOSPC);
    EXPECT_EQ(calls[2].path, dir.Path());
    EXPECT_EQ(calls[3].call, ESystemCall::Rename);
    EXPECT_EQ(calls[3].path, f);
    EXPECT_EQ(calls[3].to, dir.File("g"));
    EXPECT_EQ(calls[4].call, ESystemCall::Unlink);
    EXPECT_EQ(calls[4].result, 0);
}
