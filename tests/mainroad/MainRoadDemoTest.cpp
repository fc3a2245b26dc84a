// The example program and scripts/demo as a newcomer runs them: the script
// ends in success whenever both jobs succeeded, whatever the lists hold, and
// in failure when a job failed; the program's --flat-index runs the road
// with the flat-file index, and jobs of either kind build on each other. An
// error line on the program's standard error means that something was lost
// or failed: the names the road answers itself log none.
#include "testing/TestSupport.h"

#include "ClockTicks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

#if defined(FSSCAN_DEMO_PROGRAM) && defined(FSSCAN_DEMO_SCRIPT)
const char* const kProgram = FSSCAN_DEMO_PROGRAM;
const char* const kScript = FSSCAN_DEMO_SCRIPT;
#else
const char* const kProgram = nullptr;
const char* const kScript = nullptr;
#endif

struct SRun {
    int status = -1; // the exit status, -1 when it did not exit
    std::string out, err;
};

// Runs argv in folder with the program for the script and TMPDIR in the
// test's folder, and the variables given ("NAME=value") in place of this
// process's; killed past the bound.
SRun RunProgram(const std::vector<std::string>& argv, const zutest::CTempDir& tmp, const std::string& folder,
                std::vector<std::string> variables = {})
{
    variables.insert(variables.begin(), {std::string("FSSCAN_DEMO=") + kProgram, "TMPDIR=" + tmp.Path()});
    std::map<std::string, std::string> given; // by name: the last one given stands
    for (const std::string& v : variables) given[v.substr(0, v.find('='))] = v;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (given.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& g : given) env.push_back(g.second);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = tmp.File("run.out"), err = tmp.File("run.err");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(folder.c_str()) != 0) _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    SRun run;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << argv.back() << ": still running past its bound";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = zutest::ReadFile(out);
    run.err = zutest::ReadFile(err);
    return run;
}

// The lines of the library's log at error level and the program's own
// error lines.
std::vector<std::string> ErrorLines(const std::string& err)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < err.size(); start = end + 1) {
        end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.compare(0, 3, "-1 ") == 0 || line.compare(0, 12, "fsscan_demo:") == 0) lines.push_back(line);
    }
    return lines;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MainRoadDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kProgram == nullptr) GTEST_SKIP() << "the example program is not built here (FSSCAN_BUILD_EXAMPLES=OFF)";
    }
    zutest::CTempDir m_tmp;
};

} // namespace

// An ordinary folder (whose second job reads nothing), one with more records
// than a list shows, and the generated tree with the names the road answers
// itself: both jobs succeed, so does the script, and nothing logs an error.
TEST_F(MainRoadDemo, ScriptSucceedsWhenBothJobsSucceed)
{
    ASSERT_EQ(mkdir(m_tmp.File("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(m_tmp.File("t/a").c_str(), 0755), 0);
    zutest::WriteFile(m_tmp.File("t/a/f"), "1\n");
    ASSERT_EQ(mkdir(m_tmp.File("long").c_str(), 0755), 0);
    for (int i = 0; i < 60; ++i) zutest::WriteFile(m_tmp.File("long/f" + std::to_string(i)), "x");
    // The script's incremental job follows its full one at once.
    roadtest::PassClockTicks();
    struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> shown; // in what the script prints
    } cases[] = {
        {"one file in a folder", {"t"}, {"backup\\t" + m_tmp.File("t/a/f"), "0 new, 0 changed, 3 unchanged"}},
        {"more records than a list shows", {"long", "--workers", "4"}, {"... and 41 more"}},
        {"the generated tree",
         {},
         {"recorded beside it in ItemKinds.kxf: 1", "deleted by flat collect lines: 2", "delete\\t",
          // The pattern as the script gives it, and why it is not walked.
          "content not walked:\n", "/tree/src/*.c: a pattern (this scan walks folders and files by their paths"}},
        {"the generated tree, flat-file index", {"--flat-index"}, {"deleted by flat collect lines: 2", "directory change: flat-file index"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"/bin/bash", kScript};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const SRun run = RunProgram(argv, m_tmp, m_tmp.Path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // The second job ran, and the program itself says it was incremental.
        EXPECT_TRUE(Holds(run.out, "== job 2 over ")) << run.out;
        EXPECT_TRUE(Holds(run.out, "\nincremental job ")) << run.out;
        EXPECT_TRUE(Holds(run.out, "== done")) << run.out;
        for (const std::string& s : c.shown) EXPECT_TRUE(Holds(run.out, s)) << s << "\n" << run.out;
        EXPECT_FALSE(Holds(run.out, "/***")) << run.out;
        EXPECT_EQ(ErrorLines(run.err), std::vector<std::string>()) << run.err;
    }
}

// Without a program given the script builds one: it says so before each
// step, and a step that fails ends it with the step's output (a compiler's
// messages come on ninja's standard output) and a line that names the step.
TEST_F(MainRoadDemo, ScriptShowsAFailedBuild)
{
    const std::string bin = m_tmp.File("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    zutest::WriteFile(bin + "/cmake", "#!/bin/sh\n"
                                      "if [ \"$1\" = --build ]; then step=build; else step=configure; fi\n"
                                      "echo \"$step output\"\n"
                                      "if [ \"$step\" = \"$FAIL\" ]; then echo 'x.cpp:1:1: error: broken'; exit 1; fi\n");
    ASSERT_EQ(chmod((bin + "/cmake").c_str(), 0755), 0);
    const struct {
        const char* step;
        const char* said; // the last thing the script said it does
        const char* failed;
    } cases[] = {
        {"configure", "Configuring the example program fsscan_demo in ", "scripts/demo: configuring the build failed"},
        {"build", "Building fsscan_demo", "scripts/demo: building fsscan_demo failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const SRun run = RunProgram({"/bin/bash", kScript}, m_tmp, m_tmp.Path(),
                                    {"FSSCAN_DEMO=", "PATH=" + bin + ":" + getenv("PATH"), "BUILD_DIR=" + m_tmp.File("build"),
                                     std::string("FAIL=") + c.step});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(Holds(run.out, c.said)) << run.out;
        EXPECT_TRUE(Holds(run.err, std::string(c.step) + " output\nx.cpp:1:1: error: broken\n")) << run.err;
        EXPECT_TRUE(Holds(run.err, c.failed)) << run.err;
        EXPECT_FALSE(Holds(run.out, "== job 1 ")) << run.out;
    }
}

TEST_F(MainRoadDemo, ScriptFailsWhenAJobFails)
{
    const SRun run = RunProgram({"/bin/bash", kScript, "missing"}, m_tmp, m_tmp.Path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_FALSE(Holds(run.out, "== job 2 ")) << run.out;
    EXPECT_TRUE(Holds(run.err, "fsscan_demo: " + m_tmp.File("missing") + " is not a readable directory")) << run.err;
}

// The program's option makes the job's directory change the flat-file index;
// a job without it builds on that job, and one with it on a job without.
TEST_F(MainRoadDemo, FlatIndexOptionRunsTheFlatFileIndex)
{
    ASSERT_EQ(mkdir(m_tmp.File("t").c_str(), 0755), 0);
    zutest::WriteFile(m_tmp.File("t/f"), "1");
    zutest::WriteFile(m_tmp.File("t/a|b"), "2");
    roadtest::PassClockTicks();
    struct {
        bool flat;
        const char* job;
        const char* kind;
    } jobs[] = {
        {true, "full job", "directory change: flat-file index"},
        {false, "incremental job", "directory change: tracker"},
        {true, "incremental job", "directory change: flat-file index"},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.kind);
        std::vector<std::string> argv = {kProgram, "--quiet", "--job-results", "jr", "t"};
        if (j.flat) argv.insert(argv.begin() + 1, "--flat-index");
        const SRun run = RunProgram(argv, m_tmp, m_tmp.Path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Holds(run.out, j.job)) << run.out;
        EXPECT_TRUE(Holds(run.out, j.kind)) << run.out;
        if (Holds(j.job, "incremental")) {
            EXPECT_TRUE(Holds(run.out, "0 new, 0 changed, 3 unchanged, 0 deleted lines")) << run.out;
        }
        EXPECT_EQ(ErrorLines(run.err), std::vector<std::string>()) << run.err;
    }
}
