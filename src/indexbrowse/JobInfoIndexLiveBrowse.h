// The job-info publisher of a snapshot backup: after the backup it tells the
// indexing service which archive files the job wrote, which mount and backup
// paths each holds with their object and version GUIDs, and one file header
// per mount path, so that the backup can be browsed through the index.
//
// The caller constructs the object for one job, sets the job's settings and
// calls SendBackupInfo; everything runs on the caller's thread, and the object
// takes no lock. The backup path array is borrowed: the caller keeps it alive
// while the object is used. The per-path steps are virtual and refined by the
// derived publishers; their slot order is part of the exported interface.
#pragma once

#include "filters/BackupPathInfo.h"
#include "foundation/ZuError.h"
#include "index/IndexingConnection.h"
#include "index/SMVolSnapInfo.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CArchInfo;
class CJobInfoIndexLiveBrowsePrivate;
typedef boost::shared_ptr<CJobInfoIndexLiveBrowsePrivate> CJobInfoIndexLiveBrowsePrivatePtr;
typedef boost::shared_ptr<IndexingConnection> IndexingConnectionPtr;

class CJobInfoIndexLiveBrowse {
public:
    CJobInfoIndexLiveBrowse();
    CJobInfoIndexLiveBrowse(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                            uint64_t connectionId, const std::string& connectionName,
                            const std::string& connectionHost);
    CJobInfoIndexLiveBrowse(const CJobInfoIndexLiveBrowse&) = delete;
    CJobInfoIndexLiveBrowse& operator=(const CJobInfoIndexLiveBrowse&) = delete;

    // The virtual operations, in slot order (the destructor pair first).
    virtual ~CJobInfoIndexLiveBrowse();
    // The whole publication: the snapshot's archive files, each announced
    // once, then the mount and backup paths of each, then backupDone. Stops
    // at the first failure; what was sent stays sent and backupDone is not
    // called.
    virtual CZuError SendBackupInfo();
    // The GUIDs of the backup path within the mount path, as one metadata
    // message.
    virtual CZuError SendPathObjectGUIDs(const std::string& mountPath, const std::string& backupPath,
                                         const std::string& logicalPath);
    // Hook: a derived class adds fields to the message before it is sent.
    virtual CZuError SendAdditionalPathObjectMetadata(IdxMetadata::IdxMetaData& message, const std::string& mountPath,
                                                      const std::string& backupPath, const std::string& logicalPath);
    // Hook: metadata of a mount path of its own kind.
    virtual CZuError SendAdditionalMetadata(const std::string& mountPath, const std::string& backupPath,
                                            const bool& isMountPath, const CArchInfo& archInfo);
    // One file header, numbered in the current archive file's sequence.
    virtual CZuError SendFileInfo(const std::string& path, bool isMountPath, bool isFile);
    // The GUIDs, the additional metadata and the file header of a mount path.
    virtual CZuError SendMountPathInfo(const std::string& mountPath, const std::string& backupPath,
                                       const std::string& logicalPath, const bool& isMountPath,
                                       const CArchInfo& archInfo);
    // Hook: the backup paths of an archive file.
    virtual CZuError SendBackupPathInfo(const std::string& mountPath, const std::string& backupPath,
                                        const std::string& logicalPath, const bool& isMountPath,
                                        const CArchInfo& archInfo);
    // Announces an archive file; its file headers are numbered from then on
    // in its own sequence, which continues where an earlier announcement of
    // the same archive file left it.
    virtual CZuError SendArchFileInfo(ArchiveFileId_t* afile, bool flag, uint64_t number1, uint64_t number2);

    // The job's settings; SendBackupInfo reads them after the archive files
    // are collected, which replaces the first three with the archive files'.
    void SetPlexonId(unsigned long plexonId);
    void SetAppId(unsigned long appId);
    void SetBackupLevel(KXBkpLevel backupLevel);
    void SetSkipCatalog(bool skipCatalog);
    void SetLiveBrowse(bool liveBrowse);
    void SetJobStartTime(long long jobStartTime);
    void SetUseJobStartTimeForVersionGUID(bool use);

    // A \\server\share volume, or a path in the "UNC-NT_" moniker form, also
    // behind one "/" (both prefixes case-sensitive).
    static bool IsUncPath(const std::string& path);

protected:
    // The sequence that the publishers share: checks the inputs, collects the
    // archive files, makes and initialises a new connection with the flags
    // (with the live-browse bits 0x28), then, per archive file in ascending
    // number, announces it and publishes its paths, and ends with backupDone.
    typedef std::function<CZuError(int afileNumber, const CArchInfo& archInfo)> PathPublisher;
    CZuError Publish(uint64_t flags, const PathPublisher& publishPaths);

    // The three steps of one path: its GUIDs, its additional metadata and its
    // file header, each failure pushed with its own message.
    struct SPathSteps {
        const std::string& guidMountPath;
        const std::string& guidBackupPath;
        const std::string& metadataMountPath;
        const std::string& metadataBackupPath;
        const std::string& headerPath;
        bool headerIsMountPath;
        bool isFile;
        const char* kind;       // "mount path" or "backup path", for the messages
        const char* headerKind; // "mount path file info" or "backup path info"
    };
    CZuError SendPathSteps(const SPathSteps& steps, const std::string& logicalPath, const bool& isMountPath,
                           const CArchInfo& archInfo);

    CJobInfoIndexLiveBrowsePrivatePtr m_pPrivate;
    SMVolSnapInfoPtr m_pVolSnapInfo;
    CBackupPathInfoArray* m_pBackupPaths;
    IndexingConnectionPtr m_pIndexingConnection;
    uint64_t m_nConnectionId;
    std::string m_sConnectionName;
    std::string m_sConnectionHost;
    uint64_t m_nCurrentAfileNumber;
    std::map<uint64_t, uint64_t> m_mapNextFileSequence;
};
