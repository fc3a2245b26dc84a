// What a restored program runs as between two calls of the restore and at
// its end: set-id bits and capabilities come only with the file's final
// owner, only on bytes no one else could have written, and an owner step
// makes no other user's file the job's. Each case is judged by the state
// it leaves: owner, mode, and what a run of the inode gives its users
// (Rights.h).
#include "LongPathTesting.h"
#include "Rights.h"

#include "filemeta/Unix/KxFsACL.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

constexpr unsigned kAlice = 4242;
constexpr unsigned kBob = 4243;
constexpr unsigned kDaemon = 1;
constexpr uint64_t kBindService = 1u << 10;

const rights::SUser kNobodyUser{"nobody", kNobody, {kNobody}};
const rights::SUser kBobUser{"bob", kBob, {kBob}};
const rights::SUser kDaemonUser{"daemon", kDaemon, {kDaemon}};

std::string Attribute(const std::string& path, const char* name)
{
    char value[512];
    const ssize_t got = lgetxattr(path.c_str(), name, value, sizeof value);
    return got > 0 ? std::string(value, static_cast<size_t>(got)) : std::string();
}

rights::SInode InodeOf(const std::string& path)
{
    const struct stat status = StatOf(path);
    rights::SInode inode;
    inode.mode = status.st_mode;
    inode.uid = status.st_uid;
    inode.gid = status.st_gid;
    inode.accessAcl = Attribute(path, "system.posix_acl_access");
    inode.capability = Attribute(path, "security.capability");
    return inode;
}

// What a run of the file at path gives user beyond their own.
std::string RunGains(const rights::SUser& user, const std::string& path)
{
    const rights::SRights run = rights::RightsOf(user, InodeOf(path));
    rights::SRights own;
    own.rights = run.rights;
    return rights::Gains(own, run);
}

class RestoreRunAsTest : public lptest::SharedDestinationTest {
protected:
    void SetUp() override
    {
        lptest::SharedDestinationTest::SetUp();
        if (IsSkipped()) return;
        m_bin = Folder("dest/bin", 0755);
    }
    // A helper holding the block of a program whose capability lets it
    // bind low ports, as the backup read it.
    std::unique_ptr<KxACL::Helper> BlockWithCapability()
    {
        const std::string source = File("capability-source", "x", 0755);
        const std::string value = rights::CapabilityValue(kBindService);
        EXPECT_EQ(0, setxattr(source.c_str(), "security.capability", value.data(), value.size(), 0))
            << strerror(errno);
        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
        EXPECT_EQ(0, helper->get(source.c_str(), false, nullptr)) << helper->errorText;
        return helper;
    }
    void ExpectRefused(int result, const std::string& what)
    {
        EXPECT_EQ(-1, result) << what;
        EXPECT_EQ(EPERM, errno) << what;
    }
    std::string m_bin;
};

// The mode step before the owner step (the order restore programs give):
// until the owner step the file is root's, and nobody running it gets
// nothing of root's; the owner step then gives the backup's set-id bits
// and capability with the backup's owner.
TEST_F(RestoreRunAsTest, TheJobsFileRunsAsNoOneElseBeforeItsOwnerStep)
{
    // The capability by none, by the helper's block, by one attribute.
    for (const char* capability : {"", "block", "attribute"}) {
        const std::string prog = m_bin + "/prog-" + capability;
        SCOPED_TRACE(prog);
        const bool capable = *capability != '\0';
        Restore(prog, m_dest, "nobody's program");
        EXPECT_EQ(0, m_handler->chmod_long(prog, 06755)) << strerror(errno);
        std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
        if (std::string(capability) == "block") EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
        if (std::string(capability) == "attribute") {
            const std::string value = rights::CapabilityValue(kBindService);
            EXPECT_EQ(0, helper->setOneXATTR(prog.c_str(), "security.capability", value.data(), value.size()))
                << helper->errorText;
        }
        EXPECT_EQ(0u, StatOf(prog).st_uid);
        EXPECT_EQ(0755u, StatOf(prog).st_mode & 07777);
        EXPECT_EQ("", RunGains(kNobodyUser, prog));
        EXPECT_EQ("", RunGains(kDaemonUser, prog));

        EXPECT_EQ(0, m_handler->chown_long(prog, kNobody, kNobody)) << strerror(errno);
        if (std::string(capability) == "block") EXPECT_EQ(0, helper->PostSet(prog.c_str(), false)) << helper->errorText;
        const struct stat status = StatOf(prog);
        EXPECT_EQ(kNobody, status.st_uid);
        EXPECT_EQ(06755u, status.st_mode & 07777);
        const rights::SRights run = rights::RightsOf(kDaemonUser, InodeOf(prog));
        EXPECT_EQ(std::set<unsigned>{kNobody}, run.runAsUsers);
        EXPECT_EQ(std::set<unsigned>{kNobody}, run.runAsGroups);
        EXPECT_EQ(capable ? kBindService : 0u, run.capabilities);
    }
}

// In their own folder, nobody moves the job's file aside between its mode
// step and its owner step: what they keep runs as no one but them, and the
// job's end gives it nothing.
TEST_F(RestoreRunAsTest, AFileMovedAsideBeforeItsOwnerStepKeepsNothingOfRoots)
{
    const std::string home = Folder("dest/home", 0755, kNobody);
    const std::string prog = home + "/prog", kept = home + "/.kept";
    Restore(prog, m_dest, "nobody's program");
    EXPECT_EQ(0, m_handler->chmod_long(prog, 06755)) << strerror(errno);
    std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
    EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
    ASSERT_TRUE(AsNobody([&] { return rename(prog.c_str(), kept.c_str()) == 0; }));
    {
        zutest::CCaptureLog quiet(-1);
        EXPECT_EQ(-1, m_handler->chown_long(prog, kNobody, kNobody));
        KxLongPathHandler::EndJob(m_dest);
    }
    EXPECT_EQ(0u, StatOf(kept).st_uid);
    EXPECT_EQ(0755u, StatOf(kept).st_mode & 07777);
    EXPECT_EQ("", Attribute(kept, "security.capability"));
    EXPECT_EQ("", RunGains(kNobodyUser, kept));
}

// A file whose owner step never comes keeps no set-id bit and no
// capability: the job's end gives nothing, whatever the file is then (as
// the job left it, its mode changed, a second name), and says so once for
// each file, counted.
TEST_F(RestoreRunAsTest, AtTheJobsEndWhatWaitedIsGivenNothing)
{
    const std::string kept = m_bin + "/kept", capable = m_bin + "/capable", changed = m_bin + "/changed",
                      linked = m_bin + "/linked";
    for (const std::string& path : {kept, capable, changed, linked}) {
        Restore(path, m_dest, "#!/bin/sh\n");
        EXPECT_EQ(0, m_handler->chmod_long(path, path == capable ? 0755 : 04755)) << strerror(errno);
    }
    std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
    EXPECT_EQ(0, helper->set(capable.c_str(), false)) << helper->errorText;
    EXPECT_EQ("", Attribute(capable, "security.capability"));
    ASSERT_EQ(0, chmod(changed.c_str(), 0777));
    ASSERT_EQ(0, link(linked.c_str(), (m_shared + "/other-name").c_str()));
    const size_t before = KxLongPathHandler::RunAsWithheld();
    zutest::CCaptureLog log(-1);
    KxLongPathHandler::EndJob(m_dest);
    EXPECT_EQ(before + 4, KxLongPathHandler::RunAsWithheld());
    for (const std::string& path : {kept, capable, changed, linked}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(1u, lptest::LinesWith(log.Writer(), "[" + path + "] keeps no set-id bit and no file capability"));
        EXPECT_EQ(0u, StatOf(path).st_uid);
        EXPECT_EQ(0u, StatOf(path).st_mode & (S_ISUID | S_ISGID));
        EXPECT_EQ("", Attribute(path, "security.capability"));
        EXPECT_EQ("", RunGains(kNobodyUser, path));
    }
    EXPECT_EQ(0755u, StatOf(kept).st_mode & 07777);

    // In place, root's set-uid program as found, its capability before its
    // owner step, then the set-id mode it has already: the capability still
    // waited, and the job's end says so.
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    const std::string found = File("dest/bin/found", "root's program", 04755);
    std::unique_ptr<KxACL::Helper> block = BlockWithCapability();
    EXPECT_EQ(0, block->set(found.c_str(), false)) << block->errorText;
    EXPECT_EQ(0, m_handler->chmod_long(found, 04755)) << strerror(errno);
    const size_t foundBefore = KxLongPathHandler::RunAsWithheld();
    zutest::CCaptureLog foundLog(-1);
    KxLongPathHandler::EndJob(m_dest);
    EXPECT_EQ(foundBefore + 1, KxLongPathHandler::RunAsWithheld());
    EXPECT_EQ(1u, lptest::LinesWith(foundLog.Writer(), "[" + found + "] keeps no set-id bit and no file capability"));
    EXPECT_EQ("", Attribute(found, "security.capability"));
}

// In place, root's program that others could write (or name elsewhere)
// takes no set-id bit nor capability: its bytes are whoever wrote last.
// One only root can write, of one name, takes both.
TEST_F(RestoreRunAsTest, ASetIdStepOnAFileTheJobDidNotWriteNeedsOneOnlyItsOwnerCanWrite)
{
    struct {
        const char* name;
        unsigned mode, gid;
        bool acl, secondName, passes;
    } const cases[] = {
        {"others-write", 0666, 0, false, false, false}, {"group-writes", 0775, kNobody, false, false, false},
        {"acl-writes", 0755, 0, true, false, false},    {"second-name", 0755, 0, false, true, false},
        {"closed", 0755, 0, false, false, true},
    };
    for (const auto& c : cases) {
        for (bool capability : {false, true}) {
            const std::string tool = m_bin + "/" + c.name + (capability ? "-capable" : "");
            SCOPED_TRACE(tool);
            File("dest/bin/" + std::string(c.name) + (capability ? "-capable" : ""), "nobody's program", c.mode);
            ASSERT_EQ(0, chown(tool.c_str(), 0, c.gid));
            if (c.acl) {
                const std::string acl = rights::AclValue({{1, 7, rights::kNoId},
                                                          {2, 6, kNobody},
                                                          {4, 5, rights::kNoId},
                                                          {16, 7, rights::kNoId},
                                                          {32, 5, rights::kNoId}});
                ASSERT_EQ(0, setxattr(tool.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
            }
            if (c.secondName) ASSERT_EQ(0, link(tool.c_str(), (m_shared + "/" + tool.substr(m_bin.size() + 1)).c_str()));
            const unsigned before = StatOf(tool).st_mode & 07777;
            zutest::CCaptureLog quiet(-1);
            EXPECT_EQ(0, m_handler->chown_long(tool, 0, c.gid)) << strerror(errno);
            if (capability) {
                std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
                const int result = helper->set(tool.c_str(), false);
                if (c.passes) EXPECT_EQ(0, result) << helper->errorText;
                if (!c.passes) EXPECT_EQ(EPERM, helper->errorCode);
                EXPECT_EQ(c.passes ? kBindService : 0u, rights::RightsOf(kNobodyUser, InodeOf(tool)).capabilities);
            } else {
                errno = 0;
                const int result = m_handler->chmod_long(tool, 04755);
                if (c.passes) EXPECT_EQ(0, result) << strerror(errno);
                if (!c.passes) ExpectRefused(result, "chmod_long");
                EXPECT_EQ(c.passes ? std::set<unsigned>{0} : std::set<unsigned>{},
                          rights::RightsOf(kNobodyUser, InodeOf(tool)).runAsUsers);
            }
            if (!c.passes) EXPECT_EQ(before, StatOf(tool).st_mode & 07777);
        }
    }
}

// In place, root's program that its group or others could write when the
// job found it, written by nobody: a step that narrows it first (a mode
// without those bits, the backup's ACL without nobody's entry) leaves bytes
// nobody wrote, and no later step in any order gives them a set-id bit or
// a capability. The same program only root could write takes both.
TEST_F(RestoreRunAsTest, AProgramOthersCouldWriteWhenFoundTakesNothingThatRunsAfterANarrowingStep)
{
    const std::string writeAcl = rights::AclValue(
        {{1, 7, rights::kNoId}, {2, 6, kNobody}, {4, 5, rights::kNoId}, {16, 7, rights::kNoId}, {32, 5, rights::kNoId}});
    const std::string readAcl = rights::AclValue(
        {{1, 7, rights::kNoId}, {2, 5, kDaemon}, {4, 5, rights::kNoId}, {16, 5, rights::kNoId}, {32, 5, rights::kNoId}});
    const std::string aclSource = File("acl-source", "x", 0755);
    ASSERT_EQ(0, setxattr(aclSource.c_str(), "system.posix_acl_access", readAcl.data(), readAcl.size(), 0));
    // The narrowing step ('n': chmod_long 0755, or the ACL step), the owner
    // step ('o': to root, changing nothing) and the step that would run as
    // root ('s': chmod_long 04755, or the capability by setOneXATTR), in
    // every order.
    int n = 0;
    for (const char* found : {"others", "group", "acl", "closed"}) {
        for (bool capability : {false, true}) {
            std::string order = "nos";
            do {
                const std::string tool = m_bin + "/tool" + std::to_string(n++);
                SCOPED_TRACE(tool + ": " + found + ", " + order + (capability ? ", capability" : ", set-id mode"));
                const bool closed = std::string(found) == "closed";
                const bool acl = std::string(found) == "acl";
                File(tool.substr(m_root.size() + 1), "root's program", closed || acl ? 0755 : 0775);
                if (std::string(found) == "others") ASSERT_EQ(0, chmod(tool.c_str(), 0777));
                if (acl)
                    ASSERT_EQ(0, setxattr(tool.c_str(), "system.posix_acl_access", writeAcl.data(), writeAcl.size(), 0));
                if (std::string(found) == "group") ASSERT_EQ(0, chown(tool.c_str(), 0, kNobody));
                if (!closed)
                    ASSERT_TRUE(AsNobody([&] {
                        int fd = open(tool.c_str(), O_WRONLY | O_TRUNC);
                        const bool written = fd >= 0 && write(fd, "nobody's", 8) == 8;
                        if (fd >= 0) close(fd);
                        return written;
                    }));
                const unsigned gid = StatOf(tool).st_gid;
                zutest::CCaptureLog quiet(-1);
                for (char step : order) {
                    if (step == 'o') EXPECT_EQ(0, m_handler->chown_long(tool, 0, gid)) << strerror(errno);
                    if (step == 'n' && acl) {
                        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
                        ASSERT_EQ(0, helper->get(aclSource.c_str(), false, nullptr)) << helper->errorText;
                        EXPECT_EQ(0, helper->set(tool.c_str(), false)) << helper->errorText;
                    } else if (step == 'n') {
                        EXPECT_EQ(0, m_handler->chmod_long(tool, 0755)) << strerror(errno);
                    }
                    if (step == 's' && capability) {
                        const std::string value = rights::CapabilityValue(kBindService);
                        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
                        helper->setOneXATTR(tool.c_str(), "security.capability", value.data(), value.size());
                    } else if (step == 's') {
                        m_handler->chmod_long(tool, 04755);
                    }
                }
                // A narrowing mode after the set-id mode takes the bit off.
                const bool keeps = closed && (capability || order.find('s') > order.find('n'));
                const rights::SRights run = rights::RightsOf(kNobodyUser, InodeOf(tool));
                if (capability) EXPECT_EQ(keeps ? kBindService : 0u, run.capabilities);
                if (!capability)
                    EXPECT_EQ(keeps ? std::set<unsigned>{0} : std::set<unsigned>{}, run.runAsUsers);
                EXPECT_EQ(0u, StatOf(tool).st_uid);
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

// An owner step makes the job's only what it gives away from root: alice's
// program given a group of hers (with a second name in bob's folder) takes
// no set-user-id bit by that step; a file a second owner step gives root
// after another user owned it (daemon's, before the job or by its first
// step) takes none either, and daemon's own folder gives no root's owner.
TEST_F(RestoreRunAsTest, AnOwnerStepMakesNoOtherUsersFileTheJobs)
{
    Folder("dest/a", 0755);
    const std::string bobs = Folder("dest/bob", 0755, kBob);
    const std::string f = File("dest/a/f", "alice's program", 0755);
    ASSERT_EQ(0, chown(f.c_str(), kAlice, kBob));
    ASSERT_EQ(0, link(f.c_str(), (bobs + "/f").c_str()));
    {
        zutest::CCaptureLog quiet(-1);
        EXPECT_EQ(0, m_handler->chown_long(f, kAlice, 4245)) << strerror(errno);
        errno = 0;
        ExpectRefused(m_handler->chmod_long(f, 04755), "chmod_long");
    }
    EXPECT_EQ(0755u, StatOf(f).st_mode & 07777);
    EXPECT_EQ("", RunGains(kBobUser, bobs + "/f"));

    Folder("dest/daemon", 0755, kDaemon);
    Folder("dest/sbin", 0755);
    const std::string inTheirs = File("dest/daemon/tool", "daemon's program", 0755);
    const std::string inRoots = File("dest/sbin/tool", "daemon's program", 0755);
    for (const std::string& path : {inTheirs, inRoots}) ASSERT_EQ(0, chown(path.c_str(), kDaemon, 4243));
    const std::string given = m_bin + "/given";
    Restore(given, m_dest, "the backup's program");
    for (const std::string& path : {inTheirs, inRoots, given}) {
        SCOPED_TRACE(path);
        zutest::CCaptureLog quiet(-1);
        // A full restore's owner step, then an incremental one's.
        if (path == given) {
            EXPECT_EQ(0, m_handler->chown_long(path, kNobody, kNobody)) << strerror(errno);
        } else {
            EXPECT_EQ(0, m_handler->chown_long(path, kDaemon, kDaemon)) << strerror(errno);
        }
        errno = 0;
        const int owner = m_handler->chown_long(path, 0, 0);
        if (path == inTheirs) ExpectRefused(owner, "chown_long");
        (void)m_handler->chmod_long(path, 04755);
        const struct stat status = StatOf(path);
        EXPECT_FALSE(status.st_uid == 0 && (status.st_mode & S_ISUID) != 0) << std::oct << status.st_mode;
        EXPECT_EQ(0u, rights::RightsOf(kNobodyUser, InodeOf(path)).runAsUsers.count(0));
        EXPECT_EQ(0u, rights::RightsOf(kNobodyUser, InodeOf(path)).capabilities);
    }
}

// A file whose owner step fails, is refused or never comes keeps no set-id
// bit and no capability, whatever moves around that step and however the
// job ends: nobody moves the job's file aside in their home and back
// around its owner step (before or after its mode step); or no owner step
// comes and the job is stopped, ended by another thread, or replaced as
// its destination is swapped. Each file is said once, and counted.
TEST_F(RestoreRunAsTest, AFileWhoseOwnerStepDoesNotSucceedKeepsNothingThatRuns)
{
    enum class EEnd { kStopped, kEndedByAnotherThread, kSwapped };
    struct {
        const char* name;
        bool movedAround, ownerFirst;
        EEnd end;
    } const cases[] = {
        {"moved-around-the-owner-step", true, false, EEnd::kStopped},
        {"owner-step-first-moved-around", true, true, EEnd::kStopped},
        {"no-owner-step", false, false, EEnd::kStopped},
        {"no-owner-step-ended-by-another-thread", false, false, EEnd::kEndedByAnotherThread},
        {"no-owner-step-destination-swapped", false, false, EEnd::kSwapped},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (bool capability : {false, true}) {
            const std::string folder = "home" + std::to_string(n++);
            const std::string home = Folder("dest/" + folder, 0755, kNobody);
            std::string prog = home + "/prog";
            const std::string aside = home + "/.aside";
            SCOPED_TRACE(std::string(c.name) + (capability ? ", with a capability" : ""));
            Restore(prog, m_dest, "nobody's program");
            const auto moveAround = [&] {
                ASSERT_TRUE(AsNobody([&] { return rename(prog.c_str(), aside.c_str()) == 0; }));
                EXPECT_EQ(-1, m_handler->chown_long(prog, kNobody, kNobody));
                ASSERT_TRUE(AsNobody([&] { return rename(aside.c_str(), prog.c_str()) == 0; }));
            };
            zutest::CCaptureLog log(-1);
            const size_t before = KxLongPathHandler::RunAsWithheld();
            if (c.movedAround && c.ownerFirst) moveAround();
            EXPECT_EQ(0, m_handler->chmod_long(prog, 06755)) << strerror(errno);
            std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
            if (capability) EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
            if (c.movedAround && !c.ownerFirst) moveAround();
            EXPECT_EQ("", RunGains(kNobodyUser, prog));
            switch (c.end) {
            case EEnd::kStopped: KxLongPathHandler::EndJob(m_dest); break;
            case EEnd::kEndedByAnotherThread: std::thread([] { KxLongPathHandler::EndJob(); }).join(); break;
            case EEnd::kSwapped: {
                const std::string old = m_dest + "-" + folder;
                ASSERT_EQ(0, rename(m_dest.c_str(), old.c_str()));
                ASSERT_EQ(0, mkdir(m_dest.c_str(), 0755));
                ASSERT_EQ(0, mkdir((m_dest + "/bin").c_str(), 0755));
                ASSERT_EQ(0, mkdir((m_dest + "/shared").c_str(), 0777));
                ASSERT_EQ(0, chmod((m_dest + "/shared").c_str(), 0777));
                prog = old + "/" + folder + "/prog";
                break;
            }
            }
            ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
            EXPECT_EQ(before + 1, KxLongPathHandler::RunAsWithheld());
            EXPECT_EQ(1u, lptest::LinesWith(log.Writer(), "] keeps no set-id bit and no file capability"));
            const struct stat status = StatOf(prog);
            EXPECT_EQ(0u, status.st_uid);
            EXPECT_EQ(0755u, status.st_mode & 07777);
            EXPECT_EQ("", Attribute(prog, "security.capability"));
            EXPECT_EQ("", RunGains(kNobodyUser, prog));
            EXPECT_EQ("", RunGains(kDaemonUser, prog));
        }
    }
}

// An owner step the kernel itself refuses (the file immutable: root's
// fchownat answers EPERM, as a full quota answers EDQUOT) gives nothing that
// waited for it, then or when the job ends, and nothing later: the bits
// were the step's to give.
TEST_F(RestoreRunAsTest, AnOwnerStepTheKernelRefusesGivesNothingThatWaited)
{
    const auto setImmutable = [](const std::string& path, bool on) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    };
    for (bool capability : {false, true}) {
        SCOPED_TRACE(capability ? "with a capability" : "set-id bits");
        const std::string prog = m_bin + (capability ? "/refused-cap" : "/refused-setid");
        Restore(prog, m_dest, "nobody's program");
        zutest::CCaptureLog log(-1);
        const size_t before = KxLongPathHandler::RunAsWithheld();
        EXPECT_EQ(0, m_handler->chmod_long(prog, 06755)) << strerror(errno);
        std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
        if (capability) EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
        ASSERT_TRUE(setImmutable(prog, true)) << strerror(errno);
        EXPECT_EQ(-1, m_handler->chown_long(prog, kAlice, kAlice));
        EXPECT_EQ(EPERM, errno);
        ASSERT_TRUE(setImmutable(prog, false)) << strerror(errno);
        EXPECT_EQ("", RunGains(kNobodyUser, prog));
        KxLongPathHandler::EndJob(m_dest);
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
        EXPECT_EQ(before + 1, KxLongPathHandler::RunAsWithheld());
        EXPECT_EQ(1u, lptest::LinesWith(log.Writer(), "] keeps no set-id bit and no file capability"));
        const struct stat status = StatOf(prog);
        EXPECT_EQ(0u, status.st_uid);
        EXPECT_EQ(0u, status.st_mode & 07000);
        EXPECT_EQ("", Attribute(prog, "security.capability"));
        EXPECT_EQ("", RunGains(kNobodyUser, prog));
    }
}

// In place, root's program that the backup has as alice's 04755 (or with a
// capability): the job did not make it, and between its mode (or ACL) step
// and its owner step, or after a run that stops between them, it runs as
// no one but whoever runs it; its owner step gives it alice's.
TEST_F(RestoreRunAsTest, ASetIdModeOnAFileTheJobDoesNotKnowWaitsForItsOwnerStep)
{
    int n = 0;
    for (bool stops : {false, true}) {
        for (bool capability : {false, true}) {
            const std::string name = "dest/bin/tool" + std::to_string(n++);
            const std::string tool = File(name, "root's program", 0755);
            SCOPED_TRACE(tool + (stops ? ", stopped" : "") + (capability ? ", with a capability" : ""));
            std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
            if (capability) {
                EXPECT_EQ(0, helper->set(tool.c_str(), false)) << helper->errorText;
            } else {
                EXPECT_EQ(0, m_handler->chmod_long(tool, 04755)) << strerror(errno);
            }
            EXPECT_EQ(0u, StatOf(tool).st_uid);
            EXPECT_EQ(0755u, StatOf(tool).st_mode & 07777);
            EXPECT_EQ("", RunGains(kNobodyUser, tool));
            if (stops) {
                zutest::CCaptureLog quiet(-1);
                KxLongPathHandler::EndJob(m_dest);
                ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
                EXPECT_EQ(0755u, StatOf(tool).st_mode & 07777);
                EXPECT_EQ("", RunGains(kNobodyUser, tool));
                continue;
            }
            EXPECT_EQ(0, m_handler->chown_long(tool, kAlice, kAlice)) << strerror(errno);
            if (capability && helper->IsPostSetRequired())
                EXPECT_EQ(0, helper->PostSet(tool.c_str(), false)) << helper->errorText;
            const rights::SRights run = rights::RightsOf(kNobodyUser, InodeOf(tool));
            EXPECT_EQ(kAlice, StatOf(tool).st_uid);
            EXPECT_EQ(capability ? std::set<unsigned>{} : std::set<unsigned>{kAlice}, run.runAsUsers);
            EXPECT_EQ(capability ? kBindService : 0u, run.capabilities);
        }
    }
}

// A writing call that takes a file as it stands (open_long without
// O_TRUNC, truncate_long to its length) writes nothing of the job's: root's
// file in place that others could write, and the job's own file given to
// nobody and back to root, keep no set-id bit for what nobody wrote into
// them, now or at the job's end.
TEST_F(RestoreRunAsTest, AWritingCallThatTakesAFileAsItStandsMakesNoBytesTheJobs)
{
    int n = 0;
    for (const char* call : {"open_long", "truncate_long"}) {
        for (bool jobs : {false, true}) {
            const std::string name = "dest/bin/prog" + std::to_string(n++);
            const std::string prog = At(name);
            SCOPED_TRACE(std::string(call) + (jobs ? " on the job's file given back to root" : " on root's file"));
            zutest::CCaptureLog quiet(-1);
            if (jobs) {
                Restore(prog, m_dest, "#!/bin/sh\n");
                EXPECT_EQ(0, m_handler->chown_long(prog, kNobody, kNobody)) << strerror(errno);
            } else {
                File(name, "#!/bin/sh\n", 0666);
            }
            ASSERT_TRUE(AsNobody([&] {
                const int fd = open(prog.c_str(), O_WRONLY | O_APPEND);
                const bool wrote = fd >= 0 && write(fd, "id\n", 3) == 3;
                if (fd >= 0) close(fd);
                return wrote;
            }));
            EXPECT_EQ(0, m_handler->chown_long(prog, 0, 0)) << strerror(errno);
            if (std::string(call) == "open_long") {
                const int fd = m_handler->open_long(prog, O_WRONLY | O_APPEND);
                EXPECT_GE(fd, 0) << strerror(errno);
                if (fd >= 0) close(fd);
            } else {
                EXPECT_EQ(0, m_handler->truncate_long(prog, static_cast<long>(StatOf(prog).st_size))) << strerror(errno);
            }
            errno = 0;
            ExpectRefused(m_handler->chmod_long(prog, 04755), "chmod_long");
            EXPECT_EQ("", RunGains(kNobodyUser, prog));
            KxLongPathHandler::EndJob(m_dest);
            ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
            EXPECT_EQ(0u, StatOf(prog).st_mode & (S_ISUID | S_ISGID));
            EXPECT_EQ("", RunGains(kNobodyUser, prog));
        }
    }
}

// Jobs at dest, dest/srv and dest/shared in one process: a step that names
// no destination belongs to the job that made its item. The outer job's
// program in dest/srv waits for its owner step, and its items in
// dest/shared take every step of an ordinary restore.
TEST_F(RestoreRunAsTest, InNestedDestinationsAStepBelongsToTheJobThatMadeItsItem)
{
    const std::string srv = Folder("dest/srv", 0755);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(srv));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_shared));
    const std::string prog = srv + "/prog";
    Restore(prog, m_dest, "nobody's program");
    EXPECT_EQ(0, m_handler->chmod_long(prog, 04755)) << strerror(errno);
    EXPECT_EQ(0u, StatOf(prog).st_uid);
    EXPECT_EQ("", RunGains(kNobodyUser, prog));
    EXPECT_EQ(0, m_handler->chown_long(prog, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(kNobody, StatOf(prog).st_uid);
    EXPECT_EQ(04755u, StatOf(prog).st_mode & 07777);

    const std::string notes = m_shared + "/notes";
    Restore(notes, m_dest, "alice's notes");
    EXPECT_EQ(0, m_handler->chown_long(notes, kAlice, kAlice)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(notes, 0640)) << strerror(errno);
    struct utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(notes, &times)) << strerror(errno);
    const struct stat status = StatOf(notes);
    EXPECT_EQ(kAlice, status.st_uid);
    EXPECT_EQ(0640u, status.st_mode & 07777);
    EXPECT_EQ(1000000000, status.st_mtime);
}

// The whole tree's job and a job at dest, begun in either order of data
// steps: each program's mode step before its owner step belongs to the job
// that made it, waits for that step, and lands with it.
TEST_F(RestoreRunAsTest, BesideTheWholeTreesJobAStepBelongsToTheJobThatMadeItsItem)
{
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination("/"));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(m_dest));
    int n = 0;
    for (const char* destination : {"/", "", "/"}) {
        const std::string prog = m_bin + "/prog" + std::to_string(n++) + (*destination ? "-tree" : "");
        SCOPED_TRACE(prog);
        Restore(prog, *destination ? destination : m_dest, "the backup's program");
        EXPECT_EQ(0, m_handler->chmod_long(prog, 04755)) << strerror(errno);
        EXPECT_EQ("", RunGains(kNobodyUser, prog));
        EXPECT_EQ(0, m_handler->chown_long(prog, kAlice, kAlice)) << strerror(errno);
        const struct stat status = StatOf(prog);
        EXPECT_EQ(kAlice, status.st_uid);
        EXPECT_EQ(04755u, status.st_mode & 07777);
    }
}

// The README's road for another user's program with a capability (data,
// owner, mode, then the ACL helper's block): the capability is the
// backup's, on the job's file its owner step gave away. On a file of
// another user's the job did not give, it is refused.
TEST_F(RestoreRunAsTest, ACapabilityAfterTheOwnerStepTheJobGaveIsTheBackups)
{
    const std::string prog = m_bin + "/alices";
    Restore(prog, m_dest, "alice's program");
    EXPECT_EQ(0, m_handler->chown_long(prog, kAlice, kAlice)) << strerror(errno);
    EXPECT_EQ(0, m_handler->chmod_long(prog, 0755)) << strerror(errno);
    std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
    EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
    if (helper->IsPostSetRequired()) EXPECT_EQ(0, helper->PostSet(prog.c_str(), false)) << helper->errorText;
    EXPECT_EQ(kAlice, StatOf(prog).st_uid);
    EXPECT_EQ(kBindService, rights::RightsOf(kNobodyUser, InodeOf(prog)).capabilities);

    const std::string theirs = File("dest/bin/theirs", "alice's own program", 0755);
    ASSERT_EQ(0, chown(theirs.c_str(), kAlice, kAlice));
    zutest::CCaptureLog quiet(-1);
    std::unique_ptr<KxACL::Helper> other = BlockWithCapability();
    EXPECT_NE(0, other->set(theirs.c_str(), false));
    EXPECT_EQ(0u, rights::RightsOf(kNobodyUser, InodeOf(theirs)).capabilities);
}

// An ordinary restore by the README's road, in every order of a file's
// owner, mode and ACL steps after its data, for root's program (its owner
// step a chown to root that changes nothing) and alice's: every set-id bit
// and capability lands with its owner.
TEST_F(RestoreRunAsTest, AnOrdinaryRestoreKeepsEverySetIdBitAndCapabilityInEveryOrder)
{
    int n = 0;
    for (unsigned owner : {0u, kAlice}) {
        std::string order = "amo";
        do {
            const std::string prog = m_bin + "/prog" + std::to_string(n++);
            SCOPED_TRACE(prog + ": " + order + " as " + std::to_string(owner));
            Restore(prog, m_dest, "the backup's program");
            std::unique_ptr<KxACL::Helper> helper = BlockWithCapability();
            for (char step : order) {
                if (step == 'o') EXPECT_EQ(0, m_handler->chown_long(prog, owner, owner)) << strerror(errno);
                if (step == 'm') EXPECT_EQ(0, m_handler->chmod_long(prog, 06755)) << strerror(errno);
                if (step == 'a') EXPECT_EQ(0, helper->set(prog.c_str(), false)) << helper->errorText;
            }
            if (helper->IsPostSetRequired()) EXPECT_EQ(0, helper->PostSet(prog.c_str(), false)) << helper->errorText;
            const struct stat status = StatOf(prog);
            EXPECT_EQ(owner, status.st_uid);
            EXPECT_EQ(06755u, status.st_mode & 07777);
            EXPECT_EQ(kBindService, rights::detail::FileCapabilities(InodeOf(prog).capability));
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The job's own program whose mode lets its group write (02775): after its
// owner step the mode step gives it whole, as no one but the job wrote it
// before and a write takes the bit off; before its owner step the group
// may write it while the bit waits, which then keeps the bit off.
TEST_F(RestoreRunAsTest, AJobsProgramItsGroupMayWriteKeepsItsBitOnlyWhereNoOneWroteItBefore)
{
    for (bool modeFirst : {false, true}) {
        const std::string prog = m_bin + (modeFirst ? "/mode-first" : "/owner-first");
        SCOPED_TRACE(prog);
        Restore(prog, m_dest, "the backup's program");
        zutest::CCaptureLog quiet(-1);
        if (modeFirst) EXPECT_EQ(0, m_handler->chmod_long(prog, 02775)) << strerror(errno);
        const int owner = m_handler->chown_long(prog, kAlice, kAlice);
        if (!modeFirst) EXPECT_EQ(0, owner) << strerror(errno);
        if (!modeFirst) EXPECT_EQ(0, m_handler->chmod_long(prog, 02775)) << strerror(errno);
        const struct stat status = StatOf(prog);
        EXPECT_EQ(kAlice, status.st_uid);
        EXPECT_EQ(modeFirst ? 0775u : 02775u, status.st_mode & 07777);
    }
}

} // namespace
