// The per-job share mounter against the fake mount and umount, with the
// filers' shares from the test plug-in: which share each path mounts, on
// which folder, the walk up past a failed mount, the translations both ways
// and the unmounts.
#include "PlatformTestSupport.h"
#include "ResultFileTesting.h"

#include "config/KxMntTab.h"
#include "guid/GuidApi.h"
#include "platform/Unix/FileShareAutoMountManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef FileShareAutoMount FSAM;
typedef std::vector<std::string> Texts;
const FSAM::AUTO_MOUNT_VOL_TYPE kNas = FSAM::AUTO_MOUNT_VOL_NAS_SHARE;

class FileShareAutoMountManagerTest : public ::testing::Test {
protected:
    FileShareAutoMountManagerTest() : m_manager(5, 6, 1234, m_root.Path(), "soft,ro") {}

    // The folder a share of this job is mounted on.
    std::string FolderOf(const std::string& share, const std::string& root = std::string()) const
    {
        std::string guid;
        GetObjectGuid(share, false, '/', &guid);
        return (root.empty() ? m_root.Path() : root) + "/AutoMntRestore_5_6_1234_" + guid;
    }
    // Each mount run so far: its device and the folder it mounted on. The
    // folder is named by the descriptor this process holds, taken as named.
    Texts Mounts() const
    {
        Texts mounts;
        const std::string held = "/proc/" + std::to_string(::getpid()) + "/fd/";
        for (const zutest::SFakeCall& call : m_world.fake.Calls("mount")) {
            EXPECT_EQ(5u, call.argv.size());
            if (call.argv.size() < 5) continue;
            EXPECT_EQ(Texts({"--no-canonicalize", "-o", "soft,rw"}), Texts(call.argv.begin(), call.argv.begin() + 3));
            EXPECT_EQ(held, call.argv[4].substr(0, held.size()));
            mounts.push_back(call.argv[3] + " " + call.mountedOn);
        }
        return mounts;
    }
    // The name the last mount was given its folder by, which this process
    // holds: its umount is given the same.
    std::string HeldName() const
    {
        const std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("mount");
        return calls.empty() || calls.back().argv.empty() ? std::string() : calls.back().argv.back();
    }
    static bool IsFolder(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    platformtest::SFakeWorld m_world;
    platformtest::CShareBrowseHome m_home;
    zutest::CTempDir m_root;
    FileShareAutoMountManager m_manager;
};

TEST_F(FileShareAutoMountManagerTest, MountsTheShareOfAPathOnceAndTranslatesBothWays)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0", "filer1|/vol/vol2|/vol/vol2|0"});
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/vol1/dir/f").IsError());
    const std::string folder = FolderOf("/filer1/vol/vol1");
    EXPECT_EQ(Texts({"filer1:/vol/vol1 " + folder}), Mounts());
    EXPECT_TRUE(IsFolder(folder));
    // Another path below the same share shares its mount.
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/vol1/other").IsError());
    EXPECT_EQ(1u, Mounts().size());
    EXPECT_EQ(Texts({"0|1|filer1||"}), m_home.Listings());

    std::string local, share, mounted;
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/vol1/dir/f").IsError());
    EXPECT_EQ(folder + "/dir/f", local);
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/vol1").IsError());
    EXPECT_EQ(folder, local);
    ASSERT_FALSE(m_manager.unTranslatePath(share, folder + "/dir/f").IsError());
    EXPECT_EQ("/filer1/vol/vol1/dir/f", share);
    ASSERT_FALSE(m_manager.getMountedShareFromTempPath(share, mounted, folder + "/x").IsError());
    EXPECT_EQ("/filer1/vol/vol1", share);
    EXPECT_EQ(folder, mounted);
    share = "untouched";
    CZuError err = m_manager.unTranslatePath(share, "/elsewhere/f");
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("Could not find a mounted temp share for [/elsewhere/f]", err.GetMessage());
    EXPECT_EQ("untouched", share);
    err = m_manager.translatePath(local, "/filer1/vol/vol2/f");
    EXPECT_EQ("Could not find a mountable existing share for [/filer1/vol/vol2/f]", err.GetMessage());

    // The second path of the same share finds it unmounted already.
    ASSERT_FALSE(m_manager.unmountPath(kNas, Texts({"/filer1/vol/vol1/dir/f", "/filer1/vol/vol1/other"})).IsError());
    ASSERT_EQ(1u, m_world.fake.Calls("umount").size());
    EXPECT_EQ(Texts({"--no-canonicalize", HeldName()}), m_world.fake.Calls("umount")[0].argv);
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_FALSE(IsFolder(folder));
    EXPECT_TRUE(m_manager.translatePath(local, "/filer1/vol/vol1/dir/f").IsError());
    // Mounted again on request.
    ASSERT_FALSE(m_manager.mountPath(kNas, Texts({"/filer1/vol/vol1/dir/f"})).IsError());
    EXPECT_EQ(2u, Mounts().size());
}

TEST_F(FileShareAutoMountManagerTest, AFailedMountFallsBackToTheShareAbove)
{
    m_home.Shares({"filer1|/vol|/vol|0", "filer1|/vol/q1|/vol/q1|0"});
    m_world.fake.Script("mount", 1, {32, std::string(), std::string("mount.nfs: access denied"), 0, 0});
    zutest::CCaptureLog log(3);
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/q1/dir").IsError());
    EXPECT_EQ(Texts({"filer1:/vol/q1 " + FolderOf("/filer1/vol/q1"), "filer1:/vol " + FolderOf("/filer1/vol")}), Mounts());
    EXPECT_TRUE(log.Writer().Contains("Failed to mount path [/filer1/vol/q1/dir] as share [filer1:/vol/q1] to path [" +
                                      FolderOf("/filer1/vol/q1") + "] as [] with options [soft,ro], Error: ["));
    // The folder made for the failed mount stays.
    EXPECT_TRUE(IsFolder(FolderOf("/filer1/vol/q1")));
    std::string local;
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/q1/dir").IsError());
    EXPECT_EQ(FolderOf("/filer1/vol") + "/q1/dir", local);
}

// Every mount failed: the caller hears the last command's exit status and the
// first line of what it wrote to standard error; no credential in a log line.
TEST_F(FileShareAutoMountManagerTest, AMountThatFailsEverywhereSaysWhy)
{
    FileShareAutoMountManager manager(5, 6, 1234, m_root.Path(), "soft,password=s3cr3t");
    m_home.Shares({"filer1|/vol|/vol|0", "filer1|/vol/q1|/vol/q1|0"});
    m_world.fake.Script("mount", 0,
                        {32, std::string(), std::string("mount.nfs: No such device\nsecond line s3cr3t\n"), 0, 0});
    zutest::CCaptureLog log(7);
    CZuError err = manager.mountPath(kNas, "/filer1/vol/q1/dir");
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627)) << err.AsString();
    EXPECT_EQ("Could not find a mountable existing share for [/filer1/vol/q1/dir], the last mount failed with status "
              "[32]: [mount.nfs: No such device]",
              err.GetMessage());
    EXPECT_EQ(2u, m_world.fake.Calls("mount").size());
    EXPECT_TRUE(log.Writer().Contains("with options [soft,password=****], Error: ["));
    for (const std::string& line : log.Writer().Texts()) EXPECT_EQ(std::string::npos, line.find("s3cr3t")) << line;
}

// A path on the share is taken below the mount folder, never beside it.
TEST_F(FileShareAutoMountManagerTest, APathWithDotComponentsIsNotTranslated)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    std::string local = "untouched";
    for (const char* path : {"/filer1/vol/vol1/../../../../etc/cron.d/job", "/filer1/vol/vol1/./f", "/filer1/vol/vol1/..",
                             "/filer1/vol/vol1/a/../../x"}) {
        SCOPED_TRACE(path);
        CZuError err = m_manager.translatePath(local, path);
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627)) << err.AsString();
        EXPECT_EQ(std::string("Path [") + path + "] has a \".\" or \"..\" component, not translated", err.GetMessage());
        EXPECT_EQ("untouched", local);
    }
    // Names that only hold dots are names.
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/vol1/.../..x/.hidden").IsError());
    EXPECT_EQ(FolderOf("/filer1/vol/vol1") + "/.../..x/.hidden", local);
}

// Mount folders are the service user's alone, whatever the umask; the
// folders made above them can be read by all but changed by that user only.
TEST_F(FileShareAutoMountManagerTest, MountFoldersAreMadeOwnerOnly)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    const std::string root = m_root.File("made/deeper");
    FileShareAutoMountManager deep(5, 6, 1234, root, "soft,ro");
    const mode_t old = ::umask(0);
    CZuError err = m_manager.mountPath(kNas, "/filer1/vol/vol1/f");
    CZuError deepErr = deep.mountPath(kNas, "/filer1/vol/vol1/f");
    ::umask(old);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    ASSERT_FALSE(deepErr.IsError()) << deepErr.AsString();
    struct stat st;
    for (const std::string& folder : {FolderOf("/filer1/vol/vol1"), FolderOf("/filer1/vol/vol1", root)}) {
        ASSERT_EQ(0, ::stat(folder.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << folder;
    }
    for (const std::string& folder : {m_root.File("made"), root}) {
        ASSERT_EQ(0, ::stat(folder.c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 07777) << folder;
    }
}

// The mount folder's name is known in advance from the job's ids. Whatever
// another user put at it, or could put at it before mount looks the name up,
// nothing is mounted there and the caller hears why.
TEST_F(FileShareAutoMountManagerTest, NothingIsMountedOnANameThatIsNotTheServicesOwnFolder)
{
    uid_t nobody;
    gid_t nogroup;
    if (::geteuid() != 0 || !resultfiletest::NobodyIds(nobody, nogroup))
        GTEST_SKIP() << "needs root and the user nobody";
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    ASSERT_EQ(0, ::chmod(m_root.Path().c_str(), 0755));
    // Where the service's user may meet another user's names: a sticky folder
    // open to all (as /tmp), and folders above that others can change.
    const std::string shared = m_root.File("shared"), open = m_root.File("open"), theirs = m_root.File("theirs");
    const std::string victim = m_root.File("victim");
    for (const std::string& folder : {shared, open, theirs, victim}) ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
    ASSERT_EQ(0, ::chown(theirs.c_str(), nobody, nogroup));
    const std::string name = FolderOf("/filer1/vol/vol1", shared);
    struct Case {
        const char* what;
        std::string root;
        std::function<int()> plant; // as nobody, at the mount folder's name
        int error;
        const char* why;
    } cases[] = {
        {"a link to a folder of root's", shared, [&] { return ::symlink(victim.c_str(), name.c_str()); }, ELOOP,
         "is a link"},
        {"a dangling link", shared, [&] { return ::symlink(m_root.File("nowhere").c_str(), name.c_str()); }, ELOOP,
         "is a link"},
        {"nobody's folder", shared, [&] { return ::mkdir(name.c_str(), 0777); }, EPERM, "belongs to another user"},
        {"nobody's file", shared, [&] { return ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644)); }, ENOTDIR,
         "is not a folder"},
        {"nothing, in a folder all may write", open, nullptr, EPERM, "is in a folder that other users can change"},
        {"nothing, in nobody's folder", theirs, nullptr, EPERM, "is in a folder that other users can change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.plant) {
            ::unlink(name.c_str());
            ::rmdir(name.c_str());
            ASSERT_EQ("", resultfiletest::AsNobody([&] { return c.plant() == 0 ? "" : std::string(strerror(errno)); }));
        }
        struct stat before = {}, after = {};
        const std::string folder = FolderOf("/filer1/vol/vol1", c.root);
        const int planted = ::lstat(folder.c_str(), &before);
        FileShareAutoMountManager manager(5, 6, 1234, c.root, "soft,ro");
        zutest::CCaptureLog log(0);
        CZuError err = manager.mountPath(kNas, "/filer1/vol/vol1/f");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, c.error)) << err.AsString();
        const std::string expected = "Mount folder [" + folder + "] " + c.why + ", nothing is mounted there";
        EXPECT_EQ(expected, err.GetMessage());
        EXPECT_TRUE(log.Writer().Contains(expected));
        EXPECT_TRUE(m_world.fake.Calls("mount").empty());
        // What was there stays as it was; nothing is made in a folder others can change.
        EXPECT_EQ(planted, ::lstat(folder.c_str(), &after));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(victim.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    // The service's own folder at the name, made by an earlier try, is taken.
    ::unlink(name.c_str());
    ASSERT_EQ(0, ::mkdir(name.c_str(), 0777));
    FileShareAutoMountManager manager(5, 6, 1234, shared, "soft,ro");
    ASSERT_FALSE(manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    EXPECT_EQ(Texts({"filer1:/vol/vol1 " + name}), Mounts());
    ASSERT_EQ(0, ::stat(name.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

// The mount root where another user, nobody, owns a folder on the way to it.
class FileShareAutoMountManagerWithNobody : public FileShareAutoMountManagerTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !resultfiletest::NobodyIds(nobody, nogroup))
            GTEST_SKIP() << "needs root and the user nobody";
        m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
        ASSERT_EQ(0, ::chmod(m_root.Path().c_str(), 0755));
    }
    uid_t nobody = 0;
    gid_t nogroup = 0;
};

// Another user who can rename a folder above the mount root swaps it for one
// of their own while mount runs: the share still lands on the folder that was
// checked, root's, wherever it stands by then; never on theirs.
TEST_F(FileShareAutoMountManagerWithNobody, AFolderSwappedAboveTheMountRootDoesNotTakeTheShare)
{
    const std::string home = m_root.File("home");
    ASSERT_EQ(0, ::mkdir(home.c_str(), 0755));
    ASSERT_EQ(0, ::chown(home.c_str(), nobody, nogroup));
    const std::string theirs = FolderOf("/filer1/vol/vol1", home + "/mnt");
    const std::string checked = FolderOf("/filer1/vol/vol1", home + "/old");
    m_world.fake.Hook("mount", 1,
                      "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nogroup) +
                          " --clear-groups sh -c 'mv \"$0/mnt\" \"$0/old\" && mkdir -p \"$1\"' '" + home + "' '" +
                          theirs + "'\n");
    FileShareAutoMountManager manager(5, 6, 1234, home + "/mnt", "soft,ro");
    ASSERT_FALSE(manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    EXPECT_EQ(Texts({"filer1:/vol/vol1 " + checked}), Mounts());
    struct stat st;
    ASSERT_EQ(0, ::stat(checked.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(theirs.c_str(), &st)); // the swap was made
    EXPECT_EQ(nobody, st.st_uid);
    for (const KxMntTab::Entry& entry : m_world.fake.Table()) EXPECT_NE(theirs, entry.m_dir);
}

// The same user swaps the folder above the mount root while the share is
// mounted: from then on the mount root's path leads to what they put there.
// No path is translated into it, and the unmount takes the share off the
// folder it was mounted on, whatever stands at the folder's name: nothing,
// a folder of theirs, or their link to another mount.
TEST_F(FileShareAutoMountManagerWithNobody, AfterASwapAboveTheMountRootTheShareIsReachedOnlyThroughItsFolder)
{
    const std::string victim = m_root.File("victim");
    ASSERT_EQ(0, ::mkdir(victim.c_str(), 0755));
    const KxMntTab::Entry other("filer9:/other", victim, "nfs", "rw");
    const struct {
        const char* what;
        const char* plant; // as nobody, after the swap: $1 the mount folder's name, $2 the other mount's folder
    } cases[] = {
        {"nothing", "true"},
        {"a folder of theirs", "mkdir -p \"$1\""},
        {"their link to another mount", "mkdir \"$0/mnt\" && ln -s \"$2\" \"$1\""},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = m_root.File("home" + std::to_string(++calls));
        ASSERT_EQ(0, ::mkdir(home.c_str(), 0755));
        ASSERT_EQ(0, ::chown(home.c_str(), nobody, nogroup));
        const std::string theirs = FolderOf("/filer1/vol/vol1", home + "/mnt");
        const std::string checked = FolderOf("/filer1/vol/vol1", home + "/old");
        m_world.fake.WriteTable({other});
        m_world.fake.Hook("mount", calls,
                          "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nogroup) +
                              " --clear-groups sh -c 'mv \"$0/mnt\" \"$0/old\" && " + c.plant + "' '" + home + "' '" +
                              theirs + "' '" + victim + "'\n");
        FileShareAutoMountManager manager(5, 6, 1234, home + "/mnt", "soft,ro");
        ASSERT_FALSE(manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
        ASSERT_EQ(checked, m_world.fake.Calls("mount").back().mountedOn);
        struct stat planted = {};
        const int plantedThere = ::lstat(theirs.c_str(), &planted);

        std::string local = "untouched";
        CZuError err = manager.translatePath(local, "/filer1/vol/vol1/f");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
        const std::string refused = "Mount folder [" + theirs +
                                    "] of share [/filer1/vol/vol1] is no longer reached by its path ([" + home + "/mnt";
        EXPECT_EQ(refused, err.GetMessage().substr(0, refused.size()));
        EXPECT_EQ("untouched", local);

        const size_t umounts = m_world.fake.Calls("umount").size();
        err = manager.unmountPath(kNas, "/filer1/vol/vol1/f");
        ASSERT_FALSE(err.IsError()) << err.AsString();
        ASSERT_EQ(umounts + 1, m_world.fake.Calls("umount").size());
        EXPECT_EQ(Texts({"--no-canonicalize", HeldName()}), m_world.fake.Calls("umount").back().argv);
        const std::vector<KxMntTab::Entry> table = m_world.fake.Table();
        ASSERT_EQ(1u, table.size());
        EXPECT_EQ(victim, table[0].m_dir);
        EXPECT_FALSE(IsFolder(checked)); // the share's own folder went with it
        // What they put at the name is as they left it.
        struct stat after = {};
        EXPECT_EQ(plantedThere, ::lstat(theirs.c_str(), &after));
        EXPECT_EQ(planted.st_ino, after.st_ino);
        EXPECT_TRUE(IsFolder(victim));
        EXPECT_TRUE(manager.translatePath(local, "/filer1/vol/vol1/f").IsError());
    }
}

// A share the mount table showed on the folder already is not mounted again
// and no mount folder is opened (a look into it would ask the share's
// server): the held mount root and the folder's name in it stand for the
// folder, which cannot be renamed while mounted on.
TEST_F(FileShareAutoMountManagerWithNobody, AShareFoundMountedIsUnmountedThroughTheHeldRootAfterASwap)
{
    const std::string home = m_root.File("home");
    ASSERT_EQ(0, ::mkdir(home.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((home + "/mnt").c_str(), 0755));
    ASSERT_EQ(0, ::chown(home.c_str(), nobody, nogroup));
    const std::string folder = FolderOf("/filer1/vol/vol1", home + "/mnt");
    const std::string moved = FolderOf("/filer1/vol/vol1", home + "/old");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    m_world.fake.WriteTable({KxMntTab::Entry("filer1:/vol/vol1", folder, "nfs", "rw")});
    FileShareAutoMountManager manager(5, 6, 1234, home + "/mnt", "soft,ro");
    ASSERT_FALSE(manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    EXPECT_TRUE(m_world.fake.Calls("mount").empty());
    std::string local;
    ASSERT_FALSE(manager.translatePath(local, "/filer1/vol/vol1/f").IsError());
    EXPECT_EQ(folder + "/f", local);

    ASSERT_EQ("", resultfiletest::AsNobody([&] {
                  if (::rename((home + "/mnt").c_str(), (home + "/old").c_str()) != 0 ||
                      ::mkdir((home + "/mnt").c_str(), 0777) != 0 || ::mkdir(folder.c_str(), 0777) != 0)
                      return std::string(strerror(errno));
                  return std::string();
              }));
    // The kernel's table names the mount where its folder stands now.
    m_world.fake.WriteTable({KxMntTab::Entry("filer1:/vol/vol1", moved, "nfs", "rw")});
    EXPECT_TRUE(FXErrorUtil::IsErrNo(manager.translatePath(local, "/filer1/vol/vol1/f"), ESTALE));
    ASSERT_FALSE(manager.unmountPath(kNas, "/filer1/vol/vol1/f").IsError());
    ASSERT_EQ(1u, m_world.fake.Calls("umount").size());
    const Texts argv = m_world.fake.Calls("umount")[0].argv;
    ASSERT_EQ(2u, argv.size());
    EXPECT_EQ("--no-canonicalize", argv[0]);
    const std::string held = "/proc/" + std::to_string(::getpid()) + "/fd/";
    EXPECT_EQ(held, argv[1].substr(0, held.size()));
    EXPECT_EQ(folder.substr(folder.rfind('/')), argv[1].substr(argv[1].rfind('/')));
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_FALSE(IsFolder(moved));
    struct stat st;
    ASSERT_EQ(0, ::stat(folder.c_str(), &st)); // theirs, left alone
    EXPECT_EQ(nobody, st.st_uid);
}

// A link above the mount root that only root or the service's user could
// have made (as /home -> /var/home on image-based systems) is followed.
TEST_F(FileShareAutoMountManagerTest, ALinkOnlyTheServiceCouldHaveMadeIsFollowed)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    ASSERT_EQ(0, ::mkdir(m_root.File("var").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(m_root.File("var/home").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("var/home", m_root.File("home").c_str()));
    FileShareAutoMountManager manager(5, 6, 1234, m_root.File("home/mnt"), "soft,ro");
    ASSERT_FALSE(manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    const std::string folder = FolderOf("/filer1/vol/vol1", m_root.File("home/mnt"));
    EXPECT_EQ(Texts({"filer1:/vol/vol1 " + FolderOf("/filer1/vol/vol1", m_root.File("var/home/mnt"))}), Mounts());
    std::string local;
    ASSERT_FALSE(manager.translatePath(local, "/filer1/vol/vol1/f").IsError());
    EXPECT_EQ(folder + "/f", local);
    ASSERT_FALSE(manager.unmountPath(kNas, "/filer1/vol/vol1/f").IsError());
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_FALSE(IsFolder(folder));
}

// A link above the mount root that another user made, or could replace, is
// refused with the reason: nothing is made beyond it and nothing mounted.
TEST_F(FileShareAutoMountManagerWithNobody, ALinkAnotherUserCouldHaveMadeIsRefused)
{
    const std::string target = m_root.File("var/home");
    for (const char* folder : {"var", "var/home", "theirs", "shared"})
        ASSERT_EQ(0, ::mkdir(m_root.File(folder).c_str(), 0755));
    ASSERT_EQ(0, ::chown(m_root.File("theirs").c_str(), nobody, nogroup));
    ASSERT_EQ(0, ::chmod(m_root.File("shared").c_str(), 01777));
    ASSERT_EQ("", resultfiletest::AsNobody([&] {
                  for (const char* link : {"theirs/home", "shared/home"})
                      if (::symlink(target.c_str(), m_root.File(link).c_str()) != 0) return std::string(strerror(errno));
                  return std::string();
              }));
    ASSERT_EQ(0, ::symlink(target.c_str(), m_root.File("theirs/roots").c_str()));
    for (const char* link : {"theirs/home", "shared/home", "theirs/roots"}) {
        SCOPED_TRACE(link);
        const std::string root = m_root.File(link) + "/mnt";
        const std::string folder = FolderOf("/filer1/vol/vol1", root);
        FileShareAutoMountManager manager(5, 6, 1234, root, "soft,ro");
        zutest::CCaptureLog log(0);
        CZuError err = manager.mountPath(kNas, "/filer1/vol/vol1/f");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ELOOP)) << err.AsString();
        const std::string message = err.GetMessage();
        // The reason names the link.
        const std::string begins = "Mount folder [" + folder + "] cannot be reached safely ([" + m_root.File(link) + "] ";
        const std::string ends = "), nothing is mounted there";
        EXPECT_EQ(begins, message.substr(0, begins.size())) << message;
        EXPECT_TRUE(message.size() > ends.size() && message.substr(message.size() - ends.size()) == ends) << message;
        EXPECT_TRUE(log.Writer().Contains(message));
        EXPECT_TRUE(m_world.fake.Calls("mount").empty());
        EXPECT_FALSE(IsFolder(target + "/mnt"));
    }
}

// The mount table shows what is mounted on the share's folder: a mount made
// over the share since (by root: the folder is the service's own) is not
// taken off in its place, and a share the table no longer shows there
// (another unmounted it) counts as unmounted without a command.
TEST_F(FileShareAutoMountManagerTest, AShareIsUnmountedOnlyWhileTheTableShowsItLastOnItsFolder)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    const std::string folder = FolderOf("/filer1/vol/vol1");
    std::vector<KxMntTab::Entry> table = m_world.fake.Table();
    ASSERT_EQ(1u, table.size());
    table.push_back(KxMntTab::Entry("filer2:/over", folder, "nfs", "rw"));
    m_world.fake.WriteTable(table);
    CZuError err = m_manager.unmountPath(kNas, "/filer1/vol/vol1/f");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_EQ("Mount folder [" + folder + "] (now [" + folder +
                  "]) has [filer2:/over] mounted on it last, not the share [filer1:/vol/vol1]: nothing is unmounted",
              err.GetMessage());
    EXPECT_TRUE(m_world.fake.Calls("umount").empty());
    EXPECT_EQ(2u, m_world.fake.Table().size());
    std::string local;
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/vol1/f").IsError()); // still known

    m_world.fake.WriteTable({});
    zutest::CCaptureLog log(0);
    ASSERT_FALSE(m_manager.unmountPath(kNas, "/filer1/vol/vol1/f").IsError());
    EXPECT_TRUE(m_world.fake.Calls("umount").empty());
    EXPECT_TRUE(log.Writer().Contains("Share [filer1:/vol/vol1] is no longer mounted on its folder [" + folder + "]"));
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_TRUE(m_manager.translatePath(local, "/filer1/vol/vol1/f").IsError());
}

TEST_F(FileShareAutoMountManagerTest, AnUnlistableFilerOffersItsDefaultShare)
{
    m_home.FailListings(53);
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/a/b").IsError());
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/c").IsError());
    EXPECT_EQ(Texts({"filer1:/ " + FolderOf("/filer1")}), Mounts());
    EXPECT_EQ(1u, m_home.Listings().size());
    std::string local;
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/c").IsError());
    EXPECT_EQ(FolderOf("/filer1") + "/c", local);
}

TEST_F(FileShareAutoMountManagerTest, Refusals)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    const FSAM::AUTO_MOUNT_VOL_TYPE other = static_cast<FSAM::AUTO_MOUNT_VOL_TYPE>(1);
    CZuError err = m_manager.mountPath(other, "/filer1/vol/vol1");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Invalid volType [1] received", err.GetMessage());
    err = m_manager.mountPath(other, Texts({"/filer1/vol/vol1"}));
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("All paths failed to mount", err.GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(m_manager.unmountPath(other, "/filer1/vol/vol1"), EINVAL));
    // The filer's root holds no listed share.
    err = m_manager.mountPath(kNas, "/filer1");
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("Could not find a mountable existing share for [/filer1]", err.GetMessage());
    err = m_manager.mountPath(kNas, "/");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL)) << err.AsString();
    EXPECT_TRUE(Mounts().empty());
    err = m_manager.unmountPath(kNas, "/filer1/vol/vol1/x");
    EXPECT_EQ("Could not find a mountable existing share for [/filer1/vol/vol1/x]", err.GetMessage());
    err = m_manager.unmountPath(kNas, Texts());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("All paths failed to unmount", err.GetMessage());
    EXPECT_EQ("All paths failed to mount", m_manager.mountPath(kNas, Texts()).GetMessage());
    EXPECT_FALSE(m_manager.loadFilerShares("filer1").IsError());
    EXPECT_EQ(1u, m_home.Listings().size());
}

TEST_F(FileShareAutoMountManagerTest, AncestorOfMinSize)
{
    const struct {
        uint64_t min;
        const char* expected;
    } cases[] = {{0, "/a"}, {1, "/a"}, {4, "/a/bb"}, {5, "/a/bb"}, {6, "/a/bb/ccc"}, {11, "/a/bb/ccc/d"}, {20, "/a/bb/ccc/d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        EXPECT_EQ(c.expected, m_manager.getAncestorOfMinSize("/a/bb/ccc/d", c.min));
    }
    EXPECT_EQ("", m_manager.getAncestorOfMinSize("", 0));
    EXPECT_EQ("", m_manager.getAncestorOfMinSize("", 9));
}

// A share whose unmount fails stays mounted and known: the failure reaches
// the caller. Five umount attempts two seconds apart.
class FileShareAutoMountManagerSlow : public FileShareAutoMountManagerTest {};

TEST_F(FileShareAutoMountManagerSlow, BusyShareStaysMountedAndKnown)
{
    m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0"});
    ASSERT_FALSE(m_manager.mountPath(kNas, "/filer1/vol/vol1/f").IsError());
    const std::string folder = FolderOf("/filer1/vol/vol1");
    m_world.fake.Script("umount", 0, {32, std::string(), "umount: " + folder + ": target is busy.", 0, 0});
    CZuError err = m_manager.unmountPath(kNas, Texts({"/filer1/vol/vol1/f"}));
    EXPECT_EQ("All paths failed to unmount", err.GetMessage());
    EXPECT_EQ(5u, m_world.fake.Calls("umount").size());
    std::string local;
    ASSERT_FALSE(m_manager.translatePath(local, "/filer1/vol/vol1/f").IsError());
    EXPECT_EQ(folder + "/f", local);
    EXPECT_EQ(1u, m_world.fake.Table().size());
}

} // namespace
