// A rich tree restored by the README's road and found whole: a folder, a
// file of nobody's with its mode, ACL, extended attribute and times, a link
// of nobody's, the folders' times. For the tests of restores into the
// places administrators run them.
#pragma once

#include "LongPathTesting.h"

#include "filemeta/Unix/KxFsACL.h"

#include <sys/xattr.h>
#include <utime.h>

#include <memory>

namespace lptest {

inline std::string Joined(zutest::CCaptureLog& log)
{
    std::string all;
    for (const std::string& text : log.Writer().Texts()) all += text + "\n";
    return all;
}

namespace richtree {
// A rich tree's ACL: nobody's group may read.
inline const std::string kAcl = [] {
    std::string value;
    auto put32 = [&value](uint32_t v) {
        for (int i = 0; i < 4; ++i) value += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        value += static_cast<char>(tag & 0xff);
        value += static_cast<char>(tag >> 8);
        value += static_cast<char>(perm & 0xff);
        value += static_cast<char>(perm >> 8);
        put32(id);
    };
    put32(2);
    entry(0x01, 6, 0xffffffffU);
    entry(0x04, 0, 0xffffffffU);
    entry(0x08, 4, kNobody);
    entry(0x10, 4, 0xffffffffU);
    entry(0x20, 0, 0xffffffffU);
    return value;
}();
constexpr char kAccess[] = "system.posix_acl_access";
constexpr char kNote[] = "user.note";
constexpr time_t kWhen = 1500000000;

inline KxLongPathHandler& Handler()
{
    KxLongPathHandler* handler = KxLongPathHandler::GetHandler();
    EXPECT_NE(nullptr, handler);
    return *handler;
}

inline std::string ValueOf(const std::string& path, const char* name)
{
    std::vector<char> value(512);
    const ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? std::string() : std::string(value.data(), static_cast<size_t>(size));
}

} // namespace richtree

// The backup's attribute block of a source file that carries the tree's
// ACL and extended attribute.
inline std::string AttributeBlock(const std::string& source)
{
    using namespace richtree;
    zutest::WriteFile(source, "source");
    EXPECT_EQ(0, setxattr(source.c_str(), kAccess, kAcl.data(), kAcl.size(), 0)) << strerror(errno);
    EXPECT_EQ(0, setxattr(source.c_str(), kNote, "kept", 4, 0)) << strerror(errno);
    std::unique_ptr<KxACL::Helper> backup(KxACL::Helper::getInstance());
    EXPECT_EQ(0, backup->get(source.c_str(), false, nullptr)) << backup->errorText;
    std::string block(static_cast<size_t>(backup->getNetworkBufferSize()) + 1, '\0');
    const int length = backup->toNetworkBuffer(&block[0], block.size());
    EXPECT_GT(length, 0);
    block.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return block;
}

// The README's road into tree (dest/tree where not given), the job's
// destination dest: its folder, a file of nobody's with
// its mode, ACL, attribute and times, a link of nobody's, the folders'
// times last; then everything is as the backup held it.
inline void ExpectRichTreeKept(const std::string& dest, const std::string& block, std::string tree = std::string())
{
    using namespace richtree;
    SCOPED_TRACE(dest);
    ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(dest)) << strerror(errno);
    if (tree.empty()) tree = dest + "/tree";
    const std::string sub = tree + "/sub", file = sub + "/file", link = tree + "/link";
    std::string folders = sub;
    zutest::CCaptureLog log(-1);
    ASSERT_EQ(1, KxLongPathHandler::CreateDirsIteratively_Long(&folders[0], nullptr))
        << strerror(errno) << "\n" << Joined(log);
    const int fd = Handler().openRestoreFile_long(file, nullptr, true);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(9, write(fd, "rich data", 9));
    close(fd);
    EXPECT_EQ(0, Handler().chown_long(file, kNobody, kNobody)) << strerror(errno);
    EXPECT_EQ(0, Handler().chmod_long(file, 0640)) << strerror(errno);
    std::unique_ptr<KxACL::Helper> restore(KxACL::Helper::getInstance());
    std::string copy = block;
    ASSERT_EQ(0, restore->fromNetworkBuffer(&copy[0], copy.size(), 0x0100000000000000ULL));
    EXPECT_EQ(0, restore->set(file.c_str(), false)) << restore->errorText;
    struct utimbuf times = {kWhen, kWhen};
    EXPECT_EQ(0, Handler().utime_long(file, &times)) << strerror(errno);
    EXPECT_EQ(0, Handler().symlink_long(link, "sub/file", kNobody, kNobody)) << strerror(errno);
    for (const std::string& folder : {sub, tree})
        EXPECT_EQ(0, KxLongPathHandler::SetRestoredTimes(folder, &times)) << folder << ": " << strerror(errno);
    KxLongPathHandler::EndJob(dest);

    const struct stat status = StatOf(file);
    EXPECT_EQ(kNobody, status.st_uid);
    EXPECT_EQ(0640u, status.st_mode & 07777);
    EXPECT_EQ(kWhen, status.st_mtime);
    EXPECT_EQ("rich data", zutest::ReadFile(file));
    EXPECT_EQ(kAcl, ValueOf(file, kAccess));
    EXPECT_EQ("kept", ValueOf(file, kNote));
    struct stat linked;
    ASSERT_EQ(0, lstat(link.c_str(), &linked));
    EXPECT_TRUE(S_ISLNK(linked.st_mode));
    EXPECT_EQ(kNobody, linked.st_uid);
    char target[64] = {};
    EXPECT_EQ(8, readlink(link.c_str(), target, sizeof target - 1));
    EXPECT_STREQ("sub/file", target);
    for (const std::string& folder : {sub, tree}) EXPECT_EQ(kWhen, StatOf(folder).st_mtime) << folder;
}

} // namespace lptest
