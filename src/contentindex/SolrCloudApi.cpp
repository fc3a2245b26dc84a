/*
 * Forwards the cloud backup and restore calls to one CSolrCloudPrivate, which holds the state and
 * sends the requests. The operations that begin with EnsureInitialized prepare the engine on first
 * use; the others go straight to it and work with whatever it holds by then. Engine errors get
 * this layer's location pushed onto them on the way out. The setters store the node, collection
 * and role that later calls read, so they must run before the operation they are meant for.
 */
#include "contentindex/SolrCloudApi.h"

#include "contentindex/SolrCloudPrivate.h"

CSolrCloudApi::CSolrCloudApi(unsigned int clientId, const std::string& roleName, KXJobCtrlClient* jobControl,
                             bool completeRestore)
    : m_bInitialized(false), m_pPrivate(new CSolrCloudPrivate(clientId, roleName, jobControl, completeRestore))
{
}

// Releasing the engine runs its destructor, which can still send the completion of open restores,
// so destroying this object may take as long as a server request.
CSolrCloudApi::~CSolrCloudApi() {}

bool CSolrCloudApi::IsInitialized() { return m_bInitialized; }

CZuError CSolrCloudApi::Initialize()
{
    // Asked through the virtual IsInitialized, so an override also decides whether the three steps
    // run again.
    if (IsInitialized()) return CZuError::Success();
    CZuError e = m_pPrivate->LoadKxCurlWrapper();
    if (e.IsError()) return e.Push(FXLOC);
    e = m_pPrivate->InitializePerformanceCounters();
    if (e.IsError()) return e.Push(FXLOC);
    e = m_pPrivate->GetSolrURL();
    if (e.IsError()) return e.Push(FXLOC);
    // Set only after all three steps succeed. If GetSolrURL fails, for example, the next call
    // repeats the library and counter steps as well.
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError CSolrCloudApi::EnsureInitialized()
{
    if (m_bInitialized) return CZuError::Success();
    CZuError e = Initialize();
    // The location and message are pushed here, which is why callers return this error as it is
    // instead of pushing again.
    if (e.IsError()) return e.Push(FXLOC, "Failed to initialize");
    return CZuError::Success();
}

CZuError CSolrCloudApi::StartBackup(MAP_NODE_TO_COLLECTION& nodes)
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    e = m_pPrivate->StartBackup(nodes);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::GetAllFiles(CSolrItemCallBack& callback)
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    // Carries the file list from the first engine call to the second. The node and collection come
    // from the setters, so those must be set before each call.
    App::SolrCloudBackup reply;
    e = m_pPrivate->GetFileListFromDB(reply);
    if (e.IsError()) return e.Push(FXLOC);
    e = m_pPrivate->GetAllFiles(reply, callback);
    if (e.IsError()) return e.Push(FXLOC, "Error while getting files");
    return CZuError::Success();
}

CZuError CSolrCloudApi::EndBackup()
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    // Works on the nodes and collections that CheckCollectionStatus recorded; one that was not
    // checked is not completed here.
    e = m_pPrivate->DeleteCommitPoint();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::CheckDBStatus()
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    e = m_pPrivate->CheckDBStatus();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::CheckCollectionStatus(const std::string& collection, const std::string& clientName)
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    e = m_pPrivate->CheckCollectionStatus(collection, clientName);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::ProcessRestorePath(const std::string& path, std::string& destination, bool& skip)
{
    // No initialization here: in the order of a restore, StartRestoreOnCollections has already
    // done it before the first file path arrives.
    CZuError e = m_pPrivate->ProcessRestorePath(path, destination, skip);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::GetOutOfPlaceRestorePath(const std::string& path, const std::string& destinationFolder,
                                                 std::string& destination, bool& skip)
{
    CZuError e = m_pPrivate->GetOutOfPlaceRestorePath(path, destinationFolder, destination, skip);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::StopRestore()
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    e = m_pPrivate->StopRestore();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::StartRestoreOnCollections(MAP_COLLECTIONSINFO& collections)
{
    CZuError e = EnsureInitialized();
    if (e.IsError()) return e;
    e = m_pPrivate->StartRestoreOnCollections(collections);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::GetHostName(const std::string& clientName, std::string& nodeName)
{
    CZuError e = m_pPrivate->GetHostName(clientName, nodeName);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::GetCollectionName(const std::string& roleName)
{
    // The reply also brings the role's nodes and server URL. Once that URL is stored, a later
    // Initialize finds it set and does not ask the central server again.
    CZuError e = m_pPrivate->GetCollectionName(roleName);
    if (e.IsError()) return FXErrorUtil::PushWin32(e, FXLOC, 259);
    return CZuError::Success();
}

CZuError CSolrCloudApi::GetCollectionsInfo(const std::string& folder, MAP_COLLECTIONSINFO& collections)
{
    // The server URL must already be known unless the folder holds the cache file, because nothing
    // here fetches it.
    CZuError e = m_pPrivate->GetCollectionsInfo(folder, collections);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrCloudApi::PopulateCollectionsInfo(const std::string& folder)
{
    // Same source as GetCollectionsInfo, but the records go into the engine's own map and stay
    // there for the restore.
    CZuError e = m_pPrivate->PopulateCollectionsInfo(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

void CSolrCloudApi::GetSolrUrl(std::string& url) { url = m_pPrivate->GetServerUrl(); }
void CSolrCloudApi::SetSolrUrl(const std::string& url) { m_pPrivate->SetSolrUrl(url); }
void CSolrCloudApi::SetNodeHostName(const std::string& name) { m_pPrivate->SetNodeHostName(name); }
void CSolrCloudApi::SetNodeClientName(const std::string& name) { m_pPrivate->SetNodeClientName(name); }
// The role matters to GetSolrURL only while no server URL is set; changing it afterwards does not
// look up another server.
void CSolrCloudApi::SetCurrentRole(const std::string& role) { m_pPrivate->SetCurrentRole(role); }
void CSolrCloudApi::SetCollectionName(const std::string& name) { m_pPrivate->SetCollectionName(name); }
void CSolrCloudApi::SetMetadataCollection(bool metadata) { m_pPrivate->SetMetadataCollection(metadata); }
void CSolrCloudApi::SetBasePathForInplaceRestore(const std::string& folder) { m_pPrivate->SetBasePathForInplaceRestore(folder); }
