// What the restore job takes for its own on a file system that keeps no
// birth time (ext4 of 128-byte inodes), where a file or folder made just
// after another was deleted takes its inode number: nobody, who can write
// dest/shared, acts between two calls of the library.
#include "LongPathTesting.h"

#include "filemeta/RestoreJob.h"
#include "testing/ScenarioProcess.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

// Runs the scenario of that name in a private /tmp.
void RunOnExt4WithoutBirthTimes(const char* scenario)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario(std::string("DISABLED_RestoreIdentityScenario.") + scenario, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(RestoreIdentityOnExt4WithoutBirthTimes, AFileInAFreedInodeIsNotTheJobsOwn)
{
    RunOnExt4WithoutBirthTimes("Files");
}

TEST(RestoreIdentityOnExt4WithoutBirthTimes, AFolderInAFreedInodeIsNotTheJobsOwn)
{
    RunOnExt4WithoutBirthTimes("Folder");
}

// The scenarios: dest (root's) holds shared (0777) on the mounted ext4.
class DISABLED_RestoreIdentityScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zutest::InPrivateTmp());
        const std::string skip = zutest::MountExt4WithoutBirthTimes(kMount);
        if (!skip.empty()) GTEST_SKIP() << skip;
        m_mounted = true;
        ASSERT_EQ(0, mkdir(m_dest.c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_shared.c_str(), 0777));
        ASSERT_EQ(0, chmod(m_shared.c_str(), 0777));
        // The file system keeps no birth time: only the generation tells.
        struct statx extended;
        ASSERT_EQ(0, statx(AT_FDCWD, m_dest.c_str(), 0, STATX_BTIME, &extended));
        ASSERT_EQ(0u, extended.stx_mask & STATX_BTIME);
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    void TearDown() override
    {
        KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler::ReleaseHandler();
        if (m_mounted) EXPECT_EQ(0, umount2(kMount, MNT_DETACH));
    }
    void Restore(const std::string& path, const std::string& content)
    {
        int fd = m_handler->openRestoreFile_long(path, nullptr, true, m_dest);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    // The owner and mode steps of path, both refused, and what stands there
    // nobody's own still, or root's 0600 still.
    void ExpectStepsRefused(const std::string& path, unsigned uid, unsigned mode, unsigned keptOwner,
                            unsigned keptMode)
    {
        zutest::CCaptureLog quiet(-1);
        errno = 0;
        EXPECT_EQ(-1, m_handler->chown_long(path, uid, uid));
        EXPECT_EQ(EPERM, errno);
        errno = 0;
        EXPECT_EQ(-1, m_handler->chmod_long(path, mode));
        EXPECT_EQ(EPERM, errno);
        const struct stat status = StatOf(path);
        EXPECT_EQ(keptOwner, status.st_uid);
        EXPECT_EQ(keptMode, status.st_mode & 07777);
    }

    static constexpr const char* kMount = "/tmp/ext4";
    const std::string m_dest = std::string(kMount) + "/dest";
    const std::string m_shared = m_dest + "/shared";
    KxLongPathHandler* m_handler = nullptr;
    bool m_mounted = false;
};

// Root's setuid tool: nobody runs "rm -f shared/tool && cat prog >
// shared/tool" between its data and owner steps. Then nobody's restored
// mine: they delete it, root's secret is restored next, and they move the
// secret onto mine before mine's owner and mode steps.
TEST_F(DISABLED_RestoreIdentityScenario, Files)
{
    const std::string tool = m_shared + "/tool";
    Restore(tool, "#!/bin/sh\necho restored\n");
    const ino_t restored = StatOf(tool).st_ino;
    ASSERT_TRUE(AsNobody([&] {
        if (unlink(tool.c_str()) != 0) return false;
        int theirs = open(tool.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
        return theirs >= 0 && write(theirs, "#!/bin/sh\nid -u\n", 16) == 16 && close(theirs) == 0;
    }));
    // The data step holds the file it made: its inode is not free.
    EXPECT_NE(restored, StatOf(tool).st_ino);
    ExpectStepsRefused(tool, 0, 04755, kNobody, 0755);

    const std::string mine = m_shared + "/mine";
    const std::string secret = m_shared + "/secret";
    Restore(mine, "nobody's notes");
    ASSERT_TRUE(AsNobody([&] { return unlink(mine.c_str()) == 0; }));
    Restore(secret, "ROOT SECRET");
    ASSERT_EQ(0, m_handler->chown_long(secret, 0, 0)) << strerror(errno);
    ASSERT_EQ(0, m_handler->chmod_long(secret, 0600)) << strerror(errno);
    ASSERT_TRUE(AsNobody([&] { return rename(secret.c_str(), mine.c_str()) == 0; }));
    ExpectStepsRefused(mine, kNobody, 0644, 0, 0600);
    EXPECT_EQ("ROOT SECRET", zutest::ReadFile(mine));
}

// A folder the job made (known for the job's life, not held open), deleted
// by nobody and made again in its inode, is not the job's: the generation
// tells them apart, read through any descriptor.
TEST_F(DISABLED_RestoreIdentityScenario, Folder)
{
    const std::string sub = m_shared + "/sub";
    std::string path = sub;
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(&path[0], nullptr, m_dest));
    const struct stat made = StatOf(sub);
    ASSERT_TRUE(AsNobody([&] { return rmdir(sub.c_str()) == 0 && mkdir(sub.c_str(), 0755) == 0; }));
    ASSERT_EQ(made.st_ino, StatOf(sub).st_ino) << "ext4 gave the new folder another inode number";

    zutest::CCaptureLog log(-1);
    errno = 0;
    EXPECT_EQ(-1, m_handler->chown_long(sub, 0, 0));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.Writer().Contains("[" + sub + "] is not the file this restore made"));
    EXPECT_EQ(kNobody, StatOf(sub).st_uid);

    // An O_PATH descriptor of a folder and of a file gives the identity a
    // readable one gives, generation and all.
    const std::string file = sub + "/f";
    ASSERT_TRUE(AsNobody([&] { return close(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0; }));
    for (const std::string& item : {sub, file}) {
        SCOPED_TRACE(item);
        int byPath = open(item.c_str(), O_PATH | O_CLOEXEC);
        int readable = open(item.c_str(), O_RDONLY | O_CLOEXEC);
        FXFileIdentity a, b;
        ASSERT_EQ(0, CRestoreJob::Identify(byPath, a));
        ASSERT_EQ(0, CRestoreJob::Identify(readable, b));
        EXPECT_TRUE(a.generationKept);
        EXPECT_TRUE(a.TellsReuse());
        EXPECT_EQ(b.generation, a.generation);
        EXPECT_TRUE(a.SameFile(b));
        close(byPath);
        close(readable);
    }
}

} // namespace
