// Reading a real file's attributes (POSIX ACLs among them) and inode flags
// into the record set, by path and by descriptor.
#include "FileMetaTesting.h"

#include "foundation/ByteOrder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/magic.h>

#include <functional>
#include <map>

using fmtest::Hex;
using fmtest::Item;
using fmtest::Tool;

namespace {

// Reads real files through a helper's get and checks the records it leaves behind. Each test makes
// its items with command-line tools or system calls, then compares either the packed block byte
// for byte or the attributes decoded from the type 12 record; the inode flags arrive as a separate
// record of type 16. The expected bytes are built by hand here, so an error in the packing code
// cannot hide in both sides of a comparison. Several tests reuse the fixture's one helper for read
// after read, which works because a new read replaces the records and error text of the one
// before.
std::string Be64(uint64_t v)
{
    uint64_t wire = htonll(v);
    return std::string(reinterpret_cast<const char*>(&wire), 8);
}

// Builds the 16 header bytes in network order with a count of 1; mode, extra and the last four
// bytes stay zero. Just the low byte of the type is written, so it must be below 256.
std::string Header(unsigned type, uint32_t size)
{
    std::string h(16, '\0');
    h[1] = static_cast<char>(type);
    h[5] = 1;
    // The highest byte goes first: size 24 becomes 00 00 00 18 at offsets 8 to 11.
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>(size >> (24 - 8 * i));
    return h;
}

// Gives the first record of that type, or null. The pointer leads into the helper's own vector, so
// it must not be used after another read on the same helper.
const KxACL::Info* FindRecord(KxACL::Helper& h, unsigned short type)
{
    for (const KxACL::Info& r : h.infoVector)
        if (r.type == type) return &r;
    return nullptr;
}

// The attribute names and values of a helper's attribute record.
std::map<std::string, std::string> Attributes(KxACL::Helper& h)
{
    std::map<std::string, std::string> out;
    const KxACL::Info* r = FindRecord(h, 12);
    if (r == nullptr) return out;
    // No item can be longer than the record that holds it, so the record's size is room enough;
    // the extra byte leaves a zero behind the longest one.
    std::vector<char> name(r->dataSize() + 1), value(r->dataSize() + 1);
    long long offset = 0;
    while (offset < r->size) {
        int nl = 0, vl = 0;
        // The return value counts the length word and the padding too, so adding it lands on the
        // next item. Names and values alternate, hence two calls per round.
        offset += deserializeData(r->data() + offset, r->size - offset, name.data(), &nl, r->dataSize());
        offset += deserializeData(r->data() + offset, r->size - offset, value.data(), &vl, r->dataSize());
        // A name carries its own zero in the item and ends there. A value may contain zeros, so
        // its length has to come from vl.
        out[std::string(name.data())] = std::string(value.data(), vl);
    }
    return out;
}

class AclReadTest : public fmtest::LinuxHelperTest {};

TEST_F(AclReadTest, AFileWithOneAttributeGivesTheExactBlock)
{
    std::string path = File("one");
    Tool({"setfattr", "-n", "user.k", "-v", "v1", path});
    long long flags = fmtest::InodeFlags(path);
    ASSERT_GE(flags, 0) << "the temporary folder's file system has no inode flags";
    ASSERT_EQ(0, helper().get(path.c_str(), true, nullptr)) << helper().errorText;
    // The 24 is two items of 12 bytes: a 4-byte length word plus 7 or 2 bytes padded to 8. The
    // flags are sign-extended from 32 to 64 bits, so a word with its top bit set would be preceded
    // by FF FF FF FF.
    std::string expected = Header(12, 24) + Item(std::string("user.k\0", 7)) + Item("v1") + Header(16, 8) +
                           Be64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(flags))));
    EXPECT_EQ(Hex(expected), Hex(fmtest::Pack(helper())));
    // The ACL slots stay empty because a read brings ACLs as plain attributes of the type 12
    // record.
    EXPECT_TRUE(helper().accessAclInfo.cnt == 0 && helper().defaultAclInfo.cnt == 0);
}

TEST_F(AclReadTest, PosixAclsTravelAsAttributes)
{
    // It has to be a folder, since a regular file cannot have a default ACL.
    std::string folder = Folder("acl");
    Tool({"setfacl", "-m", "u:1234:r-x", "-m", "d:g:77:rwx", folder});
    ASSERT_EQ(0, helper().get(folder.c_str(), true, nullptr)) << helper().errorText;
    auto attributes = Attributes(helper());
    EXPECT_EQ(1u, attributes.count("system.posix_acl_access"));
    EXPECT_EQ(1u, attributes.count("system.posix_acl_default"));
    auto restored = NewHelper();
    ASSERT_EQ(0, fmtest::Unpack(*restored, fmtest::Pack(helper())));
    EXPECT_EQ(1, restored->DoesBackupHaveACL());
}

TEST_F(AclReadTest, LinksPipesAndMissingFilesGetNoFlagRecord)
{
    std::string target = File("target");
    std::string link = m_dir.File("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    std::string pipe = m_dir.File("pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));

    // The link's own entry is read, never its target's flags.
    ASSERT_EQ(0, helper().get(link.c_str(), true, nullptr)) << helper().errorText;
    EXPECT_EQ(nullptr, FindRecord(helper(), 16));
    ASSERT_EQ(0, helper().get(pipe.c_str(), true, nullptr)); // never opened: would block
    EXPECT_EQ(nullptr, FindRecord(helper(), 16));
    // The counter-check: the same helper does find flags on a regular file, so the nulls above
    // come from the kind of entry.
    ASSERT_EQ(0, helper().get(target.c_str(), true, nullptr));
    EXPECT_NE(nullptr, FindRecord(helper(), 16));

    std::string missing = m_dir.File("missing");
    // By path the errno itself is returned; the descriptor form further down returns -1 and leaves
    // the errno in errorCode.
    EXPECT_EQ(ENOENT, helper().get(missing.c_str(), true, nullptr));
    EXPECT_EQ("Unable get file information (stat) on file '" + missing + "'. No such file or directory",
              helper().errorText);
    EXPECT_TRUE(helper().infoVector.empty());
    ASSERT_EQ(0, helper().get(target.c_str(), true, nullptr));
    EXPECT_EQ("", helper().errorText); // a read starts afresh
}

// The owner of a file being backed up replaces it after the scan took its
// status: by a FIFO at its name (whose open for the flags would block the
// backup for ever), or by swapping the folder above it for a link to a
// folder of root's holding a program of the same name with a capability
// (which the backup would record for the owner's file, and a restore put
// on it). Nothing of what stands there now is read; what the scan saw, read
// with its own status, still is.
TEST_F(AclReadTest, AnEntryReplacedAfterTheScanIsNotRead)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for security.capability";
    const std::string rootBin = Folder("rootbin"), rootTool = File("rootbin/tool");
    Tool({"setfattr", "-n", "security.capability", "-v", "0x0100000200200000000000000000000000000000", rootTool});
    ASSERT_NE(std::string::npos, fmtest::GetFattr(rootTool).find("security.capability"));
    Folder("home");
    Folder("home/bin");
    const std::string file = File("home/file"), tool = File("home/bin/tool");
    struct SCase {
        const char* name;
        std::string path, kept; // kept: where the scanned file is once replaced
        std::function<void()> replace;
    };
    const SCase cases[] = {
        {"a FIFO at its name", file, file + ".old",
         [&] { ASSERT_TRUE(rename(file.c_str(), (file + ".old").c_str()) == 0 && mkfifo(file.c_str(), 0600) == 0); }},
        {"a link to root's folder above it", tool, m_dir.File("home/bin.old/tool"), [&] {
             // The folder must be moved away first, as symlink fails on a name that exists.
             ASSERT_EQ(0, rename(m_dir.File("home/bin").c_str(), m_dir.File("home/bin.old").c_str()));
             ASSERT_EQ(0, symlink(rootBin.c_str(), m_dir.File("home/bin").c_str()));
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tool({"setfattr", "-n", "user.own", "-v", "1", c.path});
        struct stat scanned;
        // The status has to be taken before replace runs; it is what get compares with the entry
        // it finds.
        ASSERT_EQ(0, lstat(c.path.c_str(), &scanned));
        c.replace();
        // Faults are collected as text and handed back through InChild, so that the parent can
        // compare them with an empty string.
        std::string failed = fmtest::InChild([&] {
            auto h = NewHelper();
            std::string out;
            if (h->get(c.path.c_str(), false, &scanned) != ESTALE || h->errorCode != ESTALE) out += "not refused; ";
            if (h->errorText != "The file '" + c.path +
                                    "' is not the one the scan saw: it was replaced after its status was taken. "
                                    "Nothing is read.")
                out += "text: " + h->errorText + "; ";
            if (!h->infoVector.empty()) out += "records read; ";
            struct stat own;
            // Renaming keeps the inode, so the scanned file must still be readable under its new
            // path, with a status taken there.
            if (lstat(c.kept.c_str(), &own) != 0 || h->get(c.kept.c_str(), false, &own) != 0 ||
                Attributes(*h).count("user.own") != 1 || FindRecord(*h, 16) == nullptr)
                out += "the scanned file not read: " + h->errorText;
            return out;
        });
        EXPECT_EQ("", failed);
    }
}

TEST_F(AclReadTest, ReadingByDescriptorNamesTheDescriptorInItsFailure)
{
    std::string path = File("fd");
    // A zero at both ends shows that the value is kept by length and not as a C string.
    Tool({"setfattr", "-n", "user.fd", "-v", "0x00ff00", path});
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, helper().get(fd)) << helper().errorText;
    EXPECT_EQ(std::string("\0\xff\0", 3), Attributes(helper())["user.fd"]);
    EXPECT_NE(nullptr, FindRecord(helper(), 16));
    close(fd);

    int pathOnly = open(path.c_str(), O_PATH); // no attribute calls on it
    ASSERT_GE(pathOnly, 0);
    EXPECT_EQ(-1, helper().get(pathOnly));
    EXPECT_EQ(EBADF, helper().errorCode);
    EXPECT_EQ("Unable get xattr information on file descriptor '" + std::to_string(pathOnly) +
                  "'. unable get list of xattr, Bad file descriptor",
              helper().errorText);
    close(pathOnly);
}

TEST_F(AclReadTest, LargeNamesAndValuesGrowTheBuffers)
{
    struct statfs fs;
    // The path alone proves nothing, so the type is checked: other file systems may refuse values
    // of this size.
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    char pattern[] = "/dev/shm/fsscan-filemeta-XXXXXX";
    // mkdtemp writes the real name over the X's, so pattern is the folder to remove from here on.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string path = std::string(pattern) + "/big";
    zutest::WriteFile(path, "x");
    std::map<std::string, std::string> written;
    // 3000 bytes of names (beyond two growths of the name list) and values of
    // 16370 and 20000 bytes (beyond the first value and record buffers).
    for (int i = 0; i < 30; ++i) {
        // Counting from 1000 keeps the number at four digits: 5 + 90 + 4 characters and a zero
        // make 100 bytes, times 30 names gives the 3000.
        std::string name = "user." + std::string(90, 'n') + std::to_string(1000 + i);
        written[name] = std::to_string(i);
    }
    written["user.a"] = std::string(16370, 'a');
    written["user.b"] = std::string(20000, 'b');
    for (const auto& a : written) {
        if (setxattr(path.c_str(), a.first.c_str(), a.second.data(), a.second.size(), 0) != 0) {
            // Saved at once, because running the tool may change errno before it is printed.
            int error = errno;
            Tool({"rm", "-rf", pattern});
            GTEST_SKIP() << "tmpfs refuses large user attributes: " << strerror(error);
        }
    }
    EXPECT_EQ(0, helper().get(path.c_str(), true, nullptr)) << helper().errorText;
    // Comparing whole maps catches a shortened value or an extra name as well as a lost one.
    EXPECT_EQ(written, Attributes(helper()));
    Tool({"rm", "-rf", pattern});
}

TEST_F(AclReadTest, OneAttributeIsReadIntoTheCallersBuffer)
{
    std::string path = File("one");
    Tool({"setfattr", "-n", "user.k", "-v", "value", path});
    char buffer[16] = {0};
    // The result is the value's length without a terminator; the zeroed buffer supplies the one
    // that the next line relies on.
    EXPECT_EQ(5, helper().getOneXATTR(path.c_str(), "user.k", buffer, sizeof buffer));
    EXPECT_EQ("value", std::string(buffer));
    // A size of 0 is an error here, unlike getxattr itself, where it asks for the length.
    EXPECT_EQ(-1, helper().getOneXATTR(path.c_str(), "user.k", nullptr, 0));
    EXPECT_EQ(EINVAL, helper().errorCode);
    EXPECT_EQ("Failed to get Extended Attribute for" + path + ". Destination memory space insufficient",
              helper().errorText);
    EXPECT_EQ(-1, helper().getOneXATTR(path.c_str(), "user.absent", buffer, sizeof buffer));
    EXPECT_EQ(ENODATA, helper().errorCode);
    EXPECT_FALSE(helper().isCritical());
    EXPECT_TRUE(helper().isXATTRSupported(path.c_str()));
}

TEST_F(AclReadTest, OnlyUnsupportedAbsentAndUnimplementedAreHarmless)
{
    for (int code : {ENOSYS, ENODATA, EOPNOTSUPP}) {
        // Setting the code by hand is enough, since no call has to fail first for isCritical to
        // judge it.
        helper().errorCode = code;
        EXPECT_FALSE(helper().isCritical()) << code;
    }
    for (int code : {EACCES, EPERM, EIO}) {
        helper().errorCode = code;
        EXPECT_TRUE(helper().isCritical()) << code;
    }
}

} // namespace
