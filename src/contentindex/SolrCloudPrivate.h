// The engine behind the cloud content-index interface (SolrCloudApi.h): the
// backup and restore of the collections of a cloud index server that serves
// one index-server role, over the server's REST admin interface.
//
//  - requests: the server URL and the role's nodes from the central server,
//    one GET per cloud request, and the judgement of every cloud reply by its
//    whole-request and per-shard status;
//  - collections: the role's collections from the central server, and the
//    index server's description of its collections (data and configuration
//    folders), fetched once and cached in "solrCollectionsInfo.xml";
//  - backup: commit points on all collections at once (one clearing retry),
//    the files of one node, the status of a collection on a node, and the
//    completion of every recorded node and collection;
//  - restore: the start and completion of collection restores on the server,
//    and the in-place and out-of-place destination of every restored file.
//
// Every name that goes into a request (collection, node) is percent-encoded
// (CSolrUtils::EncodeUrlName): names come from the central server, the index
// server's replies and backed-up paths, and must not add a path step, a
// query parameter or a list item.
//
// Threads: the backup operations and GetCollectionName serve one thread at a
// time. The per-collection restore requests and the collections-information
// fetch hold m_cloudMutex (recursive), so that they do not overlap on one
// object; ProcessRestorePath calls on one object come one at a time (they
// reuse one path parser), GetOutOfPlaceRestorePath may run on any thread.
#pragma once

#include "contentindex/SolrIndexApiPrivate.h"
#include "contentindex/SolrUtils.h"

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "jobclient/JobClient.h"
#include "messages/SolrMessages.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class CSolrCloudPrivate : public CSolrIndexApiPrivate {
public:
    CSolrCloudPrivate(unsigned int clientId, const std::string& roleName, KXJobCtrlClient* jobControl, bool completeRestore);
    // With collection restores still open and the complete-restore flag set,
    // completes them at the server (a failure is only logged).
    ~CSolrCloudPrivate() override;

    // The server URL and the role's nodes from the central server (procedure
    // 0x1EA5906B); nothing is asked once the URL is set.
    CZuError GetSolrURL() override;
    // The base's forms stay callable beside the cloud's own.
    using CSolrIndexApiPrivate::CheckSolrError;
    using CSolrIndexApiPrivate::GetAllFiles;

    // One GET of the complete URL, its reply judged by CheckSolrError.
    virtual CZuError ProcessHttpRequest(const std::string& url, App::SolrCloudBackup& reply, App::GenericResp& status);
    // Unserializes the response into the reply; fails on the whole-request
    // status, then on the first failing shard in reply order, whose status is
    // left in the status argument (untouched when no shard fails).
    CZuError CheckSolrError(const std::string& response, App::SolrCloudBackup& reply, App::GenericResp& status);

    // Collections information.
    // The role's collection list (collections, then metadata collections),
    // new nodes and the server URL from the central server; the role name is
    // sent as given.
    CZuError GetCollectionName(const std::string& roleName);
    // Adds a record per collection of the index server to the map, from the
    // cache file in the folder when it exists, else from the server. Only a
    // reply that reads and reports success is cached (a work file renamed
    // into place), so an error or a torn write never sticks to the folder.
    CZuError GetCollectionsInfo(const std::string& folder, MAP_COLLECTIONSINFO& collections);
    CZuError PopulateCollectionsInfo(const std::string& folder);

    // Backup.
    // Commit points on all the role's collections; their node entries added
    // to the map grouped by client name.
    CZuError StartBackup(MAP_NODE_TO_COLLECTION& nodes);
    CZuError GetNodeList(App::SolrCloudBackup& reply, MAP_NODE_TO_COLLECTION& nodes);
    CZuError GetCollectionType(const std::string& collection, bool& type);
    // Starts the backup of the collection on the node; the reply must name
    // exactly one node.
    CZuError GetFileListFromDB(App::SolrCloudBackup& reply);
    // Every index and configuration file of the reply to the callback.
    CZuError GetAllFiles(App::SolrCloudBackup& reply, CSolrItemCallBack& callback);
    // Completes the backup of every node and collection recorded by
    // CheckCollectionStatus.
    CZuError DeleteCommitPoint();
    CZuError CheckDBStatus();
    CZuError CheckCollectionStatus(const std::string& collection, const std::string& clientName);
    // The node name of a client (the first in node order).
    CZuError GetHostName(const std::string& clientName, std::string& nodeName);

    // Restore.
    CZuError ProcessRestorePath(const std::string& path, std::string& destination, bool& skip);
    CZuError GetOutOfPlaceRestorePath(const std::string& path, const std::string& folder, std::string& destination,
                                      bool& skip);
    // Starts the restore of every collection of the map not yet started by
    // this object; the start reply fills each record's shards. Succeeds when
    // at least one collection is started.
    CZuError StartRestoreOnCollections(MAP_COLLECTIONSINFO& collections);
    // Completes the restore of every collection started, in one request.
    CZuError StopRestore();
    CZuError CheckRestoreStatus(const std::string& collection, App::SolrCloudBackup& reply);
    // Whether the last path parsed lies in a started collection, and its
    // destination in the shard folder of that start.
    CZuError IsCollectionAlreadyQuiesced(bool& found, std::string& destination);
    void SetBasePathForInplaceRestore(const std::string& folder) { m_strInplaceRestoreBasePath = folder; }

    // The node settings of the per-node requests, and the other accessors of
    // the public class.
    void SetNodeHostName(const std::string& name) { m_strNodeHostName = name; }
    void SetNodeClientName(const std::string& name) { m_strNodeClientName = name; }
    void SetCollectionName(const std::string& name) { m_strCollectionName = name; }
    void SetMetadataCollection(bool metadata) { m_bMetadataCollection = metadata; }
    void SetCurrentRole(const std::string& role) { m_strRoleName = role; }
    void SetSolrUrl(const std::string& url) { m_strServerUrl = url; }

    // For tests and the public class: the state as it stands.
    const std::map<std::string, std::string>& GetNodeToClientMap() const { return m_mapNodeToClientName; }
    const std::list<CollectionInfo>& GetCollections() const { return m_listCollections; }
    const std::map<std::string, std::set<std::string>>& GetNodeCollections() const { return m_mapNodeCollections; }
    const std::map<std::string, MAP_SHARD_TO_PATH>& GetRestoreCollections() const { return m_mapRestoreCollections; }
    const MAP_COLLECTIONSINFO& GetCollectionsInfoMap() const { return m_mapCollectionsInfo; }
    const RestoreCloudFileDetail& GetRestoreFileDetail() const { return m_restoreFileDetail; }

private:
    CZuError GetInPlaceRestorePath(const std::string& path, std::string& destination, bool& skip);
    CZuError StartCollectionRestore(CollectionInfo& collection);
    CZuError StopCollectionRestore(CollectionInfo& collection);
    CZuError ParseAndPopulateBaseFilePath(App::SolrCloudBackup& reply, MAP_SHARD_TO_PATH& shards);
    CZuError ParseAndPopulateReplicationCollections(const std::string& name, App::SolrCloudBackup& reply,
                                                    CollectionInfo& collection);
    bool IsCollectionAlreadyQuiesced(const std::string& collection);
    CZuError GetSolrCloudCollectionLockedForRestore(std::vector<std::string>& names);

    // The server URL followed by the path and the encoded names joined by ",".
    CZuError CloudUrl(const char* path, const std::vector<std::string>& names, std::string& url) const;
    // "?nodeName=" and the encoded node name (nothing after "=" for "").
    static CZuError NodeQuery(const std::string& node, std::string& query);
    // The nodes of the role's description added to the node map, and the
    // server URL of its first node (nothing without a node).
    void TakeNodes(const App::SolrBackUpResponse& reply);
    // ASCII letters in lower case (host names are matched so).
    static std::string Lower(std::string text);

    std::string m_strNodeHostName;
    std::string m_strNodeClientName;
    std::string m_strCollectionName;
    std::map<std::string, std::set<std::string>> m_mapNodeCollections;
    bool m_bMetadataCollection;
    std::map<std::string, std::string> m_mapNodeToClientName;
    std::map<std::string, MAP_SHARD_TO_PATH> m_mapRestoreCollections;
    std::list<CollectionInfo> m_listCollections;
    RestoreCloudFileDetail m_restoreFileDetail;
    MAP_COLLECTIONSINFO m_mapCollectionsInfo;
    std::string m_strInplaceRestoreBasePath;
    // The object's lock of the restore requests and the collections fetch;
    // the base's lock guards the stand-alone core map only.
    FXMutex m_cloudMutex;
};
