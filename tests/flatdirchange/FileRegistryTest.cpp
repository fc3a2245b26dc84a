/*
 * Checks how byte ranges of a flat change file turn into answers about file names. A registry
 * collects segments through startSegment and closeSegment, pack sorts and joins them, and search
 * loads the names lying in them before it answers. The loaded names sit in one static cache shared
 * by the registries, so a registry has to take the cache over before its own names can answer. The
 * tests go from segment bookkeeping through loading to ownership, failed loads and threads.
 */
#include "dirchange/Unix/FileRegistry.h"
#include "FlatDirChangeTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// The six-line file of the tracker's example: header (9 bytes), /a (3), x, y
// (3 each), /b, z; a folder's segment starts just after its folder line.
const char kExample[] = "Version2\n/a\n\tx\n\ty\n/b\n\tz\n";

} // namespace

TEST(FileRegistry, SegmentsOpenCloseAndPack)
{
    FileRegistry registry;
    registry.closeSegment(5); // nothing open
    EXPECT_EQ(fdctest::Segments(registry), "");
    registry.startSegment(30);
    registry.closeSegment(40);
    registry.closeSegment(50); // already closed: kept
    registry.startSegment(10);
    registry.closeSegment(20);
    registry.startSegment(20);
    registry.closeSegment(30);
    registry.startSegment(60);
    // Until they are packed, segments stay in the order they were opened, not in the order of
    // their offsets.
    EXPECT_EQ(fdctest::Segments(registry), "30-40,10-20,20-30,60-open");
    registry.pack();
    // Packing sorts by start and joins ranges that touch: 10-20, 20-30 and 30-40 become 10-40. The
    // range from 60 does not touch 40, so it stays apart and stays open.
    EXPECT_EQ(fdctest::Segments(registry), "10-40,60-open");

    // More than 1,024 segments since the last pack are packed when one closes.
    FileRegistry many;
    for (int i = 0; i < 1024; ++i) {
        many.startSegment(i);
        many.closeSegment(i + 1);
    }
    // All these ranges touch, yet none is joined, because the count has to exceed 1,024 first.
    // Closing the 1,025th segment passes that limit and leaves one range.
    EXPECT_EQ(many.GetSegments().size(), 1024u);
    many.startSegment(1024);
    many.closeSegment(1025);
    EXPECT_EQ(fdctest::Segments(many), "0-1025");
}

TEST(FileRegistry, LoadReadsTheNamesOfTheSegmentsOnly)
{
    zutest::CTempDir dir;
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::pair<int64_t, int64_t>> segments; // end -1: left open
        std::set<std::string> names;
    };
    const Row rows[] = {
        {"a closed segment stops at the next folder line", kExample, {{12, 21}}, {"x", "y"}},
        {"an open segment runs to the end of the file", kExample, {{21, -1}}, {"z"}},
        {"a segment may begin at its own folder line", kExample, {{9, 21}}, {"x", "y"}},
        // The registry's own rule, not the tracker loader's.
        {"names are cut at the last carriage return, short lines skipped",
         "/a\n\t\n\tab\rcd\r\n\tr\n/b\n", {{0, -1}}, {"ab\rcd", "r"}},
        {"a carriage return at position 0 stays", "/a\n\t\rx\n", {{0, -1}}, {"\rx"}},
        {"an empty line is skipped and does not end the segment", "/a\n\tx\n\n\ty\n/b\n\tz\n", {{0, -1}}, {"x", "y"}},
        {"a line without the tab is a name after its first character", "/a\n\tx\n yz\nq\n", {{3, -1}}, {"x", "yz"}},
        {"short lines before it do not count as the first line", "/a\n\t\nz\n\tx\n\ty\n", {{3, 4}}, {"x"}},
        {"fields stay part of the name, nothing is unescaped", "/a\n\tn%7C|<D>1\n\tn3|<D>1\n", {{3, -1}},
         {"n%7C|<D>1", "n3|<D>1"}},
        {"only lines that begin before the end follow the first", "/a\n\tx\n\ty\n\tz\n", {{3, 9}}, {"x", "y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::WriteFile(dir.File("dc.kxf"), row.content);
        FileRegistry registry;
        for (const auto& s : row.segments) {
            registry.startSegment(s.first);
            if (s.second >= 0) registry.closeSegment(s.second);
        }
        ASSERT_FALSE(registry.loadCahce(SymLinkItemInfo(dir.File("dc.kxf"))).IsError());
        EXPECT_TRUE(registry.OwnsCache());
        EXPECT_EQ(FileRegistry::GetCachedNames(), row.names);
    }

    // As a look-up sees it: a blank line inside the folder's lines hides
    // nothing, a name is matched with its fields and inner carriage return.
    zutest::WriteFile(dir.File("dc.kxf"), "/a\n\n\tn3|<D>1\n\tab\rcd\r\n/b\n\tz\n");
    // The segment starts at the folder's own line, so /a is passed over as the first line, while
    // /b ends the reading before z.
    FileRegistry registry;
    registry.startSegment(0);
    SymLinkItemInfo file(dir.File("dc.kxf"));
    EXPECT_EQ(registry.search("n3|<D>1", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_EQ(registry.search("ab\rcd", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    // A bare n3 is not found because the stored name is the whole text n3 plus its fields; z
    // belongs to the next folder.
    for (const char* absent : {"n3", "ab", "z"})
        EXPECT_EQ(registry.search(absent, true, file), EPathCacheResult::PATHCACHE_RESULT_NONE) << absent;
}

TEST(FileRegistry, CacheBelongsToOneRegistryAtATime)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("dc.kxf"), kExample);
    SymLinkItemInfo file(dir.File("dc.kxf"));
    FileRegistry a, b;
    a.startSegment(12);
    a.closeSegment(21);
    b.startSegment(21);
    // The first search loads the cache from a's segment and makes a its owner; the next one is
    // answered from the same names.
    EXPECT_EQ(a.search("x", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_EQ(a.search("z", true, file), EPathCacheResult::PATHCACHE_RESULT_NONE);
    EXPECT_TRUE(a.OwnsCache());
    // Asking through b replaces the cached names with those of b's segment, which takes ownership
    // away from a.
    EXPECT_EQ(b.search("z", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_TRUE(b.OwnsCache());
    EXPECT_FALSE(a.OwnsCache());
    // The cache is not reread while its owner asks: a name added to the file
    // later is not seen until another folder took the cache over.
    zutest::WriteFile(dir.File("dc.kxf"), std::string(kExample) + "\tz2\n");
    EXPECT_EQ(b.search("z2", true, file), EPathCacheResult::PATHCACHE_RESULT_NONE);
    // This search moves the cache to a, so the following one through b has to read the file again
    // and now meets z2. The segment of b is open, so it reaches the appended line.
    EXPECT_EQ(a.search("y", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_EQ(b.search("z2", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    {
        FileRegistry c;
        c.startSegment(12);
        EXPECT_EQ(c.search("x", true, file), EPathCacheResult::PATHCACHE_RESULT_SELF);
    }
    // A registry released while it owns the cache clears it.
    EXPECT_TRUE(FileRegistry::GetCachedNames().empty());
    // b lost the cache to c, and the release of c does not hand it back: b would have to load
    // again.
    EXPECT_FALSE(b.OwnsCache());
}

// A file that cannot be read makes search answer "found", so a caller cannot take a failed load
// for proof that a name is absent. Without an owner, the failed state is not reused for the next
// question.
TEST(FileRegistry, FailedLoadCountsAsFoundAndLeavesTheCacheWithoutOwner)
{
    zutest::CTempDir dir;
    zutest::CCaptureLog log;
    FileRegistry registry;
    registry.startSegment(0);
    EXPECT_EQ(registry.search("x", true, SymLinkItemInfo(dir.File("missing.kxf"))), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_TRUE(log.Writer().Contains("can't open input file '" + dir.File("missing.kxf") + "' (errno:2)"));
    EXPECT_TRUE(log.Writer().Contains("Unable load file list from DC:"));
    EXPECT_FALSE(registry.OwnsCache());
    // The next question loads again, now from a file that exists.
    zutest::WriteFile(dir.File("missing.kxf"), "/a\n\tx\n");
    // The file holds x but not y, so the answer "none" shows that the names were really loaded
    // this time and the earlier failure was not remembered.
    EXPECT_EQ(registry.search("y", true, SymLinkItemInfo(dir.File("missing.kxf"))), EPathCacheResult::PATHCACHE_RESULT_NONE);

    // A collect file cannot be searched: found, said once per process.
    log.Writer().Clear();
    EXPECT_EQ(registry.search("y", false, SymLinkItemInfo()), EPathCacheResult::PATHCACHE_RESULT_SELF);
    EXPECT_EQ(registry.search("y", false, SymLinkItemInfo()), EPathCacheResult::PATHCACHE_RESULT_SELF);
    std::vector<std::string> texts = log.Writer().Texts();
    // The count may be 0 as well as 1, since an earlier search in the same process may already
    // have used up the single message.
    EXPECT_LE(std::count(texts.begin(), texts.end(), "Search collect file for file name is not supported."), 1);
}

// Four threads keep taking the one cache from each other. Loading the names and looking one up
// must act as a single step, or a thread would be answered from another folder's names.
TEST(FileRegistryMT, ThreadsAskingThroughTheirOwnRegistriesGetTheirOwnAnswers)
{
    zutest::CTempDir dir;
    std::string content;
    const int kFolders = 4;
    std::vector<int64_t> starts;
    // A folder line and an item line take 4 bytes each, so the starts are 4, 12, 20 and 28. Each
    // segment is closed at the next folder's start, and the last one stays open.
    for (int f = 0; f < kFolders; ++f) {
        content += "/f" + std::to_string(f) + "\n";
        starts.push_back(static_cast<int64_t>(content.size()));
        content += "\tn" + std::to_string(f) + "\n";
    }
    zutest::WriteFile(dir.File("dc.kxf"), content);
    SymLinkItemInfo file(dir.File("dc.kxf"));
    std::vector<std::unique_ptr<FileRegistry>> registries;
    for (int f = 0; f < kFolders; ++f) {
        registries.emplace_back(new FileRegistry());
        registries.back()->startSegment(starts[f]);
        if (f + 1 < kFolders) registries.back()->closeSegment(starts[f + 1]);
    }
    // Each thread counts in its own element, so the counters need no lock; they are compared after
    // the joins.
    std::vector<int> wrong(kFolders, 0);
    std::vector<std::thread> threads;
    for (int f = 0; f < kFolders; ++f) {
        // The index f is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, f] {
            for (int i = 0; i < 200; ++i) {
                const std::string own = "n" + std::to_string(f), other = "n" + std::to_string((f + 1) % kFolders);
                if (registries[f]->search(own, true, file) != EPathCacheResult::PATHCACHE_RESULT_SELF) ++wrong[f];
                if (registries[f]->search(other, true, file) != EPathCacheResult::PATHCACHE_RESULT_NONE) ++wrong[f];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kFolders, 0));
}
