/*
 * Sorts small generated files and compares the result byte by byte with std::sort or a fixed text.
 * A sorter takes its input, output name, work folder and memory limit in init, and sort then does
 * the work, so init has to come first. The limit decides whether lines stay in memory or pass
 * through sorted runs that are merged, which the tests read back through GetRunCount. Folder
 * listings after a sort show whether run files were left behind.
 */
#include "foundation/ZuBatchSort.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// readdir promises no order, so the names are sorted to compare with a literal list. A folder that
// cannot be opened gives the same result as an empty one.
std::vector<std::string> FolderEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Lines with repeats, blanks, bytes above 0x7F and prefixes of one another.
std::vector<std::string> MixedLines(int count)
{
    std::vector<std::string> lines;
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // v stays within 0..499, so 3000 lines are bound to hold repeats.
        unsigned v = (seed >> 8) % 500;
        std::string line = "/d" + std::to_string(v % 37) + "/f" + std::to_string(v);
        if (v % 50 == 0) line.clear();
        if (v % 41 == 0) line += "\xC3\xA9";
        // Leaves a prefix of other lines: v = 43 builds "/d6/f43", seven bytes, and keeps "/d6".
        if (v % 43 == 0) line = line.substr(0, line.size() / 2);
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

} // namespace

TEST(ZuBatchSort, SortsInMemoryAndThroughMergedRuns)
{
    struct Row {
        const char* name;
        long memoryLimit;
        bool manyRuns;
    };
    const Row rows[] = {{"in memory", 0, false}, {"several merge passes", 200, true}};
    std::vector<std::string> lines = MixedLines(3000);
    std::string input = Joined(lines);
    input.pop_back(); // the last line has no line feed and must survive
    std::vector<std::string> expected = lines;
    // std::string compares bytes as unsigned, so 0xC3 sorts after ASCII and the sorter must agree.
    std::sort(expected.begin(), expected.end());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        zutest::WriteFile(dir.File("in.kxf"), input);
        ASSERT_EQ(mkdir(dir.File("work").c_str(), 0755), 0);
        ZuBatchSort sorter;
        ASSERT_FALSE(sorter.init(dir.File("in.kxf"), "out", dir.File("work"), 0, 1, 1, row.memoryLimit).IsError());
        ASSERT_FALSE(sorter.sort().IsError());
        EXPECT_EQ(zutest::ReadFile(dir.File("work/out")), Joined(expected));
        EXPECT_EQ(zutest::ReadFile(dir.File("in.kxf")), input);
        // More runs than one merge may take at once force a further merge pass.
        if (row.manyRuns)
            EXPECT_GT(sorter.GetRunCount(), ZuBatchSort::kMaxMergeFanIn);
        else
            EXPECT_EQ(sorter.GetRunCount(), 0u);
        EXPECT_EQ(FolderEntries(dir.File("work")), std::vector<std::string>{"out"});
    }
}

TEST(ZuBatchSort, UniqueDropsRepeatsAcrossRuns)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("in"), "b\na\nb\nc\na\nb\n");
    ZuBatchSort sorter;
    ASSERT_FALSE(sorter.init(dir.File("in"), "out", dir.Path(), 1, 0, 0, 20).IsError());
    ASSERT_FALSE(sorter.sort().IsError());
    // The input is 12 bytes and the limit 20, yet several runs are expected, so the limit covers
    // more than the text.
    EXPECT_GT(sorter.GetRunCount(), 1u);
    EXPECT_EQ(zutest::ReadFile(dir.File("out")), "a\nb\nc\n");
}

TEST(ZuBatchSort, FailuresLeaveNoOutputBehind)
{
    zutest::CTempDir dir;
    ZuBatchSort unready;
    EXPECT_TRUE(FXErrorUtil::IsWin32(unready.sort(), 6));
    EXPECT_TRUE(FXErrorUtil::IsWin32(unready.init("", "out", dir.Path(), 0, 1, 1, 0), 87));

    ZuBatchSort missingInput;
    // init does not look for the input; its absence shows up in sort.
    ASSERT_FALSE(missingInput.init(dir.File("none"), "out", dir.Path(), 0, 1, 1, 0).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missingInput.sort(), ENOENT));

    zutest::WriteFile(dir.File("in"), "b\na\n");
    ZuBatchSort missingFolder;
    ASSERT_FALSE(missingFolder.init(dir.File("in"), "out", dir.File("nowhere"), 0, 1, 1, 0).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missingFolder.sort(), ENOENT));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"in"});
}
