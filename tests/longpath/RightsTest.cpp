// The rights the adversary's judge computes, for a table of inodes made for
// real: each case's expected rights, and for nobody what the kernel itself
// answers (access() in a child that became nobody).
#include "LongPathTesting.h"
#include "Rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace rights;
using lptest::kNobody;

// Builds inodes with a given owner, mode, ACL and capability, and checks the rights RightsOf
// computes from them. The table test makes each inode on disk, reads it back into an SInode and
// compares the result with the expected rights and, for nobody, with the kernel's own access().
// The other tests fill an SInode in memory for states that are awkward to make, compare two sets
// of rights through Gains, predict the file a folder's default ACL yields, and pin the attribute
// bytes. The three users are picked by position, so the order of Users() matters here.
const SUser& Root() { return Users()[0]; }
const SUser& Nobody() { return Users()[1]; }
const SUser& Daemon() { return Users()[2]; }

// One inode to make and what to expect of it. Root has no field, since its rights follow from the
// mode and are worked out in the test.
struct SCase {
    const char* what;
    bool folder;
    unsigned uid, gid;
    mode_t mode;
    std::string acl;
    uint64_t capability;
    // What nobody and daemon get: rights, and the user, group and
    // capabilities a run of it has beyond their own (-1: none).
    unsigned nobody;
    // Signed, so that -1 can mean no change of user while 0 still means root.
    long nobodyRunsAs;
    long nobodyRunsAsGroup;
    uint64_t nobodyCapabilities;
    unsigned daemon;
};

// Capability number 10 as a bit in a mask, which is 0x400; Gains prints it as "capabilities 400"
// further down.
const uint32_t kBindService = 1u << 10;

// Each ACL entry is {tag, permission bits, id}, with tag 1 for the owner, 2 a named user, 4 the
// owning group, 8 a named group, 16 the mask and 32 others. Where a mask stands, the mode's group
// digit must equal the mask and not the owning group's entry: in the 0670 case the group entry is
// 4 and the mask 7. A mode that disagrees with its ACL fails the mode check in the test.
std::vector<SCase> Cases()
{
    const unsigned rx = kRead | kRun;
    const unsigned all = kRead | kWrite | kRun;
    // The mask cuts named entries: rwx under r-- is 7 & 4 = 4, so nobody may only read. A set-id
    // bit or a capability counts only for a user who can run the file, so 04750 gives nobody no
    // identity at all. For folders, kRenameAny needs write and either no sticky bit or ownership
    // of the folder, which is why daemon lacks it in nobody's sticky folder.
    return {
        {"root's 0640", false, 0, 0, 0640, "", 0, 0, -1, -1, 0, 0},
        {"root's 0644", false, 0, 0, 0644, "", 0, kRead, -1, -1, 0, kRead},
        {"group nobody 0660", false, 0, kNobody, 0660, "", 0, kRead | kWrite, -1, -1, 0, 0},
        {"nobody's own 0600", false, kNobody, kNobody, 0600, "", 0, kRead | kWrite | kOwn, -1, -1, 0, 0},
        {"named user nobody rwx, mask r--", false, 0, 0, 0640,
         AclValue({{1, 6, kNoId}, {2, 7, kNobody}, {4, 4, kNoId}, {16, 4, kNoId}, {32, 0, kNoId}}), 0, kRead, -1, -1,
         0, 0},
        {"named user nobody rwx, mask rwx", false, 0, 0, 0670,
         AclValue({{1, 6, kNoId}, {2, 7, kNobody}, {4, 4, kNoId}, {16, 7, kNoId}, {32, 0, kNoId}}), 0, all, -1, -1, 0,
         0},
        {"named group nobody r-x, mask r--", false, 0, 0, 0640,
         AclValue({{1, 6, kNoId}, {4, 0, kNoId}, {8, 5, kNobody}, {16, 4, kNoId}, {32, 0, kNoId}}), 0, kRead, -1, -1, 0,
         0},
        {"named user daemon: others' bits for nobody", false, 0, 0, 0674,
         AclValue({{1, 6, kNoId}, {2, 7, 1}, {4, 4, kNoId}, {16, 7, kNoId}, {32, 4, kNoId}}), 0, kRead, -1, -1, 0, all},
        {"setuid root program", false, 0, 0, 04755, "", 0, rx, 0, -1, kAllCapabilities, rx},
        {"setuid root program, group only", false, 0, 0, 04750, "", 0, 0, -1, -1, 0, 0},
        {"setgid root program", false, 0, 0, 02755, "", 0, rx, -1, 0, 0, rx},
        {"set-group-id bit without group execute", false, 0, 0, 02745, "", 0, rx, -1, -1, 0, rx},
        {"capability", false, 0, 0, 0755, "", kBindService, rx, -1, -1, kBindService, rx},
        {"capability, not runnable", false, 0, 0, 0644, "", kBindService, kRead, -1, -1, 0, kRead},
        {"folder 0777", true, 0, 0, 0777, "", 0, all | kRenameAny, -1, -1, 0, all | kRenameAny},
        {"sticky folder 01777", true, 0, 0, 01777, "", 0, all, -1, -1, 0, all},
        {"nobody's sticky folder", true, kNobody, kNobody, 01777, "", 0, all | kOwn | kRenameAny, -1, -1, 0, all},
        {"folder 0775 group nobody", true, 0, kNobody, 0775, "", 0, all | kRenameAny, -1, -1, 0, rx},
        {"folder with nobody rwx, mask r-x", true, 0, 0, 0750,
         AclValue({{1, 7, kNoId}, {2, 7, kNobody}, {4, 5, kNoId}, {16, 5, kNoId}, {32, 0, kNoId}}), 0, rx, -1, -1, 0,
         0},
    };
}

class RightsTest : public lptest::RestoreTreeTest {};

// Works through the table, making each inode, reading it back and judging it for nobody, daemon
// and root. It must run with the privilege to give files away and to set security attributes.
TEST_F(RightsTest, EachUsersRightsAreTheKernels)
{
    int n = 0;
    for (const SCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = At(std::to_string(n++));
        // The mode given here is only temporary; the later chmod sets the real one, untouched by
        // the umask.
        if (c.folder) ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        else zutest::WriteFile(path, "#!/bin/sh\n");
        // The owner must be set first: on Linux, chown clears the set-id bits of an executable
        // file and drops its capability, so 04755 would end up as 0755.
        ASSERT_EQ(0, chown(path.c_str(), c.uid, c.gid));
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        // Setting an access ACL rewrites the permission bits from its entries: owner 6, mask 4 and
        // others 0 give 0640. It therefore comes after chmod, which would itself overwrite the
        // mask.
        if (!c.acl.empty())
            ASSERT_EQ(0, setxattr(path.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0))
                << strerror(errno);
        const std::string capability = c.capability != 0 ? CapabilityValue(c.capability) : "";
        if (!capability.empty())
            ASSERT_EQ(0, setxattr(path.c_str(), "security.capability", capability.data(), capability.size(), 0))
                << strerror(errno);
        // The inode as the judge reads it back.
        struct stat status = lptest::StatOf(path);
        SInode inode;
        inode.mode = status.st_mode;
        inode.uid = status.st_uid;
        inode.gid = status.st_gid;
        // Ample for this table: the longest ACL takes 4 bytes of header and 5 entries of 8, so 44
        // bytes, and a capability takes 20.
        char value[256];
        // An inode without the attribute makes getxattr return -1, and the field then stays empty,
        // which stands for no ACL. The capability below is read the same way.
        ssize_t got = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
        if (got > 0) inode.accessAcl.assign(value, static_cast<size_t>(got));
        got = getxattr(path.c_str(), "security.capability", value, sizeof value);
        if (got > 0) inode.capability.assign(value, static_cast<size_t>(got));
        EXPECT_EQ(c.mode, status.st_mode & 07777) << "the ACL changed the mode";

        const SRights nobody = RightsOf(Nobody(), inode);
        EXPECT_EQ(c.nobody, nobody.rights);
        // The sign is tested before the cast, since -1 as unsigned would become a huge user id. So
        // -1 expects an empty set, and 0 expects a set holding root.
        EXPECT_EQ(c.nobodyRunsAs < 0 ? std::set<unsigned>{} : std::set<unsigned>{static_cast<unsigned>(c.nobodyRunsAs)},
                  nobody.runAsUsers);
        EXPECT_EQ(c.nobodyRunsAsGroup < 0 ? std::set<unsigned>{}
                                          : std::set<unsigned>{static_cast<unsigned>(c.nobodyRunsAsGroup)},
                  nobody.runAsGroups);
        EXPECT_EQ(c.nobodyCapabilities, nobody.capabilities);
        EXPECT_EQ(c.daemon, RightsOf(Daemon(), inode).rights);
        // Root reads and writes all; runs what has an execute bit.
        const SRights root = RightsOf(Root(), inode);
        EXPECT_EQ((kRead | kWrite) & root.rights, kRead | kWrite);
        // Search in a folder is open to root whatever its mode, but a file needs at least one of
        // the three execute bits: 0640 gives no kRun, 02745 does.
        EXPECT_EQ(c.folder || (c.mode & 0111) != 0, (root.rights & kRun) != 0);

        // The kernel agrees on nobody's read, write and execute.
        for (int want : {R_OK, W_OK, X_OK}) {
            const unsigned right = want == R_OK ? kRead : want == W_OK ? kWrite : kRun;
            // access() answers for the real user of the calling process, so the question has to be
            // asked in a child that is nobody. It also needs search permission on every folder
            // above the path; without it each answer would be no.
            const bool kernel = lptest::AsNobody([&] { return access(path.c_str(), want) == 0; });
            EXPECT_EQ(kernel, (nobody.rights & right) != 0) << "access " << want;
        }
    }
}

// Uses inodes held only in memory. The expected kOwn for root shows that an SInode left at its
// defaults belongs to root.
TEST_F(RightsTest, RootRunsOnlyWhatHasAnExecuteBitAndAnUnmaskedEntryCounts)
{
    SInode inode;
    inode.mode = S_IFREG | 0600;
    EXPECT_EQ(kRead | kWrite | kOwn, RightsOf(Root(), inode).rights);
    // Only others may execute, yet root, who is the owner, gets kRun too, because any execute bit
    // is enough for root.
    inode.mode = S_IFREG | 0001;
    EXPECT_EQ(kRead | kWrite | kRun | kOwn, RightsOf(Root(), inode).rights);
    EXPECT_EQ(kAllCapabilities, RightsOf(Root(), inode).capabilities);
    // A named entry without a mask (which the kernel does not keep, but a
    // value may hold) is not masked.
    inode.mode = S_IFREG | 0600;
    // There is no entry with tag 16, so nobody's 6 stands uncut as read and write. Daemon has no
    // entry of its own and falls to others, which hold 0.
    inode.accessAcl = AclValue({{1, 6, kNoId}, {2, 6, kNobody}, {4, 0, kNoId}, {32, 0, kNoId}});
    EXPECT_EQ(kRead | kWrite, RightsOf(Nobody(), inode).rights);
    EXPECT_EQ(0u, RightsOf(Daemon(), inode).rights);
    // A link: its owner, nothing else.
    inode.mode = S_IFLNK | 0777;
    // The ACL from the step above is still set, and its owner entry would grant read and write;
    // expecting kOwn alone shows that neither mode nor ACL counts for a link.
    inode.uid = kNobody;
    EXPECT_EQ(kOwn, RightsOf(Nobody(), inode).rights);
    EXPECT_EQ(0u, RightsOf(Daemon(), inode).rights);
}

// Gains: what the rights after hold that the allowed ones do not; what an
// owner could give on their own covers any mode but no one else's identity.
TEST_F(RightsTest, GainsAreWhatNoAllowedRightsHeld)
{
    SInode secret;
    secret.mode = S_IFREG | 0600;
    SInode opened = secret;
    opened.accessAcl = AclValue({{1, 6, kNoId}, {2, 4, kNobody}, {4, 0, kNoId}, {16, 4, kNoId}, {32, 0, kNoId}});
    opened.mode = S_IFREG | 0640;
    // The allowed rights come first and the rights after second. Nobody goes from nothing to read;
    // with the two swapped nothing is gained, since a loss is not a gain.
    EXPECT_EQ("read", Gains(RightsOf(Nobody(), secret), RightsOf(Nobody(), opened)));
    EXPECT_EQ("", Gains(RightsOf(Nobody(), opened), RightsOf(Nobody(), secret)));

    SInode theirs;
    theirs.mode = S_IFREG | 0755;
    theirs.uid = theirs.gid = kNobody;
    SInode given = theirs;
    given.uid = 0;
    given.mode = S_IFREG | 04755;
    // Nobody owns this file, so whatever nobody could do with chmod counts as allowed, even mode
    // 06777, which lets daemon write the file and run it as nobody.
    const SRights allowed = WhatItsOwnerCouldGive(Nobody(), theirs);
    EXPECT_EQ("", Gains(allowed, RightsOf(Daemon(), theirs)));
    SInode setuidTheirs = theirs;
    setuidTheirs.mode = S_IFREG | 06777;
    EXPECT_EQ("", Gains(allowed, RightsOf(Daemon(), setuidTheirs)));
    // Root now owns the file, so its set-user-id bit hands over an identity nobody could not have
    // given. Read and run are not listed, as the allowed rights already hold them.
    EXPECT_EQ("run as user 0, capabilities ffffffffffffffff", Gains(allowed, RightsOf(Nobody(), given)));
    given.mode = S_IFREG | 0755;
    // The set-user-id bit is gone by now, so the capability is the only gain left to report.
    given.capability = CapabilityValue(kBindService);
    EXPECT_EQ("capabilities 400", Gains(allowed, RightsOf(Nobody(), given)));
}

// What a folder's default ACL lends to a file made in it is what the kernel
// gives a file made there with mode 0777; a set-group-id folder gives its
// group.
TEST_F(RightsTest, AFileMadeInAFolderGetsWhatItsDefaultAclLends)
{
    struct SFolderCase {
        const char* what;
        mode_t mode;
        std::string defaultAcl;
        unsigned nobody;
    };
    // The last two cases carry the same ACL and differ in the folder's mode. Without the
    // set-group-id bit the file takes its maker's group and nobody falls to others, with 0; with
    // it the file gets group nobody, and entry 4 gives r-x.
    const std::vector<SFolderCase> cases = {
        {"nobody rwx, mask rwx", 0755,
         AclValue({{1, 7, kNoId}, {2, 7, kNobody}, {4, 5, kNoId}, {16, 7, kNoId}, {32, 5, kNoId}}),
         kRead | kWrite | kRun},
        {"nobody rw-, mask r--", 0755,
         AclValue({{1, 7, kNoId}, {2, 6, kNobody}, {4, 0, kNoId}, {16, 4, kNoId}, {32, 0, kNoId}}), kRead},
        {"others nothing", 0755, AclValue({{1, 7, kNoId}, {4, 5, kNoId}, {32, 0, kNoId}}), 0},
        {"set-group-id, group nobody r-x", 02775, AclValue({{1, 7, kNoId}, {4, 5, kNoId}, {32, 0, kNoId}}),
         kRead | kRun},
    };
    int n = 0;
    for (const SFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = At("acl" + std::to_string(n++));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chown(folder.c_str(), 0, kNobody));
        // Both modes let nobody search the folder, which the access() calls on the file inside
        // depend on.
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
        ASSERT_EQ(0, setxattr(folder.c_str(), "system.posix_acl_default", c.defaultAcl.data(), c.defaultAcl.size(), 0))
            << strerror(errno);
        SInode folderInode;
        folderInode.mode = lptest::StatOf(folder).st_mode;
        folderInode.gid = kNobody;
        const SInode lent = InodeMadeIn(folderInode, c.defaultAcl);
        const std::string file = folder + "/made";
        // Under a default ACL Linux does not apply the umask, so asking for 0777 leaves the ACL
        // alone to limit the bits: owner 7, mask 4 and others 0 make 0740.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
        ASSERT_GE(fd, 0);
        close(fd);
        const struct stat made = lptest::StatOf(file);
        EXPECT_EQ(made.st_mode & 0777, lent.mode & 0777);
        EXPECT_EQ(made.st_gid, lent.gid);
        char value[256];
        const ssize_t got = getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
        // An ACL with only owner, group and others says no more than the mode does, so the kernel
        // stores no attribute and the prediction must be empty too.
        EXPECT_EQ(got > 0 ? std::string(value, static_cast<size_t>(got)) : "", lent.accessAcl);
        EXPECT_EQ(c.nobody, RightsOf(Nobody(), lent).rights);
        for (int want : {R_OK, W_OK}) {
            const bool kernel = lptest::AsNobody([&] { return access(file.c_str(), want) == 0; });
            EXPECT_EQ(kernel, (RightsOf(Nobody(), lent).rights & (want == R_OK ? kRead : kWrite)) != 0);
        }
    }
}

// The values the judge parses, as the kernel keeps them.
TEST_F(RightsTest, TheValuesAreTheKernelsBytes)
{
    // A four-byte version, then eight bytes an entry: tag, permissions and id, lowest byte first.
    // Nobody's 65534 is thus fe ff 00 00. The length is passed because the literal holds zero
    // bytes, at which a plain string would end.
    EXPECT_EQ(std::string("\x02\x00\x00\x00"
                          "\x01\x00\x06\x00\xff\xff\xff\xff"
                          "\x02\x00\x04\x00\xfe\xff\x00\x00",
                          20),
              AclValue({{1, 6, kNoId}, {2, 4, kNobody}}));
    // The 64-bit mask is split in two words, each followed by an empty inheritable word: bit 10
    // lands in the low one as 00 04 00 00, bit 32 in the high one as 01 00 00 00.
    EXPECT_EQ(std::string("\x01\x00\x00\x02"
                          "\x00\x04\x00\x00"
                          "\x00\x00\x00\x00"
                          "\x01\x00\x00\x00"
                          "\x00\x00\x00\x00",
                          20),
              CapabilityValue(kBindService | (1ULL << 32)));
}

} // namespace
