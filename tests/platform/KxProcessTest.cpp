// The platform's command runner: argument vectors without a shell, statuses,
// both outputs read together, standard input, what the child inherits, a
// helper left behind, and a started child waited for in steps.
#include "baseutil/KxProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

typedef std::vector<std::string> Argv;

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

} // namespace
