// The file a data step made in a folder no other user can write is held
// open for reading, and its next steps act on that descriptor: only while
// its name still leads to it. Root (the caller, or another process of
// root's) moves it away and puts another file or a FIFO at its name.
#include "LongPathTesting.h"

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

using lptest::StatOf;

class RestoreHeldFileTest : public lptest::RestoreTreeTest {};

TEST_F(RestoreHeldFileTest, TheHeldFileServesOnlyWhileItsNameLeadsToIt)
{
    const std::string dest = Folder("dest");
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    struct SCase {
        const char* what;
        bool fifo; // else a regular file
    };
    for (const SCase& c : {SCase{"another file at the name", false}, SCase{"a FIFO at the name", true}}) {
        SCOPED_TRACE(c.what);
        const std::string file = dest + "/sub/file", away = dest + "/sub/away";
        Restore(file, dest, "restored");
        ASSERT_EQ(0, rename(file.c_str(), away.c_str()));
        if (c.fifo) {
            ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
        } else {
            zutest::WriteFile(file, "planted");
            ASSERT_EQ(0, chmod(file.c_str(), 0600));
        }
        zutest::CCaptureLog log(-1);
        errno = 0;
        EXPECT_EQ(-1, handler->chmod_long(file, 0644));
        EXPECT_EQ(EPERM, errno);
        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
        std::string value = "1";
        helper->InjectOneXATTRInToBackupStream(file.c_str(), "user.restored", &value[0]);
        EXPECT_EQ(-1, helper->set(file.c_str(), false));
        EXPECT_EQ(EPERM, helper->errorCode) << helper->errorText;
        EXPECT_TRUE(log.Writer().Contains("[" + file + "] is not the file this restore made: nothing is applied"));
        EXPECT_EQ(0600u, StatOf(file).st_mode & 07777);
        EXPECT_EQ(01600u, StatOf(away).st_mode & 07777) << "the file made, moved away, is left alone";
        EXPECT_GT(0, lgetxattr(file.c_str(), "user.restored", nullptr, 0));
        EXPECT_GT(0, lgetxattr(away.c_str(), "user.restored", nullptr, 0));
        ASSERT_EQ(0, unlink(file.c_str()));
        ASSERT_EQ(0, unlink(away.c_str()));
    }
    // Left at its name, it takes its steps.
    const std::string file = dest + "/sub/kept";
    Restore(file, dest, "restored");
    EXPECT_EQ(0, handler->chmod_long(file, 0644)) << strerror(errno);
    std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
    std::string value = "1";
    helper->InjectOneXATTRInToBackupStream(file.c_str(), "user.restored", &value[0]);
    EXPECT_EQ(0, helper->set(file.c_str(), false)) << helper->errorText;
    EXPECT_EQ(0644u, StatOf(file).st_mode & 07777);
    EXPECT_EQ(1, lgetxattr(file.c_str(), "user.restored", nullptr, 0));
}

} // namespace
