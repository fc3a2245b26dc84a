// The stand-in results store that the folder-time merge hands its lines to:
// a line it answers with success stands whole, and one it fails leaves
// nothing of itself, whatever the C library's writes answered.
#include "jobresults/StoreResults.h"

#include "CLibraryFault.h"
#include "testing/FileSizeLimit.h"
#include "testing/JobResultsTesting.h"
#include "testing/SystemCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(StoreResultsLines, ALineStandsWholeOrNotAtAllWhateverTheWritesAnswer)
{
    zutest::CCaptureLog quiet(-1);
    struct SCase {
        const char* what;
        int count, error, shortCalls;
        size_t shortTo;
        int answer;           // of the put under the fault
        const char* expected; // the file after it and one more put
    };
    const SCase cases[] = {
        {"one short write", 1, EIO, 1, 3, 0, "first\nsecond\nthird\n"},
        {"every write short", 0, EIO, 100, 2, 0, "first\nsecond\nthird\n"},
        {"a short write, then the rest fails", 0, EIO, 1, 3, 5, "first\nthird\n"},
        {"two short writes, then the rest fails", 0, ENOSPC, 2, 2, 5, "first\nthird\n"},
        {"a write that writes nothing", 1, EIO, 1, 0, 5, "first\nthird\n"},
        {"a failed write", 1, ENOSPC, 0, 0, 5, "first\nthird\n"},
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
        EXPECT_EQ(c.expected, zutest::ReadFile(out));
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

// A torn part whose cut fails (through the seam) is told in the log: the
// line is failed all the same.
TEST_F(StoreResultsFile, ATornPartThatCannotBeCutIsLogged)
{
    zutest::SCLibraryFault f;
    f.pathPart = m_out;
    f.count = 0;
    f.shortCalls = 1;
    f.shortTo = 3;
    zutest::CScopedCLibraryFault fault(f);
    zutest::CScopedSystemCallFault cut(ESystemCall::Ftruncate, 1, EIO, m_out);
    EXPECT_EQ(5, m_store.putLine("second", true));
    EXPECT_TRUE(m_log.Writer().Contains("Cannot take a torn line out of the restore results file [" + m_out + "]"));
}

// A full disk as the kernel makes it: the line's first bytes fit, the rest
// fails with EFBIG.
TEST_F(StoreResultsFile, ALineThatDoesNotFitLeavesNoPart)
{
    ASSERT_EQ(0, m_store.putLine("first", true));
    {
        CScopedFileSizeLimit limit(10);
        EXPECT_EQ(5, m_store.putLine("a line longer than the room left", true));
    }
    EXPECT_EQ(0, m_store.putLine("third", true));
    EXPECT_EQ("first\nthird\n", zutest::ReadFile(m_out));
}

} // namespace
