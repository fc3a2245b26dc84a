/*
 * Lets the metadata tests check a KxACL helper against outside witnesses: command-line tools run
 * in forked children, libacl looked up at run time, and inode flags read by ioctl. Other functions
 * turn record sets into byte strings and back, or build expected bytes by hand. The fixture makes
 * its helper in SetUp once the marker file is known to be absent, and clears flags afterwards so
 * that the temporary folder can be removed.
 */
#include "FileMetaTesting.h"

#include "foundation/ByteOrder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace fmtest {

// Forks, sends both output streams of the child into one pipe and execs the tool by way of PATH.
// The status stays -1 when no pipe can be made or a signal ends the tool, and is 127 when the exec
// fails.
SToolResult RunTool(const std::vector<std::string>& argv)
{
    SToolResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        unsetenv("LD_PRELOAD"); // a scenario's shim is for this program, not for the tools
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, got);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the reading: a tool that fills the pipe would otherwise block and never
    // exit.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string Tool(const std::vector<std::string>& argv)
{
    SToolResult r = RunTool(argv);
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    EXPECT_EQ(0, r.status) << line << "\n" << r.output;
    return r.output;
}

std::string GetFacl(const std::string& path, bool defaults)
{
    std::vector<std::string> argv = {"getfacl", "--omit-header", "--absolute-names", "--numeric"};
    argv.push_back(defaults ? "--default" : "--access");
    argv.push_back(path);
    return Tool(argv);
}

std::string GetFattr(const std::string& path)
{
    std::string out = Tool({"getfattr", "--absolute-names", "--no-dereference", "-d", "-m", "-", "-e", "hex", path});
    // The first line names the file.
    size_t eol = out.find('\n');
    return eol == std::string::npos ? out : out.substr(eol + 1);
}

long long InodeFlags(const std::string& path)
{
    // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO without a writer
    // from blocking the open.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    int flags = 0;
    // Going through unsigned keeps a set bit 31 from turning the result negative, so -1 still
    // means failure.
    long long result = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? static_cast<long long>(static_cast<unsigned>(flags)) : -1;
    close(fd);
    return result;
}

namespace {

struct SLibAcl {
    void* handle = dlopen("libacl.so.1", RTLD_LAZY);
    template <typename F>
    F Get(const char* name)
    {
        return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
};

SLibAcl& LibAcl()
{
    static SLibAcl lib;
    return lib;
}

} // namespace

// An empty string answers both a missing library and a text that libacl cannot parse.
std::string ExternalForm(const std::string& text)
{
    auto fromText = LibAcl().Get<acl_t (*)(const char*)>("acl_from_text");
    auto size = LibAcl().Get<ssize_t (*)(acl_t)>("acl_size");
    auto copyExt = LibAcl().Get<ssize_t (*)(void*, acl_t, ssize_t)>("acl_copy_ext");
    auto aclFree = LibAcl().Get<int (*)(void*)>("acl_free");
    if (fromText == nullptr) return "";
    acl_t acl = fromText(text.c_str());
    if (acl == nullptr) return "";
    std::string bytes(size(acl), '\0');
    copyExt(&bytes[0], acl, bytes.size());
    aclFree(acl);
    return bytes;
}

std::string AclText(const std::string& external)
{
    auto copyInt = LibAcl().Get<acl_t (*)(const void*)>("acl_copy_int");
    auto toText = LibAcl().Get<char* (*)(acl_t, ssize_t*)>("acl_to_text");
    auto aclFree = LibAcl().Get<int (*)(void*)>("acl_free");
    if (copyInt == nullptr || external.size() < 4) return "";
    acl_t acl = copyInt(external.data());
    if (acl == nullptr) return "";
    char* text = toText(acl, nullptr);
    std::string result = text != nullptr ? text : "";
    aclFree(text);
    aclFree(acl);
    return result;
}

std::string Pack(KxACL::Helper& helper)
{
    int size = helper.getNetworkBufferSize();
    // Exactly the announced bytes on the heap, so that ASan sees an overrun.
    std::unique_ptr<char[]> block(new char[size > 0 ? size : 1]);
    // Bytes the helper leaves unwritten show up as 0x55 instead of chance heap contents.
    memset(block.get(), 0x55, size > 0 ? size : 1);
    int packed = helper.toNetworkBuffer(block.get(), size);
    EXPECT_EQ(size, packed) << helper.errorText;
    return std::string(block.get(), size);
}

int Unpack(KxACL::Helper& helper, const std::string& block, uint64_t flags)
{
    std::vector<char> copy(block.begin(), block.end()); // the exact bytes, for ASan to see past them
    return helper.fromNetworkBuffer(copy.empty() ? nullptr : copy.data(), copy.size(), flags);
}

KxACL::Info FlagRecord(uint32_t flags)
{
    KxACL::Info r;
    r.type = 16;
    r.cnt = 1;
    r.size = 8;
    // Sign-extended to 64 bits before htonll: 0x80000000 becomes 0xFFFFFFFF80000000, while 0x10
    // stays 0x10.
    uint64_t wire = htonll(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(flags))));
    r.setData(&wire, 8);
    return r;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(part, sizeof part, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i != 0) out += (i % 16 == 0) ? "\n" : " ";
        out += part;
    }
    return out;
}

// Writes the length as four bytes, highest first, then the bytes, then zeros up to a multiple of 8
// counted without the length field. Five bytes get the length 00 00 00 05 and three zeros, 12 in
// all; eight bytes get no padding.
std::string Item(const std::string& bytes)
{
    std::string item(4, '\0');
    uint32_t length = static_cast<uint32_t>(bytes.size());
    item[0] = static_cast<char>(length >> 24);
    item[1] = static_cast<char>(length >> 16);
    item[2] = static_cast<char>(length >> 8);
    item[3] = static_cast<char>(length);
    item += bytes;
    item.append((8 - bytes.size() % 8) % 8, '\0');
    return item;
}

// The returned text is all that travels back, through the pipe; a failed expectation inside body
// is recorded in the child alone. A timeout reads as ended by signal 14.
std::string InChild(const std::function<std::string()>& body, unsigned seconds)
{
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(answer[0]);
        alarm(seconds);
        std::string text = body();
        bool sent = write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Ending the child here keeps it from returning into the test and destroying its copy of
        // the fixture, temporary folder included.
        _exit(sent ? 0 : 2);
    }
    close(answer[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(answer[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no child";
    if (WIFSIGNALED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status)) + " " + text;
    return text;
}

void LinuxHelperTest::SetUp()
{
    struct stat st;
    // lstat also finds a dangling link of that name, and a failed assertion ends SetUp so the test
    // body does not run.
    ASSERT_NE(0, lstat("/tmp/ACLDEBUG_OFFHOOK", &st)) << "the marker file would make every helper a no-op";
    m_helper = NewHelper();
    ASSERT_EQ(0x2345678C, m_helper->getHeaderType());
    ASSERT_TRUE(KxACL::Helper::_isAclSupported) << m_helper->errorText;
}

// Each helper is deleted by its HelperPtr, so getInstance has to give a new object per call.
HelperPtr LinuxHelperTest::NewHelper() { return HelperPtr(KxACL::Helper::getInstance()); }

std::string LinuxHelperTest::File(const std::string& name, const std::string& content)
{
    std::string path = m_dir.File(name);
    zutest::WriteFile(path, content);
    return path;
}

std::string LinuxHelperTest::Folder(const std::string& name)
{
    std::string path = m_dir.File(name);
    mkdir(path.c_str(), 0755);
    return path;
}

namespace {

// Returns 0 even when a file cannot be opened, because any other value would stop nftw's walk.
int ClearFlags(const char* path, const struct stat* st, int, struct FTW*)
{
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
    return 0;
}

} // namespace

// FTW_PHYS keeps the walk from following links out of the folder; without FTW_DEPTH a folder comes
// before its contents.
void ClearFlagsBelow(const std::string& path) { nftw(path.c_str(), ClearFlags, 16, FTW_PHYS); }

} // namespace fmtest
