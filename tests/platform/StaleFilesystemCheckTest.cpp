// The stale mount check against the fake df: its argument vectors, the
// remembered list sStaleNFS before and after each case (live, reaped and
// killed-but-unreaped processes, malformed records), and the content check
// over a mount table. The time-out is read once per process, so the cases
// that wait for it run as scenarios, each in a process of its own with its
// own value (suite StaleFilesystemCheckSlow).
#include "PlatformTestSupport.h"

#include "baseutil/KxProcess.h"
#include "config/MountPathInfo.h"
#include "config/PlatformInfo.h"
#include "foundation/FXFolder.h"
#include "foundation/FaultInjection.h"
#include "platform/Unix/StaleFilesystemCheck.h"
#include "testing/ProgramTesting.h"
#include "testing/ScenarioProcess.h"
#include "testing/ScopedMountTable.h"


#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

typedef CStaleFilesystemCheck SFC;
typedef std::vector<std::string> Texts;

std::string StaleList() { return platformtest::AgentSetting("sStaleNFS"); }
std::string StartTimes() { return platformtest::AgentSetting("sStaleNFSStartTimes"); }

void SetStaleList(const std::string& value) { CSettingsStore::Set("FileSystemAgent", "sStaleNFS", value); }

class StaleCheckWorld {
public:
    // The argument vectors of the df runs so far.
    std::vector<Texts> DfCalls() const
    {
        std::vector<Texts> calls;
        for (const zutest::SFakeCall& call : m_world.fake.Calls("df")) calls.push_back(call.argv);
        return calls;
    }
    Texts Mounted(const std::vector<KxMntTab::Entry>& entries) const
    {
        Texts dirs;
        for (const KxMntTab::Entry& e : entries) dirs.push_back(e.m_dir);
        return dirs;
    }
    static std::vector<KxMntTab::Entry> Entries(const Texts& dirs)
    {
        std::vector<KxMntTab::Entry> entries;
        for (const std::string& dir : dirs) entries.push_back(KxMntTab::Entry("dev:" + dir, dir, "nfs", "rw"));
        return entries;
    }
    void Volumes(const Texts& dirs) { m_world.fake.WriteTable(Entries(dirs)); }

    platformtest::SFakeWorld m_world;
    zutest::CScopedSettings m_settings;
};

class StaleFilesystemCheckTest : public ::testing::Test, public StaleCheckWorld {
protected:
    void SetUp() override { MountPathInfo::ClearRecorded(); }
    // A child of this process that lives until the test ends.
    int LivePid()
    {
        const char* argv[] = {"sleep", "60", nullptr};
        std::string text;
        EXPECT_TRUE(m_sleeper.StartProcess(argv, text, 0)) << text;
        return m_sleeper.GetChildPid();
    }
    // A child of this process named "df" (sleep run through a link of that
    // name), as a remembered df stuck in its file system looks, until the test ends.
    int LiveDfPid()
    {
        const std::string sleep = ::access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
        const std::string df = m_dfDir.File("df");
        EXPECT_EQ(0, ::symlink(sleep.c_str(), df.c_str()));
        const char* argv[] = {df.c_str(), "60", nullptr};
        std::string text;
        EXPECT_TRUE(m_df.StartProcess(argv, text, 0)) << text;
        return m_df.GetChildPid();
    }
    // The id of a process that was here and is gone.
    int GonePid()
    {
        KxProcess done;
        const char* argv[] = {"true", nullptr};
        std::string text;
        EXPECT_TRUE(done.StartProcess(argv, text, 0)) << text;
        int code = 0;
        EXPECT_TRUE(done.WaitForProcessToEnd(code, text, 10)) << text;
        return done.GetChildPid();
    }
    void TearDown() override
    {
        for (KxProcess* child : {&m_sleeper, &m_df}) {
            if (child->GetChildPid() <= 0) continue;
            ::kill(child->GetChildPid(), SIGKILL);
            int code = 0;
            std::string text;
            child->WaitForProcessToEnd(code, text, 10);
        }
    }

    KxProcess m_sleeper;
    zutest::CTempDir m_dfDir;
    KxProcess m_df;
};

TEST_F(StaleFilesystemCheckTest, DfArgumentsAndOutcomes)
{
    std::string list = "kept|";
    EXPECT_FALSE(SFC::IsStaleFS("/data", list).IsError());
    EXPECT_FALSE(SFC::IsStaleFS("-data", list).IsError());
    EXPECT_EQ(std::vector<Texts>({{"/data"}, {"--", "-data"}}), DfCalls());
    EXPECT_EQ("kept|", list);

    m_world.fake.Script("df", 3, {1, std::string(), std::string("df: /gone: No such file or directory"), 0, 0});
    CZuError err = SFC::IsStaleFS("/gone", list);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Command failed. Failed to df /gone. err .", err.GetMessage());
    // Not stale: the flag stays, and the (empty) list is written.
    m_world.fake.Script("df", 4, {1, std::string(), std::string(), 0, 0});
    bool stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/gone", stale).IsError());
    EXPECT_FALSE(stale);
    EXPECT_EQ("", StaleList());

    // "/" is never stale and runs nothing.
    stale = true;
    ASSERT_FALSE(SFC::CheckStaleFS("/", stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ(4u, DfCalls().size());

    zutest::CScopedProgram missing("df", "/nonexistent/df");
    err = SFC::IsStaleFS("/data", list);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ(0u, err.GetMessage().find("Command failed to start. Failed to df /data .err ")) << err.GetMessage();
}

// Records as written before the start times were kept: the id alone
// decides, and only a process that is a df is taken for the remembered one.
TEST_F(StaleFilesystemCheckTest, RememberedRecords)
{
    const std::string live = std::to_string(LivePid());
    const std::string liveDf = std::to_string(LiveDfPid());
    const std::string gone = std::to_string(GonePid());
    struct Case {
        std::string name, before;
        bool stale;
        bool dfRuns;
        std::string after;
    };
    const Case cases[] = {
        {"a live df of the mount point", liveDf + ",/mnt/a|", true, false, liveDf + ",/mnt/a|"},
        // Another process that got the id: the mount point is tested, not kept stale while it lives.
        {"a live process that is no df is dropped", live + ",/mnt/a|" + liveDf + ",/mnt/b|", false, true,
         liveDf + ",/mnt/b|"},
        {"a gone one is dropped", gone + ",/mnt/a|", false, true, ""},
        {"other mount points carried unlooked", live + ",/mnt/b|" + gone + ",/mnt/c|" + gone + ",/mnt/a|", false, true,
         live + ",/mnt/b|" + gone + ",/mnt/c|"},
        {"fields: none, empty id, three", "12|," + live + "|1,2,/mnt/a|" + live + ",/mnt/b|", false, true,
         live + ",/mnt/b|"},
        {"ids that are no process id", "0,/mnt/a|-1,/mnt/a|abc,/mnt/a|99999999999,/mnt/a|2147483648,/mnt/a|+5,/mnt/a|",
         false, true, ""},
        {"text after the last bar is no record", gone + ",/mnt/b|" + live + ",/mnt/a", false, true, gone + ",/mnt/b|"},
    };
    size_t dfRuns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetStaleList(c.before);
        zutest::CCaptureLog log(0);
        bool stale = false;
        ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
        EXPECT_EQ(c.stale, stale);
        dfRuns += c.dfRuns ? 1 : 0;
        EXPECT_EQ(dfRuns, DfCalls().size());
        EXPECT_EQ(c.after, StaleList());
    }
    SetStaleList("1,2,3|");
    zutest::CCaptureLog log(0);
    bool stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(log.Writer().Contains("Splits not done properly.. Ignoring it... "));
    SetStaleList(live + ",/mnt/a|");
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(log.Writer().Contains("Process " + live + " is not the df remembered without a start time (it is no df)"));
    EXPECT_TRUE(log.Writer().Contains("Process for /mnt/a with " + live + " is not alive"));
    SetStaleList(liveDf + ",/mnt/a|");
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(log.Writer().Contains("Process for /mnt/a with " + liveDf + " is still alive"));
}

// A df of this process that was killed and never waited for is a zombie,
// which signal 0 still reaches: it is reaped, not taken for a live df.
TEST_F(StaleFilesystemCheckTest, AKilledUnreapedDfIsNotAlive)
{
    KxProcess df;
    const char* argv[] = {"sleep", "60", nullptr};
    std::string text;
    ASSERT_TRUE(df.StartProcess(argv, text, 0)) << text;
    ASSERT_EQ(0, ::kill(df.GetChildPid(), SIGKILL));
    // Wait until it is a zombie, without reaping it.
    siginfo_t info;
    ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(df.GetChildPid()), &info, WEXITED | WNOWAIT));
    ASSERT_EQ(0, ::kill(df.GetChildPid(), 0));

    SetStaleList(std::to_string(df.GetChildPid()) + ",/mnt/a|");
    bool stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_FALSE(stale);
    EXPECT_EQ(1u, DfCalls().size());
    EXPECT_EQ("", StaleList());
    EXPECT_NE(0, ::kill(df.GetChildPid(), 0));
}

// A remembered df that ended while its parent, another process, never waits
// for it: a zombie runs no more code, so its mount point is tested again,
// though its id and start time still read as the df's.
TEST_F(StaleFilesystemCheckTest, ADfEndedButNeverWaitedForByItsParentIsNotAlive)
{
    int ids[2];
    ASSERT_EQ(0, ::pipe(ids));
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t df = fork();
        if (df == 0) _exit(0);
        (void)!::write(ids[1], &df, sizeof df);
        for (;;) pause();
    }
    ::close(ids[1]);
    pid_t df = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof df), ::read(ids[0], &df, sizeof df));
    ::close(ids[0]);
    std::string started;
    for (int i = 0; i < 1000; ++i) {
        const std::string stat = zutest::ReadFile("/proc/" + std::to_string(df) + "/stat");
        if (stat.find(") Z ") != std::string::npos) {
            started = platformtest::ProcessStartTime(df);
            break;
        }
        usleep(2000);
    }
    ASSERT_FALSE(started.empty()) << "process " << df << " did not end";

    SetStaleList(std::to_string(df) + ",/mnt/a|");
    CSettingsStore::Set("FileSystemAgent", "sStaleNFSStartTimes", std::to_string(df) + "," + started + "|");
    bool stale = true;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    ::kill(parent, SIGKILL);
    ASSERT_EQ(parent, waitpid(parent, nullptr, 0));
    EXPECT_FALSE(stale);
    EXPECT_EQ(1u, DfCalls().size());
    EXPECT_EQ("", StaleList());
}

TEST_F(StaleFilesystemCheckTest, ContentAndTheMountPointsBelowIt)
{
    struct Case {
        const char* content;
        std::vector<Texts> dfs;
    };
    const Case cases[] = {
        {"/data", {{"/data"}, {"/data/sub"}, {"/data/sub/deeper"}}},
        {"/data/p*", {{"/data"}, {"/data/sub"}, {"/data/sub/deeper"}}},
        // Nothing literal before the wildcard: "/", never stale, all below it.
        {"/*.txt", {{"/data"}, {"/data/sub"}, {"/data/sub/deeper"}, {"/database"}, {"/other"}}},
        {"/", {{"/data"}, {"/data/sub"}, {"/data/sub/deeper"}, {"/database"}, {"/other"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        zutest::CScopedFakeCommands fresh; // counts from 1 again
        fresh.WriteTable(Entries({"/", "/data", "/data/sub", "/data/sub/deeper", "/database", "/other"}));
        MountPathInfo::ClearRecorded();
        bool contentStale = false, subMountsTested = false;
        std::vector<KxMntTab::Entry> staleList;
        ASSERT_FALSE(SFC::ProcessContentForStaleMounts(c.content, contentStale, subMountsTested, staleList).IsError());
        std::vector<Texts> dfs;
        for (const zutest::SFakeCall& call : fresh.Calls("df")) dfs.push_back(call.argv);
        EXPECT_EQ(c.dfs, dfs);
        EXPECT_FALSE(contentStale);
        EXPECT_TRUE(subMountsTested);
        EXPECT_TRUE(staleList.empty());
        EXPECT_EQ(1u, MountPathInfo::RecordedStaleFSLists().size());
        EXPECT_FALSE(FXFolder::IsLogicalVolumeListHeld());
    }
}

TEST_F(StaleFilesystemCheckTest, FailuresOfTheVolumeListAndTheFilterTerm)
{
    const std::string table = KxMntTab::GetTableFile();
    KxMntTab::SetTableFile(m_world.fake.StateDir() + "/no-such-table");
    bool contentStale = false, subMountsTested = false;
    std::vector<KxMntTab::Entry> staleList;
    CZuError err = SFC::ProcessContentForStaleMounts("/data", contentStale, subMountsTested, staleList);
    KxMntTab::SetTableFile(table);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT)) << err.AsString();
    // The check ran all the same, on an empty list.
    EXPECT_EQ(std::vector<Texts>({{"/data"}}), DfCalls());
    EXPECT_TRUE(subMountsTested);
    EXPECT_FALSE(FXFolder::IsLogicalVolumeListHeld());

    FXFaultInjection::FailAllocationAfter(0);
    err = SFC::ProcessContentForStaleMounts("/data/*", contentStale, subMountsTested, staleList);
    FXFaultInjection::FailAllocationAfter(-1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 14)) << err.AsString();
    EXPECT_EQ(1u, DfCalls().size());
    EXPECT_FALSE(FXFolder::IsLogicalVolumeListHeld());
}

// A volume list that breaks off part way: what it gave is tested, and its
// error is the result.
TEST_F(StaleFilesystemCheckTest, AVolumeListThatBreaksOffPartWay)
{
    zutest::CScopedMountTable table(Entries({"/data", "/data/one", "/data/two", "/data/three"}));
    table.FailAfter(3, EIO);
    bool contentStale = false, subMountsTested = false;
    std::vector<KxMntTab::Entry> staleList;
    CZuError err = SFC::ProcessContentForStaleMounts("/data", contentStale, subMountsTested, staleList);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EIO)) << err.AsString();
    EXPECT_EQ(std::vector<Texts>({{"/data"}, {"/data/one"}, {"/data/two"}}), DfCalls());
    EXPECT_TRUE(subMountsTested);
    EXPECT_FALSE(FXFolder::IsLogicalVolumeListHeld());
}

// A remembered df is known by its start time as well as its id: a live
// process that got the id later is not that df, and its mount point is tested.
TEST_F(StaleFilesystemCheckTest, ALiveProcessThatStartedLaterIsNotTheRememberedDf)
{
    const int pid = LivePid();
    const std::string live = std::to_string(pid);
    const std::string started = platformtest::ProcessStartTime(pid);
    ASSERT_FALSE(started.empty());
    const std::string earlier = std::to_string(std::stoull(started) - 1);
    SetStaleList(live + ",/mnt/a|" + live + ",/mnt/b|");
    CSettingsStore::Set("FileSystemAgent", "sStaleNFSStartTimes", live + "," + earlier + "|");
    bool stale = true;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_FALSE(stale);
    EXPECT_EQ(1u, DfCalls().size());
    // The other mount point's record is carried as it is, its start time with it.
    EXPECT_EQ(live + ",/mnt/b|", StaleList());
    EXPECT_EQ(live + "," + earlier + "|", StartTimes());

    // The df it is: stale at once, nothing run, nothing written.
    SetStaleList(live + ",/mnt/a|");
    CSettingsStore::Set("FileSystemAgent", "sStaleNFSStartTimes", live + "," + started + "|");
    stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ(1u, DfCalls().size());
    EXPECT_EQ(live + "," + started + "|", StartTimes());
}

// ---- Scenarios: each runs in a process of its own (see ScenarioProcess.h).

class StaleScenario : public ::testing::Test, public StaleCheckWorld {
protected:
    void Timeout(const char* seconds) { m_settings.Set("FileSystemAgent", "nStaleCheckTimeout", seconds); }
    void SetUp() override { MountPathInfo::ClearRecorded(); }
};

TEST_F(StaleScenario, DISABLED_KilledDfIsStaleWithoutARecord)
{
    Timeout("2");
    m_world.fake.Script("df", 1, {0, std::string(), std::string(), 30, 0});
    m_world.fake.Script("df", 2, {0, std::string(), std::string(), 30, 0});
    // The third ends within its waits (a busy machine may take a second to start it).
    zutest::CCaptureLog log(0);
    std::string list = "kept|";
    CZuError err = SFC::IsStaleFS("/mnt/a", list);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_EQ("Stale Mount Point", err.GetMessage());
    EXPECT_EQ("kept|", list);
    EXPECT_EQ(2, SFC::m_iStaleCheckTimeout);
    EXPECT_TRUE(log.Writer().Contains("df for /mnt/a taking more time than 2 seconds. "));
    EXPECT_TRUE(log.Writer().Contains("Registry key [nStaleCheckTimeout]=[2] is present in Filesystem Agent"));

    bool stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ("", StaleList());
    stale = true;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_FALSE(stale);
    EXPECT_EQ(3u, DfCalls().size());
    // The setting is not read again in this process.
    Timeout("5");
    SFC::ReadStaleTimeoutRegistry();
    EXPECT_EQ(2, SFC::m_iStaleCheckTimeout);
}

TEST_F(StaleScenario, DISABLED_NoWaitAllowedKillsAtOnce)
{
    Timeout("0");
    bool stale = false;
    ASSERT_FALSE(SFC::CheckStaleFS("/mnt/a", stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ("", StaleList());
}

TEST_F(StaleScenario, DISABLED_StaleContentPath)
{
    Timeout("1");
    zutest::CRecordEvents events;
    Volumes({"/data/sub", "/data", "/"});
    m_world.fake.Script("df", 1, {0, std::string(), std::string(), 30, 0});
    bool contentStale = false, subMountsTested = false;
    std::vector<KxMntTab::Entry> staleList(1, KxMntTab::Entry("dev:/x", "/x", "nfs", "rw"));
    ASSERT_FALSE(SFC::ProcessContentForStaleMounts("/data", contentStale, subMountsTested, staleList).IsError());
    EXPECT_TRUE(contentStale);
    EXPECT_FALSE(subMountsTested);
    EXPECT_EQ(Texts({"/x", "/data"}), Mounted(staleList));
    EXPECT_EQ(1u, DfCalls().size());
    std::vector<zutest::RecordedEvent> sent = events.Events();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x1100005cu, sent[0].id);
    EXPECT_EQ(Texts({"/data"}), sent[0].insertions);
    std::vector<std::vector<KxMntTab::Entry>> handed = MountPathInfo::RecordedStaleFSLists();
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(Texts({"/x", "/data"}), Mounted(handed[0]));
}

TEST_F(StaleScenario, DISABLED_TwoStaleMountPointsBelowTheContent)
{
    Timeout("2");
    zutest::CRecordEvents events;
    Volumes({"/", "/data", "/data/a", "/data/b", "/data/c"});
    m_world.fake.Script("df", 2, {0, std::string(), std::string(), 30, 0});
    m_world.fake.Script("df", 4, {0, std::string(), std::string(), 30, 0});
    bool contentStale = false, subMountsTested = false;
    std::vector<KxMntTab::Entry> staleList;
    ASSERT_FALSE(SFC::ProcessContentForStaleMounts("/data", contentStale, subMountsTested, staleList).IsError());
    EXPECT_FALSE(contentStale);
    EXPECT_TRUE(subMountsTested);
    EXPECT_EQ(Texts({"/data/a", "/data/c"}), Mounted(staleList));
    EXPECT_EQ(std::vector<Texts>({{"/data"}, {"/data/a"}, {"/data/b"}, {"/data/c"}}), DfCalls());
    EXPECT_TRUE(events.Events().empty());
    ASSERT_EQ(1u, MountPathInfo::RecordedStaleFSLists().size());
}

TEST(StaleFilesystemCheckSlow, Scenarios)
{
    for (const char* name : {"KilledDfIsStaleWithoutARecord", "NoWaitAllowedKillsAtOnce", "StaleContentPath",
                             "TwoStaleMountPointsBelowTheContent"}) {
        SCOPED_TRACE(name);
        zutest::SScenarioResult result = zutest::RunScenario(std::string("StaleScenario.DISABLED_") + name);
        EXPECT_TRUE(result.passed) << result.output;
    }
}

} // namespace
