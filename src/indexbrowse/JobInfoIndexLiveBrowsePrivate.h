// The working state of the job-info publishers: the job's settings and the
// archive files of the snapshot, each with the backup paths that belong to it.
// Owned by one CJobInfoIndexLiveBrowse and used on its caller's thread only.
#pragma once

#include "filters/BackupPathInfo.h"
#include "foundation/ZuError.h"
#include "index/ArchiveManager.h"
#include "index/IndexingConnection.h"
#include "index/SMVolSnapInfo.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

// One archive file of the backup: the archive manager's record of it, the
// snapshot volume written to it, the strings and flags of the first backup
// path that matched the volume, and every matching backup path.
class CArchInfo {
public:
    CArchInfo(const GetAfileInfoRetCC_t& afileInfo, const SMVolumeInfo& volume, const std::string& backupPath,
              const std::string& logicalPath, const std::string& mountPath, const std::string& baseSnapshot,
              const std::string& currentSnapshot, const std::string& snapshotPath);
    // Shares the record pointers of m_backupPaths.
    CArchInfo(const CArchInfo& other) = default;
    CArchInfo& operator=(const CArchInfo& other) = default;

    GetAfileInfoRetCC_t m_afileInfo;
    SMVolumeInfo m_volume;
    std::string m_backupPath;
    std::string m_logicalPath;
    std::string m_mountPath;
    std::string m_baseSnapshot;
    std::string m_currentSnapshot;
    std::string m_snapshotPath;
    bool m_skipPathInfo;
    bool m_secondFlag;
    bool m_sendBackupPaths;
    CBackupPathInfoArray m_backupPaths;
};

class CJobInfoIndexLiveBrowsePrivate {
public:
    CJobInfoIndexLiveBrowsePrivate();

    // Asks the archive manager for the archive file of every volume of the
    // snapshot, takes the job's identity from the answers (the last volume's
    // stays), writes the archive file's ids into each matching backup path
    // record of the caller and groups copies of them by archive file. Adds to
    // m_archFiles, which it never clears; stops at the first failure and
    // leaves what it did so far.
    CZuError CollectArchFilesInfo(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths);

    // The snapshot name and the path inside the snapshot of the volume whose
    // source path is path (after the moniker is turned back into a UNC path);
    // the outputs are untouched when nothing is found, and the last volume
    // that yields metadata wins.
    void GetCurrentVolSnapInfo(const SMVolSnapInfoPtr& volSnapInfo, const std::string& path,
                               std::string& snapshot, std::string& snapshotPath);

    // Splits a snapshot's metadata text in the syntax of its snapshot engine
    // (3: "array|file system|snapshot|path"; 39: a braced key:value list);
    // other engines change nothing.
    static void SplitMetaData(const std::string& metaData, std::string& arrayName, std::string& fileSystem,
                              std::string& snapshot, std::string& path, int& snapShotEngineId);

    std::map<int, CArchInfo> m_archFiles;
    uint64_t m_plexonId;
    uint64_t m_appId;
    KXBkpLevel m_backupLevel;
    bool m_skipCatalog;
    bool m_liveBrowse;
    int64_t m_jobStartTime;
    bool m_useJobStartTimeForVersionGUID;

    // During a publication: the last backup path record of each mount path,
    // so that the version of each of a job's many paths is found without a
    // walk of the whole array. Empty (and not used) outside one.
    std::unordered_map<std::string, const CBackupPathInfo*> m_lastRecordOfMountPath;
    bool m_recordIndexBuilt = false;
};
