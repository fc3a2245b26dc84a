/*
 * Runs CFlatCollectFileWithAncestors, which takes items in Process and, at Close, writes the
 * folders above them into a list of collect files keyed by content path. Close is called on one
 * consumer and gets the others as a list; their ancestors are merged and each goes to one file, in
 * descending path order with children before parents. A folder that the same consumer recorded is
 * left out, and the root is written even when nothing was recorded. The collect files stay open
 * after Close, so the caller closes them before reading.
 */
#include "collect/FlatCollectFileWithAncestors.h"
#include "testing/TestSupport.h"

#include "FlatCollectTestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <thread>

using flattest::File;
using flattest::Folder;

namespace {

struct SItem {
    std::string path;
    bool folder;
};

// Runs the items through one consumer per group and closes the first with
// the others, into one file per content path; gives each file's lines.
std::map<std::string, std::vector<std::string>> RunAncestors(const std::vector<std::vector<SItem>>& groups,
                                                            const std::vector<std::string>& contentPaths,
                                                            CZuError* result = nullptr)
{
    zutest::CTempDir dir;
    CFlatCollectFileList files;
    // The files are named by index, since a content path such as "/a/n" holds slashes.
    for (size_t i = 0; i < contentPaths.size(); ++i)
        files.push_back(std::make_pair(contentPaths[i],
                                       boost::make_shared<CFlatCollectFile>(0, dir.File(std::to_string(i)), "")));
    CFlatCollectFileWithAncestorsList consumers;
    for (const std::vector<SItem>& group : groups) {
        consumers.push_back(boost::make_shared<CFlatCollectFileWithAncestors>());
        for (const SItem& item : group)
            EXPECT_FALSE(consumers.back()->Process(item.folder ? Folder(item.path) : File(item.path)).IsError());
    }
    // The list handed over includes the closing consumer itself; its ancestors still come out
    // once.
    CZuError e = consumers.front()->Close(files, consumers);
    if (result != nullptr)
        *result = e;
    else
        EXPECT_FALSE(e.IsError()) << e.AsString();
    std::map<std::string, std::vector<std::string>> out;
    size_t i = 0;
    for (const auto& pair : files) {
        EXPECT_FALSE(pair.second->Close().IsError());
        // Ancestors are written as folders, so both counters must agree.
        EXPECT_EQ(pair.second->getProcessedItemsCount(), static_cast<uint64_t>(pair.second->GetProcessedFolderCount()));
        out[pair.first] = zutest::ReadLines(dir.File(std::to_string(i++)));
    }
    return out;
}

} // namespace

TEST(FlatCollectFileWithAncestors, WritesEachAncestorIntoTheFileThatCoversIt)
{
    typedef std::map<std::string, std::vector<std::string>> Out;
    struct Row {
        const char* name;
        std::vector<std::vector<SItem>> groups;
        std::vector<std::string> contentPaths;
        Out expected;
    };
    // Traced for "/x/y/f" and "/a/b/g" with the pairs "/a" and "/": in descending order "/x/y/"
    // and "/x/" go to "/", then "/a/b/" and "/a/" to "/a", and last the root to "/". A pair stays
    // in use while it covers the next folder, even if a more specific one exists, so "/a/n/" lands
    // in the "/a" file once "/a/z/" has chosen it. The root pair is the exception and gives way to
    // a more specific one.
    const std::vector<Row> rows = {
        {"recorded folders are not ancestors", {{{"/a/b/f", false}, {"/a/c", true}}}, {"/a", "/"},
         Out{{"/a", {"/a/b/", "/a/"}}, {"/", {"/"}}}},
        {"nothing recorded still gives the root", {{}}, {"/"}, Out{{"/", {"/"}}}},
        {"a file at the root", {{{"/f", false}}}, {"/"}, Out{{"/", {"/"}}}},
        {"the recorded root is not written", {{{"/", true}, {"/a/f", false}}}, {"/"}, Out{{"/", {"/a/"}}}},
        {"the current pair keeps what it covers", {{{"/a/z/f", false}, {"/a/n/g", false}}}, {"/a/n", "/a", "/"},
         Out{{"/a/n", {}}, {"/a", {"/a/z/", "/a/n/", "/a/"}}, {"/", {"/"}}}},
        {"uncovered ancestors go to the root pair", {{{"/x/y/f", false}, {"/a/b/g", false}}}, {"/a", "/"},
         Out{{"/a", {"/a/b/", "/a/"}}, {"/", {"/x/y/", "/x/", "/"}}}},
        {"a more specific pair wins after the root pair", {{{"/z/f", false}, {"/a/b/g", false}}}, {"/", "/a"},
         Out{{"/", {"/z/", "/"}}, {"/a", {"/a/b/", "/a/"}}}},
        {"consumers merge: a folder recorded by one stays an ancestor of the other",
         {{{"/m", true}}, {{"/m/n/f", false}}}, {"/"}, Out{{"/", {"/m/n/", "/m/", "/"}}}},
        {"an ancestor shared by consumers stands once", {{{"/s/a/f", false}}, {{"/s/b/g", false}}}, {"/"},
         Out{{"/", {"/s/b/", "/s/a/", "/s/", "/"}}}},
        {"a real folder named FILE is an ancestor too", {{{"/a/b/f", false}, {"/a/b/FILE/g", false}}}, {"/"},
         Out{{"/", {"/a/b/FILE/", "/a/b/", "/a/", "/"}}}},
        {"a folder of files recorded later is not an ancestor", {{{"/q/f", false}, {"/q", true}}}, {"/"},
         Out{{"/", {"/"}}}},
        {"names are escaped, the delimiter is not", {{{"/a|b/c%d/f", false}}}, {"/"},
         Out{{"/", {"/a%7Cb/c%25d/", "/a%7Cb/", "/"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunAncestors(row.groups, row.contentPaths), row.expected);
    }
}

TEST(FlatCollectFileWithAncestors, ReportsWhatCannotBeWritten)
{
    // Neither list covers the root: the empty one covers nothing, and "/a" covers "/a/b/" and
    // "/a/" but not "/". The message names "/" in both cases, also where "/a/b/" has no file
    // either.
    for (const std::vector<std::string>& paths : {std::vector<std::string>{}, std::vector<std::string>{"/a"}}) {
        SCOPED_TRACE(paths.size());
        CZuError e;
        RunAncestors({{{"/a/b/f", false}}}, paths, &e);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13));
        EXPECT_EQ(e.GetMessage(), "can't find collect file for /");
    }

    zutest::CRecordEvents events;
    CFlatCollectFileWithAncestors consumer;
    CFlatCollectFileList closedFile{std::make_pair("/", boost::make_shared<CFlatCollectFile>(0, "", ""))};
    // 6 comes from the collect file, which has no path and so was not opened; the only line to
    // write is the root, hence one event.
    EXPECT_TRUE(FXErrorUtil::IsWin32(consumer.Close(closedFile, {}), 6));
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].id, 0x11000027u);
}

TEST(FlatCollectFileWithAncestors, RecordsSourcePathsAndRefusesFailedTranslations)
{
    zutest::CTempDir dir;
    CFlatCollectFileWithAncestors consumer;
    consumer.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
    EXPECT_FALSE(consumer.Process(File("/proxy/p/f")).IsError());
    // The refused items leave no trace: "/bad/q/" and "/bad/" are absent from the lines compared
    // at the end.
    EXPECT_TRUE(FXErrorUtil::IsWin32(consumer.Process(File("/bad/q/f")), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(consumer.Process(Folder("/bad/r")), 87));

    CFlatCollectFilePtr file = boost::make_shared<CFlatCollectFile>(0, dir.File("c"), "");
    CFlatCollectFileList files{std::make_pair("/", file)};
    ASSERT_FALSE(consumer.Close(files, {}).IsError());
    ASSERT_FALSE(file->Close().IsError());
    EXPECT_EQ(zutest::ReadLines(dir.File("c")), (std::vector<std::string>{"/host/p/", "/host/", "/"}));
}

TEST(FlatCollectFileWithAncestorsMT, ThreadsRecordIntoOneConsumer)
{
    const int kThreads = 4;
    const int kFolders = 300;
    zutest::CTempDir dir;
    CFlatCollectFileWithAncestors consumer;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&consumer, t]() {
            for (int i = 0; i < kFolders; ++i)
                EXPECT_FALSE(consumer.Process(File("/t" + std::to_string(t) + "/d" + std::to_string(i) + "/f")).IsError());
        });
    // Close starts after the last record, so Process alone runs concurrently here.
    for (std::thread& th : threads) th.join();

    CFlatCollectFilePtr file = boost::make_shared<CFlatCollectFile>(0, dir.File("c"), "");
    ASSERT_FALSE(consumer.Close({std::make_pair("/", file)}, {}).IsError());
    ASSERT_FALSE(file->Close().IsError());
    // Each thread adds 300 folders of the form "/t0/d0/" and one parent "/t0/", and the root is
    // shared: 4 * 301 + 1 = 1205 lines. A lost record would lower the count.
    EXPECT_EQ(zutest::ReadLines(dir.File("c")).size(), static_cast<size_t>(kThreads * (kFolders + 1) + 1));
}
