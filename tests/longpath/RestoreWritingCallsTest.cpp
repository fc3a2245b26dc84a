// The calls that write, create or empty a file (open_long, creat_long,
// truncate_long, fopen_long) and the caller's own files (RecordWrittenFile):
// nobody, who can rename inside dest/shared (0777), puts another file at the
// name between two calls. Each victim is judged by its inode, held open
// from before the move: owner, mode, size and bytes.
#include "LongPathTesting.h"

#include "filemeta/Unix/KxFsACL.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

// A file's inode, held open so that what a call did to it is seen wherever
// its names went.
class CHeldInode {
public:
    explicit CHeldInode(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0) << path << ": " << strerror(errno);
    }
    ~CHeldInode()
    {
        if (m_fd >= 0) close(m_fd);
    }
    CHeldInode(const CHeldInode&) = delete;
    CHeldInode& operator=(const CHeldInode&) = delete;

    void ExpectKept(unsigned uid, unsigned mode, const std::string& bytes) const
    {
        struct stat status = {};
        ASSERT_EQ(0, fstat(m_fd, &status));
        EXPECT_EQ(uid, status.st_uid);
        EXPECT_EQ(mode, status.st_mode & 07777);
        EXPECT_EQ(static_cast<off_t>(bytes.size()), status.st_size);
        std::string found(bytes.size() + 16, '\0');
        const ssize_t n = pread(m_fd, &found[0], found.size(), 0);
        found.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(bytes, found);
    }
    bool Is(const std::string& path) const { return lptest::SameFile(m_fd, path); }

private:
    int m_fd;
};

class RestoreWritingCallsTest : public lptest::SharedDestinationTest {
protected:
    // A file restored by the job: data, owner root, mode.
    std::string RestoreRoots(const std::string& name, const std::string& content, unsigned mode)
    {
        const std::string path = m_shared + "/" + name;
        Restore(path, m_dest, content);
        EXPECT_EQ(0, m_handler->chown_long(path, 0, 0)) << strerror(errno);
        EXPECT_EQ(0, m_handler->chmod_long(path, mode)) << strerror(errno);
        return path;
    }
    // Writes content through fd, or through file when fd is -1, and closes it.
    static void WriteAndClose(int fd, FILE* file, const std::string& content)
    {
        if (file != nullptr) {
            EXPECT_EQ(content.size(), fwrite(content.data(), 1, content.size(), file));
            EXPECT_EQ(0, fclose(file));
            return;
        }
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
};

// The library restores root's setuid tool; nobody moves it to the name of
// their own program to come, which the caller makes with creat_long and
// writes: the program is a new file of the job's, which takes nobody's owner
// and mode; the tool keeps its bytes.
TEST_F(RestoreWritingCallsTest, ARootSetuidToolAtTheNameDoesNotTakeAnotherUsersProgram)
{
    const std::string tool = RestoreRoots("tool", "ROOT TOOL", 04755);
    const CHeldInode held(tool);
    Move("tool", "notes");
    const std::string notes = m_shared + "/notes";
    WriteAndClose(m_handler->creat_long(notes, 0644), nullptr, "#!/bin/sh\nid -u\n");
    EXPECT_EQ(0, m_handler->chown_long(notes, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(notes, 0755)) << strerror(errno);

    held.ExpectKept(0, 04755, "ROOT TOOL");
    EXPECT_FALSE(held.Is(notes));
    const struct stat program = StatOf(notes);
    EXPECT_EQ(kNobody, program.st_uid);
    EXPECT_EQ(0755u, program.st_mode & 07777);
    EXPECT_EQ("#!/bin/sh\nid -u\n", zutest::ReadFile(notes));
}

// Root's 0600 secret put at the name a writing call names: one the job
// restored, or one of root's it never saw. A truncating call replaces it
// by a new file of the job's; a call that would write into it or empty it
// as it stands is refused.
TEST_F(RestoreWritingCallsTest, ASecretAtTheNameIsReplacedOrRefusedNeverWritten)
{
    struct SCall {
        const char* name;
        bool replaces;
        // The call: a descriptor, or a stream, or truncate_long's answer
        // (given as fd) with no stream.
        std::function<int(KxLongPathHandler&, const std::string&, FILE*&)> call;
    };
    const SCall calls[] = {
        {"open_long(O_WRONLY|O_TRUNC)", true,
         [](KxLongPathHandler& h, const std::string& p, FILE*&) { return h.open_long(p, O_WRONLY | O_TRUNC); }},
        {"open_long(O_RDWR|O_CREAT|O_TRUNC, 0600)", true,
         [](KxLongPathHandler& h, const std::string& p, FILE*&) { return h.open_long(p, O_RDWR | O_CREAT | O_TRUNC, 0600); }},
        {"creat_long(0600)", true, [](KxLongPathHandler& h, const std::string& p, FILE*&) { return h.creat_long(p, 0600); }},
        {"fopen_long(\"w\")", true,
         [](KxLongPathHandler& h, const std::string& p, FILE*& f) { return (f = h.fopen_long(p, "w")) ? 0 : -1; }},
        {"fopen_long(\"a\")", false,
         [](KxLongPathHandler& h, const std::string& p, FILE*& f) { return (f = h.fopen_long(p, "a")) ? 0 : -1; }},
        {"fopen_long(\"r+\")", false,
         [](KxLongPathHandler& h, const std::string& p, FILE*& f) { return (f = h.fopen_long(p, "r+")) ? 0 : -1; }},
        {"open_long(O_WRONLY|O_APPEND|O_CREAT, 0600)", false,
         [](KxLongPathHandler& h, const std::string& p, FILE*&) {
             return h.open_long(p, O_WRONLY | O_APPEND | O_CREAT, 0600);
         }},
        {"truncate_long(0)", false, [](KxLongPathHandler& h, const std::string& p, FILE*&) { return h.truncate_long(p, 0); }},
    };
    int n = 0;
    for (bool restored : {true, false}) {
        for (const SCall& c : calls) {
            SCOPED_TRACE(std::string(c.name) + (restored ? ", the job's secret" : ", root's secret the job never saw"));
            const std::string secret = "secret" + std::to_string(n), name = "name" + std::to_string(n++);
            if (restored)
                RestoreRoots(secret, "ROOT SECRET", 0600);
            else
                File("dest/shared/" + secret, "ROOT SECRET", 0600);
            const CHeldInode held(m_shared + "/" + secret);
            Move(secret, name);
            const std::string path = m_shared + "/" + name;
            zutest::CCaptureLog log(-1);
            FILE* file = nullptr;
            errno = 0;
            const int fd = c.call(*m_handler, path, file);
            if (c.replaces) {
                WriteAndClose(fd, file, "the caller's");
                EXPECT_FALSE(held.Is(path));
                EXPECT_EQ("the caller's", zutest::ReadFile(path));
                EXPECT_EQ(0u, StatOf(path).st_uid);
                EXPECT_EQ(0u, StatOf(path).st_mode & 077);
            } else {
                EXPECT_EQ(-1, fd);
                EXPECT_EQ(nullptr, file);
                EXPECT_EQ(EPERM, errno);
                if (file != nullptr) fclose(file);
                EXPECT_TRUE(log.Writer().Contains("The data of [" + path + "] is refused: " +
                                                  (restored ? "it is the item this restore made at [" + m_shared + "/" +
                                                                  secret + "]"
                                                            : "it is not the file this restore made at this name, and "
                                                              "another user could have moved it there")));
                EXPECT_TRUE(held.Is(path));
            }
            held.ExpectKept(0, 0600, "ROOT SECRET");
        }
    }
}

// What the writing calls take as it stands: the job's own file at its name,
// and a file of one name where no other user could have moved it. A file
// with another name, or one in a sticky folder others can write (a file of
// root's can be moved into one from any folder its mover can write), is
// refused; a truncating call replaces it, and its other name keeps its
// bytes. A file the calls make carries the owner's bits of the caller's
// mode alone: the rest is the mode step's to grant.
TEST_F(RestoreWritingCallsTest, TheCallsWriteIntoTheJobsOwnFileAndOneNoOtherUserCouldHaveMoved)
{
    const std::string own = m_shared + "/own";
    WriteAndClose(m_handler->creat_long(own, 0640), nullptr, "abc");
    WriteAndClose(-1, m_handler->fopen_long(own, "a"), "de");
    EXPECT_EQ(0, m_handler->truncate_long(own, 4)) << strerror(errno);
    WriteAndClose(m_handler->open_long(own, O_RDWR | O_APPEND), nullptr, "!");
    EXPECT_EQ("abcd!", zutest::ReadFile(own));
    EXPECT_EQ(0600u, StatOf(own).st_mode & 07777);
    const std::string made = m_shared + "/made";
    WriteAndClose(m_handler->open_long(made, O_WRONLY | O_CREAT | O_EXCL, 06755), nullptr, "#!/bin/sh\n");
    EXPECT_EQ(0700u, StatOf(made).st_mode & 07777);
    errno = 0;
    EXPECT_EQ(-1, m_handler->open_long(made, O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(EEXIST, errno);

    Folder("etc", 0755);
    Folder("dest/sticky", 01777);
    struct SFound {
        const char* name;
        std::string path;
        bool taken;
    };
    const SFound found[] = {
        {"root's file in root's folder", File("dest/conf", "ROOT CONF", 0600), true},
        {"root's file in a folder others can write", File("dest/shared/conf", "ROOT CONF", 0600), false},
        {"root's file in a sticky folder others can write", File("dest/sticky/conf", "ROOT CONF", 0600), false},
        {"a second name of root's file outside the destination", m_dest + "/second", false},
    };
    ASSERT_EQ(0, link(File("etc/conf", "ROOT CONF", 0600).c_str(), found[3].path.c_str()));
    for (const SFound& f : found) {
        SCOPED_TRACE(f.name);
        const CHeldInode held(f.path);
        zutest::CCaptureLog log(-1);
        errno = 0;
        FILE* appended = m_handler->fopen_long(f.path, "a");
        EXPECT_EQ(f.taken, appended != nullptr) << strerror(errno);
        errno = 0;
        EXPECT_EQ(f.taken ? 0 : -1, m_handler->truncate_long(f.path, 4)) << strerror(errno);
        if (!f.taken) {
            EXPECT_EQ(EPERM, errno);
            held.ExpectKept(0, 0600, "ROOT CONF");
            WriteAndClose(m_handler->open_long(f.path, O_WRONLY | O_TRUNC), nullptr, "new");
            EXPECT_FALSE(held.Is(f.path));
            EXPECT_EQ("new", zutest::ReadFile(f.path));
        } else {
            WriteAndClose(-1, appended, "+");
            held.ExpectKept(0, 0600, "ROOT+");
        }
    }
    EXPECT_EQ("ROOT CONF", zutest::ReadFile(At("etc/conf")));
}

// A file the writing calls make is open to no one but its owner until the
// mode step: nobody, opening it right after the call (in root's folder,
// where the caller's mode would let them), would read the bytes root writes
// later through the descriptor they hold.
TEST_F(RestoreWritingCallsTest, AFileTheCallsMakeIsOwnerOnlyUntilTheModeStep)
{
    const struct SCall {
        const char* name;
        std::function<int(KxLongPathHandler&, const std::string&)> call;
    } calls[] = {
        {"creat_long", [](KxLongPathHandler& h, const std::string& p) { return h.creat_long(p, 0644); }},
        {"open_long(O_CREAT)",
         [](KxLongPathHandler& h, const std::string& p) { return h.open_long(p, O_WRONLY | O_CREAT, 0644); }},
        {"open_long(O_CREAT|O_TRUNC)",
         [](KxLongPathHandler& h, const std::string& p) { return h.open_long(p, O_RDWR | O_CREAT | O_TRUNC, 0644); }},
    };
    for (const SCall& c : calls) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dest + "/" + std::to_string(&c - calls);
        const int fd = c.call(*m_handler, path);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(0u, StatOf(path).st_mode & 077);
        EXPECT_FALSE(AsNobody([&] { return open(path.c_str(), O_RDONLY) >= 0; })) << "a descriptor for later bytes";
        WriteAndClose(fd, nullptr, "ROOT ONLY");
        EXPECT_EQ(0, m_handler->chmod_long(path, 0644)) << strerror(errno);
        EXPECT_TRUE(AsNobody([&] { return open(path.c_str(), O_RDONLY) >= 0; })) << "the mode step grants it";
    }
}

// A FIFO nobody puts at the name is refused before it is opened: no call
// waits for a reader (run in a child that an alarm ends, should one wait).
TEST_F(RestoreWritingCallsTest, AFifoAtTheNameIsRefusedWithoutWaiting)
{
    const std::string fifo = m_shared + "/fifo";
    ASSERT_TRUE(AsNobody([&] { return mkfifo(fifo.c_str(), 0666) == 0; }));
    zutest::CCaptureLog quiet(-1);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        // The handler serves the process that made it: the child makes its own.
        KxLongPathHandler::ReleaseHandler();
        KxLongPathHandler* own = KxLongPathHandler::GetHandler();
        if (own == nullptr || KxLongPathHandler::SetJobDestination(m_dest) != 0) _exit(2);
        errno = 0;
        const bool fopened = own->fopen_long(fifo, "a") != nullptr || errno != EINVAL;
        errno = 0;
        const bool opened = own->open_long(fifo, O_WRONLY) != -1 || errno != EINVAL;
        errno = 0;
        const bool truncated = own->truncate_long(fifo, 0) != -1 || errno != EINVAL;
        errno = 0;
        const bool made = own->creat_long(fifo, 0600) != -1 || errno != EINVAL;
        _exit(fopened || opened || truncated || made ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
}

// A second name of a file outside the destination (nobody's hard link on a
// system with protected_hardlinks=0; made here by root) at shared/notes: the
// caller's file recorded through it is refused, and the owner step does not
// give the file outside away.
TEST_F(RestoreWritingCallsTest, AFileRecordedThroughASecondNameIsRefused)
{
    Folder("etc", 0755);
    const std::string passwd = File("etc/passwd", "root:x:0:0::/root:/bin/sh\n", 0644);
    const std::string notes = m_shared + "/notes";
    ASSERT_EQ(0, link(passwd.c_str(), notes.c_str()));
    const CHeldInode held(passwd);
    zutest::CCaptureLog log(-1);
    int fd = open(notes.c_str(), O_WRONLY | O_CLOEXEC); // the caller's own write
    ASSERT_GE(fd, 0) << strerror(errno);
    errno = 0;
    EXPECT_EQ(-1, KxLongPathHandler::RecordWrittenFile(notes, fd));
    EXPECT_EQ(EPERM, errno);
    close(fd);
    EXPECT_TRUE(log.Writer().Contains("[" + notes + "] has another name, which can lie anywhere: nothing is recorded"));
    errno = 0;
    EXPECT_EQ(-1, m_handler->chown_long(notes, kNobody, kNobody));
    EXPECT_EQ(EPERM, errno);
    held.ExpectKept(0, 0644, "root:x:0:0::/root:/bin/sh\n");

    // Made as the header says, in the folder the job reached, the caller's
    // file is recorded and takes its owner.
    const std::string mine = m_shared + "/mine";
    std::string name;
    int folder = KxLongPathHandler::OpenRestoreFolder(mine, m_dest, name);
    ASSERT_GE(folder, 0) << strerror(errno);
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(folder);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(0, KxLongPathHandler::RecordWrittenFile(mine, fd)) << strerror(errno);
    close(fd);
    EXPECT_EQ(0, m_handler->chown_long(mine, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(kNobody, StatOf(mine).st_uid);
}

// Root's setuid program outside the destination, with a second name in a
// folder of the destination, not told to the job: even the steps that grant
// nothing (a mode that takes bits away, times, an attribute of the owner's
// kind) leave it untouched, unless that name lies where no other user could
// have put it (in place below root's folders: the file is the one for it).
TEST_F(RestoreWritingCallsTest, ASecondNameOfAFileOutsideTheDestinationTakesNoStep)
{
    Folder("etc", 0755);
    Folder("dest/sticky", 01777);
    struct SCase {
        const char* folder;
        bool taken;
    };
    const SCase cases[] = {{"dest/shared", false}, {"dest/sticky", false}, {"dest", true}};
    std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string outside = File("etc/tool" + std::to_string(&c - cases), "ROOT TOOL", 04755);
        const std::string tool = At(std::string(c.folder) + "/tool");
        ASSERT_EQ(0, link(outside.c_str(), tool.c_str()));
        const time_t before = StatOf(outside).st_mtime;
        zutest::CCaptureLog log(-1);
        const int expected = c.taken ? 0 : -1;
        errno = 0;
        EXPECT_EQ(expected, m_handler->chmod_long(tool, 04700)) << strerror(errno);
        struct utimbuf times = {1000000000, 1000000000};
        EXPECT_EQ(expected, m_handler->utime_long(tool, &times)) << strerror(errno);
        EXPECT_EQ(expected, helper->setOneXATTR(tool.c_str(), "user.given", "1", 1));
        if (c.taken) {
            EXPECT_EQ(04700u, StatOf(outside).st_mode & 07777);
            EXPECT_EQ(1000000000, StatOf(outside).st_mtime);
            continue;
        }
        EXPECT_EQ(EPERM, helper->errorCode);
        EXPECT_TRUE(log.Writer().Contains("The mode of [" + tool +
                                          "] is refused: this restore did not make it, and it has another name"));
        const CHeldInode held(outside);
        held.ExpectKept(0, 04755, "ROOT TOOL");
        EXPECT_EQ(before, StatOf(outside).st_mtime);
        char value[4];
        EXPECT_EQ(-1, getxattr(outside.c_str(), "user.given", value, sizeof value));
    }
}

} // namespace
