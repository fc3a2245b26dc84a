// Applying a block to a restored file: what the file had is replaced, ACLs
// and attributes come back, flags that lock the file come last, links are
// left alone.
#include "FileMetaTesting.h"

#include "filemeta/KxLongPathHandler.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using fmtest::GetFacl;
using fmtest::GetFattr;
using fmtest::Tool;

namespace {

// Builds an ACL slot by hand, so a test can give a helper a record that no backup produced. The
// callers pass mode 0 for the access slot and mode 1 for the default slot. The count is 1 because
// the data holds a single ACL, in the external form made from the short text.
KxACL::Info AclRecord(unsigned short type, unsigned short mode, const std::string& text)
{
    std::string external = fmtest::ExternalForm(text);
    KxACL::Info r;
    r.type = type;
    r.mode = mode;
    r.cnt = 1;
    // The size counts the bytes of the external form, not the characters of the text, and setData
    // is given the same number.
    r.size = static_cast<int>(external.size());
    r.setData(external.data(), r.size);
    return r;
}

// Fixture for a backup and restore round trip on real files. Tests that need a hand-made record
// skip Restore and fill the slots or infoVector of a helper themselves.
class AclApplyTest : public fmtest::LinuxHelperTest {
protected:
    // Backs up source and restores its block onto destination with a new
    // helper, as the two processes would.
    fmtest::HelperPtr Restore(const std::string& source, const std::string& destination, int expected = 0)
    {
        auto backup = NewHelper();
        EXPECT_EQ(0, backup->get(source.c_str(), true, nullptr)) << backup->errorText;
        auto restore = NewHelper();
        // The packed block is the one thing that passes from the backup helper to the restore
        // helper, so whatever set applies below has been through Pack and Unpack.
        EXPECT_EQ(0, fmtest::Unpack(*restore, fmtest::Pack(*backup)));
        EXPECT_EQ(expected, restore->set(destination.c_str(), false)) << restore->errorText;
        // Callers need this very helper: IsPostSetRequired and PostSet depend on what its set call
        // held back.
        return restore;
    }
};

// Uses folders, because a regular file cannot carry the default ACL that is compared here.
TEST_F(AclApplyTest, AclsAndAttributesComeBackAndReplaceWhatTheFileHad)
{
    std::string source = Folder("source");
    Tool({"setfacl", "-m", "u:1234:r-x,g:55:rw-", "-m", "d:u:99:rwx", source});
    // The value starts with a zero byte, so code that took it for a C string would bring back an
    // empty value.
    Tool({"setfattr", "-n", "user.keep", "-v", "0x000102", source});
    std::string destination = Folder("destination");
    // This name is not in the block, so it must be gone after the restore, while user.VSTUB on the
    // next line must survive the same clearing.
    Tool({"setfattr", "-n", "user.old", "-v", "stale", destination});
    Tool({"setfattr", "-n", "user.VSTUB", "-v", "stub", destination});

    auto restore = Restore(source, destination);
    EXPECT_EQ(GetFacl(source), GetFacl(destination));
    EXPECT_EQ(GetFacl(source, true), GetFacl(destination, true));
    std::string attributes = GetFattr(destination);
    EXPECT_NE(std::string::npos, attributes.find("user.keep=0x000102"));
    EXPECT_EQ(std::string::npos, attributes.find("user.old"));
    EXPECT_NE(std::string::npos, attributes.find("user.VSTUB")); // the stub marker stays
    // The block has neither a capability nor a locking flag, so set leaves nothing for a second
    // step.
    EXPECT_FALSE(restore->IsPostSetRequired());
}

TEST_F(AclApplyTest, TheStubMarkerOfABlockIsNeverSet)
{
    auto h = NewHelper();
    std::string value = "stub";
    // Puts the marker straight into the helper's own records. The set call below must pass over it
    // and still return 0, so the marker is skipped and not treated as an error.
    h->InjectOneXATTRInToBackupStream("/f", "user.VSTUB", &value[0]);
    std::string destination = File("plain");
    ASSERT_EQ(0, h->set(destination.c_str(), false));
    EXPECT_EQ(std::string::npos, GetFattr(destination).find("user.VSTUB"));
}

TEST_F(AclApplyTest, ACapabilityIsSetAgainAfterTheRestoresOwnChanges)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "capabilities and owners are set by root only";
    std::string source = File("tool");
    Tool({"setcap", "cap_net_raw+ep", source});
    std::string destination = File("restored");
    // A capability goes on only after the file's owner step (root's: a
    // chown to root that changes nothing).
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    ASSERT_EQ(0, handler->chown_long(destination, 0, 0)) << strerror(errno);
    auto restore = Restore(source, destination);
    EXPECT_NE(std::string::npos, GetFattr(destination).find("security.capability"));
    ASSERT_TRUE(restore->IsPostSetRequired());
    // The kernel removes security.capability when a file's owner changes, even when root does it.
    // This stands for the owner change of a restore that comes after set.
    ASSERT_EQ(0, chown(destination.c_str(), 1, 1)); // a change of owner drops capabilities
    EXPECT_EQ(std::string::npos, GetFattr(destination).find("security.capability"));
    EXPECT_EQ(0, restore->PostSet(destination.c_str(), false)) << restore->errorText;
    // Compares the whole attribute listings, so PostSet must bring the capability back with the
    // same value and add nothing else.
    EXPECT_EQ(GetFattr(source), GetFattr(destination));

    // The counter-case: a file without a capability or locking flag must not ask for PostSet.
    auto plain = Restore(File("plain"), File("plain-restored"));
    EXPECT_FALSE(plain->IsPostSetRequired());
    KxLongPathHandler::EndJob();
}

TEST_F(AclApplyTest, ImmutableAndAppendOnlyFlagsWaitForPostSet)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "the immutable and append-only flags are set by root only";
    std::string source = File("locked");
    // The attribute has to be set before chattr, since an immutable file refuses attribute
    // changes.
    Tool({"setfattr", "-n", "user.a", "-v", "1", source});
    // Sets one flag of each kind: immutable, which must wait for PostSet, and nodump, which locks
    // nothing and can be set at once.
    Tool({"chattr", "+id", source});
    std::string destination = File("restored");
    auto restore = Restore(source, destination);
    EXPECT_NE(std::string::npos, GetFattr(destination).find("user.a"));
    long long flags = fmtest::InodeFlags(destination);
    EXPECT_EQ(0, flags & FS_IMMUTABLE_FL);
    EXPECT_NE(0, flags & FS_NODUMP_FL); // the others at once
    ASSERT_TRUE(restore->IsPostSetRequired());
    // An immutable file refuses chmod even from root, so success here shows that the flag really
    // was held back.
    EXPECT_EQ(0, chmod(destination.c_str(), 0600)); // the restore's own change still works
    EXPECT_EQ(0, restore->PostSet(destination.c_str(), false)) << restore->errorText;
    EXPECT_EQ(fmtest::InodeFlags(source), fmtest::InodeFlags(destination));

    // The same order for append-only: absent after set, present after PostSet on the helper that
    // Restore returned.
    std::string appendOnly = File("log");
    Tool({"chattr", "+a", appendOnly});
    std::string appendRestored = File("log-restored");
    auto second = Restore(appendOnly, appendRestored);
    EXPECT_EQ(0, fmtest::InodeFlags(appendRestored) & FS_APPEND_FL);
    EXPECT_EQ(0, second->PostSet(appendRestored.c_str(), false));
    EXPECT_NE(0, fmtest::InodeFlags(appendRestored) & FS_APPEND_FL);
}

TEST_F(AclApplyTest, ALinkGetsNeitherFlagsNorAclsOfItsOwn)
{
    std::string target = File("target");
    std::string before = GetFacl(target);
    std::string link = m_dir.File("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    long long flags = fmtest::InodeFlags(target);
    // One flag that waits and one that does not, so both set and PostSet have something they could
    // wrongly put on the link's target.
    helper().infoVector.push_back(fmtest::FlagRecord(FS_IMMUTABLE_FL | FS_NODUMP_FL));
    helper().accessAclInfo = AclRecord(3, 0, "u::rwx,u:4321:rwx,g::r--,m::rwx,o::rwx");
    // A link is passed over without an error: both calls return 0, and the target keeps its flags
    // and ACL.
    EXPECT_EQ(0, helper().set(link.c_str(), false)) << helper().errorText;
    EXPECT_EQ(0, helper().PostSet(link.c_str(), false)) << helper().errorText;
    EXPECT_EQ(flags, fmtest::InodeFlags(target));
    EXPECT_EQ(before, GetFacl(target));
}

// Where set and the single-attribute calls start the walk to the file: the
// destination named for the job (a link there is the job's own choice), the
// destination itself with its default ACL, "/" for a path outside it and
// for a relative name (from the working folder); a link below the
// destination, and one above it that another user could have made (in a
// folder anyone may write), get nothing.
TEST_F(AclApplyTest, TheFileIsReachedFromTheDestinationOrTheWorkingFolder)
{
    zutest::CCaptureLog quiet(-1);
    std::string real = Folder("real");
    std::string elsewhere = Folder("elsewhere");
    File("real/f");
    File("elsewhere/f");
    std::string dest = m_dir.File("dest");
    ASSERT_EQ(0, symlink(real.c_str(), dest.c_str()));
    // With both links in place, dest leads to real and real/sub leads to elsewhere. If links were
    // followed, dest/sub/f would reach elsewhere/f.
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (real + "/sub").c_str()));
    struct SCase {
        const char* name;
        std::string path, destination, acled; // acled: what gets the ACL, "" for nothing
        int result, error;
    };
    // Four cases reach a file and two stop at the link "sub" with ELOOP. In the first, dest/f gets
    // its ACL on real/f, because the link named as the destination may be followed. In the fourth,
    // dest/sub/f meets a second link below it and changes nothing.
    const SCase cases[] = {
        {"a file below the named destination", dest + "/f", dest, real + "/f", 0, 0},
        {"the named destination itself", dest, dest, real, 0, 0},
        {"a path outside the named destination", elsewhere + "/f", dest, elsewhere + "/f", 0, 0},
        {"a link below the named destination", dest + "/sub/f", dest, "", -1, ELOOP},
        {"a relative name", "f", "", real + "/f", 0, 0},
        {"a link on a relative name's way", "sub/f", "", "", -1, ELOOP},
    };
    // The working folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    char start[4096];
    ASSERT_NE(nullptr, getcwd(start, sizeof start));
    // Relative names now start in real, which is why "f" is expected to change real/f.
    ASSERT_EQ(0, chdir(real.c_str()));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share these three items. Without the clearing, the entry for user 4321 from
        // one case would still be found in the next.
        for (const std::string& file : {real + "/f", real, elsewhere + "/f"}) Tool({"setfacl", "-b", "-k", file});
        // Must be repeated for each case and follow the clearing: the case that sets an ACL on
        // real itself takes away the rights of others, and while an extended ACL is present chmod
        // changes its mask instead of the group entry.
        ASSERT_EQ(0, chmod(real.c_str(), 0777)); // anyone could have made the link in it
        auto h = NewHelper();
        h->accessAclInfo = AclRecord(3, 0, "u::rwx,u:4321:rwx,g::r--,m::rwx,o::---");
        // Added just for the case whose target is a folder. It gives user 4321 r-x where the
        // access ACL gives rwx, so the two checks below cannot mistake one for the other.
        if (c.path == dest) h->defaultAclInfo = AclRecord(3, 1, "u::rwx,u:4321:r-x,g::r--,m::r-x,o::---");
        h->setRestoreDestination(c.destination);
        // The file is the caller's own writing, in a folder others may
        // write: the job knows it as the caller says.
        if (c.result == 0 && c.path != dest) {
            // The name is recorded as the caller gives it, made absolute: "f" becomes real/f,
            // while dest/f stays as it is although the descriptor was opened through real/f.
            const std::string named = c.path[0] == '/' ? c.path : real + "/" + c.path;
            int written = open(c.acled.c_str(), O_RDONLY | O_NOFOLLOW);
            ASSERT_GE(written, 0);
            EXPECT_EQ(0, KxLongPathHandler::RecordWrittenFile(named, written)) << named;
            close(written);
        }
        EXPECT_EQ(c.result, h->set(c.path.c_str(), false)) << h->errorText;
        EXPECT_EQ(c.error, h->errorCode);
        // Looks at all three items, so an ACL that landed on the wrong one fails the test too. An
        // empty acled matches none of them.
        for (const std::string& file : {real + "/f", real, elsewhere + "/f"})
            EXPECT_EQ(file == c.acled, GetFacl(file).find("user:4321:rwx") != std::string::npos) << file;
        EXPECT_EQ(c.acled == real, GetFacl(real, true).find("user:4321:r-x") != std::string::npos);
        // The single-attribute calls take the same way.
        EXPECT_EQ(c.result, h->setOneXATTR(c.path.c_str(), "user.one", "1", 1));
        for (const std::string& file : {real + "/f", real, elsewhere + "/f"})
            EXPECT_EQ(file == c.acled, GetFattr(file).find("user.one") != std::string::npos) << file;
        EXPECT_EQ(c.result, h->truncateOneXATTR(c.path.c_str(), "user.one"));
        // Where nothing was reached there is no file to look at, so the removal is checked just
        // for the other cases.
        if (!c.acled.empty()) EXPECT_EQ(std::string::npos, GetFattr(c.acled).find("user.one"));
    }
    ASSERT_EQ(0, chdir(start));
}

TEST_F(AclApplyTest, OlderAclSlotsAreAppliedThroughLibacl)
{
    std::string folder = Folder("old");
    helper().accessAclInfo = AclRecord(3, 0, "u::rwx,u:1234:r--,g::r-x,m::r-x,o::---");
    helper().defaultAclInfo = AclRecord(3, 1, "u::rwx,g::r-x,g:66:rwx,m::rwx,o::---");
    ASSERT_EQ(0, helper().set(folder.c_str(), false)) << helper().errorText;
    EXPECT_EQ("user::rwx\nuser:1234:r--\ngroup::r-x\nmask::r-x\nother::---\n\n", GetFacl(folder));
    EXPECT_EQ("user::rwx\ngroup::r-x\ngroup:66:rwx\nmask::rwx\nother::---\n\n", GetFacl(folder, true));

    // Through a descriptor: the access ACL only.
    std::string file = File("fd");
    // A descriptor opened for reading is enough to set the ACL.
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto byFd = NewHelper();
    byFd->accessAclInfo = AclRecord(3, 0, "u::rw-,u:77:rw-,g::---,m::rw-,o::---");
    EXPECT_EQ(0, byFd->set(fd)) << byFd->errorText;
    close(fd);
    EXPECT_EQ("user::rw-\nuser:77:rw-\ngroup::---\nmask::rw-\nother::---\n\n", GetFacl(file));
}

TEST_F(AclApplyTest, ASlotOfAnotherTypeIsUnsupported)
{
    std::string folder = Folder("typed");
    helper().accessAclInfo = AclRecord(3, 0, "u::rwx,g::r-x,o::---");
    // The access slot is valid and the default slot is not; one bad slot is enough to make set
    // return -1.
    helper().defaultAclInfo = AclRecord(5, 1, "u::rwx,g::r-x,o::---");
    EXPECT_EQ(-1, helper().set(folder.c_str(), false));
    EXPECT_EQ(EOPNOTSUPP, helper().errorCode);
    EXPECT_EQ("Unsupported ACL type (5).", helper().errorText);
}

TEST_F(AclApplyTest, ACleanPostSetLeavesNoOlderText)
{
    std::string folder = Folder("typed");
    helper().defaultAclInfo = AclRecord(5, 1, "u::rwx,g::r-x,o::---");
    EXPECT_EQ(-1, helper().set(folder.c_str(), false));
    EXPECT_NE("", helper().errorText);
    // The slot still holds the unsupported type, yet PostSet succeeds and clears both the error
    // code and the text left by set.
    EXPECT_EQ(0, helper().PostSet(folder.c_str(), false));
    EXPECT_EQ(0, helper().errorCode);
    EXPECT_EQ("", helper().errorText);
    // Empties the slot, as set would otherwise refuse its type again.
    helper().defaultAclInfo = KxACL::Info();
    EXPECT_EQ(0, helper().set(folder.c_str(), false)); // nor a clean set
    EXPECT_EQ("", helper().errorText);
}

TEST_F(AclApplyTest, AMalformedAttributeRecordIsRefused)
{
    KxACL::Info r;
    r.type = 12;
    r.cnt = 1;
    std::string bytes = fmtest::Item(std::string("user.a\0", 7)) + "\0\0\0\x40" + std::string(4, 'v');
    r.size = static_cast<int>(bytes.size());
    r.setData(bytes.data(), r.size);
    // The record goes in without Pack or Unpack, so it is set itself that must refuse it, with -1
    // and EINVAL.
    helper().infoVector.push_back(r);
    EXPECT_EQ(-1, helper().set(File("f").c_str(), false));
    EXPECT_EQ(EINVAL, helper().errorCode);
}

TEST_F(AclApplyTest, ARestoreOntoAnotherFileSystemPassesOverFlagsItCannotTake)
{
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::string source = File("ext");
    Tool({"setfacl", "-m", "u:1234:rw-", source});
    Tool({"setfattr", "-n", "user.x", "-v", "y", source});
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/fsscan-filemeta-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string destination = std::string(pattern) + "/restored";
    zutest::WriteFile(destination, "x");
    auto backup = NewHelper();
    ASSERT_EQ(0, backup->get(source.c_str(), true, nullptr));
    // Added after get and before Pack, so the flag travels in the block like one that was read
    // from the file.
    backup->infoVector.push_back(fmtest::FlagRecord(FS_EXTENT_FL)); // what ext4 gives a file; tmpfs has no extents
    auto restore = NewHelper();
    ASSERT_EQ(0, fmtest::Unpack(*restore, fmtest::Pack(*backup)));
    EXPECT_EQ(0, restore->set(destination.c_str(), false)) << restore->errorText;
    // A flag the target cannot take must leave no error behind, and the ACL and the attribute must
    // still arrive.
    EXPECT_EQ(0, restore->errorCode);
    EXPECT_EQ(GetFacl(source), GetFacl(destination));
    EXPECT_NE(std::string::npos, GetFattr(destination).find("user.x"));
    Tool({"rm", "-rf", pattern});
}

TEST_F(AclApplyTest, SingleAttributeCallsReportTheirPath)
{
    std::string missing = m_dir.File("missing");
    EXPECT_EQ(-1, helper().setOneXATTR(missing.c_str(), "user.a", "v", 1));
    EXPECT_EQ(ENOENT, helper().errorCode);
    EXPECT_EQ("Failed to set Extended Attribute for " + missing + ". No such file or directory", helper().errorText);
    EXPECT_EQ(-1, helper().truncateOneXATTR(missing.c_str(), "user.a"));
    EXPECT_EQ("Failed to truncate Extended Attribute for" + missing + ". No such file or directory", helper().errorText);
    // The truncation of a missing item, with the listing's words.
    {
        zutest::CCaptureLog log(-1);
        auto* linuxHelper = dynamic_cast<KxACL::LinuxHelper*>(&helper());
        ASSERT_NE(nullptr, linuxHelper);
        // Unlike the two calls above, which return -1 and leave the reason in errorCode, this one
        // returns the error number itself.
        EXPECT_EQ(ENOENT, linuxHelper->truncateLinuxExtAttribute(missing.c_str(), false));
        EXPECT_EQ(ENOENT, helper().errorCode);
        const std::string text = "Failed to get xattr list on '" + missing + "'. No such file or directory";
        EXPECT_EQ(text, helper().errorText);
        EXPECT_TRUE(log.Writer().Contains("Failed to truncate xattr : " + text));
    }

    std::string file = File("f");
    // The length is passed along, so the zero byte inside the value is kept: "v", zero, "w" is
    // listed as 0x760077.
    EXPECT_EQ(0, helper().setOneXATTR(file.c_str(), "user.a", "v\0w", 3));
    EXPECT_NE(std::string::npos, GetFattr(file).find("user.a=0x760077"));
    EXPECT_EQ(0, helper().truncateOneXATTR(file.c_str(), "user.a"));
    // Truncating removes the attribute itself and not just its value, so the listing is empty.
    EXPECT_EQ("", GetFattr(file));
}

TEST(AclNames, GlusterAndStubNames)
{
    for (const char* name : {"trusted.glusterfs.cs.block_size", "trusted.glusterfs.cs.num_blocks",
                             "trusted.glusterfs.cs.object_size", "trusted.glusterfs.cs.remote", "security.selinux"})
        EXPECT_TRUE(KxACL::ShouldSkipThisAttributeOnGluster(name)) << name;
    // The shared beginning of the names above is not enough for a match.
    EXPECT_FALSE(KxACL::ShouldSkipThisAttributeOnGluster("trusted.glusterfs.cs"));
    EXPECT_TRUE(KxACL::isXattrFiltered("user.KxStubFile"));
    // The stub name must match in full; one more character and it is not filtered. A null name is
    // accepted and counts as not filtered.
    EXPECT_FALSE(KxACL::isXattrFiltered("user.KxStubFile2"));
    EXPECT_FALSE(KxACL::isXattrFiltered(nullptr));
}

} // namespace
