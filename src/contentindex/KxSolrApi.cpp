/*
 * Forwards the public operations to the node engine in m_pKxPrivate. Operations that need the
 * role's description are refused until Initialize has succeeded, while the setters and simple
 * getters reach the engine without that check. A backup runs Initialize, GetAllFiles and then
 * EndBackup, and an error from the engine stops the step it occurs in, except for the metadata
 * cleanup.
 */
#include "contentindex/KxSolrApi.h"

#include "contentindex/KxSolrApiPrivate.h"

#include "foundation/FXPath.h"
#include "logging/LogWriter.h"

namespace {

// The caller passes its own location, so the error points at the refused operation and not at this
// helper.
CZuError NotInitialized(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 774, "Solr API object is not initialized");
}

} // namespace

CKxSolrApi::CKxSolrApi(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
                       const std::string& nodeName, KXJobCtrlClient* jobControl)
    : CKxSolrApi(clientId, std::string(), metadataDirectory, roleName, nodeName, jobControl)
{
}

CKxSolrApi::CKxSolrApi(unsigned int clientId, const std::string& metadataNode, const std::string& metadataDirectory,
                       const std::string& roleName, const std::string& nodeName, KXJobCtrlClient* jobControl)
    : CSolrIndexApi(clientId, metadataDirectory, roleName, jobControl, true),
      m_pKxPrivate(new CKxSolrApiPrivate(clientId, metadataNode, metadataDirectory, roleName, nodeName, jobControl))
{
}

CKxSolrApi::~CKxSolrApi() { m_pKxPrivate.reset(); }

bool CKxSolrApi::IsInitialized() { return m_pKxPrivate->IsInitialized(); }

CZuError CKxSolrApi::Initialize()
{
    // A failed attempt leaves the engine uninitialized, so a later call runs the whole preparation
    // again.
    if (IsInitialized()) return CZuError::Success();
    CZuError e = m_pKxPrivate->Initialize();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrApi::GetNodes(std::vector<std::string>& nodes)
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    m_pKxPrivate->GetNodes(nodes);
    return CZuError::Success();
}

CZuError CKxSolrApi::GetAllFiles(CSolrItemCallBack& callback)
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    App::SolrIndexBackup reply;
    // The commit point comes first because its reply is what the engine's GetAllFiles works from
    // below. If it fails, the callback has not seen a file yet.
    CZuError e = m_pKxPrivate->CreateCommitPointAndGetFiles(reply);
    if (e.IsError()) return e.Push(FXLOC, "Failed to create commit point");
    // From here on an error leaves the callback with the files already reported; releasing the
    // commit point stays with EndBackup.
    e = GetMetaDataFiles(callback);
    if (e.IsError()) return e.Push(FXLOC, "Error while getting files. Error [%s]", e.AsString().c_str());
    e = m_pKxPrivate->GetAllFiles(reply, callback);
    if (e.IsError()) return e.Push(FXLOC, "Error while getting files");
    return CZuError::Success();
}

CZuError CKxSolrApi::GetMetaDataFiles(CSolrItemCallBack& callback)
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    CZuError e = m_pKxPrivate->GetMetaDataFiles(callback);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrApi::EndBackup()
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    CZuError e = m_pKxPrivate->CleanupMetadata();
    // Returning here would leave the commit points unreleased. The variable is reused below, so
    // only the release decides the result.
    if (e.IsError()) KXLOG(-1, "Failed to cleanup metadata. Error [%s]", e.AsString().c_str());
    e = m_pKxPrivate->DeleteCommitPointForAllRoles();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrApi::CheckDBStatus()
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    return m_pKxPrivate->CheckCommitStatus();
}

CZuError CKxSolrApi::CheckSolrRoleStatus(const std::string&) { return CheckDBStatus(); }

const std::string& CKxSolrApi::GetRoleName() const { return m_pKxPrivate->GetCurrentRole(); }

void CKxSolrApi::GetSolrUrl(std::string& url) const { url = m_pKxPrivate->GetServerUrl(); }

// Initialize sets the engine's URL from the role's description, so a URL meant to last has to be
// given after it.
void CKxSolrApi::SetSolrUrl(const std::string& url) { m_pKxPrivate->SetServerUrl(url); }

CZuError CKxSolrApi::GetHostName(const std::string& nodeName, std::string& hostName)
{
    if (!IsInitialized()) return NotInitialized(FXLOC);
    CZuError e = m_pKxPrivate->GetHostName(nodeName, hostName);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// With a node name, Initialize looks the host up itself and replaces a value given earlier; with
// an empty node name it leaves the value alone.
void CKxSolrApi::SetNodeHostName(const std::string& hostName) { m_pKxPrivate->SetNodeHostName(hostName); }

void CKxSolrApi::SetCurrentRole(const std::string& roleName) { m_pKxPrivate->SetCurrentRole(roleName); }

void CKxSolrApi::SetMetadataCollection(bool value) { m_pKxPrivate->SetMetadataCollection(value); }

CZuError CKxSolrApi::DeleteStateFiles(const std::string& directory)
{
    // Has to match the names SaveBackupResponse builds, so the two must change together.
    const std::string pattern = std::string("*_") + "SolrBackupResponse.kxf";
    KXLOG(0, "Deleting %s", pattern.c_str());
    FXFile::DeleteMatchingFiles(directory, pattern, 0).IgnoreError(); // the Part's rule: never a failure
    return CZuError::Success();
}
