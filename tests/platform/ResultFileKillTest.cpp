// A merge killed (SIGKILL) at each step it logs, or by the file-size limit in
// the middle of a write of the result, and then run again: the next finalize
// ends with every part's bytes in the result exactly once, no torn line, the
// parts and the merge marker gone, and the result still the same file (its
// inode, owner and mode). The merge marker's bytes are checked exactly, and
// what the next run makes of a marker it finds.
#include "ResultFileTesting.h"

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
    ResultFileKillTest() : result(dir.File("out")), marker(result + ".merging") {}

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
        EXPECT_FALSE(Exists(marker));
        EXPECT_FALSE(Exists(marker + ".new"));
        const struct stat now = StatOf(result);
        EXPECT_EQ(m_before.st_ino, now.st_ino);
        EXPECT_EQ(m_before.st_uid, now.st_uid);
        EXPECT_EQ(m_before.st_mode, now.st_mode);
    }

    zutest::CTempDir dir;
    std::string result;
    std::string marker;
    std::vector<std::string> m_parts;
    std::vector<std::string> m_expected;
    struct stat m_before;
    bool m_append = false;
};

TEST_F(ResultFileKillTest, KilledAtEveryLoggedStep)
{
    for (const bool append : {false, true}) {
        int killed = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(append ? "append, " : "truncate, ") + "killed at line " + std::to_string(nth));
            Prepare(append);
            const int status = KilledAtLine(nth);
            if (WIFEXITED(status)) {
                EXPECT_EQ(0, WEXITSTATUS(status));
                Check();
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++killed;
            RecoverAndCheck();
            ASSERT_LT(nth, 400);
        }
        // Before, between and after the writes, syncs, renames and deletions.
        EXPECT_GT(killed, 20);
    }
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

// The marker as the merge leaves it when it dies: the result's size and the
// parts' writers ("<pid>-<thread>", sorted) while it takes them, and the size
// the result then holds once it has them all.
TEST_F(ResultFileKillTest, MarkerHoldsTheSizeAndTheParts)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        auto names = [&] {
            const std::string writer = m_parts[0].substr(result.size() + 1, m_parts[0].size() - result.size() - 3);
            return writer + "-1\n" + writer + "-2\n" + writer + "-3\n";
        };
        Prepare(append);
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(1, "appending"); })));
        EXPECT_EQ("ResultFile merge 1\ntaking " + std::string(append ? "4" : "0") + "\n" + names() + "end\n",
                  zutest::ReadFile(marker));
        EXPECT_EQ((StatOf(marker).st_mode & 07777), 0600u);
        RecoverAndCheck();

        Prepare(append);
        ASSERT_TRUE(WIFSIGNALED(FinalizeInChild([] { g_ptrLogWriter = boost::make_shared<CKillingLogWriter>(2, "deleting part"); })));
        const off_t merged = StatOf(result).st_size;
        EXPECT_EQ("ResultFile merge 1\nmerged " + std::to_string(merged) + "\n" + names() + "end\n", zutest::ReadFile(marker));
        EXPECT_FALSE(Exists(m_parts[0]));
        RecoverAndCheck();
    }
}

// Markers that the next run finds. Good ones are ended as their state says;
// one it cannot read, or that the result does not match, stops the merge
// with nothing touched.
TEST_F(ResultFileKillTest, WhatTheNextRunMakesOfAMarker)
{
    const struct {
        const char* name;
        const char* marker; // "P" stands for the writer
        const char* resultBefore;
        bool ok;
        const char* resultAfter;
        bool partsLeft;
    } cases[] = {
        {"taking: cut back and taken again", "ResultFile merge 1\ntaking 4\nP-1\nP-2\nend\n", "OLD\naaa\nbb", true,
         "OLD\naaa\nbbb\nccc\n", false},
        {"merged: the parts are deleted unread", "ResultFile merge 1\nmerged 12\nP-1\nP-2\nend\n", "OLD\naaa\nbbb\n",
         true,
         "OLD\naaa\nbbb\nccc\n", false},
        {"no parts", "ResultFile merge 1\nmerged 4\nend\n", "OLD\n", true, "OLD\naaa\nbbb\nccc\n", false},
        {"the result is shorter than recorded", "ResultFile merge 1\ntaking 40\nP-1\nP-2\nend\n", "OLD\n", false,
         "OLD\n", true},
        {"no end", "ResultFile merge 1\ntaking 4\nP-1\n", "OLD\nx", false, "OLD\nx", true},
        {"another version", "ResultFile merge 2\ntaking 4\nend\n", "OLD\nx", false, "OLD\nx", true},
        {"a size with a sign", "ResultFile merge 1\ntaking -4\nend\n", "OLD\nx", false, "OLD\nx", true},
        {"a name that is no part", "ResultFile merge 1\ntaking 4\n../P-1\nend\n", "OLD\nx", false, "OLD\nx", true},
        {"an unknown state", "ResultFile merge 1\ntook 4\nend\n", "OLD\nx", false, "OLD\nx", true},
        {"empty", "", "OLD\nx", false, "OLD\nx", true},
        {"no result where one is recorded", "ResultFile merge 1\ntaking 4\nP-1\nend\n", nullptr, false, nullptr, true},
    };
    const std::string ended = std::to_string(EndedPid());
    auto named = [&](const char* text) {
        std::string out = text;
        for (size_t at; (at = out.find('P')) != std::string::npos;) out.replace(at, 1, ended);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(result.c_str());
        if (c.resultBefore != nullptr) zutest::WriteFile(result, c.resultBefore);
        zutest::WriteFile(marker, named(c.marker));
        ASSERT_EQ(0, chmod(marker.c_str(), 0600));
        const std::string first = result + "." + ended + "-1";
        const std::string second = result + "." + ended + "-2";
        const std::string third = result + "." + ended + "-3";
        zutest::WriteFile(first, "aaa\n");
        zutest::WriteFile(second, "bbb\n");
        zutest::WriteFile(third, "ccc\n");
        zutest::CCaptureLog quiet(-2);
        ResultFile file(result.c_str(), false);
        EXPECT_EQ(c.ok, file.finalize()) << file.GetLastError().AsString();
        if (c.resultAfter != nullptr)
            EXPECT_EQ(c.resultAfter, zutest::ReadFile(result));
        else
            EXPECT_FALSE(Exists(result));
        EXPECT_EQ(c.partsLeft, Exists(third));
        EXPECT_EQ(!c.ok, Exists(marker));
        ::unlink(marker.c_str());
        ::unlink(first.c_str());
        ::unlink(second.c_str());
        ::unlink(third.c_str());
    }
}

} // namespace
