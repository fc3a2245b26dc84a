/*
 * Sets up the path records so that no field starts undefined. Each shorter CBackupPathInfo
 * constructor delegates until it reaches the seven-argument one, the single place where the flags
 * and numbers get their starting values. The copy constructor stays outside that chain and copies
 * member by member.
 */
#include "filters/BackupPathInfo.h"

#include <cstring>

CFileStat::CFileStat()
{
    memset(&status, 0, sizeof(status));
}

CFileStat::CFileStat(const std::string& p, const struct stat* s) : path(p)
{
    // The platform's struct has no constructor to clear it, so both branches must fill it. The
    // bytes are copied, so the caller's struct need not outlive this call.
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

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath,
                                 const std::string& mountPath)
    : CBackupPathInfo(backupPath, logicalPath, mountPath, std::string(), std::string(), std::string(), false)
{
}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath,
                                 const std::string& mountPath, const CFileStat& fileStat)
    : CBackupPathInfo(backupPath, logicalPath, mountPath)
{
    // Assigned in the body because a constructor that delegates cannot also initialise a member;
    // until then the status is all zero.
    m_fileStat = fileStat;
}

CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath,
                                 const std::string& mountPath, const std::string& baseSnapshot,
                                 const std::string& currentSnapshot, const std::string& snapshotPath)
    : CBackupPathInfo(backupPath, logicalPath, mountPath, baseSnapshot, currentSnapshot, snapshotPath, false)
{
}

// m_fileStat is not in the list: its default constructor gives it an empty path and a zeroed
// status.
CBackupPathInfo::CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath,
                                 const std::string& mountPath, const std::string& baseSnapshot,
                                 const std::string& currentSnapshot, const std::string& snapshotPath, bool skipPathInfo)
    : m_backupPath(backupPath),
      m_logicalPath(logicalPath),
      m_mountPath(mountPath),
      m_baseSnapshot(baseSnapshot),
      m_currentSnapshot(currentSnapshot),
      m_snapshotPath(snapshotPath),
      m_skipPathInfo(skipPathInfo),
      m_secondFlag(false),
      m_sendBackupPaths(false),
      m_plexonId(0),
      m_appId(0),
      m_archFileId(0)
{
}

CBackupPathInfo::CBackupPathInfo(const CBackupPathInfo& other) = default;

CBackupPathInfo::~CBackupPathInfo() {}
