// FXFile's copy through the work-file writer, and the string and file tests
// the commit relies on.
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Checks that KXCopyFile either puts the whole source in the target's place or leaves what stood
// there, and that ReplaceRightNoCase swaps only a matching end of the text. The copy test is one
// sequence in a single temporary folder, so later steps depend on the files earlier ones left.
// Names lists that folder in sorted order, without dot entries, to compare it with the files
// expected.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // When opendir fails, d is null and the loop ends at once, so the result is an empty list.
    while (struct dirent* entry = d != nullptr ? readdir(d) : nullptr)
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FileCopy, ReplacesTheTargetOnlyWhole)
{
    zutest::CTempDir dir;
    const std::string from = dir.File("from");
    const std::string to = dir.File("to");
    zutest::WriteFile(from, std::string(100000, 'n'));
    zutest::WriteFile(to, "old");
    ASSERT_FALSE(FXFile::KXCopyFile(from, to, 0).IsError());
    EXPECT_EQ(std::string(100000, 'n'), zutest::ReadFile(to));

    // Flag 1 keeps an existing target.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::KXCopyFile(from, to, 1), EEXIST));

    // A copy cut short leaves the old target and no temporary file.
    zutest::WriteFile(to, "old");
    {
        // The source's 100000 bytes exceed the 4096 allowed, so the copy must fail partway. The
        // braces end the limit's scope before the later steps.
        CScopedFileSizeLimit limit(4096);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::KXCopyFile(from, to, 0), EFBIG));
    }
    EXPECT_EQ("old", zutest::ReadFile(to));
    EXPECT_EQ(std::vector<std::string>({"from", "to"}), Names(dir.Path()));

    // A missing source, and a non-empty folder in the target's place.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::KXCopyFile(dir.File("none"), to, 0), ENOENT));
    ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
    zutest::WriteFile(dir.File("folder/x"), "x");
    EXPECT_TRUE(FXFile::KXCopyFile(from, dir.File("folder"), 0).IsError());
    EXPECT_EQ("x", zutest::ReadFile(dir.File("folder/x")));
    EXPECT_TRUE(FXFile::DoesFileExist(from));
    // A folder does exist at this path, but only a file counts.
    EXPECT_FALSE(FXFile::DoesFileExist(dir.File("folder")));
    EXPECT_FALSE(FXFile::DoesFileExist(dir.File("none")));
}

TEST(FileCopy, ReplaceRightNoCase)
{
    struct Case {
        const char* text;
        const char* from;
        const char* result;
        bool replaced;
    } cases[] = {
        {"a.kxf.KXF", ".kxf", "a.kxf.db", true},
        {"DCTOT.kxf", "dctot.KXF", "X", true},
        {"abc", "abcd", "abc", false},
        {"abc", "", "abc", false},
        {"abc", "x", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        // For "a.kxf.KXF" only the last suffix goes, giving "a.kxf.db"; the earlier ".kxf" stays.
        EXPECT_EQ(c.replaced, FXString::ReplaceRightNoCase(s, c.from, std::string(c.from) == ".kxf" ? ".db" : "X"));
        EXPECT_EQ(c.result, s);
    }
}
