/*
 * Publishes the snapshot details of a NAS backup to the index, looks up the reference times of the
 * earlier backup, decides when a full scan is due, carries index entries forward and fetches array
 * logins and the SnapDiff limit. For a publication the snapshot names are first written into the
 * caller's backup path records, then the base class publishes, and the metadata step here adds the
 * NAS record to the matching path. The index steps share the private state, which holds the job's
 * ids and its archive files, and the snapshot's volume list. The full-scan decision remembers its
 * outcome between jobs in one subclient property. Most steps report through CZuError, and a caller
 * adds its own place to a failure before passing it on.
 */
#include "indexbrowse/JobInfoIndexNasFs.h"

#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"
#include "indexbrowse/JobInfoIndexNasFsPrivate.h"

#include "appmanager/AdaptersBase.h"
#include "appmanager/Subclient.h"
#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "events/EvEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "fssubclientcfg/SubclientConf.h"
#include "guid/GuidApi.h"
#include "index/HostName.h"
#include "index/IdxBrowseClient.h"
#include "jobclient/JobClientHelper.h"
#include "logging/LogWriter.h"
#include "messages/KxEntitiesMessages.h"
#include "snapmgmt/KXMMSnapAPI.h"
#include "snapmgmt/KXPassword.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Builds the text form from which the methods below construct an ApplicationId: ids 2 and 57 give
// "2:57".
std::string ApplicationIdText(uint64_t plexonId, uint64_t appId)
{
    // The casts make the arguments fit %llu on platforms where uint64_t is another type of the
    // same width.
    return FXString::Format("%llu:%llu", static_cast<unsigned long long>(plexonId), static_cast<unsigned long long>(appId));
}
} // namespace

CJobInfoIndexNasFs::CJobInfoIndexNasFs() {}

CJobInfoIndexNasFs::CJobInfoIndexNasFs(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                       uint64_t connectionId, const std::string& connectionName,
                                       const std::string& connectionHost)
    : CJobInfoIndexLiveBrowseFileSystem(volSnapInfo, backupPaths, connectionId, connectionName, connectionHost)
{
}

CJobInfoIndexNasFs::~CJobInfoIndexNasFs() {}

// Picks one value out of a flat, unquoted key:value text by plain search. In "{a:1,b:2}" the key b
// is found as ",b:" at index 4, so the value starts at 4 + 1 + 2 = 7 and ends before the brace at
// 8, giving "2". When the key or the end of its value is not found the result is false and value
// stays as it was.
bool CJobInfoIndexNasFs::GetJsonVal(std::string text, std::string key, std::string& value)
{
    // Both forms of the match are one character, the key and the colon long.
    size_t match = text.find("{" + key + ":");
    // The brace or comma before the key and the colon after it are part of the search, so that the
    // key "id" does not match inside "{grid:5}".
    if (match == std::string::npos) match = text.find("," + key + ":");
    if (match == std::string::npos) return false;
    const size_t start = match + key.size() + 2;
    size_t end = text.find(',', start);
    // The last pair has no comma after it; its value ends at the closing brace.
    if (end == std::string::npos) end = text.find('}', start);
    if (end == std::string::npos) return false;
    value = text.substr(start, end - start);
    return true;
}

// ---- The NAS publication and the reference-time queries ----

CZuError CJobInfoIndexNasFs::SendBackupInfo(uint64_t previousJobId)
{
    if (!m_pPrivate || !m_pVolSnapInfo || m_pBackupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    // The snapshot names must be in the caller's records before the base class publishes: a copy
    // of a record taken earlier would go out without them.
    CZuError e = m_pPrivate->CollectNasFsMetadata(m_pVolSnapInfo, m_pBackupPaths, previousJobId);
    if (e.IsError()) return e.Push(FXLOC);
    e = CJobInfoIndexLiveBrowse::SendBackupInfo();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Takes its paths from the volumes of the snapshot. The backup path records must be set as well,
// although they are not handed to the query.
CZuError CJobInfoIndexNasFs::GetBackupInfo(uint64_t previousJobId, NAS::Backup_ReferenceTimesList& referenceTimes,
                                           bool& isFirst)
{
    if (!m_pPrivate || !m_pVolSnapInfo || m_pBackupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    CZuError e = m_pPrivate->QueryNasFsMetadata(m_pVolSnapInfo, previousJobId, referenceTimes, isFirst);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Needs neither the snapshot nor the backup path records, since the caller names the paths itself.
CZuError CJobInfoIndexNasFs::GetBackupInfo(std::list<std::string>& paths, uint64_t previousJobId,
                                           NAS::Backup_ReferenceTimesList& referenceTimes, bool& isFirst)
{
    if (!m_pPrivate) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    CZuError e = m_pPrivate->QueryNasFsMetadata(paths, previousJobId, referenceTimes, isFirst);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CJobInfoIndexNasFs::VerifyPresenseOfBaseSnaps(std::map<std::string, sNasFsBkpPathInfo>&, bool&)
{
    return CZuError::Success();
}

CZuError CJobInfoIndexNasFs::VerifyPresenseOfBaseSnapsHuawei(std::map<std::string, sNasFsBkpPathInfo>&, bool&)
{
    return CZuError::Success();
}

// Answers through the error object: success is a match, error 13 a mismatch. Callers that only
// want to know test IsError and drop the error. A trailing delimiter makes no difference, so
// "/vol/a/" matches "/vol/a".
CZuError CJobInfoIndexNasFs::IsMatchingPaths(const std::string& first, const std::string& second)
{
    if (first == second) return CZuError::Success();
    // The delimiter is removed in place, so the work is done on copies and the caller's paths stay
    // as they are.
    std::string a = first, b = second;
    // Removing a delimiter cannot fail.
    FXPath::RemoveTrailingDelimiter(a).IgnoreError();
    FXPath::RemoveTrailingDelimiter(b).IgnoreError();
    if (a != b) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Not equal paths");
    return CZuError::Success();
}

// Sends the NAS snapshot record, when the two paths match, and then the metadata of the base class
// in either case. An error while building or sending the NAS record ends the call before the base
// class's part.
CZuError CJobInfoIndexNasFs::SendAdditionalMetadata(const std::string& mountPath, const std::string& backupPath,
                                                    const bool& isMountPath, const CArchInfo& archInfo)
{
    if (!m_pIndexingConnection) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Index connection not initialized");
    CZuError e;
    // A mismatch is an ordinary case here, not a failure. SendBackupPathInfo passes the backup
    // path for both arguments when it wants the record to go out.
    if (IsMatchingPaths(mountPath, backupPath).IsError()) {
        KXLOG(2, "Mount and backup paths are different, not adding NAS metadata. Mount path: %s, Backup path: %s",
              mountPath.c_str(), backupPath.c_str());
    } else {
        IdxMetadata::IdxMetaData message;
        // The pointer leads into message, so the three strings set through it travel when message
        // is sent.
        CNMessageBase* nas = message.NasSnapInfo();
        if (nas == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        // The record goes with the backup path, whichever entry the base
        // publication is at: the first entry of that path gives it.
        const CArchInfo* source = nullptr;
        // The map runs in ascending key order, so when several archive files have this backup path
        // the lowest key gives the record. The path is compared as exact text here, without the
        // tolerance for a trailing delimiter.
        for (const auto& entry : m_pPrivate->m_archFiles) {
            if (entry.second.m_backupPath == backupPath) {
                source = &entry.second;
                break;
            }
        }
        if (source == nullptr)
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Couldn't find metadata for backup path [%s]", backupPath.c_str());
        nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_BASE_SNAPSHOT, source->m_baseSnapshot);
        nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_CURRENT_SNAPSHOT, source->m_currentSnapshot);
        nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_SNAPSHOT_PATH, source->m_snapshotPath);
        if (m_pIndexingConnection->sendMetaDataInfo(&message) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                           "Failed to send backup path metadata for Mount path[%s], Backup path[%s]",
                                           mountPath.c_str(), backupPath.c_str());
    }
    e = CJobInfoIndexLiveBrowseFileSystem::SendAdditionalMetadata(mountPath, backupPath, isMountPath, archInfo);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Sends an object for the backup path only when it differs from the mount path. Equal paths are a
// success with nothing sent, so a caller cannot tell from the result whether an object went out.
CZuError CJobInfoIndexNasFs::SendBackupPathInfo(const std::string& mountPath, const std::string& backupPath,
                                                const std::string& logicalPath, const bool& isMountPath,
                                                const CArchInfo& archInfo)
{
    if (!m_pIndexingConnection) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Index connection not initialized");
    if (!IsMatchingPaths(mountPath, backupPath).IsError()) {
        // The mount path object sent before stands for the backup path too.
        KXLOG(2, "Mount and backup paths are same. Mount path: %s, Backup path: %s", mountPath.c_str(),
              backupPath.c_str());
        return CZuError::Success();
    }
    // The backup path stands for both paths of its metadata, so that the
    // NAS snapshot record goes with its own object.
    const SPathSteps steps = {mountPath, backupPath, backupPath, backupPath, backupPath, false, false, "backup path",
                              "backup path info"};
    CZuError e = SendPathSteps(steps, logicalPath, isMountPath, archInfo);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// ---- The full-scan decision ----

bool CheckContentChange(BackupContent& current, BackupContent& previousFull)
{
    // True means that nothing changed: the sizes agree and each entry of current occurs in
    // previousFull. Order plays no part, so {a, b} against {b, a} gives true, while {a, b} against
    // {a} ends here at the size.
    if (current.size() != previousFull.size()) {
        KXLOG(3, "Sizes are not same Curr[%d], Full[%d]", static_cast<int>(current.size()),
              static_cast<int>(previousFull.size()));
        return false;
    }
    for (auto entry = current.begin(); entry != current.end(); ++entry) {
        bool found = false;
        for (auto candidate = previousFull.begin(); candidate != previousFull.end(); ++candidate) {
            KXLOG(3, "Curr[%s], Full[%s]", (*entry)->c_str(), (*candidate)->c_str());
            // The entries are pointers; the double dereference compares the texts they lead to and
            // not their addresses.
            if (**entry == **candidate) {
                found = true;
                break;
            }
        }
        if (!found) {
            KXLOG(3, "Couldn't find[%s]", (*entry)->c_str());
            return false;
        }
    }
    return true;
}

namespace {
// Oldest first. VerifyFilterChangeWRTPrevFull walks the sorted list backwards to meet the newest
// file first; files of equal time have no fixed order among themselves.
bool funcArchFileCreationTimeSort(const GetArchFileListForJobRetCC_t& a, const GetArchFileListForJobRetCC_t& b)
{
    return a.creationTime < b.creationTime;
}

const uint64_t kFullBackupType = 1;

// The subclient's configuration positioned at a time, and its text.
bool ConfigurationAt(ApplicationId& applicationId, long long unixTime, SubclientConf*& configuration, std::string& text)
{
    // The cast gives null both for a missing subclient and for one of another type, and either
    // ends in false.
    configuration = dynamic_cast<SubclientConf*>(applicationId.getSubclient(nullptr));
    if (configuration == nullptr) return false;
    // The date is set before the text is read, because the callers want the text as it stood at
    // two different times.
    configuration->setDate(KXDate(unixTime));
    return configuration->getConfigText(text, nullptr) == 0;
}
} // namespace

// Compares the subclient's exclusions and filters at the start of the current job with those at
// the start of the last full snapshot backup before it. Success means that no difference was
// found. An error means either that a list differs or that the comparison could not be made, such
// as when no earlier full backup exists; only the message tells the two apart.
CZuError CJobInfoIndexNasFs::VerifyFilterChangeWRTPrevFull(uint64_t currentJobId, uint64_t boundingJobId)
{
    if (currentJobId == 0) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    if (!m_pPrivate) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    const uint64_t plexonId = m_pPrivate->m_plexonId;
    const uint64_t appId = m_pPrivate->m_appId;

    ArMgrClientAPI archiveManager;
    GetJobListByAppIdArgsCC_t jobArgs;
    jobArgs.appId = appId;
    GetJobListByAppIdRetCC_t jobs;
    const int jobResult = archiveManager.getJobListByAppId(&jobArgs, &jobs);
    // An empty job list is treated like a failed call, since without an earlier job there is
    // nothing to compare with.
    if (jobResult != 0 || jobs.jobIdList.empty()) {
        KXLOG(-1, "Failed to get job ids or there are no jobs for AppId[%lu]. getJobListByAppId error [%d]",
              static_cast<unsigned long>(appId), jobResult);
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    }
    KXLOG(1, "Got [%d] number of jobs for AppId[%lu]", static_cast<int>(jobs.jobIdList.size()),
          static_cast<unsigned long>(appId));

    GetArchFileListForJobListArgsCC_t afileArgs;
    afileArgs.plexonId = plexonId;
    // Only jobs with a lower id than the current one are asked about, so the current job cannot
    // become its own reference.
    for (const JobIdListEl_t& job : jobs.jobIdList)
        if (job.jobId < currentJobId) afileArgs.jobIdList.push_back(job.jobId);
    afileArgs.intList.push_back(1);
    std::vector<GetArchFileListForJobRetCC_t> afiles;
    const int afileResult = archiveManager.getArchFileListForJobList(&afileArgs, &afiles);
    if (afileResult != 0 || afiles.empty()) {
        KXLOG(-1,
              "Failed to get archive file details or there are no archive files for given jobs. "
              "getArchFileListForJobList error [%d]",
              afileResult);
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    }
    KXLOG(2, "Found [%d] archive files for [%d] number of jobs.", static_cast<int>(afiles.size()),
          static_cast<int>(jobs.jobIdList.size()));

    // Recency goes by the creation time of the archive file and not by the job id, so the files
    // are sorted here and read from the end.
    std::sort(afiles.begin(), afiles.end(), funcArchFileCreationTimeSort);
    uint64_t previousFullJobId = 0;
    bool found = false;
    for (auto afile = afiles.rbegin(); afile != afiles.rend(); ++afile) {
        // Applied to the answer as well as to the request, so the choice does not depend on the
        // archive manager returning only the jobs it was asked for.
        if (afile->jobId >= currentJobId) continue;
        // The bound is inclusive, and 0 means no bound. With current job 120 and bound 100, job
        // 110 is passed over and job 100 may be chosen.
        if (boundingJobId != 0 && afile->jobId > boundingJobId) continue;
        // Both conditions must hold: a full backup that is not a snapshot is passed over and the
        // walk goes on to older files.
        if (afile->backupType != kFullBackupType || !afile->isSnap) continue;
        KXLOG(0, "Found prev FULL job[%lld], archive[%lu] backupType[%lu] fileType[%lu] IsSnap[%s]",
              static_cast<long long>(afile->jobId), static_cast<unsigned long>(afile->afileId),
              static_cast<unsigned long>(afile->backupType), static_cast<unsigned long>(afile->fileType),
              afile->isSnap ? "TRUE" : "FALSE");
        previousFullJobId = afile->jobId;
        found = true;
        break;
    }
    if (!found) {
        KXLOG(-1, "Unable to locate last full backup for AppId[%lu]", static_cast<unsigned long>(appId));
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    }

    KXPI_PlatformBase platform;
    // A std::string must not be built from a null pointer, so a missing host name becomes an empty
    // one.
    const char* hostName = platform.getZeverodorHostName();
    const std::string server = hostName != nullptr ? hostName : "";
    // The configuration is looked up by time and not by job, so both job ids are first turned into
    // start times.
    CTimeStamp fullStart, currentStart;
    CZuError e = CJobClientHelper::GetJobStartTimeByJobId(server, previousFullJobId, fullStart);
    if (e.IsError())
        return e.Push(FXLOC, "GetJobStartTimeByJobId failed, JobId=%llu", static_cast<unsigned long long>(previousFullJobId));
    e = CJobClientHelper::GetJobStartTimeByJobId(server, currentJobId, currentStart);
    if (e.IsError())
        return e.Push(FXLOC, "GetJobStartTimeByJobId failed, JobId=%llu", static_cast<unsigned long long>(currentJobId));

    // Two objects are built for the same id so that each can hold its configuration at its own
    // date. With a single object the second setDate could move the configuration that fullConf
    // still points to.
    ApplicationId fullApplication(ApplicationIdText(plexonId, appId).c_str());
    ApplicationId currentApplication(ApplicationIdText(plexonId, appId).c_str());
    SubclientConf* fullConf = nullptr;
    SubclientConf* currentConf = nullptr;
    std::string fullText, currentText;
    if (!ConfigurationAt(fullApplication, fullStart.AsUnixTime(), fullConf, fullText))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    if (!ConfigurationAt(currentApplication, currentStart.AsUnixTime(), currentConf, currentText))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    FSSubclientConf fullFs, currentFs;
    if (fullFs.load(fullApplication, fullStart.AsUnixTime()) < 0 ||
        currentFs.load(currentApplication, currentStart.AsUnixTime()) < 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627);

    {
        // The sinks keep pointers to the lists, so the lists are declared first and outlive them.
        // For nodirs a negative result is a failure, whereas getRawFilters below fails with
        // anything but 0.
        BackupContent fullList, currentList;
        NasFsFilterCallback fullSink(&fullList), currentSink(&currentList);
        if (fullFs.nodirs(&fullSink, fullText) < 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Error in base nodirs");
        if (currentFs.nodirs(&currentSink, currentText) < 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Error in current nodirs");
        if (!CheckContentChange(currentList, fullList)) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "nodirs changed");
    }

    // Ties each filter type number to the message that reports its change, so that the loop below
    // can treat the four kinds alike.
    struct SFilterType {
        int type;
        const char* changed;
    };
    const SFilterType filterTypes[] = {{2, "KX_YESDIRS_BACKUP_FILTERS changed"},
                                       {3, "KX_NODIRS_BACKUP_FILTERS changed"},
                                       {4, "KX_YESFILES_BACKUP_FILTERS changed"},
                                       {5, "KX_NOFILES_BACKUP_FILTERS changed"}};
    for (const SFilterType& filter : filterTypes) {
        // Fresh lists in every round keep the entries of one filter type out of the comparison of
        // the next. The first type that differs ends the check, so the error names that one only.
        BackupContent fullList, currentList;
        if (fullConf->getRawFilters(filter.type, fullList, nullptr, true, true, false) != 0 ||
            currentConf->getRawFilters(filter.type, currentList, nullptr, true, true, false) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627);
        if (!CheckContentChange(currentList, fullList)) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "%s", filter.changed);
    }
    return CZuError::Success();
}

namespace {
const int kPropertyNotSet = 524289; // 0x80001
// Stored in the property instead of a job id. While it is there, ShouldForceFullScan answers false
// and leaves the property alone.
const char kIgnore[] = "Ignore";

// The subclient of an application id that the server knows; null otherwise.
Subclient* KnownSubclient(ApplicationId& applicationId)
{
    // The id is resolved against the server before the subclient is asked for, so an id the server
    // rejects ends here as null.
    if (applicationId.getApplicationId(nullptr) != 0) return nullptr;
    return applicationId.getSubclient(nullptr);
}

// A write that fails leaves the old value in place: the next job reads that
// one, so the failure is said where it happened.
void WriteForceFullScan(Subclient& subclient, const std::string& value)
{
    const int result = subclient.setForceFullScanInfo(value, nullptr);
    if (result != 0)
        KXLOG(-1, "Couldn't set the subclient property to force full scan to [%s], error[%d]", value.c_str(), result);
}
} // namespace

// Forces a full scan until the reference job is shown to have recorded itself in the subclient
// property. Level 1 job 500 stores "1|500" and scans fully; a later job with reference 500 finds
// its flagged record, stores "Ignore" and need not scan fully. If the property holds a bare "500"
// instead, the later job scans fully only at level 1. With no record, or the record of another
// job, the scan is forced and the current job is recorded.
CZuError CJobInfoIndexNasFs::ShouldForceFullScan(uint64_t plexonId, uint64_t appId, KXBkpLevel level, uint64_t jobId,
                                                 uint64_t referenceJobId, bool& forceFullScan)
{
    // Set before the first return, so that a caller sees false on every error path.
    forceFullScan = false;
    if (plexonId == 0 || appId == 0) return FXErrorUtil::ErrorWin32(FXLOC, 160, "Invalid input parameters");
    ApplicationId applicationId(ApplicationIdText(plexonId, appId).c_str());
    Subclient* subclient = KnownSubclient(applicationId);
    if (subclient == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 774);

    std::string property;
    const int readResult = subclient->getForceFullScanInfo(property, nullptr);
    // A property that was never set is the normal start and not an error. It is carried on as
    // empty text, which leads to a forced full scan below.
    if (readResult == kPropertyNotSet) {
        KXLOG(0, "Subclient property to force full scan is not set");
        property.clear();
    } else if (readResult != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 232, "Get Subclient property returned error[%d]", readResult);
    }

    // The record this job leaves for the next one: job 501 stores "1|501" at level 1 and "501" at
    // any other level.
    const std::string newValue =
        (level == 1 ? std::string("1|") : std::string()) + std::to_string(static_cast<unsigned long long>(jobId));
    if (!property.empty()) KXLOG(2, "Subclient property to force full scan returned [%s]", property.c_str());
    // Returns before anything is written, so the marker survives this job and the ones after it
    // that come this way.
    if (property == kIgnore) {
        KXLOG(2, "Ignore force full scan validation for this subclient");
        return CZuError::Success();
    }

    // The defaults are to scan fully and to record this job. Only a record that names the
    // reference job can change either of them.
    bool runFull = true;
    std::string written = newValue;
    if (!property.empty()) {
        // "<flag>|<job id>" or a bare job id; strtoul reads as far as digits go.
        uint64_t recorded = 0;
        bool fullFlag = false;
        // For "1|500" the bar is at index 1: the digits after it give the job 500 and those before
        // it a flag that is not 0.
        const size_t bar = property.find('|');
        if (bar == std::string::npos) {
            recorded = strtoul(property.c_str(), nullptr, 10);
        } else {
            recorded = strtoul(property.c_str() + bar + 1, nullptr, 10);
            fullFlag = strtoul(property.substr(0, bar).c_str(), nullptr, 10) != 0;
        }
        // Text without digits reads as 0. The test against 0 keeps such a record from matching a
        // reference job id of 0.
        if (recorded != 0 && recorded == referenceJobId) {
            if (fullFlag) {
                // A flagged record of the reference job settles the matter: the marker replaces
                // the job id, and later calls stop at the test for it above.
                written = kIgnore;
                runFull = false;
            } else {
                // A bare job id proves only that the reference job was recorded, not that it ran
                // at level 1. Here written keeps its default, so the current job takes over the
                // record.
                runFull = level == 1;
            }
        }
    }
    WriteForceFullScan(*subclient, written);
    if (runFull)
        KXLOG(0, "Subclient property to force full scan is now set to [%s], run a full scan", written.c_str());
    else
        KXLOG(0, "Subclient property to force full scan is now set to [%s], do not force full scan", written.c_str());
    forceFullScan = runFull;
    return CZuError::Success();
}

// Stores the marker whatever the property held before, so that ShouldForceFullScan answers false
// from the next call on.
CZuError CJobInfoIndexNasFs::DontForceFullScan(uint64_t plexonId, uint64_t appId)
{
    if (plexonId == 0 || appId == 0) return FXErrorUtil::ErrorWin32(FXLOC, 160, "Invalid input parameters");
    ApplicationId applicationId(ApplicationIdText(plexonId, appId).c_str());
    Subclient* subclient = KnownSubclient(applicationId);
    if (subclient == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 774);
    WriteForceFullScan(*subclient, kIgnore);
    KXLOG(0, "Subclient property to force full scan is now set to [%s], do not force full scan", kIgnore);
    return CZuError::Success();
}

// ---- Index carry-forward ----

CZuError CJobInfoIndexNasFs::IndexCopyV2(uint64_t streamJobId)
{
    // Copies the index entries of the volumes that carry prune flags by sending one command over a
    // connection of its own. The order is fixed: initialize the connection, announce the archive
    // file with its creation time, send the command, then end with backupDone.
    if (!m_pPrivate || !m_pVolSnapInfo) return FXErrorUtil::ErrorWin32(FXLOC, 87);

    ArchiveFileId_t afile;
    afile.plexonId = static_cast<uint32_t>(m_pPrivate->m_plexonId);
    afile.aGroupNumber = 0;
    afile.aFileNumber = 0;
    CNMessageList children;
    for (auto volume = m_pVolSnapInfo->volumeListBegin(); volume != m_pVolSnapInfo->volumeListEnd(); ++volume) {
        if (volume->getPruneFlags() == 0) continue;
        Indexing::IdxCommandCopyChildren child;
        child.setstring(Indexing::IdxCommandCopyChildren::FIELD_PATH, volume->getSourcePath());
        child.setint64(Indexing::IdxCommandCopyChildren::FIELD_AFILE_ID, static_cast<long long>(volume->getArchFileId()));
        children.push_back(child);
        // Overwritten in each round, so the archive file announced to the service is that of the
        // last marked volume, while the command lists the files of all marked volumes.
        afile.aFileNumber = static_cast<uint32_t>(volume->getArchFileId());
    }
    // With no marked volume there is nothing to copy, and the call succeeds without opening a
    // connection.
    if (children.empty()) return CZuError::Success();

    Indexing::IdxCommandCopyRequest copyRequest;
    copyRequest.setlistobject(Indexing::IdxCommandCopyRequest::FIELD_CHILDREN, children);
    copyRequest.setint(Indexing::IdxCommandCopyRequest::FIELD_OPTION_7, 0);
    copyRequest.setint(Indexing::IdxCommandCopyRequest::FIELD_OPTION_8, 1);
    Indexing::IdxCommand command;
    command.setint(Indexing::IdxCommand::FIELD_COMMAND_TYPE, 6);
    command.setobject(Indexing::IdxCommand::FIELD_COPY_REQUEST, copyRequest);

    std::string clientName, hostName;
    int port = 0, hostFlags = 0;
    // Only the host name is used afterwards; the other three outputs are there because the call
    // needs them.
    DemangleHostName(m_sConnectionHost, clientName, hostName, port, hostFlags);
    IndexingConnection connection;
    if (connection.initialize(m_pPrivate->m_plexonId, m_pPrivate->m_appId, m_nConnectionId, m_pPrivate->m_backupLevel,
                              m_sConnectionName.c_str(), m_sConnectionHost.c_str(), hostName.c_str(), 0x1) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "IndexingConnection::initialize failed");
    // A stream job id of 0 means that the caller has none, and the connection keeps what
    // initialize gave it.
    if (streamJobId != 0) connection.setStreamJobId(streamJobId);

    std::string text;
    // The text is for the log only, so a failed serialization costs the log line its content and
    // not the command, which is sent as an object below.
    if (command.serialize(text, false) != eCNMsgSuccess) text.clear();
    KXLOG(1, "Index copy command is: %s", text.c_str());

    uint64_t creationTime = 0;
    // The map is keyed by archive file id. An archive file that is already collected gives its
    // creation time without another question to the archive manager.
    auto known = m_pPrivate->m_archFiles.find(static_cast<int>(afile.aFileNumber));
    if (known != m_pPrivate->m_archFiles.end()) {
        creationTime = known->second.m_afileInfo.creationTime;
    } else {
        GetAfileInfoArgsCC_t args;
        args.afileId = afile.aFileNumber;
        args.reserved = 0;
        args.plexonId = m_pPrivate->m_plexonId;
        GetAfileInfoRetCC_t record;
        ArMgrClientAPI archiveManager;
        if (archiveManager.getAfileInfo(&args, &record) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "getAfileInfo failed for archive [%u]", afile.aFileNumber);
        creationTime = record.creationTime;
    }
    // The creation time goes out with the archive file, and 0 counts as unknown from either
    // source, so the call stops before anything is announced.
    if (creationTime == 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Couldn't get arch file creation time for archive[%u]",
                                       afile.aFileNumber);
    if (connection.sendAfileInfo(&afile, true, creationTime, 0) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to sent aFile info");
    const int commandResult = connection.sendIndexingV2Command(&command);
    // The service ends the copy whatever the command answered.
    (void)connection.backupDone(1);
    if (commandResult != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "IndexingV2 command unknown error[%d]", commandResult);
    return CZuError::Success();
}

// Carries items forward by means of a browse request of type 11 instead of an index command. The
// marked volumes are grouped by component, wrapped in nested option messages and sent, and every
// response is then checked. Each inner message is filled before it is put into its holder, so keep
// that order when adding a field.
CZuError CJobInfoIndexNasFs::IndexCopyV2TimeRange(uint64_t firstArgument, uint64_t toTime)
{
    if (!m_pPrivate || !m_pVolSnapInfo) return FXErrorUtil::ErrorWin32(FXLOC, 87);

    // Marked volumes by component GUID; the map keeps the GUIDs ascending.
    std::map<std::string, CNMessageList> byComponent;
    for (auto volume = m_pVolSnapInfo->volumeListBegin(); volume != m_pVolSnapInfo->volumeListEnd(); ++volume) {
        if (volume->getPruneFlags() == 0) continue;
        databrowse::PathToAfileMap entry;
        entry.setstring(databrowse::PathToAfileMap::FIELD_PATH, volume->getSourcePath());
        entry.setint64(databrowse::PathToAfileMap::FIELD_AFILE_ID, static_cast<uint32_t>(volume->getArchFileId()));
        entry.setint64(databrowse::PathToAfileMap::FIELD_GROUP_ID, volume->getGroupId());
        entry.setint(databrowse::PathToAfileMap::FIELD_OPTION_7, 2);
        entry.setint64(databrowse::PathToAfileMap::FIELD_CREATION_TIME, volume->getCreationTime());
        std::string guid;
        // The GUID is derived from the source path alone, so volumes with the same source path end
        // up in the same group.
        GetObjectGuid(volume->getSourcePath(), false, '/', &guid);
        // The first volume of a component creates its list; later ones are appended in the order
        // of the snapshot's volume list.
        byComponent[guid].push_back(entry);
    }
    CNMessageList maps;
    for (const auto& component : byComponent) {
        databrowse::ViewIdComponentIdToAfileMap map;
        map.setstring(databrowse::ViewIdComponentIdToAfileMap::FIELD_VIEW_ID, "default");
        map.setstring(databrowse::ViewIdComponentIdToAfileMap::FIELD_COMPONENT_ID, component.first);
        map.setlistobject(databrowse::ViewIdComponentIdToAfileMap::FIELD_PATHS, component.second);
        maps.push_back(map);
    }
    databrowse::BrowseAdvConfigGenerateIdxLogs indexLogs;
    indexLogs.setlistobject(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_MAPS, maps);
    indexLogs.setint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_2, static_cast<long long>(firstArgument));
    indexLogs.setint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_PLEXON_ID,
                       static_cast<uint32_t>(m_pPrivate->m_plexonId));
    indexLogs.setint64(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_BACKUP_LEVEL, m_pPrivate->m_backupLevel);
    indexLogs.setint(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_5, 1);
    indexLogs.setint(databrowse::BrowseAdvConfigGenerateIdxLogs::FIELD_OPTION_6, 1);
    databrowse::BrowseAdvConfigEntry holder;
    holder.setobject(databrowse::BrowseAdvConfigEntry::FIELD_GENERATE_IDX_LOGS, indexLogs);
    databrowse::BrowseAdvancedConfig config;
    config.setobject(databrowse::BrowseAdvancedConfig::FIELD_INDEX_LOGS, holder);
    config.setint(databrowse::BrowseAdvancedConfig::FIELD_OPTION_14, 2);
    databrowse::BrowseAdvancedOptions advanced;
    advanced.setobject(databrowse::BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG, config);
    advanced.setint(databrowse::BrowseAdvancedOptions::FIELD_OPTION_7, 1);

    databrowse::BrowseRequest request;
    request.setint(databrowse::BrowseRequest::FIELD_REQUEST_TYPE, 11);
    KxEntities::GenericEntity entity;
    entity.setint(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, static_cast<int32_t>(m_pPrivate->m_appId));
    request.setobject(databrowse::BrowseRequest::FIELD_ENTITY, entity);
    databrowse::BrowsePath path;
    path.setstring(databrowse::BrowsePath::FIELD_PATH, "*");
    // The paths field takes a list, so the single wildcard path is wrapped in a list of one.
    request.setlistobject(databrowse::BrowseRequest::FIELD_PATHS, CNMessageList(1, path));
    databrowse::BrowseTimeRange timeRange;
    // The range travels in a signed 32-bit field: a later time wraps.
    timeRange.setint(databrowse::BrowseTimeRange::FIELD_TO_TIME, static_cast<int32_t>(toTime));
    request.setobject(databrowse::BrowseRequest::FIELD_TIME_RANGE, timeRange);
    request.setobject(databrowse::BrowseRequest::FIELD_OPTIONS, CJobInfoIndexLiveBrowsePrivate::NasBrowseOptions());
    request.setobject(databrowse::BrowseRequest::FIELD_ADVANCED_OPTIONS, advanced);

    IdxBrowseClient client;
    // Only the failure flag tells; the result is the flag's cause.
    (void)client.Initialize(request, nullptr, 2000, nullptr, nullptr);
    if (client.isInitFailed()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to initialize IdxBrowseClient");
    databrowse::BrowseResponseList responses;
    if (client.Browse(nullptr, &responses) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to browse IdxBrowseClient");
    KXLOG(0, "Sent browse request for copy index fromTime[0] to toTime[%llu]", static_cast<unsigned long long>(toTime));

    const CNMessageList* list = responses.getlistobject(databrowse::BrowseResponseList::FIELD_RESPONSES);
    // An answer without a response list has nothing to object to and counts as success.
    if (list != nullptr) {
        for (const CNMessageBase& response : *list) {
            const uint32_t level =
                static_cast<uint32_t>(response.getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL));
            std::string text;
            if (response.serialize(text, false) != eCNMsgSuccess) text.clear();
            KXLOG(2, "Browse response [%d] serialize string [%s]", static_cast<int>(level), text.c_str());
            // One response that is incomplete, or that has this field set, fails the whole call,
            // even if the responses before it were fine.
            if (level == databrowse::BrowseResponse::LEVEL_INCOMPLETE ||
                response.isSet(databrowse::BrowseResponse::FIELD_POSITION_5))
                return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Some indices might be missing on index cache");
            const CNMessageList* errors = response.getlistobject(databrowse::BrowseResponse::FIELD_ERRORS);
            // The error level alone does not fail the call; the response must also list at least
            // one error.
            if (level == databrowse::BrowseResponse::LEVEL_ERROR && errors != nullptr && !errors->empty())
                return FXErrorUtil::ErrorWin32(FXLOC, 1627, "FIND request failed at Spoolhost");
        }
    }
    KXLOG(0, "Successfully carried forward items from previous cycle");
    // Reached only after every response has passed, so a failed carry-forward does not leave the
    // option on the job. If setting the option fails, this call fails too, although the browse has
    // already been answered.
    CZuError e = AddJMMiscIndexCarryForwardOption(m_pPrivate->m_plexonId);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CJobInfoIndexNasFs::AddJMMiscIndexCarryForwardOption(uint64_t plexonId)
{
    const int kCarryForwardOption = 41;
    App_MiscOptions options;
    EvEvent event;
    // The job id comes from the event object and not from the private state, which has no field
    // for it.
    const long long jobId = event.getJobId();
    if (options.setMiscOption(jobId, kCarryForwardOption, 0, 1, nullptr, static_cast<uint32_t>(plexonId), nullptr) != 0) {
        KXLOG(-1, "Couldn't set misc option JM_INDEXV2_CARRYFORWARD for job [%lld]", jobId);
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Couldn't set misc option JM_INDEXV2_CARRYFORWARD for job [%lld]", jobId);
    }
    return CZuError::Success();
}

// ---- Array credentials and the SnapDiff limit ----

namespace {
// Includes the terminator, so at most 2047 characters of a password can be handed out.
const size_t kPasswordBufferSize = 2048;
// A bit of the array's host flags. When it is set, the partner is looked up even without
// tunneling, and under the array's own control host id.
const unsigned int kMetroClusterFlag = 4;
// Passed to getControlHostInfo to get, from a vserver's control host id, the entry of the cluster
// it belongs to.
const int kClusterOfVserver = 0x10000;

// A password's plain text lives only here and in the caller's output: the
// buffer is bounded and wiped on every way out, so no copy stays in memory
// the library gave back.
class CPasswordBuffer {
public:
    // The member array has no initial value of its own. Wiping it here means that TakeInto gives
    // an empty text even if no decryption took place.
    CPasswordBuffer() { Wipe(); }
    ~CPasswordBuffer() { Wipe(); }
    CPasswordBuffer(const CPasswordBuffer&) = delete;
    CPasswordBuffer& operator=(const CPasswordBuffer&) = delete;

    // Decrypts into the buffer; false with the decryption's error number.
    bool Decrypt(const std::string& encrypted, unsigned long& error)
    {
        // Clears what an earlier call left, so that a shorter password cannot be followed by the
        // tail of a longer one.
        Wipe();
        unsigned long size = kPasswordBufferSize;
        KXPassword cipher;
        // Here 0 means failure, unlike the many calls in this code where 0 is success.
        if (cipher.decrypt(encrypted.c_str(), m_buffer, &size) == 0) {
            error = cipher.getLastError();
            // Whatever the cipher left behind is no password.
            Wipe();
            return false;
        }
        // Never trust the cipher to have ended the text inside the buffer.
        m_buffer[kPasswordBufferSize - 1] = '\0';
        return true;
    }
    // Moves the text out and wipes the buffer.
    void TakeInto(std::string& password)
    {
        // The length is bounded by the buffer, and a wiped buffer yields an empty password.
        password.assign(m_buffer, strnlen(m_buffer, kPasswordBufferSize));
        Wipe();
    }

private:
    void Wipe()
    {
        // volatile, so that the compiler keeps the stores of a buffer that
        // is not read again.
        volatile char* p = m_buffer;
        for (size_t i = 0; i < kPasswordBufferSize; ++i) p[i] = 0;
    }

    char m_buffer[kPasswordBufferSize];
};

// Overwrites a text's characters before it is emptied.
void WipeText(std::string& text)
{
    // An empty text has no character to point at; the pointer is then null and the loop does not
    // run.
    volatile char* p = text.empty() ? nullptr : &text[0];
    // Must come before clear, which sets the size to 0 and would leave the loop nothing to
    // overwrite.
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}
} // namespace

// Finds an array's login by its name and decrypts the password; with tunneling the cluster's login
// replaces that of the array. arrayName is input and output: without tunneling it comes back as
// the stored array id. False means no usable password, though login, address and control host id
// may already be filled. Partner data is optional: when it cannot be found or decrypted the result
// is still true.
bool CJobInfoIndexNasFs::GetArrayCredentials(std::string& arrayName, std::string& clusterInterface,
                                             std::string& hostAddress, std::string& login, std::string& password,
                                             int& controlHostId, std::string& partnerFileServer,
                                             std::string& partnerLogin, std::string& partnerPassword)
{
    KXPI_Base platform;
    const char* focus = KXPI_Focus::getFocus();
    (void)platform.setFocus(focus != nullptr ? focus : "");
    const unsigned int platformType = platform.getPlatformType();
    // The lowest bit wins: type 3 gives 1, type 2 gives 2, and a type with neither bit, such as 4,
    // gives 4.
    const int flavour = (platformType & 1) != 0 ? 1 : (platformType & 2) != 0 ? 2 : 4;

    // The text outputs are emptied before the first return, so that a failed call cannot leave the
    // login of an earlier array in them. controlHostId keeps the caller's value until an entry is
    // found.
    clusterInterface.clear();
    hostAddress.clear();
    WipeText(login);
    WipeText(password);
    partnerFileServer.clear();
    WipeText(partnerLogin);
    WipeText(partnerPassword);

    if (arrayName.empty()) {
        KXLOG(-1, "Invalid parameters. Array name is empty.");
        return false;
    }

    KXMMSnapAPI service(flavour);
    SMControlHostInfo entry;
    entry.reset();
    // A call that succeeds but yields control host id 0 has found no entry and is treated as a
    // failure.
    if (!service.getControlHostInfoByArrayId(arrayName, entry) || entry.getControlHostId() == 0) {
        int code = 0;
        std::string text;
        service.getErrCodeAndString(code, text);
        KXLOG(-1, "Unable to get NAS client host info (login, password). Spoolkeeper returned error [%d:%s].", code,
              text.c_str());
        return false;
    }
    login = entry.getSMHostUserName();
    std::string encrypted = entry.getSMHostPassword();
    controlHostId = entry.getControlHostId();
    hostAddress = entry.getSMHostIP();
    // Flags and array id are copied out now because entry is reset and reused for the cluster and
    // the partner. The flag tests further down therefore refer to the array that was asked for.
    const unsigned int arrayFlags = entry.getSMHostFlags();
    const std::string arrayId = entry.getSMArrayId();

    bool tunneling = false;
    int tunnelingValue = 0;
    // A result other than 0 means that the setting was read. Without it tunneling stays off, and a
    // value must be above 0 to turn it on.
    if (service.getArrayConfigValueInt(controlHostId, "SMCONFIG_NAME_USE_TUNNELING", tunnelingValue) != 0) {
        tunneling = tunnelingValue > 0;
        KXLOG(0, "Tunneling option for array:[%s], control host id[%d] is [%s]", arrayName.c_str(), controlHostId,
              tunneling ? "SET" : "NOT SET");
    }

    int clusterId = 0;
    if (!tunneling) {
        KXLOG(0, "File server name[%s], Login[%s]", arrayName.c_str(), login.c_str());
        arrayName = arrayId;
    } else {
        KXLOG(0, "Getting cluster credentials for vserver[%s]", hostAddress.c_str());
        // The login of the vserver is dropped in favour of the cluster's. controlHostId is not
        // changed in this branch and still names the vserver when the call returns.
        WipeText(login);
        WipeText(encrypted);
        entry.reset();
        // The reset cleared the id, which is the key of the next lookup, so it has to be put back
        // first.
        entry.setControlHostId(controlHostId);
        if (!service.getControlHostInfo(kClusterOfVserver, entry) || entry.getControlHostId() == 0) {
            int code = 0;
            std::string text;
            service.getErrCodeAndString(code, text);
            KXLOG(-1, "Unable to get NAS client host info (login, password). Spoolkeeper returned error [%d:%s]", code,
                  text.c_str());
            return false;
        }
        clusterInterface = entry.getSMArrayId();
        login = entry.getSMHostUserName();
        encrypted = entry.getSMHostPassword();
        clusterId = entry.getControlHostId();
        KXLOG(0, "vserver name[%s], cluster interface[%s], vserver interface[%s], Login[%s]", hostAddress.c_str(),
              clusterInterface.c_str(), arrayName.c_str(), login.c_str());
    }

    {
        // The inner scope ends the life of the plain text buffer as soon as the password has been
        // handed over.
        CPasswordBuffer buffer;
        unsigned long error = 0;
        const bool decrypted = buffer.Decrypt(encrypted, error);
        // Wiped before the result is looked at, so that the stored text is gone on the failure
        // path too.
        WipeText(encrypted);
        if (!decrypted) {
            // Neither the stored nor any decrypted text is logged, and the
            // stored text is not handed out where a password is expected.
            KXLOG(0, "Unable to decrypt the stored password of the array management entry. Error [%lu].", error);
            return false;
        }
        buffer.TakeInto(password);
    }

    if (tunneling || (arrayFlags & kMetroClusterFlag) != 0) {
        // Chooses whose setting names the partner. For a vserver with id 12 in a cluster with id
        // 30, the flag leads to 12, and tunneling without the flag leads to 30. clusterId is still
        // 0 without tunneling, but then only the flag leads here.
        const int askedHost = (arrayFlags & kMetroClusterFlag) != 0 ? controlHostId : clusterId;
        std::string partnerName;
        if (service.getArrayConfigValueStr(askedHost, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", partnerName) != 0) {
            entry.reset();
            // An empty partner name or a failed lookup leaves the three partner outputs empty, as
            // they were cleared at the start.
            if (!partnerName.empty() && service.getControlHostInfoByArrayId(partnerName, entry)) {
                partnerFileServer = entry.getSMArrayId();
                partnerLogin = entry.getSMHostUserName();
                std::string partnerEncrypted = entry.getSMHostPassword();
                KXLOG(0, "Partner File server[%s], Partner Login[%s]", partnerFileServer.c_str(), partnerLogin.c_str());
                CPasswordBuffer buffer;
                unsigned long error = 0;
                if (!buffer.Decrypt(partnerEncrypted, error))
                    KXLOG(0, "Unable to decrypt encrypted password for array management entry[%s]. Error [%lu].",
                          partnerFileServer.c_str(), error);
                WipeText(partnerEncrypted);
                // A decryption that wrote nothing leaves the partner password empty.
                buffer.TakeInto(partnerPassword);
            }
        }
    }
    // The entry's encrypted password goes with it.
    entry.reset();
    return true;
}

// clientId is input and output: when the client cannot give its id, the caller's value comes back
// with a success. A caller therefore sets it to 0 first and reads 0 as unknown.
CZuError CJobInfoIndexNasFs::GetClientId(unsigned long& clientId, const unsigned long& plexonId, const unsigned long& appId)
{
    ApplicationId applicationId(ApplicationIdText(plexonId, appId).c_str());
    if (applicationId.getApplicationId(nullptr) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    KXClient* client = applicationId.getClient(nullptr);
    if (client == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 1627);
    // getClientId writes 64 bits, while unsigned long has only 32 on some platforms, so a variable
    // of the full width takes the result.
    uint64_t id = clientId;
    // A client the server cannot name leaves the id as it was.
    (void)client->getClientId(&id, nullptr);
    clientId = static_cast<unsigned long>(id);
    KXLOG(3, "ClientId [%lu].", clientId);
    return CZuError::Success();
}

// Applies the sources from strongest to weakest: the client's additional setting, the local
// setting for application type 13, the default for ONTAP 9.2 or later, and otherwise the caller's
// own value. With ONTAP 9.2, a client setting of 8000 gives 8000. A setting of 20000 is out of
// range and ignored, so a local 2048 would count for type 13, and 4096 for other types.
CZuError CJobInfoIndexNasFs::DetermineSnapDiffMax(const bool& ontap92OrLater, const KXAppType& appType,
                                                  const unsigned long& plexonId, const unsigned long& appId,
                                                  int& snapDiffMax)
{
    const int kOntap92Default = 4096;
    const int kAdditionalSettingMax = 16276;
    const unsigned int kLocalSettingMax = 4096;
    const KXAppType kNasAppType = 13;

    if (ontap92OrLater) {
        // Written first, so that it remains when no setting applies. It also stays in place when
        // the client id lookup below fails and the call returns an error.
        snapDiffMax = kOntap92Default;
        KXLOG(3, "SnapDiff maximum diffs per iteration defaulted to [%d] for ONTAP version 9.2 or later.",
              kOntap92Default);
    }
    unsigned long clientId = 0;
    CZuError e = GetClientId(clientId, plexonId, appId);
    if (e.IsError()) return e.Push(FXLOC);

    // An id of 0 means that the client could not be named, so its setting is not asked for and the
    // local one may still apply.
    if (clientId != 0) {
        AdvancedSettingsHelper settings;
        int value = 0;
        // The client id travels as a 32-bit int.
        if (settings.get(static_cast<int>(clientId), 3, "NAS_SnapDiffMax", "NexwardDB.Client", value, nullptr) == 0 &&
            value >= 1 && value <= kAdditionalSettingMax) {
            snapDiffMax = value;
            KXLOG(3, "SnapDiff maximum diffs per iteration set to [%d] via additional setting [%s]", value,
                  "NAS_SnapDiffMax");
            return CZuError::Success();
        }
    }
    if (appType == kNasAppType) {
        unsigned int value = 0;
        // getNumber reports a value it found with a result other than 0, whereas the settings
        // lookup above does so with 0. A value outside 1 to 4096 is ignored and not cut down to
        // the limit.
        if (KXPlatformInfo::getNumber("NAS", "SnapDiffMax", &value) != 0 && value >= 1 && value <= kLocalSettingMax) {
            snapDiffMax = static_cast<int>(value);
            KXLOG(3, "SnapDiff maximum diffs per iteration set to [%d] via additional setting [%s].",
                  static_cast<int>(value), "SnapDiffMax");
        }
    }
    return CZuError::Success();
}
