// The platform's command runner: argument vectors without a shell, statuses,
// both outputs read together, standard input, what the child inherits, a
// helper left behind, and a started child waited for in steps.
#include "baseutil/KxProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

typedef std::vector<std::string> Argv;

// Gone, or a zombie that another parent has still to reap.
bool Ended(int pid)
{
    if (::kill(pid, 0) != 0) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(KxProcessRunner, EachArgumentArrivesUnchanged)
{
    zutest::CTempDir dir;
    std::string marker = dir.File("marker");
    const Argv argv = {"printf", "[%s]\\n", "a b", "$(touch " + marker + ")", "'q'\"", "*", "-n", ""};
    std::string out, err;
    ASSERT_EQ(0, KxProcess::system(argv, out, err));
    EXPECT_EQ("[a b]\n[$(touch " + marker + ")]\n['q'\"]\n[*]\n[-n]\n[]\n", out);
    EXPECT_FALSE(::access(marker.c_str(), F_OK) == 0);
}

TEST(KxProcessRunner, Statuses)
{
    std::string out, err;
    EXPECT_EQ(3, KxProcess::system(Argv{"sh", "-c", "echo o; echo e >&2; exit 3"}, out, err));
    EXPECT_EQ("o\n", out);
    EXPECT_EQ("e\n", err);
    EXPECT_EQ(128 + 9, KxProcess::system(Argv{"sh", "-c", "kill -9 $$"}, out, err));
    EXPECT_EQ(127, KxProcess::system(Argv{"no-such-program-here"}, out, err));
    EXPECT_NE(std::string::npos, err.find("no-such-program-here")) << err;
    EXPECT_EQ(127, KxProcess::system(Argv{}, out, err));
    // The blank-splitting form keeps serving constant command lines.
    EXPECT_EQ(0, KxProcess::system("printf %s a", out, err, 0, false));
    EXPECT_EQ("a", out);
}

TEST(KxProcessRunner, LargeOutputOnBothStreams)
{
    std::string out, err;
    // 1 MiB on each stream, interleaved: neither pipe may fill up and stall.
    ASSERT_EQ(0, KxProcess::system(Argv{"sh", "-c", "i=0; while [ $i -lt 64 ]; do head -c 16384 /dev/zero; "
                                                    "head -c 16384 /dev/zero >&2; i=$((i+1)); done"},
                                   out, err));
    EXPECT_EQ(1048576u, out.size());
    EXPECT_EQ(1048576u, err.size());
}

TEST(KxProcessRunner, StandardInput)
{
    std::string out, err;
    std::string input(300000, 'x');
    input += "\nend\n";
    ASSERT_EQ(0, KxProcess::system(Argv{"wc", "-c"}, out, err, &input));
    EXPECT_EQ(std::to_string(input.size()) + "\n", out);
    // Without a text the child reads the end of /dev/null at once.
    ASSERT_EQ(0, KxProcess::system(Argv{"wc", "-c"}, out, err));
    EXPECT_EQ("0\n", out);
    // A child that reads nothing of a large input costs no signal.
    std::string big(4 << 20, 'y');
    EXPECT_EQ(0, KxProcess::system(Argv{"true"}, out, err, &big));
}

TEST(KxProcessRunner, NoDescriptorOfThisProcessReachesTheChild)
{
    zutest::CTempDir dir;
    // Opened without close-on-exec on purpose.
    int fd = ::open(dir.File("held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    std::string out, err;
    ASSERT_EQ(0, KxProcess::system(Argv{"ls", "/proc/self/fd"}, out, err));
    ::close(fd);
    // 0, 1, 2 and the descriptor ls reads the folder with.
    EXPECT_EQ("0\n1\n2\n3\n", out);
}

TEST(KxProcessRunner, DoneWhenTheChildEndsThoughAHelperHoldsThePipes)
{
    std::string out, err;
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(0, KxProcess::system(Argv{"sh", "-c", "echo started; (sleep 30) & echo left"}, out, err));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ("started\nleft\n", out);
}

TEST(KxProcessRunner, DisplayForm)
{
    EXPECT_EQ("mount -o soft,rw filer1:/vol /m/A", KxProcess::DisplayForm({"mount", "-o", "soft,rw", "filer1:/vol", "/m/A"}));
    EXPECT_EQ("umount '/m/a b' '' 'it'\\''s' '$(id)' -- -a",
              KxProcess::DisplayForm({"umount", "/m/a b", "", "it's", "$(id)", "--", "-a"}));
}

TEST(KxProcessStart, WaitsInStepsAndReaps)
{
    KxProcess process;
    process.SetSilence(true);
    const char* argv[] = {"sh", "-c", "sleep 1.5; exit 4", nullptr};
    std::string text;
    ASSERT_TRUE(process.StartProcess(argv, text, 0)) << text;
    ASSERT_GT(process.GetChildPid(), 0);
    int code = -1;
    EXPECT_FALSE(process.WaitForProcessToEnd(code, text, 0));
    EXPECT_EQ("timedout", text);
    int steps = 0;
    while (!process.WaitForProcessToEnd(code, text, 1)) {
        ASSERT_EQ("timedout", text);
        ASSERT_LT(++steps, 30);
    }
    EXPECT_EQ(4, code);
    // Reaped: nothing is left to wait for.
    int status;
    EXPECT_EQ(-1, ::waitpid(process.GetChildPid(), &status, WNOHANG));
    EXPECT_FALSE(process.WaitForProcessToEnd(code, text, 0));
    EXPECT_NE("timedout", text);

    KxProcess missing;
    const char* none[] = {"no-such-program-here", nullptr};
    EXPECT_FALSE(missing.StartProcess(none, text, 0));
    EXPECT_NE(std::string::npos, text.find("no-such-program-here"));
}

// What a runner keeps of a child's output is bounded: a child that writes
// more is killed and the run fails, with the bytes up to the bound kept.
TEST(KxProcessRunner, OutputBeyondTheBoundKillsTheChild)
{
    std::string out, err;
    const Argv writer = {"sh", "-c", "echo $$; exec head -c 1073741824 /dev/zero"};
    EXPECT_EQ(KxProcess::kStatusOutputLimit, KxProcess::system(writer, out, err));
    EXPECT_EQ(KxProcess::kDefaultOutputLimit, out.size());
    EXPECT_EQ("output limit of 16777216 bytes a stream passed: the command was killed", err.substr(0, err.find('\n')));
    const int pid = atoi(out.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Ended(pid)) << "the writer still runs";

    // The bound of one started child, on its standard error.
    KxProcess process;
    process.SetCaptureOutput(true);
    process.SetOutputLimit(1000);
    std::string text;
    ASSERT_TRUE(process.StartProcess(Argv{"sh", "-c", "echo fine; head -c 5000 /dev/zero >&2; sleep 30"}, text)) << text;
    int code = 0;
    EXPECT_FALSE(process.WaitForProcessToEnd(code, text, 20));
    EXPECT_EQ(0u, text.find("output limit of 1000 bytes")) << text;
    EXPECT_TRUE(process.OutputLimitExceeded());
    EXPECT_EQ("fine\n", process.GetOutput());
    EXPECT_EQ(1000u, process.GetErrorOutput().size());
    EXPECT_TRUE(Ended(process.GetChildPid()));
}

// A started child: its outputs kept while it is waited for, a variable set
// in its environment, its standard input; killed with the helpers it started.
TEST(KxProcessStart, CapturedChildAndItsGroup)
{
    KxProcess process;
    process.SetCaptureOutput(true);
    process.SetEnvironment("LC_ALL", "C");
    process.SetEnvironment("FSSCAN_PROCESS_TEST", "one two");
    process.SetStandardInput("in\n");
    std::string text;
    ASSERT_TRUE(process.StartProcess(Argv{"sh", "-c", "read line; echo \"$line $LC_ALL $FSSCAN_PROCESS_TEST\"; echo e >&2"},
                                     text))
        << text;
    int code = -1;
    ASSERT_TRUE(process.WaitForProcessToEnd(code, text, 20)) << text;
    EXPECT_EQ(0, code);
    EXPECT_EQ("in C one two\n", process.GetOutput());
    EXPECT_EQ("e\n", process.GetErrorOutput());

    // The helper a command left running goes with it when it is killed.
    KxProcess parent;
    parent.SetCaptureOutput(true);
    ASSERT_TRUE(parent.StartProcess(Argv{"sh", "-c", "sleep 60 & echo $!; wait"}, text)) << text;
    EXPECT_FALSE(parent.WaitForProcessToEnd(code, text, 1));
    EXPECT_EQ("timedout", text);
    const int helper = atoi(parent.GetOutput().c_str());
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(parent.KillChild(5000));
    for (int i = 0; i < 500 && !Ended(helper); ++i) usleep(10000);
    EXPECT_TRUE(Ended(helper));
    EXPECT_FALSE(parent.WaitForProcessToEnd(code, text, 0));
    EXPECT_EQ("no child process to wait for", text);
}

} // namespace
