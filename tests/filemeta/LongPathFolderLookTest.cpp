// A folder CreateDirsIteratively_Long made or reached that it cannot
// examine (the look at it fails) is none it answers for: not known to be
// the job's, nor anyone's, it is no answer that the folder is there.
#include "CLibraryFault.h"
#include "filemeta/KxLongPathHandler.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int CreateDirs(const std::string& path, const std::string& destination)
{
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    return KxLongPathHandler::CreateDirsIteratively_Long(buffer.data(), nullptr, destination);
}

// Every look (statx) at the folder fails with EIO while the call makes it,
// or reaches it where it stood: the call answers 0 with that errno, and 1
// once the folder can be looked at again.
TEST(LongPathFolderLookTest, AFolderThatCannotBeExaminedIsNotAnsweredAsThere)
{
    zutest::CTempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
    const std::string dest = std::string(real) + "/dest";
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dest + "/stood").c_str(), 0755));
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest));
    for (const char* name : {"made", "stood"}) {
        SCOPED_TRACE(name);
        const std::string folder = dest + "/" + name;
        {
            zutest::SCLibraryFault look;
            look.call = zutest::ECLibraryCall::Statx;
            look.pathPart = folder;
            look.count = 0;
            look.error = EIO;
            zutest::CScopedCLibraryFault fault(look);
            errno = 0;
            EXPECT_EQ(0, CreateDirs(folder + "/", dest));
            EXPECT_EQ(EIO, errno);
            EXPECT_LE(1, fault.Hits());
        }
        EXPECT_EQ(1, CreateDirs(folder, dest)) << strerror(errno);
    }
    KxLongPathHandler::SetJobDestination("");
    KxLongPathHandler::ReleaseHandler();
}

} // namespace
