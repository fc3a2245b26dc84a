// The working state of the job-info publishers: the job's settings and the
// archive files of the snapshot, each with the backup paths that belong to it.
// Owned by one CJobInfoIndexLiveBrowse and used on its caller's thread only.
#pragma once

#include "filters/BackupPathInfo.h"
#include "foundation/ZuError.h"
#include "index/ArchiveManager.h"
#include "index/IdxBrowseClientResp.h"
#include "index/IndexingConnection.h"
#include "index/SMVolSnapInfo.h"
#include "messages/DataBrowseMessages.h"
#include "messages/NasMessages.h"

#include <cstdint>
#include <list>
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

// One value of a browse item's NAS snapshot record, by key.
struct MetaData {
    enum { METADATA_KEY_FULL = 1, METADATA_KEY_INCR = 2, METADATA_KEY_VOLPATH = 3 };
    int32_t m_key;
    std::string m_value;
};

// A browse item that carries a NAS snapshot record: its path and the
// record's three values (full, incremental, path inside the snapshot).
struct FInfoRespItem {
    std::string m_path;
    std::list<MetaData> m_metadata;
};

// Collects the items with NAS snapshot records of the responses of a
// snapshot metadata browse, in the order they come.
class IdxBrowseCallback : public IdxBrowseClientResp {
public:
    // Takes only a databrowse::BrowseResponse; anything else (or nothing)
    // is logged and ignored. True in every case.
    bool processResp(CNMessageBase* message) override;
    ~IdxBrowseCallback() override {}

    // Appends the items of one response that carry a NAS snapshot record.
    bool ProcessNonCallbackResponse(databrowse::BrowseResponse* response);
    std::list<FInfoRespItem>& GetBkpPathPathInfo() { return m_pathInfo; }

private:
    std::list<FInfoRespItem> m_pathInfo;
};

class CJobInfoIndexLiveBrowsePrivate {
public:
    CJobInfoIndexLiveBrowsePrivate();

    // Whether the archive manager knows no archive file of the application
    // yet (isFirst), and, when asked, the job of the one it finds (jobId, 0
    // when that cannot be read). False when the archive manager could not
    // answer.
    bool CheckIfFirstSubClientBkp(bool& isFirst, uint64_t& jobId, bool wantJobId);

    // The reference times of the earlier backup of the snapshot's volumes,
    // or of the listed volume paths: the subclient's stored times when they
    // belong to the previous job, else those the index holds, and none for
    // the subclient's first backup (isFirst). previousJobId 0 lets the
    // archive manager name the previous job.
    CZuError QueryNasFsMetadata(const SMVolSnapInfoPtr& volSnapInfo, uint64_t previousJobId,
                                NAS::Backup_ReferenceTimesList& referenceTimes, bool& isFirst);
    CZuError QueryNasFsMetadata(std::list<std::string>& paths, uint64_t previousJobId,
                                NAS::Backup_ReferenceTimesList& referenceTimes, bool& isFirst);

    // Writes into every backup path record its base snapshot, its current
    // snapshot and the path inside the snapshot: the reference of the
    // previous backup when it still names the current snapshot path, else
    // the current snapshot itself.
    CZuError CollectNasFsMetadata(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                  uint64_t previousJobId);

    // Browses the index once per path for the NAS snapshot records of the
    // earlier backups (of the previous job when not 0) and appends one
    // reference per path that has one. False, with nothing appended, when
    // a browse fails or the index reports a problem.
    bool QueryIndex(std::list<std::string>& paths, NAS::Backup_ReferenceTimesList& referenceTimes,
                    uint64_t previousJobId);
    // The browse options that the snapshot metadata browse and the
    // copy-index browse both send.
    static databrowse::BrowseOptions NasBrowseOptions();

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
