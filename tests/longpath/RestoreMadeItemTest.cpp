// What the restore makes takes nothing from its folder. nobody gives their
// folder (one the library made for them, or one they put at a name to
// come) a default ACL naming them, or makes it set-group-id; root's files
// and folders restored there (by the data step, its temporary, a writing
// call, or the caller and recorded) take neither the ACL nor nobody's
// group. A default ACL root put on its own folder is the administrator's
// and stays, and a folder the job makes there lends it on to every level
// made below; one the backup's ACL step gives a folder the job made is that
// folder's backup's, and what is made in it takes none.
#include "LongPathTesting.h"

#include "filemeta/Unix/KxFsACL.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// The entries getfacl shows, one a line, without its comments; with
// numeric, users and groups by number.
std::string Acl(const std::string& path, bool numeric = false)
{
    zutest::CTempDir where;
    const std::string out = where.File("getfacl");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        execlp("getfacl", "getfacl", "--absolute-names", "--omit-header", "--skip-base", numeric ? "--numeric" : "--absolute-names",
               path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "getfacl " << path;
    return zutest::ReadFile(out);
}

// Whether the ACL of path (by number) holds entry ("user:4242:rw-",
// "default:group:4243:r--"), whatever the mask leaves of it.
bool HasEntry(const std::string& path, const std::string& entry)
{
    const std::string acl = "\n" + Acl(path, true);
    return acl.find("\n" + entry + "\n") != std::string::npos || acl.find("\n" + entry + "\t") != std::string::npos;
}

bool NobodyOpens(const std::string& path, int flags)
{
    return AsNobody([&] {
        int fd = open(path.c_str(), flags);
        if (fd >= 0) close(fd);
        return fd >= 0;
    });
}

// Whether uid may reach path for how (R_OK, W_OK) as the kernel judges the
// inode (owner, mode, ACL), without opening it: 0 yes, 1 no, else the
// child could not become uid.
int UserMay(unsigned uid, const std::string& path, int how)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
        _exit(access(path.c_str(), how) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

class RestoreMadeItemTest : public lptest::RestoreTreeTest {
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
    // The ACL block a backup of source brings.
    static std::string BlockOf(const std::string& source)
    {
        std::unique_ptr<KxACL::Helper> backup(KxACL::Helper::getInstance());
        EXPECT_EQ(0, backup->get(source.c_str(), true, nullptr)) << backup->errorText;
        std::string block(static_cast<size_t>(backup->getNetworkBufferSize()), '\0');
        EXPECT_EQ(static_cast<int>(block.size()), backup->toNetworkBuffer(&block[0], block.size()));
        return block;
    }
    // The backup's ACL step: block applied to path by the ACL helper.
    static int ApplyBlock(std::string block, const std::string& path)
    {
        std::unique_ptr<KxACL::Helper> restore(KxACL::Helper::getInstance());
        restore->fromNetworkBuffer(&block[0], block.size(), 0x0100000000000000ULL);
        const int result = restore->set(path.c_str(), false);
        EXPECT_EQ(0, result) << restore->errorText;
        return result;
    }
    // Root's file restored whole at path: data, owner (the group kept, as
    // a caller does where the backup's group is unknown here, with
    // keepGroup), mode.
    void RestoreRoots(const std::string& path, unsigned mode, bool keepGroup = false)
    {
        Restore(path, m_dest, "ROOT ONLY");
        EXPECT_EQ(01600u, StatOf(path).st_mode & 07777) << "the data step's mode, before the mode step";
        Finish(path, mode, keepGroup);
    }
    void Finish(const std::string& path, unsigned mode, bool keepGroup = false)
    {
        EXPECT_EQ(0, m_handler->chown_long(path, 0, keepGroup ? static_cast<unsigned>(-1) : 0)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(path, mode)) << strerror(errno);
    }
    // Root's file the caller writes itself, made as RecordWrittenFile's
    // header says, and recorded: 0, or the errno of the record.
    static int WriteAndRecord(const std::string& path)
    {
        std::string name;
        int folder = KxLongPathHandler::OpenRestoreFolder(path, "", name);
        EXPECT_GE(folder, 0) << path << ": " << strerror(errno);
        int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        close(folder);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        EXPECT_EQ(9, write(fd, "ROOT ONLY", 9));
        const int recorded = KxLongPathHandler::RecordWrittenFile(path, fd);
        const int error = recorded == 0 ? 0 : errno;
        close(fd);
        return error;
    }
    // A FIFO or a block device the caller makes itself, as a restore
    // program does, in the folder OpenRestoreFolder reached, and records:
    // 0, or the errno of the record.
    static int MakeAndRecord(const std::string& path, mode_t kind)
    {
        std::string name;
        const int folder = KxLongPathHandler::OpenRestoreFolder(path, "", name);
        EXPECT_GE(folder, 0) << path << ": " << strerror(errno);
        EXPECT_EQ(0, mknodat(folder, name.c_str(), kind | 0600, kind == S_IFBLK ? makedev(7, 255) : 0)) << strerror(errno);
        const int fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        const int recorded = KxLongPathHandler::RecordWrittenFile(path, fd);
        const int error = recorded == 0 ? 0 : errno;
        close(fd);
        return error;
    }
    // A writing call's new file of root's at path: creat_long.
    void Create(const std::string& path, unsigned mode)
    {
        int fd = m_handler->creat_long(path, mode);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(9, write(fd, "ROOT ONLY", 9));
        close(fd);
    }

    std::string m_dest, m_shared;
    KxLongPathHandler* m_handler = nullptr;
};

// nobody's folder with a default ACL naming them, made by the library and
// given to them, or made by them at a name the restore comes to: root's
// 0640 file, root's 04750 tool in a folder the restore makes there, a file
// the restore makes over one of nobody's, and one a writing call makes get
// no entry of nobody's, and nobody opens none of them.
TEST_F(RestoreMadeItemTest, AnotherUsersFolderLendsNoRightToWhatTheRestoreMakes)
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
        Create(notes, 0640);
        const std::string recorded = folder + "/recorded";
        EXPECT_EQ(0, WriteAndRecord(recorded));
        Finish(recorded, 0640);

        const std::string sbin = folder + "/sbin";
        EXPECT_FALSE(HasAttribute(sbin, kAccessAcl));
        EXPECT_FALSE(HasAttribute(sbin, kDefaultAcl)) << "it would lend the ACL to all made below";
        EXPECT_EQ(0700u, StatOf(sbin).st_mode & 07777);
        // The folders' modes come last, as a restore sets them.
        EXPECT_EQ(0, m_handler->chmod_long(sbin, 0755)) << strerror(errno);
        for (const std::string& made : {conf, replaced, tool, notes, recorded}) {
            SCOPED_TRACE(made);
            EXPECT_FALSE(HasAttribute(made, kAccessAcl)) << Acl(made);
            EXPECT_EQ(std::string::npos, Acl(made).find("nobody"));
            EXPECT_EQ(0u, StatOf(made).st_uid);
            EXPECT_FALSE(NobodyOpens(made, O_RDONLY));
        }
        EXPECT_EQ(0640u, StatOf(conf).st_mode & 07777);
        EXPECT_EQ(0640u, StatOf(recorded).st_mode & 07777);
        EXPECT_EQ(04750u, StatOf(tool).st_mode & 07777);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(0600u & ~mask, StatOf(notes).st_mode & 07777) << "the writing call's owner bits, less the umask";
        // nobody's ACL on their own folder is theirs to keep.
        EXPECT_TRUE(HasAttribute(folder, kDefaultAcl));
    }
}

// A default ACL on a folder of root's the job did not make is the
// administrator's: what the restore makes there inherits it as any item
// would, and a folder made there lends it on. One given to a folder the job
// made that took none is not (the folder's own, set by its ACL step before
// its files' data): root's files restored there, whose backup has none,
// take none of it.
TEST_F(RestoreMadeItemTest, AFolderTheJobMadeLendsOnlyTheDefaultAclItTook)
{
    const std::string admin = Folder("dest/admin");
    ASSERT_TRUE(GiveDefaultAcl(admin, false));
    const std::string conf = admin + "/conf";
    RestoreRoots(conf, 0640);
    const std::string below = admin + "/sub/conf";
    RestoreRoots(below, 0640);
    EXPECT_EQ(0, m_handler->chmod_long(admin + "/sub", 0755)) << strerror(errno);
    const std::string made = m_dest + "/made";
    std::vector<char> path(made.begin(), made.end());
    path.push_back('\0');
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(path.data(), nullptr, m_dest));
    ASSERT_TRUE(GiveDefaultAcl(made, false)) << "as the folder's ACL step gives it";
    const std::string inMade = made + "/conf";
    RestoreRoots(inMade, 0640);
    const std::string created = made + "/notes";
    Create(created, 0640);
    Finish(created, 0640);
    const std::string recorded = made + "/recorded";
    EXPECT_EQ(0, WriteAndRecord(recorded));
    Finish(recorded, 0640);
    struct SCase {
        std::string path;
        bool lent;
    };
    for (const SCase& c : {SCase{conf, true}, SCase{admin + "/sub", true}, SCase{below, true}, SCase{inMade, false},
                           SCase{created, false}, SCase{recorded, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.lent, Acl(c.path).find("user:nobody:rwx") != std::string::npos) << Acl(c.path);
        if (c.path != admin + "/sub") EXPECT_EQ(c.lent, NobodyOpens(c.path, O_RDONLY));
    }
    EXPECT_TRUE(HasAttribute(admin + "/sub", kDefaultAcl)) << "the administrator's, handed down";
    EXPECT_TRUE(HasAttribute(made, kDefaultAcl)) << "the folder's own from its backup stays";
}

// nobody's folder, made set-group-id by them: root's file restored there
// (by the data step, its temporary over nobody's file, a writing call, or
// the caller and recorded), whose owner step keeps the group as a caller
// does where the backup's group is unknown here, and a folder made there,
// are root's group's, the folder without the set-group-id bit; nothing is
// open to the group before or after the mode step.
TEST_F(RestoreMadeItemTest, ASetGroupIdFolderOfAnotherUsersGivesNoGroup)
{
    const std::string folder = m_shared + "/grp";
    ASSERT_TRUE(AsNobody([&] {
        return mkdir(folder.c_str(), 0755) == 0 && chmod(folder.c_str(), 02755) == 0 &&
               (zutest::WriteFile(folder + "/theirs", "nobody's"), true);
    }));
    ASSERT_EQ(02000u, StatOf(folder).st_mode & 02000);
    const std::string conf = folder + "/conf", replaced = folder + "/theirs", below = folder + "/sub/conf",
                      notes = folder + "/notes", recorded = folder + "/recorded";
    RestoreRoots(conf, 0640, true);
    RestoreRoots(replaced, 0640, true);
    Restore(below, m_dest, "ROOT ONLY");
    const struct stat sub = StatOf(folder + "/sub");
    EXPECT_EQ(0u, sub.st_gid);
    EXPECT_EQ(0700u, sub.st_mode & 07777) << "no set-group-id bit handed on, owner-only";
    Finish(below, 0640, true);
    Create(notes, 0640);
    EXPECT_EQ(0u, StatOf(notes).st_mode & 077) << "nothing for the group before the mode step";
    EXPECT_FALSE(NobodyOpens(notes, O_RDONLY));
    Finish(notes, 0640, true);
    EXPECT_EQ(0, WriteAndRecord(recorded));
    EXPECT_EQ(0u, StatOf(recorded).st_gid) << "before it is recorded";
    Finish(recorded, 0640, true);
    for (const std::string& made : {conf, replaced, below, notes, recorded}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(0u, StatOf(made).st_gid);
        EXPECT_EQ(0640u, StatOf(made).st_mode & 07777);
        EXPECT_FALSE(NobodyOpens(made, O_RDONLY));
    }
}

} // namespace

// A folder's ACL step between the data steps of its files: the files made
// after it take none of the default ACL it gave, though the file before it
// took none from the folder (what the data steps knew of the folder goes
// with any step that reaches it).
TEST_F(RestoreMadeItemTest, AFolderGivenADefaultAclBetweenItsFilesLendsItToNoneMadeAfter)
{
    const std::string made = m_dest + "/later";
    const std::string first = made + "/first";
    RestoreRoots(first, 0640);
    EXPECT_FALSE(HasAttribute(first, kAccessAcl));
    // The folder's block, as its backup brings it: a default ACL naming
    // nobody.
    const std::string source = Folder("source");
    ASSERT_TRUE(GiveDefaultAcl(source, false));
    ASSERT_EQ(0, ApplyBlock(BlockOf(source), made));
    ASSERT_TRUE(HasAttribute(made, kDefaultAcl));
    const std::string second = made + "/second";
    RestoreRoots(second, 0640);
    EXPECT_FALSE(HasAttribute(second, kAccessAcl)) << Acl(second);
    EXPECT_FALSE(NobodyOpens(second, O_RDONLY));
    EXPECT_TRUE(HasAttribute(made, kDefaultAcl)) << "the folder's own from its backup stays";
}

namespace {

// An administrator's default ACL, as root sets it on a destination.
const char kAdminEntries[] = "u:4242:rw,g:4243:r";

bool HoldsAdminEntries(const std::string& path, bool andDefault)
{
    return HasEntry(path, "user:4242:rw-") && HasEntry(path, "group:4243:r--") &&
           (!andDefault || (HasEntry(path, "default:user:4242:rw-") && HasEntry(path, "default:group:4243:r--")));
}

} // namespace

// Root's destination carries the administrator's default ACL, which its
// folder shared, standing, took: the job makes shared/proj (its folder
// root's, not the job's), shared/proj/shadow (its folder one the job made
// that took the ACL) and a file in the last; all of them hold it, as the
// kernel hands it on, before and after their mode steps, and a file made
// in proj after shadow's steps too.
TEST_F(RestoreMadeItemTest, AnAdministratorsDefaultAclReachesEveryLevelTheJobMakes)
{
    ASSERT_EQ(0, rmdir(m_shared.c_str()));
    ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-d", "-m", kAdminEntries, m_dest}));
    ASSERT_EQ(0, mkdir(m_shared.c_str(), 0777));
    ASSERT_TRUE(HoldsAdminEntries(m_shared, true)) << Acl(m_shared, true);
    const std::string proj = m_shared + "/proj", shadow = proj + "/shadow", conf = shadow + "/conf",
                      later = proj + "/later";
    Restore(conf, m_dest, "ROOT ONLY");
    for (const std::string& made : {proj, shadow, conf}) {
        SCOPED_TRACE(made);
        EXPECT_TRUE(HoldsAdminEntries(made, made != conf)) << Acl(made, true);
    }
    Finish(conf, 0640);
    for (const std::string& folder : {shadow, proj}) {
        EXPECT_EQ(0, m_handler->chown_long(folder, 0, 0)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(folder, 0750)) << strerror(errno);
    }
    RestoreRoots(later, 0640);
    for (const std::string& made : {proj, shadow, conf, later}) {
        SCOPED_TRACE(made);
        EXPECT_TRUE(HoldsAdminEntries(made, made == proj || made == shadow)) << Acl(made, true);
    }
    EXPECT_EQ(0640u, StatOf(conf).st_mode & 07777);
    EXPECT_EQ(0750u, StatOf(shadow).st_mode & 07777);
}

// A folder the job made that took the administrator's default ACL lends it
// no more once the backup's ACL step set the folder's own (naming nobody),
// nor once the folder is nobody's, who could set their own (even when a
// later owner step gives it back to root): the file and the folder made
// below it after that take nothing from it.
TEST_F(RestoreMadeItemTest, AMadeFolderLendsNothingOnceItsDefaultAclIsNoLongerTheAdministrators)
{
    ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-d", "-m", kAdminEntries, m_shared}));
    const std::string source = Folder("source");
    ASSERT_TRUE(GiveDefaultAcl(source, false));
    const std::string block = BlockOf(source);
    struct SCase {
        const char* name;
        bool aclStep;
    };
    for (const SCase& c : {SCase{"stepped", true}, SCase{"given", false}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_shared + "/" + c.name;
        const std::string first = folder + "/first";
        RestoreRoots(first, 0640);
        ASSERT_TRUE(HoldsAdminEntries(folder, true)) << Acl(folder, true);
        ASSERT_TRUE(HoldsAdminEntries(first, false)) << Acl(first, true);
        if (c.aclStep) {
            ASSERT_EQ(0, ApplyBlock(block, folder));
        } else {
            ASSERT_EQ(0, m_handler->chown_long(folder, kNobody, kNobody)) << strerror(errno);
            ASSERT_TRUE(GiveDefaultAcl(folder, true));
            ASSERT_EQ(0, m_handler->chown_long(folder, 0, 0)) << strerror(errno);
        }
        ASSERT_TRUE(HasEntry(folder, "default:user:" + std::to_string(kNobody) + ":rwx")) << Acl(folder, true);
        const std::string second = folder + "/second", below = folder + "/sub/conf";
        RestoreRoots(second, 0640);
        RestoreRoots(below, 0640);
        EXPECT_EQ(0, m_handler->chmod_long(folder + "/sub", 0755)) << strerror(errno);
        for (const std::string& made : {second, folder + "/sub", below}) {
            SCOPED_TRACE(made);
            EXPECT_FALSE(HasAttribute(made, kAccessAcl)) << Acl(made, true);
            EXPECT_FALSE(HasAttribute(made, kDefaultAcl)) << Acl(made, true);
        }
        EXPECT_FALSE(NobodyOpens(second, O_RDONLY));
        EXPECT_FALSE(NobodyOpens(below, O_RDONLY));
    }
}

// What the caller makes and records, a FIFO or a block device, takes from
// its folder what a regular file the job makes there takes: in alice's
// folder (set-group-id, with a default ACL naming bob) nothing, in a folder
// the job made whose default ACL is its backup's (naming bob) nothing,
// and in root's folder the job did not make the administrator's default
// ACL (naming bob), which stays. Before its steps each is root's group's
// with owner-only bits; after them bob reads or writes only what the
// administrator's ACL lends.
TEST_F(RestoreMadeItemTest, FifosAndDevicesTakeFromTheirFolderWhatAFileTakes)
{
    constexpr unsigned kAlice = 4242, kBob = 4243;
    const std::string bobs = "u:" + std::to_string(kBob) + ":rw";
    const std::string alice = Folder("dest/shared/alice", 0755, kAlice);
    ASSERT_EQ(0, chmod(alice.c_str(), 02755));
    const std::string made = m_dest + "/made";
    std::vector<char> path(made.begin(), made.end());
    path.push_back('\0');
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(path.data(), nullptr, m_dest));
    const std::string admin = Folder("dest/admin");
    for (const std::string& folder : {alice, made, admin})
        ASSERT_EQ(0, zutest::RunProgram({"setfacl", "-d", "-m", bobs, folder})) << folder;
    ASSERT_EQ(0, m_handler->chmod_long(made, 0755)) << "its mode step, so that bob may search it";
    struct SCase {
        const char* name;
        std::string folder;
        unsigned owner, mode;
        bool lent;
    };
    const SCase cases[] = {
        {"alice's 0640 items in her folder", alice, kAlice, 0640, false},
        {"root's 0660 items in a folder the job made", made, 0, 0660, false},
        {"root's 0660 items under the administrator's default ACL", admin, 0, 0660, true},
    };
    const std::string entry = "user:" + std::to_string(kBob) + ":rw-";
    for (const SCase& c : cases) {
        for (const mode_t kind : {S_IFREG, S_IFIFO, S_IFBLK}) {
            const std::string item = c.folder + (kind == S_IFREG ? "/file" : kind == S_IFIFO ? "/fifo" : "/device");
            SCOPED_TRACE(std::string(c.name) + ": " + item);
            if (kind == S_IFREG) {
                Restore(item, m_dest, "ROOT ONLY");
            } else {
                ASSERT_EQ(0, MakeAndRecord(item, kind));
            }
            const struct stat before = StatOf(item);
            EXPECT_EQ(kind, before.st_mode & S_IFMT);
            EXPECT_EQ(0u, before.st_gid) << "the job's group, not the set-group-id folder's";
            EXPECT_EQ(0u, before.st_mode & 077) << "owner-only until the mode step";
            EXPECT_EQ(0, m_handler->chown_long(item, c.owner, c.owner)) << strerror(errno);
            EXPECT_EQ(0, m_handler->chmod_long(item, c.mode)) << strerror(errno);
            EXPECT_EQ(c.mode, StatOf(item).st_mode & 07777);
            EXPECT_EQ(c.lent, HasEntry(item, entry)) << Acl(item, true);
            EXPECT_EQ(c.lent ? 0 : 1, UserMay(kBob, item, R_OK));
            EXPECT_EQ(c.lent ? 0 : 1, UserMay(kBob, item, W_OK));
        }
    }
}
