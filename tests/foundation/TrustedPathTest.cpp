#include "foundation/TrustedPath.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr unsigned kNobody = 65534;

// A tree of folders and links made by root, with some of the links and
// folders given to nobody or opened to others.
class TrustedPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "links of another user are made by root only";
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(m_dir.Path().c_str(), real));
        m_base = real;
        for (const char* folder : {"var", "var/home", "var/home/u", "nobodys", "groupw", "sticky", "deep", "deep/x",
                                   "deep/x/y"})
            ASSERT_EQ(0, mkdir(At(folder).c_str(), 0755)) << folder;
        ASSERT_EQ(0, chown(At("nobodys").c_str(), kNobody, kNobody));
        ASSERT_EQ(0, chmod(At("groupw").c_str(), 0775));
        ASSERT_EQ(0, chmod(At("sticky").c_str(), 01777));
        const std::string home = At("var/home");
        Link(home, "home");
        Link("var/home", "rel");
        Link(home, "nobodylink", kNobody);
        Link(home, "nobodys/l");
        Link(home, "groupw/l");
        Link(home, "sticky/root");
        Link(home, "sticky/theirs", kNobody);
        Link("deep/x/y", "up");
        Link(At("nobodylink"), "chain");
        Link("loop2", "loop1");
        Link("loop1", "loop2");
        zutest::WriteFile(At("file"), "x");
    }

    std::string At(const std::string& relative) const { return m_base + "/" + relative; }
    void Link(const std::string& target, const std::string& name, unsigned owner = 0)
    {
        ASSERT_EQ(0, symlink(target.c_str(), At(name).c_str())) << name;
        if (owner != 0) ASSERT_EQ(0, lchown(At(name).c_str(), owner, owner)) << name;
    }

    zutest::CTempDir m_dir;
    std::string m_base;
};

bool SameFolder(int fd, const std::string& path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST_F(TrustedPathTest, LinksAreFollowedOnlyWhereNoOtherUserCouldHaveMadeThem)
{
    struct SCase {
        const char* name;
        const char* path;    // below the tree
        const char* reached; // the folder the walk ends in, below the tree
        const char* rest;
        int error;
        const char* why; // a part of the reason
    };
    const SCase cases[] = {
        {"folders only", "var/home/u", "var/home/u", "", 0, ""},
        {"missing components go to rest", "var/home/u/a/b", "var/home/u", "a/b", 0, ""},
        {"root's link in root's folder, absolute", "home/u/restore", "var/home/u", "restore", 0, ""},
        {"root's link in root's folder, relative", "rel/u", "var/home/u", "", 0, ""},
        {"root's link in a sticky folder", "sticky/root/u", "var/home/u", "", 0, ""},
        {"dot-dot on the folder a link reached", "up/../y/./..", "deep/x", "", 0, ""},
        {"nobody's link", "nobodylink/u", nullptr, "", ELOOP, "/nobodylink] is a link of user 65534"},
        {"root's link in nobody's folder", "nobodys/l/u", nullptr, "", ELOOP, "a folder of user 65534 with mode 0755"},
        {"root's link in a folder others can write", "groupw/l/u", nullptr, "", ELOOP, "with mode 0775"},
        {"nobody's link in a sticky folder", "sticky/theirs/u", nullptr, "", ELOOP, "is a link of user 65534"},
        {"root's link to nobody's link", "chain/u", nullptr, "", ELOOP, "/nobodylink] is a link of user 65534"},
        {"a loop of links", "loop1/u", nullptr, "", ELOOP, "one link too many"},
        {"a file in the way", "file/u", nullptr, "", ENOTDIR, "/file] is not a folder"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        STrustedWalk walk = FXTrustedPath::Walk(At(c.path));
        EXPECT_EQ(c.error, walk.error) << walk.why;
        EXPECT_EQ(c.rest, walk.rest);
        EXPECT_NE(std::string::npos, walk.why.find(c.why)) << walk.why;
        if (c.reached != nullptr) {
            EXPECT_TRUE(SameFolder(walk.fd, At(c.reached)));
            EXPECT_EQ(O_PATH, fcntl(walk.fd, F_GETFL) & O_PATH);
            EXPECT_EQ(FD_CLOEXEC, fcntl(walk.fd, F_GETFD));
        } else {
            EXPECT_EQ(-1, walk.fd);
        }
        if (walk.fd >= 0) close(walk.fd);
    }
}

TEST_F(TrustedPathTest, OpenFolderWantsThePathWhole)
{
    std::string why;
    int fd = FXTrustedPath::OpenFolder(At("home/u"), &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_TRUE(SameFolder(fd, At("var/home/u")));
    close(fd);

    struct SCase {
        const char* name;
        std::string path;
        int error;
        std::string why;
    };
    const SCase cases[] = {
        {"a missing folder", At("home/u/gone/x"), ENOENT, "[" + At("var/home/u/gone") + "] does not exist"},
        {"a refused link", At("nobodylink/u"), ELOOP, "is a link of user 65534"},
        {"a relative path", "var/home", EINVAL, "is not an absolute path"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        why.clear();
        errno = 0;
        EXPECT_EQ(-1, FXTrustedPath::OpenFolder(c.path, &why));
        EXPECT_EQ(c.error, errno);
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    }
    EXPECT_EQ(-1, FXTrustedPath::OpenFolder(At("gone"))); // no reason asked for
    EXPECT_EQ(ENOENT, errno);
}

} // namespace
