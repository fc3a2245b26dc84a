// The restore side's store of the site replication records of one
// continuous-replication (mirror flow) restore job: which replication ids the
// job serves (from its task options), the records of this client for the
// job's task (fetched from the central server, kept as XML text by
// replication id), the source-to-destination path map of the restore, the
// sync status and sync times of each record, and the retry list of the items
// that the previous sync failed to restore.
//
// Busy answers of the central server (1011, 1012) are tried again at once, at
// most five calls in all, with no pause. A commit sends every record in id
// order and stops at the first record that does not parse: the records before
// it stay sent and m_reinitRequested keeps its value.
//
// Every record operation creates the job's named mutex "KXFSA_Mirrorflow__<job>"
// and releases it at its end without locking it: locking inside the library
// could dead-lock a caller that holds a mutex of the same name around its own
// work, so the mutex excludes nothing here.
//
// Threads: no lock is taken; one object serves one restore job on one thread
// at a time. The message-cache switch around each fetch is process-wide.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

class EvTask;
class CMirrorflowReplicationPrivate;
namespace Dax {
class FileSystemMirrorflowInfo;
}

class CMirrorflowReplication {
public:
    CMirrorflowReplication();
    explicit CMirrorflowReplication(unsigned long long jobId);
    virtual ~CMirrorflowReplication();
    CMirrorflowReplication(const CMirrorflowReplication&) = delete;
    CMirrorflowReplication& operator=(const CMirrorflowReplication&) = delete;

    // Sends every kept record to the central server, in ascending id order.
    virtual CZuError CommitMirrorflowRepMetadataToDB();
    // Replaces the kept records with this client's records of the job's task.
    // Needs the task object that InitMirrorflowRestore makes (1627 before).
    virtual CZuError FetchMirrorflowRepMetadataFromDB();

    // Set-up: the ids, the records and the path map. Success with the object
    // not initialized when the job is no replication restore. While
    // initialized, reinit false returns at once and true repeats the set-up.
    CZuError InitMirrorflowRestore(bool reinit);
    // Appends the job's replication ids (never emptied first) and reads the
    // force-full task option.
    CZuError FetchAllReplicationIDs(std::vector<unsigned long long>& ids);
    // Not initialized, no records; the ids, the path map, the task object,
    // the names and the other flags stay.
    CZuError Reset();

    // Sync times and job ids over the selected records: replicationId 0
    // selects every record, another value the record of that id. A record
    // without a value (or no record) gives 0.
    CZuError GetPreviousSyncTime(long long& time, unsigned long long replicationId);
    CZuError GetCurrentSyncTime(long long& time, unsigned long long replicationId);
    CZuError GetPreviousSyncJobID(long long& jobId, unsigned long long replicationId);
    // Record the time (0: nothing happens) or the status in the selected
    // records, fetched anew first, and commit when one changed.
    CZuError SetCurrentSyncTime(long long time, unsigned long long replicationId);
    CZuError SetMirrorflowRepStatus(int status, unsigned long long replicationId);
    // The file-system part of a record text (its options field). An options
    // text that does not begin with an XML declaration is logged and
    // discarded: success with fs unchanged.
    CZuError GetMirrorflowFSObjFromMirrorflowRepMetadata(const std::string& record,
                                                         Dax::FileSystemMirrorflowInfo& fs);
    // Stores fs into the record's options field; the record text is replaced
    // only on success.
    CZuError CommitMirrorflowFSObjToMirrorflowRepMetadata(std::string& record, Dax::FileSystemMirrorflowInfo& fs);
    CZuError PopulateBasicMirrorflowFSMetadata(unsigned long long replicationId, Dax::FileSystemMirrorflowInfo& fs);
    // Argument checks only: 87 when an id is 0.
    CZuError CheckForPendingFileRenames(unsigned int plexonId, unsigned int subclientId);
    CZuError CheckForPendingFileRenamesBrowse(unsigned int plexonId, unsigned int subclientId);
    CZuError CheckForPendingFileRenamesReg();

    // Fills pathMap (only after every check passed) from the restore task's
    // path lists: each source path and its alternate forms to its destination.
    CZuError QuerySyncSourceDestPathMapping(std::map<std::string, std::string>& pathMap);
    // A copy of the store's map; an empty store map leaves pathMap as it is.
    CZuError GetSyncRestorePathMapping(std::map<std::string, std::string>& pathMap);
    // Appends the ids of the kept records whose source path maps to path.
    // Reads the store as it stands: call InitMirrorflowRestore first.
    CZuError GetReplicationIDsForSourcePaths(const std::string& path, std::vector<unsigned long long>& replicationIds);

    // The destination paths of the items that the previous sync job failed
    // to restore, from its "restore_*" result files. failedItems is emptied
    // only once those files are found; an item whose path holds a ".."
    // component is never listed.
    CZuError QueryPreviouslyFailedItems(unsigned int clientId, std::vector<std::string>& failedItems);

    // For callers and tests that look at the store.
    const std::vector<unsigned long long>& GetReplicationIds() const { return m_replicationIds; }
    const std::map<unsigned long long, std::string>& GetReplicationRecords() const { return m_replicationRecords; }
    bool IsInitialized() const { return m_initialized; }
    unsigned long long GetJobId() const { return m_jobId; }
    bool IsForceFull() const { return m_forceFull; }
    bool IsReinitRequested() const { return m_reinitRequested; }
    bool HasRestoreTask() const { return static_cast<bool>(m_restoreTask); }
    const std::string& GetScheduleName() const { return m_scheduleName; }
    const std::string& GetSourceClientName() const { return m_sourceClientName; }
    const std::string& GetBackupSetName() const { return m_backupSetName; }
    const std::string& GetSubclientName() const { return m_subclientName; }
    long long GetSubclientId() const { return m_subclientId; }

protected:
    std::vector<unsigned long long> m_replicationIds;
    std::map<unsigned long long, std::string> m_replicationRecords;
    bool m_initialized;
    unsigned long long m_jobId;
    std::map<std::string, std::string> m_sourceDestPathMap;
    boost::shared_ptr<CMirrorflowReplicationPrivate> m_private;
    bool m_forceFull;
    bool m_reinitRequested;
    boost::shared_ptr<EvTask> m_restoreTask;
    std::string m_scheduleName;
    std::string m_sourceClientName;
    std::string m_backupSetName;
    std::string m_subclientName;
    long long m_subclientId;

private:
    // The sync-time queries (field 22 or 25).
    CZuError GetSyncTime(int field, long long& time, unsigned long long replicationId);
};
