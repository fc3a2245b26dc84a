// Keeps a subclient's job-results folder in step between the nodes that back
// the subclient up, for one job at a time. Construction reads the state file
// "SCDirState.kxf" in the local folder and decides whether this node holds the
// folder as the reference job left it; Initialize fetches the folder from the
// job-info metadata store (container "SC_DATA") when it does not, unpacking
// the 7z archive in archive mode; Finalize (the destructor's too) records the
// current job in the state file and uploads the items to protect, packed into
// one archive in archive mode.
//
// Used by one thread, its owner's; it takes no locks. Nothing keeps two jobs
// or nodes from using the same folder or container at once.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

typedef uint32_t KXBkpLevel; // the platform's backup level; 1 is a full backup

class CSubclientDirHandler {
public:
    enum eUPDATE_SC_DIR_STATE {
        eSC_DIR_LATEST = 1,    // this node holds the latest folder (in memory only)
        eSC_DIR_FINALIZED = 2, // the job finalized the folder (written)
    };

    // Construction cannot fail: its outcome shows in
    // DoesLocalNodeHasLatestSCDir and in the log.
    CSubclientDirHandler(unsigned long storeScopeId, unsigned long archiveId, long long jobId,
                         unsigned long refJobId, CTimeStamp jobTime, KXBkpLevel backupLevel,
                         const std::string& storeSubKey, const std::string& storeKey, unsigned long commitArg,
                         const std::string& localSCDir);
    // criticalFiles: paths that must exist for the local copy to count as
    // the reference job's.
    CSubclientDirHandler(unsigned long storeScopeId, unsigned long archiveId, long long jobId,
                         unsigned long refJobId, CTimeStamp jobTime, KXBkpLevel backupLevel,
                         const std::string& storeSubKey, const std::string& storeKey, unsigned long commitArg,
                         const std::string& localSCDir, const std::list<std::string>& criticalFiles);
    // Runs Finalize; a failure is logged, never thrown.
    virtual ~CSubclientDirHandler();
    CSubclientDirHandler(const CSubclientDirHandler&) = delete;
    CSubclientDirHandler& operator=(const CSubclientDirHandler&) = delete;

    // Sets archive mode and fetches the folder when needed. Always success: a
    // failure to fetch or unpack is logged and leaves the local copy marked
    // as not the latest.
    CZuError Initialize(bool zipItems);
    void AddItemToProtect(const std::string& path);
    // Puts the paths, in their order, before those already listed.
    void AddItemsToProtect(const std::vector<std::string>& paths);
    CZuError GetLocalSCdir(std::string& dir);
    bool DoesLocalNodeHasLatestSCDir() const { return m_bLocalHasLatest; }
    void SetMergeRFCFromGivenJob(unsigned long jobId) { m_nMergeRFCJobId = jobId; }
    bool IsMergeRFCNeeded() const { return m_nMergeRFCJobId != 0; }
    CZuError UpdateSCDirStateFile(eUPDATE_SC_DIR_STATE state);
    // Writes the state file and uploads the listed items; nothing at all
    // when none are listed. A success empties the list.
    CZuError Finalize();

    // The steps of the operations above.
    void InitializeStateFileName();
    void InitializeStateFile();
    CZuError FinalizeStateFile();
    CZuError FetchLatestSCdir();
    CZuError FetchlatestSCdirFromPeerNodes();
    CZuError FetchlatestSCdirFromIRC();
    CZuError PostFetchProcessing();
    CZuError UpdateItemsToBeProtected();
    CZuError PreDistributeProcessing();
    CZuError DistributeSCDir();
    CZuError DistributeSCDirToPeerNodes();
    CZuError UploadSCDirToIRC();
    CZuError PostDistributeProcessing();
    // basePath: the local folder joined with the archive id; zipPath: that
    // followed by ".7z".
    CZuError GetZipFileName(std::string& basePath, std::string& zipPath);
    CZuError GetContainerName(std::string& container);
    CZuError ZipAllFiles(const std::string& basePath);
    CZuError UnZipAllFiles(const std::string& zipPath);

    // What the handler holds, for its owner's checks.
    const FileScan::SubclientDirState& GetState() const { return *m_pState; }
    const std::vector<std::string>& GetItemsToProtect() const { return m_vItemsToProtect; }
    const std::string& GetStateFileName() const { return m_sStateFileName; }

private:
    // Loading ends when the file is read and of the reference job: the rest
    // (reset to the current job) runs otherwise.
    bool LoadStateFile();
    void SetJobFields();

    uint64_t m_nArchiveId;
    int64_t m_nJobId;
    uint64_t m_nRefJobId;
    CTimeStamp m_tsJobTime;
    KXBkpLevel m_nBackupLevel;
    uint64_t m_nStoreScopeId;
    std::string m_sStoreKey;
    std::string m_sStoreSubKey;
    uint64_t m_nCommitArg;
    std::string m_sStateFileName;
    boost::shared_ptr<FileScan::SubclientDirState> m_pState;
    bool m_bLocalHasLatest;
    std::string m_sLocalSCDir;
    std::vector<std::string> m_vItemsToProtect;
    bool m_bZipItems;
    std::list<std::string> m_lCriticalFiles;
    uint64_t m_nMergeRFCJobId;
};
