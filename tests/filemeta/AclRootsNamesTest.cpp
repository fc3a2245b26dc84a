// The attributes only root may set (security.*, trusted.*) on what a
// restore applies a block to: the job's own item takes them; an item of
// nobody's (one they put where an earlier job restored root's tool, one
// root gave them in a folder only root writes) takes only what nobody could
// set on it themselves, and keeps what root gave it.
#include "FileMetaTesting.h"

#include "filemeta/KxLongPathHandler.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <set>
#include <string>

namespace {

// These tests run as root and check which parts of a restored metadata block land on an item that
// belongs to another user. The fixture builds a source file with one user attribute and three that
// need root, packs it into a block once, and applies that block through a new helper for each
// target. Which job made an item is process-wide state in the long-path handler, so naming the
// destination, restoring, changing job and applying must happen in that order. One test covers
// extended attributes, the other inode flags.
constexpr unsigned kNobody = 65534;

// A file capability (revision 2): cap_setuid in the permitted set.
const char kCapability[] = {1, 0, 0, 2, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// SetUp puts these three on the source file, so a name added here must be set there too, or the
// cases that take the block fail.
const char* const kRootsNames[] = {"security.capability", "security.SMACK64EXEC", "trusted.overlay.redirect"};

// Runs body in a forked child that has given up root. The answer comes back as the exit status: 0
// for true, 1 for false, 2 when the ids could not be dropped. What body changes in memory is lost
// to the parent, so it reports through its return value alone.
bool AsNobody(const std::function<bool()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        // A body that blocks is killed by SIGALRM after ten seconds; WIFEXITED is then false and
        // the parent gets false instead of hanging.
        alarm(10);
        // Groups go first and the user id last, because a process that is no longer root may not
        // change its groups. Setting the real, effective and saved ids together leaves no way back
        // to root.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        // _exit keeps the child from running the test program's exit handlers or flushing output
        // buffers copied from the parent.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // The pid test comes first: after a failed fork, waitpid(-1) would wait for some other child.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lists the attributes of path itself, without following a link. A failed call, or a list longer
// than the buffer, gives an empty set.
std::set<std::string> Names(const std::string& path)
{
    char list[4096];
    ssize_t length = llistxattr(path.c_str(), list, sizeof list);
    std::set<std::string> names;
    // The list is a run of NUL-terminated names. For "user.a" and "trusted.b" the length is 17,
    // and at goes 0, 7, 17.
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(list + at)) + 1) names.insert(list + at);
    return names;
}

class AclRootsNamesTest : public fmtest::LinuxHelperTest {
protected:
    void SetUp() override
    {
        fmtest::LinuxHelperTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "only root sets these names";
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(m_dir.Path().c_str(), real));
        m_root = real;
        // nobody has to pass through this folder to reach dest/shared.
        ASSERT_EQ(0, chmod(m_root.c_str(), 0755));
        m_dest = MakeFolder("dest", 0755);
        // Writable by all and without the sticky bit, so nobody can unlink root's file here and
        // put their own at its name.
        MakeFolder("dest/shared", 0777);
        MakeFolder("dest/bin", 0755);
        const std::string source = m_root + "/source";
        zutest::WriteFile(source, "root's tool");
        ASSERT_EQ(0, setxattr(source.c_str(), "user.note", "restored", 8, 0));
        // Set after the content is written, since Linux drops a file's capability when the file is
        // written to.
        ASSERT_EQ(0, setxattr(source.c_str(), "security.capability", kCapability, sizeof kCapability, 0));
        ASSERT_EQ(0, setxattr(source.c_str(), "security.SMACK64EXEC", "Admin", 5, 0));
        ASSERT_EQ(0, setxattr(source.c_str(), "trusted.overlay.redirect", "/etc", 4, 0));
        fmtest::HelperPtr backup = NewHelper();
        ASSERT_EQ(0, backup->get(source.c_str(), true, nullptr)) << backup->errorText;
        m_block = fmtest::Pack(*backup);
    }
    void TearDown() override
    {
        // The destination and the handler outlive a test object, so they are reset here, also
        // after a skipped SetUp, to keep one test's job out of the next.
        KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler::ReleaseHandler();
        fmtest::LinuxHelperTest::TearDown();
    }
    std::string MakeFolder(const std::string& relative, mode_t mode)
    {
        const std::string path = m_root + "/" + relative;
        EXPECT_EQ(0, mkdir(path.c_str(), mode));
        // mkdir's mode is cut by the umask: with 022, 0777 would become 0755. chmod sets the mode
        // asked for.
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    // Root's tool restored by the current job: data, owner, mode.
    void RestoreTool(const std::string& path)
    {
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, handler);
        int fd = handler->openRestoreFile_long(path, nullptr, true, m_dest);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        // The owner step has to come before Apply, because a chown removes security.capability
        // from a file.
        EXPECT_EQ(0, handler->chown_long(path, 0, 0)) << strerror(errno);
        EXPECT_EQ(0, handler->chmod_long(path, 0755)) << strerror(errno);
    }
    // The block applied to path by a new helper, as the restore does.
    fmtest::HelperPtr Apply(const std::string& path, int expected)
    {
        fmtest::HelperPtr restore = NewHelper();
        EXPECT_EQ(0, fmtest::Unpack(*restore, m_block));
        // The helper is returned so that the caller can look at its error code, its text and
        // whether it still wants a PostSet.
        EXPECT_EQ(expected, restore->set(path.c_str(), false)) << restore->errorText;
        return restore;
    }
    // nobody's own file at path, with an attribute root gave it.
    static void NobodysWithRootsMark(const std::string& path)
    {
        ASSERT_TRUE(AsNobody([&] {
            // The result is ignored because path may not exist yet. If root's file could not be
            // removed, O_EXCL makes the open below fail.
            unlink(path.c_str());
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
            bool written = fd >= 0 && write(fd, "#!/bin/sh\nid -u\n", 16) == 16;
            if (fd >= 0) close(fd);
            return written;
        })) << path;
        // Back in the parent, which is still root: nobody could not set a trusted attribute.
        ASSERT_EQ(0, setxattr(path.c_str(), "trusted.mark", "root's", 6, 0));
    }

    std::string m_root, m_dest, m_block;
};

TEST_F(AclRootsNamesTest, OnlyTheJobsOwnItemTakesWhatOnlyRootSets)
{
    const std::string tool = m_dest + "/shared/tool", old = m_dest + "/shared/old";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    RestoreTool(tool);
    RestoreTool(old);
    // Applied while the job that made the file is still current; the loop below therefore checks
    // this file without applying the block again.
    Apply(tool, 0);
    // The restore starts again: a new job, which knows none of the last
    // one's items.
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(""));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    NobodysWithRootsMark(old);
    const std::string theirs = m_dest + "/bin/theirs", roots = m_dest + "/bin/roots";
    zutest::WriteFile(theirs, "nobody's, given by root");
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, setxattr(theirs.c_str(), "trusted.mark", "root's", 6, 0));
    zutest::WriteFile(roots, "root's, in a folder only root writes");
    // Its owner step (a chown to root that changes nothing), which a
    // capability waits for.
    EXPECT_EQ(0, KxLongPathHandler::GetHandler()->chown_long(roots, 0, 0)) << strerror(errno);

    struct SCase {
        const char* what;
        std::string path;
        bool takes;
    };
    zutest::CCaptureLog log(-1);
    for (const SCase& c : {SCase{"the job's own item", tool, true},
                           SCase{"nobody's file where the last job restored root's tool", old, false},
                           SCase{"nobody's file in a folder only root writes", theirs, false},
                           SCase{"root's file in a folder only root writes", roots, true}}) {
        SCOPED_TRACE(c.what);
        if (c.path != tool) {
            // A refused item gives -1 for the whole block, yet the checks below expect user.note
            // on it: a refusal does not stop the remaining attributes.
            fmtest::HelperPtr restore = Apply(c.path, c.takes ? 0 : -1);
            if (!c.takes) {
                EXPECT_EQ(EPERM, restore->errorCode);
                for (const char* name : kRootsNames)
                    EXPECT_NE(std::string::npos, restore->errorText.find(std::string("for:") + name))
                        << restore->errorText;
                // Nothing refused may be kept back for a later PostSet.
                EXPECT_FALSE(restore->IsPostSetRequired());
            }
        }
        const std::set<std::string> names = Names(c.path);
        EXPECT_EQ(1u, names.count("user.note")) << "what the owner could set themselves";
        for (const char* name : kRootsNames) EXPECT_EQ(c.takes ? 1u : 0u, names.count(name)) << name;
        if (c.takes) continue;
        EXPECT_EQ(1u, names.count("trusted.mark")) << "root's attribute stays on their item";
        // The calls for a single attribute hold to the same rule: adding or removing a trusted
        // name is refused, while a user name is accepted.
        fmtest::HelperPtr one = NewHelper();
        EXPECT_EQ(-1, one->setOneXATTR(c.path.c_str(), "trusted.overlay.opaque", "y", 1));
        EXPECT_EQ(EPERM, one->errorCode);
        EXPECT_EQ(-1, one->truncateOneXATTR(c.path.c_str(), "trusted.mark"));
        EXPECT_EQ(EPERM, one->errorCode);
        EXPECT_EQ(0, one->setOneXATTR(c.path.c_str(), "user.theirs", "y", 1)) << one->errorText;
        const std::set<std::string> after = Names(c.path);
        EXPECT_EQ(0u, after.count("trusted.overlay.opaque"));
        EXPECT_EQ(1u, after.count("trusted.mark"));
    }
    EXPECT_TRUE(log.Writer().Contains("belongs to another user: no security or trusted attribute is given to it"));
}

// The inode flags only root may set (immutable, append-only) follow the
// same rule: the job's own item takes them after the restore's own changes
// (PostSet); nobody's item, whether in a folder only root writes or one
// they can write, takes only the flags its owner could set, stays theirs
// to change, and keeps the ones root gave it.
TEST_F(AclRootsNamesTest, OnlyTheJobsOwnItemTakesTheFlagsOnlyRootSets)
{
    // A negative result means the flags could not be read here.
    if (fmtest::InodeFlags(m_root) < 0) GTEST_SKIP() << "the test folder's file system keeps no inode flags";
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    const std::string tool = m_dest + "/shared/tool", theirs = m_dest + "/bin/theirs",
                      shared = m_dest + "/shared/theirs", locked = m_dest + "/bin/locked";
    RestoreTool(tool);
    for (const std::string& path : {theirs, locked}) {
        zutest::WriteFile(path, "nobody's, given by root");
        ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody));
    }
    NobodysWithRootsMark(shared);
    auto setFlags = [](const std::string& path, int flags) {
        // Read access is enough for the ioctl, and an immutable file could not be opened for
        // writing. The flags given replace the ones set before, so 0 clears them.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags)) << path;
        close(fd);
    };
    // Set after the chown above, which the kernel refuses on an append-only file.
    setFlags(locked, FS_APPEND_FL);
    struct SCase {
        const char* what;
        std::string path;
        unsigned flag; // the block's, beside No_Dump
        bool takes;
    };
    zutest::CCaptureLog log(-1);
    for (const SCase& c : {SCase{"the job's own item", tool, FS_IMMUTABLE_FL, true},
                           SCase{"nobody's file in a folder only root writes", theirs, FS_IMMUTABLE_FL, false},
                           SCase{"nobody's file in a folder they can write", shared, FS_APPEND_FL, false},
                           SCase{"nobody's file root made append-only", locked, 0, false}}) {
        SCOPED_TRACE(c.what);
        // Read before set, as the flags root gave earlier are what a refusing item must still have
        // afterwards.
        const long long before = fmtest::InodeFlags(c.path);
        fmtest::HelperPtr restore = NewHelper();
        restore->infoVector.push_back(fmtest::FlagRecord(c.flag | FS_NODUMP_FL));
        // Only a refused flag fails the call. The locked file's block holds No_Dump alone, so its
        // result is 0 although it takes no root flag.
        EXPECT_EQ(c.takes || c.flag == 0 ? 0 : -1, restore->set(c.path.c_str(), false)) << restore->errorText;
        if (restore->IsPostSetRequired()) EXPECT_EQ(0, restore->PostSet(c.path.c_str(), false)) << restore->errorText;
        const long long flags = fmtest::InodeFlags(c.path);
        EXPECT_NE(0, flags & FS_NODUMP_FL) << "what the owner could set themselves";
        // The job's file must show Immutable. For the others the earlier bits count: none for the
        // two files named theirs, Append_Only for locked.
        EXPECT_EQ(c.takes ? c.flag : before & (FS_IMMUTABLE_FL | FS_APPEND_FL),
                  flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
        if (!c.takes && c.flag != 0) {
            EXPECT_EQ(EPERM, restore->errorCode);
            EXPECT_NE(std::string::npos,
                      restore->errorText.find(c.flag == FS_IMMUTABLE_FL ? "for:flag Immutable" : "for:flag Append_Only"))
                << restore->errorText;
            // Opening with O_TRUNC tests both flags at once: an immutable file refuses to be
            // opened for writing, and an append-only one refuses truncation.
            EXPECT_TRUE(AsNobody([&] {
                int theirsFd = open(c.path.c_str(), O_WRONLY | O_TRUNC);
                const bool written = theirsFd >= 0 && write(theirsFd, "mine", 4) == 4;
                if (theirsFd >= 0) close(theirsFd);
                return written;
            })) << "still theirs to change";
        }
        setFlags(c.path, 0); // for the folder's removal
    }
    EXPECT_TRUE(log.Writer().Contains("belongs to another user: no immutable or append-only flag is given to it"));
}

} // namespace
