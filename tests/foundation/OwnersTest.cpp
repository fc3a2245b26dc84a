/*
 * Checks the owners that free a descriptor, a stream, an array or a buffer, and the narrow number
 * reads of the settings. The owner tests hand over a resource, reset it to itself or to another
 * value, and then look at the resource to see whether it was freed too early or not at all. Some
 * of these faults show only under ASan. The settings tests store values wider than 32 bits and
 * read them through both the unsigned and the int overload, which must leave the caller's default
 * in place when the name is missing.
 */
#include "config/PlatformInfo.h"
#include "foundation/AutoOwners.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// F_GETFD changes nothing and fails on a closed number. The answer holds only while nothing else
// has opened a file that took the number over.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
} // namespace

TEST(AutoHandle, ClosesOnlyValidDescriptorsDescriptorZeroIncluded)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        auto_handle h;
        EXPECT_EQ(h.get(), -1);
        h.reset(fd);
        h.reset(fd); // its own value again: not closed
        EXPECT_TRUE(IsOpen(fd));
        h.reset(-5); // closes fd, then holds a value that is never closed
        EXPECT_FALSE(IsOpen(fd));
    }

    // Descriptor 0 is valid: swap /dev/null in, let an owner close it, restore.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(dup2(devnull, 0), 0);
    close(devnull);
    {
        auto_handle zero;
        // An owner that took 0 for "nothing held" would leave it open here.
        zero.reset(0);
    }
    EXPECT_FALSE(IsOpen(0));
    // Standard input has to come back, as later tests share this process.
    dup2(saved, 0);
    close(saved);
}

TEST(AutoFilePtr, ResetAndRelease)
{
    auto_fileptr empty;
    EXPECT_EQ(&empty.reset(), &empty);
    EXPECT_FALSE(empty.is_valid());

    zutest::CTempDir dir;
    FILE* f = fopen(dir.File("a").c_str(), "w");
    ASSERT_NE(f, nullptr);
    auto_fileptr owner(f);
    owner.reset(f); // the stream it keeps: not closed
    EXPECT_EQ(fputs("x", owner.get()), 1);
    // The "x" may still sit in the stream's buffer, so reading the file back before this could
    // find it empty.
    owner.reset(); // closes and flushes
    EXPECT_FALSE(owner.is_valid());
    EXPECT_EQ(zutest::ReadFile(dir.File("a")), "x");
}

TEST(AutoPtrArray, ResetToItsOwnPointerKeepsTheArray)
{
    char* p = new char[4]{'a', 'b', 'c', '\0'};
    auto_ptr_array<char> a(p);
    a.reset(p);
    EXPECT_EQ(a[1], 'b'); // ASan would report a use after free
    auto_ptr_array<int> ints(new int[2]{7, 8});
    ints.reset(new int[1]{9}); // the old array is freed (ASan checks for a leak)
    EXPECT_EQ(ints[0], 9);
}

TEST(CAutoMemory, AllocateReusesTheBufferWhenItFits)
{
    CAutoMemory<char> m(0, true);
    EXPECT_EQ(m.Ptr(), nullptr);
    EXPECT_EQ(m.Size(), 0u);

    char* first = m.Allocate(100);
    ASSERT_NE(first, nullptr);
    first[0] = 'k';
    // A smaller request changes Size and not the buffer, so pointers taken earlier stay good.
    EXPECT_EQ(m.Allocate(50), first);
    EXPECT_EQ(m.Size(), 50u);
    EXPECT_EQ(m.Ptr()[0], 'k'); // contents kept

    // Size 0 hides the buffer without freeing it: a null Ptr does not mean that no memory is held.
    // Capacity tells, and only Release brings that to 0 here.
    EXPECT_EQ(m.Allocate(0), nullptr);
    EXPECT_EQ(m.Size(), 0u);
    EXPECT_EQ(m.Ptr(), nullptr);
    EXPECT_EQ(m.Ptr_const(), nullptr);
    EXPECT_EQ(m.Capacity(), 100u); // the buffer stays allocated
    EXPECT_EQ(m.Allocate(80), first);

    char* bigger = m.Allocate(200);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(m.Capacity(), 200u);
    m.Release();
    EXPECT_EQ(m.Ptr(), nullptr);
    EXPECT_EQ(m.Capacity(), 0u);

    CAutoMemory<char> sized(16, true);
    EXPECT_NE(sized.Ptr(), nullptr);
    EXPECT_EQ(sized.Size(), 16u);
}

TEST(KXPlatformInfo, NarrowGetNumberKeepsTheDefaultAndCutsTo32Bits)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nBig", "4294967297").Set("FileSystemAgent", "nSmall", "42");
    KXPlatformInfo info;
    unsigned int value = 7;
    EXPECT_EQ(info.getNumber("FileSystemAgent", "nMissing", &value), 0);
    EXPECT_EQ(value, 7u);
    // 4294967297 is 2^32 + 1, so the low 32 bits leave 1. The cut is not reported: the call still
    // returns success.
    EXPECT_NE(info.getNumber("FileSystemAgent", "nBig", &value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_NE(info.getNumber("FileSystemAgent", "nSmall", &value), 0);
    EXPECT_EQ(value, 42u);
    std::string text = "default";
    EXPECT_EQ(info.getString("FileSystemAgent", "sMissing", &text), 0);
    EXPECT_EQ(text, "default");
}

TEST(KXPlatformInfo, IntGetNumberKeepsTheDefaultAndTruncatesToInt)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nBig", "4294967297")
        .Set("FileSystemAgent", "nAllOnes", "4294967295")
        .Set("FileSystemAgent", "nSmall", "42");
    KXPlatformInfo info;
    int value = -5;
    EXPECT_EQ(info.getNumber("FileSystemAgent", "nMissing", &value), 0);
    EXPECT_EQ(value, -5);
    // 4294967295 has all 32 low bits set, which an int reads as -1.
    const struct {
        const char* name;
        int expected;
    } cases[] = {{"nBig", 1}, {"nAllOnes", -1}, {"nSmall", 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each name, so that a value left by the previous read cannot pass for this
        // one's.
        value = -5;
        EXPECT_EQ(info.getNumber("FileSystemAgent", c.name, &value), 1) << "the 64-bit read's result, unchanged";
        EXPECT_EQ(value, c.expected);
    }
}
