// An apply run killed at any step: the next run loses no record and keeps
// no refused record twice, every FSMeta file is consumed in the end, and no
// work file of the killed run stays, whether or not its volume has anything
// left to fold.
#include "ATimeTesting.h"

#include "filemeta/ATimePreserver.h"
#include "foundation/FXPath.h"
#include "logging/LogWriter.h"
#include "scandb/ScanDBFaults.h"
#include "testing/KillingLogWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using attest::CJobResults;
using attest::Leftovers;
using attest::Records;

namespace {

// The records of the FSMeta files below: key 1 is updated, key 2's add is
// refused in the killed run, key 5's line has no line end.
const std::vector<std::pair<uint64_t, uint64_t>> kRecords = {{1, 11}, {2, 20}, {3, 30}, {4, 40}, {5, 5}};

void WriteInputs(const CJobResults& jr)
{
    jr.WriteMeta("FSMetaFiles/G_a", "1\t11\n2\t20\n3\t30\n");
    jr.WriteMeta("x/FSMetaFiles/G_b", "4\t40\n5\t5");
}

// Each record is in the database with its ctime or in the rejects file;
// every rejects line is one of the records, and stands there once.
void CheckNothingLost(const CJobResults& jr)
{
    const std::map<uint64_t, uint64_t> db = Records(jr.CurrentDB("G"), {1, 2, 3, 4, 5});
    const std::string rejectsPath = jr.File("FSMetaDB/G_Rejects.kxf");
    std::vector<std::string> rejects;
    if (FXPath::DoesPathExist(rejectsPath)) {
        const std::string text = zutest::ReadFile(rejectsPath);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a torn line";
        rejects = zutest::ReadLines(rejectsPath);
    }
    std::set<std::string> inputs;
    for (const auto& r : kRecords) {
        const std::string line = std::to_string(r.first) + "\t" + std::to_string(r.second);
        inputs.insert(line);
        auto found = db.find(r.first);
        const bool stored = found != db.end() && found->second == r.second;
        const bool kept = std::find(rejects.begin(), rejects.end(), line) != rejects.end();
        EXPECT_TRUE(stored || kept) << "lost: " << line;
    }
    std::set<std::string> seen;
    for (const std::string& line : rejects) {
        EXPECT_TRUE(inputs.count(line) == 1) << "not a record: " << line;
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    }
}

} // namespace

TEST(ATimeKill, KilledAtEveryLoggedStepTheNextRunLosesNothing)
{
    int killed = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        CJobResults jr;
        zutest::CCaptureLog quiet(-1);
        jr.WriteMeta("FSMetaFiles/G_seed", "1\t10\n");
        {
            CATimePreserver seed;
            ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
        }
        WriteInputs(jr);
        pid_t pid = fork();
        if (pid == 0) {
            KxScanDBFaults::Reset();
            KxScanDBFaults::Fail("KxScanDBObjectAddDBRecord", 1);
            g_ptrLogWriter = boost::make_shared<zutest::CKillingLogWriter>(nth);
            CATimePreserver preserver;
            _exit(preserver.FindAndApplyCTimeMetaFiles().IsError() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        if (WIFEXITED(status)) {
            // Not killed: the run's own result.
            EXPECT_EQ(0, WEXITSTATUS(status));
            EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 11}, {3, 30}, {4, 40}, {5, 5}}),
                      Records(jr.CurrentDB("G"), {1, 2, 3, 4, 5}));
            EXPECT_EQ("2\t20\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
        // The next run (nothing refused now) finishes the work.
        CATimePreserver next;
        CZuError e = next.FindAndApplyCTimeMetaFiles();
        ASSERT_FALSE(e.IsError()) << e.AsString();
        CheckNothingLost(jr);
        EXPECT_EQ(std::vector<std::string>(), Leftovers(jr.Path()));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/FSMetaFiles/G_a")));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/x/FSMetaFiles/G_b")));
        ASSERT_LT(nth, 200);
    }
    // Killed before, between and after the merge, the keeping of the
    // refused record, the copy of the database and the deletions.
    EXPECT_GT(killed, 8);
}

// A run killed part way through its write of a refused record (the file-size
// limit ends it inside the write, as a kill there would), then a run that
// refuses nothing: the rejects file holds its whole lines only.
TEST(ATimeKill, ARunKilledInsideARejectsAppendLeavesNoTornLineAfterTheNextRun)
{
    CJobResults jr;
    zutest::CCaptureLog quiet(-1);
    jr.WriteMeta("FSMetaFiles/G_seed", "1\t10\n");
    {
        CATimePreserver seed;
        ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
    }
    // Larger than every other file the run writes, so that only the append
    // reaches the limit.
    std::string earlier;
    for (int key = 1000; key < 11000; ++key) earlier += std::to_string(key) + "\tx\n";
    const std::string rejects = jr.File("FSMetaDB/G_Rejects.kxf");
    zutest::WriteFile(rejects, earlier);
    WriteInputs(jr);
    pid_t pid = fork();
    if (pid == 0) {
        KxScanDBFaults::Reset();
        KxScanDBFaults::Fail("KxScanDBObjectAddDBRecord", 1);
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Two bytes of "2\t20\n" go in; the write of the rest ends the process.
        const struct rlimit size = {earlier.size() + 2, earlier.size() + 2};
        setrlimit(RLIMIT_FSIZE, &size);
        CATimePreserver preserver;
        _exit(preserver.FindAndApplyCTimeMetaFiles().IsError() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(earlier + "2\t", zutest::ReadFile(rejects));

    CATimePreserver next;
    CZuError e = next.FindAndApplyCTimeMetaFiles();
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(0u, next.GetRejectedRecordCount());
    EXPECT_EQ(earlier, zutest::ReadFile(rejects));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 11}, {2, 20}, {3, 30}, {4, 40}, {5, 5}}),
              Records(jr.CurrentDB("G"), {1, 2, 3, 4, 5}));
}
