// What a process decides once: the marker file, the load of libacl, the GPFS
// library, the MLS setting; and the refusals that only a shim, a ramfs or a
// loop-mounted ext4 make. Each scenario is a DISABLED_ test that its parent
// test runs in a process of its own (zutest::RunScenario).
#include "FileMetaTesting.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using fmtest::GetFattr;
using fmtest::HelperPtr;
using fmtest::Tool;

namespace {

const std::string kModules = ZUTEST_MODULE_DIR;
const char* const kMarker = "/tmp/ACLDEBUG_OFFHOOK";

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

// The environment of a process that preloads a library into this program.
std::vector<std::pair<std::string, std::string>> Preloading(const std::string& library)
{
    std::string asan = Env("ASAN_OPTIONS");
    return {{"LD_PRELOAD", library},
            {"ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0"}};
}

void ExpectScenario(const std::string& name, const zutest::SScenarioOptions& options = zutest::SScenarioOptions())
{
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_AclScenario." + name, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

HelperPtr NewHelper() { return HelperPtr(KxACL::Helper::getInstance()); }

// A helper of the Linux kind with ACL support, or a failed test.
HelperPtr LinuxHelper()
{
    HelperPtr h = NewHelper();
    EXPECT_EQ(0x2345678C, h->getHeaderType());
    EXPECT_TRUE(KxACL::Helper::_isAclSupported) << h->errorText;
    return h;
}

// A restore helper holding the attributes given, through a packed block.
HelperPtr Holding(const std::vector<std::pair<std::string, std::string>>& attributes)
{
    HelperPtr backup = LinuxHelper();
    for (auto a : attributes) backup->InjectOneXATTRInToBackupStream("/f", a.first.c_str(), &a.second[0]);
    HelperPtr restore = LinuxHelper();
    EXPECT_EQ(0, fmtest::Unpack(*restore, fmtest::Pack(*backup)));
    return restore;
}

// ---- The marker file

TEST(AclMarker, OnlyAPlainFileOfRootOrTheUserNobodyElseMayChangeCounts)
{
    for (const char* kind : {"regular", "link", "group-writable", "other-owner", "late"}) {
        SCOPED_TRACE(kind);
        zutest::SScenarioOptions options;
        options.privateTmp = true;
        options.environment = {{"ZUTEST_MARKER_KIND", kind}};
        ExpectScenario("Marker", options);
    }
}

TEST(DISABLED_AclScenario, Marker)
{
    // Never the machine's /tmp: another process there would lose its ACLs.
    ASSERT_TRUE(zutest::InPrivateTmp());
    std::string kind = Env("ZUTEST_MARKER_KIND");
    zutest::CCaptureLog log(1);
    if (kind == "late") {
        EXPECT_EQ(0x2345678C, NewHelper()->getHeaderType());
        zutest::WriteFile(kMarker, "");
        EXPECT_EQ(0x2345678C, NewHelper()->getHeaderType());
        return;
    }
    if (kind == "link") {
        zutest::WriteFile("/tmp/elsewhere", "");
        ASSERT_EQ(0, symlink("/tmp/elsewhere", kMarker));
    } else {
        zutest::WriteFile(kMarker, "");
        ASSERT_EQ(0, chmod(kMarker, kind == "group-writable" ? 0664 : 0644));
        if (kind == "other-owner") {
            ASSERT_EQ(0, chown(kMarker, 4321, 4321));
        }
    }
    HelperPtr first = NewHelper();
    if (kind != "regular") {
        EXPECT_EQ(0x2345678C, first->getHeaderType());
        EXPECT_TRUE(log.Writer().Contains("ignoring /tmp/ACLDEBUG_OFFHOOK"));
        return;
    }
    EXPECT_EQ(static_cast<int>(0xABCD1234u), first->getHeaderType());
    EXPECT_EQ("platform not supported", first->errorText);
    EXPECT_FALSE(first->isXATTRSupported("/tmp"));
    std::string value = "v";
    first->InjectOneXATTRInToBackupStream("/f", "user.a", &value[0]);
    char buffer[64];
    EXPECT_EQ(0, first->toNetworkBuffer(buffer, sizeof buffer)); // nothing reaches the stream
    zutest::WriteFile("/tmp/file", "");
    Tool({"setfattr", "-n", "user.b", "-v", "1", "/tmp/file"});
    EXPECT_EQ(0, first->get("/tmp/file", false, nullptr));
    EXPECT_TRUE(first->infoVector.empty());
    unlink(kMarker);
    EXPECT_EQ(static_cast<int>(0xABCD1234u), NewHelper()->getHeaderType()); // decided once
    int lines = 0;
    for (const auto& line : log.Writer().Lines())
        if (line.text.find("ACLDEBUG_OFFHOOK") != std::string::npos) ++lines;
    EXPECT_EQ(1, lines);
}

// ---- libacl without one of its functions

TEST(AclLoad, ALibaclWithoutAFunctionTurnsAclSupportOff)
{
    zutest::SScenarioOptions options;
    options.environment = Preloading(kModules + "/libaclgetfd.so");
    options.environment.push_back({"LD_LIBRARY_PATH", kModules + "/acl-without-get-fd"});
    ExpectScenario("LibaclWithoutGetFd", options);
}

TEST(DISABLED_AclScenario, LibaclWithoutGetFd)
{
    void* loaded = dlopen("libacl.so.1", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(nullptr, loaded);
    ASSERT_EQ(nullptr, dlsym(loaded, "acl_get_fd")) << "the process runs with the real libacl";
    HelperPtr first = NewHelper();
    const std::string head = "ACL support disable. acl_get_fd not found. ";
    const std::string tail = " Verify if ACL library has version 1.0.3 or newer, and file system supports ACL.";
    EXPECT_EQ(head, first->errorText.substr(0, head.size()));
    ASSERT_GT(first->errorText.size(), head.size() + tail.size()); // the loader's own words between
    EXPECT_EQ(tail, first->errorText.substr(first->errorText.size() - tail.size()));
    EXPECT_FALSE(KxACL::Helper::_isAclSupported);
    HelperPtr second = NewHelper();
    EXPECT_EQ(0, second->errorCode);
    EXPECT_EQ("", second->errorText);
    std::string value = "v";
    second->InjectOneXATTRInToBackupStream("/f", "user.a", &value[0]);
    char buffer[64];
    EXPECT_EQ(0, second->toNetworkBuffer(buffer, sizeof buffer));
    EXPECT_EQ(0, second->fromNetworkBuffer(buffer, 0, 0x0100000000000000ULL));
    dlclose(loaded);
}

// ---- GPFS

TEST(AclGpfs, GpfsAclsAreReadOnTheSecondAttemptAndPutBack)
{
    for (const char* bin : {"bin/", "cabin"}) {
        SCOPED_TRACE(bin);
        zutest::SScenarioOptions options;
        options.environment = {{"ZUTEST_GPFS_BIN", bin}};
        ExpectScenario("Gpfs", options);
    }
}

TEST(DISABLED_AclScenario, Gpfs)
{
    zutest::CTempDir dir;
    std::string bin = Env("ZUTEST_GPFS_BIN");
    std::string home = dir.File("gpfs");
    std::string library = home + "/" + (bin == "cabin" ? "cabin/" : "") + "lib/libgpfs.so";
    Tool({"mkdir", "-p", home + "/bin", home + "/cabin/lib", home + "/lib"});
    Tool({"cp", kModules + "/libgpfs.so", library});
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sGpfsBin", home + "/" + bin);
    KxACL::Helper::multipleOptions = 0x10;

    std::string served = dir.File("served");
    zutest::WriteFile(served, "x");
    zutest::WriteFile(served + ".gpfsacl", std::string(292, 'g')); // 300 bytes with the header
    std::string growing = dir.File("growing");
    zutest::WriteFile(growing, "x");
    zutest::WriteFile(growing + ".gpfsgrow", "");
    std::string plain = dir.File("plain");
    zutest::WriteFile(plain, "x");

    HelperPtr h = LinuxHelper();
    ASSERT_TRUE(KxACL::CGpfsHelper::GetGpfsHelper()->IsGpfsAclSupported()) << KxACL::CGpfsHelper::GetGpfsHelper()->getLastError();
    EXPECT_FALSE(h->canUseHandle());
    ASSERT_EQ(0, h->get(served.c_str(), false, nullptr)) << h->errorText;
    KxACL::Info record = h->infoVector.back();
    ASSERT_EQ(18, record.type);
    EXPECT_EQ(300, record.size);
    uint32_t length = 0;
    memcpy(&length, record.data(), 4);
    EXPECT_EQ(300u, length);
    EXPECT_EQ(std::string(292, 'g'), std::string(record.data() + 8, 292));

    EXPECT_EQ(-1, h->get(growing.c_str(), false, nullptr));
    EXPECT_EQ(ENOSPC, h->errorCode);
    EXPECT_EQ(" gpfs_getacl failed with ENOSPC ", h->errorText);
    EXPECT_EQ(0, h->get(plain.c_str(), false, nullptr)); // not a GPFS file: nothing to say
    for (const KxACL::Info& r : h->infoVector) EXPECT_NE(18, r.type);
    EXPECT_EQ(0, h->get(served.c_str(), true, nullptr)); // the caller says: no GPFS
    for (const KxACL::Info& r : h->infoVector) EXPECT_NE(18, r.type);

    HelperPtr backup = LinuxHelper();
    ASSERT_EQ(0, backup->get(served.c_str(), false, nullptr));
    HelperPtr restore = LinuxHelper();
    std::string block = fmtest::Pack(*backup);
    ASSERT_EQ(0, fmtest::Unpack(*restore, block));
    std::string target = dir.File("target");
    zutest::WriteFile(target, "x");
    EXPECT_EQ(0, restore->set(target.c_str(), false)) << restore->errorText;
    EXPECT_EQ(std::string(record.data(), 300), zutest::ReadFile(target + ".gpfsput"));

    // A length word other than the record's would let the library read past it.
    restore->infoVector.back().data()[0] = 0x7F;
    EXPECT_EQ(-1, restore->set(target.c_str(), false));
    EXPECT_EQ(EINVAL, restore->errorCode);

    KxACL::Helper::multipleOptions = 0;
    EXPECT_EQ(0, h->get(served.c_str(), false, nullptr));
    for (const KxACL::Info& r : h->infoVector) EXPECT_NE(18, r.type);
}

// ---- Refusals through the shim

TEST(AclRefusals, SelinuxContextsGetTheConfiguredLevel)
{
    for (const char* hook : {"s0", "ignore", ""}) {
        SCOPED_TRACE(hook);
        zutest::SScenarioOptions options;
        options.environment = Preloading(kModules + "/libxattrshim.so");
        options.environment.push_back({"ZUTEST_SELINUX_LEVEL", "s0"});
        options.environment.push_back({"ZUTEST_MLS", hook});
        ExpectScenario("SelinuxLevel", options);
    }
}

TEST(DISABLED_AclScenario, SelinuxLevel)
{
    zutest::CTempDir dir;
    std::string log = dir.File("shim.log");
    setenv("ZUTEST_SHIM_LOG", log.c_str(), 1);
    std::string hook = Env("ZUTEST_MLS");
    zutest::CScopedSettings settings;
    std::string hookFile = dir.File("mlshook");
    zutest::WriteFile(hookFile, hook + "\n");
    if (!hook.empty()) settings.Set("FileSystemAgent", "MLSHOOK", hookFile);
    std::string file = dir.File("f");
    zutest::WriteFile(file, "x");

    HelperPtr restore = Holding({{"security.selinux", "system_u:object_r:etc_t"}});
    EXPECT_EQ(0, restore->set(file.c_str(), false));
    std::string logged = zutest::ReadFile(log);
    if (hook == "s0") {
        EXPECT_EQ(0, restore->errorCode) << restore->errorText;
        EXPECT_NE(std::string::npos, logged.find("security.selinux=system_u:object_r:etc_t:s0\n"));
        HelperPtr colon = Holding({{"security.selinux", "system_u:object_r:etc_t:"}});
        EXPECT_EQ(0, colon->set(file.c_str(), false));
        EXPECT_EQ(0, colon->errorCode);
        // A level already there, and a retry refused again, are unsupported.
        HelperPtr levelled = Holding({{"security.selinux", "system_u:object_r:etc_t:s1"}});
        EXPECT_EQ(0, levelled->set(file.c_str(), false));
        EXPECT_EQ(EOPNOTSUPP, levelled->errorCode);
        EXPECT_EQ("Operation not supported for attributes:security.selinux", levelled->errorText);
        HelperPtr short_ = Holding({{"security.selinux", "object_r:etc_t"}});
        EXPECT_EQ(0, short_->set(file.c_str(), false));
        EXPECT_EQ(EOPNOTSUPP, short_->errorCode);
        EXPECT_EQ(std::string::npos, zutest::ReadFile(log).find("=object_r:etc_t:s0\n")); // refused again
    } else if (hook == "ignore") {
        EXPECT_EQ(0, restore->errorCode);
        EXPECT_EQ("", restore->errorText);
        EXPECT_EQ(std::string::npos, logged.find("security.selinux"));
    } else {
        EXPECT_EQ(EOPNOTSUPP, restore->errorCode);
        EXPECT_EQ("Operation not supported for attributes:security.selinux", restore->errorText);
        // On GlusterFS the label and the Gluster-internal names are not set.
        KxACL::Helper::multipleOptions = 0x8;
        HelperPtr gluster = Holding({{"security.selinux", "a:b:c"}, {"trusted.glusterfs.cs.remote", "r"}, {"user.x", "1"}});
        EXPECT_EQ(0, gluster->set(file.c_str(), false));
        EXPECT_EQ(0, gluster->errorCode);
        logged = zutest::ReadFile(log);
        EXPECT_EQ(std::string::npos, logged.find("trusted.glusterfs"));
        EXPECT_NE(std::string::npos, logged.find("user.x=1"));
        KxACL::Helper::multipleOptions = 0;
    }
}

TEST(AclRefusals, ARefusalInTheMiddleOfARecordStopsTheRest)
{
    zutest::SScenarioOptions options;
    options.environment = Preloading(kModules + "/libxattrshim.so");
    options.environment.push_back({"ZUTEST_SETXATTR_EPERM", "user.b"});
    ExpectScenario("RefusedInTheMiddle", options);
}

TEST(DISABLED_AclScenario, RefusedInTheMiddle)
{
    zutest::CTempDir dir;
    std::string file = dir.File("f");
    zutest::WriteFile(file, "x");
    HelperPtr restore = Holding({{"user.a", "1"}, {"user.b", "2"}, {"user.c", "3"}});
    restore->infoVector.push_back(fmtest::FlagRecord(FS_NODUMP_FL));
    EXPECT_EQ(-1, restore->set(file.c_str(), false));
    EXPECT_EQ(EPERM, restore->errorCode);
    EXPECT_EQ("Operation not permitted for:", restore->errorText);
    std::string attributes = GetFattr(file);
    EXPECT_NE(std::string::npos, attributes.find("user.a"));
    EXPECT_EQ(std::string::npos, attributes.find("user.c"));
    EXPECT_EQ(0, fmtest::InodeFlags(file) & FS_NODUMP_FL); // nor the later records
}

TEST(AclRefusals, AnUnsupportedListingAndRefusedFlags)
{
    zutest::SScenarioOptions options;
    options.environment = Preloading(kModules + "/libxattrshim.so");
    options.environment.push_back({"ZUTEST_LISTXATTR_ERRNO", std::to_string(EOPNOTSUPP)});
    options.environment.push_back({"ZUTEST_SETFLAGS_ERRNO", std::to_string(EIO)});
    ExpectScenario("ListingAndFlagsRefused", options);
}

TEST(DISABLED_AclScenario, ListingAndFlagsRefused)
{
    zutest::CTempDir dir;
    std::string file = dir.File("f");
    zutest::WriteFile(file, "x");
    HelperPtr h = LinuxHelper();
    EXPECT_EQ(-1, h->get(file.c_str(), true, nullptr));
    EXPECT_EQ(EOPNOTSUPP, h->errorCode);
    EXPECT_EQ("Unable get xattr information on file '" + file +
                  "'. extended attributes are not supported by the filesystem, or are disabled",
              h->errorText);
    ASSERT_EQ(1u, h->infoVector.size());
    EXPECT_EQ(16, h->infoVector[0].type); // the flags are still read

    // The truncation's failure does not fail the restore; the flags' does.
    HelperPtr restore = Holding({{"user.a", "1"}});
    restore->infoVector.push_back(fmtest::FlagRecord(FS_NODUMP_FL));
    zutest::CCaptureLog log(-1);
    EXPECT_EQ(EIO, restore->set(file.c_str(), false));
    EXPECT_EQ(EIO, restore->errorCode);
    EXPECT_EQ("Input/output error", restore->errorText);
    EXPECT_TRUE(log.Writer().Contains("Failed to set EXT2 extended attributes 0x40 on '" + file + "': Input/output error"));
    EXPECT_NE(std::string::npos, GetFattr(file).find("user.a"));
}

// ---- File systems of a mount namespace

TEST(AclFileSystems, ARamfsRefusesEveryAttribute)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    ExpectScenario("Ramfs", options);
}

TEST(DISABLED_AclScenario, Ramfs)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    ASSERT_EQ(0, mkdir("/tmp/ramfs", 0755));
    if (mount("ramfs", "/tmp/ramfs", "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "no ramfs: " << strerror(errno);
    zutest::WriteFile("/tmp/ramfs/f", "x");
    HelperPtr h = LinuxHelper();
    EXPECT_EQ(0, h->get("/tmp/ramfs/f", true, nullptr)) << h->errorText;
    EXPECT_TRUE(h->infoVector.empty()); // an empty listing and no flags
    EXPECT_FALSE(h->isXATTRSupported("/tmp/ramfs/f"));
    HelperPtr restore = Holding({{"user.a", "1"}, {"user.b", "2"}});
    EXPECT_EQ(0, restore->set("/tmp/ramfs/f", false));
    EXPECT_EQ(EOPNOTSUPP, restore->errorCode);
    EXPECT_EQ("Operation not supported for attributes:user.a, user.b", restore->errorText);
    EXPECT_FALSE(restore->isCritical());
    umount("/tmp/ramfs");
}

TEST(AclFileSystems, TheRootFolderOfAnExt4TakesNoExtentsFlag)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    options.environment = Preloading(kModules + "/libxattrshim.so");
    options.environment.push_back({"ZUTEST_SHIM_LOG", "/tmp/shim.log"});
    ExpectScenario("Ext4Root", options);
}

TEST(DISABLED_AclScenario, Ext4Root)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    Tool({"truncate", "-s", "8M", "/tmp/ext4.img"});
    if (fmtest::RunTool({"mkfs.ext4", "-q", "-F", "/tmp/ext4.img"}).status != 0) GTEST_SKIP() << "no mkfs.ext4";
    ASSERT_EQ(0, mkdir("/tmp/ext4", 0755));
    if (fmtest::RunTool({"mount", "-o", "loop", "/tmp/ext4.img", "/tmp/ext4"}).status != 0)
        GTEST_SKIP() << zutest::kSkipNeedsLoopDevices << "no loop device for a small ext4";
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/ext4", &st));
    ASSERT_EQ(2u, st.st_ino);
    HelperPtr h = LinuxHelper();
    h->infoVector.push_back(fmtest::FlagRecord(FS_EXTENT_FL | FS_NODUMP_FL));
    // Whether ext4 takes the word without its extents flag on a folder that
    // has it is the kernel's business; the word asked for is the point here.
    (void)h->set("/tmp/ext4", false);
    zutest::WriteFile("/tmp/ext4/f", "x");
    HelperPtr file = LinuxHelper();
    file->infoVector.push_back(fmtest::FlagRecord(FS_EXTENT_FL | FS_NODUMP_FL));
    EXPECT_EQ(0, file->set("/tmp/ext4/f", false)) << file->errorText;
    EXPECT_EQ("setflags=0x40\nsetflags=0x80040\n", zutest::ReadFile("/tmp/shim.log"));
    EXPECT_NE(0, fmtest::InodeFlags("/tmp/ext4/f") & FS_NODUMP_FL);
    Tool({"umount", "/tmp/ext4"});
}

} // namespace
