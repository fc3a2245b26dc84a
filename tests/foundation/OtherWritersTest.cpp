// Who else may write a file, judged on a real file: its owner, its mode
// (before and after a change), its access ACL with mask, and whom the
// caller trusts.
#include "foundation/OtherWriters.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An access ACL as the kernel keeps it: tag, permissions, id per entry.
std::string Acl(const std::vector<std::vector<uint32_t>>& entries)
{
    // Builds the value of the system.posix_acl_access attribute: a 4-byte version word of 2, then
    // 8 bytes for each entry. {2, 6, 4242} comes out as 02 00 06 00 92 10 00 00, since 4242 is
    // 0x1092. Each inner vector must hold three numbers, as e[0] to e[2] are read unchecked.
    std::string value;
    const auto put = [&value](uint32_t word, int bytes) {
        // Shifting puts the low byte first whatever the byte order of the host, as the attribute
        // is little-endian.
        for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return value;
}

// The id of entries that name no one: the owner, the owning group, the mask and others.
constexpr uint32_t kNoId = 0xffffffffu;

// The caller's trust, one user and one group. The untrusted cases use 4242 and 4243, so neither
// callback accepts them.
bool TrustsService(unsigned uid) { return uid == 4321; }
bool TrustsStaff(unsigned gid) { return gid == 50; }

TEST(OtherWritersTest, OwnerModeAndAclSayWhoElseMayWrite)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "files are given to other users";
    zutest::CTempDir dir;
    // In the ACL rows tag 1 is the owner, 2 a named user, 4 the owning group, 8 a named group, 16
    // the mask and 32 others. A named entry gets its permissions cut by the mask: 6 & 7 keeps the
    // write bit, 6 & 5 leaves 4. Where an ACL exists the group digit of the judged mode acts as
    // the mask, so judging 0775 opens an entry that the stored mask of 5 still bounds.
    struct {
        const char* name;
        unsigned uid, gid, mode, judged; // judged: the mode given to the judgement
        std::string acl;
        bool ownerTrusted;
        const char* why; // "" for no one
    } const cases[] = {
        {"root's, closed", 0, 0, 0755, 0755, "", false, ""},
        {"another's, the owner not trusted", 4242, 4242, 0755, 0755, "", false, "user 4242 owns it"},
        {"another's, the final owner", 4242, 4242, 0755, 0755, "", true, ""},
        {"a trusted user's", 4321, 0, 0755, 0755, "", false, ""},
        {"others write", 0, 0, 0757, 0757, "", false, "every user may write it"},
        {"others would write after the change", 0, 0, 0755, 0757, "", false, "every user may write it"},
        {"its group writes", 0, 4242, 0775, 0775, "", false, "group 4242 may write it"},
        {"a trusted group writes", 0, 50, 0775, 0775, "", false, ""},
        {"an ACL entry writes", 0, 0, 0775, 0775,
         Acl({{1, 7, kNoId}, {2, 6, 4242}, {4, 5, kNoId}, {16, 7, kNoId}, {32, 5, kNoId}}), false,
         "its ACL lets user 4242 write it"},
        {"an ACL entry the mask bounds", 0, 0, 0755, 0755,
         Acl({{1, 7, kNoId}, {2, 6, 4242}, {4, 5, kNoId}, {16, 5, kNoId}, {32, 5, kNoId}}), false, ""},
        {"the mask opened by the change", 0, 0, 0755, 0775,
         Acl({{1, 7, kNoId}, {2, 6, 4242}, {4, 5, kNoId}, {16, 5, kNoId}, {32, 5, kNoId}}), false,
         "its ACL lets user 4242 write it"},
        {"an ACL entry of the final owner", 4242, 0, 0775, 0775,
         Acl({{1, 7, kNoId}, {2, 6, 4242}, {4, 5, kNoId}, {16, 7, kNoId}, {32, 5, kNoId}}), true, ""},
        {"an ACL group entry writes", 0, 0, 0775, 0775,
         Acl({{1, 7, kNoId}, {4, 5, kNoId}, {8, 6, 4243}, {16, 7, kNoId}, {32, 5, kNoId}}), false,
         "its ACL lets group 4243 write it"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("f" + std::to_string(n++));
        zutest::WriteFile(path, "bytes");
        ASSERT_EQ(0, chown(path.c_str(), c.uid, c.gid));
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        // The ACL goes on last: a chmod after it would rewrite its mask from the group bits.
        if (!c.acl.empty()) {
            const int set = setxattr(path.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0);
            if (set != 0 && (errno == EOPNOTSUPP || errno == ENOTSUP)) GTEST_SKIP() << "no POSIX ACLs here";
            ASSERT_EQ(0, set) << strerror(errno);
        }
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat status;
        ASSERT_EQ(0, fstat(fd, &status));
        FXOtherWriters::STrusted trusted;
        trusted.owner = c.ownerTrusted;
        trusted.user = TrustsService;
        trusted.group = TrustsStaff;
        // status holds the mode on disk and c.judged the one to judge, which differ in the rows
        // about a change.
        EXPECT_EQ(c.why, FXOtherWriters::Of(fd, status, c.judged, trusted));
        close(fd);
    }
}

} // namespace
