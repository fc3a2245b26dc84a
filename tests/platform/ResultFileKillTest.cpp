// A merge killed (SIGKILL) at each step it logs, or by the file-size limit in
// the middle of a write of the result, and then run again: the next finalize
// ends with every part's bytes in the result exactly once, no torn line, the
// parts and the merge marker gone, and the result still the same file (its
// inode, owner and mode). The merge marker's bytes are checked exactly, and
// what the next run makes of a marker it finds.
#include "ResultFileTesting.h"

#include "../filemeta/CLibraryFault.h"

#include "foundation/ProcessState.h"
#include "foundation/ZuLibrary.h"
#include "platform/Unix/ResultFilePrivate.h"
#include "testing/FileLockFault.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace resultfiletest;

namespace {

class ResultFileKillTest : public ::testing::Test {
protected:
    ResultFileKillTest() : result(dir.File("out")) {}

    // The result before the merge ("OLD" and a line end, mode 0640) and three
    // parts of a writer that has ended: 10 lines, 3,000 lines (more than one
    // copy buffer) and one line.
    void Prepare(bool append)
    {
        m_append = append;
        zutest::WriteFile(result, "OLD\n");
        ASSERT_EQ(0, chmod(result.c_str(), 0640));
        m_before = StatOf(result);
        m_expected = append ? std::vector<std::string>{"OLD"} : std::vector<std::string>();
        const pid_t ended = EndedPid();
        const int lines[] = {10, 3000, 1};
        m_parts.clear();
        for (int i = 0; i < 3; ++i) {
            std::string text;
            for (int line = 0; line < lines[i]; ++line) {
                const std::string one = "part " + std::to_string(i) + " line " + std::to_string(line) + " " +
                                        std::string(static_cast<size_t>(line % 23), 'x');
                text += one + "\n";
                m_expected.push_back(one);
            }
            m_parts.push_back(PartOf(result, ended, static_cast<unsigned long long>(i + 1)));
            zutest::WriteFile(m_parts.back(), text);
        }
        std::sort(m_expected.begin(), m_expected.end());
    }

    // Runs finalize in a child that the set-up prepares to die; the child's
    // wait status.
    template <typename Prepare>
    int FinalizeInChild(Prepare prepare)
    {
        pid_t pid = fork();
        if (pid == 0) {
            prepare();
            ResultFile file(result.c_str(), m_append);
            _exit(file.finalize() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    int KilledAtLine(int nth)
    {
        return FinalizeInChild([nth] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(nth); });
    }

    // A run killed at each line it logs in turn (before, between and after
    // the writes, syncs, renames and deletions), each followed by a run that
    // ends its merge; every run in a process that inEachRun prepares.
    void KillAtEachStep(bool append, const std::function<void()>& inEachRun)
    {
        int killed = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(append ? "append, " : "truncate, ") + "killed at line " + std::to_string(nth));
            Prepare(append);
            const int status = FinalizeInChild([&] {
                inEachRun();
                g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(nth);
            });
            if (WIFEXITED(status)) {
                EXPECT_EQ(0, WEXITSTATUS(status));
                Check();
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++killed;
            const int recovered = FinalizeInChild(inEachRun);
            ASSERT_TRUE(WIFEXITED(recovered) && WEXITSTATUS(recovered) == 0) << recovered;
            Check();
            ASSERT_LT(nth, 400);
        }
        EXPECT_GT(killed, 20);
    }

    // The next run, in this process, ends the merge; then all is as it must be.
    void RecoverAndCheck()
    {
        {
            zutest::CCaptureLog quiet(-2);
            ResultFile file(result.c_str(), m_append);
            ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        }
        Check();
    }
    void Check()
    {
        std::vector<std::string> lines = zutest::ReadLines(result);
        if (m_append) ASSERT_FALSE(lines.empty()) << "the earlier content went";
        if (m_append) EXPECT_EQ("OLD", lines.front());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(m_expected.size(), lines.size());
        EXPECT_TRUE(m_expected == lines) << "a line lost, torn or merged twice";
        EXPECT_EQ('\n', zutest::ReadFile(result).back());
        for (const std::string& part : m_parts) EXPECT_FALSE(Exists(part)) << part;
        EXPECT_EQ(std::vector<std::string>(), NamesIn(dir.Path(), CZuPath::GetBaseName(result) + "."));
        const struct stat now = StatOf(result);
        EXPECT_EQ(m_before.st_ino, now.st_ino);
        EXPECT_EQ(m_before.st_uid, now.st_uid);
        EXPECT_EQ(m_before.st_mode, now.st_mode);
    }

    zutest::CTempDir dir;
    std::string result;
    std::vector<std::string> m_parts;
    std::vector<std::string> m_expected;
    struct stat m_before;
    bool m_append = false;
};

TEST_F(ResultFileKillTest, KilledAtEveryLoggedStep)
{
    for (const bool append : {false, true}) KillAtEachStep(append, [] {});
}

// At a name whose merge names do not fit, where an earlier version's writer
// left the parts: its compact markers end a killed run's merge as the
// others do.
TEST_F(ResultFileKillTest, KilledAtEveryLoggedStepWhereTheMergesNamesDoNotFit)
{
    result = dir.File(std::string(234, 'c'));
    ASSERT_TRUE(ResultFilePrivate::CompactNames(result));
    KillAtEachStep(false, [] {});
}

// The same where the file system has no locks (flock and fcntl locks
// refused in the runs' processes): killed at each step, its claim among
// them, the next run (without locks too) sweeps the claim of the killed run
// and ends its merge.
TEST_F(ResultFileKillTest, KilledAtEveryLoggedStepWhereTheFileSystemHasNoLocks)
{
    KillAtEachStep(false, [] {
        if (!zutest::RefuseFileLocks()) _exit(3);
    });
}

// Where there are no locks and this process's claim of the first form
// would not fit by a byte, so that its runs (of as many digits of pid and
// start time) claim in the fixed form and guard their merge: what a kill
// leaves, the guard too, is ended or swept by the next run.
TEST_F(ResultFileKillTest, KilledAtEveryLoggedStepWhereTheClaimIsOfTheFixedForm)
{
    const size_t claimRoom = ResultFilePrivate::LockClaimName("", getpid(), FXProcessState::StartTime(getpid()), 0).size();
    result = dir.File(std::string(256 - claimRoom, 'f'));
    ASSERT_TRUE(ResultFilePrivate::MergeNamesFit(result));
    KillAtEachStep(false, [] {
        if (!zutest::RefuseFileLocks()) _exit(3);
    });
}

// Killed once its guard is made and before its bytes are written (at the
// first write to a file of the merge's names): the empty file the kill
// leaves at a marker's name is the killed run's guard, swept by the next
// run. Before, every later run refused it as an unreadable marker (EINVAL)
// and the parts stayed for good.
TEST_F(ResultFileKillTest, KilledBetweenMakingItsGuardAndWritingIt)
{
    const size_t claimRoom = ResultFilePrivate::LockClaimName("", getpid(), FXProcessState::StartTime(getpid()), 0).size();
    const std::string base(256 - claimRoom, 'f');
    result = dir.File(base);
    Prepare(false);
    const int status = FinalizeInChild([this] {
        (void)new zutest::CScopedCLibraryStep(result + ".merging.", 1, [] { raise(SIGKILL); });
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    size_t emptyMarkers = 0;
    for (const std::string& name : NamesIn(dir.Path(), base + "."))
        emptyMarkers += ResultFilePrivate::IsMarkerName(name, base) && StatOf(dir.File(name)).st_size == 0 ? 1 : 0;
    EXPECT_EQ(1u, emptyMarkers);
    RecoverAndCheck();
}

// The run after a kill is killed too, at each of its own steps.
TEST_F(ResultFileKillTest, KilledAgainWhileEndingAKilledMerge)
{
    for (const bool append : {false, true}) {
        // Killed at the first append of a part, and at the first deletion.
        for (const char* first : {"appending", "deleting part"}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(append ? "append, " : "truncate, ") + first + ", then at line " +
                             std::to_string(nth));
                Prepare(append);
                const std::string fragment = first;
                ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([&] {
                    g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(1, fragment);
                })));
                const int status = KilledAtLine(nth);
                RecoverAndCheck();
                if (WIFEXITED(status)) break;
                ASSERT_LT(nth, 400);
            }
        }
    }
}

// The file-size limit's signal ends the child in the middle of a write of
// the result: a part half in the result.
TEST_F(ResultFileKillTest, KilledInTheMiddleOfAWrite)
{
    for (const bool append : {false, true}) {
        for (rlim_t limit : {rlim_t(2), rlim_t(150), rlim_t(4099), rlim_t(65539), rlim_t(50001)}) {
            SCOPED_TRACE(std::string(append ? "append, " : "truncate, ") + "limit " + std::to_string(limit));
            Prepare(append);
            const int status = FinalizeInChild([limit] {
                zutest::CCaptureLog quiet(-2);
                signal(SIGXFSZ, SIG_DFL);
                struct rlimit none = {0, 0};
                setrlimit(RLIMIT_CORE, &none);
                struct rlimit lim;
                getrlimit(RLIMIT_FSIZE, &lim);
                lim.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &lim);
            });
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            RecoverAndCheck();
        }
    }
}

// The marker as the merge leaves it when it dies: the result's size and
// inode and the parts' writers ("<pid>-<thread>", sorted) while it takes
// them; the size the result then holds, and each part's inode, size and last
// change, once it has them all.
TEST_F(ResultFileKillTest, MarkerHoldsTheSizeAndTheParts)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        Prepare(append);
        const std::string writer = m_parts[0].substr(result.size() + 1, m_parts[0].size() - result.size() - 3);
        const std::string ino = std::to_string(static_cast<unsigned long long>(m_before.st_ino));
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(1, "appending"); })));
        std::string marker = MarkerOf(result);
        EXPECT_EQ("ResultFile merge 2\ntaking " + std::string(append ? "4 " : "0 ") + ino + "\n" + writer + "-1\n" +
                      writer + "-2\n" + writer + "-3\nend\n",
                  zutest::ReadFile(marker));
        EXPECT_EQ((StatOf(marker).st_mode & 07777), 0600u);
        RecoverAndCheck();

        Prepare(append);
        const std::string again = std::to_string(static_cast<unsigned long long>(m_before.st_ino));
        const std::string writer2 = m_parts[0].substr(result.size() + 1, m_parts[0].size() - result.size() - 3);
        std::string identities;
        for (int i = 0; i < 3; ++i) identities += writer2 + "-" + std::to_string(i + 1) + " " + IdentityText(m_parts[i]) + "\n";
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(2, "deleting part"); })));
        const off_t merged = StatOf(result).st_size;
        marker = MarkerOf(result);
        EXPECT_EQ("ResultFile merge 2\nmerged " + std::to_string(merged) + " " + again + "\n" + identities + "end\n",
                  zutest::ReadFile(marker));
        EXPECT_FALSE(Exists(m_parts[0]));
        RecoverAndCheck();
    }
}

// A part that an earlier run merged and that grew since: the run that
// ends that marker takes it from the recorded size on, which its own
// markers record ("<inode> <generation> <from>" while taking, the merged
// line and "<from>" once merged).
TEST_F(ResultFileKillTest, MarkerHoldsWhereAGrownPartIsTakenFrom)
{
    const std::string ended = std::to_string(EndedPid());
    const std::string parts[] = {result + "." + ended + "-1", result + "." + ended + "-2"};
    auto plant = [&]() -> std::string {
        zutest::WriteFile(result, "OLD\naa");
        zutest::WriteFile(parts[0], "aaa\n");
        zutest::WriteFile(parts[1], "bbb\n");
        const std::string id = IdentityText(parts[0]);
        const std::string inoGen = id.substr(0, id.find(' ', id.find(' ') + 1));
        const std::string marker = result + ".merging.00000000000000aa";
        zutest::WriteFile(marker, "ResultFile merge 2\nmerged 6 " + std::to_string(StatOf(result).st_ino) + "\n" + ended +
                                      "-1 " + inoGen + " 2 1.000000000\nend\n");
        EXPECT_EQ(0, chmod(marker.c_str(), 0600));
        return inoGen;
    };
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        m_append = append;
        std::string inoGen = plant();
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(1, "appending"); })));
        const std::string r = std::to_string(static_cast<unsigned long long>(StatOf(result).st_ino));
        EXPECT_EQ("ResultFile merge 2\ntaking 6 " + r + "\n" + ended + "-1 " + inoGen + " 2\n" + ended + "-2\nend\n",
                  zutest::ReadFile(MarkerOf(result)));
        {
            zutest::CCaptureLog quiet(-2);
            ResultFile file(result.c_str(), append);
            ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        }
        EXPECT_EQ("OLD\naaa\nbbb\n", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));

        inoGen = plant();
        const std::string identities =
            ended + "-1 " + IdentityText(parts[0]) + " 2\n" + ended + "-2 " + IdentityText(parts[1]) + "\n";
        // The first deletion is the ended marker's, of its grown part.
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(2, "deleting part"); })));
        EXPECT_EQ("ResultFile merge 2\nmerged 12 " + std::to_string(static_cast<unsigned long long>(StatOf(result).st_ino)) +
                      "\n" + identities + "end\n",
                  zutest::ReadFile(MarkerOf(result)));
        {
            zutest::CCaptureLog quiet(-2);
            ResultFile file(result.c_str(), append);
            ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        }
        EXPECT_EQ("OLD\naaa\nbbb\n", zutest::ReadFile(result));
        for (const std::string& part : parts) EXPECT_FALSE(Exists(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}

// Markers that the next run finds, of this version and the one before. Good
// ones are ended as their state says, a "merged" one deleting only the parts
// that are still the files it records; one it cannot read, that lists a part
// twice, that the result does not match, or an earlier version's "merged"
// one (which cannot tell its parts from later ones) stops the merge with
// nothing touched. A guard that a run left is no marker: it goes, and so
// does one a run killed while making it left empty or in part.
TEST_F(ResultFileKillTest, WhatTheNextRunMakesOfAMarker)
{
    const struct {
        const char* name;
        // "<P>" stands for the writer, "<R>" for the result's inode, "{1}" and
        // "{2}" for what the first two parts are now, "{old}" for a part
        // that was merged and is gone.
        const char* marker;
        const char* resultBefore;
        bool ok;
        const char* resultAfter;
        const char* partsLeft; // which of the three parts are still there
    } cases[] = {
        {"taking: cut back and taken again", "ResultFile merge 2\ntaking 4 <R>\n<P>-1\n<P>-2\nend\n", "OLD\naaa\nbb", true,
         "OLD\naaa\nbbb\nccc\n", ""},
        {"merged: the parts are deleted unread", "ResultFile merge 2\nmerged 12 <R>\n<P>-1 {1}\n<P>-2 {2}\nend\n",
         "OLD\naaa\nbbb\n", true, "OLD\naaa\nbbb\nccc\n", ""},
        {"merged, the names now later parts: they are merged", "ResultFile merge 2\nmerged 8 <R>\n<P>-1 {old}\n<P>-2 {old}\nend\n",
         "OLD\nold\n", true, "OLD\nold\naaa\nbbb\nccc\n", ""},
        {"merged, the result grown since: nothing is cut", "ResultFile merge 2\nmerged 4 <R>\nend\n", "OLD\nmore\n", true,
         "OLD\nmore\naaa\nbbb\nccc\n", ""},
        {"earlier version, taking: ended as before", "ResultFile merge 1\ntaking 4\n<P>-1\n<P>-2\nend\n", "OLD\naaa\nbb", true,
         "OLD\naaa\nbbb\nccc\n", ""},
        {"earlier version, merged: refused", "ResultFile merge 1\nmerged 12\n<P>-1\n<P>-2\nend\n", "OLD\naaa\nbbb\n", false,
         "OLD\naaa\nbbb\n", "123"},
        {"a part listed twice", "ResultFile merge 2\ntaking 4 <R>\n<P>-1\n<P>-1\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"a part listed twice, earlier version", "ResultFile merge 1\ntaking 4\n<P>-1\n<P>-1\nend\n", "OLD\nx", false,
         "OLD\nx", "123"},
        {"a merged part listed twice", "ResultFile merge 2\nmerged 12 <R>\n<P>-1 {1}\n<P>-1 {1}\nend\n", "OLD\naaa\nbbb\n",
         false, "OLD\naaa\nbbb\n", "123"},
        {"a merged part without what it was", "ResultFile merge 2\nmerged 12 <R>\n<P>-1\nend\n", "OLD\naaa\nbbb\n", false,
         "OLD\naaa\nbbb\n", "123"},
        {"another result file", "ResultFile merge 2\ntaking 4 1\n<P>-1\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"the result is shorter than recorded", "ResultFile merge 2\ntaking 40 <R>\n<P>-1\n<P>-2\nend\n", "OLD\n", false,
         "OLD\n", "123"},
        {"no end", "ResultFile merge 2\ntaking 4 <R>\n<P>-1\n", "OLD\nx", false, "OLD\nx", "123"},
        {"another version", "ResultFile merge 3\ntaking 4 <R>\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"a size with a sign", "ResultFile merge 2\ntaking -4 <R>\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"no inode", "ResultFile merge 2\ntaking 4\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"taking, a merged part's record after the set's", "ResultFile merge 2\ntaking 4 <R>\n<P>-1\n<P>-2 {2}\nend\n",
         "OLD\nx", false, "OLD\nx", "123"},
        {"a name that is no part", "ResultFile merge 2\ntaking 4 <R>\n../<P>-1\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"an unknown state", "ResultFile merge 2\ntook 4 <R>\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"the guard of a run that has ended: removed", "ResultFile merge guard\n", "OLD\nx", true, "aaa\nbbb\nccc\n", ""},
        {"empty, as a run killed before it wrote its guard left it: removed", "", "OLD\nx", true, "aaa\nbbb\nccc\n",
         ""},
        {"a guard written in part: removed", "ResultFile merge", "OLD\nx", true, "aaa\nbbb\nccc\n", ""},
        {"a guard and more", "ResultFile merge guard\nend\n", "OLD\nx", false, "OLD\nx", "123"},
        {"taking, a part that grew: only its bytes from the offset recorded",
         "ResultFile merge 2\ntaking 4 <R>\n<P>-1 {1i} 2\nend\n", "OLD\nxx", true, "OLD\na\nbbb\nccc\n", ""},
        {"taking, a part that grew, now another file: all of it", "ResultFile merge 2\ntaking 4 <R>\n<P>-1 1 1 2\nend\n",
         "OLD\nxx", true, "OLD\naaa\nbbb\nccc\n", ""},
        {"merged, a part that only grew since: its new bytes",
         "ResultFile merge 2\nmerged 6 <R>\n<P>-1 {1i} 2 1.000000000\nend\n", "OLD\naa", true, "OLD\naaa\nbbb\nccc\n", ""},
        {"merged, a part whose merged bytes the result does not hold: all of it",
         "ResultFile merge 2\nmerged 6 <R>\n<P>-1 {1i} 2 1.000000000\nend\n", "OLD\nzz", true,
         "OLD\nzzaaa\nbbb\nccc\n", ""},
        {"merged, a part taken from an offset that grew again: its newest bytes",
         "ResultFile merge 2\nmerged 6 <R>\n<P>-1 {1i} 3 1.000000000 1\nend\n", "OLD\naa", true, "OLD\naa\nbbb\nccc\n", ""},
        {"a part taken from byte 0", "ResultFile merge 2\ntaking 4 <R>\n<P>-1 {1i} 0\nend\n", "OLD\nx", false, "OLD\nx",
         "123"},
        {"a merged part taken from past its size", "ResultFile merge 2\nmerged 6 <R>\n<P>-1 {1i} 2 1.000000000 3\nend\n",
         "OLD\naa", false, "OLD\naa", "123"},
        {"no result where one is recorded", "ResultFile merge 2\ntaking 4 <R>\n<P>-1\nend\n", nullptr, false, nullptr,
         "123"},
    };
    const std::string ended = std::to_string(EndedPid());
    const std::string parts[] = {result + "." + ended + "-1", result + "." + ended + "-2", result + "." + ended + "-3"};
    const std::string gone = dir.File("gone");
    zutest::WriteFile(gone, "old\n");
    const std::string old = IdentityText(gone);
    ::unlink(gone.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(result.c_str());
        if (c.resultBefore != nullptr) zutest::WriteFile(result, c.resultBefore);
        zutest::WriteFile(parts[0], "aaa\n");
        zutest::WriteFile(parts[1], "bbb\n");
        zutest::WriteFile(parts[2], "ccc\n");
        std::string text = c.marker;
        const std::pair<std::string, std::string> fill[] = {
            {"<P>", ended},
            {"<R>", std::to_string(static_cast<unsigned long long>(StatOf(result).st_ino))},
            {"{1}", IdentityText(parts[0])},
            {"{2}", IdentityText(parts[1])},
            {"{old}", old},
            {"{1i}", IdentityText(parts[0]).substr(0, IdentityText(parts[0]).find(' ', IdentityText(parts[0]).find(' ') + 1))},
        };
        for (const auto& f : fill)
            for (size_t at; (at = text.find(f.first)) != std::string::npos;) text.replace(at, f.first.size(), f.second);
        const bool earlier = text.compare(0, 18, "ResultFile merge 1") == 0;
        const std::string marker = result + (earlier ? ".merging" : ".merging.00000000000000aa");
        zutest::WriteFile(marker, text);
        ASSERT_EQ(0, chmod(marker.c_str(), 0600));
        zutest::CCaptureLog quiet(-2);
        ResultFile file(result.c_str(), false);
        EXPECT_EQ(c.ok, file.finalize()) << file.GetLastError().AsString();
        if (c.resultAfter != nullptr)
            EXPECT_EQ(c.resultAfter, zutest::ReadFile(result));
        else
            EXPECT_FALSE(Exists(result));
        std::string left;
        for (int i = 0; i < 3; ++i)
            if (Exists(parts[i])) left += std::to_string(i + 1);
        EXPECT_EQ(c.partsLeft, left);
        EXPECT_EQ(!c.ok, Exists(marker));
        if (!c.ok) EXPECT_EQ(text, zutest::ReadFile(marker));
        ::unlink(marker.c_str());
        for (const std::string& part : parts) ::unlink(part.c_str());
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}

} // namespace
