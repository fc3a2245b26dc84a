// The job-info publisher of NAS file-system snapshots: it publishes the job as
// the file-system publisher does, plus, for each archive file, the NAS
// snapshot record (base snapshot, current snapshot, path inside the snapshot)
// with the one path object that stands for the backed-up path; and it reads
// the reference snapshots of earlier backups back. The same object serves the
// NAS backup process with the array's logins, the SnapDiff limit, the
// full-scan decision and the carry-forward of the previous cycle's index.
//
// Same use and threading as CJobInfoIndexLiveBrowse: one job, the caller's
// thread, no lock. The virtual operations' slot order is part of the
// exported interface.
#pragma once

#include "appmanager/ApplicationId.h"
#include "indexbrowse/JobInfoIndexLiveBrowseFileSystem.h"
#include "messages/NasMessages.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

// What the caller keeps per backup path for its base-snapshot checks; the
// library does not look inside.
struct sNasFsBkpPathInfo {
    std::string m_baseSnapshot;
    std::string m_currentSnapshot;
    bool m_present = false;
};

class CJobInfoIndexNasFs : public CJobInfoIndexLiveBrowseFileSystem {
public:
    CJobInfoIndexNasFs();
    CJobInfoIndexNasFs(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths, uint64_t connectionId,
                       const std::string& connectionName, const std::string& connectionHost);
    ~CJobInfoIndexNasFs() override;

    // The publication without the NAS snapshot data stays callable.
    using CJobInfoIndexLiveBrowse::SendBackupInfo;

    // Replaced: with a matching mount and backup path, the NAS snapshot
    // record of the first archive entry (in archive-file order) whose backup
    // path is this one, sent before the file-system metadata.
    CZuError SendAdditionalMetadata(const std::string& mountPath, const std::string& backupPath,
                                    const bool& isMountPath, const CArchInfo& archInfo) override;
    // Replaced: a backup path below its mount path gets its own path object,
    // which carries the NAS snapshot record; one equal to it gets nothing.
    CZuError SendBackupPathInfo(const std::string& mountPath, const std::string& backupPath,
                                const std::string& logicalPath, const bool& isMountPath,
                                const CArchInfo& archInfo) override;

    // New virtual operations, in slot order.
    // The NAS publication: the snapshot texts of every backup path record
    // (from the references of the previous job), then the base publication.
    virtual CZuError SendBackupInfo(uint64_t previousJobId);
    // The reference snapshots of the previous backups of the snapshot's
    // volumes / of the listed volume paths; isFirst when the subclient has
    // none yet.
    virtual CZuError GetBackupInfo(uint64_t previousJobId, NAS::Backup_ReferenceTimesList& referenceTimes,
                                   bool& isFirst);
    virtual CZuError GetBackupInfo(std::list<std::string>& paths, uint64_t previousJobId,
                                   NAS::Backup_ReferenceTimesList& referenceTimes, bool& isFirst);
    // Success; the caller's map and result stay as given.
    virtual CZuError VerifyPresenseOfBaseSnaps(std::map<std::string, sNasFsBkpPathInfo>& paths, bool& result);
    virtual CZuError VerifyPresenseOfBaseSnapsHuawei(std::map<std::string, sNasFsBkpPathInfo>& paths, bool& result);
    // Success when the no-directories list and the four raw filter lists are
    // the same for the current job as for the previous full snapshot backup
    // (not above boundingJobId when that is not 0); 1627 naming the first
    // list that changed, or when the check cannot be made.
    virtual CZuError VerifyFilterChangeWRTPrevFull(uint64_t currentJobId, uint64_t boundingJobId);
    // The previous cycle's items of the marked volumes copied into the job's
    // index by an index command over a connection of its own.
    virtual CZuError IndexCopyV2(uint64_t streamJobId);
    // The same by a copy-index browse of the time range 0 to toTime; marks
    // the job JM_INDEXV2_CARRYFORWARD when every response is clean.
    virtual CZuError IndexCopyV2TimeRange(uint64_t firstArgument, uint64_t toTime);

    // Success when the paths name the same place (a trailing "/" aside,
    // case-sensitive); 13 "Not equal paths" otherwise.
    CZuError IsMatchingPaths(const std::string& first, const std::string& second);

    // The login of the array's file server (or, for a vserver reached
    // through its cluster, of the cluster) and of its MetroCluster partner,
    // with decrypted passwords. True when the login and password were found
    // and decrypted. The passwords are never logged.
    bool GetArrayCredentials(std::string& arrayName, std::string& clusterInterface, std::string& hostAddress,
                             std::string& login, std::string& password, int& controlHostId,
                             std::string& partnerFileServer, std::string& partnerLogin, std::string& partnerPassword);
    // The largest number of differences of one SnapDiff iteration: the
    // central server's additional setting "NAS_SnapDiffMax" (1..16276), else
    // for application type 13 the local setting NAS/SnapDiffMax (1..4096),
    // else 4096 for ONTAP 9.2 or later, else the caller's value.
    CZuError DetermineSnapDiffMax(const bool& ontap92OrLater, const KXAppType& appType, const unsigned long& plexonId,
                                  const unsigned long& appId, int& snapDiffMax);
    CZuError GetClientId(unsigned long& clientId, const unsigned long& plexonId, const unsigned long& appId);

    // The subclient's force-full-scan property: records the job ("1|<id>"
    // for a full, "<id>" otherwise) and tells whether it must scan in full:
    // always, unless the property records the reference job; then a full
    // recorded there turns the check off ("Ignore", no full scan), another
    // job makes only a full scan in full. "Ignore" is kept as it is.
    CZuError ShouldForceFullScan(uint64_t plexonId, uint64_t appId, KXBkpLevel level, uint64_t jobId,
                                 uint64_t referenceJobId, bool& forceFullScan);
    // Turns the check off for the subclient ("Ignore").
    CZuError DontForceFullScan(uint64_t plexonId, uint64_t appId);

    // Marks the running job with the option JM_INDEXV2_CARRYFORWARD.
    CZuError AddJMMiscIndexCarryForwardOption(uint64_t plexonId);

    // The value of key in a braced list of unquoted key:value pairs
    // ("{ArrayName:a1,Snapshot:s1}"): the text after "{key:" (or ",key:") up
    // to the next "," (or, with none, the next "}"), unchanged: no trimming,
    // no unquoting. False, with value untouched, when the key or an end is
    // not found; the colon must follow the key directly.
    static bool GetJsonVal(std::string text, std::string key, std::string& value);
};
