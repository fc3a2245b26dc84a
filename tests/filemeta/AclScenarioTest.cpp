// What a process decides once: the marker file, the load of libacl, the GPFS
// library, the MLS setting; and the refusals that only a shim, a ramfs or a
// loop-mounted ext4 make. Each scenario is a DISABLED_ test that its parent
// test runs in a process of its own (zutest::RunScenario).
#include "FileMetaTesting.h"

#include "filemeta/KxLongPathHandler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A small ext4 on a loop file at /tmp/ext4, in a scenario's private /tmp;
// "" when it is mounted, else why it cannot be.
std::string MountSmallExt4()
{
    Tool({"truncate", "-s", "8M", "/tmp/ext4.img"});
    if (fmtest::RunTool({"mkfs.ext4", "-q", "-F", "/tmp/ext4.img"}).status != 0) return "no mkfs.ext4";
    EXPECT_EQ(0, mkdir("/tmp/ext4", 0755));
    if (fmtest::RunTool({"mount", "-o", "loop", "/tmp/ext4.img", "/tmp/ext4"}).status != 0)
        return std::string(zutest::kSkipNeedsLoopDevices) + "no loop device for a small ext4";
    return "";
}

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

// A relative folder, and "/" or "//", which trim to nothing.
TEST(AclGpfs, ARelativeGpfsFolderIsRefused)
{
    for (const char* bin : {"bin", "/", "//"}) {
        SCOPED_TRACE(bin);
        zutest::SScenarioOptions options;
        options.environment = {{"ZUTEST_GPFS_BIN", bin}};
        ExpectScenario("GpfsRelative", options);
    }
}

TEST(DISABLED_AclScenario, GpfsRelative)
{
    zutest::CTempDir dir;
    std::string bin = Env("ZUTEST_GPFS_BIN");
    // The current folder holds a library where a relative setting would
    // find it.
    Tool({"mkdir", "-p", dir.File("lib"), dir.File("bin")});
    Tool({"cp", kModules + "/libgpfs.so", dir.File("lib/libgpfs.so")});
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sGpfsBin", bin);
    zutest::CCaptureLog log(2);
    KxACL::CGpfsHelper* gpfs = KxACL::CGpfsHelper::GetGpfsHelper();
    EXPECT_FALSE(gpfs->IsGpfsAclSupported());
    EXPECT_EQ(nullptr, dlopen("libgpfs.so", RTLD_LAZY | RTLD_NOLOAD));
    EXPECT_TRUE(log.Writer().Contains("sGpfsBin '" + bin + "' is not an absolute path"));
    ASSERT_EQ(0, chdir("/"));
}

// ---- Links planted in a restore's destination

KxACL::Info AclRecord(unsigned short mode, const std::string& text)
{
    std::string external = fmtest::ExternalForm(text);
    KxACL::Info r;
    r.type = 3;
    r.mode = mode;
    r.cnt = 1;
    r.size = static_cast<int>(external.size());
    r.setData(external.data(), r.size);
    return r;
}

TEST(AclLinks, ALinkPlantedInTheDestinationIsNeverFollowed)
{
    zutest::SScenarioOptions options;
    options.environment = Preloading(kModules + "/libxattrshim.so");
    ExpectScenario("PlantedLink", options);
}

TEST(DISABLED_AclScenario, PlantedLink)
{
    zutest::CTempDir dir;
    std::string home = dir.File("gpfs");
    Tool({"mkdir", "-p", home + "/bin", home + "/lib"});
    Tool({"cp", kModules + "/libgpfs.so", home + "/lib/libgpfs.so"});
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "sGpfsBin", home + "/bin");
    ASSERT_TRUE(KxACL::CGpfsHelper::GetGpfsHelper()->IsGpfsAclSupported());

    // A root-only folder the restore must not touch.
    std::string victim = dir.File("victim");
    ASSERT_EQ(0, mkdir(victim.c_str(), 0700));
    std::string before = fmtest::GetFacl(victim), beforeDefault = fmtest::GetFacl(victim, true);

    // The destination is swapped for a link to it right after the restore
    // has looked at it.
    std::string restored = dir.File("restored");
    ASSERT_EQ(0, mkdir(restored.c_str(), 0755));
    setenv("ZUTEST_SWAP_PATH", restored.c_str(), 1);
    setenv("ZUTEST_SWAP_TO", victim.c_str(), 1);
    HelperPtr acls = LinuxHelper();
    acls->accessAclInfo = AclRecord(0, "u::rwx,u:65534:rw-,g::---,m::rw-,o::---");
    acls->defaultAclInfo = AclRecord(1, "u::rwx,u:65534:rwx,g::---,m::rwx,o::---");
    EXPECT_EQ(0, acls->set(restored.c_str(), false)) << acls->errorText;
    struct stat st;
    ASSERT_EQ(0, lstat(restored.c_str(), &st));
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the swap did not happen";
    EXPECT_EQ(before, fmtest::GetFacl(victim));
    EXPECT_EQ(beforeDefault, fmtest::GetFacl(victim, true));
    // The folder that was looked at got them.
    EXPECT_NE(std::string::npos, fmtest::GetFacl(restored + ".orig").find("user:65534:rw-"));
    EXPECT_NE(std::string::npos, fmtest::GetFacl(restored + ".orig", true).find("user:65534:rwx"));

    // A GPFS ACL: through a link already in place, and through one swapped
    // in after the restore opened the file.
    std::string victimFile = dir.File("victim-file");
    zutest::WriteFile(victimFile, "x");
    KxACL::Info gpfs;
    gpfs.type = 18;
    gpfs.cnt = 1;
    gpfs.size = 16;
    std::string bytes(16, 'g');
    uint32_t length = 16;
    memcpy(&bytes[0], &length, 4);
    gpfs.setData(bytes.data(), 16);
    std::string planted = dir.File("planted");
    ASSERT_EQ(0, symlink(victimFile.c_str(), planted.c_str()));
    HelperPtr first = LinuxHelper();
    first->infoVector.push_back(gpfs);
    EXPECT_EQ(0, first->set(planted.c_str(), false)) << first->errorText;
    EXPECT_NE(0, access((victimFile + ".gpfsput").c_str(), F_OK));

    std::string swapped = dir.File("swapped");
    zutest::WriteFile(swapped, "x");
    setenv("ZUTEST_SWAP_PATH", swapped.c_str(), 1);
    setenv("ZUTEST_SWAP_TO", victimFile.c_str(), 1);
    HelperPtr second = LinuxHelper();
    second->infoVector.push_back(gpfs);
    EXPECT_EQ(0, second->set(swapped.c_str(), false)) << second->errorText;
    EXPECT_NE(0, access((victimFile + ".gpfsput").c_str(), F_OK));
    EXPECT_EQ(bytes, zutest::ReadFile(swapped + ".orig.gpfsput"));
    unsetenv("ZUTEST_SWAP_PATH");
}

// The swap another user who can write the destination makes between the
// restore's data step and its metadata step (before set, or between set and
// PostSet): the restored folder dest/sub renamed away and a link to a folder
// of theirs, holding root's file, put at its name. Whether the destination
// is named to the helper, kept by the long-path handler from the data step,
// or not named at all, nothing reaches root's file.
TEST(AclLinks, AFolderSwappedAboveTheRestoredFileTakesNoMetadata)
{
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    const std::pair<const char*, const char*> cases[] = {
        {"helper", "set"}, {"handler", "set"}, {"none", "set"}, {"helper", "PostSet"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " named, swapped before " + c.second);
        zutest::SScenarioOptions options;
        options.privateTmp = true;
        options.environment = {{"ZUTEST_DESTINATION_NAMED", c.first}, {"ZUTEST_SWAP_BEFORE", c.second}};
        ExpectScenario("SwappedAbove", options);
    }
}

TEST(DISABLED_AclScenario, SwappedAbove)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    std::string missing = MountSmallExt4();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const struct passwd* user = getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    const uid_t nobody = user->pw_uid;
    const gid_t nogroup = user->pw_gid;
    const std::string named = Env("ZUTEST_DESTINATION_NAMED"), before = Env("ZUTEST_SWAP_BEFORE");

    // Root's file in a folder nobody chooses.
    const std::string theirs = "/tmp/ext4/theirs", victim = theirs + "/file";
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    zutest::WriteFile(victim, "root's");
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    Tool({"setfattr", "-n", "user.keep", "-v", "1", victim});
    Tool({"setfattr", "-n", "security.capability", "-v", "0x0100000200200000000000000000000000000000", victim});
    const std::string facl = fmtest::GetFacl(victim), fattr = GetFattr(victim), flags = Tool({"lsattr", victim});
    ASSERT_NE(std::string::npos, fattr.find("security.capability"));

    // The data step, into a destination nobody can write.
    const std::string dest = "/tmp/ext4/dest", file = dest + "/sub/file";
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_EQ(0, chown(dest.c_str(), nobody, nogroup));
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    int fd = named == "none" ? handler->openRestoreFile_long(file, nullptr, true)
                             : handler->openRestoreFile_long(file, nullptr, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(4, write(fd, "data", 4));
    close(fd);
    // Another file's data step between: the file's own metadata steps walk
    // to it again (the folder its data step kept serves only the next).
    fd = named == "none" ? handler->openRestoreFile_long(dest + "/other", nullptr, true)
                         : handler->openRestoreFile_long(dest + "/other", nullptr, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);

    auto swap = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            bool done = setgroups(0, nullptr) == 0 && setresgid(nogroup, nogroup, nogroup) == 0 &&
                        setresuid(nobody, nobody, nobody) == 0 &&
                        rename((dest + "/sub").c_str(), (dest + "/sub.old").c_str()) == 0 &&
                        symlink(theirs.c_str(), (dest + "/sub").c_str()) == 0;
            _exit(done ? 0 : 1);
        }
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    HelperPtr restore = Holding({{"user.restored", "1"}});
    restore->accessAclInfo = AclRecord(0, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
    restore->infoVector.push_back(fmtest::FlagRecord(FS_IMMUTABLE_FL | FS_NODUMP_FL));
    if (named == "helper") restore->setRestoreDestination(dest);
    zutest::CCaptureLog log(-1);
    if (before == "set") {
        ASSERT_TRUE(swap()) << "nobody could not swap the folder";
        EXPECT_EQ(-1, restore->set(file.c_str(), false));
        EXPECT_EQ(ELOOP, restore->errorCode);
        EXPECT_NE(std::string::npos, restore->errorText.find("Cannot reach '" + file + "'")) << restore->errorText;
    } else {
        ASSERT_EQ(0, restore->set(file.c_str(), false)) << restore->errorText;
        ASSERT_TRUE(restore->IsPostSetRequired());
        ASSERT_TRUE(swap()) << "nobody could not swap the folder";
    }
    EXPECT_EQ(-1, restore->PostSet(file.c_str(), false));
    EXPECT_EQ(ELOOP, restore->errorCode);
    // Below the job's destination no link is followed; from "/" only one no
    // other user could have made.
    EXPECT_TRUE(log.Writer().Contains("A link stands at [" + dest + "/sub]") ||
                log.Writer().Contains("[" + dest + "/sub] is a link of user 65534"));
    EXPECT_EQ(facl, fmtest::GetFacl(victim));
    EXPECT_EQ(fattr, GetFattr(victim));
    EXPECT_EQ(flags, Tool({"lsattr", victim}));
    if (before == "PostSet") // what set gave the restored file before the swap stays on it
        EXPECT_NE(std::string::npos, fmtest::GetFacl(dest + "/sub.old/file").find("user:65534:rw-"));
    KxLongPathHandler::ReleaseHandler();
    EXPECT_EQ(0, KxLongPathHandler::SetJobDestination("")); // the job ends: its destination is let go
    fmtest::ClearFlagsBelow("/tmp/ext4");
    Tool({"umount", "/tmp/ext4"});
}

// The block of a file the backup read, with the attributes given (setfattr
// values), for a helper that restores it.
HelperPtr BackedUp(const std::string& source, const std::vector<std::pair<std::string, std::string>>& attributes)
{
    zutest::WriteFile(source, "source");
    for (const auto& a : attributes) Tool({"setfattr", "-n", a.first, "-v", a.second, source});
    HelperPtr backup = LinuxHelper();
    EXPECT_EQ(0, backup->get(source.c_str(), true, nullptr)) << backup->errorText;
    HelperPtr restore = LinuxHelper();
    EXPECT_EQ(0, fmtest::Unpack(*restore, fmtest::Pack(*backup)));
    return restore;
}

const char* const kCapability = "0x0100000200200000000000000000000000000000"; // cap_setuid in the permitted set

// Another user who can write the destination replaces the restored folder
// dest/sub, between the data step and set (or between set and PostSet), by
// a real folder of their own holding their program at the restored file's
// name: no link anywhere. The restore's capability and attributes go only
// to the file it made; the program gets none of them.
TEST(AclForeign, AFolderAnotherUserPutsInPlaceTakesNoMetadata)
{
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    for (const char* before : {"set", "PostSet"}) {
        SCOPED_TRACE(std::string("replaced before ") + before);
        zutest::SScenarioOptions options;
        options.privateTmp = true;
        options.environment = {{"ZUTEST_SWAP_BEFORE", before}};
        ExpectScenario("ForeignFolder", options);
    }
}

TEST(DISABLED_AclScenario, ForeignFolder)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    const struct passwd* user = getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    const uid_t nobody = user->pw_uid;
    const gid_t nogroup = user->pw_gid;
    const std::string dest = "/tmp/dest", tool = dest + "/sub/tool";
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_EQ(0, chown(dest.c_str(), nobody, nogroup));
    HelperPtr restore = BackedUp("/tmp/source", {{"user.restored", "1"}, {"security.capability", kCapability}});
    restore->setRestoreDestination(dest);
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    int fd = handler->openRestoreFile_long(tool, nullptr, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(4, write(fd, "root", 4));
    close(fd);
    fd = handler->openRestoreFile_long(dest + "/other", nullptr, true, dest);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);

    auto replace = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            bool done = setgroups(0, nullptr) == 0 && setresgid(nogroup, nogroup, nogroup) == 0 &&
                        setresuid(nobody, nobody, nobody) == 0 &&
                        rename((dest + "/sub").c_str(), (dest + "/sub.old").c_str()) == 0 &&
                        mkdir((dest + "/sub").c_str(), 0755) == 0;
            int program = done ? open(tool.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755) : -1;
            _exit(program >= 0 && write(program, "#!/bin/sh\nid -u\n", 16) == 16 ? 0 : 1);
        }
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    zutest::CCaptureLog log(-1);
    if (Env("ZUTEST_SWAP_BEFORE") == "set") {
        ASSERT_TRUE(replace()) << "nobody could not replace the folder";
        EXPECT_EQ(-1, restore->set(tool.c_str(), false));
        EXPECT_EQ(EPERM, restore->errorCode) << restore->errorText;
    } else {
        ASSERT_EQ(0, restore->set(tool.c_str(), false)) << restore->errorText;
        ASSERT_TRUE(restore->IsPostSetRequired());
        ASSERT_TRUE(replace()) << "nobody could not replace the folder";
        // The job keeps the capability for the file's owner step: it never
        // stood on root's file, which nobody moved away.
        EXPECT_EQ(std::string::npos, GetFattr(dest + "/sub.old/tool").find("security.capability"));
    }
    EXPECT_EQ(-1, restore->PostSet(tool.c_str(), false));
    EXPECT_EQ(EPERM, restore->errorCode) << restore->errorText;
    EXPECT_NE(std::string::npos, restore->errorText.find("is not the file this restore made")) << restore->errorText;
    EXPECT_EQ(-1, restore->setOneXATTR(tool.c_str(), "security.capability", "\1\0\0\2", 4));
    EXPECT_EQ(-1, restore->truncateOneXATTR(tool.c_str(), "user.theirs"));
    EXPECT_EQ("", GetFattr(tool)) << "nobody's program got the restore's attributes";
    restore->setRestoreDestination("");
    KxLongPathHandler::ReleaseHandler();
}

// A restore below a folder only root could have linked, as on image-based
// systems (home a link to var/home): every file gets its metadata, whether
// the job names its destination (and the data step is the library's) or
// not (the caller wrote the file itself).
TEST(AclLinks, ARestoreBelowALinkOfRootsGetsItsMetadata)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* named : {"named", "not named"}) {
        SCOPED_TRACE(named);
        zutest::SScenarioOptions options;
        options.privateTmp = true;
        options.environment = {{"ZUTEST_DESTINATION_NAMED", named}};
        ExpectScenario("BelowRootsLink", options);
    }
}

TEST(DISABLED_AclScenario, BelowRootsLink)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    Tool({"mkdir", "-p", "/tmp/root/var/home/u/restore"});
    ASSERT_EQ(0, symlink("var/home", "/tmp/root/home"));
    const std::string dest = "/tmp/root/home/u/restore", file = dest + "/sub/f";
    const bool named = Env("ZUTEST_DESTINATION_NAMED") == "named";
    HelperPtr restore = BackedUp("/tmp/source", {{"user.keep", "1"}});
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    ASSERT_NE(nullptr, handler);
    if (named) {
        restore->setRestoreDestination(dest);
        int fd = handler->openRestoreFile_long(file, nullptr, true, dest);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
    } else {
        Tool({"mkdir", "-p", dest + "/sub"});
        zutest::WriteFile(file, "data");
    }
    EXPECT_EQ(0, restore->set(file.c_str(), false)) << restore->errorText;
    EXPECT_EQ(0, restore->errorCode);
    EXPECT_NE(std::string::npos, GetFattr("/tmp/root/var/home/u/restore/sub/f").find("user.keep=0x31"));
    if (named) restore->setRestoreDestination("");
    KxLongPathHandler::ReleaseHandler();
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

TEST(AclRefusals, ARefusedAttributeLeavesTheRestApplied)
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
    HelperPtr restore = Holding({{"user.a", "1"}, {"user.b", "2"}, {"user.c", "3"}, {"user.d", "4"}});
    restore->infoVector.push_back(fmtest::FlagRecord(FS_NODUMP_FL));
    EXPECT_EQ(-1, restore->set(file.c_str(), false));
    EXPECT_EQ(EPERM, restore->errorCode);
    EXPECT_EQ("Operation not permitted for:user.b", restore->errorText);
    std::string attributes = GetFattr(file);
    for (const char* name : {"user.a", "user.c", "user.d"}) EXPECT_NE(std::string::npos, attributes.find(name)) << name;
    EXPECT_EQ(std::string::npos, attributes.find("user.b"));
    EXPECT_NE(0, fmtest::InodeFlags(file) & FS_NODUMP_FL); // and the later records

    // Two refusals: the first is the file's result, both are named.
    setenv("ZUTEST_SETXATTR_EPERM", "user.b,user.d", 1);
    EXPECT_EQ(-1, restore->set(file.c_str(), false));
    EXPECT_EQ(EPERM, restore->errorCode);
    EXPECT_EQ("Operation not permitted for:user.b; Operation not permitted for:user.d", restore->errorText);
    attributes = GetFattr(file);
    EXPECT_NE(std::string::npos, attributes.find("user.c"));
    EXPECT_EQ(std::string::npos, attributes.find("user.d"));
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
    restore->infoVector.push_back(fmtest::FlagRecord(FS_NOATIME_FL)); // a second record: its refusal is named too
    zutest::CCaptureLog log(-1);
    long long own = fmtest::InodeFlags(file);
    ASSERT_GE(own, 0);
    EXPECT_EQ(EIO, restore->set(file.c_str(), false));
    EXPECT_EQ(EIO, restore->errorCode);
    EXPECT_EQ("Input/output error for:flag No_Dump; Input/output error for:flag No_Atime", restore->errorText);
    char word[16];
    snprintf(word, sizeof word, "0x%llX", static_cast<unsigned long long>(own | FS_NODUMP_FL));
    EXPECT_TRUE(log.Writer().Contains(std::string("Failed to set EXT2 extended attributes ") + word + " on '" + file +
                                      "': Input/output error"));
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
    HelperPtr restore = Holding({{"user.a", "1"}, {"user.bin", "\x01\xff\\"}});
    // No inode flags at all here: each flag is named, never passed over.
    restore->infoVector.push_back(fmtest::FlagRecord(FS_NODUMP_FL | FS_NOATIME_FL | FS_EXTENT_FL));
    zutest::CCaptureLog log(-1);
    EXPECT_EQ(0, restore->set("/tmp/ramfs/f", false));
    EXPECT_EQ(EOPNOTSUPP, restore->errorCode);
    EXPECT_EQ("Operation not supported for attributes:user.a, user.bin, flag No_Dump, flag No_Atime", restore->errorText);
    EXPECT_FALSE(restore->isCritical());
    // A refused value is logged once, escaped.
    int lines = 0;
    for (const auto& line : log.Writer().Lines())
        if (line.text.find("failed to set 'user.bin'") != std::string::npos) {
            ++lines;
            EXPECT_NE(std::string::npos, line.text.find("with '\\x01\\xFF\\\\' (Operation not supported)")) << line.text;
        }
    EXPECT_EQ(1, lines);

    // A large value is named with its length and only its first bytes.
    HelperPtr big = Holding({{"user.big", std::string(60000, 'v')}});
    EXPECT_EQ(0, big->set("/tmp/ramfs/f", false));
    lines = 0;
    for (const auto& line : log.Writer().Lines())
        if (line.text.find("failed to set 'user.big'") != std::string::npos) {
            ++lines;
            EXPECT_NE(std::string::npos, line.text.find("'user.big' (60000 bytes) with '" + std::string(64, 'v') +
                                                         "...' (Operation not supported)"))
                << line.text.substr(0, 200);
            EXPECT_LT(line.text.size(), 300u);
        }
    EXPECT_EQ(1, lines);
    umount("/tmp/ramfs");
}

TEST(AclFileSystems, AnExt4KeepsItsOwnExtentsFlag)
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
    std::string missing = MountSmallExt4();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/ext4", &st));
    ASSERT_EQ(2u, st.st_ino);
    zutest::WriteFile("/tmp/ext4/f", "x");
    ASSERT_NE(0, fmtest::InodeFlags("/tmp/ext4/f") & FS_EXTENT_FL);
    // The root folder (inode 2) and a file, each given a word of a file
    // without extents and one of a file with them: each keeps the extents
    // flag it has, which only the kernel may change.
    for (const char* path : {"/tmp/ext4", "/tmp/ext4/f"}) {
        SCOPED_TRACE(path);
        long long own = fmtest::InodeFlags(path) & FS_EXTENT_FL;
        for (uint32_t word : {static_cast<uint32_t>(FS_NODUMP_FL), static_cast<uint32_t>(FS_EXTENT_FL | FS_NOATIME_FL)}) {
            HelperPtr h = LinuxHelper();
            h->infoVector.push_back(fmtest::FlagRecord(word));
            EXPECT_EQ(0, h->set(path, false)) << h->errorText;
            EXPECT_EQ(0, h->errorCode);
            EXPECT_EQ(own | (word & ~FS_EXTENT_FL), fmtest::InodeFlags(path));
        }
    }
    // Both have the extents flag (mkfs.ext4 gives it to the root folder too).
    const std::string kAsked = "setflags=0x80040\nsetflags=0x80080\nsetflags=0x80040\nsetflags=0x80080\n";
    EXPECT_EQ(kAsked, zutest::ReadFile("/tmp/shim.log"));

    // A word of nothing but the kernel's bits sets nothing.
    HelperPtr kernel = LinuxHelper();
    kernel->infoVector.push_back(fmtest::FlagRecord(FS_EXTENT_FL | FS_HUGE_FILE_FL | FS_INDEX_FL | 0x10000000));
    EXPECT_EQ(0, kernel->set("/tmp/ext4/f", false));
    EXPECT_EQ(0, kernel->errorCode);
    EXPECT_EQ("", kernel->errorText);
    EXPECT_EQ(kAsked, zutest::ReadFile("/tmp/shim.log"));
    Tool({"umount", "/tmp/ext4"});
}

} // namespace
