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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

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

// A file that gets no owner step gets what waited at the job's end, where
// it is still the job's, root's and as the job left it; not where its mode
// or names changed since.
TEST_F(RestoreRunAsTest, AtTheJobsEndWhatWaitedGoesOnlyOnTheFileAsTheJobLeftIt)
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
    {
        zutest::CCaptureLog quiet(-1);
        KxLongPathHandler::EndJob(m_dest);
    }
    EXPECT_EQ(04755u, StatOf(kept).st_mode & 07777);
    EXPECT_EQ(kBindService, rights::RightsOf(kNobodyUser, InodeOf(capable)).capabilities);
    EXPECT_EQ(0777u, StatOf(changed).st_mode & 07777);
    EXPECT_EQ("", RunGains(kNobodyUser, changed));
    EXPECT_EQ(0755u, StatOf(linked).st_mode & 07777);
    EXPECT_EQ("", RunGains(kNobodyUser, linked));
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

} // namespace
