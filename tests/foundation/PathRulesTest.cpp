// The foundation's rules that content expansion and later subsystems rely
// on: how a path is joined, how a text is split, what a wildcard is, and the
// folder iterator, minor events and well-known folders of the stand-in.
#include "config/PlatformInfo.h"
#include "events/EvEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "fssubclientcfg/WellKnownFolder.h"
#include "scanengine/FilterTerm.h"
#include "scanengine/SimpleFolderIterator.h"
#include "testing/TestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(FXPathRules, AppendJoinsWithExactlyOneDelimiter)
{
    // Slashes that end the path and start the component shrink to one, so "/data/" and "//x" give
    // "/data/x". A component of slashes alone still leaves one at the end, while an empty one adds
    // none. An empty path gets no delimiter put before the component, which keeps "x" relative.
    struct Row {
        const char* path;
        const char* component;
        const char* want;
    } rows[] = {
        {"/data", "x", "/data/x"},
        {"/data/", "x", "/data/x"},
        {"/data", "/x", "/data/x"},
        {"/data/", "//x", "/data/x"},
        {"/data/*.log", "/***", "/data/*.log/***"},
        {"/data", "", "/data"},
        {"", "x", "x"},
        {"", "/x", "/x"},
        {"/", "x", "/x"},
        {"/data", "/", "/data/"},
        {"/data/", "/", "/data/"},
        {"/data", "x/", "/data/x/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " + " + r.component);
        std::string p = r.path;
        ASSERT_FALSE(FXPath::Append(p, r.component, 0).IsError());
        EXPECT_EQ(p, r.want);
    }
}

TEST(FXPathRules, ReplacePathSwapsAWholeLeadingFolder)
{
    // The prefix must end where a folder name ends: "/p/Program Filesx" only shares its letters
    // and stays as it is. A slash at the end of the prefix makes no difference, and "/" matches
    // any absolute path, so "/a/b" becomes "/r/a/b". An empty prefix matches nothing.
    struct Row {
        const char* path;
        const char* from;
        const char* to;
        bool replaced;
        const char* want;
    } rows[] = {
        {"/p/Program Files/x", "/p/Program Files", "/u/VS", true, "/u/VS/x"},
        {"/p/Program Files", "/p/Program Files/", "/u/VS", true, "/u/VS"},
        {"/p/Program Filesx", "/p/Program Files", "/u/VS", false, "/p/Program Filesx"},
        {"/a/b", "/", "/r", true, "/r/a/b"},
        {"/a/b", "", "/r", false, "/a/b"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::string p = r.path;
        EXPECT_EQ(FXPath::ReplacePath(p, r.from, r.to), r.replaced);
        EXPECT_EQ(p, r.want);
    }
}

TEST(FXPathRules, RemovePathFromFileNameLeavesThePartBelowThePrefix)
{
    struct Row {
        const char* path;
        const char* prefix;
        const char* rest; // null: refused, path untouched
    };
    // An empty rest is a success, the path being the prefix itself, and must not be mixed up with
    // null. "/vol/ab" is refused under "/vol/a" because the match stops inside a name.
    const Row rows[] = {
        {"/vol/a/dir/sub", "/vol/a", "dir/sub"}, {"/vol/a/dir", "/vol/a/", "dir"}, {"/vol/a", "/vol/a", ""},
        {"/vol/a/", "/vol/a", ""},               {"/x", "/", "x"},                  {"/vol/ab", "/vol/a", nullptr},
        {"/vol/b", "/vol/a", nullptr},           {"/vol/a", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " under " + row.prefix);
        std::string path = row.path;
        CZuError e = FXPath::RemovePathFromFileName(path, row.prefix);
        if (row.rest == nullptr) {
            // A refusal must leave the path whole, since the caller's string is edited in place.
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
            EXPECT_EQ(row.path, path);
        } else {
            EXPECT_FALSE(e.IsError());
            EXPECT_EQ(row.rest, path);
        }
    }
}

TEST(FXStringRules, SplitKeepsEveryEmptyPiece)
{
    // A text with n separators gives n + 1 pieces, so "a,,b" gives three and an empty text gives
    // one empty piece, never an empty list. A separator of several characters is matched as a
    // whole, and an empty one leaves the text in one piece.
    struct Row {
        const char* text;
        const char* separator;
        std::vector<std::string> want;
    } rows[] = {
        {"WKF,Docs", ",", {"WKF", "Docs"}},
        {"BIF,", ",", {"BIF", ""}},
        {",x", ",", {"", "x"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {"WKF", ",", {"WKF"}},
        {"a::b", "::", {"a", "b"}},
        {"a,b", "", {"a,b"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<std::string> got;
        FXString::Split(r.text, r.separator, got, 0);
        EXPECT_EQ(got, r.want);
    }
}

TEST(FXStringRules, PrefixAndReplaceHelpers)
{
    // In plain characters, three backslashes before srv become two. The second call then finds
    // only two, returns false and changes nothing.
    std::string s = "\\\\\\srv";
    EXPECT_TRUE(FXString::ReplaceLeft(s, "\\\\\\", "\\\\"));
    EXPECT_EQ(s, "\\\\srv");
    EXPECT_FALSE(FXString::ReplaceLeft(s, "\\\\\\", "x"));

    s = "/<wkf,Docs>";
    // The prefix matches although its case differs, and is cut off rather than replaced.
    EXPECT_TRUE(FXString::RemoveLeftNoCase(s, "/<WKF,"));
    EXPECT_EQ(s, "Docs>");
    EXPECT_FALSE(FXString::RemoveLeftNoCase(s, "<WKF,"));

    s = "a\\/\\/b\\/\\/";
    EXPECT_EQ(FXString::ReplaceAll(s, "\\/\\/", "", 0), 2u);
    EXPECT_EQ(s, "ab");
    // What is put in is not searched again.
    s = "aaa";
    // Three matches of one character become two each, which makes six. Searching the inserted text
    // again would never end.
    EXPECT_EQ(FXString::ReplaceAll(s, "a", "aa", 0), 3u);
    EXPECT_EQ(s, "aaaaaa");
    s = "xax";
    // With 1 as the last argument the x at index 0 stays and the one at index 2 goes, so the
    // number is not a limit on replacements counted from the left.
    EXPECT_EQ(FXString::ReplaceAll(s, "x", "", 1), 1u);
    EXPECT_EQ(s, "xa");
    // An empty search text counts as no match; taken as a match at every position it could loop
    // for ever.
    EXPECT_EQ(FXString::ReplaceAll(s, "", "y", 0), 0u);

    s = " ( C: ) ";
    // The second argument is a set of characters, not a prefix: blank, bracket and blank all go,
    // and trimming stops at the C.
    FXString::TrimLeft(s, " (");
    EXPECT_EQ(s, "C: ) ");
    FXString::TrimRight(s, " )");
    EXPECT_EQ(s, "C:");
    s = "((";
    FXString::TrimLeft(s, " (");
    EXPECT_EQ(s, "");
}

TEST(FilterTermRules, WhatAWildcardIs)
{
    // A star or question mark is enough alone, but a bracket counts only when a "[" has a "]"
    // somewhere after it. "]x[" has both in the wrong order and is a plain name.
    struct Row {
        const char* pattern;
        bool wildcard;
    } rows[] = {
        {"/data/*.log", true}, {"/data/file?.txt", true}, {"/data/[ab].txt", true}, {"**", true},
        {"/data/plain", false}, {"/data/[open", false},  {"/data/close]", false},  {"/data/]x[", false},
        {"", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern);
        EXPECT_EQ(CFilterTerm::IsWildcardItem(r.pattern), r.wildcard);
    }
}

TEST(SimpleFolderIterator, HandsOutMatchingEntriesInNameOrderThenNoMoreFiles)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("b.library-ms"), "");
    zutest::WriteFile(dir.File("a.library-ms"), "");
    zutest::WriteFile(dir.File("c.txt"), "");
    // A folder whose name matches is handed out like a file, so callers must ask IsFile.
    ASSERT_EQ(mkdir(dir.File("d.library-ms").c_str(), 0755), 0);

    CSimpleFolderIterator it;
    ASSERT_FALSE(it.Open(dir.Path(), boost::make_shared<CSimpleFolderFilterByItemName>("*.library-ms")).IsError());
    std::vector<std::string> names;
    std::vector<bool> files;
    CSimpleFolderItem item;
    CZuError e;
    // The loop stops at any error, so the code checked after it is what tells the end of the list
    // from a failed read.
    while (!(e = it.GetNextItem(item)).IsError()) {
        names.push_back(item.GetName());
        files.push_back(item.IsFile());
        EXPECT_EQ(item.GetPath(), dir.File(item.GetName()));
    }
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 18));
    EXPECT_EQ(names, (std::vector<std::string>{"a.library-ms", "b.library-ms", "d.library-ms"}));
    EXPECT_EQ(files, (std::vector<bool>{true, true, false}));

    CSimpleFolderIterator missing;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing.Open(dir.File("none")), ENOENT));
    // After a failed Open the iterator reports the ordinary end of the list. A caller that ignores
    // Open's result would take a missing folder for an empty one.
    EXPECT_TRUE(FXErrorUtil::IsWin32(missing.GetNextItem(item), 18));
    // A regular file is no folder to iterate.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing.Open(dir.File("c.txt")), ENOTDIR));
}

TEST(EvEventMinor, SendsTheIdTheTextsTheJobAndTheFlags)
{
    zutest::CRecordEvents events;
    EvEvent ev;
    ev << "[Other]";
    // The job number comes back as the message "JobId=42", while the streamed text arrives as an
    // insertion.
    ASSERT_FALSE(ev.MinorEvent(0x11000054, 42, 0x100).IsError());
    std::vector<zutest::RecordedEvent> got = events.Events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x11000054u);
    EXPECT_EQ(got[0].insertions, (std::vector<std::string>{"[Other]"}));
    EXPECT_EQ(got[0].flags, 0x100);
    EXPECT_EQ(got[0].message, "JobId=42");
}

TEST(WellKnownFolderStandIn, ListsHomeFoldersAndFoldersBelowThemByProfile)
{
    zutest::CTempDir root;
    for (const char* d : {"bob", "ann", "ann/Documents", "carl", "carl/Documents"})
        ASSERT_EQ(mkdir(root.File(d).c_str(), 0755), 0);
    zutest::WriteFile(root.File("notes.txt"), ""); // a file is no home folder
    zutest::CScopedSettings settings;
    settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, root.Path());

    // An empty profile list stands for all profiles. Names are matched without regard to case, and
    // results come in name order even when the list says carl before bob. A known name may still
    // give no folder: bob has a home but no Documents.
    struct Row {
        const char* name;
        std::list<std::string> profiles;
        int known;
        std::vector<std::string> want;
    } rows[] = {
        {"%Home%", {}, 1, {root.File("ann"), root.File("bob"), root.File("carl")}},
        {"%home%", {"carl", "bob"}, 1, {root.File("bob"), root.File("carl")}},
        {"%Documents%", {}, 1, {root.File("ann/Documents"), root.File("carl/Documents")}},
        {"%Documents%", {"bob"}, 1, {}},
        {"%Nowhere%", {}, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WellKnownFolderImpl provider;
        // Compared as yes or no, so any value other than 0 counts as known.
        EXPECT_EQ(provider.SelectFolder(r.name) != 0, r.known != 0);
        provider.SetListOfProfilesToBackup(r.profiles);
        // The entry already there must survive: GetFolderPaths appends, and a caller that reuses a
        // vector has to clear it first.
        std::vector<std::string> paths{"kept"};
        provider.GetFolderPaths(paths);
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), r.want.begin(), r.want.end());
        EXPECT_EQ(paths, want);
    }

    // A home root that does not exist gives no paths. SelectFolder still succeeds, so its result
    // says nothing about whether folders will be found.
    settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, root.File("missing"));
    WellKnownFolderImpl provider;
    ASSERT_NE(provider.SelectFolder("%Home%"), 0);
    std::vector<std::string> paths;
    provider.GetFolderPaths(paths);
    EXPECT_TRUE(paths.empty());
}
