// The exported interface through which the client's backup and restore
// processes back up and restore the cores of one role of a stand-alone
// content-index server: a backup makes a commit point on the role's cores,
// reports every file of it (pushed to a callback, or pulled folder by
// folder) and records each core's generation in the role's metadata file,
// which a later object, often in another process, reads to check and
// release the commit point; a restore maps each restored dummy path to the
// server's folder (in place) or under a destination folder (out of place),
// starts each core's restore and completes it at the end.
//
// Every operation that needs the server first initialises the object on
// demand (the helper library, the counters, the server's URL). An object is
// used by one thread at a time. The class is the base of the interface for
// roles served by several nodes, which replaces some operations and appends
// its own after ReadAndUpdateMetadata.
#pragma once

#include "contentindex/IDBBackup.h"

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class CSolrIndexApiPrivate;
class KXJobCtrlClient;

class CSolrIndexApi : public IDBBackup {
public:
    // completeRestore: destroying the object before StopRestore has
    // succeeded completes the restore of the cores it started.
    CSolrIndexApi(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
                  KXJobCtrlClient* jobControl, bool completeRestore);
    ~CSolrIndexApi() override;
    CSolrIndexApi(const CSolrIndexApi&) = delete;
    CSolrIndexApi& operator=(const CSolrIndexApi&) = delete;

    bool IsInitialized() override;
    // Loads the helper library, makes the counters and asks the central
    // server for the index server's URL; every call repeats every step.
    CZuError Initialize() override;
    // The role's cores, the commit point over them, the Mail Index role's
    // metadata files, every index and config file, then the metadata file.
    // The commit point stays at the server until EndBackup, also on failure.
    CZuError GetAllFiles(CSolrItemCallBack& callback) override;
    // The role's metadata file from the cores' generations seen so far.
    CZuError SaveMetaData() override;
    // Checks and releases the commit point (DeleteCommitPoint).
    CZuError EndBackup() override;
    CZuError CheckDBStatus() override;
    // In place. The first path that names a file, on an object not yet
    // initialised, names the role the object restores.
    CZuError ProcessRestorePath(const std::string& path, std::string& destination, bool& skip) override;
    // Out of place, without the server: index files directly under the
    // destination folder, config files under <core>/Config, metadata files
    // under KxIdxLuceneDB.
    CZuError GetOutOfPlaceRestorePath(const std::string& path, const std::string& destinationFolder,
                                      std::string& destination, bool& skip) override;
    // Completes the restore of every core started or looked up.
    CZuError StopRestore() override;
    // The status of the commit point recorded in any role's metadata file.
    virtual CZuError CheckSolrRoleStatus(const std::string& role);
    // Starts the core's restore at the server (overwriting), once per core.
    virtual CZuError ProcessCore(std::string core);
    // Hands a restored indexing description to the indexing configuration.
    virtual CZuError ReadAndUpdateMetadata(const std::string& path, bool flag);

    CZuError DeleteCommitPoint();
    // Reports the Mail Index role's metadata files for every mailbox core;
    // any other role reports nothing.
    CZuError HandleMailRole(std::vector<std::string> cores, CSolrItemCallBack& callback);
    // Pull enumeration: 259 past the last folder, 18 past a folder's last
    // file. The first GetFolder makes the commit point.
    CZuError GetFolder(std::string& folder);
    CZuError GetNextFile(FileDetail& file);

protected:
    // Initialize through the virtual table when the object is not yet
    // initialised; the failure with "Failed to initialize" at the location.
    CZuError EnsureInitialized(const FXCodeLocation& location);

    bool m_bInitialized;
    boost::shared_ptr<CSolrIndexApiPrivate> m_pPrivate;
};
