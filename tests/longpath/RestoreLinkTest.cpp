// Links and the restore: a link's owner is what the walks trust, so a step
// gives root no link it did not make, and no walk follows a link another
// user could have put where it stands (a sticky folder others can write) or
// one the job made (its target is the backup's). nobody acts between two
// calls; root's etc/passwd is the victim, checked with stat.
#include "LongPathTesting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

constexpr const char* kPasswd = "root:x:0:0::/root:/bin/sh\n";

class RestoreLinkTest : public lptest::RestoreTreeTest {
protected:
    void SetUp() override
    {
        lptest::RestoreTreeTest::SetUp();
        if (IsSkipped()) return;
        m_etc = Folder("etc");
        m_passwd = File("etc/passwd", kPasswd, 0644);
        m_tmp = Folder("tmp", 01777);
        m_home = Folder("home", 0755, kNobody);
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    // nobody runs command (sh -c) in the tree.
    void AsNobodyRun(const std::string& command)
    {
        ASSERT_TRUE(AsNobody([&] { return system(("cd '" + m_root + "' && " + command).c_str()) == 0; })) << command;
    }
    // The in-place restore of name's passwd as a later job does it: data,
    // then nobody's owner. Refused: etc/passwd keeps its owner and bytes.
    void ExpectPasswdNotReachedThrough(const std::string& link)
    {
        KxLongPathHandler::EndJob();
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
        zutest::CCaptureLog log(-1);
        errno = 0;
        int fd = m_handler->openRestoreFile_long(link + "/passwd", nullptr, true);
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(ELOOP, errno);
        if (fd >= 0) {
            EXPECT_EQ(4, write(fd, "bad\n", 4));
            close(fd);
        }
        m_handler->chown_long(link + "/passwd", kNobody, kNobody);
        EXPECT_TRUE(log.Writer().Contains("A link stands at [" + link + "]")) << link;
        const struct stat status = StatOf(m_passwd);
        EXPECT_EQ(0u, status.st_uid);
        EXPECT_EQ(kPasswd, zutest::ReadFile(m_passwd));
    }

    std::string m_etc, m_passwd, m_tmp, m_home;
    KxLongPathHandler* m_handler = nullptr;
};

// nobody puts their link tmp/build -> etc where the backup has root's link;
// the caller's own symlink fails and it goes on: root's owner is refused to
// nobody's link, and a later in-place job reaches nothing through it.
TEST_F(RestoreLinkTest, AnotherUsersLinkAtTheNameIsNotMadeRoots)
{
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    const std::string build = m_tmp + "/build";
    AsNobodyRun("ln -s '" + m_etc + "' tmp/build");
    EXPECT_EQ(-1, symlink(m_etc.c_str(), build.c_str()));
    EXPECT_EQ(EEXIST, errno);
    errno = 0;
    EXPECT_EQ(-1, m_handler->symlink_long(build, m_etc)); // nor does the library's own claim it
    EXPECT_EQ(EEXIST, errno);
    zutest::CCaptureLog log(-1);
    errno = 0;
    EXPECT_EQ(-1, m_handler->lchown_long(build, 0, 0));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains("The link's owner of [" + build + "] is refused: this restore did not make the link"));
    EXPECT_EQ(kNobody, StatOf(build).st_uid);
    ExpectPasswdNotReachedThrough(build);
}

// Who may get a link, by who owns it and how the job knows it, in dest/shared
// (0777: nobody renames there).
TEST_F(RestoreLinkTest, OnlyALinkTheJobMadeAtTheNameIsGivenToRoot)
{
    const std::string dest = Folder("dest");
    const std::string shared = Folder("dest/shared", 0777);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    const auto at = [&](const std::string& name) { return shared + "/" + name; };
    // A link of nobody's, made by them.
    const auto theirs = [&](const std::string& name) { AsNobodyRun("ln -s '" + m_etc + "' dest/shared/" + name); };
    struct SCase {
        const char* name;
        std::function<void(const std::string&)> make; // the link at the name, by whoever
        unsigned uid, gid;
        bool given;
    };
    const SCase cases[] = {
        {"nobody's link to root", theirs, 0, 0, false},
        {"nobody's link to another user", theirs, 4321, 4321, true},
        {"nobody's link, its group only", theirs, static_cast<unsigned>(-1), 0, true},
        {"nobody's link recorded by the caller, to root",
         [&](const std::string& name) {
             theirs(name);
             int fd = open(at(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
             EXPECT_EQ(0, KxLongPathHandler::RecordWrittenFile(at(name), fd)) << strerror(errno);
             close(fd);
         },
         0, 0, false},
        {"the caller's own link of root's, to root",
         [&](const std::string& name) { ASSERT_EQ(0, symlink(m_etc.c_str(), at(name).c_str())); }, 0, 0, true},
        {"the job's link given to nobody, back to root",
         [&](const std::string& name) {
             ASSERT_EQ(0, m_handler->symlink_long(at(name), m_etc)) << strerror(errno);
             ASSERT_EQ(0, m_handler->lchown_long(at(name), kNobody, kNobody)) << strerror(errno);
         },
         0, 0, true},
        {"the job's link given to nobody, moved by them to the name",
         [&](const std::string& name) {
             ASSERT_EQ(0, m_handler->symlink_long(at(name + ".made"), m_etc)) << strerror(errno);
             ASSERT_EQ(0, m_handler->lchown_long(at(name + ".made"), kNobody, kNobody)) << strerror(errno);
             AsNobodyRun("mv dest/shared/" + name + ".made dest/shared/" + name);
         },
         0, 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(&c - cases);
        c.make(name);
        const struct stat before = StatOf(at(name));
        zutest::CCaptureLog quiet(-1);
        errno = 0;
        const int result = m_handler->lchown_long(at(name), c.uid, c.gid);
        const struct stat after = StatOf(at(name));
        if (c.given) {
            EXPECT_EQ(0, result) << strerror(errno);
            EXPECT_EQ(c.uid == static_cast<unsigned>(-1) ? before.st_uid : c.uid, after.st_uid);
            EXPECT_EQ(c.gid, after.st_gid);
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(EPERM, errno);
            EXPECT_EQ(before.st_uid, after.st_uid);
            EXPECT_EQ(before.st_gid, after.st_gid);
        }
    }
}

// A link of nobody's in the backup, made by a run that stops before its
// owner step (in root's 0700 folder, where only the target is nobody's
// choice): it is nobody's from the call that made it, no temporary of it is
// left, and a later in-place job reaches nothing through it. The form
// without an owner makes root's link, for a link the backup gives root.
TEST_F(RestoreLinkTest, ALinkIsItsOwnersFromTheCallThatMakesIt)
{
    const std::string secret = Folder("secret", 0700);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    const std::string cfg = secret + "/cfg", bin = secret + "/bin";
    ASSERT_EQ(0, m_handler->symlink_long(cfg, m_etc, kNobody, kNobody)) << strerror(errno);
    ASSERT_EQ(0, m_handler->symlink_long(bin, "usr/bin")) << strerror(errno);
    const struct stat theirs = StatOf(cfg), roots = StatOf(bin);
    EXPECT_TRUE(S_ISLNK(theirs.st_mode));
    EXPECT_EQ(kNobody, theirs.st_uid);
    EXPECT_EQ(kNobody, theirs.st_gid);
    EXPECT_EQ(0u, roots.st_uid);
    EXPECT_EQ(0u, roots.st_gid);
    errno = 0;
    EXPECT_EQ(-1, m_handler->symlink_long(cfg, "elsewhere", 0, 0));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(kNobody, StatOf(cfg).st_uid) << "what stands at the name is left alone";
    std::vector<std::string> entries;
    DIR* listing = opendir(secret.c_str());
    ASSERT_NE(nullptr, listing);
    while (struct dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.' || (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0))
            entries.push_back(entry->d_name);
    closedir(listing);
    EXPECT_EQ(2u, entries.size()) << "no temporary of a link is left";
    ExpectPasswdNotReachedThrough(cfg);
}

// The restore's link step on an ordinary tree: root's link made by the job
// at a path longer than the system takes in one call, given its owner.
TEST_F(RestoreLinkTest, ALinkTheJobMakesGetsItsOwnerAtAnyLength)
{
    std::string deep = m_root + "/deep";
    struct SRemovedAtEnd {
        std::string tree;
        ~SRemovedAtEnd() { lptest::RemoveDeepTree(tree); }
    } removedAtEnd{deep};
    while (deep.size() < PATH_MAX + 200) deep += "/" + std::string(100, 'd');
    std::vector<char> buffer(deep.begin(), deep.end());
    buffer.push_back('\0');
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    const std::string link = deep + "/bin";
    ASSERT_EQ(0, m_handler->symlink_long(link, "usr/bin")) << strerror(errno);
    EXPECT_EQ(0, m_handler->lchown_long(link, 4321, 4321)) << strerror(errno);
    EXPECT_EQ(0, m_handler->lchown_long(link, 0, 0)) << strerror(errno);
    struct stat status;
    ASSERT_EQ(0, m_handler->lstat_long(link, &status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(0u, status.st_uid);
    char target[64] = {};
    EXPECT_EQ(7, m_handler->readlink_long(link, target, sizeof target - 1));
    EXPECT_STREQ("usr/bin", target);
}

// In place: root restores a link into nobody's home (made by the caller or
// by the job; its owner step not yet made); nobody runs "rmdir tmp/build &&
// mv home/a tmp/build". Root's link in root's sticky tmp is not followed:
// anyone may have moved it there.
TEST_F(RestoreLinkTest, ALinkInAStickyFolderOthersCanWriteIsNotFollowed)
{
    for (bool byTheJob : {false, true}) {
        SCOPED_TRACE(byTheJob ? "the job made the link" : "the caller made the link");
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
        const std::string a = m_home + "/a", build = m_tmp + "/build";
        AsNobodyRun("mkdir tmp/build");
        if (byTheJob)
            ASSERT_EQ(0, m_handler->symlink_long(a, m_etc)) << strerror(errno);
        else
            ASSERT_EQ(0, symlink(m_etc.c_str(), a.c_str()));
        AsNobodyRun("rmdir tmp/build && mv home/a tmp/build");
        EXPECT_EQ(0u, StatOf(build).st_uid);
        ExpectPasswdNotReachedThrough(build);
        ASSERT_EQ(0, unlink(build.c_str()));
    }
}

// A link the job made or was told of leads where the backup said: no walk
// of the job follows it, even root's in a folder only root can write.
TEST_F(RestoreLinkTest, ALinkOfTheJobsOwnIsNotFollowedByItsWalks)
{
    Folder("opt");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    const std::string made = At("opt/made"), told = At("opt/told");
    ASSERT_EQ(0, m_handler->symlink_long(made, m_etc)) << strerror(errno);
    ASSERT_EQ(0, symlink(m_etc.c_str(), told.c_str()));
    int fd = open(told.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_EQ(0, KxLongPathHandler::RecordWrittenFile(told, fd)) << strerror(errno);
    close(fd);
    for (const std::string& link : {made, told}) {
        SCOPED_TRACE(link);
        zutest::CCaptureLog log(-1);
        errno = 0;
        fd = m_handler->openRestoreFile_long(link + "/passwd", nullptr, true);
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(ELOOP, errno);
        if (fd >= 0) close(fd);
        errno = 0;
        EXPECT_EQ(-1, m_handler->chmod_long(link + "/passwd", 0666));
        EXPECT_EQ(ELOOP, errno);
        EXPECT_TRUE(log.Writer().Contains("[" + link + "] is a link of this restore's own"));
    }
    const struct stat status = StatOf(m_passwd);
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_EQ(kPasswd, zutest::ReadFile(m_passwd));
}

// In place below a sticky folder others can write: real folders (tmp/x/y,
// root's) and nobody's own folder there get their items' data and every
// metadata step.
TEST_F(RestoreLinkTest, AnInPlaceRestoreOfRealFoldersBelowAStickyFolderGetsItsMetadata)
{
    const std::string x = Folder("tmp/x"), y = Folder("tmp/x/y");
    AsNobodyRun("mkdir tmp/n");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    struct utimbuf times = {1000000000, 1000000000};
    for (const std::string& file : {y + "/f", m_tmp + "/n/f"}) {
        SCOPED_TRACE(file);
        Restore(file, "/");
        EXPECT_EQ(0, m_handler->chown_long(file, kNobody, kNobody)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(file, 0640)) << strerror(errno);
        EXPECT_EQ(0, m_handler->utime_long(file, &times)) << strerror(errno);
        const struct stat status = StatOf(file);
        EXPECT_EQ(kNobody, status.st_uid);
        EXPECT_EQ(0640u, status.st_mode & 07777);
        EXPECT_EQ(1000000000, status.st_mtime);
    }
    // x opened to its group last: y then lies where x's group could move it.
    for (const std::string& folder : {y, x}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(0, m_handler->chown_long(folder, 0, 0)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(folder, 0775)) << strerror(errno);
        EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(folder, &times)) << strerror(errno);
        EXPECT_EQ(0775u, StatOf(folder).st_mode & 07777);
    }
}

} // namespace
