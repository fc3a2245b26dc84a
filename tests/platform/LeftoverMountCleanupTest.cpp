// The leftover-mount cleanup through its three C entry points, looked up in
// the built library with dlsym as the client services do, against the fake
// mount and umount: which mounts of which folders go, which stay, and the
// sweep of the emptied folders.
#include "PlatformTestSupport.h"

#include "config/PlatformInfo.h"
#include "foundation/ZuDirectory.h"
#include "platform/Unix/FileShareAutoMount.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef FileShareAutoMount FSAM;
typedef std::vector<std::string> Texts;

// Each test fills the fake mount table and the folders on disk separately: a table entry need not
// have a folder, and a folder made with Dir is not mounted. Unmounted and Mounted judge the first,
// Exists the second.
class LeftoverMountCleanupTest : public ::testing::Test {
protected:
    // The order matters. The data root has to be set before getMountFolder, which answers an empty
    // path without one. That call also registers the folder, and the registration supplies the
    // library name in which the entry points are then looked up.
    void SetUp() override
    {
        m_installation.World().SetProductionDataRoot(m_root.File("ProductionData"));
        m_prod = FSAM::getMountFolder(1);
        m_native = FSAM::getMountFolder(2);
        CInstallationWorld::SProductionDataMount mount;
        ASSERT_TRUE(m_installation.World().ProductionDataMount("FileShareAutoMount", mount));
        m_points = platformtest::LookUpCleanupEntryPoints(mount.library);
        ASSERT_TRUE(m_points.onTimer != nullptr);
        // Client "client1" has its job results behind a link.
        ::mkdir(m_root.File("jrreal").c_str(), 0755);
        // The link gives one folder two spellings. The setting names the link, while a mount table
        // may hold either path, so tests put mounts under both m_jrLink and m_jrReal and expect
        // the cleanup to recognise both.
        ASSERT_EQ(0, ::symlink(m_root.File("jrreal").c_str(), m_root.File("jrlink").c_str()));
        m_jrLink = m_root.File("jrlink/FileShareAutoMount");
        m_jrReal = m_root.File("jrreal/FileShareAutoMount");
        ::mkdir(m_jrReal.c_str(), 0755);
        m_settings.Set("JobResultsDirectory", "client1", m_root.File("jrlink"));
        Clients({"client1"});
    }
    // Uses the same instance name on every call, so a test can call it again after SetUp to state
    // the client list it needs.
    void Clients(const Texts& clients)
    {
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.activeClients = clients;
        m_installation.World().DefineInstance(instance);
    }
    // mkdir makes one level only, so the folder comes before the entry in it. The results are
    // ignored because the folder may exist already; a path that could not be made shows up only in
    // later checks.
    std::string Dir(const std::string& folder, const std::string& name)
    {
        std::string path = folder + "/" + name;
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    // Lists attempts, not successes: the last argument of each umount call, in call order. A
    // target that was retried appears once per try, and one whose umount failed appears too, so
    // read it together with Mounted.
    Texts Unmounted() const
    {
        Texts targets;
        for (const zutest::SFakeCall& call : m_world.fake.Calls("umount")) targets.push_back(call.argv.back());
        return targets;
    }
    Texts Mounted() const
    {
        Texts dirs;
        for (const KxMntTab::Entry& e : m_world.fake.Table()) dirs.push_back(e.m_dir);
        return dirs;
    }
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    platformtest::SFakeWorld m_world;
    zutest::CScopedInstallation m_installation;
    zutest::CScopedSettings m_settings;
    zutest::CTempDir m_root;
    std::string m_prod, m_native, m_jrLink, m_jrReal;
    platformtest::SCleanupEntryPoints m_points;
};

// Of the ten mounts three go and seven stay. A mount goes only if it lies directly in one of the
// known folders, its name yields a job id, and no running service carries that id.
TEST_F(LeftoverMountCleanupTest, TimerSparesTheMountsOfRunningJobs)
{
    // Only fsscand_1234 and fsbackupd2_77 yield job ids, 1234 and 77. The others have no suffix,
    // an empty suffix, a foreign prefix, or a suffix that is not wholly a number.
    for (const char* service : {"fsscand_1234", "fsbackupd", "fsstubd_", "fsbackupd2_77", "othersvc_99", "fsrestored_12abc"})
        m_installation.World().DefineRunningService(service, "/opt/bin/svc");
    const std::string running = m_prod + "/AutoMnt_2_7_1234_x";
    // The name is split at underscores and must give five fields, the fourth being the job id:
    // AutoMnt_2_7_99_y gives AutoMnt, 2, 7, 99, y, hence job 99.
    m_world.fake.WriteTable({
        {"f:/a", running, "nfs", "rw"},
        {"f:/b", m_prod + "/AutoMnt_2_7_99_y", "nfs", "rw"},      // othersvc_99 is no job's service
        {"f:/c", m_prod + "/other", "nfs", "rw"},                 // no auto-mount name
        {"f:/d", m_prod + "/AutoMnt_2_7_abc_x", "nfs", "rw"},     // no job id
        {"f:/e", m_prod + "/AutoMnt_2_7_5_x_y", "nfs", "rw"},     // six fields
        {"f:/f", m_prod + "/AutoMnt_2_7_98_y/AutoMnt_2_7_97_z", "nfs", "rw"}, // two levels down
        {"f:/g", "/AutoMnt_2_7_96_z", "nfs", "rw"},               // its parent is "/"
        {"f:/h", m_jrLink + "/AutoMntRestore_1_2_77_q", "nfs", "rw"}, // fsbackupd2_77 runs
        {"f:/i", m_jrLink + "/AutoMnt_1_2_300_q", "nfs", "rw"},
        {"f:/j", m_jrReal + "/AutoMnt_1_2_12_q", "nfs", "rw"},    // "12abc" names no job
    });
    zutest::CCaptureLog log(7);
    EXPECT_EQ(0, m_points.onTimer());
    // Whole vectors are compared, so this also checks that each of the three was tried exactly
    // once and in table order.
    EXPECT_EQ(Texts({m_prod + "/AutoMnt_2_7_99_y", m_jrLink + "/AutoMnt_1_2_300_q", m_jrReal + "/AutoMnt_1_2_12_q"}),
              Unmounted());
    EXPECT_EQ(Texts({running, m_prod + "/other", m_prod + "/AutoMnt_2_7_abc_x", m_prod + "/AutoMnt_2_7_5_x_y",
                     m_prod + "/AutoMnt_2_7_98_y/AutoMnt_2_7_97_z", "/AutoMnt_2_7_96_z",
                     m_jrLink + "/AutoMntRestore_1_2_77_q"}),
              Mounted());
    EXPECT_TRUE(log.Writer().Contains("Running UnmountShares_OnTimer cleanup for automounted shares"));
    EXPECT_TRUE(log.Writer().Contains("Job [1234] is still running for mount [" + running + "]"));
    EXPECT_TRUE(log.Writer().Contains("Job [77] is still running for mount [" + m_jrLink + "/AutoMntRestore_1_2_77_q]"));
    EXPECT_TRUE(log.Writer().Contains("Unexpected mount found, ignoring [" + m_prod + "/other]"));
    EXPECT_TRUE(log.Writer().Contains("FileShareAutomount cleanup, UNMOUNTED [" + m_prod + "/AutoMnt_2_7_99_y]"));
    EXPECT_TRUE(log.Writer().Contains("Running service found [fsbackupd2_77] jobId 77"));
    EXPECT_FALSE(log.Writer().Contains("Running service found [fsrestored_12abc]"));
    // A mount without a job id stays without a word.
    for (const std::string& line : log.Writer().Texts())
        EXPECT_TRUE(line.find("AutoMnt_2_7_abc_x") == std::string::npos || line.find("device [") == 0) << line;
    // The timer never removes folders.
    EXPECT_TRUE(Exists(m_prod));
}

TEST_F(LeftoverMountCleanupTest, AnInstanceWithoutJobResultsIsReportedAndTheOthersCleaned)
{
    // client2 has no JobResultsDirectory setting and stands first, so its failure comes before
    // client1 is handled and must not end the loop over clients.
    Clients({"client2", "client1"});
    m_world.fake.WriteTable({{"f:/i", m_jrLink + "/AutoMnt_1_2_300_q", "nfs", "rw"}});
    zutest::CCaptureLog log(0);
    // The timer returns 0 even though a part failed; the failure is visible only in the log. The
    // uninstall entry point reports the same condition through its result, as the last check
    // shows.
    EXPECT_EQ(0, m_points.onTimer());
    EXPECT_EQ(Texts({m_jrLink + "/AutoMnt_1_2_300_q"}), Unmounted());
    EXPECT_TRUE(log.Writer().Contains("Could not get JobResultsDirectory for [client2]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to unmount shares under jobResults ["));
    EXPECT_TRUE(log.Writer().Contains("Failed to unmount all leftover shares ["));
    EXPECT_FALSE(m_points.cleanupAutoMount());
}

// Being at uninstall lifts only the check for running jobs. The name rules still hold, so job
// 1234's mount goes while AutoMnt_2_7_abc_x, which yields no job id, is not even tried.
TEST_F(LeftoverMountCleanupTest, UninstallUnmountsRunningJobsTooAndSweepsTheFolders)
{
    m_installation.World().DefineRunningService("fsscand_1234", "/opt/bin/fsscand");
    m_world.fake.WriteTable({{"f:/a", m_prod + "/AutoMnt_2_7_1234_x", "nfs", "rw"},
                             {"f:/d", m_prod + "/AutoMnt_2_7_abc_x", "nfs", "rw"}});
    const std::string empty = Dir(m_prod, "AutoMnt_1_2_3_a");
    const std::string full = Dir(m_prod, "AutoMntRestore_1_2_4_b");
    zutest::WriteFile(full + "/left.txt", "x");
    zutest::WriteFile(m_prod + "/notes.txt", "x");
    const std::string jrEmpty = Dir(m_jrReal, "AutoMnt_1_2_5_c");

    // The last failing entry of the listing is the sweep's error.
    CZuDirectory listing;
    // Directory order is up to the file system, so the test reads the listing itself to learn
    // which of the two failures comes last. This has to happen before the cleanup, which removes
    // entries.
    ASSERT_FALSE(listing.Open(m_prod).IsError());
    std::string lastFailure;
    // The loop ends at the first GetEntry error, which includes the end of the listing. If
    // notes.txt is listed first and AutoMntRestore_1_2_4_b later, lastFailure ends up as the rmdir
    // text; errno 39 is ENOTEMPTY on Linux.
    for (SZuDirEntry entry; !listing.GetEntry(entry).IsError();) {
        std::string name = entry.m_name.c_str();
        if (name == "notes.txt") lastFailure = "Unexpected entry found, not removed [" + m_prod + "/notes.txt]";
        if (name == "AutoMntRestore_1_2_4_b") lastFailure = "Failed to rmdir [" + full + "], errno 39 [";
    }

    zutest::CCaptureLog log(0);
    EXPECT_FALSE(m_points.cleanupAutoMount());
    EXPECT_EQ(Texts({m_prod + "/AutoMnt_2_7_1234_x"}), Unmounted());
    EXPECT_FALSE(Exists(empty));
    EXPECT_FALSE(Exists(jrEmpty));
    EXPECT_TRUE(Exists(full + "/left.txt"));
    EXPECT_TRUE(Exists(m_prod + "/notes.txt"));
    // The sweep empties the mount folders but leaves the folders themselves in place.
    EXPECT_TRUE(Exists(m_prod));
    EXPECT_TRUE(Exists(m_jrReal));
    EXPECT_TRUE(log.Writer().Contains("Running cleanup for automounted shares for uninstall"));
    EXPECT_TRUE(log.Writer().Contains("Unexpected entry found, not removed [" + m_prod + "/notes.txt]"));
    // One single line must both start with the result text and hold the last failure. Two separate
    // Contains checks could be satisfied by two different lines.
    bool lastIsTheResult = false;
    for (const std::string& line : log.Writer().Texts())
        lastIsTheResult = lastIsTheResult || (line.find("Failed to remove all leftover directories [") == 0 &&
                                              line.find(lastFailure) != std::string::npos);
    EXPECT_TRUE(lastIsTheResult) << lastFailure;

    // Once the foreign entries are gone, the uninstall succeeds.
    ASSERT_EQ(0, ::unlink((full + "/left.txt").c_str()));
    ASSERT_EQ(0, ::unlink((m_prod + "/notes.txt").c_str()));
    // AutoMnt_2_7_abc_x is still in the mount table here, yet the result is true: a mount passed
    // over for its name does not count as a failure.
    EXPECT_TRUE(m_points.cleanupAutoMount());
    EXPECT_FALSE(Exists(full));
}

TEST_F(LeftoverMountCleanupTest, MissingFoldersAreNothingToSweep)
{
    zutest::CScopedInstallation fresh; // nothing registered
    Clients({"client1"});
    // Points client1 at a folder that was never created. A missing folder is logged as already
    // removed and counts as success.
    m_settings.Set("JobResultsDirectory", "client1", m_root.File("nojr"));
    zutest::CCaptureLog log(0);
    EXPECT_TRUE(m_points.cleanupAutoMount());
    EXPECT_TRUE(m_points.cleanupNative());
    EXPECT_TRUE(log.Writer().Contains("ProductionData folder name is empty, nothing to remove"));
    EXPECT_TRUE(log.Writer().Contains("Automount folder has already been removed [" + m_root.File("nojr") +
                                      "/FileShareAutoMount]"));
}

// The native folder has no name filter: snap1 and the AutoMnt name without a job id are both
// unmounted. The mount under m_prod belongs to the other entry point and is left alone.
TEST_F(LeftoverMountCleanupTest, NativeFoldersLoseEveryMountAndEveryEntry)
{
    m_world.fake.WriteTable({{"snap:/1", m_native + "/snap1", "ext4", "ro"},
                             {"snap:/2", m_native + "/AutoMnt_2_7_abc_x", "ext4", "ro"},
                             {"f:/a", m_prod + "/AutoMnt_2_7_1234_x", "nfs", "rw"}});
    const std::string snap = Dir(m_native, "snap2");
    zutest::WriteFile(m_native + "/file.txt", "x");
    zutest::CCaptureLog log(0);
    EXPECT_FALSE(m_points.cleanupNative());
    EXPECT_EQ(Texts({m_native + "/snap1", m_native + "/AutoMnt_2_7_abc_x"}), Unmounted());
    EXPECT_FALSE(Exists(snap));
    EXPECT_TRUE(Exists(m_native + "/file.txt"));
    EXPECT_TRUE(log.Writer().Contains("Running cleanup for native mounts for uninstall"));
    EXPECT_TRUE(log.Writer().Contains("Failed to remove all leftover native directories ["));
    // Here rmdir is tried even on a plain file and fails with errno 20, ENOTDIR. The sweep of the
    // auto-mount folder instead reports a foreign name without trying it.
    EXPECT_TRUE(log.Writer().Contains("Failed to rmdir [" + m_native + "/file.txt], errno 20 ["));
}

// Services that cannot be listed tell nothing of which jobs run: the timer
// unmounts nothing and says so.
TEST_F(LeftoverMountCleanupTest, AFailedListingOfServicesUnmountsNothing)
{
    m_world.fake.WriteTable({{"f:/b", m_prod + "/AutoMnt_2_7_99_y", "nfs", "rw"},
                             {"f:/c", m_jrReal + "/AutoMnt_1_2_300_q", "nfs", "rw"}});
    // The code given here comes back in the log text below. It stays in force for the uninstall
    // call at the end, which succeeds regardless.
    m_installation.World().FailServiceListing(5);
    zutest::CCaptureLog log(0);
    EXPECT_EQ(0, m_points.onTimer());
    EXPECT_TRUE(Unmounted().empty());
    EXPECT_EQ(Texts({m_prod + "/AutoMnt_2_7_99_y", m_jrReal + "/AutoMnt_1_2_300_q"}), Mounted());
    EXPECT_TRUE(log.Writer().Contains("Could not list the running services [5], no leftover share is unmounted"));
    EXPECT_TRUE(log.Writer().Contains("Failed to unmount all leftover shares ["));

    // At uninstall no job counts as running, so the listing is not asked for.
    EXPECT_TRUE(m_points.cleanupAutoMount());
    EXPECT_TRUE(Mounted().empty());
}

// A share whose server does not answer holds the timer no longer than the
// umount time limit, once; the other leftovers are still unmounted.
TEST_F(LeftoverMountCleanupTest, AHungShareHoldsTheTimerOnlyItsTimeLimit)
{
    m_settings.Set("FileSystemAgent", "nUmountCommandTimeout", "1");
    const std::string hung = m_prod + "/AutoMnt_2_7_99_y";
    m_world.fake.WriteTable({{"f:/b", hung, "nfs", "rw"}, {"f:/c", m_prod + "/AutoMnt_2_7_98_y", "nfs", "rw"}});
    // Only the first umount call is scripted, to outlast the limit of 1 set above. The hung share
    // therefore has to be first in the table; the second call takes the fake's normal course.
    m_world.fake.Script("umount", 1, {0, std::nullopt, std::nullopt, 60, 0});
    zutest::CCaptureLog log(0);
    EXPECT_EQ(0, m_points.onTimer());
    // The hung target appears once: a umount that ran into its time limit is not repeated, unlike
    // the busy one in the last test, which gets five tries.
    EXPECT_EQ(Texts({hung, m_prod + "/AutoMnt_2_7_98_y"}), Unmounted());
    EXPECT_EQ(Texts({hung}), Mounted());
    EXPECT_TRUE(log.Writer().Contains("FileShareAutomount cleanup FAILED TO UNMOUNT, continuing [" + hung + "]"));
    EXPECT_TRUE(log.Writer().Contains("Stale share: failed to unmount [" + hung + "]"));
}

// A busy mount stays mounted, is never logged as unmounted, and fails the
// uninstall, whose sweep still runs. Five umount attempts two seconds apart.
class LeftoverMountCleanupSlow : public LeftoverMountCleanupTest {};

TEST_F(LeftoverMountCleanupSlow, BusyMountIsAFailureNotUnmounted)
{
    const std::string busy = m_prod + "/AutoMnt_2_7_99_y";
    m_world.fake.WriteTable({{"f:/b", busy, "nfs", "rw"}, {"f:/c", m_prod + "/AutoMnt_2_7_98_y", "nfs", "rw"}});
    // Calls are numbered across targets, so calls 1 to 5 are the tries for the busy mount, first
    // in the table, and call 6 is the unscripted one for AutoMnt_2_7_98_y.
    for (int call = 1; call <= 5; ++call)
        m_world.fake.Script("umount", call, {32, std::string(), "umount: " + busy + ": target is busy.", 0, 0});
    const std::string emptied = Dir(m_prod, "AutoMnt_2_7_97_z");
    zutest::CCaptureLog log(0);
    EXPECT_FALSE(m_points.cleanupAutoMount());
    const Texts unmounted = Unmounted();
    // Must be an ASSERT: with fewer than five entries the begin() + 5 below would run past the end
    // of the vector.
    ASSERT_EQ(6u, unmounted.size());
    EXPECT_EQ(Texts(5, busy), Texts(unmounted.begin(), unmounted.begin() + 5));
    EXPECT_EQ(Texts({busy}), Mounted());
    EXPECT_TRUE(log.Writer().Contains("FileShareAutomount cleanup FAILED TO UNMOUNT, continuing [" + busy + "]"));
    EXPECT_FALSE(log.Writer().Contains("UNMOUNTED [" + busy + "]"));
    EXPECT_TRUE(log.Writer().Contains("FileShareAutomount cleanup, UNMOUNTED [" + m_prod + "/AutoMnt_2_7_98_y]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to unmount all leftover shares ["));
    // The busy mount exists only in the table and has no folder on disk, so the sweep meets
    // nothing it cannot remove. The false result comes from the unmount step alone.
    EXPECT_FALSE(log.Writer().Contains("Failed to remove all leftover directories"));
    EXPECT_FALSE(Exists(emptied));
}

} // namespace
