// The job-info publisher of file-system snapshots: for each mount path it
// also publishes a mount-snapshot record that lists the archive file's backup
// paths. Same use and threading as CJobInfoIndexLiveBrowse.
#pragma once

#include "indexbrowse/JobInfoIndexLiveBrowse.h"

class CJobInfoIndexLiveBrowseFileSystem : public CJobInfoIndexLiveBrowse {
public:
    CJobInfoIndexLiveBrowseFileSystem();
    CJobInfoIndexLiveBrowseFileSystem(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                      uint64_t connectionId, const std::string& connectionName,
                                      const std::string& connectionHost);
    ~CJobInfoIndexLiveBrowseFileSystem() override;

    // For a mount path, the mount-snapshot record (sent only when the archive
    // file has backup paths); then the base hook.
    CZuError SendAdditionalMetadata(const std::string& mountPath, const std::string& backupPath,
                                    const bool& isMountPath, const CArchInfo& archInfo) override;
};
