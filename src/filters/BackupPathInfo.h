// One path of a snapshot-based backup as the calling process describes it to
// the job-info index: the browse matches the mount path against the snapshot's
// volumes and fills in the snapshot details and archive-file numbers.
#pragma once

#include <boost/shared_ptr.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// A path with the platform's status of it.
class CFileStat {
public:
    CFileStat();
    // A null status leaves every byte of the status zero.
    CFileStat(const std::string& path, const struct stat* status);
    CFileStat(const CFileStat& other);
    CFileStat& operator=(const CFileStat& other) = default;
    ~CFileStat();

    std::string path;
    struct stat status;
};

// A plain value record: the caller builds it, the browse copies it; it takes
// no lock of its own.
class CBackupPathInfo {
public:
    CBackupPathInfo();
    CBackupPathInfo(const std::string& backupPath, const std::string& viewName, const std::string& mountPath);
    CBackupPathInfo(const std::string& backupPath, const std::string& viewName, const std::string& mountPath,
                    const CFileStat& fileStat);
    CBackupPathInfo(const std::string& backupPath, const std::string& viewName, const std::string& mountPath,
                    const std::string& refSnapshotDetail, const std::string& curSnapshotDetail,
                    const std::string& snapshotPath);
    CBackupPathInfo(const std::string& backupPath, const std::string& viewName, const std::string& mountPath,
                    const std::string& refSnapshotDetail, const std::string& curSnapshotDetail,
                    const std::string& snapshotPath, bool flag1);
    CBackupPathInfo(const CBackupPathInfo& other);
    CBackupPathInfo& operator=(const CBackupPathInfo& other) = default;
    ~CBackupPathInfo();

    std::string m_strBackupPath;
    // Empty means the default view; otherwise the full backup path is the view
    // joined with the backup path.
    std::string m_strViewName;
    std::string m_strMountPath;
    std::string m_strRefSnapshotDetail;
    std::string m_strCurSnapshotDetail;
    std::string m_strSnapshotPath;
    bool m_bFlag1;
    bool m_bFlag2;
    bool m_bFlag3;
    int64_t m_nArchiveNumber1;
    int64_t m_nArchiveNumber2;
    int64_t m_nArchiveFileId;
    CFileStat m_fileStat;
};

typedef boost::shared_ptr<CBackupPathInfo> CBackupPathInfoPtr;
typedef std::vector<CBackupPathInfoPtr> CBackupPathInfoArray;
