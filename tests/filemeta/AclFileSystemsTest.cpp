// Restores across file systems: ext4, xfs and btrfs on loop files, tmpfs, and
// ramfs, which has no inode flags at all. One scenario process makes them
// once and restores a file and a folder of every file system onto every
// other one (itself included), as the backup and restore processes would:
// whatever the copy lacks of the source's inode flags (lsattr), ACLs
// (getfacl) and attributes (getfattr) must be named in the restore's error
// text, and the copy gains no flag the source did not have. The flags that
// survived each pair are printed as a matrix.
#include "FileMetaTesting.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

using fmtest::HelperPtr;
using fmtest::RunTool;
using fmtest::Tool;

namespace {

#ifndef FS_DAX_FL
#define FS_DAX_FL 0x02000000
#endif

// The flags chattr sets, by lsattr's letter; each source gets every one that
// its file system keeps.
const std::pair<unsigned, char> kFlags[] = {
    {FS_SECRM_FL, 's'},  {FS_UNRM_FL, 'u'},        {FS_SYNC_FL, 'S'},   {FS_DIRSYNC_FL, 'D'},
    {FS_NODUMP_FL, 'd'}, {FS_NOATIME_FL, 'A'},     {FS_COMPR_FL, 'c'},  {FS_NOCOMP_FL, 'm'},
    {FS_NOTAIL_FL, 't'}, {FS_TOPDIR_FL, 'T'},      {FS_NOCOW_FL, 'C'},  {FS_DAX_FL, 'x'},
    {FS_PROJINHERIT_FL, 'P'}, {FS_JOURNAL_DATA_FL, 'j'}, {FS_APPEND_FL, 'a'}, {FS_IMMUTABLE_FL, 'i'},
};

// lsattr's long names of the bits only the kernel sets: never restored, never
// compared.
const std::set<std::string> kKernelFlags = {"Extents", "Inline_Data", "Huge_file", "Encrypted", "Verity",
                                            "Casefold", "Indexed_directory", "EOFBLOCKS"};

unsigned GetFlags(const std::string& path)
{
    long long flags = fmtest::InodeFlags(path);
    return flags < 0 ? 0 : static_cast<unsigned>(flags);
}

bool SetFlags(const std::string& path, unsigned flags)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    int word = static_cast<int>(flags);
    bool done = ioctl(fd, FS_IOC_SETFLAGS, &word) == 0;
    close(fd);
    return done;
}

// Gives the file every flag of the list that its file system keeps, one
// after the other (immutable last).
void GiveEveryFlag(const std::string& path)
{
    for (const auto& flag : kFlags) {
        unsigned before = GetFlags(path);
        if (!SetFlags(path, before | flag.first) || (GetFlags(path) & flag.first) == 0) SetFlags(path, before);
    }
}

std::string Letters(unsigned flags)
{
    std::string letters;
    for (const auto& flag : kFlags)
        if ((flags & flag.first) != 0) letters += flag.second;
    return letters.empty() ? "-" : letters;
}

// lsattr's long names of the file's flags, those of the kernel left out.
std::set<std::string> FlagNames(const std::string& path)
{
    fmtest::SToolResult r = RunTool({"lsattr", "-l", "-d", path});
    std::set<std::string> names;
    if (r.status != 0) return names;
    std::string list = r.output.substr(std::min(r.output.size(), path.size()));
    std::string name;
    std::istringstream in(list);
    while (in >> name) {
        while (!name.empty() && (name.back() == ',' || name.back() == '\n')) name.pop_back();
        if (!name.empty() && name != "---" && kKernelFlags.count(name) == 0) names.insert(name);
    }
    return names;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Facl(const std::string& path, bool defaults)
{
    fmtest::SToolResult r = RunTool({"getfacl", "--omit-header", "--numeric", defaults ? "--default" : "--access", path});
    return r.status == 0 ? r.output : "";
}

std::string Fattr(const std::string& path)
{
    fmtest::SToolResult r =
        RunTool({"getfattr", "--absolute-names", "--no-dereference", "-d", "-m", "-", "-e", "hex", path});
    return r.status == 0 ? r.output : "";
}

struct SFileSystem {
    std::string name;
    std::string mount;
};

// The file systems of this process's private /tmp; those that cannot be made
// here are listed in missing.
std::vector<SFileSystem> MakeFileSystems(std::string& missing)
{
    struct SKind {
        const char* name;
        const char* size;
        std::vector<std::string> mkfs;
    } kinds[] = {
        {"ext4", "32M", {"mkfs.ext4", "-q", "-F"}},
        {"xfs", "300M", {"mkfs.xfs", "-q", "-f"}},
        {"btrfs", "128M", {"mkfs.btrfs", "-q", "-f"}},
    };
    std::vector<SFileSystem> made;
    Tool({"mkdir", "-p", "/tmp/images", "/tmp/fs"});
    for (SKind& kind : kinds) {
        std::string image = std::string("/tmp/images/") + kind.name + ".img";
        std::string mount = std::string("/tmp/fs/") + kind.name;
        Tool({"truncate", "-s", kind.size, image});
        kind.mkfs.push_back(image);
        fmtest::SToolResult r = RunTool(kind.mkfs);
        if (r.status != 0) {
            missing += std::string(" ") + kind.name + " (" + kind.mkfs[0] + " failed: " + r.output + ")";
            continue;
        }
        Tool({"mkdir", "-p", mount});
        // A loop mount detaches its device when it is unmounted, also when
        // the namespace goes away with this process.
        r = RunTool({"mount", "-o", "loop", image, mount});
        if (r.status != 0) {
            missing += std::string(" ") + kind.name + " (no loop device: " + r.output + ")";
            continue;
        }
        made.push_back({kind.name, mount});
    }
    for (const char* type : {"tmpfs", "ramfs"}) {
        std::string mount = std::string("/tmp/fs/") + type;
        Tool({"mkdir", "-p", mount});
        // Not the sticky 1777 of a new tmpfs: there a step grants only on
        // what the restore made, and these items are given as they are.
        if (::mount(type, mount.c_str(), type, 0, "mode=0755") == 0) {
            made.push_back({type, mount});
        } else {
            missing += std::string(" ") + type + " (" + strerror(errno) + ")";
        }
    }
    return made;
}

void Unmount(const std::vector<SFileSystem>& made)
{
    for (const SFileSystem& fs : made) {
        fmtest::ClearFlagsBelow(fs.mount);
        (void)RunTool({"umount", fs.mount});
    }
}

// A source object: an ACL, an attribute, every flag its file system keeps.
std::string MakeSource(const SFileSystem& fs, bool folder)
{
    std::string path = fs.mount + (folder ? "/source-folder" : "/source-file");
    if (folder) {
        mkdir(path.c_str(), 0755);
        (void)RunTool({"setfacl", "-m", "u:1234:r-x,d:u:99:rwx", path});
    } else {
        zutest::WriteFile(path, "content");
        (void)RunTool({"setfacl", "-m", "u:1234:rw-", path});
    }
    (void)RunTool({"setfattr", "-n", "user.meta", "-v", "abc", path});
    GiveEveryFlag(path);
    return path;
}

struct SRestored {
    std::string texts; // the error texts of set and PostSet
    int setResult = 0;
    int setError = 0;
};

SRestored Restore(const std::string& source, const std::string& copy)
{
    SRestored r;
    HelperPtr backup(KxACL::Helper::getInstance());
    (void)backup->get(source.c_str(), true, nullptr); // a source without attributes says so; its flags still come
    HelperPtr restore(KxACL::Helper::getInstance());
    EXPECT_EQ(0, fmtest::Unpack(*restore, fmtest::Pack(*backup)));
    r.setResult = restore->set(copy.c_str(), false);
    r.setError = restore->errorCode;
    if (restore->errorCode != 0) r.texts = restore->errorText;
    if (restore->IsPostSetRequired()) {
        int result = restore->PostSet(copy.c_str(), false);
        if (restore->errorCode != 0 || result != 0) r.texts += " | " + restore->errorText;
    }
    return r;
}

// What the copy lacks of the source and the texts do not name.
std::string Unreported(const std::string& source, const std::string& copy, const std::string& texts, bool folder)
{
    std::string faults;
    std::set<std::string> had = FlagNames(source), got = FlagNames(copy);
    for (const std::string& name : had)
        if (got.count(name) == 0 && texts.find(name) == std::string::npos) faults += " lost flag " + name + ";";
    for (const std::string& name : got)
        if (had.count(name) == 0) faults += " gained flag " + name + ";";
    if (Facl(source, false) != Facl(copy, false) && texts.find("system.posix_acl_access") == std::string::npos)
        faults += " access ACL differs;";
    if (folder && Facl(source, true) != Facl(copy, true) && texts.find("system.posix_acl_default") == std::string::npos)
        faults += " default ACL differs;";
    std::vector<std::string> copyLines = Lines(Fattr(copy));
    for (const std::string& line : Lines(Fattr(source))) {
        if (line[0] == '#') continue;
        std::string name = line.substr(0, line.find('='));
        if (std::find(copyLines.begin(), copyLines.end(), line) == copyLines.end() &&
            texts.find(name) == std::string::npos)
            faults += " attribute " + name + " lost;";
    }
    return faults;
}

TEST(AclFileSystems, EveryFlagAclAndAttributeArrivesOrIsNamed)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_AclFileSystemScenario.Matrix", options);
    if (r.skipped) GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << r.output;
    size_t matrix = r.output.find("flags that survived");
    if (matrix != std::string::npos) std::cout << r.output.substr(matrix, r.output.find("[", matrix) - matrix);
}

TEST(DISABLED_AclFileSystemScenario, Matrix)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    ASSERT_EQ(0x2345678C, HelperPtr(KxACL::Helper::getInstance())->getHeaderType());
    std::string missing;
    std::vector<SFileSystem> made = MakeFileSystems(missing);
    if (!missing.empty()) std::cout << "not made here:" << missing << "\n";
    if (made.size() < 2) {
        Unmount(made);
        GTEST_SKIP() << "fewer than two file systems:" << missing;
    }

    std::map<std::string, std::map<std::string, std::string>> cells[2];
    for (const SFileSystem& from : made) {
        for (int folder = 0; folder < 2; ++folder) {
            std::string source = MakeSource(from, folder != 0);
            for (const SFileSystem& to : made) {
                SCOPED_TRACE(from.name + " -> " + to.name + (folder ? " (folder)" : " (file)"));
                std::string copy = to.mount + "/" + from.name + (folder ? "-folder" : "-file");
                if (folder) {
                    mkdir(copy.c_str(), 0755);
                } else {
                    zutest::WriteFile(copy, "content");
                }
                SRestored restored = Restore(source, copy);
                EXPECT_EQ("", Unreported(source, copy, restored.texts, folder != 0)) << restored.texts;
                cells[folder][from.name][to.name] = Letters(GetFlags(copy));
            }
            cells[folder][from.name]["(source)"] = Letters(GetFlags(source));
        }
    }

    // A value larger than the target takes (btrfs and ext4 refuse 60,000
    // bytes) is named, and the rest of that file still arrives.
    for (const SFileSystem& from : made) {
        std::string source = from.mount + "/big";
        zutest::WriteFile(source, "content");
        if (RunTool({"setfattr", "-n", "user.big", "-v", std::string(60000, 'v'), source}).status != 0) continue;
        Tool({"setfattr", "-n", "user.after", "-v", "1", source});
        Tool({"setfacl", "-m", "u:1234:rw-", source});
        GiveEveryFlag(source);
        for (const SFileSystem& to : made) {
            SCOPED_TRACE(from.name + " -> " + to.name + " (a 60,000-byte value)");
            std::string copy = to.mount + "/" + from.name + "-big";
            zutest::WriteFile(copy, "content");
            SRestored restored = Restore(source, copy);
            EXPECT_EQ("", Unreported(source, copy, restored.texts, false)) << restored.texts;
            if (restored.texts.find("user.big") != std::string::npos && restored.setError != EOPNOTSUPP) {
                EXPECT_NE(0, restored.setResult);
                EXPECT_NE(std::string::npos, restored.texts.find(strerror(restored.setError) + std::string(" for:user.big")))
                    << restored.texts;
            }
        }
    }

    std::ostringstream out;
    out << "flags that survived (rows: source, columns: target; letters as lsattr shows them)\n";
    for (int folder = 0; folder < 2; ++folder) {
        out << (folder ? "folder" : "file") << "\n";
        out << "  " << std::string(8, ' ') << std::string(18, ' ').replace(0, 8, "source");
        for (const SFileSystem& to : made) out << std::string(18, ' ').replace(0, to.name.size(), to.name);
        out << "\n";
        for (const SFileSystem& from : made) {
            out << "  " << std::string(8, ' ').replace(0, from.name.size(), from.name);
            std::string own = cells[folder][from.name]["(source)"];
            out << std::string(18, ' ').replace(0, own.size(), own);
            for (const SFileSystem& to : made) {
                std::string cell = cells[folder][from.name][to.name];
                out << std::string(std::max<size_t>(18, cell.size() + 1), ' ').replace(0, cell.size(), cell);
            }
            out << "\n";
        }
    }
    std::cout << out.str();
    Unmount(made);
}

} // namespace
