#include "filters/BackupPathInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool IsAllZero(const struct stat& s)
{
    static const struct stat zero = {};
    return memcmp(&s, &zero, sizeof(s)) == 0;
}

TEST(FileStat, NullStatusIsAllZeroAndRealStatusIsCopied)
{
    CFileStat none("/data/a", nullptr);
    EXPECT_EQ("/data/a", none.path);
    EXPECT_TRUE(IsAllZero(none.status));
    EXPECT_TRUE(IsAllZero(CFileStat().status));

    struct stat real;
    ASSERT_EQ(0, stat("/", &real));
    CFileStat copied("/", &real);
    CFileStat again(copied);
    EXPECT_EQ(0, memcmp(&real, &again.status, sizeof(real)));
    EXPECT_EQ("/", again.path);
}

TEST(BackupPathInfo, ThreeStringConstructorLeavesTheRestEmpty)
{
    CBackupPathInfo info("/vol/a/dir", "view1", "/vol/a");
    EXPECT_EQ("/vol/a/dir", info.m_strBackupPath);
    EXPECT_EQ("view1", info.m_strViewName);
    EXPECT_EQ("/vol/a", info.m_strMountPath);
    EXPECT_TRUE(info.m_strRefSnapshotDetail.empty());
    EXPECT_TRUE(info.m_strCurSnapshotDetail.empty());
    EXPECT_TRUE(info.m_strSnapshotPath.empty());
    EXPECT_FALSE(info.m_bFlag1 || info.m_bFlag2 || info.m_bFlag3);
    EXPECT_EQ(0, info.m_nArchiveNumber1);
    EXPECT_EQ(0, info.m_nArchiveNumber2);
    EXPECT_EQ(0, info.m_nArchiveFileId);
    EXPECT_TRUE(info.m_fileStat.path.empty());
    EXPECT_TRUE(IsAllZero(info.m_fileStat.status));

    CBackupPathInfo seven("/b", "", "/", "ref", "cur", "/snap/b", true);
    EXPECT_TRUE(seven.m_bFlag1);
    EXPECT_FALSE(seven.m_bFlag2);
    EXPECT_EQ("ref", seven.m_strRefSnapshotDetail);
    EXPECT_EQ("cur", seven.m_strCurSnapshotDetail);
    EXPECT_EQ("/snap/b", seven.m_strSnapshotPath);
}

TEST(BackupPathInfo, CopyOfACompletedRecordKeepsEveryMember)
{
    struct stat real;
    ASSERT_EQ(0, stat("/", &real));
    CBackupPathInfo info("/vol/a/dir", "v", "/vol/a", CFileStat("/vol/a/dir", &real));
    info.m_strRefSnapshotDetail = "ref";
    info.m_strCurSnapshotDetail = "cur";
    info.m_strSnapshotPath = "/snap/dir";
    info.m_bFlag2 = info.m_bFlag3 = true;
    info.m_nArchiveNumber1 = 7;
    info.m_nArchiveNumber2 = -1;
    info.m_nArchiveFileId = 1LL << 40;

    CBackupPathInfoPtr copy(new CBackupPathInfo(info));
    EXPECT_EQ(info.m_strBackupPath, copy->m_strBackupPath);
    EXPECT_EQ(info.m_strViewName, copy->m_strViewName);
    EXPECT_EQ(info.m_strMountPath, copy->m_strMountPath);
    EXPECT_EQ("ref", copy->m_strRefSnapshotDetail);
    EXPECT_EQ("cur", copy->m_strCurSnapshotDetail);
    EXPECT_EQ("/snap/dir", copy->m_strSnapshotPath);
    EXPECT_FALSE(copy->m_bFlag1);
    EXPECT_TRUE(copy->m_bFlag2 && copy->m_bFlag3);
    EXPECT_EQ(7, copy->m_nArchiveNumber1);
    EXPECT_EQ(-1, copy->m_nArchiveNumber2);
    EXPECT_EQ(1LL << 40, copy->m_nArchiveFileId);
    EXPECT_EQ("/vol/a/dir", copy->m_fileStat.path);
    EXPECT_EQ(0, memcmp(&real, &copy->m_fileStat.status, sizeof(real)));
}

} // namespace
