// The web console's ACL text of a file's owner, group and other permissions.
#include "FileMetaTesting.h"

#include "identity/KXSIDInfo.h"

#include <sys/stat.h>

namespace {

// Checks the text that getaclforwebconsole builds from a file's status: one entry per class of
// user, holding an identity and three digits for read, write and execute. Most tests pass a
// made-up status with fixed owner and group, so no real file is needed, and one lets the helper
// take the status from disk. The look-ups behind KXSIDINFO keep counts and forced errors in state
// shared by the tests, so that state has to be put back after use.
class AclWebConsoleTest : public fmtest::LinuxHelperTest {
protected:
    void TearDown() override
    {
        // Forced errors outlive the test that set them; left in place, they would make look-ups in
        // a later test fail.
        KXSIDINFO::FailLookups(0, 0);
        fmtest::LinuxHelperTest::TearDown();
    }
    struct stat Status(mode_t mode, bool folder)
    {
        struct stat st = {};
        st.st_mode = mode | (folder ? S_IFDIR : S_IFREG);
        st.st_uid = 1000;
        st.st_gid = 100;
        return st;
    }
};

// The owner has an entry even with 000, while the group and others need a read bit, or search on a
// folder. So 0711 gives three entries for a folder but one for a file.
TEST_F(AclWebConsoleTest, EntriesFollowTheModeBits)
{
    // The identity argument reaches both look-ups unchanged; the group is
    // looked up only when it has an entry.
    struct Case {
        const char* name;
        mode_t mode;
        bool folder;
        const char* text;
        unsigned long groupLookups;
    } cases[] = {
        {"file 0640", 0640, false, "A<S-1-22-1-1000|110>A<S-1-22-2-100|100>", 1},
        {"folder 0711: search is enough", 0711, true, "A<S-1-22-1-1000|111>A<S-1-22-2-100|001>A<S-1-1-0|001>", 1},
        {"file 0711: execute alone is not", 0711, false, "A<S-1-22-1-1000|111>", 0},
        {"file 0604: others without the group", 0604, false, "A<S-1-22-1-1000|110>A<S-1-1-0|100>", 0},
        {"file 0000", 0000, false, "A<S-1-22-1-1000|000>", 0},
    };
    // Each row passes a new value, 41 for the first, so a value left from an earlier row cannot
    // match.
    unsigned long identityArgument = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st = Status(c.mode, c.folder);
        // Starting from "old" shows that the text is replaced, not appended to.
        std::string text = "old";
        KXSIDINFO::ResetLookups();
        EXPECT_EQ(0, helper().getaclforwebconsole("/x", text, false, &st, ++identityArgument));
        EXPECT_EQ(c.text, text);
        KXSIDINFO::SLookups lookups = KXSIDINFO::Lookups();
        EXPECT_EQ(1u, lookups.users);
        EXPECT_EQ(c.groupLookups, lookups.groups);
        EXPECT_EQ(identityArgument, lookups.lastIdentityArgument);
    }
    KXSIDINFO::ResetLookups();
}

TEST_F(AclWebConsoleTest, AFailedLookupLeavesTheTextAlone)
{
    struct stat st = Status(0640, false);
    // Only the group look-up fails, so the owner's has already succeeded when the text must stay
    // unchanged.
    KXSIDINFO::FailLookups(0, EACCES);
    std::string text = "old";
    EXPECT_EQ(-1, helper().getaclforwebconsole("/x", text, false, &st, 0));
    EXPECT_EQ("old", text);
    EXPECT_EQ(EACCES, helper().errorCode);
    EXPECT_EQ("GetSIDForUID() failed while getting SID information on file ''(/x). Permission denied", helper().errorText);

    // A file without a group entry never asks for the group.
    struct stat other = Status(0604, false);
    // The forced group error is still in force here, so success proves the group was not looked
    // up.
    EXPECT_EQ(0, helper().getaclforwebconsole("/x", text, false, &other, 0));
    KXSIDINFO::FailLookups(EIO, 0);
    EXPECT_EQ(-1, helper().getaclforwebconsole("/x", text, false, &other, 0));
    EXPECT_EQ(EIO, helper().errorCode);
}

TEST_F(AclWebConsoleTest, TheStatusIsTakenWhenNotGiven)
{
    std::string path = File("f");
    // Sets the mode outright, since the one a new file gets depends on the umask.
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    std::string text;
    EXPECT_EQ(0, helper().getaclforwebconsole(path.c_str(), text, false, nullptr, 0));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The ids come from stat because they vary with the account running the test.
    EXPECT_EQ("A<S-1-22-1-" + std::to_string(st.st_uid) + "|110>A<S-1-22-2-" + std::to_string(st.st_gid) +
                  "|100>A<S-1-1-0|100>",
              text);
    std::string missing = m_dir.File("missing");
    EXPECT_EQ(-1, helper().getaclforwebconsole(missing.c_str(), text, false, nullptr, 0));
    EXPECT_EQ("stat(" + missing + ") failed, error=No such file or directory", helper().errorText);
}

TEST(AclPerms, OneClassOfTheMode)
{
    EXPECT_EQ("110", KxACL::GetPerms(0640, "U"));
    EXPECT_EQ("100", KxACL::GetPerms(0640, "G"));
    EXPECT_EQ("000", KxACL::GetPerms(0640, "O"));
    // With all bits set in 0777, 000 can only come from the class letter not being recognised,
    // here because of its case.
    EXPECT_EQ("000", KxACL::GetPerms(0777, "u"));
    EXPECT_EQ("000", KxACL::GetPerms(0777, "X"));
}

} // namespace
