// The restore job's one destination and the items its steps reach by
// identity.
#include "LongPathTesting.h"

#include "filemeta/RestoreDataStep.h"
#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreMetadataStep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <utime.h>

namespace {

using lptest::kNobody;
using lptest::SameFile;

class RestoreJobTest : public lptest::RestoreTreeTest {};

// The destination below a linked folder: the link is followed only where
// no other user could have made it.
TEST_F(RestoreJobTest, TheDestinationIsReachedByTheRuleOfTrustedLinks)
{
    struct SCase {
        const char* name;
        unsigned linkOwner;
        mode_t folderMode;
        unsigned folderOwner;
        int error;
        const char* why;
    };
    const SCase cases[] = {
        {"root's link in root's folder", 0, 0755, 0, 0, ""},
        {"nobody's link", kNobody, 0755, 0, ELOOP, "is a link of user 65534"},
        {"root's link in nobody's folder", 0, 0755, kNobody, ELOOP, "a folder of user 65534"},
        {"root's link in a folder nobody may write", 0, 0777, 0, ELOOP, "with mode 0777"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = Folder(std::to_string(&c - cases));
        Folder(std::to_string(&c - cases) + "/var");
        Folder(std::to_string(&c - cases) + "/var/home");
        const std::string top = Folder(std::to_string(&c - cases) + "/top", c.folderMode, c.folderOwner);
        ASSERT_EQ(0, symlink((base + "/var/home").c_str(), (top + "/home").c_str()));
        if (c.linkOwner != 0) ASSERT_EQ(0, lchown((top + "/home").c_str(), c.linkOwner, c.linkOwner));
        const std::string dest = top + "/home/u/restore";
        zutest::CCaptureLog log(-1);
        std::map<std::string, bool> created;
        errno = 0;
        const int result = KxLongPathHandler::SetJobDestination(dest, &created);
        if (c.error == 0) {
            EXPECT_EQ(0, result) << strerror(errno);
            EXPECT_EQ((std::map<std::string, bool>{{top + "/home/u", true}, {dest, true}}), created);
            EXPECT_EQ(0700u, lptest::StatOf(base + "/var/home/u/restore").st_mode & 07777);
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(c.error, errno);
            EXPECT_TRUE(created.empty());
            EXPECT_FALSE(std::filesystem::exists(base + "/var/home/u"));
            EXPECT_TRUE(log.Writer().Contains("A link stands at [" + top + "/home] on the way to [" + dest + "]"));
            EXPECT_TRUE(log.Writer().Contains(c.why));
        }
        KxLongPathHandler::SetJobDestination("");
    }
}

// Named once, the destination is held: a folder put at its name afterwards
// serves no step that names no destination. Named again, by any call, the
// name is walked afresh and the job goes on only while it leads to the
// folder held. The job ends with the handler.
TEST_F(RestoreJobTest, TheHeldDestinationServesEveryStepOfItsJob)
{
    const std::string dest = Folder("dest");
    File("dest/f", "restored");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest + "/")); // the same folder: the same job
    ASSERT_EQ(0, rename(dest.c_str(), At("moved").c_str()));
    Folder("dest");
    File("dest/f", "planted");
    bool byPath = true;
    int fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", "", byPath);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_FALSE(byPath);
    EXPECT_TRUE(SameFile(fd, At("moved/f")));
    close(fd);
    // Named again: the name now leads to another folder, another job's,
    // which every later step takes.
    for (const std::string& named : {dest, dest + "/", std::string()}) {
        SCOPED_TRACE("named [" + named + "]");
        fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", named, byPath);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_TRUE(SameFile(fd, dest + "/f"));
        close(fd);
    }
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", "", byPath);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SameFile(fd, dest + "/f"));
    close(fd);

    // The job ends with the handler: the next names its destination afresh.
    ASSERT_EQ(0, rename(dest.c_str(), At("moved2").c_str()));
    Folder("dest");
    File("dest/f", "third");
    KxLongPathHandler::ReleaseHandler();
    ASSERT_NE(nullptr, KxLongPathHandler::GetHandler());
    fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", dest, byPath);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SameFile(fd, dest + "/f"));
    close(fd);

    const std::string other = Folder("other");
    File("other/f", "x");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(other));
    fd = KxLongPathHandler::OpenRestoredItem(dest + "/f", "", byPath); // outside: from "/"
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SameFile(fd, dest + "/f"));
    close(fd);
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::SetJobDestination("relative/dest"));
    EXPECT_EQ(EINVAL, errno);
}

// Each kind of item as the steps reach it, never through a link.
TEST_F(RestoreJobTest, AnItemIsOpenedByItsKindAndNeverThroughALink)
{
    const std::string dest = Folder("dest");
    Folder("dest/d");
    File("dest/d/file", "x");
    Folder("dest/d/folder");
    ASSERT_EQ(0, mkfifo(At("dest/d/fifo").c_str(), 0600));
    const std::string outside = File("outside", "x");
    ASSERT_EQ(0, symlink(outside.c_str(), At("dest/d/link").c_str()));
    ASSERT_EQ(0, symlink(At("dest/d").c_str(), At("dest/up").c_str()));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    struct SCase {
        const char* name;
        bool byPath;
        mode_t type;
    };
    const SCase cases[] = {
        {"d/file", false, S_IFREG}, {"d/folder", false, S_IFDIR}, {"d/fifo", true, S_IFIFO},
        {"d/link", true, S_IFLNK},  {"d/folder/", false, S_IFDIR},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool byPath = !c.byPath;
        int fd = KxLongPathHandler::OpenRestoredItem(dest + "/" + c.name, "", byPath);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(c.byPath, byPath);
        struct stat status;
        ASSERT_EQ(0, fstat(fd, &status));
        EXPECT_EQ(c.type, status.st_mode & S_IFMT);
        EXPECT_EQ(c.byPath ? O_PATH : O_RDONLY, fcntl(fd, F_GETFL) & (O_PATH | O_ACCMODE));
        EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD));
        close(fd);
        // The times step opens a folder without looking first; every other
        // kind is still reached as above, a FIFO never waited on.
        const struct utimbuf times = {1000, 2000};
        const int answer = KxLongPathHandler::SetRestoredTimes(dest + "/" + c.name, &times);
        struct stat after;
        ASSERT_EQ(0, lstat((dest + "/" + c.name).c_str(), &after));
        if (c.type == S_IFLNK) {
            EXPECT_EQ(-1, answer);
            EXPECT_EQ(ELOOP, errno);
            EXPECT_NE(2000, after.st_mtime);
        } else {
            EXPECT_EQ(0, answer) << strerror(errno);
            EXPECT_EQ(2000, after.st_mtime);
        }
    }
    struct stat target;
    ASSERT_EQ(0, stat(outside.c_str(), &target));
    EXPECT_NE(2000, target.st_mtime);
    zutest::CCaptureLog log(-1);
    bool byPath = false;
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::OpenRestoredItem(dest + "/up/file", "", byPath));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_TRUE(log.Writer().Contains("A link stands at [" + dest + "/up]"));
    for (const std::string& bad : {std::string("dest/d/file"), dest + "/d/..", dest + "/d/."}) {
        SCOPED_TRACE(bad);
        errno = 0;
        EXPECT_EQ(-1, KxLongPathHandler::OpenRestoredItem(bad, "", byPath));
        EXPECT_EQ(EINVAL, errno);
    }
}

// What the data step made is known at its name: another file there later
// is refused; reaching an item records nothing. A new job knows none of the
// items of the last.
TEST_F(RestoreJobTest, AnotherFileAtTheNameIsRefused)
{
    const std::string dest = Folder("dest");
    const std::string file = dest + "/file";
    const std::string theirs = File("dest/theirs", "theirs");
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    int fd = KxLongPathHandler::GetHandler()->openRestoreFile_long(file, nullptr, true);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, rename(file.c_str(), At("away").c_str()));
    File("dest/file", "planted");
    zutest::CCaptureLog log(-1);
    bool byPath = false;
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::OpenRestoredItem(file, "", byPath));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains("[" + file + "] is not the file this restore made: nothing is applied"));

    fd = KxLongPathHandler::OpenRestoredItem(theirs, "", byPath);
    ASSERT_GE(fd, 0);
    close(fd);

    // A new job forgets what the last one recorded.
    KxLongPathHandler::EndJob();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    fd = KxLongPathHandler::OpenRestoredItem(file, "", byPath);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

// A later job to the same destination name: the first job's folder moved
// aside, or deleted, and a new one made at the name; the later job writes
// into what the name leads to now, and none of the first job's records
// bears on a file its user saved anew.
TEST_F(RestoreJobTest, ALaterJobToTheSameNameActsOnWhatTheNameLeadsTo)
{
    const std::string dest = At("restore");
    Restore(dest + "/a", dest);
    Restore(dest + "/c", dest);
    KxLongPathHandler::ReleaseHandler();
    ASSERT_EQ(0, rename(dest.c_str(), At("restore.1").c_str()));
    Folder("restore");
    Restore(dest + "/b", dest);
    EXPECT_TRUE(std::filesystem::exists(dest + "/b"));
    EXPECT_FALSE(std::filesystem::exists(At("restore.1/b")));

    KxLongPathHandler::ReleaseHandler();
    std::filesystem::remove_all(dest);
    Folder("restore");
    Restore(dest + "/b2", dest);
    EXPECT_TRUE(std::filesystem::exists(dest + "/b2"));

    // Without a release: the same name named again leads to another folder,
    // named by SetJobDestination or by the data step's argument alone.
    for (bool set : {true, false}) {
        SCOPED_TRACE(set ? "named by SetJobDestination" : "named by the data step alone");
        const std::string aside = At(set ? "restore.2" : "restore.3");
        ASSERT_EQ(0, rename(dest.c_str(), aside.c_str()));
        Folder("restore");
        if (set) ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
        const std::string name = set ? "/b3" : "/b4";
        Restore(dest + name, dest);
        EXPECT_TRUE(std::filesystem::exists(dest + name));
        EXPECT_FALSE(std::filesystem::exists(aside + name));
        // The owner step of the file made takes the new job's record.
        EXPECT_EQ(0, KxLongPathHandler::GetHandler()->chown_long(dest + name, 4321, 4321)) << strerror(errno);
        EXPECT_EQ(4321u, lptest::StatOf(dest + name).st_uid);
    }
    // Between two files of one folder below it, whose folder the first kept
    // for the next.
    {
        Restore(dest + "/d/e1", dest);
        const std::string aside = At("restore.4");
        ASSERT_EQ(0, rename(dest.c_str(), aside.c_str()));
        Folder("restore");
        Restore(dest + "/d/e2", dest);
        EXPECT_TRUE(std::filesystem::exists(dest + "/d/e2"));
        EXPECT_FALSE(std::filesystem::exists(aside + "/d/e2"));
        EXPECT_EQ(0, KxLongPathHandler::GetHandler()->chown_long(dest + "/d/e2", 4321, 4321)) << strerror(errno);
        EXPECT_EQ(4321u, lptest::StatOf(dest + "/d/e2").st_uid);
    }

    // The user saves dest/c anew (their own file now); the next job's steps
    // take it as theirs.
    const std::string c = File("restore/c", "saved anew", 0600);
    ASSERT_EQ(0, chown(c.c_str(), kNobody, kNobody));
    KxLongPathHandler::ReleaseHandler();
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    EXPECT_EQ(0, KxLongPathHandler::GetHandler()->chmod_long(c, 0644)) << strerror(errno);
    EXPECT_EQ(0644u, lptest::StatOf(c).st_mode & 07777);
    struct utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(c, &times)) << strerror(errno);
}

// Jobs of a destination and of another inside it: a step that names none
// takes the job of the deepest destination that holds its path, the one
// whose data step made the file there; ending one job leaves the other.
TEST_F(RestoreJobTest, AStepTakesTheJobOfTheDeepestDestinationThatHoldsItsPath)
{
    const std::string outer = Folder("outer");
    Folder("outer/shared", 0777);
    const std::string inner = Folder("outer/shared/inner");
    Folder("outer/shared/inner/shared", 0777);
    const std::string files[] = {outer + "/shared/f", inner + "/shared/g"};
    Restore(files[0], outer);
    Restore(files[1], inner);
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(0, handler->chown_long(file, 4321, 4321)) << strerror(errno);
        EXPECT_EQ(4321u, lptest::StatOf(file).st_uid);
    }
    // The outer job ended: the inner one still holds its file.
    KxLongPathHandler::EndJob(outer);
    EXPECT_EQ(0, handler->chmod_long(files[1], 0640)) << strerror(errno);
    EXPECT_EQ(0640u, lptest::StatOf(files[1]).st_mode & 07777);
    zutest::CCaptureLog quiet(-1);
    errno = 0;
    EXPECT_EQ(-1, handler->chown_long(files[0], 0, 0));
    EXPECT_EQ(EPERM, errno);
}

// A job judges by the effective user that began it (root's and its items
// are trusted): a step under another begins a job of its own. A child of
// a root restore that runs as nobody writes nobody's own file in nobody's
// own folder, which a job of root's would take for another user's. (The
// handler is bound to the process that made it: a child takes its steps
// through the doors the handler's calls take.)
TEST_F(RestoreJobTest, AChildRunningAsAnotherUserTakesAJobOfItsOwn)
{
    const std::string dest = Folder("dest");
    Folder("dest/mine", 0755, kNobody);
    const std::string notes = File("dest/mine/notes", "old");
    ASSERT_EQ(0, chown(notes.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    Restore(dest + "/root-file", dest);
    std::shared_ptr<CRestoreJob> roots = CRestoreJob::Current(notes);
    EXPECT_TRUE(lptest::AsNobody([&] {
        zutest::CCaptureLog quiet(-1);
        const int fd = RestoreDataStep::OpenForCall(*CRestoreJob::Current(notes), notes, O_WRONLY | O_TRUNC, 0);
        const bool written = fd >= 0 && write(fd, "new", 3) == 3;
        if (fd >= 0) close(fd);
        std::shared_ptr<CRestoreJob> own = CRestoreJob::Current(notes);
        return written && own != roots && own->Destination() == dest && own->IsServiceUser(kNobody);
    }));
    EXPECT_EQ("new", zutest::ReadFile(notes));
    EXPECT_FALSE(roots->IsServiceUser(kNobody)) << "root's job judges nobody's items as another user's";
}

// The other way: a process that began its job as nobody (seteuid) and
// acts as root again is served by a job of root's, which does not take
// nobody's folder for one that only the service user could have changed:
// another user's file there is not given to root.
TEST_F(RestoreJobTest, AProcessBackAsRootLeavesTheJobItBeganAsNobody)
{
    const std::string dest = Folder("dest");
    Folder("dest/pub", 0755, kNobody);
    const std::string theirs = File("dest/pub/theirs", "alice's");
    ASSERT_EQ(0, chown(theirs.c_str(), 4242, 4242));
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        zutest::CCaptureLog quiet(-1);
        if (seteuid(kNobody) != 0 || KxLongPathHandler::SetJobDestination(dest) != 0 ||
            !CRestoreJob::Current(theirs)->IsServiceUser(kNobody) || seteuid(0) != 0)
            _exit(2);
        errno = 0;
        const bool refused = RestoreMetadataStep::Chown(theirs, 0, 0) == -1 && errno == EPERM;
        _exit(refused && !CRestoreJob::Current(theirs)->IsServiceUser(kNobody) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(4242u, lptest::StatOf(theirs).st_uid);
}

} // namespace

namespace {

// A restore that does a folder's data first and its files' metadata after,
// with more files than any window of recent ones: in a folder every user
// may write (nobody replaces one file meanwhile, which alone is refused),
// and in root's 0700 folders the job made below nobody's own destination
// (where a file the caller wrote itself lies where only root could put it).
// Every other item gets its owner and mode.
TEST_F(RestoreJobTest, ADataFirstOrderKeepsEveryItemsMetadata)
{
    constexpr int kFiles = 40;
    struct SCase {
        const char* name;
        unsigned destinationOwner;
        const char* folder; // below the destination
    };
    const SCase cases[] = {
        {"a folder every user may write", 0, "shared"},
        {"root's 0700 folders made below nobody's destination", kNobody, "made/deeper"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = Folder(std::to_string(&c - cases), 0755, c.destinationOwner);
        if (c.destinationOwner == 0) Folder(std::to_string(&c - cases) + "/shared", 0777);
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        const std::string folder = dest + "/" + c.folder;
        for (int i = 0; i < kFiles; ++i) Restore(folder + "/f" + std::to_string(i), dest);
        const std::string planted = folder + "/f3";
        if (c.destinationOwner == 0) {
            ASSERT_TRUE(lptest::AsNobody([&] {
                return unlink(planted.c_str()) == 0 && close(open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
            }));
        } else {
            EXPECT_EQ(0700u, lptest::StatOf(folder).st_mode & 07777);
            zutest::WriteFile(folder + "/written", "the caller's own");
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = folder + "/f" + std::to_string(i);
            SCOPED_TRACE(file);
            const bool theirs = c.destinationOwner == 0 && file == planted;
            zutest::CCaptureLog quiet(-1);
            EXPECT_EQ(theirs ? -1 : 0, handler->chown_long(file, 4321, 4321)) << strerror(errno);
            EXPECT_EQ(theirs ? -1 : 0, handler->chmod_long(file, 0640)) << strerror(errno);
            const struct stat status = lptest::StatOf(file);
            EXPECT_EQ(theirs ? kNobody : 4321u, status.st_uid);
            EXPECT_EQ(theirs ? 0600u : 0640u, status.st_mode & 07777);
        }
        if (c.destinationOwner != 0) {
            EXPECT_EQ(0, handler->chown_long(folder + "/written", 4321, 4321)) << strerror(errno);
            EXPECT_EQ(4321u, lptest::StatOf(folder + "/written").st_uid);
        }
        KxLongPathHandler::EndJob(dest);
    }
}

} // namespace

namespace {

// The job's record of a file at a path answers for the identity found there
// by its print: any field of the identity another makes it another file;
// one that cannot tell reuse (no generation, no birth time) is not taken
// for the job's unless held. A record lasts until another at the path.
TEST_F(RestoreJobTest, AFileIsTheJobsOnlyWhereItsIdentityPrintsAsTheOneRecorded)
{
    const std::string dest = Folder("dest");
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Serving(dest, "", CRestoreJob::EMissing::kLeave, nullptr);
    ASSERT_TRUE(job);
    FXFileIdentity made;
    made.device = 2049;
    made.inode = 123456789012ull;
    made.generation = 0xdeadbeef;
    made.generationKept = true;
    made.born = true;
    made.bornSeconds = 1700000000;
    made.bornNanoseconds = 5;
    using EStanding = CRestoreJob::EStanding;
    struct SCase {
        const char* name;
        void (*change)(FXFileIdentity&);
        EStanding standing;
    };
    const SCase cases[] = {
        {"the same file", [](FXFileIdentity&) {}, EStanding::kJobs},
        {"another device", [](FXFileIdentity& i) { ++i.device; }, EStanding::kAnotherStands},
        {"another inode", [](FXFileIdentity& i) { i.inode ^= 1ull << 40; }, EStanding::kAnotherStands},
        {"another generation", [](FXFileIdentity& i) { ++i.generation; }, EStanding::kAnotherStands},
        {"born a nanosecond later", [](FXFileIdentity& i) { ++i.bornNanoseconds; }, EStanding::kAnotherStands},
        {"no birth time read", [](FXFileIdentity& i) { i.born = false; }, EStanding::kAnotherStands},
    };
    for (int i = 0; i < 1000; ++i) job->Record(dest + "/d/f" + std::to_string(i), made, CRestoreJob::kMade);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        FXFileIdentity found = made;
        c.change(found);
        EXPECT_EQ(c.standing, job->Look(dest + "/d/f7", found));
    }
    EXPECT_EQ(static_cast<unsigned>(CRestoreJob::kMade), job->HowKnown(dest + "/d/f999"));
    EXPECT_EQ(EStanding::kUnknown, job->Look(dest + "/d/f1000", made));
    EXPECT_EQ(0u, job->HowKnown(dest + "/d/f1000"));
    // Recorded again at the path: the newer file alone.
    FXFileIdentity again = made;
    ++again.inode;
    job->Record(dest + "/d/f7", again, CRestoreJob::kWritten);
    EXPECT_EQ(EStanding::kAnotherStands, job->Look(dest + "/d/f7", made));
    EXPECT_EQ(EStanding::kJobs, job->Look(dest + "/d/f7", again));
    EXPECT_EQ(static_cast<unsigned>(CRestoreJob::kWritten), job->HowKnown(dest + "/d/f7"));
    // A file system that keeps neither a generation nor a birth time.
    FXFileIdentity untold = made;
    untold.generation = 0;
    untold.generationKept = false;
    untold.born = false;
    job->Record(dest + "/d/untold", untold, CRestoreJob::kMade);
    EXPECT_EQ(EStanding::kUnknown, job->Look(dest + "/d/untold", untold));
    ++untold.inode;
    EXPECT_EQ(EStanding::kAnotherStands, job->Look(dest + "/d/untold", untold));
    // A folder made at a file's name takes its place.
    job->RecordFolder(dest + "/d/f8", made, CRestoreJob::kMade);
    EXPECT_EQ(1001u, job->RecordedItems());
    KxLongPathHandler::EndJob(dest);
}

// Draws of a fixed sequence (xorshift64), so that a failure is met again.
class CDraws {
public:
    explicit CDraws(uint64_t seed) : m_state(seed) {}
    uint64_t operator()()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    uint64_t m_state;
};

// The file records' tables against a map, through puts, replacements and
// erasures of paths crowded into one part (one top byte of the hash), so
// that probes wrap around and erasures shift what follows.
TEST(RestoreFileRecords, TheTablesAnswerAsAMap)
{
    CFileRecords records;
    std::map<uint64_t, uint64_t> expected;
    CDraws next(88172645463325252ull);
    // 3,000 hashes, most of them in part 7, a few elsewhere.
    const auto hashOf = [](uint64_t pick) {
        return (pick < 2800 ? uint64_t{7} << 56 : (pick % 256) << 56) | (pick * 0x9e3779b97f4a7c15ull >> 8);
    };
    for (int op = 0; op < 60000; ++op) {
        const uint64_t hash = hashOf(next() % 3000);
        const uint64_t tag = next() & ((uint64_t{1} << 48) - 1);
        if (next() % 3 == 0) {
            records.Erase(hash);
            expected.erase(hash);
        } else {
            records.Put(hash, tag);
            expected[hash] = tag;
        }
    }
    EXPECT_EQ(expected.size(), records.Size());
    for (uint64_t pick = 0; pick < 3000; ++pick) {
        const uint64_t hash = hashOf(pick);
        const SFileRecord* found = records.Find(hash);
        auto want = expected.find(hash);
        ASSERT_EQ(want != expected.end(), found != nullptr) << pick;
        if (found != nullptr) EXPECT_EQ(want->second, found->Tag()) << pick;
    }
    // Twelve bytes a file, the tables at least 83 hundredths full.
    EXPECT_EQ(12u, sizeof(SFileRecord));
    EXPECT_LE(records.Bytes(), records.Size() * 12 * 100 / 80 + 256 * 8 * 12);
}

// The held files' index against a map, its keys crowded onto a few homes so
// that runs wrap around the end and erasures shift what follows; an erasure
// for another file than the one the key leads to leaves it.
TEST(RestoreFileRecords, TheHeldIndexAnswersAsAMap)
{
    struct SCrowded {
        uint64_t operator()(uint64_t key) const { return key % 5 == 0 ? ~uint64_t{0} : key % 3; }
    };
    std::list<SHeldFile> files(4);
    std::vector<std::list<SHeldFile>::iterator> each;
    for (auto file = files.begin(); file != files.end(); ++file) each.push_back(file);
    CHeldIndex<uint64_t, SCrowded> index;
    std::map<uint64_t, std::list<SHeldFile>::iterator> expected;
    CDraws next(2463534242ull);
    for (int op = 0; op < 40000; ++op) {
        const uint64_t key = next() % 300;
        const auto file = each[next() % each.size()];
        if (next() % 3 == 0) {
            index.Erase(key, file);
            auto found = expected.find(key);
            if (found != expected.end() && found->second == file) expected.erase(found);
        } else {
            index.Put(key, file);
            expected[key] = file;
        }
        if (op % 1000 != 999) continue;
        for (uint64_t k = 0; k < 300; ++k) {
            auto want = expected.find(k);
            const std::list<SHeldFile>::iterator* found = index.Find(k);
            ASSERT_EQ(want != expected.end(), found != nullptr) << k;
            if (found != nullptr) EXPECT_TRUE(want->second == *found) << k;
        }
    }
}

} // namespace
