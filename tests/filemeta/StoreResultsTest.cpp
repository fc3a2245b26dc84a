// The stand-in results store that the folder-time merge hands its lines to:
// a line it answers with success reads back whole, and what one it fails
// leaves is a torn line that readers pass over, whatever the C library's
// writes answered, wherever the put was killed and whoever else appends.
#include "jobresults/StoreResults.h"

#include "CLibraryFault.h"
#include "foundation/RegularFile.h"
#include "testing/FileSizeLimit.h"
#include "testing/JobResultsTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// The lines a reader takes from the text, torn ones passed over.
std::vector<std::string> WholeLines(const std::string& text)
{
    std::vector<std::string> whole;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        const bool ended = eol != std::string::npos;
        if (!ended) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        if (!FXRegularFile::IsTornLine(line, ended)) whole.push_back(line);
        at = eol + 1;
    }
    return whole;
}

// A full disk as the kernel makes it on the restore results file: the
// first write takes its first bytes, every later one fails.
zutest::SCLibraryFault FullDisk(const std::string& out)
{
    zutest::SCLibraryFault f;
    f.pathPart = out;
    f.count = 0;
    f.error = ENOSPC;
    f.shortCalls = 1;
    f.shortTo = 3;
    return f;
}

// A restore results file of its own in a new folder, for one run of a test.
struct SRestoreResults {
    SRestoreResults() { results.Directory(dir.Path()).RestoreResultsFile(out); }
    zutest::CScopedJobResults results;
    zutest::CTempDir dir;
    const std::string out = dir.File("restore.out");
};

TEST(StoreResultsLines, ALineAnsweredAsWrittenReadsBackWholeWhateverTheWritesAnswer)
{
    zutest::CCaptureLog quiet(-1);
    struct SCase {
        const char* what;
        int count, error, shortCalls;
        size_t shortTo;
        int answer;           // of the put under the fault
        std::string expected; // the file after it and one more put
    };
    // A torn part stays, ended by the mark and a line end that the next
    // write puts first.
    const SCase cases[] = {
        {"one short write", 1, EIO, 1, 3, 0, "first\nsec\0\nsecond\nthird\n"s},
        {"every write short", 0, EIO, 100, 2, 5, "first\nse\0\nse\0\nthird\n"s},
        {"a short write, then the rest fails", 0, EIO, 1, 3, 5, "first\nsec\0\nthird\n"s},
        {"two short writes, then the rest fails", 0, ENOSPC, 2, 2, 5, "first\nse\0\nthird\n"s},
        {"a write that writes nothing", 1, EIO, 1, 0, 5, "first\nthird\n"s},
        {"a failed write", 1, ENOSPC, 0, 0, 5, "first\nthird\n"s},
    };
    int n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        zutest::CScopedJobResults results;
        zutest::CTempDir dir;
        const std::string out = dir.File("restore.out." + std::to_string(++n));
        results.Directory(dir.Path()).RestoreResultsFile(out);
        StoreResults store(1, 77, false, nullptr);
        ASSERT_EQ(0, store.putLine("first", true));
        int hits = 0;
        {
            zutest::SCLibraryFault f;
            f.call = zutest::ECLibraryCall::Write;
            f.pathPart = out;
            f.count = c.count;
            f.error = c.error;
            f.shortCalls = c.shortCalls;
            f.shortTo = c.shortTo;
            zutest::CScopedCLibraryFault fault(f);
            EXPECT_EQ(c.answer, store.putLine("second", true));
            hits = fault.Hits();
        }
        EXPECT_GE(hits, 1);
        EXPECT_EQ(0, store.putLine("third", true));
        const std::string text = zutest::ReadFile(out);
        EXPECT_EQ(c.expected, text);
        const std::vector<std::string> answered{"first", "second", "third"}, failed{"first", "third"};
        EXPECT_EQ(c.answer == 0 ? answered : failed, WholeLines(text));
    }
}

// A put cut short on a full disk and killed at each call it makes on the
// file, on entry and on exit: the line before it, the retry's line and the
// one after read back whole, and nothing of the killed put reads as a line.
TEST(StoreResultsLines, APutKilledAnywhereOnAFullDiskLeavesEveryLineWhole)
{
    zutest::CCaptureLog quiet(-1);
    bool lastPointPassed = false;
    for (int point = 1; point <= 60 && !lastPointPassed; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        SRestoreResults fresh;
        const std::string& out = fresh.out;
        {
            StoreResults store(1, 77, false, nullptr);
            ASSERT_EQ(0, store.putLine("first", true));
        }
        const pid_t child = fork();
        if (child == 0) {
            StoreResults store(1, 77, false, nullptr);
            zutest::CScopedCLibraryFault fault(FullDisk(out));
            zutest::CScopedCLibraryStep kill(out, point, [] { raise(SIGKILL); });
            _exit(store.putLine("second", true));
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 5)) << status;
        lastPointPassed = !killed;
        StoreResults store(1, 77, false, nullptr);
        EXPECT_EQ(0, store.putLine("second", true));
        EXPECT_EQ(0, store.putLine("third", true));
        EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), WholeLines(zutest::ReadFile(out)));
    }
    EXPECT_TRUE(lastPointPassed);
}

// Another store of the job appends to the same file at each call of a put
// cut short on a full disk: its line, answered as written, stays whole, and
// so do the lines around it.
TEST(StoreResultsLines, AnotherWriterBesideATornPutLosesNoLine)
{
    zutest::CCaptureLog quiet(-1);
    bool lastPointPassed = false;
    for (int point = 1; point <= 60 && !lastPointPassed; ++point) {
        SCOPED_TRACE("the other writer at point " + std::to_string(point));
        SRestoreResults fresh;
        const std::string& out = fresh.out;
        StoreResults store(1, 77, false, nullptr);
        StoreResults other(1, 77, false, nullptr);
        ASSERT_EQ(0, store.putLine("first", true));
        int answer = 0;
        {
            zutest::CScopedCLibraryFault fault(FullDisk(out));
            zutest::CScopedCLibraryStep beside(out, point, [&] { EXPECT_EQ(0, other.putLine("other", true)); });
            answer = store.putLine("second", true);
            lastPointPassed = !beside.Ran();
        }
        if (lastPointPassed) ASSERT_EQ(0, other.putLine("other", true));
        EXPECT_EQ(5, answer);
        EXPECT_EQ(0, store.putLine("second", true));
        EXPECT_EQ(0, store.putLine("third", true));
        std::vector<std::string> lines = WholeLines(zutest::ReadFile(out));
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ((std::vector<std::string>{"first", "other", "second", "third"}), lines);
    }
    EXPECT_TRUE(lastPointPassed);
}

// Another writer, killed while it wrote a line, leaves its torn part at each
// call of a put: the put's line reads back whole all the same, written again
// when the torn part landed between its look at the end of the file and its
// write (the two then read as one line that is neither's).
TEST(StoreResultsLines, ATornPartOfAnotherWriterAtAnyCallOfAPutLeavesItsLineWhole)
{
    bool lastPointPassed = false, writtenAgain = false;
    for (int point = 1; point <= 30 && !lastPointPassed; ++point) {
        SCOPED_TRACE("the torn part at point " + std::to_string(point));
        SRestoreResults fresh;
        const std::string& out = fresh.out;
        StoreResults store(1, 77, false, nullptr);
        ASSERT_EQ(0, store.putLine("first", true));
        {
            zutest::CScopedCLibraryStep beside(out, point, [&] {
                const int fd = open(out.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(3, write(fd, "oth", 3));
                close(fd);
            });
            EXPECT_EQ(0, store.putLine("second", true));
            lastPointPassed = !beside.Ran();
        }
        EXPECT_EQ(0, store.putLine("third", true));
        std::vector<std::string> lines = WholeLines(zutest::ReadFile(out));
        const auto glued = std::find(lines.begin(), lines.end(), "othsecond");
        if (glued != lines.end()) {
            writtenAgain = true;
            lines.erase(glued);
        }
        EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), lines);
    }
    EXPECT_TRUE(lastPointPassed);
    EXPECT_TRUE(writtenAgain);
}

// An append of two lines whose write is cut short after the first, while
// another writer's torn part lands before it at any call: the first line,
// glued behind that part, is not taken as written, and both read back whole
// (besides the glued line).
TEST(StoreResultsLines, AShortWriteBehindAnotherWritersTornPartKeepsEveryLine)
{
    bool lastPointPassed = false;
    for (int point = 1; point <= 20 && !lastPointPassed; ++point) {
        SCOPED_TRACE("the torn part at point " + std::to_string(point));
        zutest::CTempDir dir;
        const std::string path = dir.File("appended.out");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, FXRegularFile::AppendWhole(fd, "first\n", 6, nullptr));
        {
            zutest::SCLibraryFault cut;
            cut.call = zutest::ECLibraryCall::Write;
            cut.pathPart = "appended.out";
            cut.shortCalls = 1;
            cut.shortTo = 2;
            zutest::CScopedCLibraryFault shortWrite(cut);
            zutest::CScopedCLibraryStep beside("appended.out", point, [&] {
                const int other = open(path.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(other, 0);
                EXPECT_EQ(3, write(other, "oth", 3));
                close(other);
            });
            bool torn = false;
            EXPECT_EQ(0, FXRegularFile::AppendWhole(fd, "a\nb\n", 4, &torn));
            lastPointPassed = !beside.Ran();
        }
        close(fd);
        std::vector<std::string> lines = WholeLines(zutest::ReadFile(path));
        // The torn part with the line written again behind it stands as one
        // line of neither writer's (the two calls of a look and a write).
        for (const char* glued : {"otha", "othb"}) lines.erase(std::remove(lines.begin(), lines.end(), glued), lines.end());
        EXPECT_EQ((std::vector<std::string>{"first", "a", "b"}), lines);
    }
    EXPECT_TRUE(lastPointPassed);
}

// Between two puts of one store (whose second makes no look at the end of
// the file when the file is as long as its first left it) another writer
// appends whole lines, or leaves a torn part, or both: the second put ends
// the torn part first, and every line reads back whole.
TEST(StoreResultsLines, WhatAnotherWriterLeavesBetweenTwoPutsIsNeverGluedToTheNext)
{
    struct SCase {
        const char* what;
        std::string between, expected;
    };
    const SCase cases[] = {
        {"nothing", "", "first\nsecond\nthird\n"},
        {"a whole line", "other\n", "first\nother\nsecond\nthird\n"},
        {"two whole lines", "other\nmore\n", "first\nother\nmore\nsecond\nthird\n"},
        {"a torn part", "oth", "first\noth\0\nsecond\nthird\n"s},
        {"a whole line and a torn part", "other\nmo", "first\nother\nmo\0\nsecond\nthird\n"s},
        {"a torn part ended already", "oth\0\n"s, "first\noth\0\nsecond\nthird\n"s},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SRestoreResults fresh;
        StoreResults store(1, 77, false, nullptr);
        ASSERT_EQ(0, store.putLine("first", true));
        const int fd = open(fresh.out.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(c.between.size()), write(fd, c.between.data(), c.between.size()));
        close(fd);
        EXPECT_EQ(0, store.putLine("second", true));
        EXPECT_EQ(0, store.putLine("third", true));
        EXPECT_EQ(c.expected, zutest::ReadFile(fresh.out));
    }
}

// Each lseek of a put failed in turn, after a line of the store's own (no
// look before the write) or after another writer's line: a put that cannot
// tell where its line landed fails, and no line reads back twice or is
// lost. Before, the put after the store's own line wrote its line again and
// answered 0.
TEST(StoreResultsLines, APutThatCannotTellWhereItsLineLandedFailsAndWritesItOnce)
{
    zutest::CCaptureLog quiet(-1);
    for (const bool other : {false, true}) {
        int failed = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(other ? "after another writer's line" : "after the store's own line") +
                         ", lseek " + std::to_string(nth) + " failed");
            ASSERT_LT(nth, 10);
            SRestoreResults fresh;
            StoreResults store(1, 77, false, nullptr);
            ASSERT_EQ(0, store.putLine("first", true));
            if (other) {
                const int fd = open(fresh.out.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(6, write(fd, "other\n", 6));
                close(fd);
            }
            int answer = 0, hits = 0;
            {
                zutest::SCLibraryFault f;
                f.call = zutest::ECLibraryCall::Lseek;
                f.pathPart = fresh.out;
                f.nth = nth;
                f.error = EOVERFLOW;
                zutest::CScopedCLibraryFault fault(f);
                answer = store.putLine("second", true);
                hits = fault.Hits();
            }
            if (hits == 0) {
                EXPECT_EQ(0, answer);
                break;
            }
            if (answer != 0) ++failed;
            EXPECT_EQ(0, store.putLine("third", true));
            std::vector<std::string> expected{"first", "second", "third"};
            if (other) expected.insert(expected.begin() + 1, "other");
            EXPECT_EQ(expected, WholeLines(zutest::ReadFile(fresh.out))) << "answered " << answer;
        }
        EXPECT_GE(failed, 1);
    }
}

// One restore results file of the store's, the log's errors captured.
class StoreResultsFile : public ::testing::Test {
protected:
    void SetUp() override { m_results.Directory(m_dir.Path()).RestoreResultsFile(m_out); }

    zutest::CCaptureLog m_log{-1};
    zutest::CScopedJobResults m_results;
    zutest::CTempDir m_dir;
    const std::string m_out = m_dir.File("restore.out");
    StoreResults m_store{1, 77, false, nullptr};
};

// A torn part that a failed put leaves is told in the log.
TEST_F(StoreResultsFile, ATornPartLeftIsLogged)
{
    zutest::CScopedCLibraryFault fault(FullDisk(m_out));
    EXPECT_EQ(5, m_store.putLine("second", true));
    EXPECT_TRUE(m_log.Writer().Contains("A torn line stays in the restore results file [" + m_out +
                                        "]: readers pass over it"));
}

// A full disk as the kernel makes it: the line's first bytes fit, the rest
// fails with EFBIG.
TEST_F(StoreResultsFile, ALineThatDoesNotFitLeavesATornLine)
{
    ASSERT_EQ(0, m_store.putLine("first", true));
    {
        CScopedFileSizeLimit limit(10);
        EXPECT_EQ(5, m_store.putLine("a line longer than the room left", true));
    }
    EXPECT_EQ(0, m_store.putLine("third", true));
    EXPECT_EQ("first\na li\0\nthird\n"s, zutest::ReadFile(m_out));
}

// A line the file cannot carry as it is: it would read back split, or torn.
TEST_F(StoreResultsFile, ALineWithALineEndOrTheTornMarkIsRefused)
{
    EXPECT_EQ(87, m_store.putLine("two\nlines", true));
    EXPECT_EQ(87, m_store.putLine("torn\0"s, true));
    EXPECT_EQ(0, m_store.putLine("one", true));
    EXPECT_EQ("one\n", zutest::ReadFile(m_out));
}

} // namespace
