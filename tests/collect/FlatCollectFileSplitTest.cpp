/*
 * Splits small collect files and compares the parts, the list of part infos and the range of
 * numbers used. The first part stays under the collect file's own name and number; the further
 * parts take their names from the callback and their numbers from the second number given. The
 * callback also weighs lines, refuses lines or cuts and can force a split, so a test steers the
 * run through its public fields. Run fills the list and the range by reference, and they are
 * checked after it returns.
 */
#include "collect/FlatCollectFileSplit.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sys/stat.h>

namespace {

// Weighs a line by the number after its last "|" (a flat collect line's
// size); parts are named part<N>.kxf in the test folder.
class CTestCallback : public IFlatCollectFileSplitCallback {
public:
    explicit CTestCallback(const std::string& dir) : m_dir(dir) {}

    std::string GetSplitFileName(int collectNumber) override
    {
        return m_partFolder.empty() ? m_dir + "/part" + std::to_string(collectNumber) + ".kxf" : m_partFolder;
    }
    long long GetLineDataSize(const char* line) override
    {
        const char* bar = strrchr(line, '|');
        return bar == nullptr ? 0 : atoll(bar + 1);
    }
    // Judges the line last passed to AcceptLine, so it depends on the splitter asking AcceptLine
    // about a line before it asks whether to cut in front of it. With "5" in the set, the cut due
    // there is refused and comes before "6".
    int CanSplitHere() override { return m_noCutBefore.count(m_lastSeen) != 0 ? 0 : 1; }
    void OnNewSplitFile() override { ++m_newFiles; }
    bool AcceptLine(const std::string& line) override
    {
        m_lastSeen = line;
        return m_refused.count(line) == 0;
    }
    void OnLineWritten(const std::string&) override { ++m_written; }
    int ForceSplit() override { return m_force; }

    std::string m_dir;
    std::string m_partFolder; // when set, every new part gets this path
    std::set<std::string> m_noCutBefore;
    std::set<std::string> m_refused;
    std::string m_lastSeen;
    int m_force = 0;
    int m_newFiles = 0;
    int m_written = 0;
};

struct SPart {
    int number;
    long long dataSize;
    long long lineCount;
    std::string content;
};

} // namespace

TEST(FlatCollectFileSplit, CutsByLineCountOrByDataSize)
{
    // The number of parts aimed at is count * factor, and the lines per part are rounded up: ten
    // lines for three parts give 4, 4 and 2. Flag 2 asks for a cut by data size.
    struct Row {
        const char* name;
        std::string input;
        int count;
        int factor;
        long flags;
        std::set<std::string> noCutBefore;
        std::set<std::string> refused;
        std::vector<SPart> parts; // the first is the collect file itself
    };
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const std::string tens = "c|10\nd|10\ne|10\nf|10\ng|10\nh|10\ni|10\nj|10\n";
    // By size, the limit is the total divided by the parts. Sizes 60, 30, 20, 40 and 50 make 200,
    // so 100 for each of two parts: 60 + 30 fits, 20 more would pass it, and a third part results
    // although two were asked for. A first line of 500 against a limit of 580 / 5 = 116 stands
    // alone. With eight sized lines of ten the cut falls back to line counts, with nine it does
    // not. A refused line opens no part but counts in the current one, hence 4 lines before "5".
    const std::vector<Row> rows = {
        {"ten lines into three", ten, 1, 3, 0, {}, {},
         {{7, 0, 4, "1\n2\n3\n4\n"}, {20, 0, 4, "5\n6\n7\n8\n"}, {21, 0, 2, "9\n10\n"}}},
        {"an unterminated last line is kept", "a\nb\nc", 2, 1, 0, {}, {}, {{7, 0, 2, "a\nb\n"}, {20, 0, 1, "c\n"}}},
        {"a refused cut moves to the next line", ten, 1, 3, 0, {"5"}, {},
         {{7, 0, 5, "1\n2\n3\n4\n5\n"}, {20, 0, 4, "6\n7\n8\n9\n"}, {21, 0, 1, "10\n"}}},
        {"blank and refused lines count but are not written", "1\n\n3\n4\n5\n6\n", 1, 2, 0, {}, {"4"},
         {{7, 0, 4, "1\n3\n"}, {20, 0, 2, "5\n6\n"}}},
        {"sizes: a part stays below the size per part", "a|60\nb|30\nc|20\nd|40\ne|50\n", 1, 2, 2, {}, {},
         {{7, 90, 2, "a|60\nb|30\n"}, {20, 60, 2, "c|20\nd|40\n"}, {21, 50, 1, "e|50\n"}}},
        {"sizes: a big first line fills a part alone", "a|500\nb|0\n" + tens, 1, 5, 2, {}, {},
         {{7, 500, 1, "a|500\n"}, {20, 80, 9, "b|0\n" + tens}}},
        {"sizes ignored with eight sized lines of ten", "a|9\nb|9\nc|9\nd|9\ne|9\nf|9\ng|9\nh|9\ni\nj\n", 1, 2, 2, {}, {},
         {{7, 45, 5, "a|9\nb|9\nc|9\nd|9\ne|9\n"}, {20, 27, 5, "f|9\ng|9\nh|9\ni\nj\n"}}},
        {"sizes used with nine sized lines of ten", "a|90\nb|9\nc|9\nd|9\ne|9\nf|9\ng|9\nh|9\ni|9\nj\n", 1, 2, 2, {}, {},
         {{7, 90, 1, "a|90\n"}, {20, 72, 9, "b|9\nc|9\nd|9\ne|9\nf|9\ng|9\nh|9\ni|9\nj\n"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        const std::string path = dir.File("NumColTot7.kxf");
        zutest::WriteFile(path, row.input);
        CTestCallback callback(dir.Path());
        callback.m_noCutBefore = row.noCutBefore;
        callback.m_refused = row.refused;
        std::pair<int, int> range(-1, -1);
        std::list<SplitFileInfo> files;
        FlatCollectFileSplit split(path, 7, 20, row.factor, range, files, &callback, row.flags);
        ASSERT_FALSE(split.Run(row.count).IsError());

        ASSERT_EQ(files.size(), row.parts.size());
        std::list<SplitFileInfo>::const_iterator it = files.begin();
        for (size_t i = 0; i < row.parts.size(); ++i, ++it) {
            SCOPED_TRACE(i);
            const SPart& want = row.parts[i];
            EXPECT_EQ(it->m_collectNumber, want.number);
            EXPECT_EQ(it->m_dataSize, want.dataSize);
            EXPECT_EQ(it->m_lineCount, want.lineCount);
            EXPECT_EQ(zutest::ReadFile(i == 0 ? path : callback.GetSplitFileName(want.number)), want.content);
        }
        // The range covers only the new parts, without the collect file's own number: three parts
        // give 20 to 21.
        EXPECT_EQ(range, std::make_pair(20, 18 + static_cast<int>(row.parts.size())));
        // The first part is announced to the callback too.
        EXPECT_EQ(callback.m_newFiles, static_cast<int>(row.parts.size()));
        EXPECT_FALSE(FXFile::Exists(path + "_temp"));
    }
}

TEST(FlatCollectFileSplit, LeavesSmallFilesAlone)
{
    struct Row {
        const char* name;
        std::string input;
        int force;
        size_t parts;
    };
    // Two lines are too few for the three parts asked for, unless the callback forces the split;
    // then rounding up gives one line per part and two parts. Not even force splits a file of one
    // line or none.
    const Row rows[] = {
        {"empty", "", 1, 0},
        {"one line", "only\n", 1, 0},
        {"too small", "a\nb\n", 0, 0},
        {"too small but forced", "a\nb\n", 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        const std::string path = dir.File("c.kxf");
        zutest::WriteFile(path, row.input);
        CTestCallback callback(dir.Path());
        callback.m_force = row.force;
        // Starts with values other than zero, so the check for 0 and 0 proves that Run clears the
        // range when it does not split.
        std::pair<int, int> range(5, 5);
        std::list<SplitFileInfo> files;
        FlatCollectFileSplit split(path, 1, 2, 3, range, files, &callback, 0);
        ASSERT_FALSE(split.Run(1).IsError());
        EXPECT_EQ(files.size(), row.parts);
        if (row.parts == 0) {
            EXPECT_EQ(range, std::make_pair(0, 0));
            EXPECT_EQ(zutest::ReadFile(path), row.input);
        } else {
            EXPECT_EQ(zutest::ReadFile(path), "a\n");
            EXPECT_EQ(zutest::ReadFile(dir.File("part2.kxf")), "b\n");
        }
    }
}

TEST(FlatCollectFileSplit, RefusesBadRequests)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("c.kxf");
    zutest::WriteFile(path, "a\nb\nc\n");
    CTestCallback callback(dir.Path());
    std::pair<int, int> range;
    std::list<SplitFileInfo> files;

    FlatCollectFileSplit noCallback(path, 1, 2, 1, range, files, nullptr, 0);
    CZuError e = noCallback.Run(2);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EINVAL));
    EXPECT_EQ(e.GetMessage(), "callback function is not set");

    // Either count would make the number of parts zero or negative, which cannot serve as a
    // divisor.
    for (int count : {0, -1}) {
        SCOPED_TRACE(count);
        FlatCollectFileSplit zeroParts(path, 1, 2, 3, range, files, &callback, 0);
        EXPECT_TRUE(FXErrorUtil::IsWin32(zeroParts.Run(count), 87));
    }
    FlatCollectFileSplit missing(dir.File("none.kxf"), 1, 2, 1, range, files, &callback, 0);
    e = missing.Run(2);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_EQ(e.GetDetails()->frames[1].message, "Can't open collect file [" + dir.File("none.kxf") + "]");
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(zutest::ReadFile(path), "a\nb\nc\n");
}

TEST(FlatCollectFileSplit, FailedPartPutsTheSourceBack)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("c.kxf");
    const std::string input = "1\n2\n3\n4\n";
    zutest::WriteFile(path, input);
    CTestCallback callback(dir.Path());
    // The folder does not exist, so the first part is written and opening the second one fails.
    // That is the moment when the source has already been replaced and must be restored.
    callback.m_partFolder = dir.File("missing/part.kxf");
    std::pair<int, int> range;
    std::list<SplitFileInfo> files;
    FlatCollectFileSplit split(path, 3, 9, 2, range, files, &callback, 0);
    CZuError e = split.Run(1);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_EQ(e.GetMessage(), "Can't open file [" + dir.File("missing/part.kxf") + "] for writing");
    EXPECT_EQ(zutest::ReadFile(path), input);
    EXPECT_FALSE(FXFile::Exists(path + "_temp"));
    // The list still describes the first part and the range still names number 9, although the
    // source is whole again. After an error a caller must go by the returned error and not by
    // these two.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().m_collectNumber, 3);
    EXPECT_EQ(files.front().m_lineCount, 2);
    EXPECT_EQ(range, std::make_pair(9, 9));
}

TEST(FlatCollectFileSplit, SortsBeforeSplittingOnRequest)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("c.kxf");
    // The last line has no line feed and sorts to the front, so the sort has to end it or "a" and
    // "b" would join.
    zutest::WriteFile(path, "d\nb\nc\na");
    CTestCallback callback(dir.Path());
    std::pair<int, int> range;
    std::list<SplitFileInfo> files;
    FlatCollectFileSplit split(path, 1, 2, 1, range, files, &callback, FlatCollectFileSplit::kSortFirst);
    ASSERT_FALSE(split.Run(2).IsError());
    EXPECT_EQ(zutest::ReadFile(path), "a\nb\n");
    EXPECT_EQ(zutest::ReadFile(dir.File("part2.kxf")), "c\nd\n");
    struct stat st;
    // The work folder is left in place after the sort.
    EXPECT_EQ(stat(dir.File("tmp_sort").c_str(), &st), 0);

    // A work folder that cannot be used only costs the order: the file is
    // split unsorted.
    zutest::CTempDir blocked;
    const std::string other = blocked.File("c.kxf");
    zutest::WriteFile(other, "d\nb\nc\na\n");
    // A plain file under the work folder's name keeps the folder from being created.
    zutest::WriteFile(blocked.File("tmp_sort"), "a file, not a folder");
    zutest::CCaptureLog log;
    CTestCallback callback2(blocked.Path());
    FlatCollectFileSplit unsorted(other, 1, 2, 1, range, files, &callback2, FlatCollectFileSplit::kSortFirst);
    ASSERT_FALSE(unsorted.Run(2).IsError());
    EXPECT_EQ(zutest::ReadFile(other), "d\nb\n");
    // The failed sort is told only through the log, as Run itself reports success.
    EXPECT_FALSE(log.Writer().Lines().empty());
    EXPECT_EQ(log.Writer().Lines().front().level, -1);
}
