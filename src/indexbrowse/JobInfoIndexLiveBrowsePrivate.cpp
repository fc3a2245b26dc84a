/*
 * Gathers what the publishers need about one job: the archive files with their backup paths, and
 * the base and current snapshot of each backup path. CollectNasFsMetadata writes the snapshot
 * fields into the caller's records, and CollectArchFilesInfo copies those records into
 * m_archFiles, so the snapshots reach the archive files only if they are filled in first.
 * Reference snapshots come from the subclient's stored text or, failing that, from an index browse
 * whose answers IdxBrowseCallback collects. The lookups use m_plexonId and m_appId as they stand
 * at that moment, and CollectArchFilesInfo overwrites both.
 */
#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"

#include "indexbrowse/JobInfoIndexNasFs.h"

#include "appmanager/ApplicationId.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "index/IdxBrowseClient.h"
#include "logging/LogWriter.h"
#include "messages/KxEntitiesMessages.h"
#include "pathcache/ScanMisc.h"

#include <algorithm>

namespace {
// Engine ids of the snapshot metadata syntaxes.
const int kEnginePipeSeparated = 3;
const int kEngineKeyValue = 39;
// The metadata entry of a snapshot that holds its array details.
const int kArrayMetaDataType = 6;
const int kSnapshotRefType = 2;
} // namespace

// The three flags start as false because they are not among the arguments; CollectArchFilesInfo
// sets them from the matching record right after construction.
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

// The ids start at 0 and must be set before the first-backup check or the index query, since both
// send them as they are.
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

// Asks the archive manager about each volume's archive file and groups under its number the backup
// path records whose mount path is the volume's source path. An error returns at once, and entries
// and record fields written up to then stay. The map is not cleared here, so another call adds to
// what it holds.
CZuError CJobInfoIndexLiveBrowsePrivate::CollectArchFilesInfo(const SMVolSnapInfoPtr& volSnapInfo,
                                                              CBackupPathInfoArray* backupPaths)
{
    if (!volSnapInfo || backupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL input parameter");

    for (auto volume = volSnapInfo->volumeListBegin(); volume != volSnapInfo->volumeListEnd(); ++volume) {
        std::string source = volume->getSourcePath();
        // The source is brought into the plain share form before the comparison, because the mount
        // paths below are converted in the same way.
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
        // These are overwritten for each volume, so after the loop they hold the values of the
        // last one.
        m_plexonId = afileInfo.plexonId;
        m_appId = afileInfo.appId;
        // Only the low 32 bits are the level: 0x100000002 gives 2.
        m_backupLevel = static_cast<KXBkpLevel>(afileInfo.backupLevel & 0xFFFFFFFFu);

        const int afileId = static_cast<int>(volume->getArchFileId());
        // Volumes with the same archive file number share one entry. A volume that matches no
        // record creates none, so such an archive file does not appear in the map.
        auto entry = m_archFiles.find(afileId);
        const bool sourceIsUnc = SXScanMisc::IsUncPath(source);
        for (const CBackupPathInfoPtr& record : *backupPaths) {
            if (!record) continue;
            std::string mount = record->m_mountPath;
            // The conversion works on a local copy, so the caller's record keeps the form of path
            // it came with.
            if (sourceIsUnc) SXScanMisc::ConvertFromUncMoniker(mount);
            if (!FXPath::IsSamePathAs(source, mount)) continue;
            KXLOG(3, "Found backup path match: %s", mount.c_str());

            // The ids go into the caller's record before it is copied, so that the copy carries
            // them too.
            record->m_archFileId = volume->getArchFileId();
            record->m_appId = m_appId;
            record->m_plexonId = m_plexonId;

            // The copy separates the entry from the borrowed array: if a later volume matches the
            // same record, it changes the ids there but not in this copy.
            CBackupPathInfoPtr copy = make_shared_nothrow<CBackupPathInfo>(*record);
            if (!copy) return FXErrorUtil::ErrorWin32(FXLOC, 14);
            if (entry == m_archFiles.end()) {
                // The first matching record gives the entry its paths, snapshots and flags; later
                // ones only add to its m_backupPaths. With records A and B on one mount path, the
                // entry describes A and lists A and B.
                CArchInfo archInfo(afileInfo, *volume, record->m_backupPath, record->m_logicalPath,
                                   record->m_mountPath, record->m_baseSnapshot,
                                   record->m_currentSnapshot, record->m_snapshotPath);
                archInfo.m_skipPathInfo = record->m_skipPathInfo;
                archInfo.m_secondFlag = record->m_secondFlag;
                archInfo.m_sendBackupPaths = record->m_sendBackupPaths;
                entry = m_archFiles.insert(std::make_pair(afileId, archInfo)).first;
            }
            entry->second.m_backupPaths.push_back(copy);
        }
    }
    return CZuError::Success();
}

// Finds the snapshot name and path of the volume whose source path is the given one, going from
// volume to snapshot id to metadata entry. The caller must pass the path already converted from
// the moniker form, because the comparison is an exact one. When nothing is found the outputs keep
// their values, so callers pass in empty strings.
void CJobInfoIndexLiveBrowsePrivate::GetCurrentVolSnapInfo(const SMVolSnapInfoPtr& volSnapInfo, const std::string& path,
                                                           std::string& snapshot, std::string& snapshotPath)
{
    if (!volSnapInfo) return;
    for (auto volume = volSnapInfo->volumeListBegin(); volume != volSnapInfo->volumeListEnd(); ++volume) {
        std::string source;
        SXScanMisc::ConvertFromUncMoniker(volume->getSourcePath(), source);
        if (path != source) continue;

        int engineId = volSnapInfo->getSnapShotEngineId();
        // -1 stands for a volume without a mapping to a snapshot.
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
            // The id alone does not pick the entry: the kind of metadata and the kind of object it
            // refers to must match as well. The first entry that fits is taken.
            if (meta->getRefId() == snapId && meta->getMetaDataType() == kArrayMetaDataType &&
                meta->getRefType() == kSnapshotRefType) {
                metaData = meta->getMetaData();
                KXLOG(2, "Metadata is: [%s]", metaData.c_str());
                break;
            }
        }
        if (metaData.empty()) continue;
        std::string arrayName, fileSystem;
        // The array name and file system are split off only to reach the other two fields and are
        // then dropped. The loop goes on, so a later volume with the same source path can replace
        // the result.
        SplitMetaData(metaData, arrayName, fileSystem, snapshot, snapshotPath, engineId);
    }
}

// Takes the metadata apart by the syntax of the snapshot engine. For an engine id other than the
// two known ones the outputs are left alone.
void CJobInfoIndexLiveBrowsePrivate::SplitMetaData(const std::string& metaData, std::string& arrayName,
                                                   std::string& fileSystem, std::string& snapshot, std::string& path,
                                                   int& snapShotEngineId)
{
    // The outputs are cleared first because a text with too few separators returns early, and the
    // fields not reached must then be empty.
    if (snapShotEngineId == kEnginePipeSeparated) {
        arrayName.clear();
        fileSystem.clear();
        snapshot.clear();
        path.clear();
        // Each separator opens the next field; the path keeps any "|" of its own.
        std::string* fields[] = {&arrayName, &fileSystem, &snapshot};
        size_t start = 0;
        for (std::string* field : fields) {
            // The text "arr|fs|snap|/vol/a|b" gives arr, fs, snap and the path "/vol/a|b". The
            // text "arr|fs" gives only arr: fs has no separator after it and is dropped.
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
        // Each key is looked up on its own, so a missing one is logged and the others are still
        // read. Nothing is cleared beforehand in this branch.
        const SKey keys[] = {{"ArrayName", &arrayName}, {"FileSystem", &fileSystem}, {"Snapshot", &snapshot}, {"Path", &path}};
        for (const SKey& key : keys)
            if (!CJobInfoIndexNasFs::GetJsonVal(metaData, key.name, *key.value))
                KXLOG(3, "Unable to get the %s.", key.name);
    }
}

namespace {
// What the archive manager is asked for to tell a subclient's first backup:
// the application's archive file of this type and copy at the latest time.
const uint64_t kFirstBackupAfileType = 6;
const uint64_t kFirstBackupTime = 2147483647;
const int kAfileFound = 0;
const int kNoAfile = 1;
const int kDatabaseFailure = 2;

std::string ApplicationIdText(uint64_t plexonId, uint64_t appId)
{
    // Plexon id 2 and application id 15 give "2:15".
    return FXString::Format("%llu:%llu", static_cast<unsigned long long>(plexonId), static_cast<unsigned long long>(appId));
}

size_t ReferenceCount(const NAS::Backup_ReferenceTimesList& list)
{
    // A list that was never set counts as 0, the same as an empty one.
    const CNMessageList* references = list.getlistobject(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES);
    return references != nullptr ? references->size() : 0;
}

const char* ProblemName(long long level)
{
    // A null result means that the level is no problem, and QueryIndex then goes on to use the
    // response.
    switch (level) {
    case databrowse::BrowseResponse::LEVEL_INCOMPLETE: return "Incomplete";
    case databrowse::BrowseResponse::LEVEL_ERROR: return "Error";
    case databrowse::BrowseResponse::LEVEL_WARNING: return "Warning";
    default: return nullptr;
    }
}
} // namespace

// The return value tells whether the question could be answered, and isFirst has a meaning only
// when it is true. jobId is written only with wantJobId, and is then 0 unless the job of the
// archive file found could be read.
bool CJobInfoIndexLiveBrowsePrivate::CheckIfFirstSubClientBkp(bool& isFirst, uint64_t& jobId, bool wantJobId)
{
    isFirst = false;
    if (wantJobId) jobId = 0;

    // The record is cleared after construction: its constructor's defaults
    // (-1 in the member after the switches) are not what is asked.
    GetAfileIdByTimeArgsDS_t args;
    args.appId = m_appId;
    args.plexonId = m_plexonId;
    args.afileType = kFirstBackupAfileType;
    args.time = kFirstBackupTime;
    args.copyId = 0;
    args.switch1 = 1;
    args.switch2 = 1;
    args.next = 0;
    args.switch3 = 1;
    for (uint64_t& reserved : args.reserved) reserved = 0;
    GetAfileIdByTimeRetDS_t found;
    ArchiveManagerDS archiveManager;
    const int result = archiveManager.getAfileIdByTime(&args, &found);
    if (result == kDatabaseFailure) {
        KXLOG(0, "DB failure; Couldn't detect if this is a first backup for a subclient");
        return false;
    }
    // No archive file of this kind is an answer, not a failure: the subclient has no earlier
    // backup, and jobId stays 0 if it was asked for.
    if (result == kNoAfile) {
        isFirst = true;
        return true;
    }
    if (result != kAfileFound) {
        KXLOG(0, "Unknown error; Couldn't detect if this is a first backup for a subclient");
        return false;
    }
    // The archive file just found is looked up for its job. A failure here is only logged and
    // still returns true, so a caller has to take a jobId of 0 as unknown.
    if (wantJobId) {
        GetAfileInfoArgs_t infoArgs;
        infoArgs.afileId = found.afileId;
        infoArgs.plexonId = found.plexonId;
        infoArgs.copyId = found.copyId;
        GetAfileInfoRet_t info;
        if (archiveManager.getAfileInfo(&infoArgs, &info) == 0)
            jobId = info.jobId;
        else
            KXLOG(0, "Couldn't get archive file information for afile[%lu], CopyId[%lu]",
                  static_cast<unsigned long>(found.afileId), static_cast<unsigned long>(found.copyId));
    }
    return true;
}

CZuError CJobInfoIndexLiveBrowsePrivate::QueryNasFsMetadata(const SMVolSnapInfoPtr& volSnapInfo, uint64_t previousJobId,
                                                            NAS::Backup_ReferenceTimesList& referenceTimes,
                                                            bool& isFirst)
{
    // The source paths are passed on in the form the volumes hold them. Without volSnapInfo the
    // list is empty, and an index query then adds no references.
    std::list<std::string> paths;
    if (volSnapInfo)
        for (auto volume = volSnapInfo->volumeListBegin(); volume != volSnapInfo->volumeListEnd(); ++volume)
            paths.push_back(volume->getSourcePath());
    CZuError e = QueryNasFsMetadata(paths, previousJobId, referenceTimes, isFirst);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Fills referenceTimes from the text stored with the subclient, or from the index when that text
// is missing, unreadable, without references or from another job. For a first backup it succeeds
// with isFirst set and no references.
CZuError CJobInfoIndexLiveBrowsePrivate::QueryNasFsMetadata(std::list<std::string>& paths, uint64_t previousJobId,
                                                            NAS::Backup_ReferenceTimesList& referenceTimes,
                                                            bool& isFirst)
{
    isFirst = false;
    bool useIndex = false;
    std::string text;
    uint64_t previous = previousJobId;

    // If the application id cannot be resolved, subclient is null and the text stays empty, which
    // leads to the first-backup check below.
    ApplicationId applicationId(ApplicationIdText(m_plexonId, m_appId).c_str());
    Subclient* subclient = applicationId.getApplicationId(nullptr) == 0 ? applicationId.getSubclient(nullptr) : nullptr;
    if (subclient != nullptr && subclient->copyBkpRefTime(text, false, false, nullptr) != 0) {
        KXLOG(-1, "Couldn't copy reference time to temp property, try using index metadata query");
        useIndex = true;
    }

    if (text.empty()) {
        // Both conditions are needed: a check that could not be made also leaves isFirst false,
        // and the index is then asked as for a later backup. previous keeps its value because no
        // job id is wanted.
        if (CheckIfFirstSubClientBkp(isFirst, previous, false) && isFirst) {
            KXLOG(0, "First FULL backup of the subclient, reference snapshots are empty");
            useIndex = false;
        } else {
            KXLOG(2, "Try using index metadata query to fetch the snapshot metadata");
            useIndex = true;
        }
    } else if (referenceTimes.unserialize(text) != eCNMsgSuccess) {
        KXLOG(2, "Couldn't unserialize reference time string, try using index metadata query");
        useIndex = true;
    } else if (ReferenceCount(referenceTimes) != 0) {
        // The archive manager names the previous job when the caller does
        // not; a lookup that fails leaves 0, against which any stored id is
        // stale.
        if (previous == 0) (void)CheckIfFirstSubClientBkp(isFirst, previous, true);
        const uint64_t stored = static_cast<uint64_t>(referenceTimes.getint64(NAS::Backup_ReferenceTimesList::FIELD_JOB_ID));
        // Stored references count only if they come from the job right before this one. With a
        // stored id of 41 and a previous id of 42 they are dropped, and the property is removed
        // from the subclient. A failed removal is only logged.
        if (stored != previous) {
            if (subclient != nullptr && subclient->removeBkpRefTime(false, true, nullptr) != 0)
                KXLOG(-1, "Couldn't remove the stale reference time property");
            KXLOG(0, "Previous job-id[%llu] from reference time doesn't match the actual previous job-id[%llu]",
                  static_cast<unsigned long long>(stored), static_cast<unsigned long long>(previous));
            (void)referenceTimes.clearField(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES);
            // The stale content must be gone before the query, because QueryIndex appends to the
            // list it finds.
            referenceTimes.reset();
            useIndex = true;
        }
    } else {
        useIndex = true;
    }

    if (!isFirst && useIndex) {
        // The query gets the caller's previousJobId, not the id that may have been looked up into
        // previous. A caller's 0 therefore leaves the browse without a job restriction.
        if (!QueryIndex(paths, referenceTimes, previousJobId))
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get indexV2 metadata");
        KXLOG(2, "Total paths with metadata are:[%d]", static_cast<int>(ReferenceCount(referenceTimes)));
    }
    return CZuError::Success();
}

// Sets the base snapshot, current snapshot and snapshot path of each record in the caller's array.
// The base is the earlier snapshot if a usable reference exists, and otherwise the current one.
CZuError CJobInfoIndexLiveBrowsePrivate::CollectNasFsMetadata(const SMVolSnapInfoPtr& volSnapInfo,
                                                              CBackupPathInfoArray* backupPaths, uint64_t previousJobId)
{
    if (backupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    NAS::RegisterSubsystem();
    NAS::Backup_ReferenceTimesList referenceTimes;
    // With the catalog skipped no lookup is made, the reference list stays empty and each record
    // falls back to its current snapshot.
    if (!m_skipCatalog) {
        bool isFirst = false;
        CZuError e = QueryNasFsMetadata(volSnapInfo, previousJobId, referenceTimes, isFirst);
        if (e.IsError()) return e.Push(FXLOC);
    }

    const CNMessageList* references = referenceTimes.getlistobject(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES);
    for (const CBackupPathInfoPtr& record : *backupPaths) {
        if (!record) continue;
        std::string mount;
        SXScanMisc::ConvertFromUncMoniker(record->m_mountPath, mount);
        // Both stay empty when the mount path belongs to no volume or its snapshot has no
        // metadata.
        std::string current, snapPath;
        GetCurrentVolSnapInfo(volSnapInfo, mount, current, snapPath);

        std::string base, path;
        if (references != nullptr) {
            // The reference paths keep the form the volumes had, so each is converted before the
            // comparison. The first one that matches is taken.
            for (const CNMessageBase& reference : *references) {
                std::string volume;
                SXScanMisc::ConvertFromUncMoniker(reference.getstring(NAS::Backup_Reference_Times::FIELD_VOLUME_PATH),
                                                  volume);
                if (volume != mount) continue;
                base = reference.getstring(NAS::Backup_Reference_Times::FIELD_FULL_SNAPSHOT);
                path = reference.getstring(NAS::Backup_Reference_Times::FIELD_SNAPSHOT_PATH);
                break;
            }
        }
        // An earlier snapshot serves as base only if it has a name and was taken of the same path
        // as the current one. A reference for /vol/a is dropped once the current snapshot path is
        // /vol/b.
        const bool usable = !base.empty() && !path.empty() && path == snapPath;
        if (!usable) {
            base = current;
            path = snapPath;
            // In the fallback the path is extended to the backup path itself. If the backup path
            // lies at docs below the mount path, a snapshot path of /vol/v becomes /vol/v/docs. If
            // the relative part cannot be cut out, the path stays that of the volume.
            if (FXPath::IsAncestorOf(record->m_mountPath, record->m_backupPath, false)) {
                std::string relative = record->m_backupPath;
                if (!FXPath::RemovePathFromFileName(relative, record->m_mountPath).IsError())
                    path += "/" + relative;
            }
            // Removing a delimiter cannot fail.
            FXPath::RemoveTrailingDelimiter(path).IgnoreError();
        }
        // The three fields are overwritten even when nothing was found, so a record may end up
        // with empty ones.
        record->m_baseSnapshot = base;
        record->m_currentSnapshot = current;
        record->m_snapshotPath = path;
    }
    return CZuError::Success();
}

// Browses the index once per path with one shared request, then turns the collected items into
// references. A failed browse or a reported problem gives false, while a path that the index does
// not know is simply left out.
bool CJobInfoIndexLiveBrowsePrivate::QueryIndex(std::list<std::string>& paths,
                                                NAS::Backup_ReferenceTimesList& referenceTimes, uint64_t previousJobId)
{
    databrowse::BrowseRequest request;
    request.setint(databrowse::BrowseRequest::FIELD_REQUEST_TYPE, 1);
    KxEntities::GenericEntity entity;
    // The ids travel as their low 32 bits, signed.
    entity.setint(KxEntities::GenericEntity::FIELD_PLEXON_ID, static_cast<int32_t>(m_plexonId));
    entity.setint(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, static_cast<int32_t>(m_appId));
    entity.setint(KxEntities::GenericEntity::FIELD_BACKUPSET_ID, -1);
    entity.setint(KxEntities::GenericEntity::FIELD_INSTANCE_ID, -32000);
    entity.setint(KxEntities::GenericEntity::FIELD_CLIENT_ID, -1);
    request.setobject(databrowse::BrowseRequest::FIELD_ENTITY, entity);
    databrowse::BrowsePath browsePath;
    browsePath.setstring(databrowse::BrowsePath::FIELD_PATH, "/**/*");
    request.setlistobject(databrowse::BrowseRequest::FIELD_PATHS, CNMessageList(1, browsePath));
    databrowse::BrowseTimeRange timeRange;
    timeRange.setint(databrowse::BrowseTimeRange::FIELD_TO_TIME, 0);
    timeRange.setint(databrowse::BrowseTimeRange::FIELD_FROM_TIME, 0);
    request.setobject(databrowse::BrowseRequest::FIELD_TIME_RANGE, timeRange);
    request.setobject(databrowse::BrowseRequest::FIELD_OPTIONS, CJobInfoIndexLiveBrowsePrivate::NasBrowseOptions());
    databrowse::BrowseMode mode;
    mode.setint(databrowse::BrowseMode::FIELD_MODE, 2);
    request.setobject(databrowse::BrowseRequest::FIELD_MODE, mode);
    databrowse::BrowseAdvancedOptions advanced;
    advanced.setint(databrowse::BrowseAdvancedOptions::FIELD_OPTION_7, 1);
    advanced.setint(databrowse::BrowseAdvancedOptions::FIELD_OPTION_8, 1);
    request.setobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS, advanced);
    databrowse::BrowsePaging paging;
    paging.setint64(databrowse::BrowsePaging::FIELD_FIRST_NODE, 0);
    paging.setint64(databrowse::BrowsePaging::FIELD_SKIP_NODE, 0);
    // This is the largest unsigned 32-bit value, which a signed 32-bit field could not hold, hence
    // the 64-bit setter.
    paging.setint64(databrowse::BrowsePaging::FIELD_PAGE_SIZE, 4294967295LL);
    databrowse::DataParam dataParam;
    dataParam.setobject(databrowse::DataParam::FIELD_PAGING, paging);
    databrowse::Query query;
    query.setint(databrowse::Query::FIELD_QUERY_TYPE, 0);
    query.setobject(databrowse::Query::FIELD_DATA_PARAM, dataParam);
    request.setlistobject(databrowse::BrowseRequest::FIELD_QUERIES, CNMessageList(1, query));
    // The whole advanced object is replaced, so a request bound to a job goes out without options
    // 7 and 8 set above.
    if (previousJobId != 0) {
        // The browse-by-job options take the place of the first ones.
        databrowse::BrowseAdvancedConfigBrowseByJob byJob;
        byJob.setint64(databrowse::BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID, static_cast<long long>(previousJobId));
        byJob.setint(databrowse::BrowseAdvancedConfigBrowseByJob::FIELD_OPTION_2, 1);
        databrowse::BrowseAdvancedConfig config;
        config.setobject(databrowse::BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB, byJob);
        databrowse::BrowseAdvancedOptions byJobOptions;
        byJobOptions.setobject(databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG, config);
        request.setobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS, byJobOptions);
    }
    // The text is needed only for the log, so the request is not serialised at lower levels.
    if (g_ptrLogWriter->GetDebugLevel() >= 3) {
        std::string text;
        if (request.serialize(text, false) == eCNMsgSuccess) KXLOG(3, "Browse request: %s", text.c_str());
    }

    // The client is given the callback's address, so the callback is declared first and is
    // destroyed after the client.
    IdxBrowseCallback callback;
    IdxBrowseClient client;
    if (client.Initialize(request, &callback, 2000, nullptr, nullptr) < 0) {
        KXLOG(-1, "Initialization of index browse request failed");
        return false;
    }
    for (const std::string& path : paths) {
        KXLOG(3, "Browse path [%s]", path.c_str());
        IdxBrowseClientReq perCall;
        // The request itself was handed over at initialisation; only the path changes from call to
        // call.
        perCall.m_path = path;
        databrowse::BrowseResponseList responses;
        if (client.Browse(&perCall, &responses) < 0) {
            KXLOG(-1, "Index browse request failed");
            return false;
        }
        const CNMessageList* list = responses.getlistobject(databrowse::BrowseResponseList::FIELD_RESPONSES);
        // A missing response list is no failure, since processResp adds to the same collection of
        // items.
        if (list == nullptr) continue;
        for (const CNMessageBase& message : *list) {
            databrowse::BrowseResponse response(message);
            // One response with a reported level ends the whole query, even if it is just a
            // warning. Only the first error text is logged.
            const char* problem = ProblemName(response.getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL));
            if (problem != nullptr) {
                std::string errorText;
                const CNMessageList* errors = response.getlistobject(databrowse::BrowseResponse::FIELD_ERRORS);
                if (errors != nullptr && !errors->empty())
                    errorText = errors->front().getstring(databrowse::BrowseError::FIELD_TEXT);
                KXLOG(-1, "Index response reported %s : %s", problem, errorText.c_str());
                return false;
            }
            // Responses returned in the list take the same way as those given to processResp, so
            // the items of both end up in one place.
            callback.ProcessNonCallbackResponse(&response);
        }
    }

    // The list is touched only after the browses of all paths have succeeded, so a failure before
    // this point leaves referenceTimes as it was.
    CNMessageList* references = referenceTimes.getlistobject(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES, true);
    if (references == nullptr) return false;
    const std::list<FInfoRespItem>& items = callback.GetBkpPathPathInfo();
    for (const std::string& path : paths) {
        // The items of all browses lie in one list, so each path is searched for by name and the
        // first match is used. A path \\srv\vol also matches an item stored as \srv\vol.
        auto item = std::find_if(items.begin(), items.end(), [&](const FInfoRespItem& candidate) {
            // An index item of a share path is stored with a single backslash.
            return candidate.m_path == path || "\\" + candidate.m_path == path;
        });
        // The path gets no reference, and CollectNasFsMetadata then uses the current snapshot as
        // its base.
        if (item == items.end()) continue;
        std::string full, incremental, volumePath;
        // The values are told apart by key, not by position, and one that is missing stays empty.
        for (const MetaData& value : item->m_metadata) {
            if (value.m_key == MetaData::METADATA_KEY_FULL)
                full = value.m_value;
            else if (value.m_key == MetaData::METADATA_KEY_INCR)
                incremental = value.m_value;
            else if (value.m_key == MetaData::METADATA_KEY_VOLPATH)
                volumePath = value.m_value;
        }
        KXLOG(3, "RefTime: Previous backup times for path:[%s]; Full[%s] Incr[%s] sVolPath[%s]", path.c_str(),
              full.c_str(), incremental.c_str(), volumePath.c_str());
        NAS::Backup_Reference_Times reference;
        // The path is stored as the caller gave it, not as the index spells it, so that it still
        // equals the mount path after conversion.
        reference.setstring(NAS::Backup_Reference_Times::FIELD_VOLUME_PATH, path);
        reference.setstring(NAS::Backup_Reference_Times::FIELD_FULL_SNAPSHOT, full);
        reference.setstring(NAS::Backup_Reference_Times::FIELD_INCR_SNAPSHOT, incremental);
        reference.setstring(NAS::Backup_Reference_Times::FIELD_SNAPSHOT_PATH, volumePath);
        references->push_back(reference);
    }
    return true;
}

databrowse::BrowseOptions CJobInfoIndexLiveBrowsePrivate::NasBrowseOptions()
{
    databrowse::BrowseOptions options;
    options.setint(databrowse::BrowseOptions::FIELD_OPTION_2, 1);
    options.setint(databrowse::BrowseOptions::FIELD_OPTION_10, 0);
    options.setint(databrowse::BrowseOptions::FIELD_OPTION_11, 1);
    options.setint(databrowse::BrowseOptions::FIELD_OPTION_44, 1);
    return options;
}

// The result is true in each case; a null message or one of another type is logged and dropped.
bool IdxBrowseCallback::processResp(CNMessageBase* message)
{
    // A null message is refused before its identity is asked.
    if (message == nullptr) {
        KXLOG(-1, "Index metadata browse response is invalid");
        return true;
    }
    // The type is checked before the message is taken as a browse response, because the fields are
    // read by that type's numbers.
    if (!databrowse::BrowseResponse::IsA(*message)) {
        KXLOG(-1, "Unexpected message type: %s", message->getTagName());
        return true;
    }
    databrowse::BrowseResponse response(*message);
    ProcessNonCallbackResponse(&response);
    return true;
}

// Goes down from the response through its result and data list to the NAS snapshot record of each
// item. A missing outer level ends the call, while an item without one of the inner levels is
// skipped and the rest are still read.
bool IdxBrowseCallback::ProcessNonCallbackResponse(databrowse::BrowseResponse* response)
{
    if (response == nullptr) return true;
    const CNMessageBase* result = response->getobject(databrowse::BrowseResponse::FIELD_RESULT);
    if (result == nullptr) return true;
    const CNMessageList* items = result->getlistobject(databrowse::BrowseResult::FIELD_DATA);
    KXLOG(3, "Received [%d] items", items != nullptr ? static_cast<int>(items->size()) : 0);
    if (items == nullptr) return true;
    for (const CNMessageBase& item : *items) {
        const CNMessageBase* advanced = item.getobject(databrowse::BrowseData::FIELD_ADVANCED_DATA);
        if (advanced == nullptr) {
            KXLOG(4, "Advanced data not set");
            continue;
        }
        const CNMessageBase* metadata = advanced->getobject(databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA);
        if (metadata == nullptr) {
            KXLOG(4, "Index browse metadata not set");
            continue;
        }
        const CNMessageBase* nas = metadata->getobject(IdxMetadata::IdxMetaData::FIELD_NAS_SNAP_INFO);
        if (nas == nullptr) {
            KXLOG(4, "NAS browse metadata not set");
            continue;
        }
        // The base snapshot is filed under the full key, the current one under the incremental key
        // and the snapshot path under the volume path key. QueryIndex reads them back by these
        // keys.
        FInfoRespItem record;
        record.m_path = item.getstring(databrowse::BrowseData::FIELD_PATH);
        record.m_metadata.push_back(
            MetaData{MetaData::METADATA_KEY_FULL, nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_BASE_SNAPSHOT)});
        record.m_metadata.push_back(
            MetaData{MetaData::METADATA_KEY_INCR, nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_CURRENT_SNAPSHOT)});
        record.m_metadata.push_back(
            MetaData{MetaData::METADATA_KEY_VOLPATH, nas->getstring(IdxMetadata::IdxNasSnapInfo::FIELD_SNAPSHOT_PATH)});
        KXLOG(4, "Adding path [%s] into metadata structure", record.m_path.c_str());
        // Items add up over the calls and are not cleared here; QueryIndex starts each query with
        // a new callback object.
        m_pathInfo.push_back(record);
    }
    return true;
}
