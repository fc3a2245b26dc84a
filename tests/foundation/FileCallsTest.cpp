// The Windows-style file calls of FXFile on real files: the creation
// dispositions, reads and writes, and the faults tests arm at them.
#include "foundation/FXPath.h"
#include "testing/FileCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Files live in a temporary directory made for each test, and the helpers use the name "f" unless
// told otherwise.
class FileCallsTest : public ::testing::Test {
protected:
    std::string Path(const char* name = "f") const { return m_dir.File(name); }
    CZuError Open(auto_handle& h, uint32_t access, uint32_t disposition, const char* name = "f")
    {
        return FXFile::KXCreateFile(h, Path(name), access, 0, nullptr, disposition, FXFile::KX_FILE_ATTRIBUTE_NORMAL);
    }
    // A single read of at most 64 bytes from the current position, not from the start of the file.
    // A non-void function cannot use ASSERT, so a failure is recorded and the text comes back as
    // far as the count says.
    std::string ReadAll(const auto_handle& h)
    {
        char buffer[64];
        uint32_t read = 0;
        EXPECT_FALSE(FXFile::KXReadFile(h, buffer, sizeof(buffer), read).IsError());
        return std::string(buffer, read);
    }

    zutest::CTempDir m_dir;
};

// Each row prepares the file, opens it once, and checks the result, the handle and what is left on
// disk.
TEST_F(FileCallsTest, Dispositions)
{
    struct Case {
        const char* name;
        bool exists;
        uint32_t access, disposition;
        int err;               // 0: opens
        const char* remaining; // the file's content afterwards, null: no file
    };
    const uint32_t R = FXFile::KX_GENERIC_READ, W = FXFile::KX_GENERIC_WRITE;
    // The refused rows matter as much as the successful ones: "old" must survive create new over a
    // file, truncation with read access only, and the unknown disposition 9. A request that is
    // turned down may not have emptied the file first.
    const Case cases[] = {
        {"create new", false, W, FXFile::KX_CREATE_NEW, 0, ""},
        {"create new over a file", true, W, FXFile::KX_CREATE_NEW, EEXIST, "old"},
        {"create always empties", true, W, FXFile::KX_CREATE_ALWAYS, 0, ""},
        {"open existing", true, R, FXFile::KX_OPEN_EXISTING, 0, "old"},
        {"open existing of nothing", false, R, FXFile::KX_OPEN_EXISTING, ENOENT, nullptr},
        {"open always keeps", true, R | W, FXFile::KX_OPEN_ALWAYS, 0, "old"},
        {"open always creates", false, W, FXFile::KX_OPEN_ALWAYS, 0, ""},
        {"truncate existing", true, W, FXFile::KX_TRUNCATE_EXISTING, 0, ""},
        {"truncation without write access", true, R, FXFile::KX_TRUNCATE_EXISTING, EINVAL, "old"},
        {"no such disposition", true, R, 9, EINVAL, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left a file behind, and the rows with exists false depend on
        // there being none.
        FXFile::RemoveFile(Path()).IgnoreError(); // absent before some cases
        if (c.exists) zutest::WriteFile(Path(), "old");
        auto_handle h;
        CZuError e = Open(h, c.access, c.disposition);
        if (c.err == 0) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            // 0 is a valid descriptor; -1 marks a handle that holds nothing, as the failing branch
            // expects.
            EXPECT_GE(h.get(), 0);
        } else {
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, c.err)) << e.AsString();
            EXPECT_EQ(-1, h.get());
        }
        // Closes the file before its content is examined and before the next row removes it.
        h.reset(-1);
        if (c.remaining == nullptr)
            EXPECT_FALSE(FXFile::Exists(Path()));
        else
            EXPECT_EQ(c.remaining, zutest::ReadFile(Path()));
    }
}

TEST_F(FileCallsTest, WriteAndReadBack)
{
    auto_handle h;
    ASSERT_FALSE(Open(h, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS).IsError());
    uint32_t written = 0;
    ASSERT_FALSE(FXFile::KXWriteFile(h, "hello world", 11, written).IsError());
    EXPECT_EQ(11u, written);
    ASSERT_FALSE(FXFile::KXFlushFileBuffers(h).IsError());
    h.reset(-1);
    ASSERT_FALSE(Open(h, FXFile::KX_GENERIC_READ, FXFile::KX_OPEN_EXISTING).IsError());
    // The handle keeps its position between calls: 5 of the 11 bytes are read here, the next read
    // asks for 64 and gets the remaining 6, and the one after that succeeds with none.
    char five[5];
    uint32_t read = 0;
    ASSERT_FALSE(FXFile::KXReadFile(h, five, 5, read).IsError());
    EXPECT_EQ("hello", std::string(five, read));
    EXPECT_EQ(" world", ReadAll(h)); // fewer than asked at the end
    EXPECT_EQ("", ReadAll(h));
}

TEST_F(FileCallsTest, ArmedFaults)
{
    // Opened before any fault is armed, as the file whose writes must not be affected.
    auto_handle other;
    ASSERT_FALSE(Open(other, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "other").IsError());
    uint32_t count = 0;
    {
        // Fails the second matching create. The first open of "target" counts and succeeds,
        // "other2" does not count, the second open of "target" gets EACCES, and the one after it
        // works again because the fault is spent.
        zutest::CScopedFileCallFault fault(EFileCall::Create, 2, EACCES, "target");
        auto_handle h;
        EXPECT_FALSE(Open(h, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "target").IsError());
        EXPECT_FALSE(Open(h, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "other2").IsError());
        EXPECT_TRUE(
            FXErrorUtil::IsErrNo(Open(h, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "target"), EACCES));
        EXPECT_FALSE(Open(h, FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "target").IsError()); // once
    }
    auto_handle target;
    // Opened for reading as well, because the last block reads through this handle. Creating it
    // anew empties the file, so later content comes from the writes below.
    ASSERT_FALSE(
        Open(target, FXFile::KX_GENERIC_READ | FXFile::KX_GENERIC_WRITE, FXFile::KX_CREATE_ALWAYS, "target").IsError());
    {
        zutest::CScopedFileCallFault fault(EFileCall::Write, 1, ENOSPC, "target");
        EXPECT_FALSE(FXFile::KXWriteFile(other, "abcd", 4, count).IsError()); // another file
        CZuError e = FXFile::KXWriteFile(target, "abcd", 4, count);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
        // The write to the other file left 4 in count, so this also shows that a failed write
        // resets it.
        EXPECT_EQ(0u, count);
    }
    {
        // A short write is a success that reports fewer bytes, 2 of the 5 asked for, so callers
        // have to compare the count and not just the error.
        zutest::CScopedFileCallFault fault(EFileCall::ShortWrite, 1, 0, "target");
        ASSERT_FALSE(FXFile::KXWriteFile(target, "abcde", 5, count).IsError());
        EXPECT_EQ(2u, count);
    }
    // The failed write before it left nothing behind and did not move the position, so the two
    // bytes stand at the start.
    EXPECT_EQ("ab", zutest::ReadFile(Path("target")));
    {
        // Without a name the fault applies to the next read of whichever file; count must drop
        // from 2 to 0.
        zutest::CScopedFileCallFault fault(EFileCall::Read, 1, EIO);
        char buffer[4];
        CZuError e = FXFile::KXReadFile(target, buffer, sizeof(buffer), count);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_EQ(0u, count);
    }
}

} // namespace
