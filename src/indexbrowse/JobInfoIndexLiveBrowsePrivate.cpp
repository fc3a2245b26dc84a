#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"

#include "indexbrowse/JobInfoIndexNasFs.h"

#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

namespace {
// Engine ids of the snapshot metadata syntaxes.
const int kEnginePipeSeparated = 3;
const int kEngineKeyValue = 39;
// The metadata entry of a snapshot that holds its array details.
const int kArrayMetaDataType = 6;
const int kSnapshotRefType = 2;
} // namespace

CArchInfo::CArchInfo(const GetAfileInfoRetCC_t& afileInfo, const SMVolumeInfo& volume, const std::string& backupPath,
                     const std::string& logicalPath, const std::string& mountPath, const std::string& baseSnapshot,
                     const std::string& currentSnapshot, const std::string& snapshotPath)
    : m_afileInfo(afileInfo),
      m_volume(volume),
      m_backupPath(backupPath),
      m_logicalPath(logicalPath),
      m_mountPath(mountPath),
      m_baseSnapshot(baseSnapshot),
      m_currentSnapshot(currentSnapshot),
      m_snapshotPath(snapshotPath),
      m_skipPathInfo(false),
      m_secondFlag(false),
      m_sendBackupPaths(false)
{
}

CJobInfoIndexLiveBrowsePrivate::CJobInfoIndexLiveBrowsePrivate()
    : m_plexonId(0),
      m_appId(0),
      m_backupLevel(0),
      m_skipCatalog(false),
      m_liveBrowse(true),
      m_jobStartTime(0),
      m_useJobStartTimeForVersionGUID(false)
{
}

CZuError CJobInfoIndexLiveBrowsePrivate::CollectArchFilesInfo(const SMVolSnapInfoPtr& volSnapInfo,
                                                              CBackupPathInfoArray* backupPaths)
{
    if (!volSnapInfo || backupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL input parameter");

    for (auto volume = volSnapInfo->volumeListBegin(); volume != volSnapInfo->volumeListEnd(); ++volume) {
        std::string source = volume->getSourcePath();
        SXScanMisc::ConvertFromUncMoniker(source);

        GetAfileInfoArgsCC_t args;
        args.afileId = volume->getArchFileId();
        args.reserved = 0;
        args.plexonId = volume->getPlexonId();
        GetAfileInfoRetCC_t afileInfo;
        ArMgrClientAPI archiveManager;
        if (archiveManager.getAfileInfo(&args, &afileInfo) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "getAfileInfo failed for archive %d",
                                           static_cast<int>(volume->getArchFileId()));
        m_plexonId = afileInfo.plexonId;
        m_appId = afileInfo.appId;
        m_backupLevel = static_cast<KXBkpLevel>(afileInfo.backupLevel & 0xFFFFFFFFu);

        const int afileId = static_cast<int>(volume->getArchFileId());
        auto entry = m_archFiles.find(afileId);
        const bool sourceIsUnc = SXScanMisc::IsUncPath(source);
        for (const CBackupPathInfoPtr& record : *backupPaths) {
            if (!record) continue;
            std::string mount = record->m_strMountPath;
            if (sourceIsUnc) SXScanMisc::ConvertFromUncMoniker(mount);
            if (!FXPath::IsSamePathAs(source, mount)) continue;
            KXLOG(3, "Found backup path match: %s", mount.c_str());

            record->m_nArchiveFileId = static_cast<int64_t>(volume->getArchFileId());
            record->m_nArchiveNumber2 = static_cast<int64_t>(m_appId);
            record->m_nArchiveNumber1 = static_cast<int64_t>(m_plexonId);

            CBackupPathInfoPtr copy = make_shared_nothrow<CBackupPathInfo>(*record);
            if (!copy) return FXErrorUtil::ErrorWin32(FXLOC, 14);
            if (entry == m_archFiles.end()) {
                CArchInfo archInfo(afileInfo, *volume, record->m_strBackupPath, record->m_strViewName,
                                   record->m_strMountPath, record->m_strRefSnapshotDetail,
                                   record->m_strCurSnapshotDetail, record->m_strSnapshotPath);
                archInfo.m_skipPathInfo = record->m_bFlag1;
                archInfo.m_secondFlag = record->m_bFlag2;
                archInfo.m_sendBackupPaths = record->m_bFlag3;
                entry = m_archFiles.insert(std::make_pair(afileId, archInfo)).first;
            }
            entry->second.m_backupPaths.push_back(copy);
        }
    }
    return CZuError::Success();
}

void CJobInfoIndexLiveBrowsePrivate::GetCurrentVolSnapInfo(const SMVolSnapInfoPtr& volSnapInfo, const std::string& path,
                                                           std::string& snapshot, std::string& snapshotPath)
{
    if (!volSnapInfo) return;
    for (auto volume = volSnapInfo->volumeListBegin(); volume != volSnapInfo->volumeListEnd(); ++volume) {
        std::string source;
        SXScanMisc::ConvertFromUncMoniker(volume->getSourcePath(), source);
        if (path != source) continue;

        int engineId = volSnapInfo->getSnapShotEngineId();
        int snapId = -1;
        for (auto map = volSnapInfo->volSnapMapListBegin(); map != volSnapInfo->volSnapMapListEnd(); ++map) {
            if (map->getSMVolumeId() == volume->getSMVolumeId()) {
                snapId = map->getSMSnapId();
                KXLOG(2, "SMSnapID is [%d].", snapId);
                break;
            }
        }
        if (snapId == -1) {
            KXLOG(-1, "Cannot find SMSnapshot ID for path[%s]", volume->getSourcePath().c_str());
            continue;
        }

        std::string metaData;
        for (auto meta = volSnapInfo->metaDataListBegin(); meta != volSnapInfo->metaDataListEnd(); ++meta) {
            if (meta->getRefId() == snapId && meta->getMetaDataType() == kArrayMetaDataType &&
                meta->getRefType() == kSnapshotRefType) {
                metaData = meta->getMetaData();
                KXLOG(2, "Metadata is: [%s]", metaData.c_str());
                break;
            }
        }
        if (metaData.empty()) continue;
        std::string arrayName, fileSystem;
        SplitMetaData(metaData, arrayName, fileSystem, snapshot, snapshotPath, engineId);
    }
}

void CJobInfoIndexLiveBrowsePrivate::SplitMetaData(const std::string& metaData, std::string& arrayName,
                                                   std::string& fileSystem, std::string& snapshot, std::string& path,
                                                   int& snapShotEngineId)
{
    if (snapShotEngineId == kEnginePipeSeparated) {
        arrayName.clear();
        fileSystem.clear();
        snapshot.clear();
        path.clear();
        // Each separator opens the next field; the path keeps any "|" of its own.
        std::string* fields[] = {&arrayName, &fileSystem, &snapshot};
        size_t start = 0;
        for (std::string* field : fields) {
            const size_t bar = metaData.find('|', start);
            if (bar == std::string::npos) return;
            *field = metaData.substr(start, bar - start);
            start = bar + 1;
        }
        path = metaData.substr(start);
    } else if (snapShotEngineId == kEngineKeyValue) {
        struct SKey {
            const char* name;
            std::string* value;
        };
        const SKey keys[] = {{"ArrayName", &arrayName}, {"FileSystem", &fileSystem}, {"Snapshot", &snapshot}, {"Path", &path}};
        for (const SKey& key : keys)
            if (!CJobInfoIndexNasFs::GetJsonVal(metaData, key.name, *key.value))
                KXLOG(3, "Unable to get the %s.", key.name);
    }
}
