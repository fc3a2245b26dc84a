// A step on an item the restore job did not make is judged by what it would
// grant: nobody, who can rename inside dest/shared (0777), moves root's
// restored secret (or folder) to the name of a later step, between two
// calls. The victims are checked with stat.
#include "LongPathTesting.h"
#include "Rights.h"

#include "filemeta/Unix/KxFsACL.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

class RestoreGrantTest : public lptest::SharedDestinationTest {
protected:
    void SetUp() override
    {
        lptest::SharedDestinationTest::SetUp();
        if (IsSkipped()) return;
        m_secret = m_shared + "/secret";
        Restore(m_secret, m_dest, "ROOT SECRET");
        ASSERT_EQ(0, m_handler->chown_long(m_secret, 0, 0)) << strerror(errno);
        ASSERT_EQ(0, m_handler->chmod_long(m_secret, 0600)) << strerror(errno);
    }
    // The file the caller writes itself, as root.
    int Write(const std::string& name, const std::string& content)
    {
        int fd = open((m_shared + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        return fd;
    }
    // The secret, wherever it went: root's, 0600, its bytes.
    void ExpectSecretKept(const std::string& at)
    {
        const struct stat status = StatOf(at);
        EXPECT_EQ(0u, status.st_uid) << at;
        EXPECT_EQ(0u, status.st_gid) << at;
        EXPECT_EQ(0600u, status.st_mode & 07777) << at;
        EXPECT_EQ("ROOT SECRET", zutest::ReadFile(at)) << at;
    }
    int ExpectRefused(int result, const std::string& what)
    {
        EXPECT_EQ(-1, result) << what;
        EXPECT_EQ(EPERM, errno) << what;
        return result;
    }

    std::string m_secret;
};

// A link of nobody's restored at shared/link: lchown_long gives its owner
// to what is a link, and to nothing else.
TEST_F(RestoreGrantTest, TheLinksOwnerGoesOnlyToALink)
{
    const std::string link = m_shared + "/link";
    ASSERT_EQ(0, symlink("secret", link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), kNobody, kNobody)); // a link of nobody's, as restored
    Move("secret", "link");
    zutest::CCaptureLog log(-1);
    errno = 0;
    ExpectRefused(m_handler->lchown_long(link, kNobody, kNobody), "lchown_long");
    EXPECT_TRUE(log.Writer().Contains("The link's owner of [" + link + "] is refused: it is not a link"));
    ExpectSecretKept(link);
    // On a link it acts, whoever made it.
    ASSERT_EQ(0, symlink("elsewhere", (m_shared + "/link2").c_str()));
    EXPECT_EQ(0, m_handler->lchown_long(m_shared + "/link2", kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(kNobody, StatOf(m_shared + "/link2").st_uid);
}

// The caller writes shared/notes itself, told to the job or not; nobody
// puts the secret at its name before its owner and mode steps.
TEST_F(RestoreGrantTest, AFileTheCallerWroteTakesOnlyWhatIsItsOwn)
{
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "the caller records what it wrote" : "the caller says nothing");
        const std::string notes = m_shared + "/notes";
        int fd = Write("notes", "public notes");
        if (told) EXPECT_EQ(0, KxLongPathHandler::RecordWrittenFile(notes, fd)) << strerror(errno);
        close(fd);
        Move("notes", "notes.old");
        Move("secret", "notes");
        zutest::CCaptureLog log(-1);
        errno = 0;
        ExpectRefused(m_handler->chown_long(notes, kNobody, kNobody), "chown_long");
        errno = 0;
        ExpectRefused(m_handler->chmod_long(notes, 0644), "chmod_long");
        struct utimbuf times = {1000000000, 1000000000};
        errno = 0;
        ExpectRefused(KxLongPathHandler::SetRestoredTimes(notes, &times), "SetRestoredTimes");
        EXPECT_NE(1000000000, StatOf(notes).st_mtime);
        EXPECT_TRUE(log.Writer().Contains(told ? "[" + notes + "] is not the file this restore made"
                                               : "is the item this restore made at [" + m_secret + "]"));
        ExpectSecretKept(notes);
        Move("notes", "secret");
        ASSERT_EQ(0, unlink((m_shared + "/notes.old").c_str()));
    }
    // Told and left alone, the caller's file gets all its metadata.
    const std::string mine = m_shared + "/mine";
    int fd = Write("mine", "mine");
    ASSERT_EQ(0, KxLongPathHandler::RecordWrittenFile(mine, fd));
    close(fd);
    EXPECT_EQ(0, m_handler->chown_long(mine, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(mine, 0644)) << strerror(errno);
    EXPECT_EQ(kNobody, StatOf(mine).st_uid);
    // Told about a name that leads elsewhere, the job records nothing.
    zutest::CCaptureLog quiet(-1);
    fd = Write("other", "x");
    errno = 0;
    ExpectRefused(KxLongPathHandler::RecordWrittenFile(m_secret, fd), "RecordWrittenFile");
    close(fd);
}

// A second name the caller gives a file the job restored (a hard link)
// takes what grants nothing, and nothing more.
TEST_F(RestoreGrantTest, ASecondNameOfTheJobsFileTakesOnlyWhatGrantsNothing)
{
    const std::string second = m_shared + "/second";
    ASSERT_EQ(0, link(m_secret.c_str(), second.c_str()));
    EXPECT_EQ(0, m_handler->chown_long(second, 0, 0)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(second, 0600)) << strerror(errno);
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    ExpectRefused(m_handler->chmod_long(second, 0644), "chmod_long");
    errno = 0;
    ExpectRefused(m_handler->chown_long(second, kNobody, kNobody), "chown_long");
    ExpectSecretKept(m_secret);
}

// nobody's program restored at shared/mine is hidden before its owner step
// and put at the name of root's setuid tool, which the caller wrote, after
// the tool's data: the tool's owner and setuid mode do not reach it.
TEST_F(RestoreGrantTest, AnotherItemOfTheJobsTakesNoSetuidModeAtAName)
{
    const std::string mine = m_shared + "/mine", tool = m_shared + "/tool";
    Restore(mine, m_dest, "#!/bin/sh\nid -u\n");
    Move("mine", ".hidden");
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "the tool told to the job" : "the tool not told");
        int fd = Write("tool", "root's tool");
        if (told) EXPECT_EQ(0, KxLongPathHandler::RecordWrittenFile(tool, fd));
        close(fd);
        Move(".hidden", "tool");
        zutest::CCaptureLog quiet(-1);
        m_handler->chown_long(tool, 0, 0);
        errno = 0;
        ExpectRefused(m_handler->chmod_long(tool, 04755), "chmod_long");
        const struct stat status = StatOf(tool);
        EXPECT_EQ(0u, status.st_mode & (S_ISUID | S_ISGID));
        EXPECT_EQ("#!/bin/sh\nid -u\n", zutest::ReadFile(tool));
        Move("tool", ".hidden");
    }
}

// A folder the job made, 5,000 items before its owner and mode steps: nobody
// has put root's private folder (0700, holding key) at its name meanwhile.
TEST_F(RestoreGrantTest, AFolderTheJobMadeIsKnownToTheJobsEnd)
{
    std::string pub = m_shared + "/pub", priv = m_shared + "/private";
    for (std::string* folder : {&pub, &priv}) {
        std::vector<char> buffer(folder->begin(), folder->end());
        buffer.push_back('\0');
        ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    }
    Restore(priv + "/key", m_dest, "KEY");
    ASSERT_EQ(0, m_handler->chmod_long(priv, 0700));
    for (int i = 0; i < 5000; ++i) {
        int fd = m_handler->openRestoreFile_long(m_dest + "/many/" + std::to_string(i % 50) + "/" + std::to_string(i),
                                                 nullptr, true);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
    }
    Move("pub", "pub.moved");
    Move("private", "pub");
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    ExpectRefused(m_handler->chown_long(pub, kNobody, kNobody), "chown_long");
    errno = 0;
    ExpectRefused(m_handler->chmod_long(pub, 0755), "chmod_long");
    const struct stat status = StatOf(pub);
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ(0700u, status.st_mode & 07777);
    EXPECT_FALSE(AsNobody([&] { return access((pub + "/key").c_str(), R_OK) == 0; }));
    // The folder itself still takes them, wherever it went.
    Move("pub", "private");
    Move("pub.moved", "pub");
    EXPECT_EQ(0, m_handler->chown_long(pub, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(pub, 0755)) << strerror(errno);
}

// The job that restored shared/mine ends as another destination is named;
// the next job knows nothing of it, and grants nothing to what it finds.
TEST_F(RestoreGrantTest, ALaterJobGrantsNothingOnWhatAnEarlierJobMade)
{
    const std::string mine = m_shared + "/mine";
    Restore(mine, m_dest, "nobody's");
    const std::string other = Folder("other");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(other));
    Move("mine", "mine.old");
    Move("secret", "mine");
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    ExpectRefused(m_handler->chown_long(mine, kNobody, kNobody), "chown_long");
    ExpectSecretKept(mine);
}

// Folders reached, not made: root's folder private (the job's), moved by
// nobody to the name of pub, a folder still to come, is refused there, and
// pub's owner step gives nothing; a folder of root's the job never made,
// found in shared (which nobody can write), is judged by what a step grants.
TEST_F(RestoreGrantTest, AFolderReachedAtAnotherNameIsNotTheJobsThere)
{
    const std::string privateFolder = m_shared + "/private";
    const std::string pub = m_shared + "/pub";
    std::vector<char> buffer(privateFolder.begin(), privateFolder.end());
    buffer.push_back('\0');
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    Move("private", "pub");
    zutest::CCaptureLog log(-1);
    buffer.assign(pub.begin(), pub.end());
    buffer.push_back('\0');
    errno = 0;
    EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains("it is the folder this restore made at [" + privateFolder + "]"));
    errno = 0;
    ExpectRefused(m_handler->chown_long(pub, kNobody, kNobody), "chown_long");
    EXPECT_EQ(0u, StatOf(pub).st_uid);

    const std::string roots = Folder("dest/shared/roots", 0700);
    buffer.assign(roots.begin(), roots.end());
    buffer.push_back('\0');
    EXPECT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    errno = 0;
    ExpectRefused(m_handler->chown_long(roots, kNobody, kNobody), "chown_long");
    EXPECT_EQ(0u, StatOf(roots).st_uid);
}

// A new job's owner step that asks for the owner the item has already
// changes nothing: root's setuid tool with a capability, moved by nobody to
// the name of a file of root's, keeps its set-id bit and its capability.
TEST_F(RestoreGrantTest, AnOwnerStepThatChangesNothingTakesNothingAway)
{
    const std::string tool = m_shared + "/tool";
    Restore(tool, m_dest, "#!/bin/sh\n");
    ASSERT_EQ(0, m_handler->chmod_long(tool, 04755));
    ASSERT_EQ(0, m_handler->chown_long(tool, 0, 0));
    ASSERT_EQ(04755u, StatOf(tool).st_mode & 07777);
    const char capability[] = {1, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(0, setxattr(tool.c_str(), "security.capability", capability, sizeof capability, 0)) << strerror(errno);
    KxLongPathHandler::EndJob();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    Move("tool", "roots");
    const std::string roots = m_shared + "/roots";
    EXPECT_EQ(0, m_handler->chown_long(roots, 0, 0)) << strerror(errno);
    EXPECT_EQ(04755u, StatOf(roots).st_mode & 07777);
    char value[64];
    EXPECT_EQ(static_cast<ssize_t>(sizeof capability), getxattr(roots.c_str(), "security.capability", value, sizeof value))
        << strerror(errno);
}

// The job restarts (its destination ended and named again) and resumes
// shared/big, at whose name nobody put the secret: refused, nothing
// appended, nothing given away.
TEST_F(RestoreGrantTest, AResumedDataStepTakesNoFileOfAnotherName)
{
    const std::string big = m_shared + "/big";
    Restore(big, m_dest, "first half of big");
    KxLongPathHandler::EndJob();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    Move("big", "big.old");
    Move("secret", "big");
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    EXPECT_EQ(-1, m_handler->openRestoreFile_long(big, nullptr, false, m_dest));
    EXPECT_EQ(EPERM, errno);
    errno = 0;
    ExpectRefused(m_handler->chown_long(big, kNobody, kNobody), "chown_long");
    ExpectSecretKept(big);
}

// An owner step on root's secret, which nobody put at the name of their
// notes, gives it to nobody with whatever group: the group kept (root's) or
// left out grants the file as much as a group of theirs. Only the owner it
// has already passes (for a job that does not hold the secret elsewhere).
TEST_F(RestoreGrantTest, AnOwnerStepThatKeepsTheGroupStillGivesTheItemAway)
{
    const std::string notes = m_shared + "/notes";
    Move("secret", "notes");
    const unsigned kept = static_cast<unsigned>(-1);
    struct {
        unsigned uid, gid;
    } const owners[] = {{kNobody, 0}, {kNobody, kept}, {kNobody, kNobody}, {kept, kNobody}, {0, kNobody}};
    // The job's own item under another name, then one a new job knows nothing of.
    for (bool newJob : {false, true}) {
        if (newJob) {
            KxLongPathHandler::EndJob();
            ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
        }
        for (const auto& owner : owners) {
            const std::string shown = std::to_string(static_cast<int>(owner.uid)) + ":" +
                                      std::to_string(static_cast<int>(owner.gid));
            SCOPED_TRACE(std::string(newJob ? "a new job, " : "") + "owner " + shown);
            zutest::CCaptureLog quiet(-1);
            errno = 0;
            ExpectRefused(m_handler->chown_long(notes, owner.uid, owner.gid), "chown_long");
            ExpectSecretKept(notes);
        }
    }
    EXPECT_EQ(0, m_handler->chown_long(notes, 0, 0)) << strerror(errno);
}

// Folders another user can write into through their group: nobody's group
// may write dest/team (root's, 0775), so nobody can have moved root's secret
// there. A new job, which knows nothing of it, gives it nothing; and a walk
// from "/" follows no link of root's in such a folder.
TEST_F(RestoreGrantTest, AFolderItsGroupCanWriteIsOneAnotherUserCouldWriteInto)
{
    const std::string team = Folder("dest/team", 0775);
    ASSERT_EQ(0, chown(team.c_str(), 0, kNobody));
    ASSERT_EQ(0, chmod(team.c_str(), 0775));
    ASSERT_TRUE(AsNobody([&] { return rename(m_secret.c_str(), (team + "/notes").c_str()) == 0; }));
    KxLongPathHandler::EndJob();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    ExpectRefused(m_handler->chown_long(team + "/notes", kNobody, kNobody), "chown_long");
    errno = 0;
    ExpectRefused(m_handler->chmod_long(team + "/notes", 0644), "chmod_long");
    ExpectSecretKept(team + "/notes");

    // In place: root's link team/etc -> a folder of root's files.
    const std::string etc = Folder("etc");
    const std::string passwd = File("etc/passwd", "root:x:0:0\n", 0644);
    ASSERT_EQ(0, symlink(etc.c_str(), (team + "/etc").c_str()));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    errno = 0;
    int fd = m_handler->openRestoreFile_long(team + "/etc/passwd", nullptr, true);
    EXPECT_EQ(-1, fd) << "the walk followed root's link in a folder nobody's group can write";
    if (fd >= 0) close(fd);
    errno = 0;
    EXPECT_EQ(-1, m_handler->chown_long(team + "/etc/passwd", kNobody, kNobody));
    const struct stat status = StatOf(passwd);
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ("root:x:0:0\n", zutest::ReadFile(passwd));
}

// The ACL helper's steps follow the same rule: an access ACL for nobody
// never reaches the secret another user put at the name of the caller's
// file; on the file itself, told to the job, it lands.
TEST_F(RestoreGrantTest, TheAclStepsGrantNothingOnAnItemTheJobDidNotMake)
{
    const std::string notes = m_shared + "/notes";
    close(Write("notes", "notes"));
    Move("notes", "notes.old");
    Move("secret", "notes");
    std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
    zutest::CCaptureLog quiet(-1);
    EXPECT_EQ(-1, helper->setOneXATTR(notes.c_str(), "user.given", "1", 1));
    EXPECT_EQ(EPERM, helper->errorCode);
    EXPECT_EQ(-1, helper->set(notes.c_str(), false));
    EXPECT_EQ(EPERM, helper->errorCode);
    EXPECT_NE(std::string::npos, helper->errorText.find("The ACLs and attributes of [" + notes + "] is refused"))
        << helper->errorText;
    char value[8];
    EXPECT_EQ(-1, getxattr(notes.c_str(), "user.given", value, sizeof value));
}

// Ordinary restores get all their metadata: in place over a folder and a
// file that exist and are their user's, and a restore of 5,000 files in 50
// folders that gives each folder its owner when made and its mode at the
// end.
TEST_F(RestoreGrantTest, OrdinaryRestoresGetAllTheirMetadata)
{
    const std::string home = Folder("home");
    const std::string user = Folder("home/u", 0755, kNobody);
    const std::string file = File("home/u/f", "theirs", 0644);
    ASSERT_EQ(0, chown(file.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    for (const std::string& item : {file, user}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(0, m_handler->chown_long(item, kNobody, kNobody)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(item, 0750)) << strerror(errno);
        EXPECT_EQ(0750u, StatOf(item).st_mode & 07777);
    }
    // Root's own folder in a tree only root can write, in place.
    const std::string roots = Folder("home/root", 0700);
    EXPECT_EQ(0, m_handler->chmod_long(roots, 0750)) << strerror(errno);

    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    std::vector<std::string> folders;
    for (int f = 0; f < 50; ++f) {
        folders.push_back(m_dest + "/tree/" + std::to_string(f));
        std::vector<char> buffer(folders.back().begin(), folders.back().end());
        buffer.push_back('\0');
        ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
        ASSERT_EQ(0, m_handler->chown_long(folders.back(), kNobody, kNobody));
    }
    for (int i = 0; i < 5000; ++i) {
        const std::string path = folders[static_cast<size_t>(i % 50)] + "/" + std::to_string(i);
        int fd = m_handler->openRestoreFile_long(path, nullptr, true);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        ASSERT_EQ(0, m_handler->chown_long(path, kNobody, kNobody));
        ASSERT_EQ(0, m_handler->chmod_long(path, 0644));
    }
    int set = 0;
    for (const std::string& folder : folders) set += m_handler->chmod_long(folder, 0750) == 0 ? 1 : 0;
    EXPECT_EQ(50, set);
    for (const std::string& folder : folders) EXPECT_EQ(0750u, StatOf(folder).st_mode & 07777) << folder;
}

// In place, nobody moves root's file that was left in their home to a free
// name in the sticky tmp before steps that come with no data step: the
// steps that would grant are refused; restored again, the file made takes
// them.
TEST_F(RestoreGrantTest, RootsFileMovedIntoAStickyFolderTakesNoGrant)
{
    Folder("tmp", 01777);
    Folder("home", 0755, kNobody);
    File("home/.cache", "ROOT SECRET", 0600);
    const std::string motd = At("tmp/motd");
    ASSERT_TRUE(AsNobody([&] { return rename(At("home/.cache").c_str(), motd.c_str()) == 0; }));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    zutest::CCaptureLog log(-1);
    errno = 0;
    ExpectRefused(m_handler->chown_long(motd, 0, kNobody), "chown_long");
    errno = 0;
    ExpectRefused(m_handler->chmod_long(motd, 0644), "chmod_long");
    EXPECT_TRUE(log.Writer().Contains("The mode of [" + motd + "] is refused"));
    ExpectSecretKept(motd);
    Restore(motd, "/", "welcome");
    EXPECT_EQ(0, m_handler->chown_long(motd, 0, kNobody)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(motd, 0644)) << strerror(errno);
    EXPECT_EQ(0644u, StatOf(motd).st_mode & 07777);
    EXPECT_EQ("welcome", zutest::ReadFile(motd));
}

// A metadata-only pass over nobody's own files with two names in their
// folder: what they could give themselves lands on either name (owner,
// times, a narrowing mode, a user attribute); a set-id bit, which the other
// name would carry wherever it lies, does not.
TEST_F(RestoreGrantTest, AnOwnersFileWithASecondNameTakesWhatTheyCouldGiveThemselves)
{
    const std::string home = Folder("alice", 0755, kNobody);
    const std::string first = home + "/a", second = home + "/b";
    ASSERT_TRUE(AsNobody([&] {
        int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664);
        const bool written = fd >= 0 && write(fd, "theirs", 6) == 6;
        if (fd >= 0) close(fd);
        return written && link(first.c_str(), second.c_str()) == 0;
    }));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
    struct utimbuf times = {1000000000, 1000000000};
    for (const std::string& name : {first, second}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, m_handler->chown_long(name, kNobody, kNobody)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(name, 0640)) << strerror(errno);
        EXPECT_EQ(0, m_handler->utime_long(name, &times)) << strerror(errno);
        EXPECT_EQ(0, helper->setOneXATTR(name.c_str(), "user.restored", "1", 1)) << helper->errorText;
    }
    const struct stat status = StatOf(first);
    EXPECT_EQ(0640u, status.st_mode & 07777);
    EXPECT_EQ(1000000000, status.st_mtime);
    char value[8];
    EXPECT_EQ(1, getxattr(second.c_str(), "user.restored", value, sizeof value));
    zutest::CCaptureLog quiet(-1);
    for (unsigned mode : {04750u, 02750u}) {
        errno = 0;
        ExpectRefused(m_handler->chmod_long(second, mode), "chmod_long " + std::to_string(mode));
    }
    EXPECT_EQ(0640u, StatOf(first).st_mode & 07777);
}

} // namespace

// A third user, alice (4242, no other user's id), and what a step that
// widens her item leaves: who may read, write or run it.
class RestoreWideningTest : public RestoreGrantTest {
protected:
    static constexpr unsigned kAlice = 4242;
    static constexpr unsigned kDaemon = 1; // a user in their own group (1), as the group database says
    // Alice's file, 0600 (0640 for daemon's), at dest/<relative>.
    std::string ThirdUsersFile(const std::string& relative, unsigned owner = kAlice)
    {
        const std::string path = m_dest + "/" + relative;
        zutest::WriteFile(path, "ALICE'S OWN");
        EXPECT_EQ(0, chown(path.c_str(), owner, 4243));
        EXPECT_EQ(0, chmod(path.c_str(), owner == kAlice ? 0600 : 0640));
        return path;
    }
    static bool NobodyReads(const std::string& path)
    {
        return AsNobody([&] {
            int fd = open(path.c_str(), O_RDONLY);
            if (fd >= 0) close(fd);
            return fd >= 0;
        });
    }
    // The item is as its owner left it: their owner, group, mode and bytes,
    // no ACL, and nobody cannot read it.
    void ExpectUntouched(const std::string& path, unsigned owner = kAlice)
    {
        const struct stat status = StatOf(path);
        EXPECT_EQ(owner, status.st_uid) << path;
        EXPECT_EQ(4243u, status.st_gid) << path;
        EXPECT_EQ(owner == kAlice ? 0600u : 0640u, status.st_mode & 07777) << path;
        EXPECT_EQ(-1, getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0)) << path;
        EXPECT_FALSE(NobodyReads(path)) << path;
        EXPECT_EQ("ALICE'S OWN", zutest::ReadFile(path)) << path;
    }
    // A helper holding the block of a file whose access ACL gives nobody
    // read (u:nobody:r--), as the backup read it.
    std::unique_ptr<KxACL::Helper> BlockGivingNobodyRead()
    {
        const std::string source = File("acl-source", "x", 0600);
        const std::string acl = rights::AclValue({{1, 6, rights::kNoId},
                                                  {2, 4, kNobody},
                                                  {4, 0, rights::kNoId},
                                                  {16, 4, rights::kNoId},
                                                  {32, 0, rights::kNoId}});
        EXPECT_EQ(0, setxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0)) << strerror(errno);
        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
        EXPECT_EQ(0, helper->get(source.c_str(), false, nullptr)) << helper->errorText;
        return helper;
    }
    // Every step that widens the item at path, each with what it would
    // give: the mode (for others, the group, the set-user-id bit), the ACL helper's
    // block and one ACL attribute for nobody, and a group change (daemon's
    // item, into their own group). expected: 0 where each may act, else
    // refused.
    void Widen(const std::string& path, bool passes, unsigned owner = kAlice)
    {
        zutest::CCaptureLog log(-1);
        const int expected = passes ? 0 : -1;
        if (owner == kDaemon) {
            errno = 0;
            EXPECT_EQ(expected, m_handler->chown_long(path, kDaemon, kDaemon)) << path;
            if (!passes) EXPECT_EQ(EPERM, errno);
            return;
        }
        for (unsigned mode : {0644u, 0604u, 0640u, 04600u}) {
            errno = 0;
            EXPECT_EQ(expected, m_handler->chmod_long(path, mode)) << path << " " << std::oct << mode;
            if (!passes) EXPECT_EQ(EPERM, errno);
            if (passes) ASSERT_EQ(0, chmod(path.c_str(), 0600));
        }
        if (!passes) EXPECT_TRUE(log.Writer().Contains("The mode of [" + path + "] is refused")) << path;
        std::unique_ptr<KxACL::Helper> helper = BlockGivingNobodyRead();
        EXPECT_EQ(expected, helper->set(path.c_str(), false)) << helper->errorText;
        if (!passes) EXPECT_EQ(EPERM, helper->errorCode);
        if (passes) ASSERT_EQ(0, removexattr(path.c_str(), "system.posix_acl_access"));
        const std::string acl = rights::AclValue(
            {{1, 6, rights::kNoId}, {2, 4, kNobody}, {4, 0, rights::kNoId}, {16, 4, rights::kNoId}, {32, 0, rights::kNoId}});
        std::unique_ptr<KxACL::Helper> one(KxACL::Helper::getInstance());
        EXPECT_EQ(expected, one->setOneXATTR(path.c_str(), "system.posix_acl_access", acl.data(), acl.size()))
            << one->errorText;
        if (passes) ASSERT_EQ(0, removexattr(path.c_str(), "system.posix_acl_access"));
    }
};

// nobody renames alice's 0600 file (and daemon's 0640 one) from a folder
// they can write (0777, not sticky) to names of their backup, or gives it
// a second name there (root makes it, as anyone could where
// protected_hardlinks is 0): no step that widens it lands, the narrowing
// and time steps do. At their own names, in folders only they and root can
// write, the same steps land.
TEST_F(RestoreWideningTest, AStepThatWidensAThirdUsersItemNeedsANameNoOtherUserCouldHavePutItAt)
{
    const std::string drop = Folder("dest/drop", 0777);
    ThirdUsersFile("drop/alice");
    ThirdUsersFile("drop/daemons", kDaemon);
    Folder("dest/alice", 0755, kAlice);
    const std::string own = ThirdUsersFile("alice/own");
    Folder("dest/daemon", 0755, kDaemon);
    const std::string daemonsOwn = ThirdUsersFile("daemon/own", kDaemon);
    ASSERT_TRUE(AsNobody([&] {
        return rename((drop + "/alice").c_str(), (m_shared + "/notes").c_str()) == 0 &&
               rename((drop + "/daemons").c_str(), (m_shared + "/group").c_str()) == 0;
    }));
    const std::string notes = m_shared + "/notes", group = m_shared + "/group", second = m_shared + "/second";
    ASSERT_EQ(0, link(own.c_str(), second.c_str()));

    for (const std::string& path : {notes, second}) {
        SCOPED_TRACE(path);
        zutest::CCaptureLog quiet(-1);
        errno = 0;
        ExpectRefused(m_handler->chown_long(path, kNobody, kNobody), "chown_long");
        Widen(path, false);
        ExpectUntouched(path);
        // What grants nothing lands anywhere.
        struct utimbuf times = {1000000000, 1000000000};
        EXPECT_EQ(0, m_handler->utime_long(path, &times)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(path, 0400)) << strerror(errno);
        EXPECT_EQ(0400u, StatOf(path).st_mode & 07777);
        EXPECT_EQ(1000000000, StatOf(path).st_mtime);
        ASSERT_EQ(0, chmod(path.c_str(), 0600));
    }
    Widen(group, false, kDaemon);
    ExpectUntouched(group, kDaemon);

    // At their own names; alice's with a second name too, which lies in a
    // folder anyone can write: the name the step takes is hers either way.
    ASSERT_EQ(0, unlink(second.c_str()));
    Widen(own, true);
    ASSERT_EQ(0, link(own.c_str(), (drop + "/elsewhere").c_str()));
    EXPECT_EQ(0, m_handler->chmod_long(own, 0644)) << strerror(errno);
    EXPECT_TRUE(NobodyReads(own));
    Widen(daemonsOwn, true, kDaemon);
    EXPECT_EQ(kDaemon, StatOf(daemonsOwn).st_gid);
}

// An item the job did not make, given its owner by the job's own owner
// step (where no other user could have put it), then takes the steps that
// widen it; so does what the job made, whoever owns it.
TEST_F(RestoreWideningTest, WhatTheJobMadeOrGaveItsOwnerTakesEveryStepThatWidensIt)
{
    Folder("dest/closed", 0755);
    const std::string found = File("dest/closed/found", "root's", 0600);
    EXPECT_EQ(0, m_handler->chown_long(found, kAlice, 4243)) << strerror(errno);
    Widen(found, true);
    const std::string made = m_shared + "/made";
    Restore(made, m_dest, "made");
    EXPECT_EQ(0, m_handler->chown_long(made, kAlice, 4243)) << strerror(errno);
    Widen(made, true);
    EXPECT_EQ(0, m_handler->chmod_long(made, 0644)) << strerror(errno);
    EXPECT_TRUE(NobodyReads(made));
}

// The kernel takes the set-id bits off at a chown: a file's mode step
// before its owner step (the order any step after the data may take) still
// leaves them, as does the other order.
TEST_F(RestoreGrantTest, ASetIdModeLastsWhateverTheOrderOfTheOwnerAndModeSteps)
{
    struct {
        unsigned uid, gid, mode;
    } const cases[] = {{4242, 4242, 04750}, {4242, 4242, 02755}, {0, 50, 02755}};
    int n = 0;
    for (const auto& c : cases) {
        for (bool modeFirst : {true, false}) {
            const std::string path = m_shared + "/tool" + std::to_string(n++);
            SCOPED_TRACE(path + (modeFirst ? ": mode, owner" : ": owner, mode"));
            Restore(path, m_dest, "#!/bin/sh\n");
            if (modeFirst) EXPECT_EQ(0, m_handler->chmod_long(path, c.mode)) << strerror(errno);
            EXPECT_EQ(0, m_handler->chown_long(path, c.uid, c.gid)) << strerror(errno);
            if (!modeFirst) EXPECT_EQ(0, m_handler->chmod_long(path, c.mode)) << strerror(errno);
            const struct stat status = StatOf(path);
            EXPECT_EQ(c.mode, status.st_mode & 07777);
            EXPECT_EQ(c.uid, status.st_uid);
            EXPECT_EQ(c.gid, status.st_gid);
        }
    }
    // A set-id bit its owner gave the file after the job's mode step is not
    // the job's: the next owner step leaves it off.
    const std::string path = m_shared + "/theirs";
    Restore(path, m_dest, "#!/bin/sh\n");
    EXPECT_EQ(0, m_handler->chmod_long(path, 0755));
    EXPECT_EQ(0, m_handler->chown_long(path, kNobody, kNobody));
    ASSERT_TRUE(AsNobody([&] { return chmod(path.c_str(), 04755) == 0; }));
    EXPECT_EQ(0, m_handler->chown_long(path, 4242, 4242)) << strerror(errno);
    EXPECT_EQ(0755u, StatOf(path).st_mode & 07777);
}
