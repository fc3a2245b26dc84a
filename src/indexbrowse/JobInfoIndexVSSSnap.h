// The job-info publisher of volume-snapshot backups whose items belong to
// views: each backup path of an archive file is published under its view, then
// one folder object per view, and the path objects carry the file tag "VSS"
// and the chain of view folders above them. No mount path object is sent.
// Same use and threading as CJobInfoIndexLiveBrowse.
#pragma once

#include "indexbrowse/JobInfoIndexLiveBrowse.h"

#include <string>
#include <vector>

class CJobInfoIndexVSSSnap : public CJobInfoIndexLiveBrowse {
public:
    CJobInfoIndexVSSSnap();
    CJobInfoIndexVSSSnap(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths, uint64_t connectionId,
                         const std::string& connectionName, const std::string& connectionHost);
    ~CJobInfoIndexVSSSnap() override;

    using CJobInfoIndexLiveBrowse::SendBackupPathInfo;
    using CJobInfoIndexLiveBrowse::SendMountPathInfo;

    CZuError SendBackupInfo() override;
    // Tags a path published under a view with "VSS", its path below the view
    // and the folder chain of the view; a path without a view is left alone.
    CZuError SendAdditionalPathObjectMetadata(IdxMetadata::IdxMetaData& message, const std::string& mountPath,
                                              const std::string& backupPath, const std::string& logicalPath) override;
    // The steps of the base operations, with the file kind of the header.
    virtual CZuError SendMountPathInfo(const std::string& mountPath, const std::string& backupPath,
                                       const std::string& logicalPath, const bool& isMountPath,
                                       const CArchInfo& archInfo, bool isFile);
    virtual CZuError SendBackupPathInfo(const std::string& mountPath, const std::string& backupPath,
                                        const std::string& logicalPath, const bool& isMountPath,
                                        const CArchInfo& archInfo, bool isFile);

    // The folders above a path under the view: the mount path, "/", then one
    // level per component of the view ("A/B" gives "/A/" and "/A/B/"), empty
    // components left out.
    static std::vector<std::string> ViewFolders(const std::string& mountPath, const std::string& view);
};
