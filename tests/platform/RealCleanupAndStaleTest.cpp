// The leftover-mount cleanup and the stale mount check against real mounts,
// each inside a private mount namespace of its own: tmpfs "shares" in the
// registered folder for the cleanup, and a FUSE file system whose statfs
// never answers for a df that survives SIGKILL (optional: it needs the
// system's Python with python3-fusepy and /dev/fuse).
#include "PlatformTestSupport.h"

#include "baseutil/KxNamedMutex.h"
#include "baseutil/KxProcess.h"
#include "config/KxMntTab.h"
#include "config/PlatformInfo.h"
#include "platform/Unix/FileShareAutoMount.h"
#include "platform/Unix/StaleFilesystemCheck.h"

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef FileShareAutoMount FSAM;

bool IsMountPoint(const std::string& folder)
{
    std::vector<KxMntTab::Entry> entries;
    KxMntTab::getAll(entries).IgnoreError();
    for (const KxMntTab::Entry& e : entries)
        if (e.m_dir == folder) return true;
    return false;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void MountShare(const std::string& device, const std::string& folder)
{
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    CZuError err = FSAM::mount(device, folder, "tmpfs", "size=1m", false, FSAM::FIX_MOUNT_RW);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    ASSERT_TRUE(IsMountPoint(folder));
}

TEST(RealLeftoverMounts, ARunningJobsMountStaysAFinishedJobsGoes)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CScopedInstallation installation;
    zutest::CScopedSettings settings;
    zutest::CTempDir root;
    installation.World().SetProductionDataRoot(root.File("ProductionData"));
    const std::string prod = FSAM::getMountFolder();
    // The client's job results lie behind a link; the mount table names the real folder.
    ASSERT_EQ(0, ::mkdir(root.File("jr").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(root.File("jr/FileShareAutoMount").c_str(), 0755));
    ASSERT_EQ(0, ::symlink(root.File("jr").c_str(), root.File("jrlink").c_str()));
    settings.Set("JobResultsDirectory", "client1", root.File("jrlink"));
    SInstallationInstance instance;
    instance.name = "Instance001";
    instance.activeClients = {"client1"};
    installation.World().DefineInstance(instance);
    installation.World().DefineRunningService("fsrestored_1234", "/opt/bin/fsrestored");

    const std::string running = prod + "/" + FSAM::getMountFilename(FSAM::JOB_TYPE_RESTORE, 2, 7, 1234, "G1");
    const std::string finished = prod + "/" + FSAM::getMountFilename(FSAM::JOB_TYPE_RESTORE, 2, 7, 99, "G2");
    const std::string inJobResults = root.File("jr/FileShareAutoMount/AutoMnt_2_7_98_G3");
    MountShare("filer1:/vol/a", running);
    MountShare("filer1:/vol/b", finished);
    MountShare("filer1:/vol/c", inJobResults);
    const std::string leftover = prod + "/AutoMnt_2_7_97_G4";
    ASSERT_EQ(0, ::mkdir(leftover.c_str(), 0755));

    CInstallationWorld::SProductionDataMount registration;
    ASSERT_TRUE(installation.World().ProductionDataMount("FileShareAutoMount", registration));
    platformtest::SCleanupEntryPoints points = platformtest::LookUpCleanupEntryPoints(registration.library);
    ASSERT_TRUE(points.onTimer != nullptr);

    EXPECT_EQ(0, points.onTimer());
    EXPECT_TRUE(IsMountPoint(running));
    EXPECT_FALSE(IsMountPoint(finished));
    EXPECT_FALSE(Exists(finished));
    EXPECT_FALSE(IsMountPoint(inJobResults));
    EXPECT_TRUE(Exists(leftover));

    // At uninstall the running job's mount goes too, and the emptied folders.
    EXPECT_TRUE(points.cleanupAutoMount());
    EXPECT_FALSE(IsMountPoint(running));
    EXPECT_FALSE(Exists(running));
    EXPECT_FALSE(Exists(leftover));
    EXPECT_TRUE(Exists(prod));
}

// The system's Python with fusepy, and a FUSE device: else the case skips.
bool FuseAvailable(std::string& why)
{
    struct stat st;
    if (::stat("/dev/fuse", &st) != 0) {
        why = std::string(zutest::kSkipNeedsFuse) + "no /dev/fuse";
        return false;
    }
    std::string out, err;
    if (KxProcess::system({"/usr/bin/python3", "-c", "import fusepy"}, out, err) != 0) {
        why = "the system's Python has no fusepy (Debian python3-fusepy): " + err;
        return false;
    }
    return true;
}

// The hanging file system of sdk/testing, mounted on a folder of its own for
// the scope, its daemon killed and the folder unmounted at the end.
class CHangingFileSystem {
public:
    // answering: statfs answers until the daemon is stopped (Pause).
    explicit CHangingFileSystem(const std::string& folder, bool answering = false) : m_folder(folder)
    {
        ::mkdir(folder.c_str(), 0755);
        const std::string script = std::string(FSSCAN_SDK_TESTING_DIR) + "/hanging_statfs_fs.py";
        std::vector<std::string> argv = {"/usr/bin/python3", script};
        if (answering) argv.push_back("--answering");
        argv.push_back(folder);
        std::string text;
        m_daemon.SetSilence(true);
        if (!m_daemon.StartProcess(argv, text)) return;
        for (int i = 0; i < 1000 && !IsMountPoint(folder); ++i) usleep(10000);
    }
    ~CHangingFileSystem()
    {
        Stop();
        std::string out, err;
        KxProcess::system({"umount", "-l", m_folder}, out, err);
    }
    bool Mounted() const { return IsMountPoint(m_folder); }
    // The server stops answering, as a stopped or unreachable one does. The
    // stop reaches the daemon's threads a moment after the signal is sent; a
    // request that one of them read before it stopped can never be taken
    // back, so its caller could not be killed at once. Every thread is seen
    // stopped before a caller comes.
    void Pause()
    {
        const pid_t pid = m_daemon.GetChildPid();
        ::kill(pid, SIGSTOP);
        for (int i = 0; i < 500 && !AllThreadsStopped(pid); ++i) usleep(10000);
    }
    // Aborts the connection: whatever waits on it ends.
    void Stop()
    {
        if (m_daemon.GetChildPid() <= 0) return;
        ::kill(m_daemon.GetChildPid(), SIGCONT);
        ::kill(m_daemon.GetChildPid(), SIGKILL);
        int code = 0;
        std::string text;
        m_daemon.WaitForProcessToEnd(code, text, 30);
    }

private:
    static bool AllThreadsStopped(pid_t pid)
    {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) return false;
        bool stopped = true;
        while (struct dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string stat = zutest::ReadFile(tasks + "/" + entry->d_name + "/stat");
            // The state follows the command's closing parenthesis.
            size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') stopped = false;
        }
        ::closedir(dir);
        return stopped;
    }

    std::string m_folder;
    KxProcess m_daemon;
};

std::string StaleList() { return platformtest::AgentSetting("sStaleNFS"); }

TEST(RealStaleMountSlow, ADfThatSurvivesSigkillIsRemembered)
{
    std::string why;
    if (!FuseAvailable(why)) GTEST_SKIP() << why;
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nStaleCheckTimeout", "2");
    zutest::CTempDir dir;
    const std::string hung = dir.File("hung");
    CHangingFileSystem fs(hung);
    ASSERT_TRUE(fs.Mounted()) << "the FUSE daemon did not mount " << hung;
    // A mount point that could not be read back from the list is not written into it.
    const std::string comma = dir.File("hung,two");
    CHangingFileSystem fsComma(comma);
    ASSERT_TRUE(fsComma.Mounted());

    bool stale = false;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(hung, stale).IsError());
    EXPECT_TRUE(stale);
    const std::string list = StaleList();
    const size_t bar = list.find(',');
    ASSERT_NE(std::string::npos, bar) << list;
    const int pid = atoi(list.substr(0, bar).c_str());
    EXPECT_EQ(std::to_string(pid) + "," + hung + "|", list);
    EXPECT_EQ(0, ::kill(pid, 0));

    // While it lives: stale at once, no df, the list unchanged.
    stale = false;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(hung, stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ(list, StaleList());

    stale = false;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(comma, stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ(list, StaleList());
    // Its start time beside it, and the runner reaps it once it can end.
    EXPECT_EQ(std::to_string(pid) + "," + platformtest::ProcessStartTime(pid) + "|",
              platformtest::AgentSetting("sStaleNFSStartTimes"));
    EXPECT_TRUE(KxProcess::IsLeftToReap(pid));

    // Once the file system goes, the stuck df ends (a zombie of this
    // process until reaped): its record goes and a new df runs.
    fs.Stop();
    fsComma.Stop();
    for (int i = 0; i < 500; ++i) {
        siginfo_t info;
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        usleep(10000);
    }
    stale = true;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(hung, stale).IsError());
    EXPECT_FALSE(stale);
    EXPECT_EQ("", StaleList());
    KxProcess::ReapLeftChildren();
    EXPECT_FALSE(KxProcess::IsLeftToReap(pid));
}

// A share whose server stopped answering: the stale check's df is killed at
// its limit (it had not been taken, so it dies at once: nothing to
// remember), and an unmount ends at the umount limit, the share reported
// stale and, where the setting allows, detached lazily.
TEST(RealStaleMountSlow, AShareWhoseServerStoppedAnswering)
{
    std::string why;
    if (!FuseAvailable(why)) GTEST_SKIP() << why;
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    platformtest::CScopedLockDir locks;
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nStaleCheckTimeout", "2");
    settings.Set("FileSystemAgent", "nUmountCommandTimeout", "2");
    zutest::CTempDir dir;
    const std::string share = dir.File("AutoMnt_2_7_99_G");
    CHangingFileSystem fs(share, true);
    ASSERT_TRUE(fs.Mounted()) << "the FUSE daemon did not mount " << share;
    bool stale = true;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(share, stale).IsError());
    EXPECT_FALSE(stale) << "an answering file system";
    fs.Pause();

    stale = false;
    ASSERT_FALSE(CStaleFilesystemCheck::CheckStaleFS(share, stale).IsError());
    EXPECT_TRUE(stale);
    EXPECT_EQ("", StaleList());

    CZuError err = FSAM::unmount(share);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_NE(std::string::npos, err.GetMessage().find("did not end within 2 seconds")) << err.GetMessage();
    EXPECT_TRUE(IsMountPoint(share));
    // The lock went with the return: the next mount or unmount goes ahead.
    KxNamedMutex mutex("automount_mutex");
    ASSERT_TRUE(mutex.lock());
    mutex.unlock();

    settings.Set("FileSystemAgent", "nLazyUnmountOnTimeout", "1");
    err = FSAM::unmount(share);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_NE(std::string::npos, err.GetMessage().find("detached lazily")) << err.GetMessage();
    EXPECT_FALSE(IsMountPoint(share));
    EXPECT_FALSE(Exists(share));
    fs.Stop();
}

} // namespace
