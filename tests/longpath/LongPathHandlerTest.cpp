// The long-path handler moves the working folder of the whole process, so
// these tests run in a program of their own, with absolute paths, and put
// the handler away after each test.
#include "LongPathTesting.h"

#include "filemeta/KxLongPathHandler.h"

#include "testing/NoAccessOverride.h"
#include "testing/SystemCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

std::string Cwd()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : std::string("(") + strerror(errno) + ")";
}

class LongPathHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_start = Cwd();
        char real[PATH_MAX];
        m_root = realpath(m_dir.Path().c_str(), real) != nullptr ? real : m_dir.Path();
        m_handler = KxLongPathHandler::GetHandler();
        ASSERT_NE(nullptr, m_handler);
    }
    void TearDown() override
    {
        KxLongPathHandler::SetJobDestination("");
        KxLongPathHandler::ReleaseHandler();
        KxLongPathHandler::setIsArchiveIndex(false);
        EXPECT_EQ(m_start, Cwd());
    }
    std::string MakeDir(const std::string& relative)
    {
        std::string path = m_root + "/" + relative;
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        EXPECT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
        return path;
    }
    std::string MakeFile(const std::string& relative)
    {
        std::string path = m_root + "/" + relative;
        zutest::WriteFile(path, "x");
        return path;
    }

    zutest::CTempDir m_dir;
    std::string m_start, m_root;
    KxLongPathHandler* m_handler = nullptr;
};

// A path of n components of 100 characters below root, and its components.
std::string DeepPath(const std::string& root, int n, std::vector<std::string>* components = nullptr)
{
    std::string path = root;
    for (int i = 0; i < n; ++i) {
        std::string name = std::to_string(100 + i) + std::string(97, 'c');
        if (components != nullptr) components->push_back(name);
        path += "/" + name;
    }
    return path;
}

TEST_F(LongPathHandlerTest, PathsWithoutAFolderAreRefused)
{
    struct stat st;
    EXPECT_EQ(-1, m_handler->stat_long("relative", &st));
    EXPECT_EQ(-1, m_handler->stat_long("/tmp", &st)); // directly under "/": no folder part
    EXPECT_EQ(nullptr, m_handler->fopen_long("nofolder", "r"));
    EXPECT_EQ(-1, m_handler->chdir_long(""));
}

TEST_F(LongPathHandlerTest, OneTrailingSlashIsDropped)
{
    MakeDir("d/f");
    struct stat st;
    EXPECT_EQ(0, m_handler->stat_long(m_root + "/d/f/", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(-1, m_handler->stat_long(m_root + "/d/f//", &st)); // the last component is empty
    EXPECT_EQ(m_start, Cwd()); // the read calls reach their folder by descriptor
}

TEST_F(LongPathHandlerTest, ASecondCallInTheSameFolderMakesNoChdir)
{
    MakeDir("x/b");
    std::string file = MakeFile("x/b/f");
    struct stat st;
    ASSERT_EQ(0, m_handler->stat_long(file, &st));
    // The folder gets another name: only a handler that stayed where it
    // stands still finds the file by its old path.
    ASSERT_EQ(0, rename((m_root + "/x/b").c_str(), (m_root + "/x/b2").c_str()));
    EXPECT_EQ(0, m_handler->stat_long(file, &st));
    EXPECT_EQ(-1, m_handler->stat_long(m_root + "/x/b/sub/f", &st));
}

TEST_F(LongPathHandlerTest, ANearbyFolderStepsBackOnlyToTheCommonAncestor)
{
    const std::string folders[] = {MakeDir("x/b"), MakeDir("x/bc"), MakeDir("x/b/c/d"), MakeDir("y"), m_root + "/x/b/c"};
    // b is no ancestor of bc.
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(0, m_handler->chdir_long(folder));
        EXPECT_EQ(folder, Cwd());
        // The read calls keep folders of their own the same way.
        zutest::WriteFile(folder + "/f", "x");
        struct stat st, expected;
        ASSERT_EQ(0, lstat((folder + "/f").c_str(), &expected));
        ASSERT_EQ(0, m_handler->stat_long(folder + "/f", &st));
        EXPECT_EQ(expected.st_ino, st.st_ino);
    }
}

TEST_F(LongPathHandlerTest, FindCommonPathMeasuresWhatIsShared)
{
    MakeDir("x/b");
    ASSERT_EQ(0, m_handler->chdir_long(m_root + "/x/b"));
    int current = static_cast<int>((m_root + "/x/b").size());
    EXPECT_EQ(current, m_handler->FindCommonPath(m_root + "/x/b/c"));
    EXPECT_EQ(current, m_handler->FindCommonPath(m_root + "/x/b"));
    EXPECT_EQ(current - 2, m_handler->FindCommonPath(m_root + "/x/c"));
    EXPECT_EQ(current - 1, m_handler->FindCommonPath(m_root + "/x/"));
}

TEST_F(LongPathHandlerTest, ADeepTreeIsWalkedInChunks)
{
    std::vector<std::string> components;
    std::string deep = DeepPath(m_root, 49, &components); // about 4950 bytes: beyond PATH_MAX
    std::map<std::string, bool> created;
    int fd = m_handler->openRestoreFile_long(deep + "/file", &created, true);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(3, write(fd, "abc", 3));
    close(fd);
    EXPECT_EQ(49u, created.size());
    EXPECT_TRUE(created.count(deep));
    EXPECT_TRUE(created.count(m_root + "/" + components[0]));

    struct stat st;
    ASSERT_EQ(0, m_handler->stat_long(deep + "/file", &st));
    EXPECT_EQ(3, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, m_handler->stat_long(deep, &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    struct utimbuf times = {1000000000, 1200000000};
    ASSERT_EQ(0, m_handler->utime_long(deep + "/file", &times));
    ASSERT_EQ(0, m_handler->stat_long(deep + "/file", &st));
    EXPECT_EQ(1200000000, st.st_mtime);
    EXPECT_EQ(1000000000, st.st_atime);

    // A destination beyond PATH_MAX, made when missing, and named to the
    // metadata step as well.
    const std::string dest = deep + "/dest";
    fd = m_handler->openRestoreFile_long(dest + "/f", &created, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_TRUE(created.count(dest));
    ASSERT_EQ(0, KxLongPathHandler::SetRestoredTimes(dest + "/f", &times, dest)) << strerror(errno);
    ASSERT_EQ(0, m_handler->stat_long(dest + "/f", &st));
    EXPECT_EQ(1200000000, st.st_mtime);

    // The calls that write reach the deep folder by descriptor too.
    ASSERT_EQ(0, m_handler->truncate_long(deep + "/file", 2)) << strerror(errno);
    fd = m_handler->open_long(deep + "/opened", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    fd = m_handler->creat_long(deep + "/made", 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    FILE* written = m_handler->fopen_long(deep + "/written", "a");
    ASSERT_NE(nullptr, written) << strerror(errno);
    EXPECT_EQ(2u, fwrite("ab", 1, 2, written));
    fclose(written);
    ASSERT_EQ(0, m_handler->stat_long(deep + "/written", &st));
    EXPECT_EQ(2, st.st_size);
    ASSERT_EQ(0, m_handler->stat_long(deep + "/opened", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "owner-only until the mode step";

    // Back out of it, and in again from the root.
    ASSERT_EQ(0, m_handler->stat_long(m_root + "/" + components[0], &st));
    ASSERT_EQ(0, m_handler->stat_long(deep + "/file", &st));
    FILE* file = m_handler->fopen_long(deep + "/file", "r");
    ASSERT_NE(nullptr, file);
    char text[4] = {0};
    EXPECT_EQ(2u, fread(text, 1, 3, file));
    fclose(file);
    EXPECT_STREQ("ab", text);
    KxLongPathHandler::ReleaseHandler();
    lptest::RemoveDeepTree(m_root + "/" + components[0]);
}

// The read calls reach a file's folder as the writing calls do: below the
// job's destination no link is followed, and from "/" only a link no other
// user could have made; the link itself is still read at its name.
TEST_F(LongPathHandlerTest, TheReadCallsFollowOnlyTheLinksTheWritingCallsFollow)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "links of another user are made by root";
    zutest::CCaptureLog quiet(-1);
    std::string real = MakeDir("real");
    MakeFile("real/file");
    ASSERT_EQ(0, chmod(m_root.c_str(), 0755));
    std::string dest = MakeDir("dest");
    std::string open = MakeDir("open");
    struct SCase {
        const char* name;
        std::string link;
        unsigned owner;
        bool followed;
    };
    const SCase cases[] = {
        {"root's link below the destination", dest + "/link", 0, false},
        {"another user's link outside it", open + "/theirs", 65534, false},
        {"root's link in root's folder outside it", open + "/roots", 0, true},
    };
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, symlink(real.c_str(), c.link.c_str()));
        ASSERT_EQ(0, lchown(c.link.c_str(), c.owner, c.owner));
        struct stat st;
        errno = 0;
        EXPECT_EQ(c.followed ? 0 : -1, m_handler->stat_long(c.link + "/file", &st));
        if (!c.followed) EXPECT_EQ(ELOOP, errno);
        DIR* listing = m_handler->opendir_long(c.link + "/.");
        EXPECT_EQ(c.followed, listing != nullptr);
        if (listing != nullptr) closedir(listing);
        ASSERT_EQ(0, m_handler->lstat_long(c.link, &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char target[PATH_MAX];
        EXPECT_EQ(static_cast<int>(real.size()), m_handler->readlink_long(c.link, target, sizeof target));
    }
    EXPECT_EQ(m_start, Cwd());
}

// Root again in every respect the test below changes.
// Whether the calling thread may search every folder whatever its mode.
bool HoldsOverride()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct caps[2] = {};
    return syscall(SYS_capget, &header, caps) == 0 &&
           (caps[0].effective & ((1u << CAP_DAC_READ_SEARCH) | (1u << CAP_DAC_OVERRIDE))) != 0;
}

bool BackToRoot()
{
    if (seteuid(0) != 0 || setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0) return false;
    setfsuid(0);
    setfsgid(0);
    // Every capability it is permitted, the override given up too.
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    for (auto& part : caps) part.effective = part.permitted;
    return syscall(SYS_capset, &header, caps) == 0 && setfsuid(static_cast<uid_t>(-1)) == 0 &&
           setfsgid(static_cast<gid_t>(-1)) == 0;
}

// A folder the read calls kept serves only the caller it was reached for:
// a process that read in priv/sub as one caller and acts for another
// (seteuid, setfsuid, setegid, setgroups, or root giving up the override
// of permission bits) reads nothing behind the folder priv that the other
// may not search, and as the first caller again reads there as before. In a
// child of one thread: the set-id calls act on that thread.
TEST_F(LongPathHandlerTest, AKeptFolderServesOnlyTheCallerItWasReachedFor)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the calls are made for nobody too";
    constexpr gid_t kGroup = 4245, kOtherGroup = 4246;
    const gid_t groups[] = {kGroup}, otherGroups[] = {kOtherGroup};
    struct SCase {
        const char* name;
        mode_t mode; // priv's, owner:kGroup
        std::function<bool()> first, second;
        uid_t owner = 0;
        bool back = true; // the first caller can be taken up again
    };
    // The calling thread's capabilities: those it is permitted, and of those
    // the ones in effect.
    const auto setCapabilities = [](uint32_t permitted, uint32_t effective) {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct caps[2] = {};
        caps[0].permitted = permitted;
        caps[0].effective = effective;
        return syscall(SYS_capset, &header, caps) == 0;
    };
    constexpr uint32_t kReadSearch = 1u << CAP_DAC_READ_SEARCH;
    const SCase cases[] = {
        {"nobody for good, keeping the override it takes up after a call without it, then giving it up whole",
         0700,
         [this, &setCapabilities] {
             struct stat st;
             return prctl(PR_SET_KEEPCAPS, 1) == 0 && setgroups(0, nullptr) == 0 &&
                    setresgid(lptest::kNobody, lptest::kNobody, lptest::kNobody) == 0 &&
                    setresuid(lptest::kNobody, lptest::kNobody, lptest::kNobody) == 0 &&
                    setCapabilities(kReadSearch, 0) && KxLongPathHandler::GetHandler()->stat_long(m_root, &st) == 0 &&
                    setCapabilities(kReadSearch, kReadSearch) && HoldsOverride();
         },
         [&setCapabilities] { return setCapabilities(0, 0) && !HoldsOverride(); }, 4242, false},
        {"root, then root without the override of permission bits", 0700, [] { return true; },
         [] {
             static CScopedNoAccessOverride lowered;
             return !HoldsOverride();
         },
         4242},
        {"nobody with the folder's group among the groups, then another group in its place", 0750,
         [&groups] {
             return setgroups(1, groups) == 0 && setresgid(lptest::kNobody, lptest::kNobody, lptest::kNobody) == 0 &&
                    seteuid(lptest::kNobody) == 0;
         },
         [&otherGroups] { return seteuid(0) == 0 && setgroups(1, otherGroups) == 0 && seteuid(lptest::kNobody) == 0; }},
        {"root, then nobody by seteuid", 0700, [] { return true; },
         [] { return seteuid(lptest::kNobody) == 0; }},
        {"root, then nobody by setfsuid", 0700, [] { return true; },
         [] {
             setfsuid(lptest::kNobody);
             return setfsuid(static_cast<uid_t>(-1)) == lptest::kNobody;
         }},
        {"nobody with the folder's group as the effective group, then without", 0750,
         [] {
             return setgroups(0, nullptr) == 0 && setresgid(lptest::kNobody, kGroup, lptest::kNobody) == 0 &&
                    seteuid(lptest::kNobody) == 0;
         },
         [] { return setegid(lptest::kNobody) == 0; }},
        {"nobody with the folder's group among the groups, then without", 0750,
         [&groups] {
             return setgroups(1, groups) == 0 && setresgid(lptest::kNobody, lptest::kNobody, lptest::kNobody) == 0 &&
                    seteuid(lptest::kNobody) == 0;
         },
         [] { return seteuid(0) == 0 && setgroups(0, nullptr) == 0 && seteuid(lptest::kNobody) == 0; }},
    };
    ASSERT_EQ(0, chmod(m_root.c_str(), 0755));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string priv = m_root + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(priv.c_str(), c.mode));
        ASSERT_EQ(0, chown(priv.c_str(), c.owner, kGroup));
        ASSERT_EQ(0, chmod(priv.c_str(), c.mode));
        ASSERT_EQ(0, mkdir((priv + "/sub").c_str(), 0755));
        const std::string x = priv + "/sub/x", y = priv + "/sub/y";
        zutest::WriteFile(x, "root's");
        zutest::WriteFile(y, "y");
        ASSERT_EQ(0, chmod(x.c_str(), 0644));
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            zutest::CCaptureLog quiet(-1);
            KxLongPathHandler::ReleaseHandler();
            KxLongPathHandler* own = KxLongPathHandler::GetHandler();
            const auto reads = [own, &x] {
                char text[8] = {0};
                const int fd = own->open_long(x, O_RDONLY | O_CLOEXEC);
                const bool read = fd >= 0 && ::read(fd, text, sizeof text) == 6;
                if (fd >= 0) close(fd);
                return read && std::string(text) == "root's";
            };
            struct stat st;
            if (own == nullptr || !c.first() || own->stat_long(y, &st) != 0) _exit(2);
            if (!c.second()) _exit(3);
            errno = 0;
            const int fd = own->open_long(x, O_RDONLY | O_CLOEXEC);
            if (fd >= 0 || errno != EACCES) _exit(4);
            if (own->stat_long(y, &st) == 0) _exit(5);
            if (!c.back) _exit(0);
            if (!BackToRoot() || !c.first()) _exit(6);
            _exit(reads() ? 0 : 7);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status)) << "4, 5: the second caller reached the folder kept for the first";
    }
}

TEST_F(LongPathHandlerTest, AComponentTooLongFailsTheWalk)
{
    MakeDir("a");
    struct stat st;
    std::string tooLong = m_root + "/a/" + std::string(300, 'n') + "/f";
    errno = 0;
    EXPECT_NE(0, m_handler->stat_long(tooLong, &st));
    EXPECT_EQ(ENAMETOOLONG, errno);
    errno = 0;
    EXPECT_NE(0, m_handler->chdir_long(tooLong.substr(0, tooLong.size() - 2)));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ(m_root + "/a", Cwd()); // what was entered stays entered
}

TEST_F(LongPathHandlerTest, ARestoredFileIsOpenedInFoldersMadeForIt)
{
    std::map<std::string, bool> created;
    std::string path = m_root + "/new/sub/file";
    int fd = m_handler->openRestoreFile_long(path, &created, false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "hello", 5));
    close(fd);
    EXPECT_EQ((std::map<std::string, bool>{{m_root + "/new", true}, {m_root + "/new/sub", true}}), created);
    EXPECT_EQ(m_start, Cwd()); // the folders are reached by descriptor

    fd = m_handler->openRestoreFile_long(path, nullptr, false);
    ASSERT_EQ(2, write(fd, "HE", 2));
    close(fd);
    EXPECT_EQ("HEllo", zutest::ReadFile(path));
    fd = m_handler->openRestoreFile_long(path, nullptr, true);
    close(fd);
    EXPECT_EQ("", zutest::ReadFile(path));

    // A link planted at the file's name is not written through.
    zutest::CCaptureLog quiet(-1);
    std::string outside = MakeFile("outside");
    std::string planted = m_root + "/new/sub/planted";
    ASSERT_EQ(0, symlink(outside.c_str(), planted.c_str()));
    EXPECT_EQ(-1, m_handler->openRestoreFile_long(planted, nullptr, true));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ("x", zutest::ReadFile(outside));
}

TEST_F(LongPathHandlerTest, AFolderThatCannotBeMadeLeavesTheWorkingFolderAlone)
{
    zutest::CCaptureLog quiet(-1);
    MakeDir("p");
    MakeFile("p/blocker");
    ASSERT_EQ(0, symlink((m_root + "/nowhere").c_str(), (m_root + "/p/dangling").c_str()));
    ASSERT_EQ(0, m_handler->chdir_long(m_root + "/p"));
    // The folder is missing (ENOENT) and cannot be made through the link.
    EXPECT_EQ(-1, m_handler->openRestoreFile_long(m_root + "/p/dangling/sub/file", nullptr, true));
    EXPECT_EQ(m_root + "/p", Cwd());
    EXPECT_EQ(-1, m_handler->openRestoreFile_long(m_root + "/p/blocker/sub/file", nullptr, true));
    EXPECT_EQ(m_root + "/p", Cwd());
    std::vector<char> buffer;
    std::string blocked = m_root + "/p/blocker/x";
    buffer.assign(blocked.begin(), blocked.end());
    buffer.push_back('\0');
    EXPECT_EQ(0, KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr));
    EXPECT_EQ(blocked, std::string(buffer.data()));
}

// Everything below a folder, links as links.
std::set<std::string> Listing(const std::string& root)
{
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        names.insert(it->path().string().substr(root.size()));
    return names;
}

// A restore into dest/a/b/c/file, with a link to a folder outside planted at
// one level of the destination (with none named, a link of another user):
// nothing is made or written outside, the item fails with ELOOP, and the
// working directory is where it was.
TEST_F(LongPathHandlerTest, ALinkAtAnyLevelBelowTheDestinationFailsTheItem)
{
    struct SCase {
        const char* name;
        const char* realFolders; // made below dest before the link is planted
        const char* link;        // planted below dest, pointing outside
        bool namedDestination;   // the job names dest; else nothing is trusted
    };
    const SCase cases[] = {
        {"link at the first folder", "", "a", true},
        {"link at a middle folder", "a", "a/b", true},
        {"link at the file's folder", "a/b", "a/b/c", true},
        {"link at the file's name", "a/b/c", "a/b/c/file", true},
        {"link at a middle folder, no destination named", "a", "a/b", false},
        {"link at the file's folder, no destination named", "a/b", "a/b/c", false},
    };
    zutest::CCaptureLog quiet(-1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = m_root + "/" + std::to_string(&c - cases);
        std::string dest = base + "/dest", outside = base + "/outside";
        ASSERT_EQ(0, system(("mkdir -p '" + dest + "/" + c.realFolders + "' '" + outside + "/b/c'").c_str()));
        zutest::WriteFile(outside + "/file", "kept");
        ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/" + c.link).c_str()));
        if (!c.namedDestination) ASSERT_EQ(0, lchown((dest + "/" + c.link).c_str(), 65534, 65534));
        const std::set<std::string> before = Listing(outside);
        const std::string target = dest + "/a/b/c/file";

        std::map<std::string, bool> created;
        errno = 0;
        int fd = c.namedDestination ? m_handler->openRestoreFile_long(target, &created, true, dest)
                                    : m_handler->openRestoreFile_long(target, &created, true);
        if (fd >= 0) close(fd);
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(ELOOP, errno);
        std::string folder = dest + "/" + c.link + "/d/e";
        std::vector<char> buffer(folder.begin(), folder.end());
        buffer.push_back('\0');
        EXPECT_EQ(0, c.namedDestination ? KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), &created, dest)
                                        : KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), &created));
        EXPECT_EQ(ELOOP, errno);
        for (const auto& made : created) EXPECT_EQ(0u, made.first.find(dest + "/")) << made.first;
        EXPECT_EQ(before, Listing(outside));
        EXPECT_EQ("kept", zutest::ReadFile(outside + "/file"));
        EXPECT_EQ(m_start, Cwd());
    }
}

TEST_F(LongPathHandlerTest, TheDestinationAsTheJobNamesItIsTrusted)
{
    std::string real = MakeDir("real");
    std::string dest = m_root + "/dest";
    ASSERT_EQ(0, symlink(real.c_str(), dest.c_str()));
    std::map<std::string, bool> created;
    int fd = m_handler->openRestoreFile_long(dest + "/a/file", &created, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ("", zutest::ReadFile(real + "/a/file"));
    EXPECT_EQ((std::map<std::string, bool>{{dest + "/a", true}}), created);

    // A missing destination is made; a path outside it or climbing out of it
    // is refused before anything is made.
    created.clear();
    std::string fresh = m_root + "/fresh/dest";
    fd = m_handler->openRestoreFile_long(fresh + "/f", &created, true, fresh);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ((std::map<std::string, bool>{{m_root + "/fresh", true}, {fresh, true}}), created);
    zutest::CCaptureLog quiet(-1);
    for (const std::string& path : {m_root + "/elsewhere/f", fresh + "/../escaped/f", fresh + "/x/../../escaped/f"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(-1, m_handler->openRestoreFile_long(path, nullptr, true, fresh));
        EXPECT_EQ(EINVAL, errno);
    }
    EXPECT_FALSE(std::filesystem::exists(m_root + "/elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/fresh/escaped"));
    EXPECT_FALSE(std::filesystem::exists(fresh + "/x"));

    // Once the kept folder is gone, the walk starts again from the name.
    MakeDir("fresh/dest/k");
    fd = m_handler->openRestoreFile_long(fresh + "/k/1", nullptr, true, fresh);
    ASSERT_GE(fd, 0);
    close(fd);
    std::filesystem::remove_all(fresh + "/k");
    fd = m_handler->openRestoreFile_long(fresh + "/k/3", nullptr, true, fresh);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_TRUE(std::filesystem::exists(fresh + "/k/3"));
    EXPECT_EQ(m_start, Cwd());
}

// The folder kept from the last file is moved out of the destination, and a
// link to it, or another folder, put at its name: the next file goes where
// the name leads now, never into the moved folder.
TEST_F(LongPathHandlerTest, AKeptFolderServesOnlyWhileItsNameLeadsToIt)
{
    struct SCase {
        const char* name;
        const char* next;  // the next file, below dest
        bool link;         // a link at a's name, else a new folder
    };
    const SCase cases[] = {
        {"a link, the next file in the kept folder", "a/f2", true},
        {"a link, the next file below it", "a/b/f2", true},
        {"another folder, the next file in the kept folder", "a/f2", false},
        {"another folder, the next file below it", "a/b/f2", false},
    };
    zutest::CCaptureLog quiet(-1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = m_root + "/" + std::to_string(&c - cases);
        std::string dest = base + "/dest", outside = base + "/outside";
        ASSERT_EQ(0, system(("mkdir -p '" + dest + "' '" + outside + "'").c_str()));
        int fd = m_handler->openRestoreFile_long(dest + "/a/f1", nullptr, true, dest);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        ASSERT_EQ(0, rename((dest + "/a").c_str(), (outside + "/a").c_str()));
        if (c.link) {
            ASSERT_EQ(0, symlink((outside + "/a").c_str(), (dest + "/a").c_str()));
        } else {
            ASSERT_EQ(0, mkdir((dest + "/a").c_str(), 0700));
        }
        errno = 0;
        fd = m_handler->openRestoreFile_long(dest + "/" + c.next, nullptr, true, dest);
        if (fd >= 0) close(fd);
        EXPECT_EQ((std::set<std::string>{"/a", "/a/f1"}), Listing(outside));
        if (c.link) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ELOOP, errno);
        } else {
            EXPECT_GE(fd, 0) << strerror(errno);
            EXPECT_TRUE(std::filesystem::exists(dest + "/" + c.next));
        }
    }
}

// What stands at a restore file's name must be a regular file: a FIFO is
// refused without blocking (with or without a reader); a second name of
// another file is never cut nor written through: replaced with truncate,
// refused without.
TEST_F(LongPathHandlerTest, OnlyARegularFileOfOneNameIsOpenedAtTheName)
{
    zutest::CCaptureLog quiet(-1);
    std::string dest = MakeDir("dest");
    MakeDir("dest/a");
    std::string fifo = dest + "/a/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a FIFO with a reader" : "a FIFO");
        // In a child of its own handler, bounded: an open that blocks fails
        // the test rather than hanging it.
        pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            if (reader && open(fifo.c_str(), O_RDONLY | O_NONBLOCK) < 0) _exit(3);
            KxLongPathHandler::ReleaseHandler();
            KxLongPathHandler* own = KxLongPathHandler::GetHandler();
            errno = 0;
            int fd = own == nullptr ? -2 : own->openRestoreFile_long(fifo, nullptr, true, dest);
            _exit(fd == -1 && errno == EINVAL ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "refused otherwise");
    }

    std::string other = MakeFile("other");
    zutest::WriteFile(other, "secret");
    std::string second = dest + "/a/second";
    ASSERT_EQ(0, link(other.c_str(), second.c_str()));
    for (bool truncate : {true, false}) {
        SCOPED_TRACE(truncate ? "truncate" : "keep");
        errno = 0;
        int fd = m_handler->openRestoreFile_long(second, nullptr, truncate, dest);
        if (fd >= 0) {
            EXPECT_EQ(4, write(fd, "data", 4));
            close(fd);
        }
        EXPECT_EQ("secret", zutest::ReadFile(other));
        if (truncate) {
            EXPECT_GE(fd, 0) << strerror(errno);
            EXPECT_EQ("data", zutest::ReadFile(second));
            ASSERT_EQ(0, link(other.c_str(), (second + ".again").c_str()));
            second += ".again";
        } else {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(EPERM, errno);
        }
    }
}

// With truncate, the file at the name is replaced by one made beside it: a
// rename that fails leaves the old file as it was and nothing beside it.
TEST_F(LongPathHandlerTest, AReplacedFileIsPutInPlaceWholeOrNotAtAll)
{
    zutest::CCaptureLog quiet(-1);
    std::string dest = MakeDir("dest");
    std::string file = MakeFile("dest/file");
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the rename fails" : "the rename succeeds");
        zutest::CScopedSystemCallFault fault;
        if (fails) fault.Fail(ESystemCall::Rename, 1, EIO);
        errno = 0;
        int fd = m_handler->openRestoreFile_long(file, nullptr, true, dest);
        if (fd >= 0) {
            EXPECT_EQ(3, write(fd, "new", 3));
            close(fd);
        }
        EXPECT_EQ(fails ? -1 : 0, fd < 0 ? -1 : 0);
        if (fails) EXPECT_EQ(EIO, errno);
        EXPECT_EQ(fails ? "x" : "new", zutest::ReadFile(file));
        EXPECT_EQ((std::set<std::string>{"/file"}), Listing(dest));
    }
}

// A link one folder higher than the folder whose times are set: the times
// of what it leads to stay, whether the job's destination is held or the
// walk starts at "/" (the link another user's).
TEST_F(LongPathHandlerTest, TimesAreNotSetThroughALinkAboveTheName)
{
    zutest::CCaptureLog quiet(-1);
    std::string dest = MakeDir("dest");
    std::string other = MakeDir("other/folderX");
    struct utimbuf old = {1100000000, 1100000000};
    ASSERT_EQ(0, utime(other.c_str(), &old));
    ASSERT_EQ(0, symlink((m_root + "/other").c_str(), (dest + "/sub").c_str()));
    ASSERT_EQ(0, lchown((dest + "/sub").c_str(), 65534, 65534));
    struct utimbuf times = {1000000000, 1200000000};
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "the destination kept" : "from /");
        if (kept) {
            int fd = m_handler->openRestoreFile_long(dest + "/f", nullptr, true, dest);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        errno = 0;
        EXPECT_EQ(-1, m_handler->utime_long(dest + "/sub/folderX", &times));
        EXPECT_EQ(ELOOP, errno);
        errno = 0;
        EXPECT_EQ(-1, KxLongPathHandler::SetRestoredTimes(dest + "/sub/folderX", &times, kept ? dest : ""));
        EXPECT_EQ(ELOOP, errno);
        struct stat st;
        ASSERT_EQ(0, stat(other.c_str(), &st));
        EXPECT_EQ(1100000000, st.st_mtime);
    }
    // The destination named as the job names it, link and all, is trusted.
    std::string named = m_root + "/other-named";
    ASSERT_EQ(0, symlink((m_root + "/other").c_str(), named.c_str()));
    EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(named + "/folderX", &times, named)) << strerror(errno);
    struct stat st;
    ASSERT_EQ(0, stat(other.c_str(), &st));
    EXPECT_EQ(1200000000, st.st_mtime);
}

// A restore's owner and mode, through a link one folder higher (another
// user's) and through a link at the name: the file the links lead to keeps
// both (lchown_long sets a link's own owner); a file reached without a link
// takes them.
TEST_F(LongPathHandlerTest, OwnerAndModeAreNotSetThroughALink)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "owners are given by root only";
    zutest::CCaptureLog quiet(-1);
    std::string dest = MakeDir("dest");
    MakeDir("dest/d");
    MakeDir("other");
    std::string outside = MakeFile("other/file");
    ASSERT_EQ(0, chmod(outside.c_str(), 0600));
    ASSERT_EQ(0, symlink((m_root + "/other").c_str(), (dest + "/sub").c_str()));
    ASSERT_EQ(0, lchown((dest + "/sub").c_str(), 65534, 65534));
    ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/d/planted").c_str()));
    std::string own = MakeFile("dest/d/own");
    struct SOperation {
        const char* name;
        std::function<int(const std::string&)> call;
        bool atNameIsTheLinks; // acts on a link at the name itself
    };
    const SOperation operations[] = {
        {"chmod_long", [&](const std::string& p) { return m_handler->chmod_long(p, 0777); }, false},
        {"chown_long", [&](const std::string& p) { return m_handler->chown_long(p, 4321, 4321); }, false},
        {"lchown_long", [&](const std::string& p) { return m_handler->lchown_long(p, 4321, 4321); }, true},
    };
    for (const SOperation& o : operations) {
        SCOPED_TRACE(o.name);
        errno = 0;
        EXPECT_EQ(-1, o.call(dest + "/sub/file"));
        EXPECT_EQ(ELOOP, errno);
        errno = 0;
        EXPECT_EQ(o.atNameIsTheLinks ? 0 : -1, o.call(dest + "/d/planted"));
        if (!o.atNameIsTheLinks) EXPECT_EQ(ELOOP, errno);
        struct stat st;
        ASSERT_EQ(0, stat(outside.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_uid);
        // lchown_long acts on links only.
        errno = 0;
        EXPECT_EQ(o.atNameIsTheLinks ? -1 : 0, o.call(own)) << strerror(errno);
        if (o.atNameIsTheLinks) EXPECT_EQ(EPERM, errno);
    }
    struct stat st;
    ASSERT_EQ(0, stat(own.c_str(), &st));
    EXPECT_EQ(0777u, st.st_mode & 07777);
    EXPECT_EQ(4321u, st.st_uid);
    ASSERT_EQ(0, lstat((dest + "/d/planted").c_str(), &st));
    EXPECT_EQ(4321u, st.st_uid);
    EXPECT_EQ(m_start, Cwd());
}

TEST_F(LongPathHandlerTest, TimesAreNotSetThroughALinkAtTheName)
{
    std::string outside = MakeFile("outside");
    struct utimbuf old = {1100000000, 1100000000};
    ASSERT_EQ(0, utime(outside.c_str(), &old));
    MakeDir("d");
    std::string planted = m_root + "/d/planted";
    ASSERT_EQ(0, symlink(outside.c_str(), planted.c_str()));
    struct utimbuf times = {1000000000, 1200000000};
    m_handler->utime_long(planted, &times);
    struct stat st;
    ASSERT_EQ(0, stat(outside.c_str(), &st));
    EXPECT_EQ(1100000000, st.st_mtime);
}

TEST_F(LongPathHandlerTest, AnotherIdentityIsRefused)
{
    std::string file = MakeFile("f");
    pid_t pid = fork();
    if (pid == 0) {
        struct stat st;
        bool refused = KxLongPathHandler::GetHandler() == nullptr && m_handler->stat_long(file, &st) == -1 &&
                       m_handler->openRestoreFile_long(file, nullptr, false) == -1 && Cwd() == m_start;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LongPathHandlerTest, ReleaseGoesBackAndArchiveIndexModeGivesNoHandler)
{
    MakeDir("r");
    ASSERT_EQ(0, m_handler->chdir_long(m_root + "/r"));
    KxLongPathHandler::ReleaseHandler();
    EXPECT_EQ(m_start, Cwd());
    KxLongPathHandler::ReleaseHandler(); // nothing left to release
    KxLongPathHandler::setIsArchiveIndex(true);
    EXPECT_TRUE(KxLongPathHandler::getIsArchiveIndex());
    EXPECT_EQ(nullptr, KxLongPathHandler::GetHandler());
}

} // namespace
