// A folder's names read straight from a backing file (ReadPreviousNames,
// ReadCurrentNames) are the keys of the map the cache reads, and the files of
// several folders written in one call (AddCurrentFilesOfFolders) are the
// bytes of one AddCurrentFiles a folder.
#include "FlatIndexTestSupport.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) {
        if (!text.empty()) text += ",";
        text += n;
    }
    return text;
}

std::string Keys(const FlatFileItemMapPtr& items)
{
    std::vector<std::string> names;
    for (const auto& item : *items) names.push_back(item.first);
    return Joined(names);
}

// A previous file that holds what a block read must get right: escapes,
// fields, "||", a folder in two blocks with a name in both, names out of
// order, a folder without items, a last line without its line end.
const char kPrevious[] = "/\n"
                         "/a/\n"
                         "\tz\n"
                         "\tb|<FID>1\n"
                         "\tp%7Cq%25\n"
                         "\tcut||rest\n"
                         "/a/c/\n"
                         "\tone\n"
                         "/a/\n"
                         "\tb\n"
                         "\ta2\n"
                         "/d/\n"
                         "/e/\n"
                         "\tlast";

struct SCase {
    const char* folder;
    const char* names;
};

TEST(ReadNames, PreviousNamesAreTheKeysOfTheCachedMap)
{
    const SCase cases[] = {
        {"/a", "a2,b,cut,p|q%,z"}, {"/a/c", "one"}, {"/d", ""}, {"/e", "last"}, {"/missing", ""}, {"/", ""},
    };
    for (bool withParser : {false, true}) {
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("p.kxf"), kPrevious);
        CPathCacheFlatFileIndexPtr index =
            withParser ? fitest::MakeIndex() : boost::make_shared<CPathCacheFlatFileIndex>();
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
        std::string buffer;
        for (const SCase& c : cases) {
            SCOPED_TRACE(std::string(c.folder) + (withParser ? " with a parser" : " without a parser"));
            std::vector<std::string> names{"left", "from", "before"};
            ASSERT_FALSE(index->ReadPreviousNames(c.folder, names, buffer).IsError());
            EXPECT_EQ(Joined(names), c.names);
            FlatFileItemMapPtr items;
            ASSERT_FALSE(index->GetPreviousItems(c.folder, items).IsError());
            EXPECT_EQ(Joined(names), Keys(items));
        }
    }
}

// The folder view taken with the previous names answers for the folder and
// each child as GetFolderData does: a previous folder (with or without items,
// with a current record on top), not a previous file, a folder of the current
// job only, a node that only leads to others, a missing name. Through a
// parser the view is not known.
TEST(ReadNames, TheFolderViewAnswersAsTheTreeDoes)
{
    const char* const folders[] = {"/", "/a", "/a/c", "/d", "/x", "/x/y", "/missing"};
    const char* const children[] = {"a", "b", "c", "d", "e", "new", "x", "y", "z", "one", "deep", "none"};
    for (bool withParser : {false, true}) {
        SCOPED_TRACE(withParser ? "with a parser" : "without a parser");
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("p.kxf"), std::string(kPrevious) + "\n/x/y/deep/\n\tf\n");
        CPathCacheFlatFileIndexPtr index =
            withParser ? fitest::MakeIndex() : boost::make_shared<CPathCacheFlatFileIndex>();
        ASSERT_FALSE(index->SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
        ASSERT_FALSE(index->SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
        for (const char* added : {"/a/new", "/a/c"})
            ASSERT_FALSE(index->AddCurrentItem(added, BDirChangeItemFlags(BDirChangeItemFlags::CURRENTDIRCHANGE), "",
                                               FVBasePtr())
                             .IsError());
        std::string buffer;
        for (const char* folder : folders) {
            SCOPED_TRACE(folder);
            std::vector<std::string> names;
            CPathCacheFlatFileIndex::SFolderView view;
            view.previousFolders.emplace_back("left", CPathCacheScanDataPtr());
            ASSERT_FALSE(index->ReadPreviousNames(folder, names, buffer, view).IsError());
            ASSERT_EQ(view.known, !withParser);
            if (withParser) continue;
            EPathCacheResult result;
            CPathCacheScanDataPtr data;
            ASSERT_FALSE(index->GetFolderData(folder, result, data).IsError());
            EXPECT_EQ(view.own, result == EPathCacheResult::PATHCACHE_RESULT_SELF ? data : CPathCacheScanDataPtr());
            std::vector<std::string> expected;
            for (const char* child : children) {
                std::string path = std::string(folder) + (std::string(folder) == "/" ? "" : "/") + child;
                ASSERT_FALSE(index->GetFolderData(path, result, data).IsError());
                const bool previousFolder = result == EPathCacheResult::PATHCACHE_RESULT_SELF && data &&
                                            data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK);
                const auto at = std::find_if(view.previousFolders.begin(), view.previousFolders.end(),
                                             [&](const std::pair<std::string, CPathCacheScanDataPtr>& f) {
                                                 return f.first == child;
                                             });
                EXPECT_EQ(at != view.previousFolders.end(), previousFolder) << path;
                if (previousFolder && at != view.previousFolders.end()) EXPECT_EQ(at->second, data) << path;
                if (previousFolder) expected.push_back(child);
            }
            std::vector<std::string> got;
            for (const auto& f : view.previousFolders) got.push_back(f.first);
            EXPECT_EQ(Joined(got), Joined(expected));
        }
    }
}

// A block longer than the first reads, and one that starts far into the file.
TEST(ReadNames, LongBlocksAreReadWhole)
{
    zutest::CTempDir dir;
    std::string text = "/\n/a/\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        std::string name = "n" + std::to_string(100000 + i);
        text += "\t" + name + "\n";
        expected.push_back(name);
    }
    text += "/b/\n\tx\n";
    zutest::WriteFile(dir.File("p.kxf"), text);
    CPathCacheFlatFileIndex index;
    ASSERT_FALSE(index.SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    std::vector<std::string> names;
    std::string buffer;
    ASSERT_FALSE(index.ReadPreviousNames("/a", names, buffer).IsError());
    EXPECT_EQ(names, expected);
    ASSERT_FALSE(index.ReadPreviousNames("/b", names, buffer).IsError());
    EXPECT_EQ(Joined(names), "x");
}

TEST(ReadNames, AnItemLineWithANulByteIsRefused)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("p.kxf"), std::string("/a/\n\tok\n\tb\0d\n", 13));
    CPathCacheFlatFileIndex index;
    ASSERT_FALSE(index.SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    std::vector<std::string> names;
    std::string buffer;
    CZuError e = index.ReadPreviousNames("/a", names, buffer);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
}

// One call for several folders writes what a call for each writes, and the
// current names read back are the cached map's keys, lines not yet written
// out included.
TEST(ReadNames, FilesOfFoldersAreOneCallOfEach)
{
    zutest::CTempDir dir;
    std::vector<CPathCacheFlatFileIndex::SFolderFiles> folders{
        {"/a/b", {"x", "y|%z"}}, {"/a/b", {"w"}}, {"/c", {"k"}}, {"/a/b/d", {"m", "a"}}, {"/unused", {"u"}}};
    CPathCacheFlatFileIndex each;
    ASSERT_FALSE(each.SetCurrentBackingFile(dir.File("each.kxf"), nullptr).IsError());
    for (size_t i = 0; i + 1 < folders.size(); ++i)
        ASSERT_FALSE(each.AddCurrentFiles(folders[i].folder, FXLOC, "test", folders[i].names).IsError());
    CPathCacheFlatFileIndex once;
    ASSERT_FALSE(once.SetCurrentBackingFile(dir.File("once.kxf"), nullptr).IsError());
    ASSERT_FALSE(once.AddCurrentFilesOfFolders(FXLOC, "test", folders, folders.size() - 1).IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("once.kxf")), "/\n/a/\n/a/b/\n\tx\n\ty%7C%25z\n\tw\n/c/\n\tk\n/a/b/d/\n\tm\n\ta\n");
    EXPECT_EQ(zutest::ReadFile(dir.File("once.kxf")), zutest::ReadFile(dir.File("each.kxf")));
    std::string buffer;
    for (const SCase& c : {SCase{"/a/b", "w,x,y|%z"}, SCase{"/c", "k"}, SCase{"/a/b/d", "a,m"}, SCase{"/unused", ""}}) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> names;
        ASSERT_FALSE(once.ReadCurrentNames(c.folder, names, buffer).IsError());
        EXPECT_EQ(Joined(names), c.names);
        FlatFileItemMapPtr items;
        ASSERT_FALSE(once.GetCurrentItems(c.folder, items).IsError());
        EXPECT_EQ(Keys(items), c.names);
    }
}

// Workers read their folders' previous names while another appends folders'
// files: every read gets its folder's names whole.
TEST(ReadNamesMT, PreviousNamesAreReadBesideWrites)
{
    zutest::CTempDir dir;
    const int kFolders = 16;
    std::string text = "/\n";
    for (int f = 0; f < kFolders; ++f) {
        text += "/f" + std::to_string(f) + "/\n";
        for (int i = 0; i <= f * 40; ++i) text += "\tn" + std::to_string(i) + "\n";
    }
    zutest::WriteFile(dir.File("p.kxf"), text);
    CPathCacheFlatFileIndex index;
    ASSERT_FALSE(index.SetPreviousBackingFile(dir.File("p.kxf"), nullptr).IsError());
    ASSERT_FALSE(index.SetCurrentBackingFile(dir.File("c.kxf"), nullptr).IsError());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int r = 0; r < 200; ++r) {
            std::vector<CPathCacheFlatFileIndex::SFolderFiles> folders{
                {"/f" + std::to_string(r % kFolders), {"w" + std::to_string(r)}}, {"/g", {"x"}}};
            EXPECT_FALSE(index.AddCurrentFilesOfFolders(FXLOC, "test", folders, folders.size()).IsError());
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::vector<std::string> names;
            std::string buffer;
            for (int r = 0; r < 100 || !stop; ++r) {
                const int f = (r + t) % kFolders;
                ASSERT_FALSE(index.ReadPreviousNames("/f" + std::to_string(f), names, buffer).IsError());
                ASSERT_EQ(names.size(), static_cast<size_t>(f * 40 + 1));
            }
        });
    }
    writer.join();
    for (std::thread& t : readers) t.join();
    std::vector<std::string> names;
    std::string buffer;
    ASSERT_FALSE(index.ReadCurrentNames("/g", names, buffer).IsError());
    EXPECT_EQ(Joined(names), "x");
}

} // namespace
