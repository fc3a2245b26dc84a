/*
 * Checks how an output cache remembers which objects were written and answers for them later.
 * Tests add objects with the byte range their lines take up in a file, then ask for paths. In
 * ranges mode the cache keeps ranges per directory and rereads those parts of the registered file
 * to find a name, so most tests first write a real file through LineFile and take the ranges from
 * it. Directories mode answers without any registered file. The last two tests look at the stored
 * ranges themselves, through packing and through the dump.
 */
#include "dirchange/Unix/OutputCachePrivate.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes the lines and keeps each line's range: its start and the position
// just after it.
struct LineFile {
    // Ranges are half open and count the line feed: for "/d" and "\tx" they are 0-3 and 3-6, so
    // neighbouring lines touch. The file is written once, after all ranges are known.
    LineFile(const std::string& path, const std::vector<std::string>& lines) : path(path)
    {
        std::string content;
        for (const std::string& line : lines) {
            uint64_t start = content.size();
            content += line + "\n";
            ranges.push_back(distance_t(start, content.size()));
        }
        zutest::WriteFile(path, content);
    }
    std::string path;
    std::vector<distance_t> ranges;
};

// The factory hands out a raw pointer; wrapping it at once makes the test its owner.
std::unique_ptr<OutputCache> NewCache(OutputCache_Mode mode) { return std::unique_ptr<OutputCache>(OutputCache::newOutputCache(mode)); }

} // namespace

TEST(OutputCache, RegisterFileRefusesIdsBelowMinusOne)
{
    zutest::CCaptureLog log;
    std::unique_ptr<OutputCache> cache = NewCache(OUTPUTCACHE_MODE_RANGES);
    EXPECT_EQ(cache->registerFile(-1, "a"), 0);
    EXPECT_EQ(cache->registerFile(0, "b"), 0);
    // -1 is the lowest id taken. A lower one is refused with -1 as the result and a log line, not
    // with an exception.
    EXPECT_EQ(cache->registerFile(-2, "c"), -1);
    EXPECT_TRUE(log.Writer().Contains("fileID must be >= -1"));
    EXPECT_FALSE(cache->isInCache(9, "/never", true, nullptr)); // a new, empty record
}

TEST(OutputCache, DirectoriesOnlyModeAnswersFilesByTheirDirectory)
{
    std::unique_ptr<OutputCache> cache = NewCache(OUTPUTCACHE_MODE_DIRECTORIES);
    // The call still reports success, yet the row "/only/files" below stays false: in this mode a
    // file leaves no trace of its parent either.
    EXPECT_EQ(cache->addObject(1, "/only/files/f", false, 0, 10), 0); // records nothing
    EXPECT_EQ(cache->addObject(1, "/dir", true, 10, 20), 0);
    EXPECT_EQ(cache->addObject(1, "/", true, 20, 22), 0);
    struct Row {
        const char* path;
        bool isDirectory;
        bool expected;
    };
    // A directory must have been added itself, while a file is true as soon as its parent was. So
    // "/dir/any" is found without ever being added, and "/dir/sub" is not, because being below
    // "/dir" does not count for a directory.
    const Row rows[] = {
        {"/dir", true, true},       {"/dir/any", false, true}, {"/only/files", true, false},
        {"/only/files/f", false, false}, {"/dir/sub", true, false}, {"/top", false, true}, // root added
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(cache->isInCache(1, row.path, row.isDirectory, nullptr), row.expected);
    }
    EXPECT_FALSE(cache->isInCache(2, "/dir", true, nullptr)); // another file id
}

TEST(OutputCache, DirChangeFileQuestionsRereadTheDirectoryRanges)
{
    zutest::CTempDir dir;
    // The lines start at 0, 3, 6, 18, 24, 26 and 29, and the file ends at 32. The range 0-32 given
    // to "/d" below therefore also holds "/e" and its item w, which must not leak into "/d".
    LineFile file(dir.File("dc.kxf"), {"/d", "\tx", "\ty%7Cz|<D>1", "\tq%25", "\t", "/e", "\tw"});
    const std::vector<distance_t>& r = file.ranges;
    struct Row {
        const char* path;
        bool isDirectory;
        bool expected;
    };
    const Row rows[] = {
        {"/d", true, true},
        {"/d/x", false, true},
        {"/d/q%", false, true},      // compared escaped
        {"/d/y|z", false, false},    // the line's fields are part of its name
        {"/d/w", false, false},      // behind the next folder line
        {"/e", true, false},         // only the parent of recorded files
        {"/e/w", false, true},
        {"/e/x", false, false},
        {"/f/x", false, false},
    };
    for (bool cached : {true, false}) {
        zutest::CScopedSettings settings;
        // With the setting at 0 the names are not kept between questions. Both rounds must give
        // the same answers, since the name cache may change the cost but not the result.
        if (!cached) settings.Set("FileSystemAgent", "nCacheNames", "0");
        std::unique_ptr<OutputCache> c = NewCache(OUTPUTCACHE_MODE_RANGES);
        ASSERT_EQ(c->registerFile(0, file.path), 0);
        c->addObject(0, "/d", true, r[0].start, r[0].end);
        // One range from the directory's own line over the rest of the file:
        // the own line is skipped, the next "/" line ends the range.
        c->addObject(0, "/d/x", false, r[0].start, r[6].end);
        c->addObject(0, "/e/w", false, r[6].start, r[6].end);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.path) + (cached ? " cached" : " uncached"));
            EXPECT_EQ(c->isInCache(0, row.path, row.isDirectory, nullptr), row.expected);
        }
    }
}

TEST(OutputCache, CollectFileLinesAreMatchedByTheirLastComponent)
{
    zutest::CTempDir dir;
    LineFile file(dir.File("c.kxf"), {"*?\?/c/n1|<SIZE>5", "*?\?/c/", "n2", "*?\?/c/n%7C3"});
    std::unique_ptr<OutputCache> cache = NewCache(OUTPUTCACHE_MODE_RANGES);
    cache->registerFile(3, file.path);
    // One object brings in the range of all four lines, so n2 and n|3 are found although only n1
    // was added. What counts is the text inside the range.
    cache->addObject(3, "/c/n1", false, file.ranges[0].start, file.ranges[3].end);
    EXPECT_TRUE(cache->isInCache(3, "/c/n1", false, nullptr));
    EXPECT_TRUE(cache->isInCache(3, "/c/n2", false, nullptr)); // a line without "/" is its own name
    EXPECT_TRUE(cache->isInCache(3, "/c/n|3", false, nullptr));
    EXPECT_FALSE(cache->isInCache(3, "/c/", false, nullptr));
    EXPECT_FALSE(cache->isInCache(3, "/c/c", false, nullptr));
}

TEST(OutputCache, NameCacheAnswersRepeatedQuestionsWithoutReadingTheFile)
{
    zutest::CTempDir dir;
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached);
        zutest::CScopedSettings settings;
        if (!cached) settings.Set("FileSystemAgent", "nCacheNames", "0");
        // Written anew in each round, because the round deletes the file halfway.
        LineFile file(dir.File("dc.kxf"), {"/d", "\tx", "/e", "\tw"});
        std::unique_ptr<OutputCache> cache = NewCache(OUTPUTCACHE_MODE_RANGES);
        cache->registerFile(0, file.path);
        cache->addObject(0, "/d/x", false, file.ranges[1].start, file.ranges[1].end);
        cache->addObject(0, "/e/w", false, file.ranges[3].start, file.ranges[3].end);
        // This first question reads the file and, when names are cached, leaves the set of "/d"
        // behind for the question after the removal.
        EXPECT_TRUE(cache->isInCache(0, "/d/x", false, nullptr));
        ASSERT_FALSE(FXFile::RemoveFile(file.path).IsError());
        // With the cache the set of /d answers; without it the reread fails.
        EXPECT_EQ(cache->isInCache(0, "/d/x", false, nullptr), cached);
        EXPECT_FALSE(cache->isInCache(0, "/d/absent", false, nullptr));
        // Another directory replaces the set: its reread fails either way.
        zutest::CCaptureLog log;
        EXPECT_FALSE(cache->isInCache(0, "/e/w", false, nullptr));
        EXPECT_TRUE(log.Writer().Contains("can't open input file '" + file.path + "' to search for 'w'"));
    }
}

TEST(OutputCache, PackMergesOnlyRangesThatTouch)
{
    PathInfo info;
    FileInfo file(1, true);
    file.addOffset(info, 20, 30);
    file.addOffset(info, 0, 10);
    file.addOffset(info, 10, 20);
    file.addOffset(info, 25, 40); // overlaps 20-30 without touching it
    EXPECT_FALSE(info.m_packed);
    EXPECT_EQ(info.dumpRange(), "20-30,0-10,10-20,25-40");
    // Sorted by start, 0-10, 10-20 and 20-30 join because each end equals the next start. 25 is
    // not equal to 30, so 25-40 stays a range of its own.
    info.pack();
    EXPECT_EQ(info.dumpRange(), "0-30,25-40");

    // More than 1,024 ranges since the last pack are packed at once.
    PathInfo many;
    for (uint64_t i = 0; i < 1024; ++i) file.addOffset(many, i, i + 1);
    EXPECT_EQ(many.m_ranges.size(), 1024u);
    // This is range number 1,025. It triggers the pack inside addOffset, and as all the ranges
    // touch, a single one is left.
    file.addOffset(many, 1024, 1025);
    EXPECT_TRUE(many.m_packed);
    EXPECT_EQ(many.dumpRange(), "0-1025");
    EXPECT_EQ(many.m_packedCount, 1u);
}

TEST(OutputCache, DumpListsEveryNodeWithItsRanges)
{
    std::unique_ptr<OutputCache> cache = NewCache(OUTPUTCACHE_MODE_RANGES);
    cache->addObject(4, "/a", true, 0, 3);
    // The range of a file goes to its parent's node: "/a" ends up with 0-3 of its own and 3-6 of
    // f. The dump shows them unmerged, so dumping does not pack.
    cache->addObject(4, "/a/f", false, 3, 6);
    cache->addObject(4, "/a/b/g", false, 9, 12);
    zutest::CCaptureLog log;
    cache->dump(4);
    std::vector<std::string> texts = log.Writer().Texts();
    // An assertion that stops the test, since the lines below index into texts.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "DUMP for file id 4");
    // The root and the nodes below, pre-order, then the count of nodes.
    const char* tails[] = {" |-- / []", " |==|== a as directory [0-3,3-6]", " |==|==|== b [9-12]"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i + 1]);
        // Each node line also holds an address that differs from run to run, so only its fixed
        // parts are compared.
        EXPECT_NE(texts[i + 1].find(" file:4:: 0x"), std::string::npos);
        EXPECT_NE(texts[i + 1].find(tails[i]), std::string::npos);
    }
    EXPECT_EQ(texts[4], "file:4: 2 items");
}
