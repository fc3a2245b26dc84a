#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(PlainFileCalls, CreateModesAndWholeReads)
{
    zutest::CTempDir dir;
    std::string path = dir.File("f");
    auto_handle h;
    EXPECT_FALSE(h.is_valid());
    CZuError e = FXFile::KXCreateFile(h, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_FALSE(h.is_valid());

    ASSERT_FALSE(FXFile::KXCreateFile(h, path, GENERIC_WRITE, 0, CREATE_NEW).IsError());
    EXPECT_TRUE(h.is_valid());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077); // a new file is the owner's only
    auto_handle again;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::KXCreateFile(again, path, GENERIC_WRITE, 0, CREATE_NEW), EEXIST));

    zutest::WriteFile(path, std::string(70000, 'x') + "end");
    ASSERT_FALSE(FXFile::KXCreateFile(h, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).IsError());
    std::string buffer(80000, '\0');
    size_t read = 0;
    ASSERT_FALSE(FXFile::KXReadFile(h, &buffer[0], buffer.size(), read).IsError());
    EXPECT_EQ(70003u, read); // short only at the end
    EXPECT_EQ("end", buffer.substr(70000, 3));
    ASSERT_FALSE(FXFile::KXReadFile(h, &buffer[0], buffer.size(), read).IsError());
    EXPECT_EQ(0u, read);

    ASSERT_FALSE(FXFile::KXCreateFile(h, path, GENERIC_READ | GENERIC_WRITE, 0, TRUNCATE_EXISTING).IsError());
    EXPECT_EQ("", zutest::ReadFile(path));
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXCreateFile(h, path, 0, 0, OPEN_EXISTING), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXCreateFile(h, path, GENERIC_READ, 0, 9), 87));
    auto_handle none;
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXReadFile(none, &buffer[0], 1, read), 6));
    EXPECT_EQ("a b", FXString::ToString("a b"));
}
