// Stub-scan operations: the scanner's configuration, the content handed to
// it, the failures of a run, and the counts of a scan over real trees.
#include "StubScanTesting.h"

#include "foundation/FaultInjection.h"
#include "scanengine/BasicScanner.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace {

// The value starts at 0 and a failed read is recorded without stopping the test, so a caller
// comparing with a non-zero number fails as well.
uint64_t BagNumber(const CBagPtr& bag, const char* key)
{
    uint64_t value = 0;
    EXPECT_FALSE(bag->Read(key, value).IsError());
    return value;
}

// The value starts as true because the callers expect false: a read that succeeds without storing
// anything still fails their check. Contains() is tested apart, so an absent key is reported by
// its name.
bool BagFlag(const CBagPtr& bag, const char* key)
{
    bool value = true;
    EXPECT_TRUE(bag->Contains(key)) << key;
    EXPECT_FALSE(bag->Read(key, value).IsError());
    return value;
}

} // namespace

// The accepted range is 1 to 100: 0 and INT_MIN become 1, 101 and INT_MAX become 100, and values
// inside the range pass unchanged. The number is checked twice, in the operations object and in
// the bag the scanner was started with.
TEST(TrueUpStubScannerOps, WorkerCountIsClampedAndReachesTheScannerBag)
{
    const struct {
        int given;
        int expected;
    } rows[] = {{INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {4, 4}, {100, 100}, {101, 100}, {INT_MAX, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        // Form 0 takes the short Initialize and form 1 the long one; both have to clamp alike and
        // keep the directory.
        for (int form = 0; form < 2; ++form) {
            truetest::CTestOps ops;
            CZuError e = form == 0 ? ops.Initialize(row.given, "/jr") : ops.Initialize(row.given, "/jr", "a", "b", "c", false);
            ASSERT_FALSE(e.IsError());
            EXPECT_EQ(ops.Workers(), row.expected);
            EXPECT_EQ(ops.Directory(), "/jr");
            // The last start is state outside the operations object, so it is cleared before Run;
            // otherwise the bag of the previous row could answer for this one.
            CBasicScanner::ForgetLastStart();
            ASSERT_FALSE(ops.Run().IsError());
            SBasicScannerStart start = CBasicScanner::LastStart();
            ASSERT_TRUE(start.bag);
            EXPECT_EQ(BagNumber(start.bag, SXScannerConfigurationBagId::idMaxWorkers), static_cast<uint64_t>(row.expected));
        }
    }
}

TEST(TrueUpStubScannerOps, RunWithoutContentStartsAConfiguredScannerWithNoItems)
{
    zutest::CTempDir tmp;
    truetest::CTestOps ops;
    ASSERT_FALSE(ops.Initialize(100, tmp.Path()).IsError());
    // A path is added and then cleared, so the empty content below shows that ClearContent drops
    // paths, not merely that none were given.
    ops.AddContent(tmp.Path());
    ops.ClearContent();
    CBasicScanner::ForgetLastStart();
    ASSERT_FALSE(ops.Run().IsError());

    SBasicScannerStart start = CBasicScanner::LastStart();
    EXPECT_EQ(start.flags, 0);
    EXPECT_EQ(start.name, "");
    EXPECT_TRUE(start.content.empty());
    EXPECT_FALSE(start.logWriterSet); // no operation sets the ops' log writer
    EXPECT_TRUE(start.diagnosticWriterSet);
    ASSERT_TRUE(start.bag);
    EXPECT_FALSE(BagFlag(start.bag, SXScannerConfigurationBagId::idUseDataClassification));
    EXPECT_FALSE(BagFlag(start.bag, SXScannerConfigurationBagId::idUseChangeJournal));
    EXPECT_EQ(BagNumber(start.bag, SXScannerConfigurationBagId::idMaxWorkers), 100u);
    EXPECT_EQ(ops.Options()->GetJRFolder(), tmp.Path());
    EXPECT_EQ(ops.GetTotalFilesInspected(), 0);
}

TEST(TrueUpStubScannerOps, FirstRefusedContentPathEndsTheRunBeforeTheScan)
{
    zutest::CTempDir tmp;
    truetest::CTestOps ops;
    ASSERT_FALSE(ops.Initialize(2, tmp.Path()).IsError());
    // The usable folder comes first, so the run has to get past it and still end with the ENOENT
    // of the second path. The empty path follows the refused one.
    ops.AddContent(tmp.Path());
    ops.AddContent(tmp.File("missing"));
    ops.AddContent("");
    CBasicScanner::ForgetLastStart();
    CZuError e = ops.Run();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_FALSE(CBasicScanner::LastStart().bag); // never started
    EXPECT_EQ(ops.GetTotalFilesInspected(), 0);
}

TEST(TrueUpStubScannerOps, MissingOptionsAndFailedAllocationsAreErrors)
{
    truetest::CTestOps ops;
    EXPECT_EQ(ops.GetTotalFilesInspected(), 0);
    // Without a successful Initialize there are no options, and Run answers Win32 87 instead of
    // using them.
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.Run(), 87));

    zutest::CTempDir tmp;
    // A count of 0 lets no allocation through, so the first one in Initialize fails with Win32 14.
    // The failed call must leave neither options nor directory behind, which is why the next Run
    // answers 87 again.
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.Initialize(3, tmp.Path()), 14));
    FXFaultInjection::Reset();
    EXPECT_FALSE(ops.Options());
    EXPECT_EQ(ops.Directory(), "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.Run(), 87));

    // The options, then in Run the callback, scanner, bag, line writer and,
    // once the scanner starts on the content, the volume's handler.
    ASSERT_FALSE(ops.Initialize(3, tmp.Path()).IsError());
    zutest::WriteFile(tmp.File("f"), "x");
    ops.AddContent(tmp.Path());
    // The value n is the number of allocations that succeed before one fails: 0 hits the callback,
    // 1 the scanner, 4 the volume's handler. An allocation added to this path in Run shifts the
    // steps, and the bound has to follow.
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE(n);
        FXFaultInjection::FailAllocationAfter(n);
        CZuError e = ops.Run();
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
    }
    ASSERT_FALSE(ops.Run().IsError());
    // The folder and its file "f" make 2, so the five failed runs left nothing in the total.
    EXPECT_EQ(ops.GetTotalFilesInspected(), 2);
    // A second Initialize starts the counts again.
    ASSERT_FALSE(ops.Initialize(3, tmp.Path()).IsError());
    EXPECT_EQ(ops.GetTotalFilesInspected(), 0);
}

TEST(TrueUpStubScannerOps, OperationsThisPlatformDoesNotOffer)
{
    truetest::CTestOps ops;
    zutest::CCaptureLog log(-1);
    // These two calls return nothing, so the captured log is the evidence: one line from each
    // call, which is why exactly two are expected.
    ops.SetCredentials("user", "domain", "secret");
    ops.SetStubType(StubTypeHarrow);
    std::vector<zutest::LoggedLine> lines = log.Writer().Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const zutest::LoggedLine& line : lines) {
        EXPECT_EQ(line.level, -1);
        EXPECT_EQ(line.text, "Not implemented");
    }
    CLogonCredentialsPtr credentials(new CLogonCredentials("d", "u"));
    // The second pointer remembers the object, so the comparison shows that the refused call
    // neither replaced nor cleared the caller's credentials.
    CLogonCredentialsPtr kept = credentials;
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.DecryptLogonCredentials(credentials), 50));
    EXPECT_EQ(credentials, kept);
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.CreateStubGUIDWriter(), 50));
    EXPECT_TRUE(ops.Flag());
}

TEST(TrueUpStubScannerOps, AbortedScanEndsWithTheScannersError)
{
    zutest::CTempDir tmp;
    truetest::MakeTree(tmp.Path(), 2, 2);
    truetest::CTestOps ops;
    ASSERT_FALSE(ops.Initialize(2, tmp.Path()).IsError());
    ops.AddContent(tmp.Path());
    // Termination is requested before Run, so the outcome does not depend on timing. Initialize
    // has to come first, because it creates the options that carry the request.
    ops.Options()->SetTerminateScan();
    EXPECT_TRUE(FXErrorUtil::IsWin32(ops.Run(), 995));
}

// Several volumes, each walked by several of the scanner's workers: every
// item of every volume is counted once, none is included.
TEST(TrueUpStubScanMT, TotalIsTheSumOfEveryVolumesItems)
{
    zutest::CTempDir tmp;
    long long expected = 0;
    truetest::CTestOps ops;
    ASSERT_FALSE(ops.Initialize(8, tmp.Path()).IsError());
    for (int v = 0; v < 3; ++v) {
        std::string volume = tmp.File("vol" + std::to_string(v));
        ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
        // The first argument is 12, 13 and 14 in turn, so the trees are not built alike.
        // MakeTree's return value is the number of items the scan has to find.
        expected += truetest::MakeTree(volume, 12 + v, 15);
        ops.AddContent(volume);
    }
    zutest::WriteFile(tmp.File("single"), "a file as a volume of its own");
    ops.AddContent(tmp.File("single"));
    expected += 1;

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Initialize is repeated without adding the content again: the paths have to survive it
        // while the counts start over. If the counts were kept, the second run would report twice
        // the expected total.
        ASSERT_FALSE(ops.Initialize(8, tmp.Path()).IsError());
        CBasicScanner::ForgetLastStart();
        ASSERT_FALSE(ops.Run().IsError());
        EXPECT_EQ(CBasicScanner::LastStart().workers, 8u);
        EXPECT_EQ(ops.GetTotalFilesInspected(), expected);
        EXPECT_EQ(ops.Options()->GetItemsQualified(), 0);
    }
}
