// What a restore believes of a FUSE file system that another user mounted
// in its way: nothing. nobody mounts a file system whose daemon says every
// item is root's and holds a link "cfg" of root's to etc, through
// fusermount3, in a mount namespace of the test's own (a private fuse.conf
// holding user_allow_other where asked); root's own FUSE mount is restored
// into as any folder. Nor of an ext4 image of nobody's own that they mount
// through a "user" line of an fstab bound over /etc/fstab there.
#include "LongPathTesting.h"
#include "RichTree.h"

#include "testing/ClaimingFileSystem.h"
#include "testing/ScenarioProcess.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using lptest::kNobody;
using lptest::StatOf;

// The scenarios of a user's image read how it was mounted from there.
const char kMountedBy[] = "FSSCAN_TEST_MOUNTED_BY";

void RunForeignMountScenario(const char* name, const char* suite = "DISABLED_RestoreForeignMountScenario.",
                             const char* mountedBy = nullptr)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    if (mountedBy != nullptr) options.environment.emplace_back(kMountedBy, mountedBy);
    zutest::SScenarioResult r = zutest::RunScenario(std::string(suite) + name, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(RestoreForeignMount, NothingIsRestoredOntoAnotherUsersMountInTheDestination)
{
    RunForeignMountScenario("OntoNobodysMountInTheDestination");
}

TEST(RestoreForeignMount, InPlaceNoLinkOnAnotherUsersMountIsFollowed)
{
    RunForeignMountScenario("InPlaceThroughNobodysLink");
}

TEST(RestoreForeignMount, AFolderRootCannotEnterIsNotAnsweredMade)
{
    RunForeignMountScenario("WithoutAllowOther");
}

TEST(RestoreForeignMount, RootsOwnMountIsRestoredInto)
{
    RunForeignMountScenario("OntoRootsMount");
}

TEST(RestoreForeignMount, AFileTheFileSystemMakesAnothersTakesNoData)
{
    RunForeignMountScenario("OntoAMountThatMakesFilesNobodys");
}

TEST(RestoreForeignMount, NothingIsRestoredWhereItsFileSystemKeepsItOpenToOthers)
{
    RunForeignMountScenario("OntoAMountThatKeepsMadeItemsOpen");
}

void RunUsersImageScenario(const char* name, const char* mountedBy = "fstab")
{
    RunForeignMountScenario(name, "DISABLED_RestoreUsersImageScenario.", mountedBy);
}

// Each way a user's image comes to be mounted: by them through a "user"
// line of fstab (recorded by mount(8), or not), or by root on a loop device
// (as a desktop's media service does), of ext4 and of btrfs.
const char* const kEveryWay[] = {"fstab", "unrecorded", "root", "btrfs"};

TEST(RestoreForeignMount, NothingIsRestoredOntoAnotherUsersOwnImageInTheDestination)
{
    for (const char* how : kEveryWay) {
        SCOPED_TRACE(how);
        RunUsersImageScenario("OntoNobodysImageInTheDestination", how);
    }
}

TEST(RestoreForeignMount, InPlaceNoLinkOnAnotherUsersOwnImageIsFollowed)
{
    for (const char* how : kEveryWay) {
        SCOPED_TRACE(how);
        RunUsersImageScenario("InPlaceThroughNobodysImage", how);
    }
}

TEST(RestoreForeignMount, AReadCallBelowAKeptFolderDoesNotEnterAnotherUsersMount)
{
    RunUsersImageScenario("ReadCallsBelowAKeptFolder");
}

std::string Joined(zutest::CCaptureLog& log)
{
    std::string all;
    for (const std::string& text : log.Writer().Texts()) all += text + "\n";
    return all;
}

const char kPasswd[] = "root:x:0:0:root:/root:/bin/bash\n";

// root's etc/passwd beside what another user mounts, in a scenario's own
// mount namespace.
class CForeignMountTest : public lptest::RestoreTreeTest {
protected:
    void SetUp() override
    {
        lptest::RestoreTreeTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(zutest::InPrivateTmp());
        m_etc = Folder("etc");
        m_passwd = File("etc/passwd", kPasswd, 0644);
    }
    KxLongPathHandler& Handler()
    {
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        EXPECT_NE(nullptr, handler);
        return *handler;
    }
    void ExpectRefused(int result, const std::string& what)
    {
        EXPECT_EQ(-1, result) << what;
        EXPECT_EQ(EPERM, errno) << what << ": " << strerror(errno);
    }
    void ExpectPasswdKept()
    {
        const struct stat status = StatOf(m_passwd);
        EXPECT_EQ(0u, status.st_uid);
        EXPECT_EQ(0644u, status.st_mode & 07777);
        EXPECT_EQ(kPasswd, zutest::ReadFile(m_passwd));
    }
    // The data, owner and mode steps of path are refused, and nothing is
    // written there.
    void ExpectStepsRefused(const std::string& path)
    {
        errno = 0;
        int fd = Handler().openRestoreFile_long(path, nullptr, true);
        ExpectRefused(fd, "openRestoreFile_long");
        if (fd >= 0) {
            EXPECT_EQ(11, write(fd, "ROOT SECRET", 11));
            close(fd);
        }
        errno = 0;
        ExpectRefused(Handler().chown_long(path, 0, 0), "chown_long");
        errno = 0;
        ExpectRefused(Handler().chmod_long(path, 0600), "chmod_long");
    }

    std::string m_etc, m_passwd;
};

class DISABLED_RestoreForeignMountScenario : public CForeignMountTest {
protected:
    void SetUp() override
    {
        CForeignMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string skip = zutest::FuseSkipReason();
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    // The claiming file system of user on the folder at relative (made
    // theirs: fusermount3 mounts only on a folder its user may write).
    void Mount(const std::string& relative, uid_t user, bool allowOther,
               zutest::EMade made = zutest::EMade::kAsAsked)
    {
        const std::string folder = Folder(relative, 0755, user);
        if (user != 0) ASSERT_EQ("", zutest::LetUsersMountFuse(allowOther));
        m_fs.reset(new zutest::CClaimingFileSystem(folder, user, allowOther, m_etc, made));
        ASSERT_TRUE(m_fs->Mounted()) << m_fs->Why();
    }

    std::unique_ptr<zutest::CClaimingFileSystem> m_fs;
};

// nobody's folder of the backup, shared (made and given its owner), and
// their file system on shared/pub: root's pub/secret is not handed to their
// daemon, neither its data nor its owner and mode; nor is pub itself changed.
TEST_F(DISABLED_RestoreForeignMountScenario, OntoNobodysMountInTheDestination)
{
    const std::string dest = Folder("dest");
    Folder("dest/shared", 0755, kNobody);
    Mount("dest/shared/pub", kNobody, true);
    const std::string pub = At("dest/shared/pub"), secret = pub + "/secret";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    zutest::CCaptureLog log(-1);
    ExpectStepsRefused(secret);
    errno = 0;
    ExpectRefused(Handler().chmod_long(pub, 0700), "chmod_long of the mount's folder");
    std::vector<char> below(pub.begin(), pub.end());
    const std::string sub = "/sub";
    below.insert(below.end(), sub.begin(), sub.end());
    below.push_back('\0');
    EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(below.data(), nullptr));
    EXPECT_TRUE(log.Writer().Contains("[" + pub + "] is a file system (fuse) that user 65534 mounted"))
        << Joined(log);
    EXPECT_EQ("", m_fs->Calls());
}

// In place: nobody's file system on srv/pub shows cfg as root's link to etc;
// the restore of srv/pub/cfg/passwd leaves root's etc/passwd as it was.
TEST_F(DISABLED_RestoreForeignMountScenario, InPlaceThroughNobodysLink)
{
    Folder("srv");
    Mount("srv/pub", kNobody, true);
    const std::string through = At("srv/pub/cfg/passwd");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/")) << strerror(errno);
    zutest::CCaptureLog log(-1);
    errno = 0;
    int fd = Handler().openRestoreFile_long(through, nullptr, true);
    ExpectRefused(fd, "openRestoreFile_long");
    if (fd >= 0) {
        EXPECT_EQ(6, write(fd, "owned\n", 6));
        close(fd);
    }
    errno = 0;
    ExpectRefused(Handler().chown_long(through, kNobody, kNobody), "chown_long");
    errno = 0;
    ExpectRefused(Handler().chmod_long(through, 0666), "chmod_long");
    ExpectPasswdKept();
    EXPECT_TRUE(log.Writer().Contains("that user 65534 mounted")) << Joined(log);
    // Nor does the folder-time step, which walks from "/" to the folder
    // itself in one call: at the mount's root or below it.
    struct utimbuf times = {1500000000, 1500000000};
    for (const char* folder : {"srv/pub", "srv/pub/locked"}) {
        errno = 0;
        ExpectRefused(KxLongPathHandler::SetRestoredTimes(At(folder), &times), std::string("times of ") + folder);
    }
    EXPECT_EQ(std::string::npos, m_fs->Calls().find("utimens")) << m_fs->Calls();
}

// Without user_allow_other nobody mounts for themselves alone: root cannot
// enter the folder, and no folder below it is answered made.
TEST_F(DISABLED_RestoreForeignMountScenario, WithoutAllowOther)
{
    const std::string dest = Folder("dest");
    Folder("dest/shared", 0755, kNobody);
    Mount("dest/shared/pub", kNobody, false);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    zutest::CCaptureLog log(-1);
    for (const char* relative : {"dest/shared/pub", "dest/shared/pub/sub"}) {
        SCOPED_TRACE(relative);
        std::string path = At(relative);
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    }
    // Its daemon answers root nothing, not even a status: the table says who.
    EXPECT_TRUE(log.Writer().Contains("that user 65534 mounted")) << Joined(log);
    EXPECT_EQ("", m_fs->Calls());
}

// Root's own FUSE file system takes the data step and the metadata steps;
// a folder there that root may not enter is not answered there.
TEST_F(DISABLED_RestoreForeignMountScenario, OntoRootsMount)
{
    const std::string dest = Folder("dest");
    Mount("dest/pub", 0, false);
    const std::string file = At("dest/pub/file");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    Restore(file, dest, "restored");
    EXPECT_EQ(0, Handler().chmod_long(file, 0640)) << strerror(errno);
    const std::string calls = m_fs->Calls();
    EXPECT_NE(std::string::npos, calls.find("create /file")) << calls;
    EXPECT_NE(std::string::npos, calls.find("write /file 8")) << calls;
    EXPECT_NE(std::string::npos, calls.find("chmod /file 0o640")) << calls;
    // Its root's times, by the step that walks from "/" to the folder.
    KxLongPathHandler::EndJob(dest);
    struct utimbuf times = {1500000000, 1500000000};
    EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(At("dest/pub"), &times)) << strerror(errno);
    EXPECT_NE(std::string::npos, m_fs->Calls().find("utimens /")) << m_fs->Calls();
    std::string locked = At("dest/pub/locked");
    std::vector<char> buffer(locked.begin(), locked.end());
    buffer.push_back('\0');
    EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
}

// How nobody's image comes to be mounted, and the reason a refusal gives.
enum class EMountedBy {
    kUserLine,   // nobody, through mount(8) and an fstab "user" line
    kUnrecorded, // the same, with no record of mount(8)'s: a medium of theirs, root's image they filled
    kRootLoop,   // root, on a loop device
    kRootBtrfs,  // root, a btrfs on a loop device
};

// As the parent names it in kMountedBy.
EMountedBy MountedBy()
{
    const char* named = getenv(kMountedBy);
    const std::string how = named == nullptr ? "" : named;
    if (how == "unrecorded") return EMountedBy::kUnrecorded;
    if (how == "root") return EMountedBy::kRootLoop;
    if (how == "btrfs") return EMountedBy::kRootBtrfs;
    return EMountedBy::kUserLine;
}

const char* ReasonOf(EMountedBy by)
{
    switch (by) {
    case EMountedBy::kUserLine:
        return "that mount(8) mounted for user nobody";
    case EMountedBy::kUnrecorded:
        return "lets users mount at its point";
    default:
        return ".img]: user 65534 owns it";
    }
}

// Root's file system that makes every new file nobody's, as a server that
// maps root to nobody does: the data step's file is refused before its
// first byte and taken away, and so is a writing call's.
TEST_F(DISABLED_RestoreForeignMountScenario, OntoAMountThatMakesFilesNobodys)
{
    const std::string dest = Folder("dest");
    Mount("dest/pub", 0, false, zutest::EMade::kNobodys);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    zutest::CCaptureLog log(-1);
    for (const char* name : {"secret", "called"}) {
        SCOPED_TRACE(name);
        const std::string file = At("dest/pub/") + name;
        errno = 0;
        const int fd = *name == 's' ? Handler().openRestoreFile_long(file, nullptr, true)
                                    : Handler().open_long(file, O_WRONLY | O_CREAT, 0600);
        ExpectRefused(fd, "the file made");
        if (fd >= 0) close(fd);
        EXPECT_TRUE(log.Writer().Contains("[" + file + "] was made the file of user 65534 by its file system"))
            << Joined(log);
        struct stat status;
        EXPECT_NE(0, lstat(file.c_str(), &status));
    }
    EXPECT_EQ(std::string::npos, m_fs->Calls().find("write")) << m_fs->Calls();
}

// Root's file system that makes every new item open to everyone and
// answers a change of mode done without making it, as vfat or exfat with
// "umask=000,quiet" does (the kernel judging access by the modes it shows):
// the data step's file, a writing call's and a folder made on the way are
// refused and taken away before a byte is written, so that nobody reads
// none of root's data. On an ordinary file system beside it the same steps
// restore it, for root alone.
TEST_F(DISABLED_RestoreForeignMountScenario, OntoAMountThatKeepsMadeItemsOpen)
{
    const std::string dest = Folder("dest");
    Folder("dest/plain");
    Mount("dest/pub", 0, true, zutest::EMade::kOpenToAll);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    const std::string secret = "ROOT SECRET";
    for (const char* mount : {"plain", "pub"}) {
        const bool open = std::string(mount) == "pub";
        for (const char* name : {"secret", "called", "sub/secret"}) {
            const std::string file = At("dest/") + mount + "/" + name;
            SCOPED_TRACE(file);
            zutest::CCaptureLog log(-1);
            errno = 0;
            const int fd = *name == 'c' ? Handler().open_long(file, O_WRONLY | O_CREAT, 0600)
                                        : Handler().openRestoreFile_long(file, nullptr, true);
            if (fd >= 0) {
                EXPECT_EQ(static_cast<ssize_t>(secret.size()), write(fd, secret.data(), secret.size()));
                close(fd);
            }
            const bool nobodyReads = lptest::AsNobody([&] {
                const int readable = ::open(file.c_str(), O_RDONLY);
                char bytes[64] = {};
                const bool read = readable >= 0 && ::read(readable, bytes, sizeof bytes) > 0;
                if (readable >= 0) close(readable);
                return read;
            });
            EXPECT_FALSE(nobodyReads);
            struct stat status;
            if (!open) {
                EXPECT_GE(fd, 0) << strerror(errno);
                EXPECT_EQ(secret, zutest::ReadFile(file));
                continue;
            }
            ExpectRefused(fd, "the file made");
            EXPECT_TRUE(log.Writer().Contains("] keeps what its file system lets its group and others do (mode 0"))
                << Joined(log);
            EXPECT_NE(0, lstat(file.c_str(), &status));
            EXPECT_EQ(ENOENT, errno);
        }
    }
    // The folder made on the way is gone with its file, and so is one the
    // folder step makes; not a byte of the data reached the daemon.
    std::string made = At("dest/pub/made");
    std::vector<char> buffer(made.begin(), made.end());
    buffer.push_back('\0');
    std::map<std::string, bool> created;
    KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), &created);
    EXPECT_EQ(0u, created.count(made));
    struct stat status;
    for (const char* folder : {"dest/pub/sub", "dest/pub/made"})
        EXPECT_NE(0, lstat(At(folder).c_str(), &status)) << folder;
    const std::string calls = m_fs->Calls();
    EXPECT_NE(std::string::npos, calls.find("rmdir /sub")) << calls;
    EXPECT_NE(std::string::npos, calls.find("rmdir /made")) << calls;
    EXPECT_EQ(std::string::npos, calls.find("write")) << calls;
}

// nobody's own image, mounted at a folder made for it (theirs), holding
// what contents holds.
class DISABLED_RestoreUsersImageScenario : public CForeignMountTest {
protected:
    void TearDown() override
    {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        CForeignMountTest::TearDown();
    }
    void MountImage(const std::string& relative, const std::string& contents = std::string(),
                    EMountedBy by = EMountedBy::kUserLine)
    {
        MountOn(Folder(relative, 0755, kNobody), contents, by);
    }
    void MountOn(const std::string& folder, const std::string& contents = std::string(),
                 EMountedBy by = EMountedBy::kUserLine)
    {
        std::string skip;
        if (by == EMountedBy::kUserLine || by == EMountedBy::kUnrecorded)
            skip = by == EMountedBy::kUserLine ? zutest::MountUsersOwnExt4(folder, kNobody, 0600, contents)
                                               : zutest::MountUsersOwnExt4(folder, kNobody, 0644, contents, 0, false);
        else
            skip = MountByRoot(folder, contents, by == EMountedBy::kRootBtrfs ? "btrfs" : "ext4");
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    // nobody's image of type (or owner's), mounted by root at folder.
    std::string MountByRoot(const std::string& folder, const std::string& contents, const std::string& type,
                            uid_t owner = kNobody)
    {
        const std::string image = folder + ".img";
        const std::string made = zutest::MakeImageOf(image, type, contents);
        if (!made.empty()) return made;
        if (chown(image.c_str(), owner, owner) != 0 || chmod(image.c_str(), 0600) != 0) return "chown " + image;
        if (zutest::RunProgram({"mount", "-o", "loop", image, folder}) != 0)
            return std::string(zutest::kSkipNeedsLoopDevices) + "mount -o loop " + image;
        m_mounted.push_back(folder);
        return "";
    }
    std::vector<std::string> m_mounted;
};

// nobody's image on shared/pub: root's pub/secret is not written into it
// (whence they would read its bytes from the image file), nor given an
// owner or mode; nor is pub itself changed, nor a folder made there.
TEST_F(DISABLED_RestoreUsersImageScenario, OntoNobodysImageInTheDestination)
{
    const EMountedBy by = MountedBy();
    const std::string dest = Folder("dest");
    Folder("dest/shared", 0755, kNobody);
    MountImage("dest/shared/pub", "", by);
    if (IsSkipped()) return;
    const std::string pub = At("dest/shared/pub"), secret = pub + "/secret";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    zutest::CCaptureLog log(-1);
    ExpectStepsRefused(secret);
    errno = 0;
    ExpectRefused(Handler().chmod_long(pub, 0700), "chmod_long of the mount's folder");
    std::string sub = pub + "/sub";
    EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(&sub[0], nullptr));
    EXPECT_TRUE(log.Writer().Contains("[" + pub + "] is a file system (")) << Joined(log);
    EXPECT_TRUE(log.Writer().Contains(ReasonOf(by))) << Joined(log);
    struct stat status;
    EXPECT_NE(0, lstat(secret.c_str(), &status));
    EXPECT_NE(0, lstat(sub.c_str(), &status));
    EXPECT_EQ(0755u, StatOf(pub).st_mode & 07777);
}

// In place: nobody's image on srv/pub holds cfg, a link of root's to etc
// (as any tool writes into their own image); the restore of
// srv/pub/cfg/passwd leaves root's etc/passwd as it was.
TEST_F(DISABLED_RestoreUsersImageScenario, InPlaceThroughNobodysImage)
{
    const EMountedBy by = MountedBy();
    const std::string contents = Folder("contents");
    ASSERT_EQ(0, symlink(m_etc.c_str(), (contents + "/cfg").c_str()));
    Folder("srv");
    MountImage("srv/pub", contents, by);
    if (IsSkipped()) return;
    ASSERT_EQ(0u, StatOf(At("srv/pub/cfg/passwd")).st_uid); // the link leads there
    const std::string through = At("srv/pub/cfg/passwd");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/")) << strerror(errno);
    zutest::CCaptureLog log(-1);
    ExpectStepsRefused(through);
    errno = 0;
    ExpectRefused(Handler().chown_long(through, kNobody, kNobody), "chown_long to nobody");
    ExpectPasswdKept();
    EXPECT_TRUE(log.Writer().Contains(ReasonOf(by))) << Joined(log);
}

TEST(RestoreForeignMount, InPlaceNoLinkOnAMediumLeadsOutOfIt)
{
    for (const char* type : {"ext4", "squashfs", "erofs"}) {
        SCOPED_TRACE(type);
        RunUsersImageScenario("InPlaceThroughRootsCopy", type);
    }
}

// In place: root's copy of nobody's image of the type kMountedBy names
// (root's file, its content made by nobody: root-owned links and all),
// mounted by root at srv/pub. Its device is root's, so a rich tree is
// restored into it whole (where it can be written); but its link cfg -> etc
// is nobody's choice: the restore of srv/pub/cfg/passwd does not follow it,
// and root's etc/passwd stays as it was. A link on it that stays inside it
// is followed.
TEST_F(DISABLED_RestoreUsersImageScenario, InPlaceThroughRootsCopy)
{
    const std::string type = getenv(kMountedBy);
    const bool writable = type == "ext4";
    const std::string contents = Folder("contents");
    ASSERT_EQ(0, symlink(m_etc.c_str(), (contents + "/cfg").c_str()));
    ASSERT_EQ(0, mkdir((contents + "/inside").c_str(), 0755));
    ASSERT_EQ(0, symlink("inside", (contents + "/near").c_str()));
    const std::string pub = Folder("srv") + "/pub";
    ASSERT_EQ(0, mkdir(pub.c_str(), 0755));
    const std::string skip = MountByRoot(pub, contents, type, 0);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string block = lptest::AttributeBlock(At("source"));
    if (writable) lptest::ExpectRichTreeKept("/", block, pub + "/tree");
    const std::string through = pub + "/cfg/passwd";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/")) << strerror(errno);
    zutest::CCaptureLog log(-1);
    errno = 0;
    int fd = Handler().openRestoreFile_long(through, nullptr, true);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(ELOOP, errno) << strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(6, write(fd, "owned\n", 6));
        close(fd);
    }
    errno = 0;
    EXPECT_EQ(-1, Handler().chown_long(through, kNobody, kNobody));
    errno = 0;
    EXPECT_EQ(-1, Handler().chmod_long(through, 0666));
    ExpectPasswdKept();
    EXPECT_TRUE(log.Writer().Contains("[" + pub + "/cfg] is a link on a medium whose content may have been made elsewhere"))
        << Joined(log);
    if (writable) {
        Restore(pub + "/near/file", "", "near");
        EXPECT_EQ("near", zutest::ReadFile(pub + "/inside/file"));
    }
}

// A read call keeps the folder it acted in; nobody then mounts their image
// below it, and the next read call below that folder does not walk into
// it from there.
TEST_F(DISABLED_RestoreUsersImageScenario, ReadCallsBelowAKeptFolder)
{
    const std::string dest = Folder("dest");
    Folder("dest/a");
    File("dest/a/file", "data", 0644);
    const std::string pub = Folder("dest/a/pub", 0755, kNobody);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    struct SCase {
        const char* name;
        std::function<int(const std::string&)> call;
    };
    const SCase cases[] = {
        {"stat_long", [this](const std::string& path) { struct stat s; return Handler().stat_long(path, &s); }},
        {"lstat_long", [this](const std::string& path) { struct stat s; return Handler().lstat_long(path, &s); }},
    };
    bool mounted = false;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, c.call(At("dest/a/file"))) << strerror(errno);
        if (!mounted) {
            MountOn(pub);
            if (IsSkipped()) return;
            mounted = true;
        }
        errno = 0;
        ExpectRefused(c.call(pub + "/lost+found"), c.name);
        errno = 0;
        ExpectRefused(c.call(pub + "/lost+found/x"), c.name);
    }
}

} // namespace
