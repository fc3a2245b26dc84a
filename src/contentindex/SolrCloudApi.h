// The cloud content-index interface: how a client process backs up and
// restores the collections of a cloud index server that serves one
// index-server role. The work is the engine's (SolrCloudPrivate.h); this
// class initializes it on first use, adds its own messages to errors and
// holds the caller's description of the node it works on.
//
// A backup: GetCollectionName, StartBackup(map) for the commit points, per
// node the setters and GetAllFiles, CheckCollectionStatus per node and
// collection, EndBackup. A restore: PopulateCollectionsInfo,
// SetBasePathForInplaceRestore and SetNodeHostName, StartRestoreOnCollections,
// ProcessRestorePath or GetOutOfPlaceRestorePath per file, StopRestore.
//
// Not locked: initialization and the backup operations of one object run on
// one thread at a time; the restore operations lock as the engine says.
#pragma once

#include "contentindex/IDBBackup.h"
#include "contentindex/SolrUtils.h"

#include "foundation/ZuError.h"
#include "jobclient/JobClient.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CSolrCloudPrivate;

class CSolrCloudApi : public IDBBackup {
public:
    // Sends nothing; the job controller may be null (nothing is polled then).
    // With completeRestore, destroying the object completes the collection
    // restores it started that are still open.
    CSolrCloudApi(unsigned int clientId, const std::string& roleName, KXJobCtrlClient* jobControl, bool completeRestore);
    ~CSolrCloudApi() override;
    CSolrCloudApi(const CSolrCloudApi&) = delete;
    CSolrCloudApi& operator=(const CSolrCloudApi&) = delete;

    bool IsInitialized() override;
    // The helper library, the request counters and the server URL; a failure
    // leaves the object uninitialized, so the next call starts again.
    CZuError Initialize() override;
    // The interface's forms without arguments (nothing to do for the cloud)
    // stay callable beside the cloud's own.
    using IDBBackup::StartBackup;
    CZuError GetAllFiles(CSolrItemCallBack& callback) override;
    CZuError EndBackup() override;
    CZuError CheckDBStatus() override;
    CZuError ProcessRestorePath(const std::string& path, std::string& destination, bool& skip) override;
    CZuError GetOutOfPlaceRestorePath(const std::string& path, const std::string& destinationFolder,
                                      std::string& destination, bool& skip) override;
    CZuError StopRestore() override;
    virtual CZuError StartBackup(MAP_NODE_TO_COLLECTION& nodes);
    virtual CZuError CheckCollectionStatus(const std::string& collection, const std::string& clientName);
    virtual CZuError StartRestoreOnCollections(MAP_COLLECTIONSINFO& collections);

    // Neither initializes first.
    CZuError GetHostName(const std::string& clientName, std::string& nodeName);
    // A failure comes back as Win32 259 (no more data) carrying the cause.
    CZuError GetCollectionName(const std::string& roleName);
    CZuError GetCollectionsInfo(const std::string& folder, MAP_COLLECTIONSINFO& collections);
    CZuError PopulateCollectionsInfo(const std::string& folder);

    // Accessors: none initializes or sends anything.
    void GetSolrUrl(std::string& url);
    // A URL set here makes Initialize ask the central server nothing.
    void SetSolrUrl(const std::string& url);
    void SetNodeHostName(const std::string& name);
    void SetNodeClientName(const std::string& name);
    void SetCurrentRole(const std::string& role);
    void SetCollectionName(const std::string& name);
    void SetMetadataCollection(bool metadata);
    void SetBasePathForInplaceRestore(const std::string& folder);

    // For tests: the engine.
    CSolrCloudPrivate& GetPrivate() { return *m_pPrivate; }

private:
    // Initialize through its slot when needed; "Failed to initialize" added.
    CZuError EnsureInitialized();

    bool m_bInitialized;
    boost::shared_ptr<CSolrCloudPrivate> m_pPrivate;
};
