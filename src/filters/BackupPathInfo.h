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
    CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath, const std::string& mountPath);
    CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath, const std::string& mountPath,
                    const CFileStat& fileStat);
    CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath, const std::string& mountPath,
                    const std::string& baseSnapshot, const std::string& currentSnapshot,
                    const std::string& snapshotPath);
    CBackupPathInfo(const std::string& backupPath, const std::string& logicalPath, const std::string& mountPath,
                    const std::string& baseSnapshot, const std::string& currentSnapshot,
                    const std::string& snapshotPath, bool skipPathInfo);
    CBackupPathInfo(const CBackupPathInfo& other);
    CBackupPathInfo& operator=(const CBackupPathInfo& other) = default;
    ~CBackupPathInfo();

    // The path the backup reads.
    std::string m_backupPath;
    // The view the path belongs to: empty means the default view; otherwise
    // the full backup path is the view joined with the backup path.
    std::string m_logicalPath;
    // The mount path the backup path lies on, matched against the source
    // path of each snapshot volume.
    std::string m_mountPath;
    // Filled for network file systems before publication.
    std::string m_baseSnapshot;
    std::string m_currentSnapshot;
    std::string m_snapshotPath;
    // Publish no path information for the archive file.
    bool m_skipPathInfo;
    bool m_secondFlag;
    // Publish the volume-snapshot backup paths.
    bool m_sendBackupPaths;
    // Written by the archive-file collection from the matching volume.
    uint64_t m_plexonId;
    uint64_t m_appId;
    uint64_t m_archFileId;
    CFileStat m_fileStat;
};

typedef boost::shared_ptr<CBackupPathInfo> CBackupPathInfoPtr;
typedef std::vector<CBackupPathInfoPtr> CBackupPathInfoArray;
