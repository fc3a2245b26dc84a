// A folder's default ACL and what the restore makes in it: nobody gives
// their folder (one the library made for them, or one they put at a name
// to come) a default ACL naming them; root's files and folders restored
// there must not take it, while a default ACL root put on its own folder
// is the administrator's and stays.
#include "LongPathTesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

bool HasAttribute(const std::string& path, const char* name)
{
    return lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

// The entries getfacl shows, one a line, without its comments.
std::string Acl(const std::string& path)
{
    zutest::CTempDir where;
    const std::string out = where.File("getfacl");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        execlp("getfacl", "getfacl", "--absolute-names", "--omit-header", "--skip-base", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "getfacl " << path;
    return zutest::ReadFile(out);
}

bool NobodyOpens(const std::string& path, int flags)
{
    return AsNobody([&] {
        int fd = open(path.c_str(), flags);
        if (fd >= 0) close(fd);
        return fd >= 0;
    });
}

class RestoreInheritedAclTest : public lptest::RestoreTreeTest {
protected:
    void SetUp() override
    {
        lptest::RestoreTreeTest::SetUp();
        if (IsSkipped()) return;
        if (lgetxattr(m_root.c_str(), kAccessAcl, nullptr, 0) < 0 && errno == EOPNOTSUPP)
            GTEST_SKIP() << "the test folder's file system keeps no ACLs";
        m_dest = Folder("dest");
        m_shared = Folder("dest/shared", 0777);
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    // The default ACL naming nobody, set by the folder's owner.
    static bool GiveDefaultAcl(const std::string& folder, bool asNobody)
    {
        const std::vector<std::string> setfacl = {"setfacl", "-d", "-m", "u:nobody:rwx", folder};
        return asNobody ? AsNobody([&] { return zutest::RunProgram(setfacl) == 0; }) : zutest::RunProgram(setfacl) == 0;
    }
    // Root's file restored whole at path: data, owner, mode.
    void RestoreRoots(const std::string& path, unsigned mode)
    {
        Restore(path, m_dest, "ROOT ONLY");
        EXPECT_EQ(01600u, StatOf(path).st_mode & 07777) << "the data step's mode, before the mode step";
        EXPECT_EQ(0, m_handler->chown_long(path, 0, 0)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(path, mode)) << strerror(errno);
    }

    std::string m_dest, m_shared;
    KxLongPathHandler* m_handler = nullptr;
};

// nobody's folder with a default ACL naming them, made by the library and
// given to them, or made by them at a name the restore comes to: root's
// 0640 file, root's 04750 tool in a folder the restore makes there, a file
// the restore makes over one of nobody's, and one a writing call makes get
// no entry of nobody's, and nobody opens none of them.
TEST_F(RestoreInheritedAclTest, AnotherUsersFolderLendsNoRightToWhatTheRestoreMakes)
{
    struct SCase {
        const char* name;
        bool libraryMadeIt;
    };
    for (const SCase& c : {SCase{"pub", true}, SCase{"proj", false}}) {
        SCOPED_TRACE(c.libraryMadeIt ? "the library made the folder and gave it to nobody"
                                     : "nobody put the folder at a name to come");
        const std::string folder = m_shared + "/" + c.name;
        if (c.libraryMadeIt) {
            std::vector<char> path(folder.begin(), folder.end());
            path.push_back('\0');
            ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(path.data(), nullptr, m_dest));
            ASSERT_EQ(0, m_handler->chown_long(folder, kNobody, kNobody)) << strerror(errno);
        } else {
            ASSERT_TRUE(AsNobody([&] { return mkdir(folder.c_str(), 0755) == 0; }));
        }
        ASSERT_TRUE(GiveDefaultAcl(folder, true));
        ASSERT_TRUE(HasAttribute(folder, kDefaultAcl));
        ASSERT_TRUE(AsNobody([&] {
            zutest::WriteFile(folder + "/theirs", "nobody's");
            return true;
        }));

        const std::string conf = folder + "/conf";
        RestoreRoots(conf, 0640);
        const std::string replaced = folder + "/theirs";
        RestoreRoots(replaced, 0640);
        const std::string tool = folder + "/sbin/tool";
        RestoreRoots(tool, 04750);
        const std::string notes = folder + "/notes";
        int fd = m_handler->creat_long(notes, 0640);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);

        const std::string sbin = folder + "/sbin";
        EXPECT_FALSE(HasAttribute(sbin, kAccessAcl));
        EXPECT_FALSE(HasAttribute(sbin, kDefaultAcl)) << "it would lend the ACL to all made below";
        EXPECT_EQ(0700u, StatOf(sbin).st_mode & 07777);
        // The folders' modes come last, as a restore sets them.
        EXPECT_EQ(0, m_handler->chmod_long(sbin, 0755)) << strerror(errno);
        for (const std::string& made : {conf, replaced, tool, notes}) {
            SCOPED_TRACE(made);
            EXPECT_FALSE(HasAttribute(made, kAccessAcl)) << Acl(made);
            EXPECT_EQ(std::string::npos, Acl(made).find("nobody"));
            EXPECT_EQ(0u, StatOf(made).st_uid);
            EXPECT_FALSE(NobodyOpens(made, O_RDONLY));
        }
        EXPECT_EQ(0640u, StatOf(conf).st_mode & 07777);
        EXPECT_EQ(04750u, StatOf(tool).st_mode & 07777);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(0640u & ~mask, StatOf(notes).st_mode & 07777) << "the writing call's mode, less the umask";
        // nobody's ACL on their own folder is theirs to keep.
        EXPECT_TRUE(HasAttribute(folder, kDefaultAcl));
    }
}

// A default ACL on a folder of root's is the administrator's: what the
// restore makes there inherits it as any item would.
TEST_F(RestoreInheritedAclTest, RootsFolderKeepsItsDefaultAclForWhatTheRestoreMakes)
{
    const std::string admin = Folder("dest/admin");
    ASSERT_TRUE(GiveDefaultAcl(admin, false));
    const std::string conf = admin + "/conf";
    RestoreRoots(conf, 0640);
    const std::string below = admin + "/sub/conf";
    RestoreRoots(below, 0640);
    EXPECT_EQ(0, m_handler->chmod_long(admin + "/sub", 0755)) << strerror(errno);
    for (const std::string& made : {conf, admin + "/sub", below}) {
        SCOPED_TRACE(made);
        EXPECT_NE(std::string::npos, Acl(made).find("user:nobody:rwx")) << Acl(made);
    }
    EXPECT_TRUE(HasAttribute(admin + "/sub", kDefaultAcl));
    EXPECT_TRUE(NobodyOpens(conf, O_RDONLY));
    EXPECT_TRUE(NobodyOpens(below, O_RDONLY));
}

} // namespace
