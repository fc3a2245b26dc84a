/*
 * Checks the statistics log by reading back the files that CStatsLogWriter and CZuLoggerWrapper
 * write, with the logger's prefix cut off. The writer takes its focus and log folder from the
 * settings, so these are set before it is built. Where it cannot log, it must stay silent in the
 * statistics file and say why in the process log, which a CCaptureLog catches.
 */
#include "foundation/FXPath.h"
#include "jobstate/StatsLogWriter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The lines of the statistics log without the logger's prefix (five fields).
std::vector<std::string> Bodies(const std::string& path)
{
    std::vector<std::string> bodies;
    for (std::string line : zutest::ReadLines(path)) {
        // Each pass removes the text up to and including the first space. Where no space is left,
        // find gives npos, npos + 1 wraps to 0 and nothing is erased.
        for (int field = 0; field < 5; ++field) line.erase(0, line.find(' ') + 1);
        bodies.push_back(line);
    }
    return bodies;
}

struct CLogFolder {
    zutest::CTempDir dir;
    zutest::CScopedSettings settings;
    // Both settings are needed: without the focus there is no logger, without the folder no file.
    CLogFolder() { settings.Set("Focus", "sFocus", "Instance001").Set("EventManager", "dLOGDIR", dir.Path()); }
    std::string Log() const { return dir.File("Stats.log"); }
};

} // namespace

TEST(StatsLogWriter, WritesFreeTextAndFileActions)
{
    CLogFolder folder;
    long long id = 42;
    zutest::CCaptureLog processLog(3);
    {
        CStatsLogWriter writer("Stats.log", id, "clBackup");
        ASSERT_TRUE(writer.HasLogger());
        writer.Log("scan started");
        // Empty text writes no line, hence three lines below for six calls.
        writer.Log("");
        // Path, action and reason are required; the fourth text is optional and leaves no trailing
        // comma when empty.
        writer.Log("/data/a", "Skipped", "Locked", "");
        writer.Log("/data/b", "Deleted", "Stub", "size=3");
        writer.Log("/data/c", "Skipped", "", "extra");
        writer.Log("", "", "", "");
    }
    EXPECT_EQ(std::vector<std::string>({"Process:[clBackup], scan started",
                                        "Process:[clBackup], FilePath:[/data/a], Action:[Skipped], Reason:[Locked]",
                                        "Process:[clBackup], FilePath:[/data/b], Action:[Deleted], Reason:[Stub], size=3"}),
              Bodies(folder.Log()));
    // The number travels with every line, after pid, thread and time.
    EXPECT_NE(std::string::npos, zutest::ReadLines(folder.Log())[0].find(" 42 Process:"));
    // The message names each empty field. The two spaces before Reason are part of the text when
    // it alone is missing.
    EXPECT_TRUE(processLog.Writer().Contains("Missing info  Reason is empty, skipping"));
    EXPECT_TRUE(processLog.Writer().Contains("Missing info FullFilePath is empty Action is empty Reason is empty, skipping"));
}

TEST(StatsLogWriter, SilentWithoutFocusFolderOrWritableFile)
{
    long long id = 1;
    struct Case {
        const char* name;
        bool focus;
        bool folder;
        const char* logged;
    } cases[] = {
        {"no focus", false, true, "SetFocus is empty. Not initializing logger."},
        {"no log folder", true, false, "Failed to get log files directory. Not initializing logger."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CTempDir dir;
        zutest::CScopedSettings settings;
        if (c.focus) settings.Set("Focus", "sFocus", "Instance001");
        if (c.folder) settings.Set("EventManager", "dLOGDIR", dir.Path());
        zutest::CCaptureLog processLog(0);
        CStatsLogWriter writer("Stats.log", id, "p");
        // HasLogger follows the focus only. Without a log folder it is still true, so it does not
        // promise that lines are written.
        EXPECT_EQ(c.focus, writer.HasLogger());
        // The setters and both forms of Log must be harmless in either state.
        writer.SetNumberOfVersions(2);
        writer.SetLogFileSize(10);
        writer.Log("text");
        writer.Log("/a", "b", "c", "");
        EXPECT_TRUE(processLog.Writer().Contains(c.logged));
        EXPECT_FALSE(FXFile::Exists(dir.File("Stats.log")));
    }

    // A log folder that is a regular file: the logger cannot start.
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("file"), "");
    zutest::CScopedSettings settings;
    settings.Set("Focus", "sFocus", "I").Set("EventManager", "dLOGDIR", dir.File("file"));
    zutest::CCaptureLog processLog(0);
    CStatsLogWriter writer("Stats.log", id, "p");
    writer.Log("text");
    // The settings are complete here, so the failure shows up only when the logger is initialized.
    EXPECT_TRUE(processLog.Writer().Contains("CZuLogger::Initialize failed, error="));
}

TEST(StatsLogWriter, RotatesIntoNumberedVersions)
{
    CLogFolder folder;
    long long id = 0;
    CStatsLogWriter writer("Stats.log", id, "p");
    writer.SetLogFileSize(200);
    writer.SetNumberOfVersions(2);
    for (int i = 0; i < 12; ++i) writer.Log("line " + std::to_string(i) + std::string(40, '.'));
    EXPECT_TRUE(FXFile::Exists(folder.Log() + ".1"));
    EXPECT_TRUE(FXFile::Exists(folder.Log() + ".2"));
    // With two versions allowed, the oldest lines are dropped instead of moving on to a third.
    EXPECT_FALSE(FXFile::Exists(folder.Log() + ".3"));
    auto last = Bodies(folder.Log());
    ASSERT_FALSE(last.empty());
    EXPECT_EQ("Process:[p], line 11" + std::string(40, '.'), last.back());
    // Nothing is lost between the file and its newest old version.
    auto previous = Bodies(folder.Log() + ".1");
    EXPECT_EQ("Process:[p], line " + std::to_string(11 - last.size()) + std::string(40, '.'), previous.back());
}

TEST(ZuLoggerWrapper, StandsAsALogWriter)
{
    // A wrapper around no logger accepts every call: the level reads 0 and messages vanish.
    CZuLoggerWrapper none(nullptr);
    EXPECT_EQ(0, none.GetDebugLevel());
    none.SetDebugLevel(5);
    none.LogMessage(0, "f", 1, 0, nullptr, "%s", "ignored");

    zutest::CTempDir dir;
    CZuLogger logger;
    ASSERT_FALSE(logger.Initialize("w.log", dir.Path(), 1, true, true).IsError());
    // The file name may not lead out of the folder.
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZuLogger().Initialize("../w.log", dir.Path(), 1, true, true), 87));
    CZuLoggerWrapper wrapper(&logger);
    wrapper.SetDebugLevel(2);
    // The level set through the wrapper arrives in the logger itself, so the two share one level.
    EXPECT_EQ(2, logger.GetDebugLevel());
    CLogWriterInterface& asWriter = wrapper;
    // A message is written when its level is not above the set one: 2 and -1 pass at level 2, 3
    // does not. The tag goes directly before the text, as in "tag:error".
    asWriter.LogMessage(2, "f", 1, 0, nullptr, "via %s", "interface");
    wrapper.LogMessage(3, "f", 1, 9, nullptr, "%s", "above the level");
    wrapper.LogMessage(-1, "f", 1, 9, "tag:", "%s", "error");
    EXPECT_EQ(std::vector<std::string>({"via interface", "tag:error"}), Bodies(dir.File("w.log")));
}
