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

// The helper library's entry: GET of the URL, the body into the response;
// negative on failure.
typedef int (*PFN_HTTPGET)(std::string url, std::string& response);

class CSolrIndexApiPrivate {
public:
    CSolrIndexApiPrivate();
    CSolrIndexApiPrivate(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
                         KXJobCtrlClient* jobControl, bool completeRestore);
    // With cores still in restore and the complete-restore flag set, ends
    // their restore at the server (a failure is only logged).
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

    // "libhttpget.so" of the base home folder and its "HttpGet" entry.
    CZuError LoadKxCurlWrapper();
    // The call counter "REST API - Http calls" and the byte counter
    // "REST API - Data transfered"; 14 when one cannot be allocated.
    CZuError InitializePerformanceCounters();
    // 995 at every 1000th call of the process when the job manager asks the
    // job to stop; success otherwise.
    CZuError PeriodicQuitCheck();
    // One GET request. The quit flag is asked first (995); without the entry
    // and the counters (LoadKxCurlWrapper, InitializePerformanceCounters) the
    // request fails with 774 "HTTP GET function is not loaded".
    CZuError HttpGet(const std::string& url, std::string& response);

    // Checks a reply that must cover several cores: readable, its overall
    // status 0, every core present with status 0. The status of the last
    // entry that matched the last core is left in coreStatus.
    CZuError CheckSolrError(std::vector<std::string> cores, const std::string& response, App::SolrIndexBackup& reply,
                            App::GenericResp& coreStatus);
    // The same for one core, with texts of its own.
    CZuError CheckSolrError(const std::string& core, const std::string& response, App::SolrIndexBackup& reply);

    const std::string& GetCurrentRole() const { return m_strRoleName; }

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

private:
    // The job's id for counters and the indexing configuration; 0 without a
    // job controller.
    long long JobId() const;
};
