/*
 * Checks that the records describing a path to back up start out empty and survive copying
 * unchanged. A file status is wrapped together with its path, and a path record carries one such
 * wrapper beside its strings, flags and ids. The tests build records through the different
 * constructors, fill in the remaining members by hand where needed, and compare status data byte
 * by byte.
 */
#include "filters/BackupPathInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// The comparison covers the whole structure, including any padding between its fields, so it is
// stricter than checking the fields one by one.
bool IsAllZero(const struct stat& s)
{
    static const struct stat zero = {};
    return memcmp(&s, &zero, sizeof(s)) == 0;
}

TEST(FileStat, NullStatusIsAllZeroAndRealStatusIsCopied)
{
    // A null status pointer is a valid argument: the path is kept and the status is zeroed rather
    // than left undefined.
    CFileStat none("/data/a", nullptr);
    EXPECT_EQ("/data/a", none.path);
    EXPECT_TRUE(IsAllZero(none.status));
    EXPECT_TRUE(IsAllZero(CFileStat().status));

    struct stat real;
    ASSERT_EQ(0, stat("/", &real));
    CFileStat copied("/", &real);
    // Copying the copy lets one comparison cover both the constructor that reads the pointer and
    // the copy constructor.
    CFileStat again(copied);
    EXPECT_EQ(0, memcmp(&real, &again.status, sizeof(real)));
    EXPECT_EQ("/", again.path);
}

// The ids are the archive manager's unsigned 64-bit numbers.
static_assert(std::is_same<decltype(CBackupPathInfo::m_plexonId), uint64_t>::value, "Plexon id");
// Checked when compiling, so a narrower or signed type stops the build instead of silently
// changing large ids.
static_assert(std::is_same<decltype(CBackupPathInfo::m_appId), uint64_t>::value, "application id");
static_assert(std::is_same<decltype(CBackupPathInfo::m_archFileId), uint64_t>::value, "archive file id");

TEST(BackupPathInfo, ThreeStringConstructorLeavesTheRestEmpty)
{
    // The order is backup path, logical path, mount path. All three are strings, so swapped
    // arguments would still compile and only these checks would notice.
    CBackupPathInfo info("/vol/a/dir", "view1", "/vol/a");
    EXPECT_EQ("/vol/a/dir", info.m_backupPath);
    EXPECT_EQ("view1", info.m_logicalPath);
    EXPECT_EQ("/vol/a", info.m_mountPath);
    EXPECT_TRUE(info.m_baseSnapshot.empty());
    EXPECT_TRUE(info.m_currentSnapshot.empty());
    EXPECT_TRUE(info.m_snapshotPath.empty());
    EXPECT_FALSE(info.m_skipPathInfo || info.m_secondFlag || info.m_sendBackupPaths);
    EXPECT_EQ(0u, info.m_plexonId);
    EXPECT_EQ(0u, info.m_appId);
    EXPECT_EQ(0u, info.m_archFileId);
    EXPECT_TRUE(info.m_fileStat.path.empty());
    EXPECT_TRUE(IsAllZero(info.m_fileStat.status));

    // The longer form adds the base snapshot, the current snapshot, the snapshot path and the skip
    // flag; the second flag has no argument and stays false.
    CBackupPathInfo seven("/b", "", "/", "ref", "cur", "/snap/b", true);
    EXPECT_TRUE(seven.m_skipPathInfo);
    EXPECT_FALSE(seven.m_secondFlag);
    EXPECT_EQ("ref", seven.m_baseSnapshot);
    EXPECT_EQ("cur", seven.m_currentSnapshot);
    EXPECT_EQ("/snap/b", seven.m_snapshotPath);
}

TEST(BackupPathInfo, CopyOfACompletedRecordKeepsEveryMember)
{
    struct stat real;
    ASSERT_EQ(0, stat("/", &real));
    CBackupPathInfo info("/vol/a/dir", "v", "/vol/a", CFileStat("/vol/a/dir", &real));
    info.m_baseSnapshot = "ref";
    info.m_currentSnapshot = "cur";
    info.m_snapshotPath = "/snap/dir";
    info.m_secondFlag = info.m_sendBackupPaths = true;
    info.m_plexonId = 7;
    // The largest 64-bit value and 2 to the power of 40 would both be altered by a copy that
    // passed through 32 bits.
    info.m_appId = UINT64_MAX;
    info.m_archFileId = 1ULL << 40;

    CBackupPathInfoPtr copy(new CBackupPathInfo(info));
    EXPECT_EQ(info.m_backupPath, copy->m_backupPath);
    EXPECT_EQ(info.m_logicalPath, copy->m_logicalPath);
    EXPECT_EQ(info.m_mountPath, copy->m_mountPath);
    EXPECT_EQ("ref", copy->m_baseSnapshot);
    EXPECT_EQ("cur", copy->m_currentSnapshot);
    EXPECT_EQ("/snap/dir", copy->m_snapshotPath);
    // Left false while the other two flags are true, so a copy that mixed up the flags would be
    // noticed.
    EXPECT_FALSE(copy->m_skipPathInfo);
    EXPECT_TRUE(copy->m_secondFlag && copy->m_sendBackupPaths);
    EXPECT_EQ(7u, copy->m_plexonId);
    EXPECT_EQ(UINT64_MAX, copy->m_appId);
    EXPECT_EQ(1ULL << 40, copy->m_archFileId);
    EXPECT_EQ("/vol/a/dir", copy->m_fileStat.path);
    EXPECT_EQ(0, memcmp(&real, &copy->m_fileStat.status, sizeof(real)));
}

} // namespace
