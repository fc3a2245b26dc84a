#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

// What the restore of a content-index role's metadata relies on: a file
// asked for with open-existing is refused when missing, and one read takes
// the whole file, fewer bytes than asked only at its end.
TEST(PlainFileCalls, CreateModesAndWholeReads)
{
    zutest::CTempDir dir;
    std::string path = dir.File("f");
    const uint32_t shareRead = 1;
    auto_handle h;
    EXPECT_FALSE(h.is_valid());
    CZuError e = FXFile::KXCreateFile(h, path, FXFile::KX_GENERIC_READ, shareRead, nullptr, FXFile::KX_OPEN_EXISTING,
                                      FXFile::KX_FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_FALSE(h.is_valid());

    ASSERT_FALSE(FXFile::KXCreateFile(h, path, FXFile::KX_GENERIC_WRITE, 0, nullptr, FXFile::KX_CREATE_NEW,
                                      FXFile::KX_FILE_ATTRIBUTE_NORMAL)
                     .IsError());
    EXPECT_TRUE(h.is_valid());
    auto_handle again;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::KXCreateFile(again, path, FXFile::KX_GENERIC_WRITE, 0, nullptr,
                                                          FXFile::KX_CREATE_NEW, FXFile::KX_FILE_ATTRIBUTE_NORMAL),
                                     EEXIST));

    zutest::WriteFile(path, std::string(70000, 'x') + "end");
    ASSERT_FALSE(FXFile::KXCreateFile(h, path, FXFile::KX_GENERIC_READ, shareRead, nullptr, FXFile::KX_OPEN_EXISTING,
                                      FXFile::KX_FILE_ATTRIBUTE_NORMAL)
                     .IsError());
    std::string buffer(80000, '\0');
    uint32_t read = 0;
    ASSERT_FALSE(FXFile::KXReadFile(h, &buffer[0], static_cast<uint32_t>(buffer.size()), read).IsError());
    EXPECT_EQ(70003u, read); // short only at the end
    EXPECT_EQ("end", buffer.substr(70000, 3));
    ASSERT_FALSE(FXFile::KXReadFile(h, &buffer[0], static_cast<uint32_t>(buffer.size()), read).IsError());
    EXPECT_EQ(0u, read);

    auto_handle none;
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXReadFile(none, &buffer[0], 1, read), 6));
    EXPECT_EQ("a b", FXString::ToString("a b"));
}
