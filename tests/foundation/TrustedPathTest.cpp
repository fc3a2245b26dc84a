#include "foundation/TrustedPath.h"

#include "testing/ClaimingFileSystem.h"
#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kNobody = 65534;
// A service user that is not root: the effective user of a child.
constexpr unsigned kService = 4242;

std::string AsNobody(const std::function<std::string()>& body)
{
    return zutest::AnswerOfChild([&body] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            return std::string("cannot become nobody: ") + strerror(errno);
        return body();
    });
}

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
        ASSERT_EQ(0, chmod(m_base.c_str(), 0755)); // other users pass through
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
        {"root's link in a sticky folder others can write", "sticky/root/u", nullptr, "", ELOOP,
         "/sticky], a folder of user 0 with mode 1777"},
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

// An in-place restore where another user owns a folder on the way: nobody's
// home holds their folder stick, 1777. Root's link restored into the home is
// moved by nobody into stick: root owns the link and stick is sticky, but
// its owner may rename anything in it, so the link is theirs to place.
TEST_F(TrustedPathTest, RootsLinkMovedIntoAnotherUsersStickyFolderIsNotFollowed)
{
    ASSERT_EQ(0, mkdir(At("inplace").c_str(), 0755));
    ASSERT_EQ(0, mkdir(At("inplace/stick").c_str(), 0755));
    ASSERT_EQ(0, chmod(At("inplace/stick").c_str(), 01777));
    ASSERT_EQ(0, mkdir(At("etc").c_str(), 0755));
    zutest::WriteFile(At("etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
    for (const char* folder : {"inplace", "inplace/stick"}) ASSERT_EQ(0, chown(At(folder).c_str(), kNobody, kNobody));
    Link(At("etc"), "inplace/a");
    ASSERT_EQ("", AsNobody([this] {
        return rename(At("inplace/a").c_str(), At("inplace/stick/l").c_str()) == 0 ? std::string() : strerror(errno);
    }));
    STrustedWalk walk = FXTrustedPath::Walk(At("inplace/stick/l/passwd"));
    EXPECT_EQ(ELOOP, walk.error) << walk.why;
    EXPECT_EQ(-1, walk.fd);
    EXPECT_EQ("", walk.rest);
    EXPECT_NE(std::string::npos,
              walk.why.find("is a link in [" + At("inplace/stick") + "], a folder of user 65534 with mode 1777"))
        << walk.why;
    if (walk.fd >= 0) close(walk.fd);
    errno = 0;
    EXPECT_EQ(-1, FXTrustedPath::OpenFolder(At("inplace/stick/l")));
    EXPECT_EQ(ELOOP, errno);
}

// Every combination of who owns the folder and the link, whether the folder
// is sticky and who else may write it, walked by a service user that is not
// root (a child whose effective user is kService): a link is followed only
// where root and that user alone can put a name, while a name of theirs
// stays in a sticky folder others can write.
TEST_F(TrustedPathTest, TheRuleTakesTheOwnersOfLinkAndFolderAndWhoMayRenameInIt)
{
    struct SCase {
        unsigned folderOwner;
        mode_t mode;
        unsigned linkOwner;
        bool followed;
        bool onlyTrustedRename;
    };
    std::vector<SCase> cases;
    ASSERT_EQ(0, mkdir(At("target").c_str(), 0755));
    const auto trusted = [](unsigned user) { return user == 0 || user == kService; };
    for (unsigned folderOwner : {0u, kService, kNobody})
        for (mode_t sticky : {0, 01000})
            for (mode_t writable : {0, 020, 002, 022})
                for (unsigned linkOwner : {0u, kService, kNobody}) {
                    const mode_t mode = 0755 | sticky | writable;
                    cases.push_back({folderOwner, mode, linkOwner,
                                     trusted(linkOwner) && trusted(folderOwner) && writable == 0,
                                     trusted(folderOwner) && (sticky != 0 || writable == 0)});
                    const std::string folder = "c" + std::to_string(cases.size());
                    ASSERT_EQ(0, mkdir(At(folder).c_str(), 0700));
                    ASSERT_EQ(0, chmod(At(folder).c_str(), mode));
                    ASSERT_EQ(0, chown(At(folder).c_str(), folderOwner, folderOwner));
                    Link(At("target"), folder + "/l", linkOwner);
                }
    // Three letters a case: whether the walk followed the link (1), refused
    // it (0) or did something else (?), then what MayFollow and
    // OnlyTrustedMayRename answer.
    const std::string answers = zutest::AnswerOfChild([&] {
        if (seteuid(kService) != 0) return std::string("cannot become the service user");
        std::string text;
        for (size_t i = 0; i < cases.size(); ++i) {
            STrustedWalk walk = FXTrustedPath::Walk(At("c" + std::to_string(i + 1) + "/l"));
            text += walk.error == ELOOP ? '0' : walk.error == 0 && SameFolder(walk.fd, At("target")) ? '1' : '?';
            if (walk.fd >= 0) close(walk.fd);
            text += FXTrustedPath::MayFollow(cases[i].linkOwner, cases[i].folderOwner, cases[i].mode) ? '1' : '0';
            text += FXTrustedPath::OnlyTrustedMayRename(cases[i].folderOwner, cases[i].mode) ? '1' : '0';
        }
        return text;
    });
    ASSERT_EQ(3 * cases.size(), answers.size()) << answers;
    for (size_t i = 0; i < cases.size(); ++i) {
        const SCase& c = cases[i];
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE("a link of user " + std::to_string(c.linkOwner) + " in a folder of user " +
                     std::to_string(c.folderOwner) + " with mode " + mode);
        const char expected = c.followed ? '1' : '0';
        EXPECT_EQ(expected, answers[3 * i]) << "the walk";
        EXPECT_EQ(expected, answers[3 * i + 1]) << "MayFollow";
        EXPECT_EQ(c.onlyTrustedRename ? '1' : '0', answers[3 * i + 2]) << "OnlyTrustedMayRename";
    }
}

// The caller's own refusal: asked only for a link the rule would follow,
// with that link's descriptor; its answer is the reason.
TEST_F(TrustedPathTest, ALinkTheCallerRefusesIsNotFollowed)
{
    struct stat home;
    ASSERT_EQ(0, lstat(At("home").c_str(), &home));
    int asked = 0;
    const FXTrustedPath::FRefuseLink refuse = [&](int fd, const struct stat& status) {
        struct stat held;
        EXPECT_EQ(0, fstat(fd, &held));
        EXPECT_EQ(held.st_ino, status.st_ino);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        ++asked;
        return status.st_ino == home.st_ino ? std::string("is a link of the caller's own") : std::string();
    };
    STrustedWalk walk = FXTrustedPath::Walk(At("home/u"), refuse);
    EXPECT_EQ(ELOOP, walk.error);
    EXPECT_EQ(-1, walk.fd);
    EXPECT_EQ("[" + At("home") + "] is a link of the caller's own", walk.why);
    walk = FXTrustedPath::Walk(At("rel/u"), refuse);
    EXPECT_EQ(0, walk.error) << walk.why;
    EXPECT_TRUE(SameFolder(walk.fd, At("var/home/u")));
    if (walk.fd >= 0) close(walk.fd);
    walk = FXTrustedPath::Walk(At("nobodylink/u"), refuse);
    EXPECT_EQ(ELOOP, walk.error);
    EXPECT_EQ(2, asked); // not for nobody's link, which the rule refuses
}

// Runs scenario in a process of its own with a private /tmp and mount
// namespace.
void RunInNamespace(const char* scenario)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario(scenario, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

// A FUSE file system's daemon says what it likes (here: every item root's,
// one name, and a link cfg of root's to etc): no walk enters one that
// another user mounted, whatever leads there; root's own is walked as any
// folder. In a mount namespace of the test's own, where a private
// fuse.conf lets nobody mount with allow_other.
TEST(TrustedPathOnFuse, NoWalkEntersAFileSystemAnotherUserMounted)
{ RunInNamespace("DISABLED_TrustedPathFuseScenario.Mounts"); }

TEST(DISABLED_TrustedPathFuseScenario, Mounts)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "nobody mounts through fusermount3";
    ASSERT_TRUE(zutest::InPrivateTmp());
    const std::string skip = zutest::FuseSkipReason();
    if (!skip.empty()) GTEST_SKIP() << skip;
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    const std::string base = real, etc = base + "/etc", pub = base + "/pub", roots = base + "/roots";
    ASSERT_EQ(0, chmod(base.c_str(), 0755));
    for (const std::string& folder : {etc, pub, roots}) ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chown(pub.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, symlink(pub.c_str(), (base + "/via").c_str()));
    ASSERT_EQ("", zutest::LetUsersMountFuse(true));
    zutest::CClaimingFileSystem theirs(pub, kNobody, true, etc), mine(roots, 0, false, etc);
    ASSERT_TRUE(theirs.Mounted()) << theirs.Why();
    ASSERT_TRUE(mine.Mounted()) << mine.Why();

    const std::string refused = "[" + pub + "] is a file system (fuse) that user 65534 mounted";
    for (const std::string& path : {pub, pub + "/missing/below", base + "/via/x", pub + "/cfg/passwd"}) {
        SCOPED_TRACE(path);
        STrustedWalk walk = FXTrustedPath::Walk(path);
        EXPECT_EQ(EPERM, walk.error);
        EXPECT_EQ(-1, walk.fd);
        EXPECT_NE(std::string::npos, walk.why.find(refused)) << walk.why;
        if (walk.fd >= 0) close(walk.fd);
    }
    std::string why;
    errno = 0;
    EXPECT_EQ(-1, FXTrustedPath::OpenFolder(pub, &why));
    EXPECT_EQ(EPERM, errno);

    for (const std::string& path : {roots, roots + "/cfg"}) {
        SCOPED_TRACE(path);
        STrustedWalk walk = FXTrustedPath::Walk(path);
        EXPECT_EQ(0, walk.error) << walk.why;
        EXPECT_EQ("", walk.rest);
        if (walk.fd >= 0) close(walk.fd);
    }
    EXPECT_EQ("", theirs.Calls());
}

// root's copy of an image made elsewhere on a loop device (a medium) at
// pub, with a tmpfs of root's mounted at pub/v1/t: a link on it is followed
// only where it leads inside its mount, and the caller's names after it
// then walk on, down into a mount below too; a ".." of theirs after the
// link climbs from where the link's maker chose, so it stays inside.
TEST(TrustedPathOnAMedium, ALinkOnItIsFollowedOnlyInsideItsMount)
{ RunInNamespace("DISABLED_TrustedPathMediumScenario.Links"); }

TEST(DISABLED_TrustedPathMediumScenario, Links)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop mounts";
    ASSERT_TRUE(zutest::InPrivateTmp());
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    const std::string base = real, contents = base + "/contents", pub = base + "/pub", image = base + "/pub.img";
    ASSERT_EQ(0, chmod(base.c_str(), 0755));
    for (const std::string& folder : {contents, contents + "/v1", contents + "/v1/t", pub})
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    ASSERT_EQ(0, chmod(contents.c_str(), 0755));
    for (const auto& link : {std::make_pair("v1", "cur"), std::make_pair("v1/t", "sub"), std::make_pair("../..", "out")})
        ASSERT_EQ(0, symlink(link.first, (contents + "/" + link.second).c_str()));
    ASSERT_EQ("", zutest::MakeImageOf(image, "ext4", contents));
    if (zutest::RunProgram({"mount", "-o", "loop", image, pub}) != 0)
        GTEST_SKIP() << zutest::kSkipNeedsLoopDevices << "mount -o loop";
    const std::string t = pub + "/v1/t";
    ASSERT_EQ(0, zutest::RunProgram({"mount", "-t", "tmpfs", "t", t}));
    struct SCase {
        std::string path;
        int error;
        const char* rest;
        std::string at; // the folder reached
    };
    const SCase cases[] = {
        {pub + "/cur/t/x", 0, "x", t},
        {pub + "/cur/x", 0, "x", pub + "/v1"},
        {pub + "/sub/x", ELOOP, "", ""},
        {pub + "/out/x", ELOOP, "", ""},
        {pub + "/cur/t/../../../x", ELOOP, "", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        STrustedWalk walk = FXTrustedPath::Walk(c.path);
        EXPECT_EQ(c.error, walk.error) << walk.why;
        EXPECT_EQ(c.rest, walk.rest);
        if (c.error == ELOOP) EXPECT_NE(std::string::npos, walk.why.find("is a link on a medium")) << walk.why;
        if (!c.at.empty()) EXPECT_TRUE(walk.fd >= 0 && SameFolder(walk.fd, c.at));
        if (walk.fd >= 0) close(walk.fd);
    }
    umount2(t.c_str(), MNT_DETACH);
    umount2(pub.c_str(), 0);
}

// A FUSE daemon of root's that serves a device (fuseblk, as ntfs-3g serves a
// stick) serves what was made elsewhere on a medium too: here root's image
// on a loop device, whose root-owned link cfg leads out of it and is not
// followed.
TEST(TrustedPathOnAMedium, ALinkOnAFuseblkOfAnImageIsNotFollowedOutOfIt)
{ RunInNamespace("DISABLED_TrustedPathMediumScenario.Fuseblk"); }

TEST(DISABLED_TrustedPathMediumScenario, Fuseblk)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "loop devices";
    ASSERT_TRUE(zutest::InPrivateTmp());
    const std::string skip = zutest::FuseSkipReason();
    if (!skip.empty()) GTEST_SKIP() << skip;
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    const std::string base = real, etc = base + "/etc", pub = base + "/pub", image = base + "/pub.img";
    ASSERT_EQ(0, chmod(base.c_str(), 0755));
    for (const std::string& folder : {etc, pub}) ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ("", zutest::MakeImageOf(image, "ext4"));
    // A loop device of the image, as losetup -f sets one up.
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int loop = -1;
    std::string node;
    for (int attempt = 0; control >= 0 && file >= 0 && attempt < 16 && loop < 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        node = "/dev/loop" + std::to_string(number);
        loop = open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (loop >= 0 && ioctl(loop, LOOP_SET_FD, file) != 0) {
            close(loop);
            loop = -1;
        }
    }
    if (file >= 0) close(file);
    if (control >= 0) close(control);
    if (loop < 0) GTEST_SKIP() << zutest::kSkipNeedsLoopDevices << "a loop device";
    {
        zutest::CClaimingFileSystem served(pub, 0, false, etc, zutest::EMade::kAsAsked, node);
        ASSERT_TRUE(served.Mounted()) << served.Why();
        STrustedWalk walk = FXTrustedPath::Walk(pub);
        EXPECT_EQ(0, walk.error) << walk.why;
        if (walk.fd >= 0) close(walk.fd);
        walk = FXTrustedPath::Walk(pub + "/cfg/x");
        EXPECT_EQ(ELOOP, walk.error) << walk.why;
        EXPECT_NE(std::string::npos, walk.why.find("[" + pub + "/cfg] is a link on a medium")) << walk.why;
        if (walk.fd >= 0) close(walk.fd);
    }
    ioctl(loop, LOOP_CLR_FD, 0);
    close(loop);
}

} // namespace
