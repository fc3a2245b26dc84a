// The engine behind the interface for a content-index role whose cores are
// served by several nodes: the role's description from the central
// management server, shared by every object of the role in the process; the
// POST requests to the index server's admin interface; the commit point of
// one node, the role's commit status (asked at most once per 300 seconds per
// role) and the release of the commit points of every saved role; and the
// index, configuration and metadata files of a node's backup.
//
// One object serves one node of one role on one thread at a time; a client
// may run one object per node, each on its own thread. Objects of one role
// share its CKxSolrRoleInfo; every object shares the registry m_sSolrInfo.
// Nothing is ever removed from the registry: a role's description, the
// cached indexing properties and the processed collections live as long as
// the library.
#pragma once

#include "contentindex/SolrIndexApiPrivate.h"

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "messages/SolrMessages.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

class KXLibCurl;

// The description of one role: the backup-response XML of the management
// server (the body of every request to the nodes), the server URL, the
// nodes' client names and hosts, and the role's shared commit status.
class CKxSolrRoleInfo {
public:
    // The Unix time in seconds that the 300-second rule reads.
    typedef long long (*PFN_UNIXNOW)();

    explicit CKxSolrRoleInfo(const std::string& roleName);
    CKxSolrRoleInfo(const CKxSolrRoleInfo&) = delete;
    CKxSolrRoleInfo& operator=(const CKxSolrRoleInfo&) = delete;

    // Fetches, reads and saves the role's description. A role name holding
    // "/" or being "." or ".." would name a file outside the directory:
    // 774 before anything is asked.
    CZuError Initialize(unsigned long clientId, const std::string& directory);
    // Stored procedure 0x1EA5906B; the role "ANY" when the name is empty.
    CZuError GetBackupResponse(unsigned long clientId, const std::string& directory);
    // The server URL (the first node's), node names and host map.
    CZuError ProcessBackupResponse();
    // "<role>_SolrBackupResponse.kxf" in the directory: the response text
    // and "\n", written through a work file. A failed write is the result:
    // a role whose commit points the end of the job could not release
    // (it finds no file for the role) must not serve a backup.
    CZuError SaveBackupResponse(const std::string& directory);
    // The host (map key) of the first entry, in key order, whose client name
    // equals the node name with letter case ignored.
    CZuError GetHostName(const std::string& nodeName, std::string& hostName) const;

    const std::string& GetRoleName() const { return m_strRoleName; }
    const std::string& GetBackupResponseText() const { return m_strBackupResponse; }
    const std::string& GetServerUrl() const { return m_strServerUrl; }
    const std::vector<std::string>& GetNodeNames() const { return m_vecNodeNames; }
    const std::map<std::string, std::string>& GetHostMap() const { return m_mapHosts; }

    // For tests: the clock of the 300-second rule (null: the system's).
    void SetClock(PFN_UNIXNOW now) { m_pfnNow.store(now); }
    long long Now() const;

private:
    friend class CKxSolrApiPrivate;

    std::string m_strRoleName;
    std::string m_strBackupResponse;
    std::string m_strServerUrl;
    std::vector<std::string> m_vecNodeNames;
    std::map<std::string, std::string> m_mapHosts; // host name to client name
    // The reply of the role's last status request, and the failure of that
    // request (success when it succeeded): a check within the interval
    // judges both, so a failed request is never taken for an empty success.
    boost::shared_ptr<App::SolrIndexBackup> m_pCommitStatus;
    CZuError m_lastStatusError;
    long long m_llStatusInterval;
    long long m_llNextStatusTime;
    FXMutex m_statusLock;   // status requests and every read of their reply
    FXMutex m_metadataLock; // the role's metadata-file enumeration
    std::atomic<PFN_UNIXNOW> m_pfnNow;
};
typedef boost::shared_ptr<CKxSolrRoleInfo> CKxSolrRoleInfoPtr;

// The registry of the process: every role initialized, the client's cached
// indexing DB properties, and the collections whose metadata was reported.
// No operation holds two of its locks at once.
class CKXSolrInfo {
public:
    CKXSolrInfo() : m_bDbPropsCached(false) {}
    CKXSolrInfo(const CKXSolrInfo&) = delete;
    CKXSolrInfo& operator=(const CKXSolrInfo&) = delete;

    // The role's information, initialized on its first successful call (the
    // map lock is held meanwhile); a failed initialization registers nothing.
    CZuError GetSolrRoleInfoObj(unsigned long clientId, std::string roleName, const std::string& directory,
                                CKxSolrRoleInfoPtr& roleInfo);
    // The first successful answer of the indexing configuration, whatever
    // ids later calls pass.
    CZuError GetIndexDbProps(const long long& jobId, const unsigned long& physicalClientId, const unsigned long& clientId,
                             App::SolrIndexBackup& props);
    // Collection names compared in lower case.
    bool IsMetadataProcessedForCollection(const std::string& collection);
    void SetMetadataProcessedForCollection(const std::string& collection);

private:
    std::map<std::string, CKxSolrRoleInfoPtr> m_mapRoles;
    FXMutex m_roleMapLock;
    FXMutex m_dbPropsLock;
    App::SolrIndexBackup m_dbProps;
    bool m_bDbPropsCached;
    FXMutex m_processedLock;
    std::list<std::string> m_processedCollections;
};

class CKxSolrApiPrivate : public CSolrIndexApiPrivate {
public:
    // The base's restore-completion flag is always true for this engine.
    CKxSolrApiPrivate(unsigned int clientId, const std::string& metadataNode, const std::string& metadataDirectory,
                      const std::string& roleName, const std::string& nodeName, KXJobCtrlClient* jobControl);
    ~CKxSolrApiPrivate() override;

    // The index and configuration files of every core of the commit-point
    // reply, one record at a time.
    CZuError GetAllFiles(App::SolrIndexBackup reply, CSolrItemCallBack& callback) override;

    // The role's information from the registry, the server URL, the helper
    // library and counters, and the host of the node (when named).
    virtual CZuError Initialize();
    virtual bool IsInitialized();
    // The node's commit point into the reply; a core answering -2 (a commit
    // point exists) makes one release and one more start.
    virtual CZuError CreateCommitPointAndGetFiles(App::SolrIndexBackup& reply);

    CZuError InitializeCurlObject();
    // One POST of the body as "application/xml". A URL of 65,536 bytes or
    // more is refused with 774.
    CZuError HttpPost(const std::string& url, const std::string& body, std::string& response);
    // Reads a reply: 774 on the request's own failure (the core result
    // untouched) or on the first failing core (its result left there).
    CZuError ParseResult(const std::string& response, App::SolrIndexBackup& reply, App::GenericResp& coreResult);
    // The node's physical client id in the role's description (the last
    // match, letter case ignored); id keeps its value without a match.
    CZuError GetPhysicalClientID(const std::string& nodeName, int& id);
    void GetNodes(std::vector<std::string>& nodes);

    // The role's status request, at most once per interval per role; within
    // the interval the last request's failure is answered again.
    CZuError GetCommitStatus();
    // Every core of the role's status reply at 0 (a reply without cores too).
    CZuError CheckCommitStatus();
    // The first entry of exactly that name at 0.
    CZuError CheckCommitStatus(const std::string& core);
    CZuError DeleteCommitPoint();
    CZuError DeleteCommitPoint(const std::string& body);
    // Appends the file's whole text.
    CZuError GetBackupResponseFromFile(const std::string& path, std::string& text);
    // Releases every role whose saved response lies in the metadata
    // directory, each at the server its own description names (this
    // object's server for its own role); one file's failure is logged and
    // the others still go.
    CZuError DeleteCommitPointForAllRoles();

    // The role's metadata files, on the metadata node only; each collection's
    // files once per process (marked after the call reported them all).
    CZuError GetMetaDataFiles(CSolrItemCallBack& callback);
    CZuError GetIndexMetaDataFiles(const std::string& nodeName, App::SolrIndexBackup& props, CSolrItemCallBack& callback);
    CZuError CleanupMetadata();
    CZuError GetHostName(const std::string& nodeName, std::string& hostName);

    void SetServerUrl(const std::string& url) { m_strServerUrl = url; }
    void SetNodeHostName(const std::string& host) { m_strNodeHostName = host; }
    void SetMetadataCollection(bool value) { m_bMetadataCollection = value; }
    const std::string& GetNodeName() const { return m_strNodeName; }
    const std::string& GetNodeHostName() const { return m_strNodeHostName; }
    const std::string& GetMetadataNode() const { return m_strMetadataNode; }
    bool GetMetadataCollection() const { return m_bMetadataCollection; }
    const CKxSolrRoleInfoPtr& GetRoleInfo() const { return m_pRoleInfo; }

    static CKXSolrInfo m_sSolrInfo;

private:
    // 774 "Solr API object is not initialized" without the role's information.
    CZuError RequireRoleInfo(const FXCodeLocation& location) const;
    // "?nodeName=" and the encoded node name.
    CZuError NodeQuery(std::string& query) const;
    CZuError ReleaseAt(const std::string& serverUrl, const std::string& body);
    long long JobIdOrZero() const;
    // Checks the role's shared status reply under its status lock.
    CZuError JudgeCommitStatus(const std::string* core);

protected:
    bool m_bInitialized;
    std::string m_strMetadataNode;
    std::string m_strNodeHostName;
    std::string m_strNodeName;
    bool m_bMetadataCollection; // carried for the caller; nothing reads it
    bool m_bPostFlag;
    std::string m_strContentTypeHeader;
    boost::shared_ptr<KXLibCurl> m_pCurl;
    CKxSolrRoleInfoPtr m_pRoleInfo;
};
