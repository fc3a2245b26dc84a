// The exported interface through which a client process backs up one node of
// a content-index role whose cores are served by several nodes: the role's
// description comes once per process from the central management server (and
// is saved in the metadata directory), GetAllFiles makes the node's commit
// point and reports the metadata files (on the metadata node only) and then
// every index and configuration file of the node, CheckDBStatus judges the
// role's commit status (asked at most once per 300 seconds per role),
// EndBackup releases the commit points of every role whose description is
// saved in the metadata directory, and DeleteStateFiles removes those files.
//
// Nothing is initialized on demand: an operation before a successful
// Initialize fails with 774 "Solr API object is not initialized".
//
// Kept as they stand: the operations inherited from CSolrIndexApi act on the
// base's own engine, which Initialize does not prepare. So SaveMetaData
// writes the role's commit-point metadata file with no core in it, which
// replaces a stand-alone backup's file of the same role in the same folder;
// and a restore through this object works only as far as that engine does.
//
// An object is used by one thread at a time; one object per node may run on
// a thread of its own.
#pragma once

#include "contentindex/SolrIndexApi.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class CKxSolrApiPrivate;
class KXJobCtrlClient;

class CKxSolrApi : public CSolrIndexApi {
public:
    // Without a metadata node: the object reports metadata files only when
    // its node name is empty as well.
    CKxSolrApi(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
               const std::string& nodeName, KXJobCtrlClient* jobControl);
    CKxSolrApi(unsigned int clientId, const std::string& metadataNode, const std::string& metadataDirectory,
               const std::string& roleName, const std::string& nodeName, KXJobCtrlClient* jobControl);
    ~CKxSolrApi() override;

    bool IsInitialized() override;
    // Once: a second call after a success does nothing.
    CZuError Initialize() override;
    // The commit point on the node, the metadata files, then the files of
    // every core of the commit point.
    CZuError GetAllFiles(CSolrItemCallBack& callback) override;
    // Cleans up the indexing metadata (a failure only logged) and releases
    // the commit points of every saved role.
    CZuError EndBackup() override;
    CZuError CheckDBStatus() override;
    // The commit status of this object's own role, whatever role is named.
    CZuError CheckSolrRoleStatus(const std::string& role) override;
    // The role's node (client) names.
    virtual CZuError GetNodes(std::vector<std::string>& nodes);

    const std::string& GetRoleName() const;
    CZuError GetMetaDataFiles(CSolrItemCallBack& callback);
    void GetSolrUrl(std::string& url) const;
    void SetSolrUrl(const std::string& url);
    CZuError GetHostName(const std::string& nodeName, std::string& hostName);
    void SetNodeHostName(const std::string& hostName);
    void SetCurrentRole(const std::string& roleName);
    void SetMetadataCollection(bool value);

    // Removes every saved role description ("*_SolrBackupResponse.kxf") of
    // the directory; always success.
    static CZuError DeleteStateFiles(const std::string& directory);

    // For tests: the engine of the node.
    CKxSolrApiPrivate* GetEngine() const { return m_pKxPrivate.get(); }

private:
    boost::shared_ptr<CKxSolrApiPrivate> m_pKxPrivate;
};
