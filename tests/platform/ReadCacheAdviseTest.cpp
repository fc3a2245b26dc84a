// The page runs of the read-cache advice, through a subclass that records
// every releasePages call and answers wasUsedBefore from a set of pages, over
// real files.
#include "platform/Unix/ReadCacheAdvise.h"
#include "testing/TestSupport.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// First page and number of pages, not first and last: {2, 3} stands for pages 2, 3 and 4.
typedef std::pair<long, long> PageRun;

// Replaces the primitives that would touch the page cache, while init, doNotNeed and done stay
// those of the base class. Each override records or counts its call before it may fail, so refused
// calls can be checked too.
class CRecordingAdvise : public ReadCacheAdvise {
public:
    CRecordingAdvise() : ReadCacheAdvise(0) {}
    // The file must be ended while this class's overrides still answer: once the base destructor
    // runs, virtual calls no longer reach them.
    ~CRecordingAdvise() override { (void)done(); }

    std::set<long> cachedBefore;
    // Kept in call order, so comparing it also catches a page asked twice or out of turn.
    std::vector<long> asked;
    std::vector<PageRun> released;
    // Compared with the first page of a run; -1 fits no page, so by default nothing is refused.
    long failReleaseAt = -1;
    bool failBuild = false;
    int builds = 0;
    int advices = 0;
    int mapReleases = 0;

    bool wasUsedBefore(long page) override
    {
        asked.push_back(page);
        return cachedBefore.count(page) != 0;
    }
    CZuError buildCacheMap(struct stat&) override
    {
        ++builds;
        if (failBuild) return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "no map");
        return CZuError::Success();
    }
    CZuError adviseOnNewFile() override
    {
        ++advices;
        return CZuError::Success();
    }
    CZuError releasePages(long first, long count) override
    {
        released.push_back(PageRun(first, count));
        if (first == failReleaseAt) return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "release refused");
        return CZuError::Success();
    }
    CZuError releaseCacheMap() override
    {
        ++mapReleases;
        return CZuError::Success();
    }
    // Clears the two call lists only. The counters go on adding up over a whole test, and the
    // prepared answers and failures stay in force.
    void Forget()
    {
        asked.clear();
        released.clear();
    }
};

// The end is not included: Pages(0, 3) gives 0, 1 and 2.
std::vector<long> Pages(long first, long end)
{
    std::vector<long> pages;
    for (long p = first; p < end; ++p) pages.push_back(p);
    return pages;
}

class ReadCacheAdviseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running. The expected page numbers hold for
        // this size alone: offset 4096 is page 1 here, but would lie inside page 0 with larger
        // pages.
        if (getpagesize() != 4096) GTEST_SKIP() << "the cases are worked out for pages of 4096 bytes";
    }
    void TearDown() override
    {
        // The test body's locals are gone by now, so an advise object has ended its file before
        // the descriptor is closed.
        for (int fd : m_fds) close(fd);
    }
    // A real file of the size (sparse), open for reading.
    int OpenFile(off_t size)
    {
        // The number of descriptors so far names the file, so each call in a test gets a new one:
        // file0, then file1. Writing must be allowed for ftruncate to set the size.
        const std::string path = m_dir.File("file" + std::to_string(m_fds.size()));
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ftruncate(fd, size));
        m_fds.push_back(fd);
        return fd;
    }

private:
    zutest::CTempDir m_dir;
    std::vector<int> m_fds;
};

TEST_F(ReadCacheAdviseTest, RangesGiveTheRunsOfPagesNotCachedBefore)
{
    // Expected pages run from offset / 4096 up to, but not including, (offset + length) / 4096.
    // Offset 4000 with length 196 ends at 4196, which gives 0 and 1, so page 0 alone is asked for.
    // Offset 4096 with length 4095 ends at 8191, which gives 1 and 1, so no page is. A cached page
    // splits the run around it.
    const struct {
        const char* name;
        off_t offset;
        off_t length;
        std::set<long> cached;
        std::vector<long> asked;
        std::vector<PageRun> runs;
    } cases[] = {
        {"empty range", 0, 0, {}, {}, {}},
        {"negative length", 0, -1, {}, {}, {}},
        {"offset plus length below 1", -8192, 4096, {}, {}, {}},
        {"inside one page", 100, 200, {}, {}, {}},
        {"two whole pages", 4096, 8192, {}, {1, 2}, {{1, 2}}},
        {"last page cached", 4096, 8192, {2}, {1, 2}, {{1, 1}}},
        {"pages 0 and 2 of four cached", 0, 16384, {0, 2}, {0, 1, 2, 3}, {{1, 1}, {3, 1}}},
        {"every page cached", 0, 16384, {0, 1, 2, 3}, {0, 1, 2, 3}, {}},
        {"begun page counts, ended page waits", 4000, 196, {}, {0}, {{0, 1}}},
        {"ended page waits for its end", 4096, 4095, {}, {}, {}},
        // offset + length past the largest off_t: to the end of the last page
        {"sum overflows", 8192, LLONG_MAX, {}, {2, 3, 4}, {{2, 3}}},
        {"sum overflows, page 3 cached", 8192, LLONG_MAX, {3}, {2, 3, 4}, {{2, 1}, {4, 1}}},
    };
    CRecordingAdvise advise;
    // The size is 20470 bytes, so the file ends inside page 4; the overflow cases still expect
    // that partial page.
    ASSERT_FALSE(advise.init(OpenFile(5 * 4096 - 10)).IsError()); // five pages, the last partial
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        advise.Forget();
        // The object and its file serve all the cases, so the cached set is replaced each time and
        // nothing carries over from the case before.
        advise.cachedBefore = c.cached;
        EXPECT_FALSE(advise.doNotNeed(c.offset, c.length).IsError());
        EXPECT_EQ(c.asked, advise.asked);
        EXPECT_EQ(c.runs, advise.released);
    }
}

TEST_F(ReadCacheAdviseTest, DoneConsidersEveryPageOfTheFileAndEndsIt)
{
    CRecordingAdvise advise;
    ASSERT_FALSE(advise.init(OpenFile(10000)).IsError());
    EXPECT_EQ(1, advise.builds);
    EXPECT_EQ(1, advise.advices);
    EXPECT_FALSE(advise.done().IsError());
    // 10000 bytes are two whole pages and 1808 bytes more; done counts the partial third page as
    // well.
    EXPECT_EQ(Pages(0, 3), advise.asked);
    EXPECT_EQ(std::vector<PageRun>({{0, 3}}), advise.released);
    EXPECT_EQ(1, advise.mapReleases);

    // No file now: nothing is walked, done does nothing.
    advise.Forget();
    EXPECT_FALSE(advise.doNotNeed(0, 8192).IsError());
    EXPECT_FALSE(advise.done().IsError());
    EXPECT_TRUE(advise.released.empty());
    // Still 1: a second done must not release a map that has already been given back.
    EXPECT_EQ(1, advise.mapReleases);
}

TEST_F(ReadCacheAdviseTest, InitEndsTheFileBeforeAndFailuresLeaveTheRightState)
{
    CRecordingAdvise advise;
    ASSERT_FALSE(advise.init(OpenFile(8192)).IsError());
    // The next file (an empty one) ends this one first.
    ASSERT_FALSE(advise.init(OpenFile(0)).IsError());
    // The 8192 bytes of the first file are pages 0 and 1; the empty second file adds nothing to
    // the list.
    EXPECT_EQ(std::vector<PageRun>({{0, 2}}), advise.released);
    EXPECT_EQ(1, advise.mapReleases);
    // An empty file has no page.
    advise.Forget();
    EXPECT_FALSE(advise.done().IsError());
    EXPECT_TRUE(advise.asked.empty());

    // init(-1) ends the file set and sets none.
    ASSERT_FALSE(advise.init(OpenFile(4096)).IsError());
    advise.Forget();
    EXPECT_FALSE(advise.init(-1).IsError());
    EXPECT_EQ(std::vector<PageRun>({{0, 1}}), advise.released);
    advise.Forget();
    EXPECT_FALSE(advise.doNotNeed(0, 4096).IsError());
    EXPECT_TRUE(advise.released.empty());

    // A descriptor that is not open: EBADF and no file set.
    int closed = OpenFile(4096);
    // Duplicating and closing yields a number that was valid a moment ago and is free now. Nothing
    // may open a file between the close and init, or the number could be in use again.
    int spare = dup(closed);
    close(spare);
    CZuError e = advise.init(spare);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EBADF)) << e.AsString();
    EXPECT_FALSE(advise.doNotNeed(0, 4096).IsError());
    EXPECT_TRUE(advise.released.empty());

    // A failed map is passed up, the advice is not asked for; the file
    // stays set.
    advise.failBuild = true;
    // The earlier init calls have raised the counter already, so the check compares with its value
    // just before the failing one.
    const int advicesBefore = advise.advices;
    e = advise.init(OpenFile(4096));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOMEM)) << e.AsString();
    EXPECT_EQ(advicesBefore, advise.advices);
    EXPECT_FALSE(advise.doNotNeed(0, 4096).IsError());
    EXPECT_EQ(std::vector<PageRun>({{0, 1}}), advise.released);
}

TEST_F(ReadCacheAdviseTest, FailedReleaseIsLoggedAndTheWalkGoesOn)
{
    zutest::CCaptureLog log(1);
    CRecordingAdvise advise;
    ASSERT_FALSE(advise.init(OpenFile(4 * 4096)).IsError());
    advise.cachedBefore = {0, 2};
    // With pages 0 and 2 cached, the runs start at 1 and 3. Refusing the first shows whether the
    // second is still tried, and doNotNeed is expected to report success all the same.
    advise.failReleaseAt = 1;
    EXPECT_FALSE(advise.doNotNeed(0, 4 * 4096).IsError());
    EXPECT_EQ(std::vector<PageRun>({{1, 1}, {3, 1}}), advise.released);
    EXPECT_TRUE(log.Writer().Contains("releasePages(1,1) fail:")) << log.Writer().Texts().size();
    EXPECT_FALSE(log.Writer().Contains("releasePages(3,1)"));
}

TEST_F(ReadCacheAdviseTest, PrimitivesOfThisBuildReleaseNothingAndSucceed)
{
    // The real object is used here, not the recording one; the test owns it and deletes it below.
    ReadCacheAdvise* advise = ReadCacheAdvise::newInstance();
    int fd = OpenFile(3 * 4096);
    EXPECT_FALSE(advise->init(fd).IsError());
    EXPECT_FALSE(advise->wasUsedBefore(0));
    struct stat st;
    EXPECT_FALSE(advise->buildCacheMap(st).IsError());
    EXPECT_FALSE(advise->releasePages(0, 3).IsError());
    EXPECT_FALSE(advise->doNotNeed(0, 3 * 4096).IsError());
    // Deleted with the file still set: the destructor ends it.
    delete advise;
    // F_GETFD gives the descriptor flags, 0 here because the file was opened without O_CLOEXEC; a
    // closed descriptor would give -1.
    EXPECT_EQ(0, fcntl(fd, F_GETFD)) << "the descriptor is the caller's and stays open";
}

} // namespace
