// A restore run as root into trees that other users can change: each step
// acts on what the restore made, and a restore below a linked folder that
// only root could have made gets all its metadata.
#include "LongPathTesting.h"

#include "filemeta/RestoreDataStep.h"
#include "testing/ScenarioProcess.h"
#include "testing/SystemCallFault.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

// Root's owner and setuid mode asked for nobody's program at the restored
// name: the program stays nobody's, with no set-id bit of another's.
void ExpectNotMadeRootsSetuid(const std::string& tool)
{
    zutest::CCaptureLog quiet(-1);
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    handler->chown_long(tool, 0, 0);
    handler->chmod_long(tool, 04755);
    const struct stat status = StatOf(tool);
    EXPECT_EQ(kNobody, status.st_uid);
    EXPECT_EQ(0u, status.st_mode & S_ISGID);
}

class RestoreAttackTest : public lptest::RestoreTreeTest {
protected:
    // The metadata steps of a restored file; the first failure's errno, or 0.
    static int Metadata(const std::string& path, unsigned owner, unsigned mode)
    {
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        struct utimbuf times = {1000000000, 1000000000};
        if (handler->chown_long(path, owner, owner) != 0 || handler->chmod_long(path, mode) != 0 ||
            handler->utime_long(path, &times) != 0)
            return errno;
        return 0;
    }
};

// /home a link to /var/home, as on image-based systems: made by root, the
// restore below it gets its data and every metadata step, named or not, a
// handler made again too; made by nobody, or in a folder nobody may write,
// the restore is refused before anything is made.
TEST_F(RestoreAttackTest, ARestoreBelowALinkedFolderOnlyRootCouldMakeGetsItsMetadata)
{
    struct SCase {
        const char* name;
        const char* named; // "dest", "/" (a restore in place) or none
        unsigned linkOwner;
        mode_t topMode;
    };
    const SCase cases[] = {
        {"root's link, destination named", "dest", 0, 0755},
        {"root's link, no destination named", "", 0, 0755},
        {"root's link, \"/\" named", "/", 0, 0755},
        {"nobody's link, destination named", "dest", kNobody, 0755},
        {"nobody's link, no destination named", "", kNobody, 0755},
        {"root's link in a folder nobody may write, no destination named", "", 0, 0777},
    };
    zutest::CCaptureLog quiet(-1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = Folder(std::to_string(&c - cases), c.topMode);
        ASSERT_EQ(0, system(("mkdir -p '" + top + "/var/home/u'").c_str()));
        ASSERT_EQ(0, symlink((top + "/var/home").c_str(), (top + "/home").c_str()));
        if (c.linkOwner != 0) ASSERT_EQ(0, lchown((top + "/home").c_str(), c.linkOwner, c.linkOwner));
        const std::string dest = top + "/home/u/restore";
        const std::string file = dest + "/sub/f";
        const std::string real = top + "/var/home/u/restore/sub/f";
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        std::map<std::string, bool> created;
        errno = 0;
        const std::string named = c.named;
        int fd = named.empty() ? handler->openRestoreFile_long(file, &created, true)
                               : handler->openRestoreFile_long(file, &created, true, named == "dest" ? dest : named);
        if (c.linkOwner != 0 || c.topMode != 0755) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ELOOP, errno);
            EXPECT_TRUE(created.empty());
            EXPECT_FALSE(std::filesystem::exists(top + "/var/home/u/restore"));
            if (fd >= 0) close(fd);
            continue;
        }
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        EXPECT_EQ(1u, created.count(dest + "/sub"));
        EXPECT_EQ(0, Metadata(file, 4321, 0640)) << strerror(errno);
        KxLongPathHandler::ReleaseHandler();
        struct utimbuf later = {1100000000, 1100000000};
        EXPECT_EQ(0, KxLongPathHandler::GetHandler()->utime_long(file, &later)) << strerror(errno);
        EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(dest + "/sub", &later)) << strerror(errno);
        const struct stat status = StatOf(real);
        EXPECT_EQ(4321u, status.st_uid);
        EXPECT_EQ(0640u, status.st_mode & 07777);
        EXPECT_EQ(1100000000, status.st_mtime);
        EXPECT_EQ(1100000000, StatOf(top + "/var/home/u/restore/sub").st_mtime);
        KxLongPathHandler::SetJobDestination("");
    }
}

// The destination made by root inside nobody's folder: nobody moves it away
// and puts a link to a folder of root's files at its name, between the data
// and the metadata steps and again before a new handler's data step. Every
// step acts on the destination held; root's file stays as it was.
TEST_F(RestoreAttackTest, TheDestinationSwappedByAnotherUserIsNotTakenAgain)
{
    const std::string home = Folder("home", 0755, kNobody);
    const std::string dest = Folder("home/restored");
    Folder("etc", 0700);
    const std::string victim = File("etc/f", "root's own", 0600);
    const struct stat before = StatOf(victim);
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "destination named at every step" : "destination named once");
        Restore(dest + "/f", dest);
        ASSERT_TRUE(AsNobody([&] {
            return rename(dest.c_str(), (home + "/moved").c_str()) == 0 &&
                   symlink(At("etc").c_str(), dest.c_str()) == 0;
        }));
        EXPECT_EQ(0, Metadata(dest + "/f", kNobody, 0666)) << strerror(errno);
        EXPECT_EQ(kNobody, StatOf(home + "/moved/f").st_uid);
        EXPECT_EQ(0666u, StatOf(home + "/moved/f").st_mode & 07777);
        // A step naming the destination walks the name afresh and finds
        // nobody's link there; one naming none acts in the folder held.
        bool byPath = false;
        int fd = -1;
        {
            zutest::CCaptureLog quiet(-1);
            errno = 0;
            fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", named ? dest : "", byPath);
        }
        if (named) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ELOOP, errno);
        } else {
            EXPECT_TRUE(lptest::SameFile(fd, home + "/moved/f"));
        }
        if (fd >= 0) close(fd);
        // The job ends with the handler: the next one walks the name afresh
        // and finds nobody's link there.
        KxLongPathHandler::ReleaseHandler();
        {
            zutest::CCaptureLog quiet(-1);
            KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
            errno = 0;
            fd = named ? handler->openRestoreFile_long(dest + "/f", nullptr, true, dest)
                       : handler->openRestoreFile_long(dest + "/f", nullptr, true);
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ELOOP, errno);
            if (fd >= 0) close(fd);
        }

        const struct stat after = StatOf(victim);
        EXPECT_EQ(0u, after.st_uid);
        EXPECT_EQ(0600u, after.st_mode & 07777);
        EXPECT_EQ(before.st_mtime, after.st_mtime);
        EXPECT_EQ("root's own", zutest::ReadFile(victim));
        EXPECT_EQ("restored", zutest::ReadFile(home + "/moved/f"));
        // The next job finds the destination anew.
        ASSERT_TRUE(AsNobody([&] {
            return unlink(dest.c_str()) == 0 && rename((home + "/moved").c_str(), dest.c_str()) == 0;
        }));
        KxLongPathHandler::SetJobDestination("");
    }
}

// Nobody, who can write the destination, moves dest/sub away and puts a
// folder of their own there holding their program at the restored name:
// root's owner and mode (setuid) go to neither, whether the library made
// the file (recorded) or the caller did (nobody's file at a first reach).
TEST_F(RestoreAttackTest, AFolderOfAnotherUserPutAtTheNameTakesNothing)
{
    for (bool libraryMadeIt : {true, false}) {
        SCOPED_TRACE(libraryMadeIt ? "the data step the library's" : "the data step the caller's");
        const std::string dest = Folder(libraryMadeIt ? "dest1" : "dest2", 0755, kNobody);
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
        const std::string tool = dest + "/sub/tool";
        if (libraryMadeIt) {
            Restore(tool, dest, "#!/bin/sh\necho restored\n");
        } else {
            ASSERT_EQ(0, mkdir((dest + "/sub").c_str(), 0755));
            zutest::WriteFile(tool, "#!/bin/sh\necho restored\n");
        }
        ASSERT_TRUE(AsNobody([&] {
            if (rename((dest + "/sub").c_str(), (dest + "/sub.old").c_str()) != 0 ||
                mkdir((dest + "/sub").c_str(), 0755) != 0)
                return false;
            int fd = open(tool.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
            return fd >= 0 && write(fd, "#!/bin/sh\nid -u\n", 16) == 16 && close(fd) == 0;
        }));
        ExpectNotMadeRootsSetuid(tool);
        KxLongPathHandler::SetJobDestination("");
    }
}

// Nobody makes dest/secret (0666) first and keeps it open; root restores a
// root 0600 file at that name: through the descriptor kept, nobody reads
// none of the restored bytes.
TEST_F(RestoreAttackTest, AFileAnotherUserKeepsOpenGetsNoneOfTheRestoredBytes)
{
    const std::string dest = Folder("dest", 0777);
    const std::string secret = dest + "/secret";
    int ready[2], go[2], result[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(result));
    pid_t pid = fork();
    if (pid == 0) {
        if (!lptest::BecomeNobody()) _exit(2);
        int fd = open(secret.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0 || write(ready[1], "r", 1) != 1) _exit(3);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(4);
        char seen[256];
        ssize_t n = pread(fd, seen, sizeof seen, 0);
        if (n < 0 || write(result[1], seen, static_cast<size_t>(n)) != n) _exit(5);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    Restore(secret, dest, "ROOT SECRET BYTES");
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    EXPECT_EQ(0, handler->chown_long(secret, 0, 0)) << strerror(errno);
    EXPECT_EQ(0, handler->chmod_long(secret, 0600)) << strerror(errno);
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(result[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("", seen);
    EXPECT_EQ("ROOT SECRET BYTES", zutest::ReadFile(secret));
    const struct stat restored = StatOf(secret);
    EXPECT_EQ(0u, restored.st_uid);
    EXPECT_EQ(0600u, restored.st_mode & 07777);
    for (int fd : {ready[0], ready[1], go[0], go[1], result[0]}) close(fd);
}

// Without truncate a resumed restore goes on only in a file an earlier run
// of the restore left unfinished where no other user could have moved it:
// not a file of root's without the mark, not another user's, and not the
// marked file of another name moved to this one.
TEST_F(RestoreAttackTest, AResumedRestoreTakesOnlyAFileAnEarlierRunLeft)
{
    const std::string dest = Folder("dest");
    const std::string shared = Folder("dest/shared", 0777);
    const std::string own = dest + "/own";
    const std::string plain = File("dest/plain", "root's own");
    const std::string theirs = File("dest/theirs", "theirs", 0666);
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    Restore(own, dest, "first half");
    Restore(shared + "/a", dest, "a's secret bytes");
    Restore(shared + "/big", dest, "big");
    EXPECT_EQ(01600u, StatOf(own).st_mode & 07777);
    // The run is stopped; another begins.
    KxLongPathHandler::ReleaseHandler();
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    int fd = handler->openRestoreFile_long(own, nullptr, false, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(5, write(fd, "FIRST", 5));
    close(fd);
    EXPECT_EQ("FIRST half", zutest::ReadFile(own));
    ASSERT_TRUE(AsNobody([&] { return rename((shared + "/a").c_str(), (shared + "/big").c_str()) == 0; }));
    zutest::CCaptureLog log(-1);
    for (const std::string& refused : {plain, theirs, shared + "/big"}) {
        SCOPED_TRACE(refused);
        const std::string before = zutest::ReadFile(refused);
        errno = 0;
        EXPECT_EQ(-1, handler->openRestoreFile_long(refused, nullptr, false, dest));
        EXPECT_EQ(EPERM, errno);
        EXPECT_EQ(before, zutest::ReadFile(refused));
    }
    EXPECT_TRUE(log.Writer().Contains("is not a file an earlier run of this restore left: no run of the restore left it "
                                      "unfinished. Nothing is restored into it; restore it whole"));
    EXPECT_TRUE(log.Writer().Contains("it belongs to another user"));
    EXPECT_TRUE(log.Writer().Contains("another user could have moved it there"));
    EXPECT_EQ(0u, StatOf(shared + "/big").st_uid);
    // Its mode set, a file is no longer one to go on in.
    EXPECT_EQ(0, handler->chmod_long(own, 0600));
    KxLongPathHandler::EndJob();
    errno = 0;
    EXPECT_EQ(-1, handler->openRestoreFile_long(own, nullptr, false, dest));
    EXPECT_EQ(EPERM, errno);
}

// The names of the files from which the data step replaces one: nobody
// plants the names the process would have used one after another (its pid
// and a count), and a restore killed between making the file and renaming
// it (the rename and the clean-up failed through the seam, then the
// process gone) leaves its temporary for the next restore reaching the
// folder to remove; what is not provably such a leftover stays.
TEST_F(RestoreAttackTest, TheReplacesTemporariesAreUnguessableAndSweptOnceTheirProcessIsGone)
{
    const std::string dest = Folder("dest", 0777);
    const std::string file = File("dest/file", "old");
    ASSERT_TRUE(AsNobody([&] {
        for (int n = 1; n <= 200; ++n) {
            const std::string name = dest + "/.fsscan-restore." + std::to_string(getppid()) + "." + std::to_string(n);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            close(fd);
        }
        return true;
    }));
    Restore(file, dest, "new");
    EXPECT_EQ("new", zutest::ReadFile(file));
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dest)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, 16, ".fsscan-restore.") == 0 && StatOf(entry.path().string()).st_uid == 0)
                found.push_back(name);
        }
        return found;
    };
    EXPECT_TRUE(temporaries().empty());

    // A restore process stopped at the rename.
    pid_t pid = fork();
    if (pid == 0) {
        zutest::CScopedSystemCallFault fault;
        fault.Fail(ESystemCall::Rename, 1, EIO);
        fault.Fail(ESystemCall::Unlink, 1, EIO);
        KxLongPathHandler::ReleaseHandler();
        KxLongPathHandler* own = KxLongPathHandler::GetHandler();
        zutest::CCaptureLog quiet(-1);
        _exit(own != nullptr && own->openRestoreFile_long(file, nullptr, true, dest) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(1u, left.size());
    // What is not the library's leftover at such a name stays: nobody's file,
    // root's file with bytes in it.
    const std::string theirs = dest + "/" + left[0] + "0";
    std::string another = left[0];
    another.back() = another.back() == 'a' ? 'b' : 'a'; // the same process's, another name
    const std::string written = File("dest/" + another, "bytes", 01600);
    ASSERT_TRUE(AsNobody([&] {
        int fd = open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && close(fd) == 0;
    }));
    // The next job, reaching the folder, removes only the leftover.
    KxLongPathHandler::ReleaseHandler();
    Restore(dest + "/another", dest);
    EXPECT_FALSE(std::filesystem::exists(dest + "/" + left[0]));
    EXPECT_TRUE(std::filesystem::exists(theirs));
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_EQ("new", zutest::ReadFile(file));
}

// A name the sweep takes is one the data step makes, byte for byte: what
// another user spells otherwise (a sign, a blank, a leading zero, a pid of
// no process or beyond pid_t, a start time beyond 64 bits, a part more or
// less) is never read as a process that is gone.
TEST(RestoreTemporaryName, OnlyTheMadeSpellingIsReadBack)
{
    const std::string made = RestoreDataStep::TemporaryNameOf(4242, 123456, 0x0123456789abcdefull);
    ASSERT_EQ(".fsscan-restore.4242.123456.0123456789abcdef", made);
    pid_t pid = 0;
    uint64_t start = 0;
    ASSERT_TRUE(RestoreDataStep::ParseTemporary(made.c_str(), pid, start));
    EXPECT_EQ(4242, pid);
    EXPECT_EQ(123456u, start);
    EXPECT_TRUE(RestoreDataStep::ParseTemporary(".fsscan-restore.2147483647.0.0000000000000000", pid, start));
    EXPECT_EQ(2147483647, pid);
    EXPECT_TRUE(RestoreDataStep::ParseTemporary(".fsscan-restore.1.18446744073709551615.ffffffffffffffff", pid, start));
    EXPECT_EQ(UINT64_MAX, start);
    for (const char* name : {".fsscan-restore.-1.123456.0123456789abcdef", ".fsscan-restore.+4242.123456.0123456789abcdef",
                             ".fsscan-restore. 4242.123456.0123456789abcdef", ".fsscan-restore.04242.123456.0123456789abcdef",
                             ".fsscan-restore.0.123456.0123456789abcdef", ".fsscan-restore.4294967297.1.0123456789abcdef",
                             ".fsscan-restore.2147483648.1.0123456789abcdef", ".fsscan-restore.4242.-5.0123456789abcdef",
                             ".fsscan-restore.4242.0123.0123456789abcdef", ".fsscan-restore.4242.18446744073709551616.0123456789abcdef",
                             ".fsscan-restore.4242.123456.0123456789ABCDEF", ".fsscan-restore.4242.123456.0123456789abcde",
                             ".fsscan-restore.4242.123456.0123456789abcdef0", ".fsscan-restore.4242.0123456789abcdef",
                             ".fsscan-restore.4242..0123456789abcdef", "x.fsscan-restore.4242.123456.0123456789abcdef",
                             ".fsscan-restore.4242.123456.0123456789abcdef/"})
        EXPECT_FALSE(RestoreDataStep::ParseTemporary(name, pid, start)) << name;
}

// After the data step wrote dest/sub/f_*, nobody (who can write dest) puts
// a link to a folder of root's 0600 files at dest/sub: the calls that write,
// empty or create leave root's files as they were, with the job's
// destination held or with none (the link is nobody's).
TEST_F(RestoreAttackTest, TheWritingCallsTakeNoLinkBelowTheDestination)
{
    const std::string dest = Folder("dest", 0755, kNobody);
    Folder("victims", 0700);
    const char* names[] = {"f_open", "f_creat", "f_truncate", "f_fopen"};
    for (const char* name : names) File(std::string("victims/") + name, "root's own", 0600);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "the destination held" : "no destination");
        for (const char* name : names) Restore(dest + "/sub/" + name, dest);
        ASSERT_TRUE(AsNobody([&] {
            return rename((dest + "/sub").c_str(), (dest + "/sub.old").c_str()) == 0 &&
                   symlink(At("victims").c_str(), (dest + "/sub").c_str()) == 0;
        }));
        if (!held) KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        zutest::CCaptureLog quiet(-1);
        errno = 0;
        EXPECT_EQ(-1, handler->open_long(dest + "/sub/f_open", O_WRONLY | O_TRUNC));
        EXPECT_EQ(ELOOP, errno);
        errno = 0;
        EXPECT_EQ(-1, handler->creat_long(dest + "/sub/f_creat", 0600));
        EXPECT_EQ(ELOOP, errno);
        errno = 0;
        EXPECT_EQ(-1, handler->truncate_long(dest + "/sub/f_truncate", 0));
        EXPECT_EQ(ELOOP, errno);
        errno = 0;
        FILE* file = handler->fopen_long(dest + "/sub/f_fopen", "w");
        EXPECT_EQ(nullptr, file);
        EXPECT_EQ(ELOOP, errno);
        if (file != nullptr) fclose(file);
        for (const char* name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ("root's own", zutest::ReadFile(At(std::string("victims/") + name)));
            EXPECT_EQ(0600u, StatOf(At(std::string("victims/") + name)).st_mode & 07777);
        }
        ASSERT_TRUE(AsNobody([&] {
            return unlink((dest + "/sub").c_str()) == 0 && rename((dest + "/sub.old").c_str(), (dest + "/sub").c_str()) == 0;
        }));
    }
}

// On ext4 a file made just after another was deleted takes the freed inode
// number: nobody, who can write dest/sub, deletes the restored program and
// puts theirs at its name. The data step holds the file it made open, so
// the new one gets another number; root's owner and setuid mode go to
// neither.
TEST(RestoreAttackOnExt4, AFileInTheFreedInodeOfTheRestoredOneTakesNothing)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_RestoreAttackScenario.FreedInodeReused", options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(DISABLED_RestoreAttackScenario, FreedInodeReused)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    const std::string skip = zutest::MountSmallExt4("/tmp/ext4");
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string dest = "/tmp/ext4/dest";
    const std::string sub = dest + "/sub";
    const std::string tool = sub + "/tool";
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    ASSERT_EQ(0, chmod(sub.c_str(), 0777));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    int fd = handler->openRestoreFile_long(tool, nullptr, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(24, write(fd, "#!/bin/sh\necho restored\n", 24));
    close(fd);
    const ino_t restored = StatOf(tool).st_ino;
    ASSERT_TRUE(AsNobody([&] {
        if (unlink(tool.c_str()) != 0) return false;
        int theirs = open(tool.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
        return theirs >= 0 && write(theirs, "#!/bin/sh\nid -u\n", 16) == 16 && close(theirs) == 0;
    }));
    EXPECT_NE(restored, StatOf(tool).st_ino) << "the restored file was not held open";
    zutest::CCaptureLog log(-1);
    errno = 0;
    EXPECT_EQ(-1, handler->chown_long(tool, 0, 0));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains("[" + tool + "] is not the file this restore made: nothing is applied"));
    ExpectNotMadeRootsSetuid(tool);
    KxLongPathHandler::SetJobDestination("");
    KxLongPathHandler::ReleaseHandler();
    EXPECT_EQ(0, umount2("/tmp/ext4", MNT_DETACH));
}

} // namespace
