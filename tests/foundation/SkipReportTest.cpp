// A skip is never silent: a scenario's own skip reaches its parent with its
// reason, and the report of a run lists every skip and fails on one whose
// cause the machine has.
#include "baseutil/KxProcess.h"
#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// The DISABLED_ prefix keeps googletest from running this in an ordinary run. It is the child that
// ScenarioSkip starts by its full name.
TEST(DISABLED_SkipScenario, SkipsWithAReason)
{
    // The line break is deliberate: it proves that a reason of several lines reaches the parent
    // uncut.
    GTEST_SKIP() << zutest::kSkipNeedsLoopDevices << "no free loop device\nfor the image";
}

TEST(DISABLED_SkipScenario, Passes) {}

// A skip is an outcome of its own: skipped is true and passed is false, so a parent that looks at
// passed alone would take it for a failure.
TEST(ScenarioSkip, TheChildsReasonIsTheParentsReason)
{
    zutest::SScenarioResult skipped = zutest::RunScenario("DISABLED_SkipScenario.SkipsWithAReason");
    EXPECT_TRUE(skipped.skipped);
    EXPECT_FALSE(skipped.passed);
    EXPECT_EQ("needs loop devices: no free loop device\nfor the image", skipped.skipReason) << skipped.output;

    zutest::SScenarioResult passed = zutest::RunScenario("DISABLED_SkipScenario.Passes");
    EXPECT_TRUE(passed.passed) << passed.output;
    EXPECT_FALSE(passed.skipped);
    EXPECT_EQ("", passed.skipReason);
}

// One test case of a CTest JUnit file.
std::string Case(const std::string& name, const std::string& skippedMessage, const std::string& output)
{
    // The texts go into the XML unescaped, so callers must pass none with <, & or quotes in a
    // place where they would break it.
    std::string text = "<testcase name=\"" + name + "\" classname=\"" + name + "\" time=\"0\" status=\"" +
                       (skippedMessage.empty() ? "run" : "notrun") + "\">";
    if (!skippedMessage.empty()) text += "<skipped message=\"" + skippedMessage + "\"/>";
    return text + "<system-out>" + output + "</system-out></testcase>";
}

// Imitates googletest's output for a skip: the reason stands between the "Skipped" line and the "[
// SKIPPED ]" line, and the report has to cut it out from there.
std::string Skip(const std::string& reason)
{
    return "[ RUN      ] A.B\n/src/a.cpp:12: Skipped\n" + reason + "\n\n[  SKIPPED ] A.B (0 ms)\n";
}

struct SReport {
    int status;
    std::string output;
};

// Writes the cases to a JUnit file and runs the script on it. A null strict leaves the environment
// alone; any other value is set for this one run and removed afterwards, so that it does not reach
// the next Report.
SReport Report(const zutest::CTempDir& dir, const std::string& cases, const char* strict = nullptr)
{
    std::string junit = dir.File("junit.xml");
    zutest::WriteFile(junit, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuite name=\"x\" tests=\"1\">" + cases +
                                 "</testsuite>");
    if (strict != nullptr) setenv("FSSCAN_STRICT_SKIPS", strict, 1);
    SReport r;
    std::string errors;
    r.status = KxProcess::system({"python3", zutest::FixturePath("../../scripts/skip-report"), junit}, r.output, errors);
    unsetenv("FSSCAN_STRICT_SKIPS");
    // Error text is joined to the output, so the exact comparison in the test below also proves
    // that nothing was written to stderr.
    r.output += errors;
    return r;
}

TEST(SkipReport, EverySkipIsListedAndOneThisMachineCouldRunFails)
{
    zutest::CTempDir dir;
    const std::string missingTool = Case("T.NoTool", "SKIP_REGULAR_EXPRESSION_MATCHED", Skip("no mkfs.ext4"));
    const std::string ran = Case("T.Ran", "", "[  PASSED  ] 1 test.\n");
    const std::string disabled = Case("T.DISABLED_Child", "Disabled", "");

    // Three cases go in and one comes out: the test that ran and the disabled one are not counted
    // as skips, though the latter also has the status "notrun".
    SReport plain = Report(dir, missingTool + ran + disabled);
    EXPECT_EQ(0, plain.status) << plain.output;
    EXPECT_EQ("skip-report: 1 skipped test(s)\n  T.NoTool: no mkfs.ext4\n", plain.output);

    const std::string needsRoot =
        Case("T.Root", "SKIP_REGULAR_EXPRESSION_MATCHED", Skip(std::string(zutest::kSkipNeedsRoot) + "owners"));
    SReport root = Report(dir, missingTool + needsRoot);
    // The expected result depends on who runs the test. Root could have run T.Root, so its skip
    // fails the report; for another user the same skip is only listed.
    if (geteuid() == 0) {
        EXPECT_NE(0, root.status) << root.output;
        EXPECT_NE(std::string::npos, root.output.find("  T.Root: needs root: owners  <- FAILS: this machine has root\n"))
            << root.output;
        EXPECT_NE(std::string::npos, root.output.find("  T.NoTool: no mkfs.ext4\n")) << root.output;
        // With OFF the same skip that failed above is listed without failing.
        SReport listed = Report(dir, needsRoot, "OFF");
        EXPECT_EQ(0, listed.status) << listed.output;
    } else {
        EXPECT_EQ(0, root.status) << root.output;
        EXPECT_NE(std::string::npos, root.output.find("  T.Root: needs root: owners\n")) << root.output;
    }
}

} // namespace
