#include "filters/BackupPathInfo.h"

#include <cstring>

CFileStat::CFileStat()
{
    memset(&status, 0, sizeof(status));
}

CFileStat::CFileStat(const std::string& p, const struct stat* s) : path(p)
{
    if (s != nullptr)
        memcpy(&status, s, sizeof(status));
    else
        memset(&status, 0, sizeof(status));
}

CFileStat::CFileStat(const CFileStat& other) : path(other.path)
{
    memcpy(&status, &other.status, sizeof(status));
}

CFileStat::~CFileStat() {}

CBackupPathInfo::CBackupPathInfo() : CBackupPathInfo(std::string(), std::string(), std::string()) {}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& viewName,
                                 const std::string& mountPath)
    : CBackupPathInfo(backupPath, viewName, mountPath, std::string(), std::string(), std::string(), false)
{
}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& viewName,
                                 const std::string& mountPath, const CFileStat& fileStat)
    : CBackupPathInfo(backupPath, viewName, mountPath)
{
    m_fileStat = fileStat;
}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& viewName,
                                 const std::string& mountPath, const std::string& refSnapshotDetail,
                                 const std::string& curSnapshotDetail, const std::string& snapshotPath)
    : CBackupPathInfo(backupPath, viewName, mountPath, refSnapshotDetail, curSnapshotDetail, snapshotPath, false)
{
}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& viewName,
                                 const std::string& mountPath, const std::string& refSnapshotDetail,
                                 const std::string& curSnapshotDetail, const std::string& snapshotPath, bool flag1)
    : m_strBackupPath(backupPath),
      m_strViewName(viewName),
      m_strMountPath(mountPath),
      m_strRefSnapshotDetail(refSnapshotDetail),
      m_strCurSnapshotDetail(curSnapshotDetail),
      m_strSnapshotPath(snapshotPath),
      m_bFlag1(flag1),
      m_bFlag2(false),
      m_bFlag3(false),
      m_nArchiveNumber1(0),
      m_nArchiveNumber2(0),
      m_nArchiveFileId(0)
{
}

CBackupPathInfo::CBackupPathInfo(const CBackupPathInfo& other) = default;

CBackupPathInfo::~CBackupPathInfo() {}
