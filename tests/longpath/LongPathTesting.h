// What the restore tests of the long-path handler share: a tree that nobody
// can reach, and steps run as nobody in a child of their own.
#pragma once

#include "filemeta/KxLongPathHandler.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace lptest {

constexpr unsigned kNobody = 65534;

// In a forked child: becomes nobody, bounded by an alarm.
inline bool BecomeNobody()
{
    alarm(10);
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

// Runs body as nobody in a forked child: true when it answered true.
inline bool AsNobody(const std::function<bool()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!BecomeNobody()) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool SameFile(int fd, const std::string& path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what name in folder holds, a tree however deep: from the bottom
// up, by descriptors (CTempDir's removal names each path whole, which the
// system refuses beyond PATH_MAX). Follows no link.
inline void RemoveAt(int folder, const char* name)
{
    if (unlinkat(folder, name, 0) == 0 || errno != EISDIR) return;
    const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    for (const std::string& entry : names) RemoveAt(dirfd(listing), entry.c_str());
    closedir(listing);
    unlinkat(folder, name, AT_REMOVEDIR);
}

// The tree at path (whose own path the system takes), however deep.
inline void RemoveDeepTree(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const int folder = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    RemoveAt(folder, path.c_str() + slash + 1);
    close(folder);
}

// The lines of the log captured that hold fragment.
inline size_t LinesWith(const zutest::CCapturingLogWriter& writer, const std::string& fragment)
{
    size_t lines = 0;
    for (const std::string& text : writer.Texts()) lines += text.find(fragment) != std::string::npos ? 1 : 0;
    return lines;
}

inline struct stat StatOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
    return status;
}

// A temporary tree that every user may enter (the restore's trees belong to
// others), run as root, with no job destination left behind.
class RestoreTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the attacks are made as nobody";
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(m_dir.Path().c_str(), real));
        m_root = real;
        ASSERT_EQ(0, chmod(m_root.c_str(), 0755));
    }
    void TearDown() override
    {
        KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler::ReleaseHandler();
    }
    std::string At(const std::string& relative) const { return m_root + "/" + relative; }
    // The data step: the file made with content, as the restore makes it.
    static void Restore(const std::string& path, const std::string& destination, const std::string& content = "restored")
    {
        KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, handler);
        int fd = destination.empty() ? handler->openRestoreFile_long(path, nullptr, true)
                                     : handler->openRestoreFile_long(path, nullptr, true, destination);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    std::string Folder(const std::string& relative, mode_t mode = 0755, unsigned owner = 0)
    {
        const std::string path = At(relative);
        EXPECT_EQ(0, mkdir(path.c_str(), mode)) << path;
        EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
        if (owner != 0) EXPECT_EQ(0, chown(path.c_str(), owner, owner)) << path;
        return path;
    }
    std::string File(const std::string& relative, const std::string& content, mode_t mode = 0600)
    {
        const std::string path = At(relative);
        zutest::WriteFile(path, content);
        EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
        return path;
    }

    zutest::CTempDir m_dir;
    std::string m_root;
};

// A destination dest, the job's, with dest/shared (0777), inside which
// nobody can rename what they like.
class SharedDestinationTest : public RestoreTreeTest {
protected:
    void SetUp() override
    {
        RestoreTreeTest::SetUp();
        if (IsSkipped()) return;
        m_dest = Folder("dest");
        m_shared = Folder("dest/shared", 0777);
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    // nobody renames from to to (both below dest/shared).
    void Move(const std::string& from, const std::string& to)
    {
        ASSERT_TRUE(AsNobody([&] { return rename((m_shared + "/" + from).c_str(), (m_shared + "/" + to).c_str()) == 0; }))
            << from << " -> " << to;
    }

    std::string m_dest, m_shared;
    KxLongPathHandler* m_handler = nullptr;
};

} // namespace lptest
