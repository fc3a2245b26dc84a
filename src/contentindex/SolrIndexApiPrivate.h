// The engine behind the stand-alone content-index interface, and the base of
// the engines of the multi-node and cloud variants: the state every
// content-index operation works on, the HTTP helper library and its HttpGet
// entry, the two request counters, the job manager's quit check, the one GET
// request operation, the lookup of the index server's base URL at the
// central management server, and the checks of an index server's reply.
//
// An object is used by one thread at a time; only the core base-path map is
// shared with the restore operations, under the base-path mutex. The quit
// check's call count is shared by every object and thread of the process.
#pragma once

#include "contentindex/IDBBackup.h"
#include "contentindex/SolrUtils.h"

#include "foundation/Counters.h"
#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "httpwrap/KXLibCurl.h"
#include "jobclient/JobClient.h"
#include "messages/SolrMessages.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A core's restore base folders.
struct BasePaths {
    std::string m_strIndexBasePath;
    std::string m_strConfigBasePath;
    // The Mail Index role's index directory, for its metadata files.
    std::string m_strMetaDataBasePath;
};
typedef boost::shared_ptr<BasePaths> BasePathsPtr;

class CSolrIndexIterator;
namespace I2 {
namespace Utils {
class SolrIndexingConfig;
}
} // namespace I2

// The commit-point metadata file: one line "<core>||<generation>\n" per core
// in map order, no header; the only link between a backup and the later
// status check and release of its commit point, often in another process.
class CCommitPointCollectReaderWriter {
public:
    // Replaces the file whole (a temporary file renamed into place). A core
    // name holding "||", CR or LF, or ending in "|", would write a line that
    // does not read back as written: 774, and the file is left as it was.
    static CZuError WriteCommitPointCollect(const std::string& path, const CoreNameGenerationIDMap& cores);
    // Adds every line to the map (a name already there keeps its value). A
    // line without exactly one "||" fails with 774, the lines before it kept.
    static CZuError ReadCommitPointCollect(const std::string& path, CoreNameGenerationIDMap& cores);
};

// The helper library's entry: GET of the URL, the body into the response;
// negative on failure.
typedef int (*PFN_HTTPGET)(std::string url, std::string& response);

class CSolrIndexApiPrivate {
public:
    CSolrIndexApiPrivate();
    CSolrIndexApiPrivate(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
                         KXJobCtrlClient* jobControl, bool completeRestore);
    // With cores still in restore and the complete-restore flag set, ends
    // their restore at the server (a failure is only logged). Kept as it
    // stands: when the job manager has stopped the job, that completion
    // fails with 995 and the cores stay in restore at the server.
    virtual ~CSolrIndexApiPrivate();
    CSolrIndexApiPrivate(const CSolrIndexApiPrivate&) = delete;
    CSolrIndexApiPrivate& operator=(const CSolrIndexApiPrivate&) = delete;

    // The server base URL and the index-server id, from the central server.
    virtual CZuError GetSolrURL();
    virtual CZuError GetAllFiles(App::SolrIndexBackup reply, CSolrItemCallBack& callback);
    virtual CZuError GetMailIndexDbProps(App::SolrIndexBackup& props);
    virtual CZuError GetMailIndexDir(std::string& directory);
    virtual CZuError GetMailIndexMetaDataFiles(std::vector<std::string> cores, App::SolrIndexBackup props,
                                               CSolrItemCallBack& callback);

    // "libhttpget.so" of the base home folder and its "HttpGet" entry; its
    // "HttpGetWithLimits" entry too where the library has one.
    CZuError LoadKxCurlWrapper();
    // The call counter "REST API - Http calls" and the byte counter
    // "REST API - Data transfered"; 14 when one cannot be allocated.
    CZuError InitializePerformanceCounters();
    // 995 at every 1000th call of the process when the job manager asks the
    // job to stop; success otherwise.
    CZuError PeriodicQuitCheck();
    // One GET request. The quit flag is asked first (995); without the entry
    // and the counters (LoadKxCurlWrapper, InitializePerformanceCounters) the
    // request fails with 774 "HTTP GET function is not loaded". Under the
    // bounds of RequestLimits: a reply beyond the size bound or the total
    // time, or in an encoding not asked for, fails with 774 saying so; the
    // quit flag, asked while the reply comes, ends it with 995. Without the
    // helper's second entry the size bound is checked once the reply is in.
    CZuError HttpGet(const std::string& url, std::string& response);

    // The bounds of one request, from section "FileSystemAgent":
    // nSolrHttpMaxReplyMB (MiB, 64), nSolrHttpTotalTimeout (seconds, 3600),
    // sSolrHttpAcceptEncoding ("identity"); 0 or nothing set gives the
    // default. The stop check is the job manager's quit flag. failure
    // receives why a request failed.
    KXHttpLimits RequestLimits(char* failure, size_t failureSize);

    // Checks a reply that must cover several cores: readable, its overall
    // status 0, every core present with status 0. The status of the last
    // entry that matched the last core is left in coreStatus.
    CZuError CheckSolrError(std::vector<std::string> cores, const std::string& response, App::SolrIndexBackup& reply,
                            App::GenericResp& coreStatus);
    // The same for one core, with texts of its own.
    CZuError CheckSolrError(const std::string& core, const std::string& response, App::SolrIndexBackup& reply);

    const std::string& GetCurrentRole() const { return m_strRoleName; }

    // The role's commit-point metadata file in the metadata directory.
    CZuError WriteSolrCommitPointMetadataFile();
    // Fills an empty core-generation map from that file.
    CZuError PopulateCoreNameFromMetaDataFile();

    // The role's core names in the server's order (asked once per object).
    CZuError GetAllSolrDBCores(std::vector<std::string>& cores);
    // One commit point over the cores; one clear-and-retry when the server
    // says "Backup is currently running!". Kept as it stands: that clear may
    // release the commit point of a backup of the same role that really is
    // running.
    CZuError CreateCommitPointAndGetFilesFromSolrCore(std::vector<std::string> cores, App::SolrIndexBackup& reply);
    // Checks and releases the commit point of the cores of the map (read from
    // the metadata file when the map is empty).
    CZuError DeleteCommitPoint();
    CZuError CheckSolrCoreStatus(const std::string& core, int generation);
    CZuError CheckSolrCoreStatus();
    CZuError CheckSolrCoreStatus(const std::string& formattedCores, const std::vector<std::string>& cores);
    CZuError CheckSolrRoleStatus(const std::string& role);
    std::string GetFormattedCoreNameGenerationID();
    CZuError GetSolrCoreNames(std::vector<std::string>& cores);

    // Number of pieces of the folder cut at "/", trailing "/" ignored.
    static int GetStripLevel(std::string path);
    const CoreNameGenerationIDMap& GetCoreGenerations() const { return m_mapCoreGenerations; }

    // Pull enumeration: the next folder of the commit point (made on the
    // first call), index folder before config folder of each core; 259 past
    // the last. Then its files, 18 past the last.
    CZuError GetFolder(std::string& folder);
    CZuError GetNextFile(FileDetail& file);

    // The real path of a restored file (in place): the server's folder of
    // the file's core and kind joined with the parsed relative file path.
    // A core's folders are learnt once, from its restore status; a folder
    // still unknown (a core whose restore this object started) is asked for
    // again, and a folder that stays empty or is not absolute fails with
    // 774 "cannot get base file path, warning [%d], [%s]", so a file is
    // never written relative to the working directory.
    CZuError GetActualRestorePath(const std::string& dummyPath, std::string& realPath, bool& skip);
    // Whether the detail's core is in the core base-path map with a known
    // (absolute) folder for the detail's kind; the real path is then filled.
    bool IsCoreAlreadyQuiesced(const RestoreFileDetail& detail, std::string& realPath);
    // The core's entry, fetched from its restore status when it has none.
    CZuError GetBasePathForDB(const std::string& core, BasePathsPtr& paths);
    // The index and config folders of the core from a restore status reply.
    CZuError GetBaseFilePath(const std::string& core, const App::SolrIndexBackup& reply, const BasePathsPtr& paths);
    CZuError CheckRestoreStatus(const std::string& core, App::SolrIndexBackup& reply);
    // Puts the core into restore at the server, once per core and object.
    CZuError StartSolrCoreRestore(const std::string& core, App::SolrIndexBackup& reply, bool overwrite);
    // Refills the core-generation map from a reply for the cores.
    CZuError PopulateCoreName(const std::vector<std::string>& cores, const App::SolrIndexBackup& reply);
    // Hands a restored indexing description to the indexing configuration.
    // The description is logged whole at level 3, as the Mail Index
    // properties are (GetMailIndexDbProps): neither carries a secret. Should
    // a password or key ever join them, only its size may be logged.
    CZuError ReadAndUpdateMetadata(const std::string& path, bool flag);
    // The restore names the role from its first dummy path.
    void SetCurrentRole(const std::string& role) { m_strRoleName = role; }

    // Ends the restore of every core of the core base-path map.
    CZuError StopRestore();
    // The map's core names in key order, appended.
    void GetSolrCoreNamesForRestore(std::vector<std::string>& names);
    // Each core name of the map followed by ",".
    std::string GetFormattedCoreNamesForRestore();

    // For tests and the derived engines: the counters (null before
    // InitializePerformanceCounters) and the resolved server.
    const CAverageCounter* GetHttpCallCounter() const { return m_pHttpCallCounter.get(); }
    const CMediaSpeedCounter* GetDataTransferCounter() const { return m_pDataTransferCounter.get(); }
    const std::string& GetServerUrl() const { return m_strServerUrl; }
    int GetIndexServerId() const { return m_iIndexServerId; }

protected:
    KXJobCtrlClient* m_pJobControl;
    std::unique_ptr<CAverageCounter> m_pHttpCallCounter;
    std::unique_ptr<CMediaSpeedCounter> m_pDataTransferCounter;
    std::vector<std::string> m_vecCoreNames;
    CoreNameGenerationIDMap m_mapCoreGenerations;
    std::map<std::string, CoreNameGenerationIDMap> m_mapRoleGenerations;
    std::string m_strFormattedCoreList;
    boost::shared_ptr<CSolrIndexIterator> m_pIterator;
    PFN_HTTPGET m_pfnHttpGet;
    PFN_HTTPGETWITHLIMITS m_pfnHttpGetWithLimits; // null: the helper has none
    std::string m_strAcceptEncoding;              // what RequestLimits points to
    std::string m_strServerUrl;
    std::string m_strMetadataDirectory;
    unsigned long long m_ullClientId;
    std::string m_strRoleName;
    std::map<std::string, BasePathsPtr> m_mapCoreBasePaths;
    RestoreFileDetail m_restoreFileDetail;
    bool m_bCompleteRestore;
    FXMutex m_basePathMutex; // guards m_mapCoreBasePaths
    int m_iIndexServerId;

    // The calls of PeriodicQuitCheck in the whole process, never reset.
    static std::atomic<long long> s_llCount;

    // The stop check of RequestLimits: the job manager's quit flag.
    static int QuitRequested(void* engine);
    // The error of a request that failed with the helper's result: 995 for a
    // stop, else 774 with the URL, the start of the body and the reason.
    CZuError RequestError(const FXCodeLocation& location, int result, const std::string& shownUrl,
                          const std::string& response, const char* failure);

private:
    // The metadata file of the engine's role.
    CZuError MetaDataFilePath(std::string& path);
    // The cores as a request list, each encoded and followed by ",".
    static CZuError EncodedCoreList(const std::vector<std::string>& cores, std::string& list);
    // Reports the files of one list of a core to the callback.
    CZuError ReportFiles(const CNMessageBase* list, const std::string& core, const char* kind, CSolrItemCallBack& callback);
    // The map's entry of the core, null when it has none (under the mutex).
    BasePathsPtr FindBasePaths(const std::string& core);
    // Learns an empty folder of an entry again: the index or config folder
    // from the restore status, the metadata folder from the Mail Index
    // directory.
    CZuError RefreshBasePath(const std::string& core, int kind, const BasePathsPtr& paths);

    // The client's indexing configuration (job, index server, client).
    I2::Utils::SolrIndexingConfig IndexingConfig() const;
    // The job's id for counters and the indexing configuration; 0 without a
    // job controller.
    long long JobId() const;
};

// The pull cursor over one commit point: folder by folder (index folder
// before config folder of each core, in reply order), file by file. It
// makes the commit point through its owner on first use; the owner keeps it
// for its whole life, so one engine walks one commit point once.
class CSolrIndexIterator {
public:
    explicit CSolrIndexIterator(CSolrIndexApiPrivate* owner);
    CSolrIndexIterator(const CSolrIndexIterator&) = delete;
    CSolrIndexIterator& operator=(const CSolrIndexIterator&) = delete;

    // The role's cores and the commit point over them, into the reply.
    CZuError Initialize();
    CZuError GetFolder(std::string& folder);
    // Sets only the path and size of the record; the caller's other fields stay.
    CZuError GetNextFile(FileDetail& file);
    bool IsInitialize() const { return m_bInitialized; }

private:
    // Makes the core at m_currentCore current: both its lists pending.
    void SetPendingLists();

    App::SolrIndexBackup m_reply;
    CSolrIndexApiPrivate* m_pOwner;
    bool m_bInitialized;
    std::string m_strCurrentFolder;
    int m_iCurrentKind; // 0 none yet, 1 index files, 2 config files
    size_t m_currentCore;
    const CNMessageBase* m_pPendingIndexList;
    const CNMessageBase* m_pPendingConfigList;
    // The list handed out last, so that its files stay readable while the
    // core position moves past the last core.
    const CNMessageBase* m_pCurrentList;
    size_t m_indexFilePosition;
    size_t m_configFilePosition;
};
