// The result file written in parts, with real writers: the test process's
// own threads and forked children (running, ended and reaped, ended and not
// yet reaped), and a grandchild that is no child of the test. Whether
// finalize waited shows in its log lines ("... is still running"), not in
// timings.
#include "PlatformTestSupport.h"
#include "ResultFileTesting.h"

#include "foundation/ZuLibrary.h"
#include "platform/Unix/ResultFile.h"
#include "platform/Unix/ResultFilePrivate.h"
#include "testing/FileLockFault.h"
#include "testing/TestSupport.h"

#include <boost/make_shared.hpp>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace resultfiletest;

namespace {

// A forked child that writes its part and then runs on for the seconds; it
// only writes, sleeps and ends, never returning into the test. Returns once
// the part is written.
pid_t ForkWriter(const std::string& result, const std::string& text, unsigned secondsAfter)
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        ResultFile file(result.c_str(), false);
        bool ok = WritePart(file, text);
        if (write(ready[1], "w", 1) != 1) ok = false;
        if (secondsAfter > 0) sleep(secondsAfter);
        _exit(ok ? 0 : 1);
    }
    close(ready[1]);
    char written = 0;
    if (pid > 0 && read(ready[0], &written, 1) != 1) pid = -1;
    close(ready[0]);
    return pid;
}

// Blocks until the child has ended, leaving it unreaped.
void WaitEndedNotReaped(pid_t pid)
{
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
}

class ResultFileTest : public ::testing::Test {
protected:
    ResultFileTest() : log(3), result(dir.File("result.txt")) {}
    zutest::CCaptureLog log;
    zutest::CTempDir dir;
    std::string result;
};

TEST(EscapeFileNameToPrint, EscapesLineBreaksAndPercentOnly)
{
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"carriage return and percent", "a\rb%c", "a%0Db%25c"},
        {"line feed", "x\ny\n", "x%0Ay%0A"},
        {"bar and 0x1A unchanged", std::string("a|b\x1A"), std::string("a|b\x1A")},
        {"other control and high bytes unchanged", std::string("\t\x01\xff", 3), std::string("\t\x01\xff", 3)},
        {"only percent signs", "%%", "%25%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = "left over";
        EXPECT_EQ(&output, &escapeFileNameToPrint(c.input, output));
        EXPECT_EQ(c.expected, output);
    }
}

TEST(CZuPathParts, ParentBaseNameAndExtension)
{
    EXPECT_EQ("/a/b", CZuPath::GetParent("/a/b/r.txt"));
    EXPECT_EQ("r.txt", CZuPath::GetBaseName("/a/b/r.txt"));
    EXPECT_EQ("/", CZuPath::GetParent("/r"));
    EXPECT_EQ("", CZuPath::GetParent("r.txt"));
    EXPECT_EQ("r.txt", CZuPath::GetBaseName("r.txt"));
    EXPECT_EQ("12-34", CZuPath::GetExt("/a.b/r.txt.12-34"));
    EXPECT_EQ("", CZuPath::GetExt("/a.b/r"));
    EXPECT_EQ("", CZuPath::GetExt("r."));
}

TEST_F(ResultFileTest, PartIsNamedByProcessAndThreadAndHoldsTheBytesWritten)
{
    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(WritePart(file, std::string("one\0two\n", 8)));
    const std::string part = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
    EXPECT_EQ(std::string("one\0two\n", 8), zutest::ReadFile(part));
    EXPECT_EQ(1u, LinesWith(log.Writer(), "opening file '" + part + "'"));
    EXPECT_FALSE(Exists(result));

    // Opened again: truncated without the append flag, added to with it.
    ASSERT_TRUE(WritePart(file, "new"));
    EXPECT_EQ("new", zutest::ReadFile(part));
    ResultFile appending(result.c_str(), true);
    ASSERT_TRUE(WritePart(appending, "+more"));
    EXPECT_EQ("new+more", zutest::ReadFile(part));
}

TEST_F(ResultFileTest, MergeCasesGiveExactBytes)
{
    const struct {
        const char* name;
        bool append;
        const char* before; // null: no result file before
        const char* part;
        const char* expected;
    } cases[] = {
        {"append set", true, "OLD\n", "part\n", "OLD\npart\n"},
        {"append clear", false, "OLD\n", "part\n", "part\n"},
        {"empty part, append clear", false, "OLD\n", "", ""},
        {"empty part, append set", true, "OLD\n", "", "OLD\n"},
        {"no result before, append set", true, nullptr, "a\r\nb", "a\r\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(result.c_str());
        if (c.before != nullptr) zutest::WriteFile(result, c.before);
        ResultFile file(result.c_str(), c.append);
        ASSERT_TRUE(WritePart(file, c.part));
        ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        EXPECT_EQ(c.expected, zutest::ReadFile(result));
        EXPECT_FALSE(Exists(PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()))));
        EXPECT_FALSE(file.GetLastError().IsError());
    }
    // The caller's own part never waits.
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
    EXPECT_EQ(5u, LinesWith(log.Writer(), "complete"));
}

TEST_F(ResultFileTest, NoPartsLeaveTheResultAlone)
{
    ResultFile fresh(result.c_str(), false);
    EXPECT_TRUE(fresh.finalize());
    EXPECT_FALSE(Exists(result));
    zutest::WriteFile(result, "kept");
    EXPECT_TRUE(fresh.finalize());
    EXPECT_EQ("kept", zutest::ReadFile(result));
}

// Three results of one folder finalized (the parts of an ended writer and
// of the caller's thread, one with the append flag) and taken away, and a
// fourth whose only file is a marker's temporary that a killed run left, so
// that its run makes the result to lock it and merges nothing: the folder
// then holds nothing at all, with locks and where the file system has none.
// Before, "<result>.lock" stayed beside each result's name for good.
TEST_F(ResultFileTest, NothingIsLeftBesideTheResultsOnceTheyAreTakenAway)
{
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        const std::string folder = dir.File(locks ? "with" : "without");
        const std::string taken = folder + " taken";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, mkdir(taken.c_str(), 0700));
        EXPECT_EQ("", InChild([&]() -> std::string {
            if (!locks && !zutest::RefuseFileLocks()) return "locks not refused";
            const pid_t ended = EndedPid();
            for (int r = 1; r <= 3; ++r) {
                const std::string name = "job" + std::to_string(r) + ".out";
                const std::string at = folder + "/" + name;
                zutest::WriteFile(PartOf(at, ended, 1), "ended writer's\n");
                ResultFile file(at.c_str(), r == 2);
                if (!WritePart(file, "own\n")) return "no part";
                if (!file.finalize()) return file.GetLastError().AsString();
                std::vector<std::string> lines = zutest::ReadLines(at);
                std::sort(lines.begin(), lines.end());
                if (lines != std::vector<std::string>{"ended writer's", "own"}) return name + ": " + zutest::ReadFile(at);
                if (rename(at.c_str(), (taken + "/" + name).c_str()) != 0) return "rename";
            }
            const std::string fourth = folder + "/job4.out";
            zutest::WriteFile(fourth + ".merging.0123456789abcdef.new", "ResultFile merge 2\n");
            ResultFile file(fourth.c_str(), false);
            if (!file.finalize()) return file.GetLastError().AsString();
            return "";
        }));
        EXPECT_EQ(std::vector<std::string>(), NamesIn(folder));
        EXPECT_EQ((std::vector<std::string>{"job1.out", "job2.out", "job3.out"}), NamesIn(taken));
    }
}

// A run that made the result only to lock it and merged nothing into it (a
// marker's temporary that a killed run left is all it found) removes it
// only while the name leads to the file it made: where the caller put
// another empty file of its own there just before, that file stays.
TEST_F(ResultFileTest, AResultMadeOnlyToBeLockedIsRemovedOnlyWhileItsNameLeadsToIt)
{
    const struct {
        const char* name;
        bool replaced;
    } cases[] = {{"the name leads to the file made: removed", false},
                 {"the name leads to another empty file of the caller's: kept", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::WriteFile(result + ".merging.0123456789abcdef.new", "ResultFile merge 2\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            bool reached = false;
            g_ptrLogWriter = boost::make_shared<CActAtLine>("made only to be locked", [&] {
                reached = true;
                if (!c.replaced) return;
                zutest::WriteFile(result + ".other", "");
                if (rename((result + ".other").c_str(), result.c_str()) != 0) reached = false;
            });
            ResultFile file(result.c_str(), false);
            if (!file.finalize()) return file.GetLastError().AsString();
            return reached ? "" : "the run removed nothing";
        }));
        EXPECT_EQ(c.replaced, Exists(result));
        if (c.replaced) EXPECT_EQ("", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        ::unlink(result.c_str());
    }
}

namespace {

// One part written and merged for each file name length from first to last
// in the folder: "" when every part the writer's open allowed was merged
// with nothing left beside the result, and every refusal came with
// ENAMETOOLONG before any part was written; refused: the lengths refused.
std::string MergeEveryLength(const std::string& folder, size_t first, size_t last, std::vector<size_t>& refused)
{
    for (size_t length = first; length <= last; ++length) {
        const std::string name(length, 'r');
        const std::string result = folder + "/" + name;
        const std::string at = " at a name of " + std::to_string(length) + " bytes";
        ResultFile file(result.c_str(), false);
        errno = 0;
        FILE* part = file.openForWrite(false);
        if (part == nullptr) {
            if (errno != ENAMETOOLONG) return "refused otherwise" + at + ": " + strerror(errno);
            if (!NamesIn(folder).empty()) return "refused with " + NamesIn(folder).front() + " left" + at;
            refused.push_back(length);
            continue;
        }
        const bool written = fputs("line\n", part) >= 0;
        if (fclose(part) != 0 || !written) return "the part was not written" + at;
        if (!file.finalize()) return file.GetLastError().AsString() + at;
        if (zutest::ReadFile(result) != "line\n") return "the result holds '" + zutest::ReadFile(result) + "'" + at;
        if (NamesIn(folder) != std::vector<std::string>{name}) return NamesIn(folder).back() + " left" + at;
        if (::unlink(result.c_str()) != 0) return "no result" + at;
    }
    return "";
}

} // namespace

// Every file name length of the result up to the longest the folder takes,
// and whole paths up to PATH_MAX, where flock works (and the longest names
// where it does not):
// a part the writer's open allows is merged (its run claims the result and
// writes its markers), and a name whose merge names would not fit is refused
// at the open (ENAMETOOLONG), only when a merge name of the longest kind
// (a marker's temporary, 29 bytes after the result's name) would not fit.
// Before, names of about 213-234 bytes, and whole paths within about 45
// bytes of PATH_MAX, had their parts written and every run failed at its
// claim ("File name too long"), the parts left for good.
TEST_F(ResultFileTest, EveryNameAPartIsWrittenForIsMerged)
{
    const size_t room = 29;
    const long nameMax = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, static_cast<long>(room));
    const size_t longest = static_cast<size_t>(nameMax);
    // A folder whose path leaves 80 bytes before PATH_MAX, in steps of
    // names of 200 bytes.
    std::string deep = dir.File("deep");
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    const size_t deepLength = PATH_MAX - 80;
    while (deep.size() < deepLength) {
        deep += "/" + std::string(std::min<size_t>(200, deepLength - deep.size() - 1), 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700)) << deep.size();
    }
    ASSERT_EQ(deepLength, deep.size());
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        const std::string folder = dir.File(locks ? "with" : "without");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        EXPECT_EQ("", InChild([&]() -> std::string {
            zutest::CCaptureLog quiet(-2);
            if (!locks && !zutest::RefuseFileLocks()) return "locks not refused";
            // Where there are no locks only the lengths near the longest:
            // the names the runs make are the same.
            std::vector<size_t> refused;
            std::string failed = MergeEveryLength(folder, locks ? 1 : longest - 63, longest, refused);
            if (!failed.empty()) return failed;
            for (const size_t length : refused)
                if (length + room <= longest) return "a name of " + std::to_string(length) + " bytes refused";
            if (refused.empty() || refused.back() != longest) return "the longest name was not refused";
            // The whole path's length from PATH_MAX - 60 to PATH_MAX - 1.
            refused.clear();
            failed = MergeEveryLength(deep, 20, 79, refused);
            if (!failed.empty()) return failed;
            for (const size_t length : refused)
                if (deepLength + 1 + length + room < PATH_MAX)
                    return "a path of " + std::to_string(deepLength + 1 + length) + " bytes refused";
            if (refused.empty() || refused.back() != 79) return "the longest path was not refused";
            return "";
        }, 120));
    }
}

// Parts as an earlier version's writer left them at names whose merge names
// do not fit (it did not refuse them): from 227 bytes (29 before the
// longest) to the longest a part's name leaves room for, in both modes,
// with a thread id of 15 digits as the writers' are where it fits. They are merged once
// under the result's flock, with nothing left beside the result, where the
// compact names (18 bytes) fit; beyond, and where there are no locks, the
// run fails touching nothing. Before, every run failed at its claim
// ("File name too long", errno 36) and the parts stayed for good.
TEST_F(ResultFileTest, PartsAnEarlierWriterLeftWhereTheMergesNamesDoNotFitAreMergedOnce)
{
    const size_t longest = static_cast<size_t>(pathconf(dir.Path().c_str(), _PC_NAME_MAX));
    const unsigned long long realThread = 139872385619712ull;
    {
        // The compact names as bytes: each marker "<result>.m" and 12 hex
        // digits, written to that name and ".new" first.
        const std::string name(longest - 28, 'r');
        const std::string result = dir.File(name);
        zutest::WriteFile(PartOf(result, EndedPid(), realThread), "one\n");
        zutest::CCaptureLog log(7);
        ResultFile file(result.c_str(), false);
        ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        size_t renames = 0;
        for (const std::string& text : log.Writer().Texts()) {
            const std::string lead = "renaming '" + result + ".m";
            if (text.compare(0, lead.size(), lead) != 0) continue;
            ++renames;
            const std::string middle = ".new' to '" + result + ".m";
            const std::string temporaryId = text.substr(lead.size(), 12);
            const std::string markerId = text.substr(lead.size() + 12 + middle.size(), 12);
            EXPECT_EQ(lead + temporaryId + middle + markerId + "'", text);
            EXPECT_EQ(std::string::npos, (temporaryId + markerId).find_first_not_of("0123456789abcdef")) << text;
            EXPECT_EQ(24u, (temporaryId + markerId).size()) << text;
        }
        EXPECT_EQ(2u, renames); // taking, then merged
        EXPECT_EQ("one\n", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>{name}, NamesIn(dir.Path()));
        ::unlink(result.c_str());
    }
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        EXPECT_EQ("", InChild([&]() -> std::string {
            zutest::CCaptureLog quiet(-2);
            if (!locks && !zutest::RefuseFileLocks()) return "locks not refused";
            const pid_t ended = EndedPid();
            // Past the names a thread id of 15 digits leaves room for, one of
            // a single digit.
            for (size_t length = longest - 28; length + PartOf("", ended, 2).size() <= longest; ++length) {
                const unsigned long long thread =
                    length + PartOf("", ended, realThread).size() <= longest ? realThread : 1;
                for (const bool append : {false, true}) {
                    const std::string at =
                        " at a name of " + std::to_string(length) + " bytes" + (append ? ", append" : "");
                    const std::string name(length, 'r');
                    const std::string result = dir.File(name);
                    zutest::WriteFile(result, "OLD\n");
                    zutest::WriteFile(PartOf(result, ended, thread), "one\n");
                    zutest::WriteFile(PartOf(result, ended, thread + 1), "two\n");
                    const std::vector<std::string> before = NamesIn(dir.Path());
                    ResultFile file(result.c_str(), append);
                    const bool fits = length + 18 <= longest;
                    if (file.finalize() != (fits && locks))
                        return "finalize answered otherwise" + at + ": " + file.GetLastError().AsString();
                    if (fits && locks) {
                        if (zutest::ReadFile(result) != (append ? "OLD\none\ntwo\n" : "one\ntwo\n"))
                            return "the result holds '" + zutest::ReadFile(result) + "'" + at;
                        if (NamesIn(dir.Path()) != std::vector<std::string>{name}) return NamesIn(dir.Path()).back() + " left" + at;
                    } else {
                        if (!FXErrorUtil::IsErrNo(file.GetLastError(), fits ? ENOLCK : ENAMETOOLONG))
                            return "failed otherwise" + at + ": " + file.GetLastError().AsString();
                        if (NamesIn(dir.Path()) != before || zutest::ReadFile(result) != "OLD\n")
                            return "touched" + at;
                    }
                    for (const std::string& left : NamesIn(dir.Path())) ::unlink(dir.File(left).c_str());
                }
            }
            return "";
        }, 60));
    }
}

// A claim's name of the fixed form, as bytes: the process id, the low 32
// bits of its start time and a draw of 25 bits in 7, 7 and 5 digits of 5
// bits, 29 bytes after the result's name; read back only as it is written.
TEST(ResultFileClaimNames, TheFixedFormHasExactBytesAndReadsBackOnlyAsWritten)
{
    const std::string name = ResultFilePrivate::ShortLockClaimName("result.txt", 4242, 0x123456789ull, 0x3ffffffull);
    EXPECT_EQ("result.txt.merging.k000044i0hkaps9vvvvv", name);
    pid_t pid = 0;
    uint64_t start = 0, mask = 0;
    ASSERT_TRUE(ResultFilePrivate::ReadLockClaimName(name, "result.txt", pid, start, &mask));
    EXPECT_EQ(4242, pid);
    EXPECT_EQ(0x23456789ull, start);
    EXPECT_EQ(0xFFFFFFFFull, mask);
    ASSERT_TRUE(ResultFilePrivate::ReadLockClaimName("result.txt.merging.lock.4242.4886718345.0123456789abcdef",
                                                     "result.txt", pid, start, &mask));
    EXPECT_EQ(4886718345ull, start);
    EXPECT_EQ(UINT64_MAX, mask);
    for (const char* other : {
             "result.txt.merging.k000044I0hkaps9vvvvv", // upper case
             "result.txt.merging.k000044w0hkaps9vvvvv", // no digit of 5 bits
             "result.txt.merging.k000044i0hkaps9vvvv",  // a digit short
             "result.txt.merging.k000044i0hkaps9vvvvv0", // a digit more
             "result.txt.merging.k00000000hkaps9vvvvv",  // process 0
             "result.txt.merging.k20000000hkaps9vvvvv",  // past INT32_MAX
             "result.txt.merging.k000044i400000000001",  // a start time of 33 bits
             "other.txt.merging.k000044i0hkaps9vvvvv",
         })
        EXPECT_FALSE(ResultFilePrivate::ReadLockClaimName(other, "result.txt", pid, start, &mask)) << other;
}

TEST_F(ResultFileTest, WhichEntriesArePartsAndWhatTheirNamesLeadTo)
{
    // A part is the result's whole name, ".", a process id and "-" a thread
    // id, both in decimal as the writers print them, nothing more. "P" below
    // stands for a process that has ended; a part's content is its own name,
    // so the result shows what was taken.
    const std::string ended = std::to_string(EndedPid());
    const struct {
        std::string name;
        bool isPart;
    } entries[] = {
        {"result.txt.P-2", true},
        {"result.txt.P-0", true},
        {"result.txt.P-18446744073709551615", true}, // the greatest thread id
        {"result.txt.nodash", false},
        {"result.txt.-5", false},
        {"result.txt.7-", false},
        {"result.txt.", false},
        {"result.txt.P-2-3", false},
        {"result.txt.P--2", false},
        {"result.txt.abc-def", false},
        {"result.txt.x.P-9", false}, // another result's part
        {"result.txt.P-9.x", false},
        {"result.txt.0-1", false},          // no process has id 0
        {"result.txt.4294967295-1", false}, // would wrap to -1
        {"result.txt.2147483648-1", false}, // past the greatest process id
        {"result.txt.P-18446744073709551616", false}, // past 64 bits
        {"result.txt.0P-1", false},                   // not as a writer prints it
        {"result.txt.P-01", false},
        {"result.txt.+P-1", false},
        {"result.txt. P-1", false},
        {"result.txt.P-1 ", false},
        {"result.txtX.P-2", false},
        {"other.txt.P-2", false},
        {"result.tx.P-2", false},
    };
    auto named = [&](const std::string& name) {
        std::string out = name;
        for (size_t at; (at = out.find('P')) != std::string::npos;) out.replace(at, 1, ended);
        return out;
    };
    for (const auto& e : entries) zutest::WriteFile(dir.File(named(e.name)), named(e.name) + "\n");

    // A child that has ended and is not reaped: a probe of process 0 or -1
    // would collect its exit status.
    pid_t child = ForkWriter(dir.File("elsewhere"), "x", 0);
    ASSERT_GT(child, 0);
    WaitEndedNotReaped(child);

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
    std::vector<std::string> lines = zutest::ReadLines(result);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (const auto& e : entries) {
        SCOPED_TRACE(named(e.name));
        EXPECT_EQ(!e.isPart, Exists(dir.File(named(e.name))));
        if (e.isPart) expected.push_back(named(e.name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
    EXPECT_EQ(1u, LinesWith(log.Writer(), named("for 'result.txt.P-2' pid(P)=P pthread(2)=2")));

    int status = -1;
    EXPECT_EQ(child, waitpid(child, &status, WNOHANG)) << "the child's exit status was taken";
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(ResultFileTest, NameWithWildcardTakesOnlyItsOwnParts)
{
    const std::string starred = dir.File("r*");
    const std::string ended = std::to_string(EndedPid());
    zutest::WriteFile(dir.File("r*." + ended + "-2"), "mine");
    zutest::WriteFile(dir.File("rA." + ended + "-2"), "other result's");
    zutest::WriteFile(dir.File("r?." + ended + "-2"), "other result's");
    ResultFile file(starred.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("mine", zutest::ReadFile(starred));
    EXPECT_TRUE(Exists(dir.File("rA." + ended + "-2")));
    EXPECT_TRUE(Exists(dir.File("r?." + ended + "-2")));
}

TEST_F(ResultFileTest, LinksAndOtherNonRegularEntriesAreNeverReadOrFollowed)
{
    const std::string secret = dir.File("secret");
    auto part = [&](int thread) { return PartOf(result, getpid(), static_cast<unsigned long long>(thread)); };
    zutest::WriteFile(secret, "do not copy");
    ASSERT_EQ(0, symlink(secret.c_str(), part(2).c_str()));
    ASSERT_EQ(0, mkfifo(part(3).c_str(), 0600));
    ASSERT_EQ(0, mkdir(part(4).c_str(), 0700));
    zutest::WriteFile(part(5), "real part");

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
    EXPECT_EQ("real part", zutest::ReadFile(result));
    EXPECT_TRUE(Exists(part(2)));
    EXPECT_TRUE(Exists(part(3)));
    EXPECT_TRUE(Exists(part(4)));
    EXPECT_FALSE(Exists(part(5)));
    EXPECT_EQ("do not copy", zutest::ReadFile(secret));

    // A link planted under a writer's own part name is not written through.
    const std::string own = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
    ASSERT_EQ(0, symlink(secret.c_str(), own.c_str()));
    errno = 0;
    EXPECT_EQ(nullptr, file.openForWrite(false));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ("do not copy", zutest::ReadFile(secret));
}

TEST_F(ResultFileTest, FailuresKeepTheParts)
{
    ResultFile missing(dir.File("no/such/folder/result").c_str(), false);
    EXPECT_FALSE(missing.finalize());
    EXPECT_TRUE(FXErrorUtil::IsWin32(missing.GetLastError(), 3)) << missing.GetLastError().AsString();

    // The result's name is taken by a folder: it cannot be opened.
    const std::string folderResult = dir.File("taken");
    ASSERT_EQ(0, mkdir(folderResult.c_str(), 0700));
    const std::string blockedPart = PartOf(folderResult, EndedPid(), 2);
    zutest::WriteFile(blockedPart, "part");
    ResultFile blocked(folderResult.c_str(), false);
    EXPECT_FALSE(blocked.finalize());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(blocked.GetLastError(), EISDIR)) << blocked.GetLastError().AsString();
    EXPECT_NE(std::string::npos, blocked.GetLastError().GetMessage().find("Failed to open source file " + folderResult));
    EXPECT_EQ("part", zutest::ReadFile(blockedPart));
}

// Every part is either gone with all its bytes in the result, or still on
// disk as it was written.
void ExpectNoPartLost(const std::map<std::string, std::string>& parts, const std::string& result)
{
    const std::string merged = Exists(result) ? zutest::ReadFile(result) : "";
    for (const auto& part : parts) {
        SCOPED_TRACE(part.first);
        if (Exists(part.first))
            EXPECT_EQ(part.second, zutest::ReadFile(part.first));
        else
            EXPECT_NE(std::string::npos, merged.find(part.second)) << "a deleted part is not wholly in the result";
    }
}

// The result file lies on a full tmpfs of a few pages (bound over the
// result's name, so that deleting a part frees nothing there): a short write
// (large parts) and a failed write of small parts both stop the merge, with
// every part not wholly in the result kept, and the next run with room
// merges them.
TEST(ResultFileFullDisk, PartsNotWhollyMergedStayOnDisk)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    zutest::CCaptureLog log(0);
    const struct {
        const char* name;
        size_t partBytes;
    } cases[] = {
        {"short write of large parts", 100000},
        {"failed flush of small parts", 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CTempDir dir;
        const std::string small = dir.File("small");
        ASSERT_EQ(0, mkdir(small.c_str(), 0700));
        ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k")) << strerror(errno);
        zutest::WriteFile(small + "/target", "");
        int fd = open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        const std::string result = dir.File("result");
        zutest::WriteFile(result, "");
        ASSERT_EQ(0, mount((small + "/target").c_str(), result.c_str(), nullptr, MS_BIND, nullptr)) << strerror(errno);

        std::map<std::string, std::string> parts;
        for (int i = 0; i < 3; ++i) {
            const std::string path = PartOf(result, getpid(), static_cast<unsigned long long>(i + 10));
            parts[path] = std::string(c.partBytes, static_cast<char>('a' + i));
            zutest::WriteFile(path, parts[path]);
        }
        ResultFile file(result.c_str(), false);
        EXPECT_FALSE(file.finalize());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(file.GetLastError(), ENOSPC)) << file.GetLastError().AsString();
        EXPECT_NE(std::string::npos, file.GetLastError().GetMessage().find("Failed to write to output file " + result));
        ExpectNoPartLost(parts, result);
        EXPECT_EQ(3u, [&] {
            size_t kept = 0;
            for (const auto& part : parts) kept += Exists(part.first) ? 1 : 0;
            return kept;
        }()) << "nothing reached the full file system, so every part stays";
        // With room again, the next run ends the merge on the same result:
        // each part once.
        ASSERT_EQ(0, mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=2m")) << strerror(errno);
        ResultFile again(result.c_str(), false);
        ASSERT_TRUE(again.finalize()) << again.GetLastError().AsString();
        std::string all;
        for (const auto& part : parts) all += part.second; // the names' order is the merge's
        EXPECT_TRUE(all == zutest::ReadFile(result)) << "each part once, in the order of their names";
        for (const auto& part : parts) EXPECT_FALSE(Exists(part.first));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        ASSERT_EQ(0, umount(result.c_str()));
        ASSERT_EQ(0, umount(small.c_str()));
    }
}

// A part whose read fails part-way: a file of /proc that reads EIO at its
// start, bound over the part's name, since a regular file that fails reads
// needs a failing disk.
TEST(ResultFileReadError, PartIsKeptAndFinalizeFails)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    zutest::CCaptureLog log(0);
    zutest::CTempDir dir;
    const std::string result = dir.File("result");
    const std::string part = PartOf(result, getpid(), 2);
    zutest::WriteFile(part, "");
    ASSERT_EQ(0, mount("/proc/self/mem", part.c_str(), nullptr, MS_BIND, nullptr)) << strerror(errno);
    ResultFile file(result.c_str(), false);
    EXPECT_FALSE(file.finalize());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(file.GetLastError(), EIO)) << file.GetLastError().AsString();
    EXPECT_NE(std::string::npos, file.GetLastError().GetMessage().find("Failed to read part file " + part));
    EXPECT_TRUE(Exists(part));
    ASSERT_EQ(0, umount(part.c_str()));
    EXPECT_TRUE(Exists(part));
}

// --- Writers in other processes -------------------------------------------

TEST_F(ResultFileTest, PartOfAnEndedAndReapedChildIsTakenAtOnce)
{
    pid_t child = ForkWriter(result, "from child\n", 0);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("from child\n", zutest::ReadFile(result));
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
}

// A child that has ended is gone, reaped or not (a zombie runs no more
// code): its part is taken at once, and its exit status is still the
// caller's to collect. Before, finalize counted it as running for one pass
// and reaped it.
TEST_F(ResultFileTest, PartOfAnEndedUnreapedChildIsTakenAtOnceAndLeftForTheCallerToReap)
{
    pid_t child = ForkWriter(result, "zombie's\n", 0);
    ASSERT_GT(child, 0);
    WaitEndedNotReaped(child);
    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("zombie's\n", zutest::ReadFile(result));
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
    int status = -1;
    EXPECT_EQ(child, waitpid(child, &status, WNOHANG));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ResultFileTest, PartOfARunningChildIsPolledUntilTheChildEnds)
{
    pid_t child = ForkWriter(result, "running child's\n", 5);
    ASSERT_GT(child, 0);
    zutest::WriteFile(PartOf(result, EndedPid(), 1), "ended writer's\n");

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    // The ended writer's part went first, the child's after it ended.
    EXPECT_EQ("ended writer's\nrunning child's\n", zutest::ReadFile(result));
    EXPECT_GE(LinesWith(log.Writer(), "process for file 'result.txt." + std::to_string(child)), 2u);
    EXPECT_EQ(0u, LinesWith(log.Writer(), "will process open file"));
    int status = -1;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A writer that is no child of the caller (a grandchild, whose parent has
// ended) still writes after the merge began: its part waits for it.
TEST_F(ResultFileTest, PartOfARunningProcessThatIsNoChildWaitsUntilItEnds)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            ResultFile file(result.c_str(), false);
            FILE* part = file.openForWrite(false);
            pid_t self = part != nullptr && fputs("first\n", part) >= 0 && fflush(part) == 0 ? getpid() : 0;
            if (write(pipeFds[1], &self, sizeof(self)) != sizeof(self)) _exit(1);
            sleep(4); // still writing while the test merges
            fputs("second\n", part);
            _exit(fclose(part) == 0 ? 0 : 1);
        }
        _exit(grandchild > 0 ? 0 : 1);
    }
    close(pipeFds[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(grandchild)), read(pipeFds[0], &grandchild, sizeof(grandchild)));
    close(pipeFds[0]);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_GT(grandchild, 0);

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("first\nsecond\n", zutest::ReadFile(result));
    EXPECT_GE(LinesWith(log.Writer(), "process for file 'result.txt." + std::to_string(grandchild)), 1u);
    EXPECT_EQ(0u, LinesWith(log.Writer(), "will process open file"));
}

// A result that finalize makes gets the mode that the umask leaves of
// 0666, as the readers of results expect. Before, it was made 0600
// whatever the umask.
TEST_F(ResultFileTest, AResultMadeGetsTheModeTheUmaskLeaves)
{
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        ::unlink(result.c_str());
        const mode_t before = umask(c.umask);
        ResultFile file(result.c_str(), false);
        const bool written = WritePart(file, "one\n");
        const bool merged = file.finalize();
        umask(before);
        ASSERT_TRUE(written);
        ASSERT_TRUE(merged) << file.GetLastError().AsString();
        EXPECT_EQ(c.mode, StatOf(result).st_mode & 07777);
        EXPECT_EQ("one\n", zutest::ReadFile(result));
    }
}

// A writer process whose main thread has ended (as pthread_exit ends it)
// while its writing thread runs on: the process's stat line says "Z", and
// its part waits until the thread has written its second line and the
// process ended. Before, the part was taken at once and deleted, and the
// second line went into the deleted file.
TEST_F(ResultFileTest, PartOfAProcessWhoseMainThreadEndedWaitsForItsOtherThread)
{
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    struct SPipes {
        const std::string* result;
        int ready;
        int go;
    } pipes{&result, ready[1], go[0]};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        close(ready[0]);
        close(go[1]);
        pthread_t thread;
        auto writer = [](void* arg) -> void* {
            const SPipes& p = *static_cast<SPipes*>(arg);
            ResultFile file(p.result->c_str(), false);
            FILE* part = file.openForWrite(false);
            const bool first = part != nullptr && fputs("first\n", part) >= 0 && fflush(part) == 0;
            if (!first || write(p.ready, "w", 1) != 1) _exit(1);
            char c;
            while (read(p.go, &c, 1) > 0) {
            }
            fputs("second\n", part);
            _exit(fclose(part) == 0 ? 0 : 1);
        };
        if (pthread_create(&thread, nullptr, writer, &pipes) != 0) _exit(1);
        // What pthread_exit ends with, without unwinding through the test.
        syscall(SYS_exit, 0);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    auto leaderEnded = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(") ");
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    for (int i = 0; i < 2000 && !leaderEnded(); ++i) usleep(1000);
    EXPECT_TRUE(leaderEnded()) << "the child's main thread never ended";

    const CLogWriterInterfacePtr previous = g_ptrLogWriter;
    size_t waited = 0;
    g_ptrLogWriter = boost::make_shared<CActAtLine>("process for file 'result.txt." + std::to_string(child), [&] {
        ++waited;
        close(go[1]);
        go[1] = -1;
    });
    ResultFile file(result.c_str(), false);
    const bool merged = file.finalize();
    g_ptrLogWriter = previous;
    if (go[1] >= 0) close(go[1]);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(merged) << file.GetLastError().AsString();
    EXPECT_EQ(1u, waited) << "finalize took the part of a live writer";
    EXPECT_EQ("first\nsecond\n", zutest::ReadFile(result));
}

// --- Writers in other threads of this process ---------------------------

// A thread that writes its part and then stays until released.
class CHeldWriter {
public:
    CHeldWriter(const std::string& result, const std::string& text)
    {
        m_thread = std::thread([this, result, text] {
            ResultFile file(result.c_str(), false);
            bool ok = WritePart(file, text);
            std::unique_lock<std::mutex> lock(m_lock);
            m_id = pthread_self();
            m_written = true;
            m_ok = ok;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        });
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_written; });
    }
    ~CHeldWriter()
    {
        Release();
        m_thread.join();
        if (m_releaser.joinable()) m_releaser.join();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    void ReleaseAfter(unsigned seconds)
    {
        m_releaser = std::thread([this, seconds] {
            sleep(seconds);
            Release();
        });
    }
    bool Ok()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ok;
    }
    pthread_t Id()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_id;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_written = false;
    bool m_released = false;
    bool m_ok = false;
    pthread_t m_id{};
    std::thread m_thread;
    std::thread m_releaser;
};

class ResultFileThreadsMT : public ResultFileTest {};

TEST_F(ResultFileThreadsMT, PartOfALiveThreadWaitsUntilTheThreadEnds)
{
    {
        CHeldWriter writer(result, "other thread's\n");
        ASSERT_TRUE(writer.Ok());
        // Released while finalize waits; the thread then ends and leaves the
        // registry.
        writer.ReleaseAfter(4);
        ResultFile file(result.c_str(), false);
        ASSERT_TRUE(file.finalize());
        EXPECT_EQ("other thread's\n", zutest::ReadFile(result));
        EXPECT_GE(LinesWith(log.Writer(), "thread for file"), 2u);
        EXPECT_EQ(0u, LinesWith(log.Writer(), "will process open file"));
    }
}

TEST_F(ResultFileThreadsMT, PartsOfEndedThreadsAndOfTheCallerAreTakenAtOnce)
{
    const int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> written(0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ResultFile file(result.c_str(), true);
            std::string text;
            for (int line = 0; line < 100; ++line) text += "thread " + std::to_string(i) + " line " + std::to_string(line) + "\n";
            if (WritePart(file, text)) ++written;
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(kThreads, written.load());
    ResultFile mine(result.c_str(), true);
    ASSERT_TRUE(WritePart(mine, "caller's\n"));

    ASSERT_TRUE(mine.finalize());
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
    const std::string merged = zutest::ReadFile(result);
    EXPECT_EQ(static_cast<size_t>(kThreads * 100 + 1), zutest::ReadLines(result).size());
    // Each part arrives whole, in one piece.
    for (int i = 0; i < kThreads; ++i) {
        std::string text;
        for (int line = 0; line < 100; ++line) text += "thread " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        EXPECT_NE(std::string::npos, merged.find(text)) << i;
    }
    EXPECT_NE(std::string::npos, merged.find("caller's\n"));
}

TEST_F(ResultFileThreadsMT, PartsOfTwoThreadsGiveExactBytes)
{
    {
        // Both alive at once, so that they have two ids and two parts.
        CHeldWriter first(result, "AAA\n");
        CHeldWriter second(result, "BB\r\n");
        ASSERT_TRUE(first.Ok() && second.Ok());
        ASSERT_FALSE(pthread_equal(first.Id(), second.Id()));
    }
    zutest::WriteFile(result, "before\n");
    ResultFile file(result.c_str(), true);
    ASSERT_TRUE(file.finalize());
    const std::string merged = zutest::ReadFile(result);
    // The listing's order decides which part goes first.
    EXPECT_TRUE(merged == "before\nAAA\nBB\r\n" || merged == "before\nBB\r\nAAA\n") << merged;
    EXPECT_EQ(0u, LinesWith(log.Writer(), "is still running"));
}

// --- The 60-second deadline -------------------------------------------------

class ResultFileDeadlineSlow : public ResultFileTest {};

TEST_F(ResultFileDeadlineSlow, PartOfAChildStillRunningIsTakenAtTheDeadline)
{
    pid_t child = ForkWriter(result, "late child's\n", 120);
    ASSERT_GT(child, 0);

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("late child's\n", zutest::ReadFile(result));
    EXPECT_EQ(1u, LinesWith(log.Writer(), "will process open file 'result.txt." + std::to_string(child)));
    EXPECT_EQ(0, kill(child, 0)) << "the child still runs";
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
}

class ResultFileDeadlineSlowMT : public ResultFileTest {};

TEST_F(ResultFileDeadlineSlowMT, PartOfAThreadStillRunningIsTakenAtTheDeadline)
{
    CHeldWriter writer(result, "late thread's\n");
    ASSERT_TRUE(writer.Ok());
    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize());
    EXPECT_EQ("late thread's\n", zutest::ReadFile(result));
    EXPECT_EQ(1u, LinesWith(log.Writer(), "will process open file"));
}

} // namespace
