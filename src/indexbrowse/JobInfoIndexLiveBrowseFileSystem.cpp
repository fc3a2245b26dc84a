/*
 * Adds to the base publisher one mount-snapshot message per mount path, listing the backup paths
 * of the archive file that holds it. The numbers and the base snapshot come from the CArchInfo
 * that the caller passes in, and the message goes out over the connection that the base class
 * holds. The base hook runs last, so an error in building or sending the record returns before the
 * base hook is reached.
 */
#include "indexbrowse/JobInfoIndexLiveBrowseFileSystem.h"

#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"

#include "logging/LogWriter.h"

namespace {
// The archive file's numbers travel as signed 32-bit values, widened.
long long Widened(uint64_t number)
{
    // The first cast keeps the low 32 bits and the second extends their sign: 7 stays 7, while
    // 3000000000 becomes -1294967296.
    return static_cast<long long>(static_cast<int32_t>(number));
}
} // namespace

CJobInfoIndexLiveBrowseFileSystem::CJobInfoIndexLiveBrowseFileSystem() {}

CJobInfoIndexLiveBrowseFileSystem::CJobInfoIndexLiveBrowseFileSystem(const SMVolSnapInfoPtr& volSnapInfo,
                                                                     CBackupPathInfoArray* backupPaths,
                                                                     uint64_t connectionId,
                                                                     const std::string& connectionName,
                                                                     const std::string& connectionHost)
    : CJobInfoIndexLiveBrowse(volSnapInfo, backupPaths, connectionId, connectionName, connectionHost)
{
}

CJobInfoIndexLiveBrowseFileSystem::~CJobInfoIndexLiveBrowseFileSystem() {}

CZuError CJobInfoIndexLiveBrowseFileSystem::SendAdditionalMetadata(const std::string& mountPath,
                                                                   const std::string& backupPath,
                                                                   const bool& isMountPath, const CArchInfo& archInfo)
{
    if (isMountPath) {
        IdxMetadata::IdxMetaData message;
        CNMessageBase* mountSnap = message.MountSnapInfo();
        if (mountSnap == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        const GetAfileInfoRetCC_t& afile = archInfo.m_afileInfo;
        mountSnap->setint64(IdxMetadata::IdxMountSnapInfo::FIELD_AFILE_NUMBER, Widened(afile.afileNumber));
        mountSnap->setstring(IdxMetadata::IdxMountSnapInfo::FIELD_MOUNT_PATH, mountPath);

        // Without backup paths the message built so far is dropped unsent, and control goes on to
        // the base hook.
        if (!archInfo.m_backupPaths.empty()) {
            std::vector<std::string> backupPaths;
            for (const CBackupPathInfoPtr& record : archInfo.m_backupPaths) {
                // Null records and records without a path are left out of the list. If that leaves
                // none, the message is still sent, with an empty list.
                if (!record || record->m_backupPath.empty()) continue;
                KXLOG(3, "BackupPath=[%s]", record->m_backupPath.c_str());
                IdxMetadata::BackupPathInfo info;
                info.setstring(IdxMetadata::BackupPathInfo::FIELD_BACKUP_PATH, record->m_backupPath);
                // The snapshot and the numbers are those of the archive file, not of the record,
                // so the entries of one message differ only in their path.
                info.setstring(IdxMetadata::BackupPathInfo::FIELD_BASE_SNAPSHOT, archInfo.m_baseSnapshot);
                info.setint64(IdxMetadata::BackupPathInfo::FIELD_AFILE_NUMBER, Widened(afile.afileNumber));
                info.setint64(IdxMetadata::BackupPathInfo::FIELD_AGROUP_NUMBER, Widened(afile.aGroupNumber));
                info.setint64(IdxMetadata::BackupPathInfo::FIELD_PLEXON_ID, Widened(afile.plexonId));
                std::string text;
                // An empty text in the list would name no path: the record
                // is sent whole or not at all.
                if (info.serialize(text, false) != eCNMsgSuccess) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                backupPaths.push_back(text);
            }
            mountSnap->setliststring(IdxMetadata::IdxMountSnapInfo::FIELD_BACKUP_PATHS, backupPaths);

            std::string text;
            // The level is tested first so that the message is serialised only when it will be
            // logged; a failure here costs just the log line.
            if (g_ptrLogWriter->GetDebugLevel() >= 3 && mountSnap->serialize(text, false) == eCNMsgSuccess)
                KXLOG(3, "MountSnapInfo=[%s]", text.c_str());
            // The connection is made by Publish, so a call before that ends here with error 13.
            if (!m_pIndexingConnection)
                return FXErrorUtil::ErrorWin32(FXLOC, 13, "Index connection not initialized");
            if (m_pIndexingConnection->sendMetaDataInfo(&message) != 0)
                return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                               "Failed to send backup path metadata for Mount path[%s], Backup path[%s]",
                                               mountPath.c_str(), backupPath.c_str());
        }
    }
    // Backup paths, for which isMountPath is false, come straight here.
    CZuError e = CJobInfoIndexLiveBrowse::SendAdditionalMetadata(mountPath, backupPath, isMountPath, archInfo);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
