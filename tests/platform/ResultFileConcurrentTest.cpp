// Two finalize runs of one result at once, in processes of their own: the
// parts of three writer processes reach the result once each, whether the
// runs start together or one starts while the other is held at its result
// sync, and where the file system has no locks as well (flock and fcntl
// refused with ENOLCK in the runs' processes). A run that cannot have the
// result's lock within its limit fails and touches nothing; what a run
// killed where there are no locks left is swept by the next one.
#include "ResultFileTesting.h"

#include "../filemeta/CLibraryFault.h"

#include "foundation/ProcessState.h"
#include "foundation/ZuError.h"
#include "platform/Unix/ResultFilePrivate.h"
#include "testing/FileLockFault.h"
#include "testing/RegularFileHook.h"
#include "testing/SystemCallFault.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace resultfiletest;

namespace {

const int kWriters = 3;
const int kLinesPerWriter = 20000;

// A log writer that hands every line to the action, on the logging thread.
class CEveryLine : public CLogWriterInterface {
public:
    explicit CEveryLine(std::function<void(const std::string&)> action) : m_action(std::move(action)) {}
    int GetDebugLevel() const override { return 7; }
    unsigned GetDebugMask() const override { return 0xFFFFFFFFu; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string& text) override { m_action(text); }

private:
    std::function<void(const std::string&)> m_action;
};

class ResultFileConcurrentTest : public ::testing::Test {
protected:
    ResultFileConcurrentTest() : quiet(-2), result(dir.File("out")) {}

    // The result before ("OLD"), then three writer processes, each writing
    // its lines ("<round> <writer> <line>") into its part and ending (reaped,
    // so that no run waits).
    void WriteParts(bool append, int round)
    {
        m_append = append;
        m_round = round;
        zutest::WriteFile(result, "OLD\n");
        for (int w = 0; w < kWriters; ++w) {
            std::string text;
            for (int n = 0; n < kLinesPerWriter; ++n)
                text += std::to_string(round) + " " + std::to_string(w) + " " + std::to_string(n) + "\n";
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(30);
                ResultFile file(result.c_str(), append);
                FILE* part = file.openForWrite(false);
                if (part == nullptr) _exit(1);
                const bool written = fwrite(text.data(), 1, text.size(), part) == text.size();
                _exit(fclose(part) == 0 && written ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(pid, waitpid(pid, &status, 0));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // A finalize run in a child that first reads its start from the pipe
    // (its end of file) and answers by its exit status: 0 true, 1 false.
    pid_t StartRun(const int startPipe[2], const std::function<void()>& prepare = {})
    {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        alarm(60);
        if (startPipe[1] >= 0) close(startPipe[1]);
        if (prepare) prepare();
        char c;
        while (read(startPipe[0], &c, 1) > 0) {
        }
        ResultFile file(result.c_str(), m_append);
        _exit(file.finalize() ? 0 : 1);
    }
    // Whether the run answered true (a test failure when it did not end).
    static bool Answered(pid_t pid)
    {
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status)) << "run ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Every line once, the parts and the markers gone; a run that answered
    // false is followed by one that must end it.
    void Check(bool bothTrue)
    {
        if (!bothTrue) {
            ResultFile file(result.c_str(), m_append);
            ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        }
        const std::vector<std::string> lines = zutest::ReadLines(result);
        std::vector<int> seen(static_cast<size_t>(kWriters * kLinesPerWriter), 0);
        size_t strange = 0, olds = 0;
        for (const std::string& line : lines) {
            int round = -1, w = -1, n = -1;
            char end = 0;
            if (line == "OLD")
                ++olds;
            else if (sscanf(line.c_str(), "%d %d %d%c", &round, &w, &n, &end) == 3 && round == m_round && w >= 0 &&
                     w < kWriters && n >= 0 && n < kLinesPerWriter)
                ++seen[static_cast<size_t>(w * kLinesPerWriter + n)];
            else
                ++strange;
        }
        const size_t lost = static_cast<size_t>(std::count(seen.begin(), seen.end(), 0));
        size_t doubled = 0;
        for (int count : seen) doubled += count > 1 ? static_cast<size_t>(count - 1) : 0;
        EXPECT_EQ(0u, lost) << "lines lost";
        EXPECT_EQ(0u, doubled) << "lines doubled";
        EXPECT_EQ(0u, strange) << "lines torn or of another round";
        EXPECT_EQ(m_append ? 1u : 0u, olds);
        if (m_append && !lines.empty()) EXPECT_EQ("OLD", lines.front());
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }

    // Forked together and started on pipes: in the first round of each mode
    // at once, so that both list the folder at the same moment; in each
    // later round the second starts when the first logs its nth line, so
    // that it meets the first at each step of its merge in turn, for as many
    // rounds. inFirst and inSecond prepare each run's process.
    void TwoRunsTakeEveryLineOnce(const std::function<void()>& inFirst, const std::function<void()>& inSecond,
                                  bool bothAnswerTrue, int rounds)
    {
        for (const bool append : {false, true}) {
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE(std::string(append ? "append" : "truncate") + ", round " + std::to_string(round));
                WriteParts(append, round);
                int start[2], later[2], step[2];
                ASSERT_EQ(0, pipe(start));
                ASSERT_EQ(0, pipe(later));
                ASSERT_EQ(0, pipe(step));
                const pid_t first = StartRun(start, [&] {
                    inFirst();
                    close(later[0]);
                    close(later[1]);
                    close(step[0]);
                    if (round > 0)
                        g_ptrLogWriter = boost::make_shared<CActAtLine>("", [&] { close(step[1]); }, round);
                    else
                        close(step[1]);
                });
                const pid_t second = StartRun(round == 0 ? start : later, [&] {
                    inSecond();
                    close(step[0]);
                    close(step[1]);
                    close(round == 0 ? later[0] : start[0]);
                    close(round == 0 ? later[1] : start[1]);
                });
                close(start[0]);
                close(later[0]);
                close(step[1]);
                close(start[1]);
                // The first's nth line, or its end.
                char c;
                (void)!read(step[0], &c, 1);
                close(step[0]);
                close(later[1]);
                const bool firstTrue = Answered(first);
                const bool secondTrue = Answered(second);
                if (bothAnswerTrue) EXPECT_TRUE(firstTrue && secondTrue);
                Check(firstTrue && secondTrue);
                if (HasFailure()) return;
            }
        }
    }

    // A finalize run of the result in a child (prepare readies its process)
    // whose own claim would not fit where a claim of the process 1 does
    // (else it ends at once, with 4): held at each log line that heldAt picks
    // (it writes a byte to held[1] and reads one from go[0]). The parent's
    // ends are left open: held[0] and go[1]. -1 when no child is started.
    pid_t StartHeldInTheBand(const std::string& base, bool append, const std::function<void()>& prepare,
                             const std::function<bool(const std::string&)>& heldAt, int held[2], int go[2])
    {
        if (pipe(held) != 0) return -1;
        if (pipe(go) != 0) return -1;
        const pid_t run = fork();
        if (run != 0) {
            close(held[1]);
            close(go[0]);
            return run;
        }
        alarm(60);
        close(held[0]);
        close(go[1]);
        prepare();
        const std::string claim = ResultFilePrivate::LockClaimName(base, getpid(), FXProcessState::StartTime(getpid()), 0);
        if (claim.size() <= 255) _exit(4); // not in the band
        g_ptrLogWriter = boost::make_shared<CEveryLine>([&](const std::string& text) {
            if (!heldAt(text)) return;
            (void)!write(held[1], "h", 1);
            char c;
            (void)!read(go[0], &c, 1);
        });
        ResultFile file(result.c_str(), append);
        _exit(file.finalize() ? 0 : 1);
    }

    void SecondWaitsForFirstHeldAt(const std::string& heldAt, const std::function<void()>& inFirst,
                                   const std::function<void()>& inSecond, char waits);

    zutest::CCaptureLog quiet;
    zutest::CTempDir dir;
    std::string result;
    bool m_append = false;
    int m_round = 0;
};

// In a run's process: every file lock refused, as on a mount without a lock
// service.
void WithoutLocks()
{
    if (!zutest::RefuseFileLocks()) _exit(3);
}

void WithLocks() {}

TEST_F(ResultFileConcurrentTest, TwoRunsStartedTogetherTakeEveryLineOnce)
{
    TwoRunsTakeEveryLineOnce(WithLocks, WithLocks, false, 20);
}

// Before, each run failed with ENOLCK ("Cannot lock the merge lock") and
// nothing was ever merged.
TEST_F(ResultFileConcurrentTest, TwoRunsWhereTheFileSystemHasNoLocksTakeEveryLineOnce)
{
    TwoRunsTakeEveryLineOnce(WithoutLocks, WithoutLocks, true, 12);
}

// One run whose flock is refused and one whose flock works, each first in
// turn, meeting at each step of the first's merge: what excludes the one
// must exclude the other. Before, a run that claimed the result and one
// that held its flock never saw each other: they merged side by side,
// lines went or were doubled, and a run failed.
TEST_F(ResultFileConcurrentTest, ARunWithoutLocksAndOneWithThemTakeEveryLineOnce)
{
    TwoRunsTakeEveryLineOnce(WithoutLocks, WithLocks, true, 12);
    if (HasFailure()) return;
    TwoRunsTakeEveryLineOnce(WithLocks, WithoutLocks, true, 12);
}

// The first run is held where its log says heldAt until the second has
// begun to wait for it, or has ended; then both end. inFirst and inSecond
// prepare each run's process. The first must answer true, every line be in
// the result once, and the second wait as told: 'f' queued on the result's
// flock, 'c' on the first's claim.
void ResultFileConcurrentTest::SecondWaitsForFirstHeldAt(const std::string& heldAt, const std::function<void()>& inFirst,
                                                         const std::function<void()>& inSecond, char waits)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        WriteParts(append, 0);
        int reached[2], go[2], waiting[2], start[2];
        ASSERT_EQ(0, pipe(reached));
        ASSERT_EQ(0, pipe(go));
        ASSERT_EQ(0, pipe(waiting));
        ASSERT_EQ(0, pipe(start));
        const pid_t first = StartRun(start, [&] {
            inFirst();
            close(reached[0]);
            close(go[1]);
            close(waiting[0]);
            close(waiting[1]);
            g_ptrLogWriter = boost::make_shared<CActAtLine>(heldAt, [&] {
                (void)!write(reached[1], "r", 1);
                char c;
                while (read(go[0], &c, 1) > 0) {
                }
            });
        });
        close(start[0]);
        close(start[1]);
        close(reached[1]);
        close(go[0]);
        char c = 0;
        ASSERT_EQ(1, read(reached[0], &c, 1)) << "the first run never logged " << heldAt;
        close(reached[0]);
        int none[2];
        ASSERT_EQ(0, pipe(none));
        close(none[1]);
        none[1] = -1;
        const pid_t second = StartRun(none, [&] {
            inSecond();
            close(go[1]);
            close(waiting[0]);
            g_ptrLogWriter = boost::make_shared<CEveryLine>([&](const std::string& text) {
                if (waiting[1] < 0 || text.find("waiting for the merge lock") == std::string::npos) return;
                const char kind = text.find("waiting for the merge lock on '") != std::string::npos ? 'f' : 'c';
                (void)!write(waiting[1], &kind, 1);
                close(waiting[1]);
                waiting[1] = -1;
            });
        });
        close(none[0]);
        close(waiting[1]);
        // How the second waits; end of file if it ended without waiting.
        c = 0;
        (void)!read(waiting[0], &c, 1);
        close(waiting[0]);
        close(go[1]);
        const bool firstTrue = Answered(first);
        const bool secondTrue = Answered(second);
        EXPECT_TRUE(firstTrue);
        EXPECT_EQ(waits, c) << "how the second waited ('f' flock, 'c' claim)";
        Check(firstTrue && secondTrue);
    }
}

// The first run is held at its result's sync (its parts appended, its
// marker still "taking"); with locks and without. Before, the second took
// the live marker for a dead run's, ended it, and the first then cut the
// result back after the parts were gone.
TEST_F(ResultFileConcurrentTest, ARunStartedWhileAnotherSyncsTheResultWaitsForIt)
{
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        const std::function<void()> inEachRun = locks ? WithLocks : WithoutLocks;
        SecondWaitsForFirstHeldAt("syncing '" + result + "'", inEachRun, inEachRun, locks ? 'f' : 'c');
    }
}

// The first run is held before its cut (its "taking" marker written) while
// the second starts: the first's flock answered ENOLCK once (at the C
// library), or the file system has locks for one run only. Before, the
// first claimed the result, the second took its flock, took the first's
// live marker for a dead run's, merged the parts, deleted them and
// answered true; the first then cut the result back and failed: the
// result ended empty, every part gone.
TEST_F(ResultFileConcurrentTest, ARunWhoseFlockFailsExcludesARunWhoseFlockWorks)
{
    const std::function<void()> flockFailsOnce = [this] {
        zutest::SCLibraryFault fault;
        fault.call = zutest::ECLibraryCall::Flock;
        fault.pathPart = result;
        fault.error = ENOLCK;
        // For the life of the run's process, which ends by _exit.
        new zutest::CScopedCLibraryFault(fault);
    };
    // One answer of ENOLCK is asked again: the first holds the flock, and
    // the second queues there.
    const struct {
        const char* name;
        std::function<void()> inFirst, inSecond;
        char waits;
    } cases[] = {
        {"the first's flock answers ENOLCK once", flockFailsOnce, WithLocks, 'f'},
        {"no locks for the first", WithoutLocks, WithLocks, 'c'},
        {"no locks for the second", WithLocks, WithoutLocks, 'c'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondWaitsForFirstHeldAt("cutting '" + result + "' back to", c.inFirst, c.inSecond, c.waits);
        if (HasFailure()) return;
    }
}

// The second run has no locks, the first none either or its flock works;
// the first is held before its cut while the second's looks at the first's
// claim (lstat) answer EIO, the first two (its listing before the lock, and
// the one after it claimed) or only the one after it claimed: the second
// steps back, waits for the claim and keeps its limit. Before, a claim whose
// look failed counted for nothing: the second held too, merged the parts
// and deleted them, and the first cut the result back: the result ended
// empty, every part gone.
TEST_F(ResultFileConcurrentTest, AClaimWhoseLookFailsStands)
{
    const struct {
        bool firstLocks;
        int nth;
    } cases[] = {{false, 1}, {false, 2}, {true, 1}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.firstLocks ? "the first's flock works, " : "") + "the looks from the " +
                     std::to_string(c.nth) + "th fail");
        const int nth = c.nth;
        const std::function<void()> looksAtTheClaimFail = [this, nth] {
            WithoutLocks();
            // The first's claim, which it holds while it is held.
            std::string claim;
            for (const std::string& name : MergeFilesOf(result))
                if (name.find(".merging.lock.") != std::string::npos) claim = dir.File(name);
            if (claim.empty()) _exit(4);
            zutest::SCLibraryFault fault;
            fault.call = zutest::ECLibraryCall::Lstat;
            fault.pathPart = claim;
            fault.nth = nth;
            fault.count = 3 - nth;
            // For the life of the run's process, which ends by _exit.
            new zutest::CScopedCLibraryFault(fault);
        };
        SecondWaitsForFirstHeldAt("cutting '" + result + "' back to", c.firstLocks ? WithLocks : WithoutLocks,
                                  looksAtTheClaimFail, 'c');
        if (HasFailure()) return;
    }
}

// The lock held elsewhere for longer than the limit: the result's flock by
// a descriptor of this process (as another thread's run would hold it), or
// a claim of a process that runs, one without its start time too. The run
// fails with EBUSY and leaves the part, the result (none where none stood)
// and the folder as they were; once the lock is free the part is merged.
// Before, a run with locks made the result to lock it and left it, empty,
// and a fixed form's claim without its start time was swept while its
// holder ran.
TEST_F(ResultFileConcurrentTest, ARunThatCannotHaveTheLockTouchesNothing)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    const std::string claimName =
        ResultFilePrivate::LockClaimName("out", getpid(), FXProcessState::StartTime(getpid()), 0x0123456789abcdefull);
    // A start time of 0 is one its holder could not read: not told, in
    // either form (here of the process 1, which runs).
    const std::string fixedName = ResultFilePrivate::ShortLockClaimName("out", 1, 0, 0x1234567ull);
    const std::string oldName = ResultFilePrivate::LockClaimName("out", 1, 0, 0x0123456789abcdefull);
    const struct {
        const char* name;
        bool holdFlock;   // else a claim is held
        bool runLocks;    // the run's flock works
        std::string held; // the claim's name
        bool resultBefore;
    } cases[] = {
        {"the result's flock held", true, true, "", true},
        {"no locks, a claim of a process that runs", false, false, claimName, true},
        // and no result made for it
        {"no locks and no result yet, a claim of a process that runs", false, false, claimName, false},
        {"locks and no result yet, a claim of a process that runs", false, true, claimName, false},
        {"no locks, a fixed form's claim without its start time", false, false, fixedName, true},
        {"no locks, a claim without its start time", false, false, oldName, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(result.c_str());
        if (c.resultBefore) zutest::WriteFile(result, "OLD\n");
        const std::string claim = dir.File(c.held);
        const int held = c.holdFlock ? open(result.c_str(), O_RDONLY | O_CLOEXEC)
                                     : open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        if (c.holdFlock) ASSERT_EQ(0, flock(held, LOCK_EX));
        const std::string part = PartOf(result, EndedPid(), 1);
        zutest::WriteFile(part, "one\n");
        const std::string heldBy = c.holdFlock ? "holds it:" : "holds it (" + claim + "):";
        const std::function<void()> inRun = c.runLocks ? std::function<void()>([] {}) : WithoutLocks;
        auto run = [&]() -> std::string {
            inRun();
            ResultFile file(result.c_str(), false);
            if (file.finalize()) return "finalize held";
            if (!FXErrorUtil::IsErrNo(file.GetLastError(), EBUSY)) return file.GetLastError().AsString();
            if (file.GetLastError().GetMessage().find("Another merge of " + result + " " + heldBy) == std::string::npos)
                return file.GetLastError().GetMessage();
            return "";
        };
        EXPECT_EQ("", InChild(run));
        EXPECT_EQ("one\n", zutest::ReadFile(part));
        if (c.resultBefore) EXPECT_EQ("OLD\n", zutest::ReadFile(result));
        EXPECT_EQ(c.resultBefore, Exists(result));
        EXPECT_EQ(c.holdFlock ? std::vector<std::string>() : std::vector<std::string>{c.held}, MergeFilesOf(result));

        close(held);
        if (!c.holdFlock) ASSERT_EQ(0, unlink(claim.c_str()));
        EXPECT_EQ("", InChild([&]() -> std::string {
            inRun();
            ResultFile file(result.c_str(), false);
            return file.finalize() ? "" : file.GetLastError().AsString();
        }));
        EXPECT_EQ("one\n", zutest::ReadFile(result));
        EXPECT_FALSE(Exists(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}

// A run whose claim cannot be made (ENOSPC), with locks and without, where
// no result stood: it fails with nothing made. Before, where flock works,
// the run made the result to lock it and left it, empty.
TEST_F(ResultFileConcurrentTest, ARunThatCannotMakeItsClaimMakesNoResult)
{
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        ::unlink(result.c_str());
        const std::string part = PartOf(result, EndedPid(), 1);
        zutest::WriteFile(part, "one\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            if (!locks) WithoutLocks();
            zutest::SCLibraryFault fault;
            fault.call = zutest::ECLibraryCall::Open;
            fault.pathPart = result + ".merging.lock.";
            fault.count = 0;
            fault.error = ENOSPC;
            zutest::CScopedCLibraryFault failing(fault);
            ResultFile file(result.c_str(), false);
            if (file.finalize()) return "finalize held";
            return FXErrorUtil::IsErrNo(file.GetLastError(), ENOSPC) ? "" : file.GetLastError().AsString();
        }));
        EXPECT_FALSE(Exists(result));
        EXPECT_EQ("one\n", zutest::ReadFile(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        ::unlink(part.c_str());
    }
}

// A run killed while it holds its claim where there are no locks, and not
// reaped yet: the next run takes the claim of a process that is gone for
// none, removes it, and merges every line once.
TEST_F(ResultFileConcurrentTest, TheClaimOfARunKilledWhereThereAreNoLocksIsSwept)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    WriteParts(false, 0);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        alarm(30);
        WithoutLocks();
        g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(1, "processing file");
        ResultFile file(result.c_str(), false);
        (void)file.finalize();
        _exit(1);
    }
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOWAIT));
    EXPECT_EQ(CLD_KILLED, info.si_code);
    const std::vector<std::string> left = MergeFilesOf(result);
    ASSERT_EQ(1u, left.size());
    pid_t holder = 0;
    uint64_t startTime = 0;
    EXPECT_TRUE(ResultFilePrivate::ReadLockClaimName(left.front(), "out", holder, startTime)) << left.front();
    EXPECT_EQ(killed, holder);
    EXPECT_EQ("", InChild([&]() -> std::string {
        WithoutLocks();
        ResultFile file(result.c_str(), false);
        return file.finalize() ? "" : file.GetLastError().AsString();
    }));
    Check(true);
    int status = 0;
    EXPECT_EQ(killed, waitpid(killed, &status, 0));
}

// A child forked while a run holds the lock (here from within the run, as
// another thread of the process may fork a writer at any time) does not
// keep it: once the run is over, the next run has it at once although the
// child still lives.
TEST_F(ResultFileConcurrentTest, AChildForkedDuringARunDoesNotKeepTheLock)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    int hold[2];
    ASSERT_EQ(0, pipe(hold));
    pid_t child = -1;
    zutest::WriteFile(PartOf(result, EndedPid(), 1), "one\n");
    {
        const CLogWriterInterfacePtr previous = g_ptrLogWriter;
        g_ptrLogWriter = boost::make_shared<CActAtLine>("syncing '" + result + "'", [&] {
            child = fork();
            if (child != 0) return;
            alarm(30);
            close(hold[1]);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        });
        ResultFile file(result.c_str(), false);
        const bool merged = file.finalize();
        g_ptrLogWriter = previous;
        ASSERT_TRUE(merged) << file.GetLastError().AsString();
    }
    close(hold[0]);
    ASSERT_GT(child, 0);
    zutest::WriteFile(PartOf(result, EndedPid(), 2), "two\n");
    ResultFile file(result.c_str(), true);
    EXPECT_TRUE(file.finalize()) << file.GetLastError().AsString();
    EXPECT_EQ("one\ntwo\n", zutest::ReadFile(result));
    close(hold[1]);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Two runs of a result that does not stand yet: the first makes it, and
// the second is started right then. The result is made only under the
// first's claim, so the second waits for it, finds the part merged and
// ends. The result keeps the line. Before, the result was made before the
// claim, to be locked, and the second could merge into it while the first
// was held between that open and its look at what it made: the first took
// the result, the second's bytes in it, for one left as it had made it, and
// removed it, both answered true and the line was lost.
TEST_F(ResultFileConcurrentTest, TheRunThatMadeTheResultKeepsWhatAnotherMergedIntoItMeanwhile)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        m_append = append;
        ::unlink(result.c_str());
        const std::string part = PartOf(result, EndedPid(), 1);
        zutest::WriteFile(part, "one\n");
        int go[2];
        ASSERT_EQ(0, pipe(go));
        const pid_t second = StartRun(go);
        close(go[0]);
        bool held = false;
        bool secondTrue = false;
        {
            zutest::CScopedAfterOpen hook([&](const std::string& path, int flags) {
                if (path != result || (flags & O_EXCL) == 0 || held) return;
                held = true;
                close(go[1]);
            });
            ResultFile file(result.c_str(), append);
            EXPECT_TRUE(file.finalize()) << file.GetLastError().AsString();
        }
        if (held) secondTrue = Answered(second);
        ASSERT_TRUE(held) << "the first run never made the result";
        EXPECT_TRUE(secondTrue);
        EXPECT_EQ("one\n", zutest::ReadFile(result));
        EXPECT_FALSE(Exists(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}


// Where there are no locks, two runs on threads of one process that spell
// the result's folder differently ("dir/out", "dir/./out"): the second,
// started while the first holds its claim and syncs the result, waits for
// it, and every line is in the result once. Before, the second took the
// first's claim for that of a run that had ended, removed it and merged
// beside the first.
TEST_F(ResultFileConcurrentTest, RunsOfOneProcessThatSpellTheResultTwoWaysSeeEachOthersClaim)
{
    WriteParts(false, 0);
    const std::string spelled = dir.Path() + "/./out";
    EXPECT_EQ("", InChild([&]() -> std::string {
        if (!zutest::RefuseFileLocks()) return "file locks not refused";
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false, go = false;
        size_t swept = 0;
        const std::string atSync = "syncing '" + result + "'";
        g_ptrLogWriter = boost::make_shared<CEveryLine>([&](const std::string& text) {
            std::unique_lock<std::mutex> guard(lock);
            if (text.find("removing the claim") != std::string::npos) ++swept;
            if (text.find("waiting for the merge lock") != std::string::npos ||
                text.find("removing the claim") != std::string::npos)
                go = true;
            if (!reached && text.find(atSync) != std::string::npos) {
                reached = true;
                changed.notify_all();
                changed.wait(guard, [&] { return go; });
            }
            changed.notify_all();
        });
        bool firstTrue = false, secondTrue = false;
        std::thread first([&] { firstTrue = ResultFile(result.c_str(), false).finalize(); });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return reached; });
        }
        std::thread second([&] {
            secondTrue = ResultFile(spelled.c_str(), false).finalize();
            std::lock_guard<std::mutex> guard(lock);
            go = true;
            changed.notify_all();
        });
        first.join();
        second.join();
        if (swept != 0) return "a live claim was swept";
        if (!firstTrue || !secondTrue) return "a run failed";
        return "";
    }));
    Check(true);
}

// Where there are no locks, a run whose claim cannot be removed at once
// (its unlink fails) tries again: the claim is gone when the run answers
// true, and a run of another process right after it has the result at
// once. A claim that cannot be removed at all fails the run, naming it, and
// the process's next run sweeps it. Before, the run answered true with its
// claim left, and every run of another process waited for it until its
// limit and failed with EBUSY.
TEST_F(ResultFileConcurrentTest, ARunWhoseClaimCannotBeRemovedTriesAgainOrFails)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    for (const int failures : {1, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " failed removals");
        ::unlink(result.c_str());
        zutest::WriteFile(PartOf(result, EndedPid(), 1), "one\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            WithoutLocks();
            {
                zutest::CScopedSystemCallFault fault;
                for (int i = 0; i < failures; ++i) fault.Fail(ESystemCall::Unlink, 1, EIO, ".merging.lock.");
                ResultFile file(result.c_str(), false);
                const bool merged = file.finalize();
                if (failures < 3 && !merged) return "failed: " + file.GetLastError().AsString();
                if (failures >= 3) {
                    if (merged) return "answered true with its claim left";
                    if (!FXErrorUtil::IsErrNo(file.GetLastError(), EIO) ||
                        file.GetLastError().GetMessage().find("Cannot remove the claim " + dir.Path()) ==
                            std::string::npos)
                        return file.GetLastError().AsString();
                    // Its merge is done: a continuation stays beside the
                    // claim, so that the next run adds to the result.
                    if (MergeFilesOf(result).size() != 2 || MarkerOf(result).empty())
                        return "no claim and continuation left";
                    ResultFile next(result.c_str(), true);
                    zutest::WriteFile(PartOf(result, EndedPid(), 2), "two\n");
                    if (!next.finalize()) return "the next run: " + next.GetLastError().AsString();
                }
            }
            if (!MergeFilesOf(result).empty()) return "left beside the result: " + MergeFilesOf(result).front();
            zutest::WriteFile(PartOf(result, EndedPid(), 3), "three\n");
            return InChild([&]() -> std::string {
                ResultFile file(result.c_str(), true);
                return file.finalize() ? "" : "another process's run: " + file.GetLastError().AsString();
            });
        }));
        EXPECT_EQ(failures < 3 ? "one\nthree\n" : "one\ntwo\nthree\n", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}

} // namespace

namespace {

// A run of the earlier version where there are no locks, as far as it reads
// what it finds: it claims in the first form only (here as the process 1,
// whose claim is short enough to fit where a run of a longer id and start
// time needs the fixed form), sees claims of that form only, and refuses a
// marker it cannot read (or two markers), touching nothing; else it ends
// the one marker it reads, or merges the parts itself, as it would. It
// makes the result when missing and removes it again when it refuses.
class COlderRun {
public:
    COlderRun(const std::string& folder, const std::string& base, bool append)
        : m_folder(folder), m_base(base), m_append(append)
    {
    }
    ~COlderRun()
    {
        if (m_locked >= 0) close(m_locked);
    }
    static std::string ClaimName(const std::string& base)
    {
        return ResultFilePrivate::LockClaimName(base, 1, FXProcessState::StartTime(1), 0xfedcba9876543210ull);
    }

    // Where its flock works it opens the result first, made when missing,
    // and locks it, before it claims; the lock goes when the run ends.
    // Whether it has the flock.
    bool LockFirst()
    {
        const std::string result = Path(m_base);
        m_locked = open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        m_madeFirst = m_locked >= 0;
        if (m_locked < 0) m_locked = open(result.c_str(), O_WRONLY | O_CLOEXEC);
        return m_locked >= 0 && flock(m_locked, LOCK_EX | LOCK_NB) == 0;
    }

    // "waits", "refuses" or "acts", or what failed.
    std::string Run()
    {
        const std::string claim = Path(ClaimName(m_base));
        const int fd = open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot claim";
        close(fd);
        const std::string outcome = UnderClaim(claim);
        unlink(claim.c_str());
        if (m_locked >= 0) close(m_locked);
        m_locked = -1;
        return outcome;
    }

private:
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    std::string UnderClaim(const std::string& claim)
    {
        std::vector<std::string> markers, parts;
        for (const std::string& name : NamesIn(m_folder, m_base)) {
            pid_t pid = 0;
            uint64_t start = 0, mask = 0;
            SResultFilePartWriter writer;
            if (ResultFilePrivate::ReadLockClaimName(name, m_base, pid, start, &mask)) {
                if (mask == UINT64_MAX && Path(name) != claim && !FXProcessState::IsGone(pid, start)) return "waits";
            } else if (ResultFilePrivate::IsMarkerName(name, m_base))
                markers.push_back(name);
            else if (ResultFilePrivate::ReadPartName(name, m_base, writer))
                parts.push_back(name);
        }
        const std::string result = Path(m_base);
        int made = m_madeFirst ? 0 : -1;
        if (m_locked < 0) made = open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made > 0) close(made);
        SResultMergeMarker marker;
        bool readable = markers.size() < 2;
        for (const std::string& name : markers)
            readable = readable && ResultFilePrivate::ParseMarker(zutest::ReadFile(Path(name)), marker) &&
                       !(marker.version == 1 && marker.merged) &&
                       std::none_of(marker.parts.begin(), marker.parts.end(),
                                    [](const SResultMergePart& part) { return part.recorded; });
        if (!readable) {
            if (made >= 0 && StatOf(result).st_size == 0) unlink(result.c_str());
            return "refuses";
        }
        std::string merged;
        if (markers.empty() || !marker.merged) {
            merged = markers.empty() ? (m_append ? zutest::ReadFile(result) : std::string())
                                     : zutest::ReadFile(result).substr(0, marker.size);
            if (!markers.empty()) {
                parts.clear();
                for (const SResultMergePart& part : marker.parts) parts.push_back(m_base + "." + part.writer);
            }
            for (const std::string& part : parts)
                if (Exists(Path(part))) merged += zutest::ReadFile(Path(part));
            zutest::WriteFile(result, merged);
        }
        for (const std::string& part : parts) unlink(Path(part).c_str());
        if (markers.size() == 1 && marker.merged)
            for (const SResultMergePart& part : marker.parts) unlink(Path(m_base + "." + part.writer).c_str());
        for (const std::string& name : markers) unlink(Path(name).c_str());
        return "acts";
    }

    std::string m_folder;
    std::string m_base;
    bool m_append;
    int m_locked = -1;
    bool m_madeFirst = false;
};

} // namespace

// Where there are no locks and the result's name leaves room for the claim
// of an earlier version's run of a short id but not for this run's, this run
// claims in the fixed form, which that run cannot see. At each logged step
// of this run in turn (it is held there), such a run comes and goes: it
// refuses what it finds while this run could be at work, or merges all
// before this run begins; no line is lost or doubled. Before, it took this
// run's marker for a killed run's and ended it, and lines were lost.
TEST_F(ResultFileConcurrentTest, AnEarlierVersionsRunNeverActsOnAMergeWhoseClaimItCannotSee)
{
    const std::string base(255 - COlderRun::ClaimName("").size(), 'b');
    ASSERT_EQ(255u, COlderRun::ClaimName(base).size());
    result = dir.File(base);
    std::map<std::string, int> outcomes;
    {
        const bool append = false;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            ASSERT_LT(step, 400) << "the run logs no end";
            WriteParts(append, step);
            int held[2], go[2];
            int line = 0;
            const pid_t run = StartHeldInTheBand(base, append, WithoutLocks,
                                                 [&](const std::string&) { return ++line == step; }, held, go);
            ASSERT_GE(run, 0);
            char c;
            const bool ended = read(held[0], &c, 1) != 1;
            close(held[0]);
            // Whether the run's guard stands, as bytes: a marker's name and
            // "ResultFile merge guard" and a line end.
            bool guarded = false;
            for (const std::string& name : MergeFilesOf(result))
                guarded = guarded || (ResultFilePrivate::IsMarkerName(name, base) &&
                                      zutest::ReadFile(dir.File(name)) == "ResultFile merge guard\n");
            const std::string older = ended ? std::string() : COlderRun(dir.Path(), base, append).Run();
            if (older == "acts") EXPECT_FALSE(guarded);
            close(go[1]);
            int status = 0;
            ASSERT_EQ(run, waitpid(run, &status, 0));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
            ++outcomes[older];
            if (guarded) ++outcomes["guarded"];
            Check(WEXITSTATUS(status) == 0);
            if (HasFailure() || ended) break;
        }
        if (HasFailure()) return;
    }
    // Both ways met: before this run claims, and while it holds.
    EXPECT_GT(outcomes["acts"], 0);
    EXPECT_GT(outcomes["refuses"], 0);
    EXPECT_GT(outcomes["guarded"], 0);
}

// Where flock works, a run of the earlier version makes a missing result and
// locks it before it claims. This run, claiming in the fixed form with the
// result missing, is held once its guard stands (that run makes the result
// and locks it then) and again at its next wait or its first part (that run
// claims, is refused by the guard and takes away the empty result it made).
// No line is lost. Before, this run merged into the result that run had
// made, unlocked, and that run then removed it: every line went and this
// run answered true.
TEST_F(ResultFileConcurrentTest, AnEarlierVersionsRunThatLocksNeverTakesAwayAResultThisRunMergesInto)
{
    const std::string base(255 - COlderRun::ClaimName("").size(), 'b');
    result = dir.File(base);
    WriteParts(false, 0);
    ASSERT_EQ(0, unlink(result.c_str()));
    int held[2], go[2];
    int holds = 0;
    const pid_t run = StartHeldInTheBand(base, false, WithLocks, [&](const std::string& text) {
        const bool at = holds == 0 ? text.find("guarding the merge") != std::string::npos
                                   : holds == 1 && (text.find("waiting for the merge lock") != std::string::npos ||
                                                    text.find("processing file") != std::string::npos);
        holds += at ? 1 : 0;
        return at;
    }, held, go);
    ASSERT_GE(run, 0);
    COlderRun older(dir.Path(), base, false);
    char c;
    ASSERT_EQ(1, read(held[0], &c, 1)) << "no guard";
    EXPECT_TRUE(older.LockFirst());
    ASSERT_EQ(1, write(go[1], "g", 1));
    ASSERT_EQ(1, read(held[0], &c, 1));
    const std::string outcome = older.Run();
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(held[0]);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(run, waitpid(run, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
    Check(WEXITSTATUS(status) == 0);
    EXPECT_EQ("acts", outcome);
}
