// The foundation's directory search (find-first / find-next) over real
// folders: what it matches, how it ends, and its Windows-style codes.
#include "foundation/FXPath.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every name a search of the pattern hands out (sorted), or the first error.
CZuError FindAll(const std::string& pattern, std::vector<std::string>& names)
{
    // Cleared first, so a search that fails at once leaves no names from an earlier call.
    names.clear();
    auto_find_handle search;
    FXFile::CFileData data;
    CZuError e = FXFile::KXFindFirstFile(pattern, search, data);
    if (e.IsError()) return e;
    // KXFindFirstFile has already filled data with the first match, so the loop stores a name
    // before it asks for the next.
    do {
        names.push_back(data.getFileNameAsString());
        e = FXFile::KXFindNextFile(search, data);
    } while (!e.IsError());
    std::sort(names.begin(), names.end());
    // Code 18 is the normal end of a search and becomes success. Another error is returned as it
    // is, with the names gathered so far still in the list.
    return FXErrorUtil::IsWin32(e, 18) ? CZuError::Success() : e;
}

} // namespace

TEST(FXFileFind, MatchesNamesWithStarOnlyAndEndsWithNoMoreFiles)
{
    zutest::CTempDir tmp;
    // Near misses sit among the matches: "stubguid_3" differs in case, "aStubGUID_4" has a letter
    // in front and "StubGUID" lacks the underscore.
    for (const char* name : {"StubGUID_1", "StubGUID_[2]", "StubGUID_", "stubguid_3", "aStubGUID_4", "StubGUID"})
        zutest::WriteFile(tmp.File(name), "x");
    ASSERT_EQ(mkdir(tmp.File("StubGUID_dir").c_str(), 0755), 0);

    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } rows[] = {
        {"StubGUID_*", {"StubGUID_", "StubGUID_1", "StubGUID_[2]", "StubGUID_dir"}},
        {"StubGUID_[2]", {"StubGUID_[2]"}},
        {"*GUID_*", {"StubGUID_", "StubGUID_1", "StubGUID_[2]", "StubGUID_dir", "aStubGUID_4"}},
        {"Stub?UID", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        std::vector<std::string> names;
        CZuError e = FindAll(tmp.File(row.pattern), names);
        // A pattern without a match is an error of the first call, code 2, not an empty success.
        // "Stub?UID" gets it because the question mark stands for itself, as the brackets do in
        // "StubGUID_[2]".
        if (row.names.empty()) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 2)) << e.AsString();
        } else {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        }
        EXPECT_EQ(names, row.names);
    }

    // The entries handed out may be removed while the search goes on.
    auto_find_handle search;
    FXFile::CFileData data;
    std::vector<std::string> removed;
    ASSERT_FALSE(FXFile::KXFindFirstFile(tmp.File("StubGUID_*"), search, data).IsError());
    do {
        EXPECT_EQ(data.m_folder, tmp.Path());
        // The pattern also finds the folder "StubGUID_dir", which unlink refuses, so of four
        // matches only the three files are counted as removed.
        if (unlink(tmp.File(data.getFileNameAsString()).c_str()) == 0) removed.push_back(data.getFileNameAsString());
    } while (!FXFile::KXFindNextFile(search, data).IsError());
    EXPECT_EQ(removed.size(), 3u);
    // Asking again after the end gives 18 once more, while a handle that never began a search
    // gives 6.
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXFindNextFile(search, data), 18));
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::KXFindNextFile(auto_find_handle(), data), 6));
}

TEST(FXFileFind, MissingFoldersArePathNotFoundAndOtherFailuresTheirErrno)
{
    zutest::CTempDir tmp;
    zutest::WriteFile(tmp.File("file"), "x");
    // The link points to itself, so resolving it fails with ELOOP, which has no Windows-style code
    // here and comes back as an errno.
    ASSERT_EQ(symlink(tmp.File("loop").c_str(), tmp.File("loop").c_str()), 0);
    const struct {
        const char* folder;
        bool win32;
        int code;
    } rows[] = {{"missing", true, 3}, {"file", true, 3}, {"missing/below", true, 3}, {"loop", false, ELOOP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        auto_find_handle search;
        FXFile::CFileData data;
        CZuError e = FXFile::KXFindFirstFile(tmp.File(row.folder) + "/*", search, data);
        EXPECT_TRUE(row.win32 ? FXErrorUtil::IsWin32(e, row.code) : FXErrorUtil::IsErrNo(e, row.code)) << e.AsString();
        // A failed first call must leave the handle empty.
        EXPECT_EQ(search.get(), nullptr);
    }
}
