// What another local user can put at the name of a file the library appends
// to, in a folder that user can write: a link to a root file, a FIFO, or a
// file of their own; and a bounded child, so that an open that waits on a
// FIFO fails the test instead of hanging it.
#pragma once

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace owntest {

enum class EPlant { Link, Fifo, OthersFile };

inline const char* PlantName(EPlant plant)
{
    return plant == EPlant::Link ? "a link to a root file" : plant == EPlant::Fifo ? "a FIFO" : "another user's file";
}

// The file a link is planted to: the caller's (root's, where the tests run
// as root) 0600 file outside the folder.
class CVictim {
public:
    explicit CVictim(const std::string& content = "secret\n") : m_path(m_dir.File("shadow")), m_content(content)
    {
        zutest::WriteFile(m_path, content);
        chmod(m_path.c_str(), 0600);
    }
    const std::string& Path() const { return m_path; }
    void ExpectUntouched() const
    {
        struct stat status;
        ASSERT_EQ(0, stat(m_path.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
        EXPECT_EQ(geteuid(), status.st_uid);
        EXPECT_EQ(m_content, zutest::ReadFile(m_path));
    }

private:
    zutest::CTempDir m_dir;
    std::string m_path;
    std::string m_content;
};

// Puts the plant at path as user nobody would (the folder made writable to
// all, the plant given to nobody; theirs: what another user's file holds);
// false when it needs root and the test does not run as root.
inline bool Plant(EPlant plant, const std::string& path, const CVictim& victim, const std::string& theirs = "theirs\n")
{
    const std::string folder = path.substr(0, path.rfind('/'));
    chmod(folder.c_str(), 0777);
    const bool root = geteuid() == 0;
    switch (plant) {
    case EPlant::Link:
        EXPECT_EQ(0, symlink(victim.Path().c_str(), path.c_str()));
        if (root) EXPECT_EQ(0, lchown(path.c_str(), 65534, 65534));
        return true;
    case EPlant::Fifo:
        EXPECT_EQ(0, mkfifo(path.c_str(), 0666));
        if (root) EXPECT_EQ(0, chown(path.c_str(), 65534, 65534));
        return true;
    case EPlant::OthersFile:
        if (!root) return false;
        zutest::WriteFile(path, theirs);
        EXPECT_EQ(0, chown(path.c_str(), 65534, 65534));
        return true;
    }
    return false;
}

// The plant is as it was put.
inline void ExpectPlantUntouched(EPlant plant, const std::string& path, const CVictim& victim,
                                 const std::string& theirs = "theirs\n")
{
    struct stat status;
    ASSERT_EQ(0, lstat(path.c_str(), &status));
    if (plant == EPlant::Link) {
        EXPECT_TRUE(S_ISLNK(status.st_mode));
    } else if (plant == EPlant::Fifo) {
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    } else {
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(65534u, status.st_uid);
        EXPECT_EQ(theirs, zutest::ReadFile(path));
    }
    victim.ExpectUntouched();
}

// The body's answer in a forked child that SIGALRM ends after the bound, so
// that an open that waits on a FIFO fails the test instead of hanging it: the
// child's exit code, or -signal when a signal ended it (-SIGALRM, -14: it
// waited past the bound; an exception that leaves the body aborts it:
// -SIGABRT), -1000 when no child could be made.
inline int RunBounded(const std::function<int()>& body, unsigned boundSeconds = 20)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(boundSeconds);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace owntest
