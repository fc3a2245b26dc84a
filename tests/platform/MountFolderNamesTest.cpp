// Mount-folder names and the job ids read back from them, the two forms of a
// share path, the volumes of one content entry (through the test plug-in),
// the production-data folders and the file-share configuration line.
#include "PlatformTestSupport.h"
#include "ResultFileTesting.h"

#include "baseutil/KxProcess.h"
#include "foundation/ZuLibrary.h"
#include "platform/Unix/FileShareAutoMount.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

typedef FileShareAutoMount FSAM;
typedef std::vector<std::string> Texts;

const FSAM::JOB_TYPE kBackup = static_cast<FSAM::JOB_TYPE>(0);

TEST(MountFolderNames, ExactNames)
{
    EXPECT_EQ("AutoMntRestore_2_7_1234_GUID-1", FSAM::getMountFilename(FSAM::JOB_TYPE_RESTORE, 2, 7, 1234, "GUID-1"));
    EXPECT_EQ("AutoMnt_2_7_1234_GUID-1", FSAM::getMountFilename(kBackup, 2, 7, 1234, "GUID-1"));
    EXPECT_EQ("AutoMntRestore_2_7_", FSAM::getMountFilenamePrefix(FSAM::JOB_TYPE_RESTORE, 2, 7));
    EXPECT_EQ("AutoMnt_2_7_", FSAM::getMountFilenamePrefix(static_cast<FSAM::JOB_TYPE>(4), 2, 7));
    EXPECT_EQ("AutoMntRestore_2_7_1234", FSAM::getMountFilenamePrefix(FSAM::JOB_TYPE_RESTORE, 2, 7, 1234));
    EXPECT_EQ("AutoMnt_2_7_1234", FSAM::getMountFilenamePrefix(kBackup, 2, 7, 1234));
    // The two ids print signed, the job id unsigned.
    EXPECT_EQ("AutoMnt_-1_0_18446744073709551615_x", FSAM::getMountFilename(kBackup, UINT64_MAX, 0, UINT64_MAX, "x"));
}

TEST(MountFolderNames, JobIdReadBack)
{
    struct Case {
        const char* path;
        bool found;
        uint64_t jobId; // what the output holds afterwards (it starts at 555)
    };
    const Case cases[] = {
        {"/pd/FileShareAutoMount/AutoMnt_2_7_1234_G", true, 1234},
        {"/pd/FileShareAutoMount/AutoMntRestore_2_7_99_G/", true, 99},
        {"AutoMnt_2_7_0x10_G", true, 16},
        {"/pd/AutoMnt_2_7_1234_G_H", false, 555},      // a share text with "_": six fields
        {"/pd/AutoMnt_2_7_1234", false, 555},          // four fields
        {"/pd/AutoMnt_2_7_0_G", false, 0},             // job 0: written, not found
        {"/pd/AutoMnt_2_7_abc_G", false, 0},
        {"/pd/automnt_2_7_1234_G", false, 555},        // another case
        {"/pd/Other_2_7_1234_G", false, 555},
        {"/", false, 555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint64_t jobId = 555;
        EXPECT_EQ(c.found, FSAM::getJobIdFromMountPath(c.path, jobId));
        EXPECT_EQ(c.jobId, jobId);
    }
    uint64_t jobId = 0;
    EXPECT_TRUE(FSAM::getJobIdFromMountPath("/r/" + FSAM::getMountFilename(FSAM::JOB_TYPE_RESTORE, 1, 2, 77, "A-B"), jobId));
    EXPECT_EQ(77u, jobId);
}

TEST(MountFolderNames, ShareFormsBothWays)
{
    struct Case {
        const char* scan;
        const char* mount;
        const char* filer;
        bool isDefault;
    };
    const Case toMount[] = {
        {"/filer1", "filer1:/", "filer1", true},
        {"/filer1/", "filer1:/", "filer1", true},
        {"/filer1/vol1/dir", "filer1:/vol1/dir", "filer1", false},
        {"filer1/vol1", "filer1:/vol1", "filer1", false},
    };
    for (const Case& c : toMount) {
        SCOPED_TRACE(c.scan);
        std::string mount = "stale", filer = "stale";
        bool isDefault = !c.isDefault;
        ASSERT_FALSE(FSAM::convertScanToMountFormat(c.scan, mount, filer, isDefault).IsError());
        EXPECT_EQ(c.mount, mount);
        EXPECT_EQ(c.filer, filer);
        EXPECT_EQ(c.isDefault, isDefault);
    }
    const Case toScan[] = {
        {"/filer1/", "filer1:", "filer1", true},
        {"/filer1/", "filer1:/", "filer1", true},
        {"/filer1/vol1", "filer1:/vol1", "filer1", false},
    };
    for (const Case& c : toScan) {
        SCOPED_TRACE(c.mount);
        std::string scan = "stale", filer;
        bool isDefault = !c.isDefault;
        ASSERT_FALSE(FSAM::convertMountToScanFormat(c.mount, scan, filer, isDefault).IsError());
        EXPECT_EQ(c.scan, scan);
        EXPECT_EQ(c.filer, filer);
        EXPECT_EQ(c.isDefault, isDefault);
    }
    std::string out = "untouched", filer = "x";
    bool isDefault = true;
    CZuError err = FSAM::convertScanToMountFormat("/", out, filer, isDefault);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Invalid scan format received [/]", err.GetMessage());
    EXPECT_EQ("untouched", out);
    EXPECT_EQ("", filer);
    EXPECT_FALSE(isDefault);
    err = FSAM::convertMountToScanFormat("filer1/vol", out, filer, isDefault);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Invalid mount format received [filer1/vol]", err.GetMessage());
    EXPECT_EQ("untouched", out);
}

class MountFolderVolumesTest : public ::testing::Test {
protected:
    void SetUp() override { m_home.Shares({"filer1|/vol/vol1|/vol/vol1|0", "filer1|/vol/vol2|/vol/vol2|0"}); }
    CZuError Volumes(const std::string& entry, Texts& volumes, std::string& filer, bool& isDefault)
    {
        return FSAM::getVolumesForSubclientContent(FSAM::AUTO_MOUNT_VOL_NAS_SHARE, entry, volumes, filer, isDefault);
    }
    platformtest::CShareBrowseHome m_home;
};

TEST_F(MountFolderVolumesTest, SharesOfAnEntry)
{
    Texts volumes = {"kept"};
    std::string filer;
    bool isDefault = true;
    ASSERT_FALSE(Volumes("/filer1", volumes, filer, isDefault).IsError());
    EXPECT_EQ(Texts({"kept", "filer1:/vol/vol1", "filer1:/vol/vol2"}), volumes);
    EXPECT_EQ("filer1", filer);
    EXPECT_FALSE(isDefault);

    // Only the part before the duplicate marker is expanded.
    volumes.clear();
    ASSERT_FALSE(Volumes("/filer1/vol/vol2/dir[\t\t\t Duplicated for subclient #12]", volumes, filer, isDefault).IsError());
    EXPECT_EQ(Texts({"filer1:/vol/vol2/dir"}), volumes);

    CZuError err = FSAM::getVolumesForSubclientContent(static_cast<FSAM::AUTO_MOUNT_VOL_TYPE>(1), "/filer1", volumes,
                                                       filer, isDefault);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Invalid volume type received 1", err.GetMessage());
    // A pattern that keeps no share.
    err = Volumes("/filer1/nothing*", volumes, filer, isDefault);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("Failed to verify or expand Content, nothing returned [/filer1/nothing*]", err.GetMessage());
}

TEST_F(MountFolderVolumesTest, FailedListingKeepsOnlyAWholeFiler)
{
    m_home.FailListings(53);
    Texts volumes;
    std::string filer;
    bool isDefault = false;
    ASSERT_FALSE(Volumes("/filer1", volumes, filer, isDefault).IsError());
    EXPECT_EQ(Texts({"filer1:/"}), volumes);
    EXPECT_TRUE(isDefault);
    CZuError err = Volumes("/filer1/vol*", volumes, filer, isDefault);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 53)) << err.AsString();
    EXPECT_EQ(Texts({"filer1:/"}), volumes);
}

TEST(MountFolderRegistration, FoldersAndTheirCleanupEntryPoints)
{
    zutest::CScopedInstallation installation;
    zutest::CTempDir root;
    EXPECT_EQ("libfsscan.so", FSAM::getLibraryFullName());
    // Nothing registered, no root: the platform answers nothing.
    EXPECT_EQ("", installation.World().ProductionMount("FileShareAutoMount"));
    EXPECT_EQ("", FSAM::getMountFolder());

    installation.World().SetProductionDataRoot(root.Path());
    EXPECT_EQ(root.File("FileShareAutoMount"), FSAM::getMountFolder());
    EXPECT_EQ(root.File("HarrowSnap"), FSAM::getMountFolder(2));
    EXPECT_EQ(root.File("HarrowSnap"), FSAM::getMountFolder(7));
    CInstallationWorld::SProductionDataMount mount;
    ASSERT_TRUE(installation.World().ProductionDataMount("FileShareAutoMount", mount));
    EXPECT_EQ("libfsscan.so", mount.library);
    EXPECT_EQ("CleanupAutoMountShares", mount.cleanupFunction);
    ASSERT_TRUE(installation.World().ProductionDataMount("HarrowSnap", mount));
    EXPECT_EQ("CleanupNativeMountShares", mount.cleanupFunction);
    struct stat st;
    EXPECT_EQ(0, ::stat(root.File("FileShareAutoMount").c_str(), &st));
}

// Every registration is the platform's to keep (its uninstall calls each),
// and the library named is the one the loader names.
TEST(MountFolderRegistration, EveryRegistrationWithTheLoadersLibraryName)
{
    zutest::CScopedInstallation installation;
    zutest::CTempDir root;
    installation.World().SetProductionDataRoot(root.Path());
    CZuLibrary::SetLibraryNameForName("Scanbase", "libfsscan-7.so");
    EXPECT_EQ(root.File("FileShareAutoMount"), FSAM::getMountFolder(1));
    EXPECT_EQ(root.File("HarrowSnap"), FSAM::getMountFolder(2));
    EXPECT_EQ(root.File("HarrowSnap"), FSAM::getMountFolder(7));
    CZuLibrary::SetLibraryNameForName("Scanbase", "");
    EXPECT_EQ(root.File("FileShareAutoMount"), FSAM::getMountFolder());
    std::vector<std::string> seen;
    for (const CInstallationWorld::SProductionDataMount& r : installation.World().ProductionDataRegistrations())
        seen.push_back(r.name + "|" + r.folder + "|" + r.library + "|" + r.cleanupFunction);
    EXPECT_EQ(Texts({"FileShareAutoMount|" + root.File("FileShareAutoMount") + "|libfsscan-7.so|CleanupAutoMountShares",
                     "HarrowSnap|" + root.File("HarrowSnap") + "|libfsscan-7.so|CleanupNativeMountShares",
                     "HarrowSnap|" + root.File("HarrowSnap") + "|libfsscan-7.so|CleanupNativeMountShares",
                     "FileShareAutoMount|" + root.File("FileShareAutoMount") + "|libfsscan.so|CleanupAutoMountShares"}),
              seen);
}

TEST(FileShareConfigLine, ExactBytesAndRefusals)
{
    zutest::CTempDir dir;
    const std::string file = dir.File("fileshare.cfg");
    ASSERT_FALSE(FSAM::updateFileShareConfigInfo(file, "a", "b", "c").IsError());
    ASSERT_FALSE(FSAM::updateFileShareConfigInfo(file, "", "/vol 1", "x").IsError());
    EXPECT_EQ("m:a:b:c:\nm::/vol 1:x:\n", zutest::ReadFile(file));

    // A line break in a value would add a line of its own: refused, nothing written.
    for (const char* value : {"a\nm:evil:x:y", "a\rb"}) {
        CZuError err = FSAM::updateFileShareConfigInfo(file, "a", value, "c");
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
        EXPECT_EQ("Failed to update File Share Config file [" + file + "], a value holds a line break", err.GetMessage());
    }
    EXPECT_EQ("m:a:b:c:\nm::/vol 1:x:\n", zutest::ReadFile(file));

    CZuError err = FSAM::updateFileShareConfigInfo("", "a", "b", "c");
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627));
    EXPECT_EQ("No filename, Failed to update File Share Config file []", err.GetMessage());

    // A file that cannot be opened: nothing was written, and the caller hears of it.
    zutest::CCaptureLog log(0);
    err = FSAM::updateFileShareConfigInfo(dir.File("missing/f.cfg"), "a", "b", "c");
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 1627)) << err.AsString();
    EXPECT_EQ("Failed to update File Share Config file [" + dir.File("missing/f.cfg") + "], error [-1:2]",
              err.GetMessage());
    struct stat st;
    EXPECT_NE(0, ::stat(dir.File("missing").c_str(), &st));
    EXPECT_TRUE(log.Writer().Contains("Failed to update File Share Config file [" + dir.File("missing/f.cfg") + "]"));
}

// Only a regular file is the configuration: a FIFO (which an open for
// writing would wait on for ever while no one reads it), a socket or a
// device planted at the name is refused at once, and nothing reaches it. Run
// in a child with a time bound, so that an open that waits fails the test.
TEST(FileShareConfigLine, ANameThatIsNoRegularFileIsRefusedAtOnce)
{
    zutest::CTempDir dir;
    const std::string fifo = dir.File("fifo.cfg"), readFifo = dir.File("read-fifo.cfg"), socketName = dir.File("sock.cfg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo(readFifo.c_str(), 0600));
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_LE(0, socketFd);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketName.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, socketName.c_str(), socketName.size() + 1);
    ASSERT_EQ(0, ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    std::vector<std::string> names = {fifo, readFifo, socketName};
    // A device needs root to be made; /dev/full where it cannot.
    const std::string device = dir.File("full.cfg");
    names.push_back(::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0 ? device : "/dev/full");

    const std::string answer = resultfiletest::InChild([&]() -> std::string {
        // A reader holds this FIFO open: an open for writing would not wait, and the line would go into the pipe.
        const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader < 0) return "cannot open the FIFO for reading";
        zutest::CCaptureLog log(0);
        std::string wrong;
        for (const std::string& name : names) {
            CZuError err = FSAM::updateFileShareConfigInfo(name, "a", "b", "c");
            const std::string expected = "Failed to update File Share Config file [" + name + "], it is not a regular file";
            if (!FXErrorUtil::IsWin32(err, 1627) || err.GetMessage() != expected)
                wrong += name + ": " + err.AsString() + " [" + err.GetMessage() + "]\n";
        }
        char byte;
        if (::read(reader, &byte, 1) > 0) wrong += "the line reached the FIFO's reader\n";
        ::close(reader);
        return wrong;
    });
    ::close(socketFd);
    EXPECT_EQ("", answer);
}

// A full file system takes part of a line: the file is cut back to what it
// held, so the next line starts a line of its own.
TEST(FileShareConfigLine, FullFileSystemLeavesNoHalfLine)
{
    PLATFORM_RUN_IN_MOUNT_NAMESPACE();
    zutest::CTempDir dir;
    std::string out, err;
    ASSERT_EQ(0, KxProcess::system({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.Path()}, out, err)) << err;
    const std::string file = dir.File("fileshare.cfg");
    ASSERT_FALSE(FSAM::updateFileShareConfigInfo(file, "a", "b", "c").IsError());
    // Every other page taken: the line below gets only the rest of the file's first page.
    ASSERT_NE(0, KxProcess::system({"dd", "if=/dev/zero", "of=" + dir.File("filler"), "bs=4096"}, out, err));
    const std::string longText(6000, 'x');
    CZuError e = FSAM::updateFileShareConfigInfo(file, "f", longText, "g");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627)) << e.AsString();
    EXPECT_EQ("m:a:b:c:\n", zutest::ReadFile(file));

    ASSERT_EQ(0, ::unlink(dir.File("filler").c_str()));
    ASSERT_FALSE(FSAM::updateFileShareConfigInfo(file, "d", "e", "f").IsError());
    EXPECT_EQ("m:a:b:c:\nm:d:e:f:\n", zutest::ReadFile(file));
    KxProcess::system({"umount", dir.Path()}, out, err);
}

} // namespace
