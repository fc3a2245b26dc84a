// Every form an ACL step can take is judged by what it would leave: a value
// without entries (which the kernel takes as the removal of the ACL), a
// named group's entry, a GPFS ACL; and the ACL block of a FIFO deep below
// PATH_MAX is read and restored. alice (4242) owns the items the job did
// not make; at dest/shared/notes, a folder nobody can rename in, a step
// that widens one is refused, at her own name in her own folder it lands.
#include "LongPathTesting.h"
#include "Rights.h"

#include "filemeta/Unix/KxFsACL.h"
#include "testing/ScenarioProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using lptest::AsNobody;
using lptest::kNobody;
using lptest::StatOf;

constexpr unsigned kAlice = 4242;
const char kAccess[] = "system.posix_acl_access";

enum : uint32_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 16, kOther = 32 };

// Nobody's group may read: the entry a slip that drops named groups loses.
const std::string kNamedGroupReads =
    rights::AclValue({{kUserObj, 6, rights::kNoId}, {kGroupObj, 0, rights::kNoId}, {kGroup, 4, kNobody},
                      {kMask, 4, rights::kNoId}, {kOther, 0, rights::kNoId}});

// An attribute record of the pairs given, values as raw bytes.
KxACL::Info AttributeRecord(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string data;
    for (const auto& pair : pairs) {
        std::vector<char> item(pair.first.size() + pair.second.size() + 32);
        int used = serializeData(item.data(), pair.first.c_str(), static_cast<int>(pair.first.size() + 1));
        used += serializeData(item.data() + used, pair.second.data(), static_cast<int>(pair.second.size()));
        data.append(item.data(), static_cast<size_t>(used));
    }
    KxACL::Info record;
    record.type = 12;
    record.cnt = 1;
    record.size = static_cast<int>(data.size());
    record.setData(data.data(), record.size);
    return record;
}

// The value of name on the item fd holds (O_PATH), "" when it has none.
std::string ValueAt(int fd, const char* name)
{
    char value[256];
    const ssize_t got = getxattr(KxLongPathHandler::DescriptorName(fd).c_str(), name, value, sizeof value);
    return got < 0 ? std::string() : std::string(value, static_cast<size_t>(got));
}

std::string ValueOf(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t got = getxattr(path.c_str(), name, value, sizeof value);
    return got < 0 ? std::string() : std::string(value, static_cast<size_t>(got));
}

// The attributes of the helper's attribute record, as the block carries them.
std::vector<std::pair<std::string, std::string>> Carried(KxACL::Helper& h)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const KxACL::Info& r : h.infoVector) {
        if (r.type != 12) continue;
        std::vector<char> name(r.dataSize() + 1), value(r.dataSize() + 1);
        for (long long offset = 0; offset < r.size;) {
            int nl = 0, vl = 0;
            const int used = deserializeData(r.data() + offset, r.size - offset, name.data(), &nl, r.dataSize());
            if (used < 0) break;
            offset += used;
            const int usedValue = deserializeData(r.data() + offset, r.size - offset, value.data(), &vl, r.dataSize());
            if (usedValue < 0) break;
            offset += usedValue;
            out.emplace_back(std::string(name.data()), std::string(value.data(), static_cast<size_t>(vl)));
        }
    }
    return out;
}

// The backup's block, packed and unpacked into the restore's helper.
bool Transfer(KxACL::Helper& backup, KxACL::Helper& restore)
{
    std::vector<char> block(static_cast<size_t>(backup.getNetworkBufferSize()) + 1);
    const int length = backup.toNetworkBuffer(block.data(), block.size());
    return length > 0 && restore.fromNetworkBuffer(block.data(), static_cast<size_t>(length), 0x0100000000000000ULL) == 0;
}

bool NobodyReads(const std::string& path)
{
    return AsNobody([&] {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        return fd >= 0;
    });
}

class RestoreAclFormsTest : public lptest::SharedDestinationTest {
protected:
    void SetUp() override
    {
        lptest::SharedDestinationTest::SetUp();
        if (IsSkipped()) return;
        if (lgetxattr(m_root.c_str(), kAccess, nullptr, 0) < 0 && errno == EOPNOTSUPP)
            GTEST_SKIP() << "the test folder's file system keeps no ACLs";
        Folder("dest/alice", 0755, kAlice);
        m_notes = m_shared + "/notes";
        m_own = m_dest + "/alice/own";
    }
    // Alice's file at path with her mode (and the ACL given, as the kernel
    // keeps it), which nobody, in her group or not, cannot read.
    void Alices(const std::string& path, unsigned group, unsigned mode, const std::string& acl = "")
    {
        unlink(path.c_str());
        zutest::WriteFile(path, "ALICE'S OWN");
        ASSERT_EQ(0, chown(path.c_str(), kAlice, group));
        ASSERT_EQ(0, chmod(path.c_str(), mode));
        if (!acl.empty()) ASSERT_EQ(0, setxattr(path.c_str(), kAccess, acl.data(), acl.size(), 0)) << strerror(errno);
        ASSERT_FALSE(NobodyReads(path)) << path;
    }
    std::unique_ptr<KxACL::Helper> Holding(const KxACL::Info& record)
    {
        std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
        h->infoVector.push_back(record);
        return h;
    }

    std::string m_notes, m_own;
};

// alice's 0660 file of nobody's group, whose ACL gives the group nothing
// (g::---, the mask rw-): a value of the access ACL without entries takes
// the ACL off, and the mode's rw- then is the group's. At the name nobody
// could have put it, the removal is refused (as the removal by name is);
// at her own name it lands.
TEST_F(RestoreAclFormsTest, AnAclValueWithoutEntriesIsTheRemovalOfTheAcl)
{
    const std::string acl = rights::AclValue(
        {{kUserObj, 6, rights::kNoId}, {kGroupObj, 0, rights::kNoId}, {kMask, 6, rights::kNoId}, {kOther, 0, rights::kNoId}});
    const std::string header = rights::AclValue({});
    const std::string nothingForOthers = rights::AclValue(
        {{kUserObj, 6, rights::kNoId}, {kGroupObj, 0, rights::kNoId}, {kMask, 0, rights::kNoId}, {kOther, 0, rights::kNoId}});
    struct SRow {
        const char* name;
        std::function<int(const std::string&)> step;
    };
    const SRow rows[] = {
        {"setOneXATTR, the version word alone",
         [&](const std::string& path) {
             std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
             return h->setOneXATTR(path.c_str(), kAccess, header.data(), header.size());
         }},
        {"setOneXATTR, no bytes",
         [&](const std::string& path) {
             std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
             return h->setOneXATTR(path.c_str(), kAccess, "", 0);
         }},
        {"set, a block carrying the version word alone",
         [&](const std::string& path) { return Holding(AttributeRecord({{kAccess, header}}))->set(path.c_str(), false); }},
        {"set, a block that sets an ACL giving nothing after the removal",
         [&](const std::string& path) {
             return Holding(AttributeRecord({{kAccess, header}, {kAccess, nothingForOthers}}))->set(path.c_str(), false);
         }},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Alices(m_notes, kNobody, 0660, acl);
        ASSERT_EQ(0660u, StatOf(m_notes).st_mode & 07777);
        zutest::CCaptureLog quiet(-1);
        errno = 0;
        EXPECT_EQ(-1, row.step(m_notes));
        EXPECT_EQ(acl, ValueOf(m_notes, kAccess));
        EXPECT_FALSE(NobodyReads(m_notes));
        EXPECT_EQ("ALICE'S OWN", zutest::ReadFile(m_notes));

        Alices(m_own, kNobody, 0660, acl);
        EXPECT_EQ(0, row.step(m_own));
        const std::string left = ValueOf(m_own, kAccess);
        EXPECT_TRUE(left.empty() || left == nothingForOthers) << "the ACL was not taken off";
        EXPECT_EQ(left.empty(), NobodyReads(m_own));
    }
    // Where there is no ACL to take off, the value takes nothing off.
    Alices(m_notes, kNobody, 0600);
    std::unique_ptr<KxACL::Helper> h(KxACL::Helper::getInstance());
    EXPECT_EQ(0, h->setOneXATTR(m_notes.c_str(), kAccess, header.data(), header.size())) << h->errorText;
    EXPECT_EQ(0, Holding(AttributeRecord({{kAccess, header}, {"user.k", "v"}}))->set(m_notes.c_str(), false));
    EXPECT_EQ("v", ValueOf(m_notes, "user.k"));
    EXPECT_FALSE(NobodyReads(m_notes));
}

// A named group's entry travels in the block, lands on what the job made
// (nobody, in the group, then reads it) and is what the widening check
// judges on alice's file: refused where it gives the group read, passed
// where it gives nothing.
TEST_F(RestoreAclFormsTest, ANamedGroupEntryIsCarriedAppliedAndJudged)
{
    const std::string source = File("source", "x", 0600);
    ASSERT_EQ(0, setxattr(source.c_str(), kAccess, kNamedGroupReads.data(), kNamedGroupReads.size(), 0));
    std::unique_ptr<KxACL::Helper> backup(KxACL::Helper::getInstance());
    ASSERT_EQ(0, backup->get(source.c_str(), false, nullptr)) << backup->errorText;
    const auto carried = Carried(*backup);
    ASSERT_EQ(1u, carried.size());
    EXPECT_EQ(kAccess, carried[0].first);
    EXPECT_EQ(kNamedGroupReads, carried[0].second);

    const std::string made = m_shared + "/made";
    Restore(made, m_dest, "made");
    ASSERT_FALSE(NobodyReads(made));
    std::unique_ptr<KxACL::Helper> restore(KxACL::Helper::getInstance());
    ASSERT_TRUE(Transfer(*backup, *restore));
    EXPECT_EQ(0, restore->set(made.c_str(), false)) << restore->errorText;
    EXPECT_EQ(kNamedGroupReads, ValueOf(made, kAccess));
    EXPECT_TRUE(NobodyReads(made));

    Alices(m_notes, 4243, 0600);
    zutest::CCaptureLog quiet(-1);
    std::unique_ptr<KxACL::Helper> refused(KxACL::Helper::getInstance());
    ASSERT_TRUE(Transfer(*backup, *refused));
    EXPECT_EQ(-1, refused->set(m_notes.c_str(), false));
    EXPECT_EQ(EPERM, refused->errorCode);
    std::unique_ptr<KxACL::Helper> one(KxACL::Helper::getInstance());
    EXPECT_EQ(-1, one->setOneXATTR(m_notes.c_str(), kAccess, kNamedGroupReads.data(), kNamedGroupReads.size()));
    EXPECT_EQ(EPERM, one->errorCode);
    EXPECT_EQ("", ValueOf(m_notes, kAccess));
    EXPECT_FALSE(NobodyReads(m_notes));

    const std::string named = rights::AclValue({{kUserObj, 6, rights::kNoId}, {kGroupObj, 0, rights::kNoId},
                                                {kGroup, 0, kNobody}, {kMask, 0, rights::kNoId}, {kOther, 0, rights::kNoId}});
    EXPECT_EQ(0, one->setOneXATTR(m_notes.c_str(), kAccess, named.data(), named.size())) << one->errorText;
    EXPECT_EQ(named, ValueOf(m_notes, kAccess));
    EXPECT_FALSE(NobodyReads(m_notes));
}

// ---- A GPFS ACL, in a process of its own (the library is found once)

TEST_F(RestoreAclFormsTest, AGpfsAclIsJudgedAsAnAclWhoseEntriesCannotBeRead)
{
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_RestoreGpfsAclScenario.OnlyWhereAWideningStepMayLand");
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

class DISABLED_RestoreGpfsAclScenario : public RestoreAclFormsTest {};

TEST_F(DISABLED_RestoreGpfsAclScenario, OnlyWhereAWideningStepMayLand)
{
    const std::string home = Folder("gpfs");
    Folder("gpfs/bin");
    Folder("gpfs/lib");
    ASSERT_EQ(0, zutest::RunProgram({"cp", std::string(ZUTEST_MODULE_DIR) + "/libgpfs.so", home + "/lib/libgpfs.so"}));
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sGpfsBin", home + "/bin");
    ASSERT_TRUE(KxACL::CGpfsHelper::GetGpfsHelper()->IsGpfsAclSupported());

    KxACL::Info gpfs;
    gpfs.type = 18;
    gpfs.cnt = 1;
    gpfs.size = 16;
    std::string bytes(16, 'g');
    const uint32_t length = 16;
    memcpy(&bytes[0], &length, 4);
    gpfs.setData(bytes.data(), 16);

    Alices(m_notes, 4243, 0600);
    {
        zutest::CCaptureLog quiet(-1);
        std::unique_ptr<KxACL::Helper> h = Holding(gpfs);
        EXPECT_EQ(-1, h->set(m_notes.c_str(), false));
        EXPECT_EQ(EPERM, h->errorCode);
    }
    EXPECT_NE(0, access((m_notes + ".gpfsput").c_str(), F_OK)) << "the GPFS ACL landed on alice's file";

    Alices(m_own, 4243, 0600);
    std::unique_ptr<KxACL::Helper> h = Holding(gpfs);
    EXPECT_EQ(0, h->set(m_own.c_str(), false)) << h->errorText;
    EXPECT_EQ(bytes, zutest::ReadFile(m_own + ".gpfsput"));
    const std::string made = m_shared + "/made";
    Restore(made, m_dest, "made");
    h = Holding(gpfs);
    EXPECT_EQ(0, h->set(made.c_str(), false)) << h->errorText;
    EXPECT_EQ(bytes, zutest::ReadFile(made + ".gpfsput"));
}

// ---- A FIFO beyond PATH_MAX

// A tree of folders in dir whose deepest entry's path is about 4,450 bytes;
// removed whole at the end.
class CDeepTree {
public:
    CDeepTree(const std::string& dir, const std::string& top) : m_top(dir + "/" + top)
    {
        m_path = m_top;
        for (int level = 0; level < 22; ++level) m_path += "/" + std::string(200, static_cast<char>('a' + level % 26));
    }
    ~CDeepTree() { lptest::RemoveDeepTree(m_top); }
    const std::string& Folder() const { return m_path; }
    // The deepest folder's descriptor (O_PATH), made on the way down.
    int Make() const
    {
        int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        size_t at = 1;
        while (folder >= 0 && at <= m_path.size()) {
            size_t end = m_path.find('/', at);
            if (end == std::string::npos) end = m_path.size();
            const std::string name = m_path.substr(at, end - at);
            mkdirat(folder, name.c_str(), 0755);
            const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(folder);
            folder = next;
            at = end + 1;
        }
        return folder;
    }

private:
    std::string m_top, m_path;
};

// The FIFO's ACL (a named group's read) is read into its block, though its
// path (about 4,460 bytes) is longer than the system takes, without the
// FIFO being opened for reading, and restored onto the FIFO the restore put at
// the same depth: nobody's group may read it there.
TEST_F(RestoreAclFormsTest, AFifoBeyondPathMaxKeepsItsAclBlock)
{
    const CDeepTree from(m_root, "from"), to(m_dest, "to");
    const std::string fifo = from.Folder() + "/fifo", restored = to.Folder() + "/fifo";
    ASSERT_GT(fifo.size(), static_cast<size_t>(PATH_MAX));
    const int source = from.Make();
    ASSERT_GE(source, 0) << strerror(errno);
    ASSERT_EQ(0, mkfifoat(source, "fifo", 0600));
    const int held = openat(source, "fifo", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    close(source);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, setxattr(KxLongPathHandler::DescriptorName(held).c_str(), kAccess, kNamedGroupReads.data(),
                          kNamedGroupReads.size(), 0))
        << strerror(errno);
    struct stat status;
    ASSERT_EQ(0, fstat(held, &status));
    close(held);

    std::unique_ptr<KxACL::Helper> backup(KxACL::Helper::getInstance());
    ASSERT_EQ(0, backup->get(fifo.c_str(), false, &status)) << backup->errorText;
    const auto carried = Carried(*backup);
    ASSERT_EQ(1u, carried.size());
    EXPECT_EQ(kAccess, carried[0].first);
    EXPECT_EQ(kNamedGroupReads, carried[0].second);

    const int folder = to.Make();
    ASSERT_GE(folder, 0) << strerror(errno);
    ASSERT_EQ(0, mkfifoat(folder, "fifo", 0600));
    std::unique_ptr<KxACL::Helper> restore(KxACL::Helper::getInstance());
    ASSERT_TRUE(Transfer(*backup, *restore));
    EXPECT_EQ(0, restore->set(restored.c_str(), false)) << restore->errorText;
    const int landed = openat(folder, "fifo", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    ASSERT_GE(landed, 0);
    rights::SInode inode;
    struct stat after;
    ASSERT_EQ(0, fstat(landed, &after));
    inode.mode = after.st_mode;
    inode.uid = after.st_uid;
    inode.gid = after.st_gid;
    inode.accessAcl = ValueAt(landed, kAccess);
    close(landed);
    EXPECT_EQ(kNamedGroupReads, inode.accessAcl);
    EXPECT_NE(0u, rights::RightsOf(rights::Users()[1], inode).rights & rights::kRead);
    EXPECT_EQ(0u, rights::RightsOf(rights::Users()[2], inode).rights & rights::kRead);
}

} // namespace
